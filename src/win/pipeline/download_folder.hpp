// The download folder: made or taken over, secured and emptied before the
// downloads; removed with everything in it after the hand-off. Nothing here
// acts through a junction or symbolic link.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "win/download/paths.hpp"

namespace nmb::win {

// Makes the folder and its missing parents, or takes the folder that is there,
// and through a handle opened without following a reparse point gives it the
// owner Administrators and a protected access list: SYSTEM and Administrators
// full control, the current user read and execute, all inherited by what is
// made inside, nothing inherited from above. Then removes every entry for which
// `keep` (given the entry's name) says no, links as links; links and files of
// several names go even when `keep` names them. The handle is added
// to `folders`. Errors: the refusal texts, "{} is not a folder", "{}: {}", the
// platform call that failed ("{} failed: os error {}").
std::expected<void, std::string> SecureDownloadFolder(std::string_view folder,
                                                      const std::function<bool(std::string_view name)>& keep,
                                                      FolderHandles& folders);

// The descriptor SecureDownloadFolder gives the folder, in the system's
// security descriptor string form ("O:BAD:P(A;OICI;FA;;;SY)...").
std::expected<std::string, std::string> DownloadFolderDescriptorText();

// Removes a folder and everything in it without following a junction or
// symbolic link anywhere (links inside are removed as links). A folder that is
// not there is no error. Each folder is held open while it is emptied, so that
// nobody can swap it for a link between its check and the removal; `on_held`
// is called with each one once it is held (tests try to move it there).
std::expected<void, std::string> RemoveFolderTree(std::string_view folder,
                                                 const std::function<void(std::string_view)>& on_held = {});

}  // namespace nmb::win
