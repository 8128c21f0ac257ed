/*
 * Holds the rules that move the model from stage to stage. Update handles user input and Apply
 * handles worker messages; both change the model in place and return an Action for the caller to
 * carry out, such as starting the worker, picking a folder or quitting. An open popup takes the
 * input in place of the stage below it. The stage is set before a worker is started, because Apply
 * accepts some messages only in the matching stage.
 */
#include "ui/update.hpp"

#include <algorithm>
#include <cmath>

#include "base/format.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "build/endpoints.hpp"
#include "run/language.hpp"

namespace nmb {

namespace {

using enum UiEventKind;

bool Is(const UiEvent& event, UiEventKind a) { return event.kind == a; }
bool IsEither(const UiEvent& event, UiEventKind a, UiEventKind b) { return event.kind == a || event.kind == b; }

// The popup takes the event first; every combination not listed changes nothing.
Action UpdatePopup(UiModel& model, const UiEvent& event, const UpdateEnv& env) {
    switch (model.popup.kind) {
        case PopupKind::VirtualizationOff:
            if (Is(event, EnableVirtualization)) {
                model.popup = Popup::None();
                // The link is built from the model and the environment, and leaving this way quits
                // with the same code 7 as the popup's cross.
                return Action::OpenUrlAndQuit(HelpLink(model, env.language, env.cloud_base), 7);
            }
            if (Is(event, ProceedAnyway)) {
                model.popup = Popup::Of(PopupKind::ConfirmProceed);
                return Action::None();
            }
            if (Is(event, CloseDialog)) return Action::Quit(7);
            break;
        case PopupKind::ConfirmProceed:
            if (Is(event, Confirm)) {
                model.popup = Popup::None();
                model.proceed_anyway = true;
                // Back to Checking even though checks have run before: Apply drops a Checked
                // message in any other stage, and the download screen would then never be reached
                // from it.
                model.stage = Stage::Checking;
                return Action::Of(ActionKind::StartDownloads);
            }
            if (Is(event, Cancel)) return Action::Quit(7);
            if (Is(event, CloseDialog)) {
                // The cross goes one step back to the first popup, whereas Cancel leaves the
                // program.
                model.popup = Popup::Of(PopupKind::VirtualizationOff);
                return Action::None();
            }
            break;
        case PopupKind::NotEnoughSpace:
            // Exactly one of Retry and BrowseFolder works, depending on whether the folder can be
            // changed. Browsing only moves to the Folder screen and starts no worker.
            if (Is(event, Retry) && !model.tags.folder_changeable) {
                model.popup = Popup::None();
                model.stage = Stage::Checking;
                return Action::Of(ActionKind::StartDownloads);
            }
            if (Is(event, BrowseFolder) && model.tags.folder_changeable) {
                model.popup = Popup::None();
                model.stage = Stage::Folder;
                return Action::None();
            }
            if (IsEither(event, Close, CloseDialog)) return Action::Quit(-1);
            break;
        case PopupKind::InsufficientRam:
            if (IsEither(event, Close, CloseDialog)) return Action::Quit(-1);
            break;
        case PopupKind::DownloadFailed:
            if (Is(event, Retry)) {
                model.popup = Popup::None();
                // Goes straight to Downloading and not to Checking, so a Checked message from the
                // new worker changes nothing.
                model.stage = Stage::Downloading;
                return Action::Of(ActionKind::StartDownloads);
            }
            if (Is(event, Cancel)) return Action::Quit(-1);
            break;
        case PopupKind::MinimizePrompt:
            if (Is(event, Yes)) {
                model.popup = Popup::None();
                return Action::Of(ActionKind::Minimize);
            }
            if (Is(event, No)) return Action::Quit(-1);
            if (Is(event, CloseDialog)) {
                model.popup = Popup::None();  // the download goes on
                return Action::None();
            }
            break;
        case PopupKind::InstallFailed:
        case PopupKind::InstallFailedWithCode:
            if (Is(event, Retry)) {
                model.popup = Popup::None();
                model.stage = Stage::Checking;
                return Action::Of(ActionKind::StartDownloads);
            }
            // The exit code comes from the popup, so it must be read while the popup is still set;
            // a failure without a code quits with -1.
            if (IsEither(event, Close, CloseDialog)) return Action::Quit(model.popup.error_code().value_or(-1));
            break;
        case PopupKind::CannotUseFolder:
            if (IsEither(event, Confirm, CloseDialog)) model.popup = Popup::None();
            break;
        case PopupKind::InsufficientSpace:
            // "Choose again" chooses again; the cross only closes.
            if (IsEither(event, Confirm, CloseDialog)) model.popup = Popup::None();
            // The popup is already cleared by the line above, so the picker opens over the Folder
            // screen and a later FolderChosen reaches UpdateStage.
            if (Is(event, Confirm)) return Action::Of(ActionKind::PickFolder);
            break;
        case PopupKind::None: break;
    }
    return Action::None();
}

// Runs only while no popup is open. An event that does not fit the stage leaves the model alone
// and returns no action, so late or repeated clicks do no harm to the state.
Action UpdateStage(UiModel& model, const UiEvent& event, const UpdateEnv& env) {
    const bool start_or_folder = model.stage == Stage::Start || model.stage == Stage::Folder;
    switch (event.kind) {
        case Install: {
            if (!start_or_folder) break;
            FolderVerdict verdict;
            // An upgrade skips the folder checks, as its data folder is not up for choice and
            // already in use.
            if (!model.upgrade) {
                // The default data folder may already hold data of an earlier install.
                const bool check_empty =
                    FolderCompareForm(model.data_folder) != FolderCompareForm(model.default_data_folder);
                // The folder is judged again at this point even if it was accepted when chosen,
                // because it may have been filled since.
                verdict = folder_verdict(model.data_folder, model.program_folder, check_empty, env.folder_is_empty);
            }
            if (!verdict.ok()) {
                model.popup = Popup::CannotUseFolder(VerdictCode(verdict));
                break;
            }
            // "Install now" beside a drive that is too small sends the user to choose
            // again rather than into checks that can only fail.
            if (model.stage == Stage::Folder && !model.upgrade && model.tags.folder_changeable && env.lacks_space &&
                env.lacks_space(model.data_folder)) {
                model.popup = Popup::Of(PopupKind::InsufficientSpace);
                break;
            }
            model.stage = Stage::Checking;
            return Action::Of(ActionKind::StartDownloads);
        }
        case FolderChosen: {
            if (!start_or_folder) break;
            // The product's own folder is added under the picked one, so the emptiness check
            // concerns that subfolder and other files beside it do not matter.
            std::string candidate = JoinPath(event.path, kProductFolderName);
            const FolderVerdict verdict = folder_verdict(candidate, model.program_folder, true, env.folder_is_empty);
            if (verdict.ok()) {
                // A drive without the room keeps the folder chosen before.
                if (event.lacks_space) {
                    model.popup = Popup::Of(PopupKind::InsufficientSpace);
                } else {
                    // The model takes the candidate only after both the verdict and the space
                    // test; a refused pick leaves data_folder as it was.
                    model.data_folder = std::move(candidate);
                }
            } else {
                model.popup = Popup::CannotUseFolder(VerdictCode(verdict));
            }
            break;
        }
        case ChangeFolder:
            if (model.stage == Stage::Start && !model.upgrade && model.tags.folder_changeable) model.stage = Stage::Folder;
            break;
        case Back:
            if (model.stage == Stage::Folder) model.stage = Stage::Start;
            break;
        case BrowseFolder:
            if (model.stage == Stage::Folder) return Action::Of(ActionKind::PickFolder);
            break;
        case CloseWindow:
            // While the full installer runs the window stays.
            if (model.stage == Stage::HandedOff || model.stage == Stage::Installing) break;
            // Set by the first Progress message with bytes and cleared once the installer takes
            // over. Before that there is no download to keep running, so the window quits at once.
            if (model.download_started) {
                model.popup = Popup::Of(PopupKind::MinimizePrompt);
                break;
            }
            return Action::Quit(-1);
        case Exit:
            if (model.stage == Stage::CannotInstall) return Action::Quit(0);
            break;
        case TermsOfUse:
            if (model.stage == Stage::Start) return Action::OpenUrl(env.terms_page);
            break;
        default: break;
    }
    return Action::None();
}

}  // namespace

UpdateEnv ProductUpdateEnv(std::function<bool(std::string_view)> folder_is_empty,
                           std::function<bool(std::string_view)> lacks_space) {
    return UpdateEnv{std::move(folder_is_empty), CurrentLanguage(), build::kCloudApiBase, build::kTermsPage,
                     std::move(lacks_space)};
}

// Whether a popup is open is decided once, before the handler runs, so an input that closes a
// popup is not also passed on to the stage beneath.
Action Update(UiModel& model, const UiEvent& event, const UpdateEnv& env) {
    const Action action = model.popup.is_none() ? UpdateStage(model, event, env) : UpdatePopup(model, event, env);
    // A new worker has waited for nothing yet.
    if (action.kind == ActionKind::StartDownloads) model.waiting = DownloadWait::None;
    return action;
}

// Messages can arrive after the user has moved on, so several cases first check the stage and
// ignore what no longer fits.
Action Apply(UiModel& model, const WorkerMessage& message) {
    switch (message.kind) {
        case WorkerMessageKind::Checked:
            if (model.stage != Stage::Checking) break;
            switch (message.verdict) {
                case MachineVerdict::Ok: model.stage = Stage::Downloading; break;
                // The stage stays at Checking under this popup; only the other verdicts move it.
                case MachineVerdict::VirtualizationOff: model.popup = Popup::Of(PopupKind::VirtualizationOff); break;
                case MachineVerdict::NoSse42:
                case MachineVerdict::OsTooOld: model.stage = Stage::CannotInstall; break;
            }
            break;
        case WorkerMessageKind::NotEnoughSpace:
            // The checks found it: shown over their screen, not over a download that never began.
            model.stage = Stage::Checking;
            model.required_gb = message.gb;
            model.required_drive = message.drive;
            model.popup = Popup::Of(PopupKind::NotEnoughSpace);
            break;
        case WorkerMessageKind::InsufficientRam:
            model.stage = Stage::Checking;
            model.popup = Popup::Of(PopupKind::InsufficientRam);
            break;
        case WorkerMessageKind::Progress:
            model.done = message.done;
            model.total = message.total;
            // The flag is only ever raised here, so a later message with zero bytes, as after a
            // restart, does not make closing the window quit without asking.
            if (message.done > 0) model.download_started = true;
            break;
        case WorkerMessageKind::DownloadFailed: model.popup = Popup::Of(PopupKind::DownloadFailed); break;
        case WorkerMessageKind::HandedOff:
            model.stage = Stage::HandedOff;
            model.popup = Popup::None();
            break;
        case WorkerMessageKind::InstallerExited:
            // The installer's own exit code is passed on as this program's.
            if (model.stage == Stage::HandedOff) return Action::Quit(message.exit_code);
            break;
        case WorkerMessageKind::LaunchFailed: return Action::Quit(-1);
        case WorkerMessageKind::InstallerOpened:
            model.stage = Stage::HandedOff;
            model.popup = Popup::None();
            // The download is over. If NotInstalled later leads back to Start, closing the window
            // there quits directly and does not offer to minimize.
            model.download_started = false;
            break;
        case WorkerMessageKind::InstallStarted:
            model.stage = Stage::Installing;
            model.popup = Popup::None();
            // Until the first percentage arrives the screen shows zero, not the value left from an
            // earlier attempt.
            model.install_percent_known = false;
            model.download_started = false;
            break;
        case WorkerMessageKind::InstallProgress:
            if (model.stage != Stage::Installing) break;
            model.install_percent_known = true;
            // A percentage that is not a number shows as none done.
            model.install_percent = std::isnan(message.fraction) ? 0.0f : std::clamp(message.fraction, 0.0f, 100.0f);
            break;
        case WorkerMessageKind::Installed:
            if (model.stage == Stage::HandedOff || model.stage == Stage::Installing) {
                return Action::Of(ActionKind::OpenAppAndQuit);
            }
            break;
        case WorkerMessageKind::NotInstalled:
            if (model.stage == Stage::HandedOff) {
                // Back to the Start screen without a popup, from where Install can be pressed
                // again.
                model.stage = Stage::Start;
                model.popup = Popup::None();
            }
            break;
        case WorkerMessageKind::InstallFailed:
            // The stage remains Installing under the popup until Retry sets it back to Checking.
            if (model.stage == Stage::Installing) model.popup = Popup::InstallFailed(message.code);
            break;
        case WorkerMessageKind::Waiting: model.waiting = message.wait; break;
    }
    return Action::None();
}

std::string HelpLink(const UiModel& model, std::size_t language, std::string_view cloud_base) {
    // Windows 11 starts at build 22000, so 22000 itself already gets the newer article and 19045
    // the other.
    const char* article = model.tags.os_build >= 22000 ? "RawMode_help_Win11" : "RawMode_help";
    // An index outside the table falls back to the first tag and does not read past the end.
    const std::string_view locale = kLanguageTags[language < kLanguageTags.size() ? language : 0];
    // Trailing slashes are trimmed from the base, so the path is not joined with a double slash.
    return Format("{}/nm3/help_articles?article={}&oem=vanta&locale={}&image_name={}", TrimTrailing(cloud_base, '/'), article, locale,
                  model.image_name);
}

std::string HelpLink(const UiModel& model) { return HelpLink(model, CurrentLanguage(), build::kCloudApiBase); }

std::uint32_t VerdictCode(const FolderVerdict& verdict) {
    switch (verdict.kind) {
        // The cast goes through unsigned char because char may be signed: byte 0xE9 would
        // otherwise be -23 and turn into a huge number, where 233 is wanted.
        case FolderVerdict::Kind::DisallowedChar: return static_cast<unsigned char>(verdict.character);
        case FolderVerdict::Kind::IsInstallDir: return kVerdictIsInstallDir;
        case FolderVerdict::Kind::NotEmpty: return kVerdictNotEmpty;
        case FolderVerdict::Kind::NoObjection: break;
    }
    // Reached when there is no objection; callers here ask for a code only after ok() has failed.
    return 0;
}

}  // namespace nmb
