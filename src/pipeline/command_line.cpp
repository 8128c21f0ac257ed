/*
 * Builds the installer's argument list and joins it into one line that splits back into the same
 * arguments. InstallerCommandLine puts the path first and passes each argument through
 * AppendQuotedArgument, which appends to the line in place.
 */
#include "pipeline/command_line.hpp"

#include "base/format.hpp"

namespace nmb {

std::vector<std::string> InstallerArguments(std::string_view data_folder, std::string_view image_bundle,
                                            std::string_view country, std::string_view campaign_key) {
    std::vector<std::string> arguments = {
        "--from-micro",
        Format("--data-dir={}", data_folder),
        Format("--image-archive={}", image_bundle),
    };
    if (!country.empty()) arguments.push_back(Format("--country={}", country));
    if (!campaign_key.empty()) arguments.push_back(Format("--campaign-hash={}", campaign_key));
    return arguments;
}

void AppendQuotedArgument(std::string& line, std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        line += argument;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // A run of n backslashes before a quote becomes 2n + 1: one backslash and a quote give
            // three backslashes and the quote.
            line.append(2 * backslashes + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line += c;
    }
    // The closing quote follows, so `C:\My Dir\` must end in two backslashes, or the last one
    // would escape that quote.
    line.append(2 * backslashes, '\\');
    line += '"';
}

std::string InstallerCommandLine(std::string_view installer_path, const std::vector<std::string>& arguments) {
    std::string line = "\"";
    line += installer_path;
    line += '"';
    for (const std::string& argument : arguments) {
        line += ' ';
        AppendQuotedArgument(line, argument);
    }
    return line;
}

}  // namespace nmb
