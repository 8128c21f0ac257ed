#include "win/download/paths.hpp"

#include "base/format.hpp"
#include "base/path.hpp"
#include "win/base/error.hpp"
#include "win/base/wide.hpp"

namespace nmb::win {

std::string PathError(std::string_view path) { return Format("{}: {}", path, LastSystemErrorText()); }

namespace {

std::string RefusalText(std::string_view path) {
    return Format("{} is a junction or symbolic link; refusing to act through it", path);
}

// Creates the folder after its missing parents; an existing folder is fine.
// Gives the error code of the creation that failed, 0 on success.
DWORD CreateFolderAndParents(std::string_view folder, SECURITY_ATTRIBUTES* security) {
    std::wstring wide = Wide(folder);
    if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return 0;
    if (auto parent = ParentFolder(folder)) {
        if (DWORD code = CreateFolderAndParents(*parent, nullptr)) return code;
    }
    if (!::CreateDirectoryW(wide.c_str(), security) && ::GetLastError() != ERROR_ALREADY_EXISTS) return ::GetLastError();
    return 0;
}

}  // namespace

std::expected<void, std::string> refuse_reparse_point(std::string_view path) {
    DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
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
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        ::SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
    if (!::DeleteFileW(wide.c_str())) return std::unexpected(PathError(path));
    return {};
}

std::expected<void, std::string> move_file_safely(std::string_view from, std::string_view to) {
    if (auto ok = refuse_reparse_point(from); !ok) return ok;
    if (auto ok = refuse_reparse_point(to); !ok) return ok;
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
    auto handle = OpenFolderWithoutFollowing(folder);
    if (!handle) return std::unexpected(handle.error());
    folders.push_back(std::move(*handle));
    return {};
}

std::expected<OpenedPath, std::string> OpenWithoutFollowing(std::string_view path, DWORD access, DWORD share,
                                                           DWORD disposition, DWORD flags,
                                                           std::string_view refusal) {
    OpenedPath opened{UniqueFile(::CreateFileW(Wide(path).c_str(), access, share, nullptr, disposition,
                                               flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)),
                      {}};
    if (!opened.handle) return std::unexpected(PathError(path));
    if (!::GetFileInformationByHandle(opened.handle.get(), &opened.info)) return std::unexpected(PathError(path));
    if (opened.info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return std::unexpected(Format("{} is a junction or symbolic link; refusing {}", path, refusal));
    }
    return opened;
}

std::expected<UniqueFile, std::string> OpenFolderWithoutFollowing(std::string_view folder) {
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
