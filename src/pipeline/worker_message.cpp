/*
 * Turns worker messages into short text for logs and test output. The message's kind picks the
 * branch, and that branch reads just the fields belonging to its kind, so the defaults left in the
 * other fields never show up. Names for the nested verdict and wait values come from their own
 * name functions.
 */
#include "pipeline/worker_message.hpp"

#include "base/format.hpp"

namespace nmb {

const char* DownloadWaitName(DownloadWait wait) {
    switch (wait) {
    case DownloadWait::None: return "None";
    case DownloadWait::Connection: return "Connection";
    case DownloadWait::Server: return "Server";
    }
    // Reached only when the value matches no enumerator, for example after a cast from a raw
    // number.
    return "?";
}

std::string WorkerMessageText(const WorkerMessage& m) {
    switch (m.kind) {
    case WorkerMessageKind::Checked:
        return Format("Checked({})", MachineVerdictName(m.verdict));
    case WorkerMessageKind::NotEnoughSpace:
        // Doubled braces are escapes and print as single ones.
        return Format("NotEnoughSpace {{ gb: {}, drive: {} }}", m.gb, Quoted(m.drive));
    case WorkerMessageKind::InsufficientRam:
        return "InsufficientRam";
    case WorkerMessageKind::Progress:
        return Format("Progress {{ done: {}, total: {} }}", m.done, m.total);
    case WorkerMessageKind::DownloadFailed:
        return "DownloadFailed";
    case WorkerMessageKind::HandedOff:
        return "HandedOff";
    case WorkerMessageKind::InstallerExited:
        return Format("InstallerExited({})", m.exit_code);
    case WorkerMessageKind::LaunchFailed:
        return "LaunchFailed";
    case WorkerMessageKind::InstallerOpened:
        return "InstallerOpened";
    case WorkerMessageKind::InstallStarted:
        return "InstallStarted";
    case WorkerMessageKind::InstallProgress: {
        // Whole thousandths are enough to tell messages apart in a log.
        const auto milli = static_cast<std::int64_t>(m.fraction * 1000.0f);
        // The cast cuts off rather than rounds: 0.5 prints as 500/1000.
        return Format("InstallProgress({}/1000)", milli);
    }
    case WorkerMessageKind::Installed:
        return "Installed";
    case WorkerMessageKind::NotInstalled:
        return "NotInstalled";
    case WorkerMessageKind::InstallFailed:
        // The test is for presence, not for zero, so a stored code of 0 prints as Some(0).
        return m.code ? Format("InstallFailed(Some({}))", *m.code) : std::string("InstallFailed(None)");
    case WorkerMessageKind::Waiting:
        return Format("Waiting({})", DownloadWaitName(m.wait));
    }
    return "?";
}

}  // namespace nmb
