// Path operations for everything the installer writes, moves or deletes: none
// of them acts through a junction or symbolic link.
#pragma once

#include <windows.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/base/handle.hpp"

namespace nmb::win {

// Succeeds when nothing is at the path or what is there is no reparse point
// (attributes read without following links). Errors: "{} is a junction or
// symbolic link; refusing to act through it", "{}: {}" (path, system text).
std::expected<void, std::string> refuse_reparse_point(std::string_view path);

// refuse_reparse_point, then deletes the file, read-only or not. "{}: {}" on failure.
std::expected<void, std::string> remove_file_safely(std::string_view path);

// refuse_reparse_point on both, then moves `from` onto `to`, replacing it.
// "{}: {}" (the source path) on failure.
std::expected<void, std::string> move_file_safely(std::string_view from, std::string_view to);

// "{}: {}" with the path and the text of the last system error.
std::string PathError(std::string_view path);

// Opens a path without following a reparse point and reads its information
// through the handle. An open or read failure gives "{}: {}" (path, system text);
// a reparse point gives "{} is a junction or symbolic link; refusing {}" with
// `refusal` ("to act through it", "to write through it", "it").
struct OpenedPath {
    UniqueFile handle;
    BY_HANDLE_FILE_INFORMATION info{};
};
std::expected<OpenedPath, std::string> OpenWithoutFollowing(std::string_view path, DWORD access, DWORD share,
                                                           DWORD disposition, DWORD flags,
                                                           std::string_view refusal);

// Opens a file that the installer writes, checks or moves the same way, and
// makes sure on the open handle that it is its own: one name, no reparse point,
// and a final path that is `path`'s name in `path`'s folder (Wine does not mark
// a symbolic link to a file as a reparse point, but its final path is the
// target's). Errors: "{}: {}" (path, system text); `foreign` set and the text
// "{path} {reason}" (see ForeignFileReason) for a file that is not its own,
// with whether its name can be removed as a link.
struct OwnFileError {
    bool foreign = false;
    std::string text;
    bool name_removable = false;
};
std::expected<OpenedPath, OwnFileError> OpenOwnFile(std::string_view path, DWORD access, DWORD share,
                                                    DWORD disposition, DWORD flags);

// Removes the name at `path` when what is there is not a plain file of its own
// (a junction or symbolic link, a file with several names): the link itself,
// never its target. Gives the reason when it removed one, nothing when nothing
// is there or the file is its own. Errors: "{}: {}"; "{path} leads to {};
// its name cannot be removed here without acting on what it leads to" when
// the handle is the target itself (Wine's symbolic links), which stays untouched.
std::expected<std::optional<std::string>, std::string> RemoveIfForeign(std::string_view path);

// A folder opened that way for listing (read and write sharing, no delete
// sharing, so it cannot be moved or removed while held); "{} is not a folder"
// for anything else.
std::expected<UniqueFile, std::string> OpenFolderWithoutFollowing(std::string_view folder);

// Open handles of the folders that receive downloads, held until the run ends
// so that nobody deletes or moves them meanwhile.
using FolderHandles = std::vector<UniqueFile>;

// Creates the folder after its missing parents (an existing folder is fine);
// `security`, when given, is the descriptor of the folders it creates.
// "{}: {}" with the folder asked for, also when a parent failed.
std::expected<void, std::string> MakeFolderAndParents(std::string_view folder,
                                                      SECURITY_ATTRIBUTES* security = nullptr);

// refuse_reparse_point on the folder, creates it and its missing parents, opens
// it (no delete sharing, not following a reparse point), checks it is a plain
// directory and adds the handle to `folders`. Errors: the refusal texts,
// "{} is not a folder", "{}: {}".
std::expected<void, std::string> HoldDownloadFolder(std::string_view folder, FolderHandles& folders);

}  // namespace nmb::win
