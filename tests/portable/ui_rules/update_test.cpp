/*
 * Checks the rules that move the window's model: Update for user events and Apply for worker
 * messages, both of which change the model in place and return an action. Tables list the
 * combinations that do something; loops then run them against the stages, popups and flags, and
 * where no row matches the model must stay equal to its copy and the action must be None. Because
 * whole models are compared, a side effect on an unrelated field fails too. Shorter tests walk
 * through sequences in which one step prepares the next, and others cover folder verdicts, the
 * help link and the packing of popup values.
 */
#include "ui/update.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace nmb {
namespace {

// Serves as both the default folder and the starting data folder of the base model, so a test that
// finds it unchanged knows that a refused folder was not stored.
constexpr const char* kDefaultData = "C:\\ProgramData\\Nimbra_vanta";
constexpr const char* kProgram = "C:\\Program Files\\Nimbra_vanta";

// Written out by hand: a stage added to the enum is not covered by the loops below until it is
// listed here as well.
constexpr Stage kStages[] = {Stage::Start,     Stage::Folder,     Stage::Checking,     Stage::Downloading,
                             Stage::HandedOff, Stage::Installing, Stage::CannotInstall};

// Counts from 0 up to TermsOfUse, so it relies on the enumerators being consecutive and on
// TermsOfUse being the last. An event placed after it would silently drop out of the exhaustive
// tests.
std::vector<UiEventKind> AllEvents() {
    std::vector<UiEventKind> events;
    for (int i = 0; i <= static_cast<int>(UiEventKind::TermsOfUse); ++i) events.push_back(static_cast<UiEventKind>(i));
    return events;
}

// The state without a popup is left out because it has its own table. A failed install appears
// twice, with and without a code, since the two quit with different exit codes.
std::vector<Popup> AllPopups() {
    return {Popup::InstallFailed(std::nullopt),
            Popup::InstallFailed(-5),
            Popup::Of(PopupKind::VirtualizationOff),
            Popup::Of(PopupKind::ConfirmProceed),
            Popup::Of(PopupKind::NotEnoughSpace),
            Popup::Of(PopupKind::InsufficientRam),
            Popup::Of(PopupKind::DownloadFailed),
            Popup::Of(PopupKind::MinimizePrompt),
            Popup::CannotUseFolder('&'),
            Popup::Of(PopupKind::InsufficientSpace)};
}

// Folders the test file system holds something in; every other folder is empty.
struct Fixture {
    // Compared as exact strings, unlike the folder rules under test: another case, slash direction
    // or trailing separator counts as a different folder here.
    std::set<std::string> non_empty;
    UpdateEnv env;

    // The callback holds a pointer to this object, so a copied Fixture would go on asking the
    // original's set. The tests build one in place and pass its env by reference. It sets no
    // lacks_space; the test that needs one adds it.
    Fixture() {
        env.folder_is_empty = [this](std::string_view folder) { return !non_empty.contains(std::string(folder)); };
        env.language = 0;
        env.cloud_base = "https://cloud.example";
        env.terms_page = "https://www.example/terms";
    }
};

// Gives the counters values other than zero, so that a rule that wrongly resets them shows up when
// whole models are compared.
UiModel BaseModel() {
    UiModel model = InitialUiModel(kDefaultData, kProgram, "Baklava64", 19045, false, std::nullopt);
    model.done = 5;
    model.total = 10;
    return model;
}

// Has to be called before Update, so that a failure names the state the event met and not the one
// it left behind.
std::string Describe(const UiModel& m, UiEventKind e) {
    return std::string("stage ") + StageName(m.stage) + ", popup " + PopupName(m.popup.kind) + ", event " +
           UiEventName(e) + (m.tags.folder_changeable ? ", changeable" : ", fixed") + (m.upgrade ? ", upgrade" : "") +
           (m.download_started ? ", started" : "");
}

// ---------------------------------------------------------------------------
// Popups take the event first. Every row of the popup table, and for every other
// popup/event pair: nothing changes and the action is None.

struct PopupRow {
    // Matched with full equality, including the payload: InstallFailed without a code and
    // InstallFailed(-5) need separate rows.
    Popup popup;
    UiEventKind event;
    std::optional<bool> changeable;  // a condition on the folder-changeable flag
    // A row that quits usually repeats its own popup here: the dialog stays up while the action
    // ends the program.
    Popup popup_after;
    std::optional<Stage> stage_after;  // unchanged when absent
    // Not optional, so each matched row states the flag's value afterwards. Just Confirm on
    // ConfirmProceed expects true.
    bool proceed_after;
    Action action;
};

// A missing pair is a statement too: DownloadFailed has no row for CloseDialog, so closing that
// dialog must do nothing. NotEnoughSpace offers Retry when the folder is fixed and BrowseFolder
// when it can be changed, and the opposite combinations must be ignored.
std::vector<PopupRow> PopupRows() {
    using enum UiEventKind;
    const Popup none = Popup::None();
    const Popup virt = Popup::Of(PopupKind::VirtualizationOff);
    const Popup confirm = Popup::Of(PopupKind::ConfirmProceed);
    const Popup space = Popup::Of(PopupKind::NotEnoughSpace);
    const Popup ram = Popup::Of(PopupKind::InsufficientRam);
    const Popup failed = Popup::Of(PopupKind::DownloadFailed);
    const Popup minimize = Popup::Of(PopupKind::MinimizePrompt);
    const Popup install_failed = Popup::InstallFailed(std::nullopt);
    // The code becomes the exit code: closing this popup quits with -5, whereas the popup without
    // a code quits with -1.
    const Popup install_failed_code = Popup::InstallFailed(-5);
    const Popup folder = Popup::CannotUseFolder('&');
    const Popup insufficient = Popup::Of(PopupKind::InsufficientSpace);
    // Follows from the base model and Fixture: build 19045 is below 22000, so the article has no
    // Win11 suffix, and language 0 gives en-US.
    const std::string help =
        "https://cloud.example/nm3/help_articles?article=RawMode_help&oem=vanta&locale=en-US&image_name=Baklava64";
    const Action start = Action::Of(ActionKind::StartDownloads);
    return {
        {virt, EnableVirtualization, {}, none, {}, false, Action::OpenUrlAndQuit(help, 7)},
        {virt, ProceedAnyway, {}, confirm, {}, false, Action::None()},
        {virt, CloseDialog, {}, virt, {}, false, Action::Quit(7)},
        {confirm, Confirm, {}, none, Stage::Checking, true, start},
        {confirm, Cancel, {}, confirm, {}, false, Action::Quit(7)},
        {confirm, CloseDialog, {}, virt, {}, false, Action::None()},
        {space, Retry, false, none, Stage::Checking, false, start},
        {space, BrowseFolder, true, none, Stage::Folder, false, Action::None()},
        {space, Close, {}, space, {}, false, Action::Quit(-1)},
        {space, CloseDialog, {}, space, {}, false, Action::Quit(-1)},
        {ram, Close, {}, ram, {}, false, Action::Quit(-1)},
        {ram, CloseDialog, {}, ram, {}, false, Action::Quit(-1)},
        {failed, Retry, {}, none, Stage::Downloading, false, start},
        {failed, Cancel, {}, failed, {}, false, Action::Quit(-1)},
        {minimize, Yes, {}, none, {}, false, Action::Of(ActionKind::Minimize)},
        {minimize, No, {}, minimize, {}, false, Action::Quit(-1)},
        {minimize, CloseDialog, {}, none, {}, false, Action::None()},
        {install_failed, Retry, {}, none, Stage::Checking, false, start},
        {install_failed, Close, {}, install_failed, {}, false, Action::Quit(-1)},
        {install_failed, CloseDialog, {}, install_failed, {}, false, Action::Quit(-1)},
        {install_failed_code, Retry, {}, none, Stage::Checking, false, start},
        {install_failed_code, Close, {}, install_failed_code, {}, false, Action::Quit(-5)},
        {install_failed_code, CloseDialog, {}, install_failed_code, {}, false, Action::Quit(-5)},
        {folder, Confirm, {}, none, {}, false, Action::None()},
        {folder, CloseDialog, {}, none, {}, false, Action::None()},
        {insufficient, Confirm, {}, none, {}, false, Action::Of(ActionKind::PickFolder)},
        {insufficient, CloseDialog, {}, none, {}, false, Action::None()},
    };
}

// Runs each popup with each event and both values of the folder flag. The row, if there is one,
// describes the full difference from the model before; without a row there must be none.
TEST(UpdateRules, EveryPopupAndEvent) {
    Fixture f;
    const std::vector<PopupRow> rows = PopupRows();
    // Guards against rows that no combination reaches, such as one with a popup missing from
    // AllPopups. Of the 27 rows, 25 match under both flag values and 2 under one, so the sum is 25
    // * 2 + 2 = 52, the same as 2 * 27 - 2.
    int matched = 0;
    for (const Popup& popup : AllPopups()) {
        for (UiEventKind event : AllEvents()) {
            for (bool changeable : {true, false}) {
                UiModel model = BaseModel();
                // Differs from Checking and Folder, so rows that move to one of those stages show
                // a real change.
                model.stage = Stage::Downloading;
                model.popup = popup;
                model.tags.folder_changeable = changeable;
                const UiModel before = model;
                const std::string what = Describe(model, event);
                UiEvent input(event);
                // This event needs a folder to go with it. No popup row handles it, so a folder
                // that arrives while a popup is up must be dropped.
                if (event == UiEventKind::FolderChosen) input = UiEvent::FolderChosen("D:\\Games", false);
                const Action action = Update(model, input, f.env);

                const PopupRow* row = nullptr;
                for (const PopupRow& r : rows) {
                    // The last matching row wins, so two rows that overlap would hide one another;
                    // the two rows with a flag condition are for different events and do not.
                    if (r.popup == popup && r.event == event && (!r.changeable || *r.changeable == changeable)) row = &r;
                }
                if (!row) {
                    EXPECT_EQ(model, before) << what;
                    EXPECT_EQ(action, Action::None()) << what << ": " << ActionText(action);
                    continue;
                }
                ++matched;
                // Starts from the untouched copy and changes just the fields a row names, so any
                // other field that Update alters makes the comparison fail.
                UiModel expected = before;
                expected.popup = row->popup_after;
                if (row->stage_after) expected.stage = *row->stage_after;
                expected.proceed_anyway = row->proceed_after;
                EXPECT_EQ(model, expected) << what;
                EXPECT_EQ(action, row->action) << what << ": " << ActionText(action);
            }
        }
    }
    // Rows without a flag condition match twice (both flag values).
    EXPECT_EQ(matched, 2 * static_cast<int>(rows.size()) - 2);
}

// ---------------------------------------------------------------------------
// Without a popup the event acts on the stage.

struct StageRow {
    UiEventKind event;
    // The row applies when the current stage is in this set; for the stages left out, the loop
    // expects the event to do nothing.
    std::set<Stage> stages;
    // Conditions; absent = any.
    std::optional<bool> upgrade, changeable, started;
    std::optional<Stage> stage_after;
    // Applied to each matched row, with None meaning that no popup may appear.
    Popup popup_after;
    Action action;
};

std::vector<StageRow> StageRows() {
    using enum UiEventKind;
    // HandedOff and Installing are missing on purpose of the rule: there CloseWindow matches no
    // row and must be ignored, so the window cannot be closed while the full installer is at work.
    const std::set<Stage> closable = {Stage::Start, Stage::Folder, Stage::Checking, Stage::Downloading,
                                      Stage::CannotInstall};
    // The two CloseWindow rows differ just in the started flag, so exactly one applies in a
    // closable stage: the prompt once bytes have arrived, or quitting with -1 before that.
    // ChangeFolder needs two flags together, no upgrade and a changeable folder.
    return {
        {Install, {Stage::Start, Stage::Folder}, {}, {}, {}, Stage::Checking, Popup::None(),
         Action::Of(ActionKind::StartDownloads)},
        {ChangeFolder, {Stage::Start}, false, true, {}, Stage::Folder, Popup::None(), Action::None()},
        {Back, {Stage::Folder}, {}, {}, {}, Stage::Start, Popup::None(), Action::None()},
        {BrowseFolder, {Stage::Folder}, {}, {}, {}, {}, Popup::None(), Action::Of(ActionKind::PickFolder)},
        {CloseWindow, closable, {}, {}, true, {}, Popup::Of(PopupKind::MinimizePrompt), Action::None()},
        {CloseWindow, closable, {}, {}, false, {}, Popup::None(), Action::Quit(-1)},
        {Exit, {Stage::CannotInstall}, {}, {}, {}, {}, Popup::None(), Action::Quit(0)},
        {TermsOfUse, {Stage::Start}, {}, {}, {}, {}, Popup::None(), Action::OpenUrl("https://www.example/terms")},
    };
}

TEST(UpdateRules, EveryStageAndEventWithoutPopup) {
    Fixture f;
    const std::vector<StageRow> rows = StageRows();
    for (Stage stage : kStages) {
        for (UiEventKind event : AllEvents()) {
            if (event == UiEventKind::FolderChosen) continue;  // depends on the folder; below
            // Each bit of the counter is one flag, giving all eight combinations. With flags = 5,
            // bits 1 and 4 are set: an upgrade whose download has started, with a fixed folder.
            for (int flags = 0; flags < 8; ++flags) {
                UiModel model = BaseModel();
                model.stage = stage;
                model.upgrade = flags & 1;
                model.tags.folder_changeable = flags & 2;
                model.download_started = flags & 4;
                const UiModel before = model;
                const std::string what = Describe(model, event);
                const Action action = Update(model, UiEvent(event), f.env);

                const StageRow* row = nullptr;
                for (const StageRow& r : rows) {
                    // An absent condition accepts both values, so one row can stand for up to
                    // eight flag combinations per stage.
                    if (r.event == event && r.stages.contains(stage) && (!r.upgrade || *r.upgrade == model.upgrade) &&
                        (!r.changeable || *r.changeable == model.tags.folder_changeable) &&
                        (!r.started || *r.started == model.download_started)) {
                        row = &r;
                    }
                }
                UiModel expected = before;
                Action expected_action = Action::None();
                if (row) {
                    if (row->stage_after) expected.stage = *row->stage_after;
                    expected.popup = row->popup_after;
                    expected_action = row->action;
                }
                EXPECT_EQ(model, expected) << what;
                EXPECT_EQ(action, expected_action) << what << ": " << ActionText(action);
            }
        }
    }
}

// Follows one model from the first click to quitting, to pin the moment at which closing turns
// from quitting at once into asking. Each step depends on the state left by the one before.
TEST(UpdateRules, ClosingBeforeAndAfterTheFirstBytes) {
    Fixture f;
    UiModel model = BaseModel();
    // Clears the 5 of 10 bytes that BaseModel fills in, so the walk begins like a real run.
    model.done = model.total = 0;
    ASSERT_EQ(Update(model, UiEvent(UiEventKind::Install), f.env), Action::Of(ActionKind::StartDownloads));
    ASSERT_EQ(Apply(model, WorkerMessage::Checked(MachineVerdict::Ok)), Action::None());
    ASSERT_EQ(model.stage, Stage::Downloading);

    // A first report with nothing done yet does not count as a started download.
    Apply(model, WorkerMessage::Progress(0, 3000));
    // The close is tried on a copy, so the main model can go on to receive its first byte.
    UiModel early = model;
    EXPECT_EQ(Update(early, UiEvent(UiEventKind::CloseWindow), f.env), Action::Quit(-1));
    EXPECT_TRUE(early.popup.is_none());

    // A single byte is enough to set the flag; from here on closing the window raises the prompt
    // instead of quitting.
    Apply(model, WorkerMessage::Progress(1, 3000));
    ASSERT_TRUE(model.download_started);
    EXPECT_EQ(Update(model, UiEvent(UiEventKind::CloseWindow), f.env), Action::None());
    EXPECT_EQ(model.popup, Popup::Of(PopupKind::MinimizePrompt));
    EXPECT_EQ(Update(model, UiEvent(UiEventKind::Yes), f.env), Action::Of(ActionKind::Minimize));
    EXPECT_TRUE(model.popup.is_none());

    // The next job starts at 0; the download has still started.
    Apply(model, WorkerMessage::Progress(0, 9000));
    // The flag remembers that bytes arrived at some time, and does not follow the current count.
    // If it did, closing between two jobs would quit without asking.
    EXPECT_TRUE(model.download_started);
    EXPECT_EQ(Update(model, UiEvent(UiEventKind::CloseWindow), f.env), Action::None());
    EXPECT_EQ(Update(model, UiEvent(UiEventKind::No), f.env), Action::Quit(-1));
}

TEST(UpdateRules, NoClosingWhileTheFullInstallerRuns) {
    Fixture f;
    UiModel model = BaseModel();
    model.stage = Stage::Downloading;
    // With this set, CloseWindow would raise the minimize prompt in Downloading. That it does
    // nothing after HandedOff is therefore due to the stage.
    model.download_started = true;
    Apply(model, WorkerMessage::HandedOff());
    EXPECT_EQ(Update(model, UiEvent(UiEventKind::CloseWindow), f.env), Action::None());
    Apply(model, WorkerMessage::InstallStarted());
    ASSERT_EQ(model.stage, Stage::Installing);
    // Taken after InstallStarted, which itself clears fields, so the comparison shows the effect
    // of the close alone.
    const UiModel before = model;
    EXPECT_EQ(Update(model, UiEvent(UiEventKind::CloseWindow), f.env), Action::None());
    EXPECT_EQ(model, before);
}

// Closing the confirmation leads back to the VirtualizationOff popup and not out of it, so
// ProceedAnyway has to be clicked a second time before Confirm can start the work.
TEST(UpdateRules, VirtualizationOffThenProceed) {
    Fixture f;
    UiModel model = BaseModel();
    Update(model, UiEvent(UiEventKind::Install), f.env);
    Apply(model, WorkerMessage::Checked(MachineVerdict::VirtualizationOff));
    EXPECT_EQ(model.stage, Stage::Checking);
    EXPECT_EQ(model.popup, Popup::Of(PopupKind::VirtualizationOff));
    EXPECT_EQ(Update(model, UiEvent(UiEventKind::ProceedAnyway), f.env), Action::None());
    EXPECT_EQ(Update(model, UiEvent(UiEventKind::CloseDialog), f.env), Action::None());
    EXPECT_EQ(model.popup, Popup::Of(PopupKind::VirtualizationOff));
    Update(model, UiEvent(UiEventKind::ProceedAnyway), f.env);
    EXPECT_EQ(Update(model, UiEvent(UiEventKind::Confirm), f.env), Action::Of(ActionKind::StartDownloads));
    // The choice is kept in the model while the stage stays at Checking, since StartDownloads
    // begins with the checks again.
    EXPECT_TRUE(model.proceed_anyway);
    EXPECT_EQ(model.stage, Stage::Checking);
    EXPECT_TRUE(model.popup.is_none());
}

// ---------------------------------------------------------------------------
// The help link.

TEST(HelpLink, ArticleByBuildAndLocale) {
    // The builds sit on both sides of the limit: 22000 gets the Win11 article and 21999 the plain
    // one, as does build 0. The language is an index, for example 7 for ja-JP and 16 for zh-TW.
    struct Case {
        std::uint32_t build;
        std::size_t language;
        const char* link;
    } cases[] = {
        {22000, 0,
         "https://cloud.example/nm3/help_articles?article=RawMode_help_Win11&oem=vanta&locale=en-US&image_name=Baklava64"},
        {26100, 7,
         "https://cloud.example/nm3/help_articles?article=RawMode_help_Win11&oem=vanta&locale=ja-JP&image_name=Baklava64"},
        {21999, 16,
         "https://cloud.example/nm3/help_articles?article=RawMode_help&oem=vanta&locale=zh-TW&image_name=Baklava64"},
        {19045, 2,
         "https://cloud.example/nm3/help_articles?article=RawMode_help&oem=vanta&locale=de-DE&image_name=Baklava64"},
        {0, 0, "https://cloud.example/nm3/help_articles?article=RawMode_help&oem=vanta&locale=en-US&image_name=Baklava64"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.env.language = c.language;
        UiModel model = BaseModel();
        model.tags.os_build = c.build;
        model.popup = Popup::Of(PopupKind::VirtualizationOff);
        // The link is checked by calling HelpLink directly and then through the button, so a
        // failure of the second check alone points at Update or its env.
        EXPECT_EQ(HelpLink(model, c.language, "https://cloud.example"), c.link);
        EXPECT_EQ(Update(model, UiEvent(UiEventKind::EnableVirtualization), f.env), Action::OpenUrlAndQuit(c.link, 7))
            << c.build;
    }
}

TEST(HelpLink, BaseWithTrailingSlashGivesOneSeparator) {
    UiModel model = BaseModel();
    // Compares with the same link that a base without the slash gives; simply joining the parts
    // would produce two slashes before nm3.
    EXPECT_EQ(HelpLink(model, 0, "https://cloud.example/"),
              "https://cloud.example/nm3/help_articles?article=RawMode_help&oem=vanta&locale=en-US&image_name=Baklava64");
}

// ---------------------------------------------------------------------------
// Folder rules as Install and FolderChosen use them.

TEST(FolderRules, ChosenFolderGetsTheProductName) {
    struct Case {
        const char* chosen;
        const char* data_folder;
    } cases[] = {
        {"C:\\Games", "C:\\Games\\Nimbra_vanta"},
        {"C:\\Games\\", "C:\\Games\\Nimbra_vanta"},
        {"D:\\", "D:\\Nimbra_vanta"},
        {"E:\\Spiele für mich", "E:\\Spiele für mich\\Nimbra_vanta"},
    };
    for (const Case& c : cases) {
        // Both stages that accept a folder are tried, and choosing one must not move the window to
        // another stage.
        for (Stage stage : {Stage::Start, Stage::Folder}) {
            Fixture f;
            UiModel model = BaseModel();
            model.stage = stage;
            EXPECT_EQ(Update(model, UiEvent::FolderChosen(c.chosen, false), f.env), Action::None());
            EXPECT_EQ(model.data_folder, c.data_folder);
            EXPECT_TRUE(model.popup.is_none());
            EXPECT_EQ(model.stage, stage);
        }
    }
}

// Covers the order of the rules as well as their results. For C:\a^b&c the popup names '&'
// although '^' stands earlier in the path, so the reported character is not simply the first one
// found.
TEST(FolderRules, ChosenFolderVerdicts) {
    struct Case {
        const char* chosen;
        bool lacks_space;
        std::optional<Popup> popup;  // none: accepted without a popup
        bool accepted;
    } cases[] = {
        // A drive without the room keeps the old folder.
        {"C:\\Games", true, Popup::Of(PopupKind::InsufficientSpace), false},
        {"C:\\Games", false, std::nullopt, true},
        {"C:\\Tom & Jerry", false, Popup::CannotUseFolder('&'), false},
        {"C:\\Users\\O'Brien", false, Popup::CannotUseFolder('\''), false},
        {"C:\\a^b&c", false, Popup::CannotUseFolder('&'), false},
        {"C:\\Full", false, Popup::CannotUseFolder(kVerdictNotEmpty), false},
        // The rules are judged before the space: a bad folder is not offered.
        {"C:\\Full", true, Popup::CannotUseFolder(kVerdictNotEmpty), false},
        {"c:/program files", false, Popup::CannotUseFolder(kVerdictIsInstallDir), false},
    };
    for (const Case& c : cases) {
        Fixture f;
        // Names the folder with the product name appended, because that is the path the rule asks
        // about, not the chosen C:\Full itself.
        f.non_empty = {"C:\\Full\\Nimbra_vanta"};
        UiModel model = BaseModel();
        // The chosen c:/program files becomes this folder once the name is appended. The match has
        // to ignore case and slash direction for that row to be refused.
        model.program_folder = "C:\\Program Files\\Nimbra_vanta";
        model.stage = Stage::Folder;
        EXPECT_EQ(Update(model, UiEvent::FolderChosen(c.chosen, c.lacks_space), f.env), Action::None()) << c.chosen;
        EXPECT_EQ(model.popup, c.popup.value_or(Popup::None())) << c.chosen;
        // An accepted folder is stored with the name added; a refused one leaves the previous
        // folder in place, so the user does not lose a usable choice.
        EXPECT_EQ(model.data_folder, c.accepted ? std::string(c.chosen) + "\\Nimbra_vanta" : kDefaultData) << c.chosen;
        EXPECT_EQ(model.stage, Stage::Folder);
    }
}

// Install judges the folder already in the model, without appending anything. The rows contrast a
// fresh install, where the rules apply, with an upgrade, where the same full folder and even the
// program folder are let through.
TEST(FolderRules, InstallChecksTheDataFolder) {
    struct Case {
        const char* data_folder;
        bool upgrade;
        std::optional<Popup> popup;  // none: the install starts
    } cases[] = {
        // The default folder may hold an earlier install's data: no emptiness rule.
        {kDefaultData, false, std::nullopt},
        {"c:/programdata/NIMBRA_VANTA/", false, std::nullopt},
        {"D:\\Data\\Nimbra_vanta", false, Popup::CannotUseFolder(kVerdictNotEmpty)},
        {"D:\\Empty\\Nimbra_vanta", false, std::nullopt},
        {"C:\\Program Files\\Nimbra_vanta\\", false, Popup::CannotUseFolder(kVerdictIsInstallDir)},
        {"D:\\R&D\\Nimbra_vanta", false, Popup::CannotUseFolder('&')},
        // An update keeps its folder whatever it holds.
        {"D:\\Data\\Nimbra_vanta", true, std::nullopt},
        {"C:\\Program Files\\Nimbra_vanta", true, std::nullopt},
    };
    for (const Case& c : cases) {
        Fixture f;
        // The default folder is listed in both spellings used above, since the callback compares
        // exactly. Those rows pass only if the rule recognises c:/programdata/NIMBRA_VANTA/ as the
        // default and skips the emptiness check.
        f.non_empty = {kDefaultData, "c:/programdata/NIMBRA_VANTA/", "D:\\Data\\Nimbra_vanta"};
        UiModel model = BaseModel();
        model.data_folder = c.data_folder;
        model.upgrade = c.upgrade;
        const Action action = Update(model, UiEvent(UiEventKind::Install), f.env);
        if (c.popup) {
            EXPECT_EQ(action, Action::None()) << c.data_folder;
            EXPECT_EQ(model.popup, *c.popup) << c.data_folder;
            // A refused install must leave the stage alone, so that the user is back at the same
            // screen after closing the popup.
            EXPECT_EQ(model.stage, Stage::Start) << c.data_folder;
            EXPECT_EQ(model.data_folder, c.data_folder);
        } else {
            EXPECT_EQ(action, Action::Of(ActionKind::StartDownloads)) << c.data_folder;
            EXPECT_EQ(model.stage, Stage::Checking) << c.data_folder;
            EXPECT_TRUE(model.popup.is_none());
        }
    }
}

// "Install now" is refused with the space dialog while the folder's drive lacks
// the room; "Agree and Install" on Start leaves it to the checks, which say how much.
TEST(FolderRules, InstallNowBesideASmallDriveOffersToChooseAgain) {
    struct Case {
        Stage stage;
        bool lacks, changeable, upgrade;
        // Of the four rows, just the first is refused: it needs the Folder stage, a drive without
        // room, and no upgrade, all at once. Each other row changes one of these.
        bool starts;
    } cases[] = {
        {Stage::Folder, true, true, false, false},
        {Stage::Folder, false, true, false, true},
        {Stage::Start, true, true, false, true},
        {Stage::Folder, true, true, true, true},  // an update keeps its folder; the checks decide
    };
    for (const Case& c : cases) {
        Fixture f;
        // Records which folders the space rule asked about. It is declared before the callback
        // that refers to it and lives as long as the round of the loop.
        std::vector<std::string> asked;
        f.env.lacks_space = [&](std::string_view folder) {
            // Copied into a string because the view handed in need not stay valid after the call.
            asked.emplace_back(folder);
            return c.lacks;
        };
        UiModel model = BaseModel();
        model.stage = c.stage;
        model.tags.folder_changeable = c.changeable;
        model.upgrade = c.upgrade;
        const Action action = Update(model, UiEvent(UiEventKind::Install), f.env);
        const std::string what = std::string(StageName(c.stage)) + (c.lacks ? " lacking" : "") + (c.upgrade ? " upgrade" : "");
        if (c.starts) {
            EXPECT_EQ(action, Action::Of(ActionKind::StartDownloads)) << what;
            EXPECT_EQ(model.stage, Stage::Checking) << what;
        } else {
            EXPECT_EQ(action, Action::None()) << what;
            EXPECT_EQ(model.popup, Popup::Of(PopupKind::InsufficientSpace)) << what;
            EXPECT_EQ(model.stage, c.stage) << what;
            // Asked exactly once, and about the folder in the model as it stands.
            EXPECT_EQ(asked, (std::vector<std::string>{kDefaultData})) << what;
            // "Choose again" opens the picker; the folder stays until another is chosen.
            EXPECT_EQ(Update(model, UiEvent(UiEventKind::Confirm), f.env), Action::Of(ActionKind::PickFolder));
            EXPECT_TRUE(model.popup.is_none());
            // Confirm just opens the picker; the folder changes later, when a FolderChosen event
            // arrives.
            EXPECT_EQ(model.data_folder, kDefaultData);
        }
    }
}

// The event says that the drive lacks space, which would raise a popup in the Folder stage. An
// unchanged model therefore shows that the stage is looked at before the folder is judged.
TEST(FolderRules, FolderChosenOutsideStartAndFolderIsIgnored) {
    for (Stage stage : {Stage::Checking, Stage::Downloading, Stage::HandedOff, Stage::Installing, Stage::CannotInstall}) {
        Fixture f;
        UiModel model = BaseModel();
        model.stage = stage;
        const UiModel before = model;
        EXPECT_EQ(Update(model, UiEvent::FolderChosen("C:\\Games", true), f.env), Action::None());
        EXPECT_EQ(model, before) << StageName(stage);
    }
}

// ---------------------------------------------------------------------------
// Worker messages.

struct MessageRow {
    // One message with the stages in which it counts and its effect written as a change to a
    // model. In a stage outside the set the test expects no change and Action::None.
    WorkerMessage message;
    std::set<Stage> stages;  // where the rule acts; empty = always
    // The effect on a model, and the action.
    void (*effect)(UiModel&);
    Action action;
};

// The expected effects are written as plain assignments, so a row shows exactly which fields its
// message may touch. Several messages appear more than once because their value decides the
// result, such as Progress with and without bytes.
std::vector<MessageRow> MessageRows() {
    // Empty, which the test reads as no restriction on the stage; it does not mean that the rule
    // applies nowhere.
    const std::set<Stage> always;
    return {
        {WorkerMessage::Checked(MachineVerdict::Ok), {Stage::Checking}, [](UiModel& m) { m.stage = Stage::Downloading; },
         Action::None()},
        {WorkerMessage::Checked(MachineVerdict::VirtualizationOff), {Stage::Checking},
         [](UiModel& m) { m.popup = Popup::Of(PopupKind::VirtualizationOff); }, Action::None()},
        {WorkerMessage::Checked(MachineVerdict::NoSse42), {Stage::Checking},
         [](UiModel& m) { m.stage = Stage::CannotInstall; }, Action::None()},
        {WorkerMessage::Checked(MachineVerdict::OsTooOld), {Stage::Checking},
         [](UiModel& m) { m.stage = Stage::CannotInstall; }, Action::None()},
        {WorkerMessage::NotEnoughSpace(6, "C:"), always,
         [](UiModel& m) {
             m.stage = Stage::Checking;  // over the checks' screen, never a download at 0 %
             m.required_gb = 6;
             m.required_drive = "C:";
             m.popup = Popup::Of(PopupKind::NotEnoughSpace);
         },
         Action::None()},
        {WorkerMessage::InsufficientRam(), always,
         [](UiModel& m) {
             // As with the missing space, the stage returns to Checking whatever it was, so the
             // popup does not lie over a download screen.
             m.stage = Stage::Checking;
             m.popup = Popup::Of(PopupKind::InsufficientRam);
         },
         Action::None()},
        {WorkerMessage::Progress(7, 70), always,
         [](UiModel& m) {
             m.done = 7;
             m.total = 70;
             m.download_started = true;
         },
         Action::None()},
        {WorkerMessage::Progress(0, 70), always,
         [](UiModel& m) {
             // The started flag is not mentioned because zero bytes must not change it. The test
             // begins with the flag set, so clearing it would fail here.
             m.done = 0;
             m.total = 70;
         },
         Action::None()},
        {WorkerMessage::DownloadFailed(), always, [](UiModel& m) { m.popup = Popup::Of(PopupKind::DownloadFailed); },
         Action::None()},
        {WorkerMessage::HandedOff(), always,
         [](UiModel& m) {
             m.stage = Stage::HandedOff;
             // Clears a minimize prompt that may still be open: once the work is handed over, its
             // question no longer applies.
             m.popup = Popup::None();
         },
         Action::None()},
        {WorkerMessage::InstallerExited(3), {Stage::HandedOff}, [](UiModel&) {}, Action::Quit(3)},
        {WorkerMessage::InstallerExited(0), {Stage::HandedOff}, [](UiModel&) {}, Action::Quit(0)},
        {WorkerMessage::LaunchFailed(), always, [](UiModel&) {}, Action::Quit(-1)},
        {WorkerMessage::InstallerOpened(), always,
         [](UiModel& m) {
             m.stage = Stage::HandedOff;
             m.popup = Popup::None();
             // Reset together with the stage, so a later close is not judged by the bytes of the
             // finished download.
             m.download_started = false;
         },
         Action::None()},
        {WorkerMessage::InstallStarted(), always,
         [](UiModel& m) {
             m.stage = Stage::Installing;
             m.popup = Popup::None();
             // Makes the percentage unknown again until the first InstallProgress; the old number
             // itself is left as it was.
             m.install_percent_known = false;
             m.download_started = false;
         },
         Action::None()},
        {WorkerMessage::InstallProgress(42.5f), {Stage::Installing},
         [](UiModel& m) {
             m.install_percent_known = true;
             m.install_percent = 42.5f;
         },
         Action::None()},
        {WorkerMessage::InstallProgress(140), {Stage::Installing},
         [](UiModel& m) {
             m.install_percent_known = true;
             // Values above the range are cut to its end, so 140 is stored as 100; the next row
             // does the same at the lower end, where -3 becomes 0.
             m.install_percent = 100;
         },
         Action::None()},
        {WorkerMessage::InstallProgress(-3), {Stage::Installing},
         [](UiModel& m) {
             m.install_percent_known = true;
             m.install_percent = 0;
         },
         Action::None()},
        {WorkerMessage::InstallProgress(NAN), {Stage::Installing},
         [](UiModel& m) {
             m.install_percent_known = true;
             // NaN must be turned into a number before it is stored. It compares unequal even to
             // itself, so a model holding one would not equal its own copy.
             m.install_percent = 0;
         },
         Action::None()},
        {WorkerMessage::Installed(), {Stage::HandedOff, Stage::Installing}, [](UiModel&) {},
         Action::Of(ActionKind::OpenAppAndQuit)},
        {WorkerMessage::NotInstalled(), {Stage::HandedOff},
         [](UiModel& m) {
             // Back to the first screen without a popup, so the user can start again. In
             // Installing the same message is ignored.
             m.stage = Stage::Start;
             m.popup = Popup::None();
         },
         Action::None()},
        {WorkerMessage::InstallFailed(-5), {Stage::Installing}, [](UiModel& m) { m.popup = Popup::InstallFailed(-5); },
         Action::None()},
        {WorkerMessage::InstallFailed(std::nullopt), {Stage::Installing},
         [](UiModel& m) { m.popup = Popup::InstallFailed(std::nullopt); }, Action::None()},
        {WorkerMessage::Waiting(DownloadWait::Server), {}, [](UiModel& m) { m.waiting = DownloadWait::Server; },
         Action::None()},
    };
}

// Tries each row in seven stages, with and without an open prompt, which makes 14 models per row.
// This shows both where a message is ignored and whether it removes or keeps a popup that happens
// to be open.
TEST(WorkerMessages, EveryMessageInEveryStage) {
    for (const MessageRow& row : MessageRows()) {
        for (Stage stage : kStages) {
            for (const Popup& popup : {Popup::None(), Popup::Of(PopupKind::MinimizePrompt)}) {
                UiModel model = BaseModel();
                model.stage = stage;
                model.popup = popup;
                // This flag and the two percentage fields are given values that differ from a
                // cleared state, so a rule that resets them, or forgets to, is visible in the
                // comparison.
                model.download_started = true;
                model.install_percent_known = true;
                model.install_percent = 12;
                UiModel expected = model;
                // The effect is applied to the expected model only where the row counts; elsewhere
                // it stays a plain copy of the start.
                if (row.stages.empty() || row.stages.contains(stage)) row.effect(expected);
                const Action action = Apply(model, row.message);
                // (kind number: the NaN percentage has no text form)
                const std::string what = "message " + std::to_string(static_cast<int>(row.message.kind)) + " in " + StageName(stage);
                EXPECT_EQ(model, expected) << what;
                const Action expected_action =
                    row.stages.empty() || row.stages.contains(stage) ? row.action : Action::None();
                EXPECT_EQ(action, expected_action) << what << ": " << ActionText(action);
            }
        }
    }
}

TEST(WorkerMessages, ProgressNeverClearsTheStartedFlag) {
    UiModel model = BaseModel();
    model.stage = Stage::Downloading;
    Apply(model, WorkerMessage::Progress(5, 10));
    // Both counters go back to zero, yet the flag set by the message before must survive. The
    // counters follow the latest report and the flag does not.
    Apply(model, WorkerMessage::Progress(0, 0));
    EXPECT_TRUE(model.download_started);
    EXPECT_EQ(model.done, 0u);
    EXPECT_EQ(model.total, 0u);
}

TEST(WorkerMessages, TypicalRunEndsWithTheInstallersCode) {
    Fixture f;
    UiModel model = BaseModel();
    model.done = model.total = 0;
    EXPECT_EQ(Update(model, UiEvent(UiEventKind::Install), f.env), Action::Of(ActionKind::StartDownloads));
    // Two jobs in a row: the first ends at 100 of 100 and the second reports 50 of 200. The count
    // going back from 100 to 50 is normal and must not cause an action.
    const WorkerMessage run[] = {WorkerMessage::Checked(MachineVerdict::Ok), WorkerMessage::Progress(0, 100),
                                 WorkerMessage::Progress(100, 100), WorkerMessage::Progress(50, 200),
                                 WorkerMessage::Progress(200, 200), WorkerMessage::HandedOff()};
    for (const WorkerMessage& m : run) EXPECT_EQ(Apply(model, m), Action::None()) << WorkerMessageText(m);
    EXPECT_EQ(model.stage, Stage::HandedOff);
    // The outcome of a running install comes from Installed / InstallFailed, not the exit.
    UiModel installing = model;
    // Done on a copy so that one run can end both ways: an exit during Installing is ignored,
    // while the same exit in HandedOff quits with the installer's code.
    Apply(installing, WorkerMessage::InstallStarted());
    EXPECT_EQ(Apply(installing, WorkerMessage::InstallerExited(0)), Action::None());
    EXPECT_EQ(Apply(model, WorkerMessage::InstallerExited(0)), Action::Quit(0));
}

TEST(WorkerMessages, RetryAfterDownloadFailure) {
    Fixture f;
    UiModel model = BaseModel();
    model.stage = Stage::Downloading;
    Apply(model, WorkerMessage::DownloadFailed());
    EXPECT_EQ(Update(model, UiEvent(UiEventKind::Retry), f.env), Action::Of(ActionKind::StartDownloads));
    // Retry after a failed download stays on the download screen, unlike Retry on the space or
    // install popups, which returns to Checking.
    EXPECT_EQ(model.stage, Stage::Downloading);
    // The new worker checks again; Checked is only honoured in Checking, so it changes nothing here.
    const UiModel before = model;
    Apply(model, WorkerMessage::Checked(MachineVerdict::Ok));
    EXPECT_EQ(model, before);
}

// A new worker starts without the old one's wait; the wait ends when the worker says so.
TEST(WorkerMessages, WaitingLastsUntilTheWorkerEndsItOrANewOneStarts) {
    Fixture f;
    UiModel model = BaseModel();
    model.stage = Stage::Downloading;
    Apply(model, WorkerMessage::Waiting(DownloadWait::Connection));
    // A report without bytes does not end the wait, since it does not show that the connection is
    // back.
    Apply(model, WorkerMessage::Progress(0, 100));
    EXPECT_EQ(model.waiting, DownloadWait::Connection);  // nothing arrived
    Apply(model, WorkerMessage::Waiting(DownloadWait::None));
    EXPECT_EQ(model.waiting, DownloadWait::None);
    Apply(model, WorkerMessage::Waiting(DownloadWait::Server));
    // The failure comes while the wait is still Server, so the check after Retry shows that
    // starting again clears it.
    Apply(model, WorkerMessage::DownloadFailed());
    EXPECT_EQ(Update(model, UiEvent(UiEventKind::Retry), f.env).kind, ActionKind::StartDownloads);
    EXPECT_EQ(model.waiting, DownloadWait::None);
}

TEST(Model, InitialModel) {
    // An earlier folder is passed but the upgrade argument is false, so D:\Old must be ignored in
    // favour of the default.
    UiModel fresh = InitialUiModel(kDefaultData, kProgram, "Baklava64", 22631, false, std::string("D:\\Old"));
    EXPECT_EQ(fresh.data_folder, kDefaultData);
    EXPECT_EQ(fresh.default_data_folder, kDefaultData);
    EXPECT_EQ(fresh.program_folder, kProgram);
    EXPECT_EQ(fresh.tags.os_build, 22631u);
    EXPECT_TRUE(fresh.tags.folder_changeable);
    EXPECT_EQ(fresh.stage, Stage::Start);
    EXPECT_TRUE(fresh.popup.is_none());
    UiModel update = InitialUiModel(kDefaultData, kProgram, "Baklava64", 22631, true, std::string("D:\\Old"));
    EXPECT_TRUE(update.upgrade);
    // An upgrade takes over the earlier folder as its data folder, while the default is kept
    // beside it unchanged. Without an earlier folder, as in the last case, it falls back to the
    // default.
    EXPECT_EQ(update.data_folder, "D:\\Old");
    EXPECT_EQ(update.default_data_folder, kDefaultData);
    UiModel update_default = InitialUiModel(kDefaultData, kProgram, "Baklava64", 22631, true, std::nullopt);
    EXPECT_EQ(update_default.data_folder, kDefaultData);
}

TEST(Model, PopupWord) {
    EXPECT_EQ(Popup::InstallFailed(-5).kind, PopupKind::InstallFailedWithCode);
    // The signed code is stored in an unsigned 32-bit payload: -5 becomes 4294967296 - 5 =
    // 4294967291, which is 0xFFFFFFFB. Reading it through error_code gives -5 again.
    EXPECT_EQ(Popup::InstallFailed(-5).payload, 0xFFFFFFFBu);
    EXPECT_EQ(Popup::InstallFailed(-5).error_code(), -5);
    EXPECT_EQ(Popup::InstallFailed(std::nullopt).kind, PopupKind::InstallFailed);
    EXPECT_EQ(Popup::InstallFailed(std::nullopt).error_code(), std::nullopt);
    // A code of 0 is still a failure with a code; it must not be taken for a missing one or for no
    // popup.
    EXPECT_TRUE(Popup::InstallFailed(0).is_install_failed());
    EXPECT_EQ(VerdictCode(FolderVerdict::DisallowedChar('^')), 0x5Eu);
    // Disallowed characters are stored as their own code, such as 0x5E for '^'. The two special
    // verdicts begin at 0x110000, one past the last Unicode code point 0x10FFFF, so they cannot be
    // mistaken for a character.
    EXPECT_EQ(VerdictCode(FolderVerdict::IsInstallDir()), 0x110000u);
    EXPECT_EQ(VerdictCode(FolderVerdict::NotEmpty()), 0x110001u);
}

}  // namespace
}  // namespace nmb
