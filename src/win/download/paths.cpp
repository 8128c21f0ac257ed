/*
 * Creates, opens, moves and deletes files and folders while refusing to act through a reparse
 * point at the path itself. refuse_reparse_point looks at the name before an action by name, while
 * OpenNotFollowing opens the link itself so that its handle can be examined. Where a file must be
 * its own, ForeignReason also gathers the link count and final paths; OpenOwnFile then reports a
 * foreign file and RemoveIfForeign removes its name.
 */
#include "win/download/paths.hpp"

#include "base/format.hpp"
#include "base/path.hpp"
#include "download/own_file.hpp"
#include "win/base/error.hpp"
#include "win/base/wide.hpp"

namespace nmb::win {

// Reads the last system error, so it belongs right after the failed call, before another call can
// change it.
std::string PathError(std::string_view path) { return Format("{}: {}", path, LastSystemErrorText()); }

namespace {

std::string RefusalText(std::string_view path) {
    return Format("{} is a junction or symbolic link; refusing to act through it", path);
}

// Creates the folder after its missing parents; an existing folder is fine.
// Gives the error code of the creation that failed, 0 on success.
DWORD CreateFolderAndParents(std::string_view folder, SECURITY_ATTRIBUTES* security) {
    // With only C:\a present, C:\a\b\c recurses to b and then to a, which ends the recursion; b is
    // then made with default security and c with the given one. Anything at the path counts as
    // existing, even a file.
    std::wstring wide = Wide(folder);
    if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return 0;
    if (auto parent = ParentFolder(folder)) {
        if (DWORD code = CreateFolderAndParents(*parent, nullptr)) return code;
    }
    // Another process may create the folder after the test above; that counts as success.
    if (!::CreateDirectoryW(wide.c_str(), security) && ::GetLastError() != ERROR_ALREADY_EXISTS) return ::GetLastError();
    return 0;
}

}  // namespace

std::expected<void, std::string> refuse_reparse_point(std::string_view path) {
    DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Kept at once, before another call can change it. A missing path passes, so callers can
        // check a target that is yet to be created.
        DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
        return std::unexpected(Format("{}: {}", path, SystemErrorText(code)));
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::unexpected(RefusalText(path));
    return {};
}

std::expected<void, std::string> remove_file_safely(std::string_view path) {
    if (auto ok = refuse_reparse_point(path); !ok) return ok;
    std::wstring wide = Wide(path);
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    // A read-only file cannot be deleted until the flag is cleared. INVALID_FILE_ATTRIBUTES has
    // every bit set, so it is ruled out before the flag is tested. A missing file ends as an error
    // at DeleteFileW.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        ::SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
    if (!::DeleteFileW(wide.c_str())) return std::unexpected(PathError(path));
    return {};
}

std::expected<void, std::string> move_file_safely(std::string_view from, std::string_view to) {
    if (auto ok = refuse_reparse_point(from); !ok) return ok;
    if (auto ok = refuse_reparse_point(to); !ok) return ok;
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of copying.
    if (!::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return std::unexpected(PathError(from));
    }
    return {};
}

std::expected<void, std::string> MakeFolderAndParents(std::string_view folder, SECURITY_ATTRIBUTES* security) {
    if (DWORD code = CreateFolderAndParents(folder, security)) {
        return std::unexpected(Format("{}: {}", folder, SystemErrorText(code)));
    }
    return {};
}

std::expected<void, std::string> HoldDownloadFolder(std::string_view folder, FolderHandles& folders) {
    if (auto ok = refuse_reparse_point(folder); !ok) return ok;
    if (auto made = MakeFolderAndParents(folder); !made) return made;
    // Repeats the link check, since the folder may be new or changed after the first one, and also
    // turns down a plain file, which the creation step accepts.
    auto handle = OpenFolderWithoutFollowing(folder);
    if (!handle) return std::unexpected(handle.error());
    folders.push_back(std::move(*handle));
    return {};
}

namespace {

// Opened without following a reparse point, with its information read.
std::expected<OpenedPath, std::string> OpenNotFollowing(std::string_view path, DWORD access, DWORD share,
                                                        DWORD disposition, DWORD flags) {
    OpenedPath opened{UniqueFile(::CreateFileW(Wide(path).c_str(), access, share, nullptr, disposition,
                                               flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)),
                      {}};
    if (!opened.handle) return std::unexpected(PathError(path));
    if (!::GetFileInformationByHandle(opened.handle.get(), &opened.info)) return std::unexpected(PathError(path));
    return opened;
}

// The path the system gives an open file or folder; nothing when it cannot tell.
std::optional<std::string> FinalPathOf(HANDLE handle) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int tries = 0; tries < 3; ++tries) {
        // On success n leaves out the closing null; on a short buffer it is the size needed,
        // including the null. A path of 300 characters gives 301 against the 260 of MAX_PATH, then
        // 300 in the buffer of 302. The path can grow between calls, hence several tries.
        DWORD n = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) return Narrow(std::wstring_view(buffer.data(), n));
        buffer.assign(n + 1, L'\0');
    }
    return std::nullopt;
}

std::optional<std::string> FolderFinalPath(std::string_view path) {
    auto folder = ParentFolder(path);
    if (!folder) return std::nullopt;
    // Without FILE_FLAG_OPEN_REPARSE_POINT a link at the folder is followed, so the final path is
    // that of its target. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
    UniqueFile handle(::CreateFileW(Wide(*folder).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return std::nullopt;
    return FinalPathOf(handle.get());
}

std::optional<ForeignFile> ForeignReason(std::string_view path, const OpenedPath& opened) {
    OpenedFileFacts facts;
    facts.links = opened.info.nNumberOfLinks;
    facts.reparse_point = (opened.info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    facts.final_path = FinalPathOf(opened.handle.get());
    facts.folder_final_path = FolderFinalPath(path);
    facts.name = std::string(LastComponent(path));
    return ForeignFileReason(facts);
}

}  // namespace

std::expected<OpenedPath, OwnFileError> OpenOwnFile(std::string_view path, DWORD access, DWORD share,
                                                    DWORD disposition, DWORD flags) {
    auto opened = OpenNotFollowing(path, access, share, disposition, flags);
    // The first field separates the cases: false for a failed open, true for a file that opened
    // but is foreign.
    if (!opened) return std::unexpected(OwnFileError{false, std::move(opened.error())});
    if (auto foreign = ForeignReason(path, *opened)) {
        return std::unexpected(OwnFileError{true, Format("{} {}", path, foreign->reason), foreign->name_removable});
    }
    return std::move(*opened);
}

// Nothing means no file or one of its own, a text tells why the name was removed, and an error
// means the path could not be examined or its name not removed.
std::expected<std::optional<std::string>, std::string> RemoveIfForeign(std::string_view path) {
    OpenedPath opened{UniqueFile(::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                               nullptr)),
                      {}};
    if (!opened.handle) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
        return std::unexpected(Format("{}: {}", path, SystemErrorText(code)));
    }
    if (!::GetFileInformationByHandle(opened.handle.get(), &opened.info)) return std::unexpected(PathError(path));
    auto foreign = ForeignReason(path, opened);
    const DWORD attributes = opened.info.dwFileAttributes;
    // Closed before the deletion, because an open handle can hold a deleted name in place, and
    // open_temporary creates a new file under it right after.
    opened.handle.reset();
    if (!foreign) return std::nullopt;
    if (!foreign->name_removable) {
        return std::unexpected(Format("{} {}; its name cannot be removed here without acting on what it leads to",
                                      path, foreign->reason));
    }
    // The name goes, as a link: deleting a name never touches the file another
    // name or a link leads to. Its attributes are left alone (a read-only flag
    // belongs to the file behind it), so a read-only one ends the job instead.
    const std::wstring wide = Wide(path);
    // A junction or a symbolic link to a folder carries the directory attribute and needs
    // RemoveDirectoryW, which removes the link and leaves the target's content.
    const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(wide.c_str())
                                                                  : ::DeleteFileW(wide.c_str());
    if (!removed) return std::unexpected(PathError(path));
    return foreign->reason;
}

// The attribute is tested on the open handle, so the answer is about the very object returned. The
// link count is not looked at, unlike in OpenOwnFile.
std::expected<OpenedPath, std::string> OpenWithoutFollowing(std::string_view path, DWORD access, DWORD share,
                                                           DWORD disposition, DWORD flags,
                                                           std::string_view refusal) {
    auto opened = OpenNotFollowing(path, access, share, disposition, flags);
    if (!opened) return opened;
    if (opened->info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return std::unexpected(Format("{} is a junction or symbolic link; refusing {}", path, refusal));
    }
    return opened;
}

std::expected<UniqueFile, std::string> OpenFolderWithoutFollowing(std::string_view folder) {
    // FILE_SHARE_DELETE is left out, which keeps others from renaming or deleting the folder while
    // the handle is open.
    auto opened = OpenWithoutFollowing(folder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       "to act through it");
    if (!opened) return std::unexpected(opened.error());
    if (!(opened->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return std::unexpected(Format("{} is not a folder", folder));
    }
    return std::move(opened->handle);
}

}  // namespace nmb::win
