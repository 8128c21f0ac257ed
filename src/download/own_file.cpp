/*
 * Judges from facts already read off an open handle, touching no file itself: both final paths
 * lose their prefix, then location, reparse flag and link count are tested in turn.
 */
#include "download/own_file.hpp"

#include "base/format.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace nmb {

std::string WithoutLongPathPrefix(std::string_view path) {
    // Tested before the shorter prefix, which this one also starts with: "\\?\UNC\srv\a" must
    // become "\\srv\a", not "UNC\srv\a".
    if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(path.substr(8));
    if (path.starts_with("\\\\?\\")) return std::string(path.substr(4));
    return std::string(path);
}

std::optional<ForeignFile> ForeignFileReason(const OpenedFileFacts& facts) {
    if (!facts.final_path || !facts.folder_final_path) {
        return ForeignFile{"cannot be located (its final path is unreadable)", false};
    }
    const std::string actual = WithoutLongPathPrefix(*facts.final_path);
    const std::string expected = JoinPath(WithoutLongPathPrefix(*facts.folder_final_path), facts.name);
    // Location is settled before the link checks, so a handle that landed elsewhere is never
    // marked removable, whatever its link count.
    if (!EqualsIgnoreAsciiCase(actual, expected)) return ForeignFile{Format("leads to {}", Quoted(actual)), false};
    if (facts.reparse_point) return ForeignFile{"is a junction or symbolic link", true};
    // A count of 0 is foreign too.
    if (facts.links != 1) return ForeignFile{Format("has {} names (hard links)", facts.links), true};
    return std::nullopt;
}

std::string RemovedNameLine(std::string_view path, std::string_view reason) {
    return Format("{} {}; removed that name, what it led to is untouched", Quoted(path), reason);
}

}  // namespace nmb
