// The state of the installer's user interface and the inputs that change it.
// Everything here is plain data: the update rules (ui/update.hpp) change a UiModel
// in answer to a UiEvent or a WorkerMessage and yield one Action for the window.
#pragma once

#include "pipeline/worker_message.hpp"
#include "run/run_context.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace nmb {

// The screen of the main window.
enum class Stage : std::uint8_t {
    Start = 0,
    Folder = 1,
    Checking = 2,
    Downloading = 3,
    HandedOff = 4,
    Installing = 5,
    CannotInstall = 6,
};

// Which popup the model asks for. The values are those of the 32-bit popup word.
enum class PopupKind : std::uint32_t {
    InstallFailed = 0,          // without an error code
    InstallFailedWithCode = 1,  // the error code is the payload
    None = 2,
    VirtualizationOff = 3,
    ConfirmProceed = 4,
    NotEnoughSpace = 5,
    InsufficientRam = 6,
    DownloadFailed = 7,
    MinimizePrompt = 8,
    CannotUseFolder = 9,  // the payload is the folder verdict code (below)
    InsufficientSpace = 10,
};

// Folder verdict codes in the CannotUseFolder payload: a DisallowedChar verdict is
// its character's code point; these two lie above every code point.
inline constexpr std::uint32_t kVerdictIsInstallDir = 0x110000;
inline constexpr std::uint32_t kVerdictNotEmpty = 0x110001;

struct Popup {
    PopupKind kind = PopupKind::None;
    std::uint32_t payload = 0;

    static Popup None() { return {}; }
    static Popup Of(PopupKind kind) { return {kind, 0}; }
    static Popup InstallFailed(std::optional<std::int32_t> code) {
        if (!code) return {PopupKind::InstallFailed, 0};
        return {PopupKind::InstallFailedWithCode, static_cast<std::uint32_t>(*code)};
    }
    static Popup CannotUseFolder(std::uint32_t verdict_code) { return {PopupKind::CannotUseFolder, verdict_code}; }

    bool is_none() const { return kind == PopupKind::None; }
    // Either form of InstallFailed.
    bool is_install_failed() const {
        return kind == PopupKind::InstallFailed || kind == PopupKind::InstallFailedWithCode;
    }
    // The error code of InstallFailed, when it carries one.
    std::optional<std::int32_t> error_code() const {
        if (kind != PopupKind::InstallFailedWithCode) return std::nullopt;
        return static_cast<std::int32_t>(payload);
    }
    bool operator==(const Popup&) const = default;
};


struct UiModel {
    std::string data_folder;          // where the product's data goes
    std::string default_data_folder;  // ProgramData joined with "Nimbra_vanta"
    std::string program_folder;       // the product's program files; never the data folder
    std::string image_name;           // the image of the build pins
    std::uint64_t required_gb = 0;    // from the last NotEnoughSpace message
    std::string required_drive;
    bool install_percent_known = false;
    float install_percent = 0;  // 0..100, from InstallProgress
    Popup popup;
    RunTags tags;  // the window reads the build number and the folder-changeable flag
    std::uint64_t done = 0;   // downloaded bytes of the whole install (both downloads)
    std::uint64_t total = 0;  // its total, 0 while unknown
    DownloadWait waiting = DownloadWait::None;  // what the download waits for, from Waiting
    bool proceed_anyway = false;    // install although virtualization is off
    bool download_started = false;  // a Progress with done > 0 has arrived
    bool upgrade = false;           // an existing installation is updated; the folder is fixed
    Stage stage = Stage::Start;
    bool operator==(const UiModel&) const = default;
};

// The model a normal run starts with. `existing_data_folder` (the data folder of
// the installation being updated) replaces the default one when given.
UiModel InitialUiModel(std::string default_data_folder, std::string program_folder, std::string image_name,
                       std::uint32_t os_build, bool upgrade,
                       const std::optional<std::string>& existing_data_folder);

enum class UiEventKind : std::uint8_t {
    Install = 0,
    FolderChosen = 1,  // path and lacks-space flag
    EnableVirtualization = 2,
    ProceedAnyway = 3,
    Confirm = 4,
    Cancel = 5,
    Retry = 6,
    ChangeFolder = 7,
    Back = 8,
    BrowseFolder = 9,
    Close = 10,
    CloseWindow = 11,
    CloseDialog = 12,
    Yes = 13,
    No = 14,
    Exit = 15,
    TermsOfUse = 16,
};

struct UiEvent {
    UiEventKind kind = UiEventKind::Install;
    std::string path;          // FolderChosen only: the folder the user picked
    bool lacks_space = false;  // FolderChosen only: its drive lacks the space needed

    UiEvent() = default;
    UiEvent(UiEventKind k) : kind(k) {}
    static UiEvent FolderChosen(std::string path, bool lacks_space) {
        UiEvent e(UiEventKind::FolderChosen);
        e.path = std::move(path);
        e.lacks_space = lacks_space;
        return e;
    }
    bool operator==(const UiEvent&) const = default;
};

enum class ActionKind : std::uint8_t {
    None = 0,
    PickFolder = 1,
    OpenUrl = 2,         // url
    OpenUrlAndQuit = 3,  // url, exit code
    StartDownloads = 4,
    Minimize = 5,
    Quit = 6,  // exit code
    OpenAppAndQuit = 7,
};

struct Action {
    ActionKind kind = ActionKind::None;
    std::string url;
    std::int32_t exit_code = 0;

    static Action None() { return {}; }
    static Action Of(ActionKind kind) { return {kind, {}, 0}; }
    static Action OpenUrl(std::string url) { return {ActionKind::OpenUrl, std::move(url), 0}; }
    static Action OpenUrlAndQuit(std::string url, std::int32_t code) {
        return {ActionKind::OpenUrlAndQuit, std::move(url), code};
    }
    static Action Quit(std::int32_t code) { return {ActionKind::Quit, {}, code}; }
    bool operator==(const Action&) const = default;
};

// Names as the code writes them, for logs and test output ("Downloading", "Quit(-1)").
const char* StageName(Stage stage);
const char* PopupName(PopupKind kind);
const char* UiEventName(UiEventKind kind);
std::string ActionText(const Action& action);

}  // namespace nmb
