/*
 * Builds a fixed set of screens, lays one out as a Frame and gathers the findings for it.
 * AllScreens fills models and states by hand, without running an installation. BuildScreen chooses
 * between notice, dialog and main window, and InsertedValues tests for them in the same order to
 * list the values expected in the texts. CheckScreen brings the two together, so a change to what
 * a screen shows usually needs a matching change in InsertedValues.
 */
#include "gallery/screens.hpp"

#include <utility>

#include "base/format.hpp"
#include "look/strings.hpp"
#include "ui/dialogs.hpp"

namespace nmb::gallery {

namespace {

constexpr const char* kDefaultFolder = "C:\\ProgramData\\Nimbra_vanta";
constexpr const char* kLongFolder =
    "C:\\Users\\Alexandra Konstantinopoulou\\Documents\\Game Libraries\\Android Emulators\\Nimbra_vanta";
// The suffix makes the arithmetic 64-bit: 3 * kGiB is 3221225472, more than a signed 32-bit
// integer holds.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

UiModel Model(bool upgrade = false, const char* folder = kDefaultFolder) {
    UiModel model = InitialUiModel(kDefaultFolder, "C:\\Program Files\\Nimbra_vanta", "Baklava64", 19045, upgrade,
                                   std::string(folder));
    // Set again after the call, so the model holds the requested folder whatever InitialUiModel
    // made of its arguments.
    model.data_folder = folder;
    return model;
}

Screen Main(std::string name, UiModel model, ScreenState state = {}) {
    Screen screen;
    screen.name = std::move(name);
    screen.model = std::move(model);
    screen.state = state;
    return screen;
}

Screen Popped(std::string name, Popup popup, UiModel model = Model()) {
    // The popup must be in the model before the next line moves the model away.
    model.popup = popup;
    Screen screen = Main(std::move(name), std::move(model));
    // This flag, not the popup itself, sends BuildScreen and InsertedValues down their dialog
    // branches.
    screen.dialog = true;
    return screen;
}

}  // namespace

std::vector<Screen> AllScreens() {
    // The models below are changed step by step and reused. Main takes its model by value, so a
    // stored screen keeps the state from the time of its push_back, and the order of the
    // assignments matters.
    std::vector<Screen> all;

    all.push_back(Main("start-install", Model()));
    all.push_back(Main("start-install-long-folder", Model(false, kLongFolder)));
    all.push_back(Main("start-update", Model(true)));
    all.push_back(Main("start-update-long-folder", Model(true, kLongFolder)));

    UiModel folder = Model();
    folder.stage = Stage::Folder;
    ScreenState free_space;
    free_space.free_mb = 931322;  // a nearly empty 1 TB drive: six digits
    all.push_back(Main("folder", folder, free_space));
    folder.data_folder = kLongFolder;
    all.push_back(Main("folder-long-folder", folder, free_space));
    // Back to the short path, so that this screen differs from "folder" only in the free space.
    folder.data_folder = kDefaultFolder;
    ScreenState large_drive;
    large_drive.free_mb = 3814697;  // a nearly empty 4 TB drive: seven digits
    all.push_back(Main("folder-4tb-drive", folder, large_drive));

    UiModel progress = Model();
    progress.stage = Stage::Checking;
    all.push_back(Main("checking", progress));
    progress.stage = Stage::Downloading;
    all.push_back(Main("downloading-not-started", progress));
    // Half of the total: 1610612736 of 3221225472 bytes, which InsertedValues turns into 1536 and
    // 3072.
    progress.done = 3 * kGiB / 2;
    progress.total = 3 * kGiB;
    progress.download_started = true;
    all.push_back(Main("downloading-calculating", progress));
    ScreenState minutes;
    // Above 2, so InsertedValues expects the figure itself in the text; the value 1 below is left
    // out there.
    minutes.minutes_left = 13;
    all.push_back(Main("downloading-minutes-left", progress, minutes));
    ScreenState one_minute;
    one_minute.minutes_left = 1;
    all.push_back(Main("downloading-one-minute-left", progress, one_minute));
    progress.waiting = DownloadWait::Connection;
    all.push_back(Main("downloading-stalled", progress, minutes));
    progress.waiting = DownloadWait::Server;
    all.push_back(Main("downloading-retrying", progress, minutes));
    progress.waiting = DownloadWait::None;

    UiModel installing = Model();
    installing.stage = Stage::Installing;
    installing.install_percent_known = true;
    installing.install_percent = 42.5f;
    all.push_back(Main("installing", installing));

    UiModel cannot = Model();
    cannot.stage = Stage::CannotInstall;
    all.push_back(Main("cannot-install", cannot));

    all.push_back(Popped("virtualization-off", Popup::Of(PopupKind::VirtualizationOff)));
    all.push_back(Popped("confirm-proceed", Popup::Of(PopupKind::ConfirmProceed)));
    UiModel space = Model();
    space.required_gb = 12;
    space.required_drive = "C:";
    all.push_back(Popped("not-enough-space-folder-changeable", Popup::Of(PopupKind::NotEnoughSpace), space));
    // Only the tag changes; the 12 GB and the drive stay, so both variants carry the same values.
    space.tags.folder_changeable = false;
    all.push_back(Popped("not-enough-space-folder-fixed", Popup::Of(PopupKind::NotEnoughSpace), space));
    all.push_back(Popped("insufficient-ram", Popup::Of(PopupKind::InsufficientRam)));
    all.push_back(Popped("download-failed", Popup::Of(PopupKind::DownloadFailed)));
    all.push_back(Popped("minimize-prompt", Popup::Of(PopupKind::MinimizePrompt)));
    all.push_back(Popped("cannot-use-folder-install-dir", Popup::CannotUseFolder(kVerdictIsInstallDir)));
    all.push_back(Popped("cannot-use-folder-not-empty", Popup::CannotUseFolder(kVerdictNotEmpty)));
    all.push_back(Popped("cannot-use-folder-character", Popup::CannotUseFolder(U'&')));
    all.push_back(Popped("insufficient-space", Popup::Of(PopupKind::InsufficientSpace)));
    all.push_back(Popped("install-failed", Popup::InstallFailed(std::nullopt)));
    // A negative code brings a minus sign into the message, and InsertedValues lists it together
    // with the digits.
    all.push_back(Popped("install-failed-code", Popup::InstallFailed(-5)));
    all.push_back(Popped("upgrade-failed", Popup::InstallFailed(std::nullopt), Model(true)));
    all.push_back(Popped("upgrade-failed-code", Popup::InstallFailed(1603), Model(true)));

    Screen another = Main("notice-another-copy", Model());
    // The dialog flag stays as Main left it, because BuildScreen looks at the notice first.
    another.notice = kAnotherCopyNotice;
    all.push_back(another);
    Screen installed = Main("notice-installed", Model());
    installed.notice = kInstalledNotice;
    all.push_back(installed);
    return all;
}

Frame BuildScreen(const Screen& screen, const MeasureTextFn& measure) {
    // LayoutDialog is not given the settings, so the direction is passed by itself; BuildMainFrame
    // receives the settings whole.
    const bool rtl = screen.settings.right_to_left;
    if (screen.notice) return LayoutDialog(NoticeDialog(*screen.notice), false, MouseView{}, measure, rtl);
    if (screen.dialog) {
        // The top dialog of the desired list, as the user sees it.
        const std::vector<DesiredDialog> dialogs = DesiredDialogs(screen.model, std::nullopt);
        // The last dialog in the list is the top one. With an empty list, control falls through to
        // the main window.
        if (!dialogs.empty()) return LayoutDialog(dialogs.back().content, dialogs.back().dimmed, MouseView{}, measure, rtl);
    }
    return BuildMainFrame(screen.model, screen.state, screen.settings, measure);
}

std::vector<std::string> InsertedValues(const Screen& screen, const NumberFormat& format) {
    const UiModel& model = screen.model;
    std::vector<std::string> values;
    // Notices have no inserted values, and with an empty list CheckIsolation reports nothing.
    if (screen.notice) return values;
    if (screen.dialog) {
        switch (model.popup.kind) {
            case PopupKind::NotEnoughSpace:
                values = {Decimal(model.required_gb), model.required_drive};
                break;
            // A literal, not a model field. A value that occurs in no text gives no finding, so a
            // figure that no longer matches its message would go unnoticed.
            case PopupKind::InsufficientRam: values = {"8"}; break;
            default:
                // Covers the remaining popups; one without an error code leaves the list empty.
                if (const auto code = model.popup.error_code()) values = {Decimal(static_cast<std::int64_t>(*code))};
                break;
        }
        return values;
    }
    // Returns the image label alone, without the version text that the other main window stages
    // add.
    if (model.stage == Stage::CannotInstall) return {ImageLabel(model.image_name)};
    values.push_back(screen.settings.version_text);
    if (model.stage == Stage::Folder) {
        // CheckIsolation compares characters, so the number must be grouped as on the screen:
        // 931322 is not found in a text that shows 931,322.
        values.push_back(GroupedDecimal(kRequiredSpaceMb, format));
        if (screen.state.free_mb) values.push_back(GroupedDecimal(*screen.state.free_mb, format));
    }
    // Before the first byte there are no amounts to look for. Installing is excluded by name,
    // since a model may still hold its download totals then.
    if (model.total > 0 && model.done > 0 && model.stage != Stage::Installing) {
        values.push_back(GroupedDecimal(model.done / 1048576, format));
        values.push_back(GroupedDecimal(model.total / 1048576, format));
        // One and two minutes are words in Arabic, not numbers.
        const std::uint64_t minutes = screen.state.minutes_left.value_or(0);
        // A missing estimate became 0 above, so it is left out along with 1 and 2.
        if (minutes > 2) values.push_back(Decimal(minutes));
    }
    return values;
}

std::vector<Finding> CheckScreen(const Screen& screen, const Frame& frame, float scale, const MeasureTextFn& measure,
                                 const MissingGlyphsFn& missing_glyphs) {
    // The frame must come from this same screen, or the inserted values belong to other texts.
    std::vector<Finding> findings = CheckFrame(frame, measure, missing_glyphs);
    // The returned vector lives until the loop ends, so its elements can be moved out.
    for (Finding& f : CheckIsolation(frame, InsertedValues(screen, screen.settings.numbers))) {
        findings.push_back(std::move(f));
    }
    // The index in these findings counts pictures, not texts; the kind tells Describe which word
    // to print.
    for (Finding& f : CheckPictures(frame, scale)) findings.push_back(std::move(f));
    return findings;
}

}  // namespace nmb::gallery
