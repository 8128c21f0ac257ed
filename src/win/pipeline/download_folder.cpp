#include "win/pipeline/download_folder.hpp"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "base/format.hpp"
#include "base/path.hpp"
#include "download/own_file.hpp"
#include "win/base/error.hpp"
#include "win/base/handle.hpp"
#include "win/base/wide.hpp"
#include "win/run/run_log.hpp"

namespace nmb::win {

namespace {

struct FindTraits {
    using type = HANDLE;
    static type invalid() { return INVALID_HANDLE_VALUE; }
    static void close(type h) { ::FindClose(h); }
};
using UniqueFind = Unique<FindTraits>;

using OnHeld = std::function<void(std::string_view)>;
using Keep = std::function<bool(std::string_view name)>;

std::expected<void, std::string> RemoveHeldFolder(const std::string& folder, const OnHeld& on_held);

// Removes what a held folder holds, except the plain files and folders that
// `keep` names; links are removed as links, never followed.
std::expected<void, std::string> RemoveContents(const std::string& folder, const OnHeld& on_held,
                                                const Keep& keep = {}) {
    WIN32_FIND_DATAW entry;
    UniqueFind find(::FindFirstFileExW(Wide(JoinPath(folder, "*")).c_str(), FindExInfoBasic, &entry,
                                       FindExSearchNameMatch, nullptr, 0));
    if (!find) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return {};
        return std::unexpected(Format("{}: {}", folder, SystemErrorText(code)));
    }
    do {
        const std::wstring_view name(entry.cFileName);
        if (name == L"." || name == L"..") continue;
        const std::string narrow = Narrow(name);
        const std::string child = JoinPath(folder, narrow);
        const DWORD attributes = entry.dwFileAttributes;
        // Only plain entries are kept: a link under a kept name goes as a link,
        // and so does a file of several names (writing to it would change them all).
        if (keep && keep(narrow) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            auto removed = RemoveIfForeign(child);
            if (!removed) return std::unexpected(removed.error());
            if (*removed) LogLine(RemovedNameLine(child, **removed));
            continue;
        }
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            // Removed as a link, once its handle shows it is the link itself.
            auto removed = RemoveIfForeign(child);
            if (!removed) return std::unexpected(removed.error());
        } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (auto ok = RemoveHeldFolder(child, on_held); !ok) return ok;
        } else {
            // A symbolic link that does not show as one (Wine's) is refused
            // rather than deleted: deleting it would delete its target.
            auto removed = RemoveIfForeign(child);
            if (!removed) return std::unexpected(removed.error());
            if (!*removed) {
                if (auto ok = remove_file_safely(child); !ok) return ok;
            }
        }
    } while (::FindNextFileW(find.get(), &entry));
    const DWORD code = ::GetLastError();
    if (code != ERROR_NO_MORE_FILES) return std::unexpected(Format("{}: {}", folder, SystemErrorText(code)));
    return {};
}

// A folder that was a plain folder when it was checked: held and checked again
// through the handle, emptied, then deleted. Deleting the empty folder by its
// path is safe once the handle is closed: its parent is still held, and
// RemoveDirectoryW removes a link put in its place as a link.
std::expected<void, std::string> RemoveHeldFolder(const std::string& folder, const OnHeld& on_held) {
    {
        // Held while it is emptied (no delete sharing, not following a reparse
        // point): nobody can move or replace it meanwhile, so what is listed and
        // removed is the folder that was checked.
        auto held = OpenFolderWithoutFollowing(folder);
        if (!held) return std::unexpected(held.error());
        if (on_held) on_held(folder);
        if (auto ok = RemoveContents(folder, on_held); !ok) return ok;
    }
    if (!::RemoveDirectoryW(Wide(folder).c_str())) return std::unexpected(PathError(folder));
    return {};
}

// A SID of the system's own (SYSTEM, Administrators).
std::expected<std::vector<BYTE>, std::string> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!::CreateWellKnownSid(type, nullptr, sid.data(), &size)) {
        return std::unexpected(LastOsErrorText("CreateWellKnownSid"));
    }
    sid.resize(size);
    return sid;
}

// The SID of the user this process runs for.
std::expected<std::vector<BYTE>, std::string> CurrentUserSid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        return std::unexpected(LastOsErrorText("OpenProcessToken"));
    }
    UniqueHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return std::unexpected(LastOsErrorText("GetTokenInformation"));
    }
    const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const BYTE* begin = static_cast<const BYTE*>(user);
    return std::vector<BYTE>(begin, begin + ::GetLengthSid(user));
}

// Owner Administrators; SYSTEM and Administrators full control, the user read
// and execute, every entry inherited by files and folders made inside.
struct FolderSecurity {
    std::vector<BYTE> administrators;
    std::vector<BYTE> system;
    std::vector<BYTE> user;
    std::vector<BYTE> acl;
    SECURITY_DESCRIPTOR descriptor{};

    PACL dacl() { return reinterpret_cast<PACL>(acl.data()); }
    PSID owner() { return administrators.data(); }
};

std::expected<void, std::string> BuildFolderSecurity(FolderSecurity& security) {
    auto administrators = WellKnownSid(WinBuiltinAdministratorsSid);
    if (!administrators) return std::unexpected(administrators.error());
    auto system = WellKnownSid(WinLocalSystemSid);
    if (!system) return std::unexpected(system.error());
    auto user = CurrentUserSid();
    if (!user) return std::unexpected(user.error());
    security.administrators = std::move(*administrators);
    security.system = std::move(*system);
    security.user = std::move(*user);

    const struct {
        std::vector<BYTE>* sid;
        DWORD access;
    } entries[] = {
        {&security.system, FILE_ALL_ACCESS},
        {&security.administrators, FILE_ALL_ACCESS},
        {&security.user, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE},
    };
    DWORD size = sizeof(ACL);
    for (const auto& entry : entries) {
        size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + static_cast<DWORD>(entry.sid->size());
    }
    security.acl.assign((size + 3) & ~DWORD{3}, 0);
    if (!::InitializeAcl(security.dacl(), static_cast<DWORD>(security.acl.size()), ACL_REVISION)) {
        return std::unexpected(LastOsErrorText("InitializeAcl"));
    }
    for (const auto& entry : entries) {
        if (!::AddAccessAllowedAceEx(security.dacl(), ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                     entry.access, entry.sid->data())) {
            return std::unexpected(LastOsErrorText("AddAccessAllowedAceEx"));
        }
    }
    // The same for a folder made here: it is secure from its first moment.
    if (!::InitializeSecurityDescriptor(&security.descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorOwner(&security.descriptor, security.owner(), FALSE) ||
        !::SetSecurityDescriptorDacl(&security.descriptor, TRUE, security.dacl(), FALSE) ||
        !::SetSecurityDescriptorControl(&security.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        return std::unexpected(LastOsErrorText("InitializeSecurityDescriptor"));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> SecureDownloadFolder(std::string_view folder, const Keep& keep,
                                                      FolderHandles& folders) {
    FolderSecurity security;
    if (auto built = BuildFolderSecurity(security); !built) return built;

    if (auto ok = refuse_reparse_point(folder); !ok) return ok;
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), &security.descriptor, FALSE};
    if (auto made = MakeFolderAndParents(folder, &attributes); !made) return made;

    // A folder that was there already (made by anyone) gets the same owner and
    // access list, through a handle that is the folder itself and not a link.
    auto opened = OpenWithoutFollowing(folder, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_LIST_DIRECTORY |
                                                   FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       "to act through it");
    if (!opened) return std::unexpected(opened.error());
    if (!(opened->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return std::unexpected(Format("{} is not a folder", folder));
    }
    const DWORD set = ::SetSecurityInfo(opened->handle.get(), SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                            PROTECTED_DACL_SECURITY_INFORMATION,
                                        security.owner(), nullptr, security.dacl(), nullptr);
    if (set != ERROR_SUCCESS) return std::unexpected(OsErrorText("SetSecurityInfo", set));

    // Held from here on (no delete sharing): what is emptied and then written
    // is this folder.
    const std::string path(folder);
    if (auto emptied = RemoveContents(path, {}, keep); !emptied) return emptied;
    folders.push_back(std::move(opened->handle));
    return {};
}

std::expected<std::string, std::string> DownloadFolderDescriptorText() {
    FolderSecurity security;
    if (auto built = BuildFolderSecurity(security); !built) return std::unexpected(built.error());
    wchar_t* text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(&security.descriptor, SDDL_REVISION_1,
                                                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                                &text, nullptr)) {
        return std::unexpected(LastOsErrorText("ConvertSecurityDescriptorToStringSecurityDescriptorW"));
    }
    std::string out = Narrow(text);
    ::LocalFree(text);
    return out;
}

std::expected<void, std::string> RemoveFolderTree(std::string_view folder, const OnHeld& on_held) {
    if (auto ok = refuse_reparse_point(folder); !ok) return ok;
    const DWORD attributes = ::GetFileAttributesW(Wide(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
        return std::unexpected(Format("{}: {}", folder, SystemErrorText(code)));
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(Format("{} is not a folder", folder));
    return RemoveHeldFolder(std::string(folder), on_held);
}

}  // namespace nmb::win
