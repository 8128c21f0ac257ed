// Whether a file the installer is about to write, check or move is its own: a
// plain file with one name, at the place it was asked for. Links of any kind
// (junctions, symbolic links, a second name of a file elsewhere) are not, since
// writing through one would change a file outside the installer's folders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nmb {

// What an open handle tells about the file, and where it was expected.
struct OpenedFileFacts {
    std::uint32_t links = 1;
    bool reparse_point = false;
    std::optional<std::string> final_path;         // the open file's path as the system names it
    std::optional<std::string> folder_final_path;  // the same for the folder it should be in
    std::string name;                              // its name in that folder
};

// A final path without the "\\?\" (or "\\?\UNC\") prefix the system puts in front.
std::string WithoutLongPathPrefix(std::string_view path);

// Why a file is not its own, and whether deleting its name removes just that
// name: yes for a link that the handle is itself (a Windows junction or symbolic
// link, a second name of a file); no when the handle is the file another path
// leads to (Wine opens a symbolic link as its target, and deleting or moving
// through it acts on the target).
struct ForeignFile {
    std::string reason;
    bool name_removable = false;

    bool operator==(const ForeignFile&) const = default;
};

// Nothing when the file is its own; else why not, to follow its path in a
// message: "leads to {}" (its final path), "cannot be located (its final path
// is unreadable)" (neither removable), "is a junction or symbolic link", "has
// {} names (hard links)". Final paths compare ignoring ASCII letter case.
std::optional<ForeignFile> ForeignFileReason(const OpenedFileFacts& facts);

// The log line after such a name was removed: "{path} {reason}; removed that
// name, what it led to is untouched" (the path quoted).
std::string RemovedNameLine(std::string_view path, std::string_view reason);

}  // namespace nmb
