/*
 * Builds the first UiModel of a run and turns stages, popups, events and actions into text.
 * InitialUiModel fills in the folders, the image name, the build number and the upgrade flag and
 * leaves the other fields at their defaults, so a run begins on Stage::Start with no popup. The
 * text functions depend on nothing but their argument, and a value outside its enum comes out as
 * "?".
 */
#include "ui/model.hpp"

#include "base/format.hpp"

namespace nmb {

UiModel InitialUiModel(std::string default_data_folder, std::string program_folder, std::string image_name,
                       std::uint32_t os_build, bool upgrade,
                       const std::optional<std::string>& existing_data_folder) {
    UiModel model;
    // The existing folder counts only during an upgrade: given with `upgrade` false, it is ignored
    // and the default is used. This line has to copy `default_data_folder` before the next one
    // moves it away, or the model would start with a moved-from path.
    model.data_folder = existing_data_folder && upgrade ? *existing_data_folder : default_data_folder;
    model.default_data_folder = std::move(default_data_folder);
    model.program_folder = std::move(program_folder);
    model.image_name = std::move(image_name);
    model.tags.os_build = os_build;
    model.upgrade = upgrade;
    return model;
}

// The switch has no default case, so a compiler that warns about unhandled enumerators can point
// out a stage added without a name. The strings are literals and stay valid for the whole run.
const char* StageName(Stage stage) {
    switch (stage) {
        case Stage::Start: return "Start";
        case Stage::Folder: return "Folder";
        case Stage::Checking: return "Checking";
        case Stage::Downloading: return "Downloading";
        case Stage::HandedOff: return "HandedOff";
        case Stage::Installing: return "Installing";
        case Stage::CannotInstall: return "CannotInstall";
    }
    return "?";
}

const char* PopupName(PopupKind kind) {
    switch (kind) {
        case PopupKind::InstallFailed: return "InstallFailed";
        // "(code)" is fixed text that tells the two failure forms apart; the number itself stays
        // in the popup's payload, which this function does not receive.
        case PopupKind::InstallFailedWithCode: return "InstallFailed(code)";
        case PopupKind::None: return "None";
        case PopupKind::VirtualizationOff: return "VirtualizationOff";
        case PopupKind::ConfirmProceed: return "ConfirmProceed";
        case PopupKind::NotEnoughSpace: return "NotEnoughSpace";
        case PopupKind::InsufficientRam: return "InsufficientRam";
        case PopupKind::DownloadFailed: return "DownloadFailed";
        case PopupKind::MinimizePrompt: return "MinimizePrompt";
        case PopupKind::CannotUseFolder: return "CannotUseFolder";
        case PopupKind::InsufficientSpace: return "InsufficientSpace";
    }
    return "?";
}

// Takes the kind alone, so the path and the lacks-space flag of a FolderChosen event do not show
// up in the text.
const char* UiEventName(UiEventKind kind) {
    switch (kind) {
        case UiEventKind::Install: return "Install";
        case UiEventKind::FolderChosen: return "FolderChosen";
        case UiEventKind::EnableVirtualization: return "EnableVirtualization";
        case UiEventKind::ProceedAnyway: return "ProceedAnyway";
        case UiEventKind::Confirm: return "Confirm";
        case UiEventKind::Cancel: return "Cancel";
        case UiEventKind::Retry: return "Retry";
        case UiEventKind::ChangeFolder: return "ChangeFolder";
        case UiEventKind::Back: return "Back";
        case UiEventKind::BrowseFolder: return "BrowseFolder";
        case UiEventKind::Close: return "Close";
        case UiEventKind::CloseWindow: return "CloseWindow";
        case UiEventKind::CloseDialog: return "CloseDialog";
        case UiEventKind::Yes: return "Yes";
        case UiEventKind::No: return "No";
        case UiEventKind::Exit: return "Exit";
        case UiEventKind::TermsOfUse: return "TermsOfUse";
    }
    return "?";
}

// Prints the fields that matter to the kind: an action of kind Quit with exit_code -1 gives
// "Quit(-1)", while OpenUrl leaves its unused exit code out. It returns a std::string, unlike the
// name functions, because some texts are put together at run time.
std::string ActionText(const Action& action) {
    switch (action.kind) {
        case ActionKind::None: return "None";
        case ActionKind::PickFolder: return "PickFolder";
        case ActionKind::OpenUrl: return Format("OpenUrl({})", Quoted(action.url));
        case ActionKind::OpenUrlAndQuit: return Format("OpenUrlAndQuit({}, {})", Quoted(action.url), action.exit_code);
        case ActionKind::StartDownloads: return "StartDownloads";
        case ActionKind::Minimize: return "Minimize";
        case ActionKind::Quit: return Format("Quit({})", action.exit_code);
        case ActionKind::OpenAppAndQuit: return "OpenAppAndQuit";
    }
    return "?";
}

}  // namespace nmb
