/*
 * Pins which statistics events follow from a click, a worker message or the end of a session. Two
 * tables hand UiEventStats and WorkerMessageStats hand-built states and outcomes and compare the
 * resulting events as short text lines. The WindowSession tests then feed the same functions with
 * what Update and Apply really produce, copying the model before each change because the events
 * depend on the difference between before and after. Since the tables choose their own outcomes, a
 * changed update rule can leave them passing while a session test fails. The last test covers the
 * single event built when the session ends.
 */
#include "ui/ui_stats.hpp"

#include <gtest/gtest.h>

#include "ui/session_end.hpp"
#include "ui/update.hpp"

namespace nmb {
namespace {

// An event as "name|category|comment|bytes|mode|upload", for readable tables.
std::string Brief(const StatEvent& e) {
    // The arg1 part is appended only when it is filled, so rows need no empty seventh field, yet
    // an event that unexpectedly carries an arg1 still fails its comparison.
    return e.event + "|" + e.error_category + "|" + e.comment + "|" + e.bytes_downloaded + "|" + e.install_mode +
           "|" + (e.upload_log ? "upload" : "post") + (e.arg1.empty() ? "" : "|" + e.arg1);
}

// Keeps the order of the events, so a row that lists two of them also fixes which is sent first.
std::vector<std::string> Briefs(const std::vector<StatEvent>& events) {
    std::vector<std::string> out;
    for (const StatEvent& e : events) out.push_back(Brief(e));
    return out;
}

// The default of 5000 bytes is there to be recognised in the fourth field: rows expecting "5000"
// show that the event reports the bytes, while rows with that field blank show that it leaves them
// out although the model has some.
UiModel ModelWith(PopupKind popup, Stage stage = Stage::Downloading, std::uint64_t done = 5000) {
    UiModel model;
    model.popup = Popup::Of(popup);
    model.stage = stage;
    model.done = done;
    return model;
}

// Action and popup are inputs here, not results: Update is not called. The same click can
// therefore appear with different outcomes. Retry on NotEnoughSpace sends
// mi_low_disk_space_retried when paired with StartDownloads, and nothing when the action is None
// and the popup is still up.
TEST(UiEventStats, Table) {
    const Action none = Action::None();
    const Action start = Action::Of(ActionKind::StartDownloads);
    // The exit code matters to the events: closing the window in Downloading with Quit(-1) gives
    // mi_closed, while the same close with Quit(0) gives nothing.
    const Action quit = Action::Quit(-1);
    const std::string canceled = "The operation was canceled by the user";
    struct Case {
        UiModel before;
        UiEventKind event;
        Action action;
        Popup after;
        // Complete list in sending order; an empty list means that the row must send nothing, not
        // that the outcome is left unchecked.
        std::vector<std::string> events;
    } cases[] = {
        {ModelWith(PopupKind::None, Stage::Start), UiEventKind::Install, start, Popup::None(),
         {"mi_license_agreed||||fresh|post"}},
        {ModelWith(PopupKind::None, Stage::Start), UiEventKind::Install, none,
         Popup::CannotUseFolder(kVerdictNotEmpty), {}},
        {ModelWith(PopupKind::None), UiEventKind::CloseWindow, quit, Popup::None(),
         {"mi_closed|downloading_failed|" + canceled + "|5000|fresh|upload"}},
        {ModelWith(PopupKind::None, Stage::Start, 0), UiEventKind::CloseWindow, quit, Popup::None(), {}},
        {ModelWith(PopupKind::None), UiEventKind::CloseWindow, Action::Quit(0), Popup::None(), {}},
        {ModelWith(PopupKind::None), UiEventKind::CloseWindow, none, Popup::Of(PopupKind::MinimizePrompt),
         {"mi_minimizepopup_init|||5000|fresh|post"}},
        {ModelWith(PopupKind::VirtualizationOff, Stage::Checking), UiEventKind::EnableVirtualization,
         Action::OpenUrlAndQuit("u", 7), Popup::Of(PopupKind::VirtualizationOff),
         {"mi_vtx_disabled_enable_virt_clicked||||noinstall|post",
          "mi_failed|RAW_MODE_INCOMPATIBLE_INSTALLER|||noinstall|post"}},
        {ModelWith(PopupKind::VirtualizationOff, Stage::Checking), UiEventKind::ProceedAnyway, none,
         Popup::Of(PopupKind::ConfirmProceed), {"mi_vtx_disabled_proceed_anyway_clicked||||noinstall|post"}},
        {ModelWith(PopupKind::VirtualizationOff, Stage::Checking), UiEventKind::CloseDialog, Action::Quit(7),
         Popup::Of(PopupKind::VirtualizationOff), {"mi_failed|RAW_MODE_INCOMPATIBLE_INSTALLER|||noinstall|post"}},
        {ModelWith(PopupKind::NotEnoughSpace), UiEventKind::Retry, start, Popup::None(),
         {"mi_low_disk_space_retried||||fresh|post"}},
        {ModelWith(PopupKind::NotEnoughSpace), UiEventKind::Retry, none, Popup::Of(PopupKind::NotEnoughSpace), {}},
        {ModelWith(PopupKind::NotEnoughSpace), UiEventKind::BrowseFolder, Action::Of(ActionKind::PickFolder),
         Popup::None(), {"mi_low_disk_space_retried||||fresh|post"}},
        {ModelWith(PopupKind::NotEnoughSpace), UiEventKind::Close, quit, Popup::Of(PopupKind::NotEnoughSpace),
         {"mi_failed|insufficient_disk_space|||fresh|upload"}},
        {ModelWith(PopupKind::NotEnoughSpace), UiEventKind::CloseDialog, quit, Popup::Of(PopupKind::NotEnoughSpace),
         {"mi_closed|Hdd|||fresh|upload"}},
        {ModelWith(PopupKind::InsufficientRam), UiEventKind::Close, quit, Popup::Of(PopupKind::InsufficientRam),
         {"mi_failed|insufficient_physical_memory|||fresh|upload"}},
        {ModelWith(PopupKind::InsufficientRam), UiEventKind::CloseDialog, quit, Popup::Of(PopupKind::InsufficientRam),
         {"mi_closed|Ram|||fresh|upload"}},
        {ModelWith(PopupKind::DownloadFailed), UiEventKind::Cancel, quit, Popup::Of(PopupKind::DownloadFailed),
         {"mi_closed|downloading_failed|File Corrupt|5000|fresh|upload"}},
        {ModelWith(PopupKind::DownloadFailed), UiEventKind::Retry, start, Popup::None(),
         {"mi_download_retried||File Corrupt|0|fresh|post"}},
        {ModelWith(PopupKind::DownloadFailed), UiEventKind::CloseDialog, none, Popup::Of(PopupKind::DownloadFailed),
         {}},
        {ModelWith(PopupKind::MinimizePrompt), UiEventKind::Yes, Action::Of(ActionKind::Minimize), Popup::None(),
         {"mi_minimizepopup_yes|||5000|fresh|post"}},
        {ModelWith(PopupKind::MinimizePrompt), UiEventKind::No, quit, Popup::Of(PopupKind::MinimizePrompt),
         {"mi_minimizepopup_no|mi_minimizepopup_no|" + canceled + "|5000|fresh|upload"}},
        {ModelWith(PopupKind::MinimizePrompt), UiEventKind::CloseDialog, none, Popup::None(), {}},
        // Popups that never raise anything.
        {ModelWith(PopupKind::ConfirmProceed), UiEventKind::Confirm, start, Popup::None(), {}},
        {ModelWith(PopupKind::ConfirmProceed), UiEventKind::CloseWindow, quit, Popup::None(), {}},
        {ModelWith(PopupKind::InsufficientSpace), UiEventKind::Close, none, Popup::None(), {}},
        {ModelWith(PopupKind::CannotUseFolder), UiEventKind::Confirm, none, Popup::None(), {}},
        {ModelWith(PopupKind::InstallFailed), UiEventKind::Close, quit, Popup::None(), {}},
        {ModelWith(PopupKind::InstallFailedWithCode), UiEventKind::Retry, start, Popup::None(), {}},
    };
    for (const Case& c : cases) {
        // Each row gets "File Corrupt" as the last error, but just the DownloadFailed rows for
        // Cancel and Retry expect to see it. The other rows thereby prove that the error text does
        // not leak into unrelated events.
        EXPECT_EQ(Briefs(UiEventStats(c.before, UiEvent(c.event), c.action, c.after, "File Corrupt")), c.events)
            << PopupName(c.before.popup.kind) << " " << UiEventName(c.event);
    }
}

// The message alone does not decide: the events depend on what it changed between the two models.
// InstallerOpened from Start to HandedOff reports a launch, whereas the same message with Start on
// both sides reports nothing.
TEST(WorkerMessageStats, Table) {
    UiModel checking = ModelWith(PopupKind::None, Stage::Checking, 0);
    UiModel vtx = ModelWith(PopupKind::VirtualizationOff, Stage::Checking, 0);
    UiModel handed = ModelWith(PopupKind::None, Stage::HandedOff, 0);
    UiModel start = ModelWith(PopupKind::None, Stage::Start, 0);
    // Differs from handed just in the known percentage. Going from unknown to known reports the
    // launch once; the next row, with the flag set on both sides, shows that later progress does
    // not report it again.
    UiModel progressing = handed;
    progressing.install_percent_known = true;
    // Used both as a result and as a starting point. When the popup was already there before the
    // message nothing is sent, and a message with code 8 that leads to this popup for 7 sends
    // nothing either.
    UiModel failed_7 = handed;
    failed_7.popup = Popup::InstallFailed(7);
    // A failure without a code has no number to put in the comment field, so the expected event
    // says "not_installed" there instead.
    UiModel failed_none = handed;
    failed_none.popup = Popup::InstallFailed(std::nullopt);
    struct Case {
        UiModel before;
        WorkerMessage message;
        UiModel after;
        std::vector<std::string> events;
    } cases[] = {
        {checking, WorkerMessage::Checked(MachineVerdict::VirtualizationOff), vtx,
         {"mi_vtx_disabled_popup_shown||||noinstall|post"}},
        {vtx, WorkerMessage::Checked(MachineVerdict::VirtualizationOff), vtx, {}},
        {checking, WorkerMessage::Checked(MachineVerdict::Ok), ModelWith(PopupKind::None, Stage::Downloading, 0), {}},
        {start, WorkerMessage::InstallerOpened(), handed, {"mi_full_installer_launched||||fresh|post"}},
        {start, WorkerMessage::InstallerOpened(), start, {}},
        {handed, WorkerMessage::InstallProgress(0.5f), progressing, {"mi_full_installer_launched||||fresh|post"}},
        {progressing, WorkerMessage::InstallProgress(0.7f), progressing, {}},
        {handed, WorkerMessage::NotInstalled(), start,
         {"mi_failed|full_installer_launch_failed|not_installed||fresh|upload"}},
        {start, WorkerMessage::NotInstalled(), start, {}},
        {handed, WorkerMessage::InstallFailed(7), failed_7, {"mi_failed|full_installer_launch_failed|7||fresh|upload"}},
        {handed, WorkerMessage::InstallFailed(-3), [&] {
             // Built in place because no other row needs it. A negative code has to keep its sign
             // in the event text, giving "-3".
             UiModel m = handed;
             m.popup = Popup::InstallFailed(-3);
             return m;
         }(),
         {"mi_failed|full_installer_launch_failed|-3||fresh|upload"}},
        {handed, WorkerMessage::InstallFailed(std::nullopt), failed_none,
         {"mi_failed|full_installer_launch_failed|not_installed||fresh|upload"}},
        {failed_7, WorkerMessage::InstallFailed(7), failed_7, {}},                 // popup unchanged
        {handed, WorkerMessage::InstallFailed(8), failed_7, {}},                   // not the message's code
        {handed, WorkerMessage::Progress(10, 20), handed, {}},
        {handed, WorkerMessage::InstallerExited(0), handed, {}},
    };
    // The models are passed as they stand, without Apply, so a row can describe a before and after
    // pair that the real rules would not produce.
    for (const Case& c : cases) {
        EXPECT_EQ(Briefs(WorkerMessageStats(c.before, c.message, c.after)), c.events) << WorkerMessageText(c.message);
    }
}

// The same rules fed by the window's real update rules, as the window uses them.
class WindowSession : public ::testing::Test {
protected:
    // The upgrade argument is false and no earlier data folder is given, which is why the install
    // events in these sessions carry the mode "fresh".
    UiModel model = InitialUiModel("C:\\ProgramData\\Nimbra_vanta", "C:\\Program Files\\Nimbra_vanta", "Baklava64",
                                   19045, false, std::nullopt);
    // The folder callback answers true for any path, so Install is not refused by the emptiness
    // rule and each session can get past the first click.
    UpdateEnv env{[](std::string_view) { return true; }, 0, "https://cloud.test", "https://terms.test"};
    // Neither helper writes this. A test has to set it before the click whose event should carry
    // it, since Click passes on whatever it holds at that moment.
    std::string last_error;
    // Collects the events of clicks and messages together, so the final comparison checks their
    // order across the whole session and also catches an extra event from a step expected to be
    // silent.
    std::vector<std::string> sent;

    // The copy must be taken before Update, which changes the model in place; afterwards the old
    // popup, stage and byte count would be gone. The popup after the click is read from the
    // changed model.
    void Click(UiEventKind kind) {
        const UiModel before = model;
        const Action action = Update(model, UiEvent(kind), env);
        for (const std::string& e : Briefs(UiEventStats(before, UiEvent(kind), action, model.popup, last_error))) {
            sent.push_back(e);
        }
    }
    // Works like Click but hands over the whole model after the change, because the message rules
    // also look at the stage and the install percentage. The action returned by Apply is not
    // needed here.
    void Receive(const WorkerMessage& message) {
        const UiModel before = model;
        Apply(model, message);
        for (const std::string& e : Briefs(WorkerMessageStats(before, message, model))) sent.push_back(e);
    }
};

TEST_F(WindowSession, ClosingDuringTheDownload) {
    Click(UiEventKind::Install);
    Receive(WorkerMessage::Checked(MachineVerdict::Ok));
    // These 1000 bytes mark the download as started, so the close below raises the prompt instead
    // of quitting, and both prompt events report 1000.
    Receive(WorkerMessage::Progress(1000, 9000));
    Click(UiEventKind::CloseWindow);  // the download has started: the minimize prompt
    Click(UiEventKind::No);
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "mi_license_agreed||||fresh|post",
                        "mi_minimizepopup_init|||1000|fresh|post",
                        "mi_minimizepopup_no|mi_minimizepopup_no|The operation was canceled by the user|1000|fresh|upload",
                    }));
}

TEST_F(WindowSession, RetryAndCancelAfterFailedDownloads) {
    Click(UiEventKind::Install);
    Receive(WorkerMessage::Checked(MachineVerdict::Ok));
    Receive(WorkerMessage::Progress(700, 9000));
    Receive(WorkerMessage::DownloadFailed());
    // Set between the failure and the click, as Click reads it at once. The retry event carries
    // this text and the later cancel event carries the second one, so the error is not remembered
    // from the first attempt.
    last_error = "http://cdn/a: HTTP 503";
    Click(UiEventKind::Retry);
    // No progress arrives between the two failures, so the model still holds 700 bytes. Cancel
    // reports those 700, while the retry event before it reports 0.
    Receive(WorkerMessage::DownloadFailed());
    last_error = "File Corrupt";
    Click(UiEventKind::Cancel);
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "mi_license_agreed||||fresh|post",
                        "mi_download_retried||http://cdn/a: HTTP 503|0|fresh|post",
                        "mi_closed|downloading_failed|File Corrupt|700|fresh|upload",
                    }));
}

// Showing the popup and clicking its button are reported apart, and the one click sends two
// events: the click itself and then the failure that ends this run.
TEST_F(WindowSession, VirtualizationOff) {
    Click(UiEventKind::Install);
    Receive(WorkerMessage::Checked(MachineVerdict::VirtualizationOff));
    Click(UiEventKind::EnableVirtualization);
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "mi_license_agreed||||fresh|post",
                        "mi_vtx_disabled_popup_shown||||noinstall|post",
                        "mi_vtx_disabled_enable_virt_clicked||||noinstall|post",
                        "mi_failed|RAW_MODE_INCOMPATIBLE_INSTALLER|||noinstall|post",
                    }));
}

}  // namespace
}  // namespace nmb

namespace nmb {
namespace {

// Stage and bytes are set directly, without a session, because SessionEndStat takes just the
// model. The comment is the stage's name and the bytes are plain decimal digits.
TEST(SessionEndStat, NamesTheScreenAndTheBytesAndCarriesTheRunLog) {
    UiModel model = InitialUiModel("C:\\ProgramData\\Nimbra_vanta", "C:\\Program Files\\Nimbra_vanta", "Baklava64",
                                   19045, false, std::nullopt);
    model.stage = Stage::Downloading;
    model.done = 123456789;
    const StatEvent event = SessionEndStat(model);
    EXPECT_EQ(event.event, "mi_closed");
    EXPECT_EQ(event.error_category, "session_end");
    EXPECT_EQ(event.comment, "Downloading");
    EXPECT_EQ(event.bytes_downloaded, "123456789");
    EXPECT_TRUE(event.upload_log);
}

}  // namespace
}  // namespace nmb
