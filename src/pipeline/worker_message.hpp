// What the pipeline worker tells the window, and the sink it tells it through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "checks/machine.hpp"

namespace nmb {

// What a download waits for while no bytes arrive: the connection (nothing
// answers, or an answer broke off) or the server (it answers with an error).
enum class DownloadWait : std::uint8_t {
    None = 0,
    Connection = 1,
    Server = 2,
};

// Tag values are fixed: the window's update rules switch on them.
enum class WorkerMessageKind : std::uint8_t {
    Checked = 0,          // verdict
    NotEnoughSpace = 1,   // gb, drive
    InsufficientRam = 2,
    Progress = 3,         // done, total (0 = unknown)
    DownloadFailed = 4,
    HandedOff = 5,
    InstallerExited = 6,  // exit_code
    LaunchFailed = 7,
    // Understood by the window, never sent by this worker.
    InstallerOpened = 8,
    InstallStarted = 9,
    InstallProgress = 10,  // fraction
    Installed = 11,
    NotInstalled = 12,
    InstallFailed = 13,  // optional code
    // Sent by this worker again.
    Waiting = 14,  // wait: an attempt failed or nothing arrived for a while
};

struct WorkerMessage {
    WorkerMessageKind kind = WorkerMessageKind::Checked;
    MachineVerdict verdict = MachineVerdict::Ok;  // Checked
    std::uint32_t gb = 0;                         // NotEnoughSpace
    std::string drive;                            // NotEnoughSpace
    std::uint64_t done = 0;                       // Progress
    std::uint64_t total = 0;                      // Progress
    std::int32_t exit_code = -1;                  // InstallerExited
    float fraction = 0;                           // InstallProgress
    std::optional<std::int32_t> code;             // InstallFailed
    DownloadWait wait = DownloadWait::None;       // Waiting

    static WorkerMessage Of(WorkerMessageKind kind) {
        WorkerMessage m;
        m.kind = kind;
        return m;
    }
    static WorkerMessage Checked(MachineVerdict verdict) {
        WorkerMessage m = Of(WorkerMessageKind::Checked);
        m.verdict = verdict;
        return m;
    }
    static WorkerMessage NotEnoughSpace(std::uint32_t gb, std::string drive) {
        WorkerMessage m = Of(WorkerMessageKind::NotEnoughSpace);
        m.gb = gb;
        m.drive = std::move(drive);
        return m;
    }
    static WorkerMessage InsufficientRam() { return Of(WorkerMessageKind::InsufficientRam); }
    static WorkerMessage Progress(std::uint64_t done, std::uint64_t total) {
        WorkerMessage m = Of(WorkerMessageKind::Progress);
        m.done = done;
        m.total = total;
        return m;
    }
    static WorkerMessage DownloadFailed() { return Of(WorkerMessageKind::DownloadFailed); }
    static WorkerMessage HandedOff() { return Of(WorkerMessageKind::HandedOff); }
    static WorkerMessage InstallerExited(std::int32_t exit_code) {
        WorkerMessage m = Of(WorkerMessageKind::InstallerExited);
        m.exit_code = exit_code;
        return m;
    }
    static WorkerMessage LaunchFailed() { return Of(WorkerMessageKind::LaunchFailed); }
    static WorkerMessage InstallerOpened() { return Of(WorkerMessageKind::InstallerOpened); }
    static WorkerMessage InstallStarted() { return Of(WorkerMessageKind::InstallStarted); }
    static WorkerMessage InstallProgress(float fraction) {
        WorkerMessage m = Of(WorkerMessageKind::InstallProgress);
        m.fraction = fraction;
        return m;
    }
    static WorkerMessage Installed() { return Of(WorkerMessageKind::Installed); }
    static WorkerMessage NotInstalled() { return Of(WorkerMessageKind::NotInstalled); }
    static WorkerMessage InstallFailed(std::optional<std::int32_t> code) {
        WorkerMessage m = Of(WorkerMessageKind::InstallFailed);
        m.code = code;
        return m;
    }

    static WorkerMessage Waiting(DownloadWait wait) {
        WorkerMessage m = Of(WorkerMessageKind::Waiting);
        m.wait = wait;
        return m;
    }

    bool operator==(const WorkerMessage&) const = default;
};

// "Connection", "Server", "None".
const char* DownloadWaitName(DownloadWait wait);

// The message as the code writes it, for logs and test output:
// "Checked(Ok)", "NotEnoughSpace { gb: 6, drive: \"C:\" }", "Progress { done: 1, total: 2 }",
// "InstallerExited(0)", "InstallFailed(None)", "InsufficientRam", "Waiting(Server)".
std::string WorkerMessageText(const WorkerMessage& message);

// Where the worker sends its messages. The window's sink queues the message and
// posts WM_APP + 1 to the main window; tests collect them.
class WorkerMessageSink {
public:
    virtual ~WorkerMessageSink() = default;
    virtual void send(WorkerMessage message) = 0;
};

}  // namespace nmb
