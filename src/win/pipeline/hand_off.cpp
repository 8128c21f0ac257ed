/*
 * Launches the downloaded full installer with a command line built from the run's folders,
 * campaign key and country, and stays with it until it exits. The handles on the installer, the
 * image bundle and the folders come in by value, so they are owned here and stay open through the
 * launch and the wait. They are closed before anything is deleted, and the final message goes out
 * only after the clean-up has been tried.
 */
#include <windows.h>

#include "base/format.hpp"
#include "base/path.hpp"
#include "pipeline/command_line.hpp"
#include "stats/stats.hpp"
#include "win/base/error.hpp"
#include "win/base/wide.hpp"
#include "win/download/paths.hpp"
#include "win/pipeline/download_folder.hpp"
#include "win/pipeline/pipeline.hpp"
#include "win/run/run_log.hpp"

namespace nmb::win {

void hand_off(const HandOff& what, UniqueFile installer, UniqueFile image_bundle, FolderHandles folders,
              WorkerMessageSink& sink) {
    const std::string country = what.country ? what.country() : AwaitCountry().country;
    const std::string command_line = InstallerCommandLine(
        what.installer, InstallerArguments(what.data_folder, what.image_bundle, country, what.campaign_key));
    LogLine(Format("running {}", Quoted(command_line)));

    const std::wstring application = Wide(what.installer);
    // CreateProcessW may write into its command line argument, so it gets a mutable buffer of its
    // own.
    std::wstring line = Wide(command_line);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        // Taken before the logging and statistics calls, which could overwrite the thread's last
        // error.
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

    // Stays -1 when the wait or the exit code query fails, which then counts as an install that
    // did not complete. Codes above 0x7FFFFFFF turn negative: 0xC0000005 is reported as
    // -1073741819.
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
    // The installer and image handles share with readers only, so while they are open the
    // deletions below would fail.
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
    // Sent last; a failed removal is only logged and does not change the reported code.
    sink.send(WorkerMessage::InstallerExited(exit_code));
}

}  // namespace nmb::win
