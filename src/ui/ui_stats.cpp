/*
 * Maps what just happened to a list of events without changing the model. UiEventStats goes by the
 * popup that was open before the input, because that popup received it, and WorkerMessageStats
 * looks for a change between the two models. Several cases also check the action or the popup
 * afterwards, so the events follow the rules in Update and Apply, and a change there may need one
 * here.
 */
#include "ui/ui_stats.hpp"

#include "base/format.hpp"

namespace nmb {

namespace {

constexpr char kRawMode[] = "RAW_MODE_INCOMPATIBLE_INSTALLER";
constexpr char kInstallerLaunchFailed[] = "full_installer_launch_failed";

StatEvent WithBytes(StatEvent event, std::uint64_t bytes) {
    event.bytes_downloaded = Decimal(bytes);
    return event;
}

// Shared by the two ways of leaving the virtualization popup that count as a failure: asking for
// help and closing it.
StatEvent RawModeFailure() {
    StatEvent event = Stat("mi_failed", kModeNoInstall);
    event.error_category = kRawMode;
    return event;
}

}  // namespace

std::vector<StatEvent> UiEventStats(const UiModel& before, const UiEvent& event, const Action& action,
                                    const Popup& popup_after, const std::string& last_error) {
    const std::string bytes = Decimal(before.done);
    const UiEventKind kind = event.kind;
    switch (before.popup.kind) {
    case PopupKind::None:
        // The action is checked as well, since Install can also end in a popup about the folder or
        // the space, and then nothing was started.
        if (kind == UiEventKind::Install && action.kind == ActionKind::StartDownloads) {
            return {Stat("mi_license_agreed")};
        }
        if (kind == UiEventKind::CloseWindow) {
            // Update quits from this stage only while no bytes have started the download; after
            // that the same click opens the minimize prompt, which is the next case.
            if (before.stage == Stage::Downloading && action.kind == ActionKind::Quit && action.exit_code == -1) {
                return {FailureStat("mi_closed", "downloading_failed", kCanceledByUser, bytes)};
            }
            if (popup_after.kind == PopupKind::MinimizePrompt) {
                return {WithBytes(Stat("mi_minimizepopup_init"), before.done)};
            }
        }
        return {};
    case PopupKind::VirtualizationOff:
        if (kind == UiEventKind::EnableVirtualization) {
            // Two events, and their order in the list is kept: first the click, then the failure.
            return {Stat("mi_vtx_disabled_enable_virt_clicked", kModeNoInstall), RawModeFailure()};
        }
        if (kind == UiEventKind::ProceedAnyway) return {Stat("mi_vtx_disabled_proceed_anyway_clicked", kModeNoInstall)};
        if (kind == UiEventKind::CloseDialog) return {RawModeFailure()};
        return {};
    case PopupKind::NotEnoughSpace:
        // Retry counts only if it really started the worker, which Update allows just where the
        // folder cannot be changed.
        if ((kind == UiEventKind::Retry && action.kind == ActionKind::StartDownloads) ||
            kind == UiEventKind::BrowseFolder) {
            return {Stat("mi_low_disk_space_retried")};
        }
        if (kind == UiEventKind::Close) return {FailureStat("mi_failed", "insufficient_disk_space", "", "")};
        // The Close button and the dialog's cross both quit, but are reported under different
        // names; the memory popup does the same.
        if (kind == UiEventKind::CloseDialog) return {FailureStat("mi_closed", "Hdd", "", "")};
        return {};
    case PopupKind::InsufficientRam:
        if (kind == UiEventKind::Close) return {FailureStat("mi_failed", "insufficient_physical_memory", "", "")};
        if (kind == UiEventKind::CloseDialog) return {FailureStat("mi_closed", "Ram", "", "")};
        return {};
    case PopupKind::DownloadFailed:
        if (kind == UiEventKind::Cancel) return {FailureStat("mi_closed", "downloading_failed", last_error, bytes)};
        if (kind == UiEventKind::Retry) {
            StatEvent retried = Stat("mi_download_retried");
            retried.comment = last_error;
            // A retry is reported with zero bytes whatever the model holds, while Cancel above
            // reports the real count.
            retried.bytes_downloaded = "0";
            return {retried};
        }
        return {};
    case PopupKind::MinimizePrompt:
        if (kind == UiEventKind::Yes) return {WithBytes(Stat("mi_minimizepopup_yes"), before.done)};
        if (kind == UiEventKind::No) {
            return {FailureStat("mi_minimizepopup_no", "mi_minimizepopup_no", kCanceledByUser, bytes)};
        }
        return {};
    case PopupKind::ConfirmProceed:
    case PopupKind::CannotUseFolder:
    case PopupKind::InsufficientSpace:
    case PopupKind::InstallFailed:
    case PopupKind::InstallFailedWithCode:
        return {};
    }
    return {};
}

std::vector<StatEvent> WorkerMessageStats(const UiModel& before, const WorkerMessage& message, const UiModel& after) {
    switch (message.kind) {
    case WorkerMessageKind::Checked:
        // Requires the popup to be new, so a second Checked message while it is open adds no
        // event.
        if (before.stage == Stage::Checking && after.popup.kind == PopupKind::VirtualizationOff &&
            before.popup.kind != PopupKind::VirtualizationOff) {
            return {Stat("mi_vtx_disabled_popup_shown", kModeNoInstall)};
        }
        return {};
    case WorkerMessageKind::InstallerOpened:
        if (after.stage == Stage::HandedOff) return {Stat("mi_full_installer_launched")};
        return {};
    case WorkerMessageKind::InstallProgress:
        // Only the first percentage of an install counts. Apply clears the flag on InstallStarted,
        // so another attempt is reported again.
        if (!before.install_percent_known && after.install_percent_known) return {Stat("mi_full_installer_launched")};
        return {};
    case WorkerMessageKind::NotInstalled:
        // The return from HandedOff to Start is what counts; in other stages Apply ignores the
        // message.
        if (before.stage == Stage::HandedOff && after.stage == Stage::Start) {
            return {FailureStat("mi_failed", kInstallerLaunchFailed, "not_installed", "")};
        }
        return {};
    case WorkerMessageKind::InstallFailed:
        // Reported only if Apply really put up this failure, which it does just in the Installing
        // stage. The comment is the code in decimal, or "not_installed" when there is none.
        if (before.popup != after.popup && after.popup == Popup::InstallFailed(message.code)) {
            const std::string comment = message.code ? Decimal(static_cast<std::int64_t>(*message.code))
                                                     : std::string("not_installed");
            return {FailureStat("mi_failed", kInstallerLaunchFailed, comment, "")};
        }
        return {};
    default:
        return {};
    }
}

}  // namespace nmb
