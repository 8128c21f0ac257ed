#include <windows.h>

#include "base/format.hpp"
#include "base/path.hpp"
#include "pipeline/command_line.hpp"
#include "stats/stats.hpp"
#include "win/base/error.hpp"
#include "win/base/wide.hpp"
#include "win/download/paths.hpp"
#include "win/pipeline/pipeline.hpp"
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


std::expected<void, std::string> RemoveHeldFolder(const std::string& folder, const OnHeld& on_held);

// Removes what a held folder holds; links are removed as links, never followed.
std::expected<void, std::string> RemoveContents(const std::string& folder, const OnHeld& on_held) {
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
        const std::string child = JoinPath(folder, Narrow(name));
        const DWORD attributes = entry.dwFileAttributes;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(Wide(child).c_str())
                                                                         : ::DeleteFileW(Wide(child).c_str());
            if (!removed) return std::unexpected(PathError(child));
        } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (auto ok = RemoveHeldFolder(child, on_held); !ok) return ok;
        } else {
            if (auto ok = remove_file_safely(child); !ok) return ok;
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

}  // namespace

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

void hand_off(const HandOff& what, UniqueFile installer, UniqueFile image_bundle, FolderHandles folders,
              WorkerMessageSink& sink) {
    const std::string country = what.country ? what.country() : AwaitCountry().country;
    const std::string command_line = InstallerCommandLine(
        what.installer, InstallerArguments(what.data_folder, what.image_bundle, country, what.campaign_key));
    LogLine(Format("running {}", Quoted(command_line)));

    const std::wstring application = Wide(what.installer);
    std::wstring line = Wide(command_line);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        const std::string text = LastOsErrorText("CreateProcessW");
        LogLine(text);
        PostStat(FailureStat("mi_failed", "full_installer_launch_failed", text, ""));
        installer.reset();
        image_bundle.reset();
        folders.clear();
        sink.send(WorkerMessage::LaunchFailed());
        return;
    }
    UniqueHandle process_handle(process.hProcess);
    UniqueHandle(process.hThread).reset();

    PostStat(Stat("mi_full_installer_launched"));
    sink.send(WorkerMessage::HandedOff());

    std::int32_t exit_code = -1;
    const DWORD waited = ::WaitForSingleObject(process_handle.get(), INFINITE);
    if (waited != WAIT_OBJECT_0) {
        LogLine(Format("waiting for the installer failed ({:#x})", static_cast<unsigned long>(waited)));
    } else {
        DWORD code = 0;
        if (::GetExitCodeProcess(process_handle.get(), &code)) {
            exit_code = static_cast<std::int32_t>(code);
        } else {
            LogLine("GetExitCodeProcess failed");
        }
    }
    process_handle.reset();
    installer.reset();
    image_bundle.reset();
    LogLine(Format("installer exited {}", exit_code));

    // The image bundle is only needed again when the install did not complete.
    if (exit_code == 0) {
        if (auto removed = remove_file_safely(what.image_bundle); !removed) {
            LogLine(Format("removing the image bundle: {}", removed.error()));
        }
    }
    folders.clear();
    if (auto removed = RemoveFolderTree(what.download_folder); !removed) {
        LogLine(Format("removing {}: {}", Quoted(what.download_folder), removed.error()));
    }
    sink.send(WorkerMessage::InstallerExited(exit_code));
}

}  // namespace nmb::win
