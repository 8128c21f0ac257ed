// The full installer's command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nmb {

// "--from-micro", "--data-dir=…", "--image-archive=…", then "--country=…" and
// "--campaign-hash=…" when those are not empty.
std::vector<std::string> InstallerArguments(std::string_view data_folder, std::string_view image_bundle,
                                            std::string_view country, std::string_view campaign_key);

// Appends one argument the way the C runtime splits it back: as it is when it
// is not empty and holds no blank, tab, line feed, vertical tab or double quote;
// otherwise quoted, with backslashes doubled before a quote and at the end.
void AppendQuotedArgument(std::string& line, std::string_view argument);

// The installer path between double quotes (not escaped), then " " and each argument.
std::string InstallerCommandLine(std::string_view installer_path, const std::vector<std::string>& arguments);

}  // namespace nmb
