/*
 * Checks an installer's dialogs in three stages: the content chosen for a popup or notice, the
 * stack of dialogs that should be open with the steps to reach it, and the frame of draw commands
 * and hit areas laid out for one dialog. A UiModel goes through PopupDialog or DesiredDialogs, and
 * the resulting contents feed either the sync planning or LayoutDialog. The layout tests measure
 * text with kMeasure, whose widths follow from character counts, so the expected coordinates can
 * be worked out by hand. The current language is shared state: one test steps through the
 * languages and then sets index 0 again.
 */
#include "ui/dialogs.hpp"

#include <gtest/gtest.h>

#include "layout_fixture.hpp"
#include "run/language.hpp"
#include "ui/widgets.hpp"

namespace nmb {
namespace {

using namespace nmb::testing;
using enum UiEventKind;

// Starts from the initial model and replaces only the popup, so a test that depends on another
// field, such as required_gb or upgrade, has to set it on the returned copy.
UiModel WithPopup(Popup popup) {
    UiModel model = InitialUiModel("C:\\ProgramData\\Nimbra_vanta", "C:\\Program Files\\Nimbra_vanta", "Baklava64",
                                   19045, false, std::nullopt);
    model.popup = popup;
    return model;
}

// EXPECT_TRUE is used because the ASSERT macros need a function returning void. A missing dialog
// is therefore recorded as a failure, and value_or hands back an empty content so the caller goes
// on without reading an empty optional.
DialogContent ContentOf(const UiModel& model) {
    std::optional<DialogContent> content = PopupDialog(model);
    EXPECT_TRUE(content);
    return content.value_or(DialogContent{});
}

// ---------------------------------------------------------------------------
// What each popup shows.

TEST(DialogContent, EveryPopup) {
    const auto P = ButtonStyle::Primary;
    const auto S = ButtonStyle::Secondary;
    // The popup, changeable and upgrade are the inputs; the other fields are the expected content.
    // NotEnoughSpace appears twice because folder_changeable decides its first button:
    // BrowseFolder when the folder can be changed, Retry when it can't. InstallFailed appears
    // three times: without a code, with a negative code, and with a code during an upgrade, which
    // changes the title and the first sentence.
    struct Case {
        Popup popup;
        bool changeable;
        bool upgrade;
        const char* title;
        const char* body;
        std::vector<DialogButton> buttons;
        std::optional<std::string> note;
        bool cross, icon;
    } cases[] = {
        {Popup::Of(PopupKind::VirtualizationOff), true, false, "Error: Virtualization Disabled",
         "Hardware-assisted virtualization is disabled on your system. It is required by Nimbra\u00A0Desktop to run properly "
         "and hence, we recommend enabling it.",
         {{"Enable Hardware Virtualization", EnableVirtualization, P}, {"Proceed Anyway", ProceedAnyway, ButtonStyle::Link}},
         "(Recommended)", true, true},
        {Popup::Of(PopupKind::ConfirmProceed), true, false, "Are you sure you want to proceed?",
         "Nimbra\u00A0Desktop won\u2019t be able to run if the virtualization is disabled.",
         {{"Continue", Confirm, P}, {"Cancel", Cancel, S}}, std::nullopt, true, false},
        {Popup::Of(PopupKind::NotEnoughSpace), true, false, "Insufficient disk space",
         "Nimbra\u00A0Desktop requires at least 6\u00A0GB of free disk space on drive C: to install. You may free up the required "
         "disk space and retry, or change the path to install on another drive.",
         {{"Change path", BrowseFolder, P}, {"Close", Close, S}}, std::nullopt, true, false},
        {Popup::Of(PopupKind::NotEnoughSpace), false, false, "Insufficient disk space",
         "Nimbra\u00A0Desktop requires at least 6\u00A0GB of free disk space on C: to install.\n"
         "Please free up the required disk space and retry.",
         {{"Retry", Retry, P}, {"Close", Close, S}}, std::nullopt, true, false},
        {Popup::Of(PopupKind::InsufficientRam), true, false, "Insufficient memory",
         "Nimbra\u00A0Desktop needs at least 8\u00A0GB of RAM on your PC to run smoothly.", {{"Close", Close, P}}, std::nullopt, true,
         false},
        {Popup::Of(PopupKind::DownloadFailed), true, false, "Download failed",
         "There was an error while trying to download Nimbra\u00A0Desktop. Please check your Internet connection and try "
         "again.",
         {{"Try again", Retry, P}, {"Cancel", Cancel, S}}, std::nullopt, false, false},
        {Popup::Of(PopupKind::MinimizePrompt), true, false, "Minimize the installer?",
         "Would you like to continue downloading Nimbra\u00A0Desktop in the background?", {{"Yes", Yes, P}, {"No", No, S}},
         std::nullopt, true, false},
        {Popup::CannotUseFolder(kVerdictNotEmpty), true, false, "Cannot use folder",
         "Unfortunately, the selected folder cannot be used to install Nimbra\u00A0Desktop. Please select another folder.",
         {{"Select again", Confirm, P}}, std::nullopt, true, false},
        {Popup::CannotUseFolder(kVerdictIsInstallDir), true, false, "Cannot use folder",
         "Unfortunately, the selected folder cannot be used to install Nimbra\u00A0Desktop. Please select another folder.",
         {{"Select again", Confirm, P}}, std::nullopt, true, false},
        // Whatever character was found, all six are listed.
        {Popup::CannotUseFolder('^'), true, false, "Cannot use folder",
         "The selected path cannot contain any of the following characters:\n\t&  <  >  \"  '  ^",
         {{"Select again", Confirm, P}}, std::nullopt, true, false},
        {Popup::CannotUseFolder('&'), true, false, "Cannot use folder",
         "The selected path cannot contain any of the following characters:\n\t&  <  >  \"  '  ^",
         {{"Select again", Confirm, P}}, std::nullopt, true, false},
        {Popup::Of(PopupKind::InsufficientSpace), true, false, "Insufficient disk space",
         "Unfortunately, the selected drive does not have sufficient disk space to install Nimbra\u00A0Desktop.",
         {{"Choose again", Confirm, P}}, std::nullopt, true, false},
        {Popup::InstallFailed(std::nullopt), true, false, "Installation failed",
         "Unfortunately, could not install Nimbra\u00A0Desktop.\nNimbra\u00A0Desktop encountered an error while deploying some files.",
         {{"Retry", Retry, P}, {"Close", Close, S}}, std::nullopt, true, false},
        {Popup::InstallFailed(-5), true, false, "Installation failed",
         "Unfortunately, could not install Nimbra\u00A0Desktop.\nNimbra\u00A0Desktop encountered an error while deploying some "
         "files.\n\nError code: -5",
         {{"Retry", Retry, P}, {"Close", Close, S}}, std::nullopt, true, false},
        {Popup::InstallFailed(1603), true, true, "Upgrade failed",
         "Could not update Nimbra\u00A0Desktop.\nNimbra\u00A0Desktop encountered an error while deploying some files.\n\nError "
         "code: 1603",
         {{"Retry", Retry, P}, {"Close", Close, S}}, std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        UiModel model = WithPopup(c.popup);
        model.tags.folder_changeable = c.changeable;
        model.upgrade = c.upgrade;
        // Set for each row, though only the two NotEnoughSpace bodies show them, as "6 GB" and
        // "C:". The "8 GB" in the InsufficientRam body stays 8 although this value is 6.
        model.required_gb = 6;
        model.required_drive = "C:";
        // The body is part of the trace because several rows share a popup kind, and the kind's
        // name alone would not tell which of them failed.
        SCOPED_TRACE(std::string(PopupName(c.popup.kind)) + " " + c.body);
        const DialogContent content = ContentOf(model);
        EXPECT_EQ(content.title, c.title);
        EXPECT_EQ(content.body, c.body);
        EXPECT_EQ(content.buttons, c.buttons);
        EXPECT_EQ(content.note, c.note);
        EXPECT_EQ(content.close_cross, c.cross);
        EXPECT_EQ(content.icon, c.icon);
    }
    // Popup::None gives an empty optional, not an empty dialog, which is why this line calls
    // PopupDialog directly: ContentOf would report a failure.
    EXPECT_FALSE(PopupDialog(WithPopup(Popup::None())));
}

// Notices come from NoticeDialog without any model. The two differ in the cross: the notice about
// another copy has one, the notice about an installed version has none.
TEST(DialogContent, Notices) {
    const DialogContent other = NoticeDialog(kAnotherCopyNotice);
    EXPECT_EQ(other.title, "Nimbra\u00A0Desktop installer");
    EXPECT_EQ(other.body, "Another instance of Nimbra\u00A0Desktop installer is already running.");
    EXPECT_EQ(other.buttons, (std::vector<DialogButton>{{"Exit", Exit, ButtonStyle::Primary}}));
    EXPECT_TRUE(other.close_cross);
    EXPECT_FALSE(other.icon);
    const DialogContent installed = NoticeDialog(kInstalledNotice);
    EXPECT_EQ(installed.title, "Already installed");
    EXPECT_EQ(installed.body, "The latest version of Nimbra\u00A0Desktop is already installed on your PC.");
    EXPECT_FALSE(installed.close_cross);
}

// ---------------------------------------------------------------------------
// Which dialogs are open.

TEST(DesiredDialogs, StackingAndDimming) {
    // ConfirmProceed is the popup that opens on top of another one. The model holds just the one
    // popup, so DesiredDialogs has to supply the VirtualizationOff dialog beneath it by itself.
    const UiModel virt = WithPopup(Popup::Of(PopupKind::VirtualizationOff));
    const UiModel confirm = WithPopup(Popup::Of(PopupKind::ConfirmProceed));

    EXPECT_TRUE(DesiredDialogs(WithPopup(Popup::None()), std::nullopt).empty());
    const auto one = DesiredDialogs(virt, std::nullopt);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_FALSE(one[0].dimmed);
    EXPECT_EQ(one[0].content, ContentOf(virt));

    // The list runs from bottom to top. The lower entry must equal the content that a
    // VirtualizationOff model gives on its own, because that equality is what lets an already open
    // dialog be kept when the second one appears.
    const auto two = DesiredDialogs(confirm, std::nullopt);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].content, ContentOf(virt));
    EXPECT_TRUE(two[0].dimmed);
    EXPECT_EQ(two[1].content, ContentOf(confirm));
    EXPECT_FALSE(two[1].dimmed);

    // A notice replaces whatever the model says.
    const auto notice = DesiredDialogs(confirm, kInstalledNotice);
    ASSERT_EQ(notice.size(), 1u);
    EXPECT_EQ(notice[0].content, NoticeDialog(kInstalledNotice));
}

// KeptDialogCount counts how many dialogs from the bottom of the open stack match the desired
// stack, and stops at the first difference. It is given contents without dimmed flags, so a dialog
// that only becomes dimmed still counts as kept.
TEST(DesiredDialogs, KeptPrefix) {
    const DialogContent virt = ContentOf(WithPopup(Popup::Of(PopupKind::VirtualizationOff)));
    const DialogContent confirm = ContentOf(WithPopup(Popup::Of(PopupKind::ConfirmProceed)));
    const auto with_virt = DesiredDialogs(WithPopup(Popup::Of(PopupKind::VirtualizationOff)), std::nullopt);
    const auto with_confirm = DesiredDialogs(WithPopup(Popup::Of(PopupKind::ConfirmProceed)), std::nullopt);

    // ProceedAnyway: the lower dialog stays, the upper one is new.
    EXPECT_EQ(KeptDialogCount(std::vector{virt}, with_confirm), 1u);
    // CloseDialog in ConfirmProceed: only the upper one goes.
    EXPECT_EQ(KeptDialogCount(std::vector{virt, confirm}, with_virt), 1u);
    EXPECT_EQ(KeptDialogCount(std::vector{virt, confirm}, with_confirm), 2u);
    // The confirm content is in the desired list, but at index 1, while the open one is at index
    // 0. Position matters, so the comparison with virt fails at once and nothing is kept.
    EXPECT_EQ(KeptDialogCount(std::vector{confirm}, with_confirm), 0u);
    EXPECT_EQ(KeptDialogCount({}, with_confirm), 0u);
    // A changed text is a different dialog.
    DialogContent changed = virt;
    // Button 1 is the "Proceed Anyway" link. Changing nothing but its style is enough to make the
    // contents unequal, so the open dialog can't be reused.
    changed.buttons[1].style = ButtonStyle::Secondary;
    EXPECT_EQ(KeptDialogCount(std::vector{changed}, with_virt), 0u);
    // The popup kind is the same on both sides, but the body says 6 GB in one and 7 GB in the
    // other. The count must be 0, or the open dialog would go on showing the old figure.
    UiModel space = WithPopup(Popup::Of(PopupKind::NotEnoughSpace));
    space.required_gb = 6;
    const DialogContent six = ContentOf(space);
    space.required_gb = 7;
    EXPECT_EQ(KeptDialogCount(std::vector{six}, DesiredDialogs(space, std::nullopt)), 0u);
}

TEST(DialogSync, PlanKeepsRedimsRaisesDestroysAndCreates) {
    const DialogContent virt = ContentOf(WithPopup(Popup::Of(PopupKind::VirtualizationOff)));
    const DialogContent confirm = ContentOf(WithPopup(Popup::Of(PopupKind::ConfirmProceed)));
    const DialogContent failed = ContentOf(WithPopup(Popup::Of(PopupKind::DownloadFailed)));
    const auto none = DesiredDialogs(WithPopup(Popup::Of(PopupKind::None)), std::nullopt);
    const auto with_virt = DesiredDialogs(WithPopup(Popup::Of(PopupKind::VirtualizationOff)), std::nullopt);
    const auto with_confirm = DesiredDialogs(WithPopup(Popup::Of(PopupKind::ConfirmProceed)), std::nullopt);
    const auto with_failed = DesiredDialogs(WithPopup(Popup::Of(PopupKind::DownloadFailed)), std::nullopt);
    using Raise = DialogSyncPlan::Raise;
    // The first four fields are inputs, the rest is the expected plan. Indices in redimmed and
    // created are positions in the desired stack, while removed is a count taken from the top of
    // the open one. In the "proceed anyway" row one dialog is open and two are wanted: index 0 is
    // kept and has to change its dimming, and index 1 is created.
    struct Case {
        const char* what;
        std::vector<OpenDialogView> open;
        std::vector<DesiredDialog> desired;
        bool main_can_raise;
        std::size_t kept;
        std::vector<std::size_t> redimmed;
        std::size_t removed;
        Raise raise;
        bool enable_main;
        std::vector<std::size_t> created;
    };
    // Something is raised only in rows where a dialog is removed: the topmost kept dialog if one
    // remains, otherwise the main window if it can be raised. The main window is enabled when the
    // removal leaves no kept dialog, even if it can't be raised and even if a replacement is about
    // to be created, as in the last row.
    const std::vector<Case> cases = {
        {"nothing open, nothing wanted", {}, none, true, 0, {}, 0, Raise::Nothing, false, {}},
        {"an empty batch changes nothing", {{failed, false}}, with_failed, true, 1, {}, 0, Raise::Nothing, false, {}},
        {"proceed anyway: dim the lower one, open the upper one", {{virt, false}}, with_confirm, true, 1, {0}, 0,
         Raise::Nothing, false, {1}},
        {"the cross of the upper one: the lower one is active again", {{virt, true}, {confirm, false}}, with_virt,
         true, 1, {0}, 1, Raise::LastKept, false, {}},
        {"the last one closes: the main window comes back", {{failed, false}}, none, true, 0, {}, 1, Raise::Main,
         true, {}},
        {"... but a hidden or minimised one is not raised", {{failed, false}}, none, false, 0, {}, 1, Raise::Nothing,
         true, {}},
        {"another popup replaces the open one", {{failed, false}}, with_virt, true, 0, {}, 1, Raise::Main, true, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The third argument tells whether there is a main window at all, the fourth whether it
        // may be raised now. The rows vary only the fourth; the notice check after the loop covers
        // a run without a main window.
        const DialogSyncPlan plan = PlanDialogSync(c.open, c.desired, true, c.main_can_raise);
        EXPECT_EQ(plan.kept, c.kept);
        EXPECT_EQ(plan.redimmed, c.redimmed);
        EXPECT_EQ(plan.removed, c.removed);
        EXPECT_EQ(plan.raise, c.raise);
        EXPECT_EQ(plan.enable_main, c.enable_main);
        EXPECT_EQ(plan.created, c.created);
    }
    // A notice run has no main window to enable or raise.
    const DialogSyncPlan notice = PlanDialogSync(std::vector<OpenDialogView>{{failed, false}}, none, false, false);
    EXPECT_EQ(notice.raise, Raise::Nothing);
    EXPECT_FALSE(notice.enable_main);
}

// NeedsRaster compares the look last drawn with the look wanted now: a dialog not drawn before
// needs drawing, and after that any difference does. Equal looks give false, which spares a redraw
// when a batch of progress events leaves the dialog as it was.
TEST(DialogSync, RasterisedOnlyWhenWhatItShowsChanged) {
    // Each look is copied from an earlier one with one thing changed, so a failing row points at
    // the field that the comparison missed.
    const DialogLook plain{false, MouseView{}};
    DialogLook hovered = plain;
    hovered.mouse.hovered = 1;
    DialogLook pressed = hovered;
    pressed.mouse.pressed = 1;
    DialogLook lasted = hovered;
    lasted.mouse.hover_lasted = true;
    const DialogLook dimmed{true, MouseView{}};
    DialogLook focused = plain;
    focused.focused = UiEventKind::Confirm;
    DialogLook ringed = focused;
    ringed.ring = true;
    DialogLook moved = ringed;
    moved.focused = UiEventKind::Cancel;
    struct Case {
        const char* what;
        std::optional<DialogLook> drawn;
        DialogLook now;
        bool raster;
    };
    const std::vector<Case> cases = {
        {"new", std::nullopt, plain, true},
        {"unchanged (a progress batch)", plain, plain, false},
        {"hovered", plain, hovered, true},
        {"pressed", hovered, pressed, true},
        {"lasting hover", hovered, lasted, true},
        {"dimmed", plain, dimmed, true},
        {"hover left", hovered, plain, true},
        {"focus settled, no ring shown", plain, focused, true},
        {"the ring shows", focused, ringed, true},
        {"Tab moved the focus", ringed, moved, true},
        {"focus unchanged", moved, moved, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(NeedsRaster(c.drawn, c.now), c.raster);
    }
}

TEST(DialogSync, AttentionWhenADialogStaysBehind) {
    // When the first argument is true, nothing flashes, whatever the second says. The second one
    // matters only in the other case, where it chooses between the main window and the dialog
    // itself.
    EXPECT_EQ(AttentionFor(true, true), Attention::None);
    EXPECT_EQ(AttentionFor(true, false), Attention::None);
    // The owned dialog has no taskbar button: the main window's flashes.
    EXPECT_EQ(AttentionFor(false, true), Attention::MainWindow);
    // A notice, or a dialog during the hand-off, flashes its own.
    EXPECT_EQ(AttentionFor(false, false), Attention::Dialog);
}

// ---------------------------------------------------------------------------
// Layout.

void ExpectHitItem(const Frame& frame, std::size_t i, UiEventKind event, bool hand, bool on_release, Rect rect) {
    // A failed ASSERT leaves only this helper and not the test that called it. It keeps the index
    // below within range, and later checks of the calling test still run.
    ASSERT_LT(i, frame.hits.size());
    EXPECT_EQ(frame.hits[i].target, HitTarget(event)) << "hit " << i;
    EXPECT_EQ(frame.hits[i].hand, hand) << "hit " << i;
    EXPECT_EQ(frame.hits[i].on_release, on_release) << "hit " << i;
    EXPECT_RECT(frame.hits[i].rect, rect.x, rect.y, rect.width, rect.height);
}

// Picks texts by font size, in drawing order. Different parts can share a size, such as title and
// link at 16 in the icon dialog, so callers check the count before they index. The pointers refer
// to the frame's commands, so the frame has to outlive the result.
std::vector<const draw::Text*> TextsSized(const Frame& frame, float size) {
    std::vector<const draw::Text*> out;
    for (const draw::Text* t : All<draw::Text>(frame)) {
        if (t->size == size) out.push_back(t);
    }
    return out;
}

// Takes the panel's size without its surroundings. A margin of 31 on each side leaves room for the
// shadow, so a panel 343 wide gives a frame 343 + 62 = 405 wide. The opaque area covers the panel
// alone.
void ExpectPanel(const Frame& frame, float pw, float ph) {
    EXPECT_NEAR(frame.width, pw + 62, 1e-3);
    EXPECT_NEAR(frame.height, ph + 62, 1e-3);
    ASSERT_TRUE(frame.opaque);
    EXPECT_RECT(*frame.opaque, 31, 31, pw, ph);
    EXPECT_TRUE(frame.drag_areas.empty());
    EXPECT_TRUE(frame.no_drag_areas.empty());
    // Drawing order is part of the check: shadow first, then the fill that covers its inner part,
    // then the border on top. The size check has to come before the three commands are read by
    // index.
    ASSERT_GE(frame.commands.size(), 3u);
    const auto* shadow = std::get_if<draw::Shadow>(&frame.commands[0]);
    ASSERT_NE(shadow, nullptr);
    EXPECT_RECT(shadow->rect, 31, 31, pw, ph);
    EXPECT_EQ(shadow->angle, 270);
    EXPECT_EQ(shadow->distance, 3);
    EXPECT_EQ(shadow->blur, 12);
    EXPECT_EQ(shadow->colour, 0x99000000u);
    EXPECT_FLOAT_EQ(shadow->opacity, 0.35f);
    const auto* fill = std::get_if<draw::FillRect>(&frame.commands[1]);
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->colour, kPanel);
    const auto* border = std::get_if<draw::Border>(&frame.commands[2]);
    ASSERT_NE(border, nullptr);
    EXPECT_EQ(border->colour, kEdge);
    EXPECT_EQ(border->width, 1);
}

TEST(DialogLayout, VirtualizationOffIconDialog) {
    const DialogContent content = ContentOf(WithPopup(Popup::Of(PopupKind::VirtualizationOff)));
    // The content starts at 52, which is 31 for the margin and 21 inside the panel, so the panel
    // is the content plus 42: 301 + 42 = 343. The frame is then 405 wide with its centre at 202.5,
    // and the icon starts at 202.5 - 36 = 166.5.
    const Frame frame = LayoutDialog(content, false, MouseView{}, kMeasure);

    // The widest body line (43 characters of 7) makes the content 301 wide.
    ExpectPanel(frame, 343, 375.12f);
    ASSERT_EQ(Images(frame, "error_icon_72").size(), 1u);
    EXPECT_RECT(Images(frame, "error_icon_72")[0]->dest, 166.5, 67, 72, 72);

    const auto title = TextsSized(frame, 16);
    ASSERT_EQ(title.size(), 2u);  // the title and the link
    EXPECT_EQ(title[0]->text, "Error: Virtualization Disabled");
    // A bold title of size 16 takes 9.6 per character, so 30 characters are 288 wide and start at
    // 202.5 - 144 = 58.5. Its top lies 10 below the icon: 67 + 72 + 10 = 149.
    EXPECT_RECT(title[0]->rect, 58.5, 149, 288, 21.28);
    EXPECT_EQ(title[0]->align, draw::Align::Centre);
    EXPECT_EQ(title[0]->weight, 600);

    const auto body = TextsSized(frame, 14);
    ASSERT_EQ(body.size(), 5u);  // four body lines and the button label
    // A wrapped line keeps its trailing space, and the space counts in the width. The second line
    // has 43 characters only with it, and that is the line that sets the content to 301.
    const char* lines[] = {"Hardware-assisted virtualization is ", "disabled on your system. It is required by ",
                           "Nimbra\u00A0Desktop to run properly and hence, ", "we recommend enabling it."};
    // Stops at 4 because the fifth text of this size is the button label, checked further down.
    // Each line is 14 * 1.33 = 18.62 high, and the first starts 15 below the title: 149 + 21.28 +
    // 15 = 185.28.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(body[i]->text, lines[i]);
        EXPECT_RECT(body[i]->rect, 52, 185.28 + i * 18.62, 301, 18.62);
        EXPECT_EQ(body[i]->colour, kBodyText);
        EXPECT_EQ(body[i]->align, draw::Align::Centre);
    }

    ASSERT_EQ(frame.hits.size(), 3u);
    // The cross comes first among the hit items and the buttons follow in the order of the
    // content. Its left edge is the content width plus 32: 301 + 32 = 333.
    ExpectHitItem(frame, 0, CloseDialog, false, true, Rect{333, 47, 20, 20});
    // The button is 300 wide and centred, so it starts at 202.5 - 150 = 52.5. Its height holds the
    // label, the note and 8 above and below: 18.62 + 13.3 + 16 = 47.92. Of the three items it is
    // the only one with on_release false.
    ExpectHitItem(frame, 1, EnableVirtualization, false, false, Rect{52.5f, 279.76f, 300, 47.92f});
    ExpectHitItem(frame, 2, ProceedAnyway, true, true, Rect{135.3f, 351.84f, 134.4f, 21.28f});

    const draw::Text* label = body[4];
    EXPECT_EQ(label->text, "Enable Hardware Virtualization");
    // Label and link icon are centred as one group: 252 for the label, a gap of 4 and 16 for the
    // icon make 272, which starts at 202.5 - 136 = 66.5. The icon therefore begins at 66.5 + 252 +
    // 4 = 322.5.
    EXPECT_RECT(label->rect, 66.5, 287.76, 252, 18.62);
    EXPECT_EQ(label->weight, 700);
    EXPECT_EQ(label->colour, kWhite);
    ASSERT_EQ(Images(frame, "link").size(), 1u);
    EXPECT_RECT(Images(frame, "link")[0]->dest, 322.5, 289.07, 16, 16);
    const draw::Text* note = FindText(frame, "(Recommended)");
    ASSERT_NE(note, nullptr);
    EXPECT_RECT(note->rect, 170, 306.38, 65, 13.3);
    EXPECT_EQ(note->weight, 100);
    EXPECT_EQ(note->size, 10);

    const draw::Text* link = title[1];
    EXPECT_EQ(link->text, "Proceed Anyway");
    EXPECT_TRUE(link->underline);
    EXPECT_EQ(link->colour, kBlue);
    EXPECT_RECT(link->rect, 135.3, 351.84, 134.4, 21.28);
    EXPECT_TRUE(All<draw::Fade>(frame).empty());
}

TEST(DialogLayout, ButtonLooksByState) {
    const DialogContent content = ContentOf(WithPopup(Popup::Of(PopupKind::ConfirmProceed)));
    // The hovered and pressed values are indices into the frame's hit items. The cross takes index
    // 0, so 1 is Continue and 2 is Cancel. A state on one button must leave the colour of the
    // other as it was.
    struct Case {
        std::optional<std::size_t> hovered, pressed;
        Colour primary, secondary;
    } cases[] = {
        {std::nullopt, std::nullopt, kBlue, 0xFFFFFFFF},
        {1, std::nullopt, kBlueHover, 0xFFFFFFFF},
        {1, 1, kBluePressed, 0xFFFFFFFF},
        {2, std::nullopt, kBlue, 0xFFF1F1F1},
        {2, 2, kBlue, 0xFFEAEAEA},
    };
    for (const Case& c : cases) {
        MouseView mouse;
        mouse.hovered = c.hovered;
        mouse.pressed = c.pressed;
        const Frame frame = LayoutDialog(content, false, mouse, kMeasure);
        std::vector<const draw::Border*> borders;
        for (const draw::Border* b : All<draw::Border>(frame)) {
            // Width 2 tells the button borders from the panel's own border, which is 1 wide. They
            // come in button order, primary first.
            if (b->width == 2) borders.push_back(b);
        }
        ASSERT_EQ(borders.size(), 2u);
        EXPECT_EQ(borders[0]->colour, c.primary);
        EXPECT_EQ(borders[1]->colour, c.secondary);
        EXPECT_EQ(FindText(frame, "Cancel")->colour, 0xFF291412u);
        EXPECT_EQ(FindText(frame, "Continue")->colour, kWhite);
    }
}

TEST(DialogLayout, ConfirmProceedAboveADimmedVirtualizationOff) {
    const auto dialogs = DesiredDialogs(WithPopup(Popup::Of(PopupKind::ConfirmProceed)), std::nullopt);
    ASSERT_EQ(dialogs.size(), 2u);

    MouseView mouse;  // a dimmed dialog's mouse state is cleared, but even a stale one changes nothing
    mouse.hovered = 1;
    const Frame lower = LayoutDialog(dialogs[0].content, dialogs[0].dimmed, mouse, kMeasure);
    ExpectPanel(lower, 343, 375.12f);
    // Its buttons are still there to be read out, but nothing on it can be hit.
    EXPECT_EQ(lower.hits.size(), 3u);
    // The items stay in the list but are marked unavailable, and HitTest has to respect that. The
    // loop after this one probes the whole frame in steps of 2, so the margin and the gaps between
    // items are covered as well.
    for (const HitItem& hit : lower.hits) EXPECT_FALSE(hit.available);
    for (float y = 0; y < lower.height; y += 2) {
        for (float x = 0; x < lower.width; x += 2) ASSERT_FALSE(HitTest(lower, x, y)) << x << "," << y;
    }
    // The fade has to be the last command, since it dims only what was drawn before it. It lies 1
    // inside the panel on each side, 343 - 2 = 341 wide, which leaves the border at full strength.
    const auto* fade = std::get_if<draw::Fade>(&lower.commands.back());
    ASSERT_NE(fade, nullptr);
    EXPECT_RECT(fade->rect, 32, 32, 341, 373.12);
    EXPECT_EQ(fade->colour, kPanel);
    EXPECT_FLOAT_EQ(fade->keep, 0.4f);

    const Frame upper = LayoutDialog(dialogs[1].content, dialogs[1].dimmed, MouseView{}, kMeasure);
    // Title in two lines (10.8 per character in 340), body widest line 312: content 312 wide.
    ExpectPanel(upper, 354, 198.44f);
    EXPECT_TRUE(All<draw::Fade>(upper).empty());
    EXPECT_TRUE(Images(upper, "error_icon_72").empty());
    const auto title = TextsSized(upper, 18);
    ASSERT_EQ(title.size(), 2u);
    EXPECT_EQ(title[0]->text, "Are you sure you want to ");
    EXPECT_RECT(title[0]->rect, 52, 47, 312, 23.94);
    EXPECT_RECT(title[1]->rect, 52, 70.94, 312, 23.94);
    EXPECT_EQ(title[0]->align, draw::Align::Left);
    const auto body = TextsSized(upper, 16);
    ASSERT_EQ(body.size(), 4u);  // two lines, two button labels
    EXPECT_EQ(body[0]->text, "Nimbra\u00A0Desktop won\u2019t be able to run if ");
    // Title, body and buttons are stacked with fixed gaps: two title lines from 47 end at 94.88,
    // and 15 more gives 109.88. Two body lines of 21.28 end at 152.44, and 20 more gives the
    // buttons' top, 172.44.
    EXPECT_RECT(body[0]->rect, 52, 109.88, 312, 21.28);
    EXPECT_RECT(body[1]->rect, 52, 131.16, 312, 21.28);

    ASSERT_EQ(upper.hits.size(), 3u);
    ExpectHitItem(upper, 0, CloseDialog, false, true, Rect{344, 47, 20, 20});
    // The first button is the rightmost.
    ExpectHitItem(upper, 1, Confirm, false, true, Rect{224, 172.44f, 140, 36});
    ExpectHitItem(upper, 2, Cancel, false, true, Rect{69, 172.44f, 140, 36});
    const draw::Text* label = FindText(upper, "Continue");
    EXPECT_RECT(label->rect, 224, 179.8, 140, 21.28);
    EXPECT_EQ(label->align, draw::Align::Centre);
}

// Labels too long for a row of buttons put each button on a line of its own, over the full 340,
// with labels of size 15. The tops are 36 + 15 apart: 127.22 and 178.22.
TEST(DialogLayout, WideButtonsAreStacked) {
    DialogContent content;
    content.title = "Title";
    content.body = "Body";
    content.close_cross = true;
    content.buttons = {{"Choose another folder please", Confirm, ButtonStyle::Primary},
                       {"Choose another folder for the data please", Cancel, ButtonStyle::Secondary}};
    const Frame frame = LayoutDialog(content, false, MouseView{}, kMeasure);
    ExpectPanel(frame, 382, 207.22f);
    ASSERT_EQ(frame.hits.size(), 3u);
    ExpectHitItem(frame, 0, CloseDialog, false, true, Rect{372, 47, 20, 20});
    ExpectHitItem(frame, 1, Confirm, false, true, Rect{52, 127.22f, 340, 36});
    ExpectHitItem(frame, 2, Cancel, false, true, Rect{52, 178.22f, 340, 36});
    const auto labels = TextsSized(frame, 15);
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0]->text, "Choose another folder please");
    EXPECT_RECT(labels[0]->rect, 52, 127.22 + (36 - 19.95) / 2, 340, 19.95);
    // 41 characters of 9 do not fit in 340: shortened with an ellipsis.
    EXPECT_EQ(labels[1]->text, "Choose another folder for the data p\u2026");

    // The same buttons in a row when they fit: 140 + 15 + 140 is not above 340.
    content.buttons = {{"Yes", Yes, ButtonStyle::Primary}, {"No", No, ButtonStyle::Secondary}};
    const Frame row = LayoutDialog(content, false, MouseView{}, kMeasure);
    // Size 15 is used only for stacked labels here, so finding none shows that the row layout was
    // chosen. The row is 295 wide, which makes the panel 295 + 42 = 337.
    EXPECT_TRUE(TextsSized(row, 15).empty());
    ExpectHitItem(row, 1, Yes, false, true, Rect{207, 127.22f, 140, 36});
    ExpectHitItem(row, 2, No, false, true, Rect{52, 127.22f, 140, 36});
    ExpectPanel(row, 337, 153.22f);
}

TEST(DialogLayout, ErrorCodeAfterABlankLine) {
    const DialogContent content = ContentOf(WithPopup(Popup::InstallFailed(-5)));
    const Frame frame = LayoutDialog(content, false, MouseView{}, kMeasure);
    std::vector<std::string> body;
    for (const draw::Text* t : TextsSized(frame, 16)) {
        // Button labels of a row have size 16 too, so the colour is needed to keep just the body
        // lines.
        if (t->colour == kBodyText) body.push_back(t->text);
    }
    ASSERT_GE(body.size(), 3u);
    EXPECT_EQ(body.back(), "Error code: -5");
    // The two line breaks before the code must yield an empty text of their own. If empty lines
    // were dropped, the code would move up against the sentence before it.
    EXPECT_EQ(body[body.size() - 2], "");
}

TEST(DialogLayout, TabOfTheCharacterListIsDrawnAsBlanks) {
    const DialogContent content = ContentOf(WithPopup(Popup::CannotUseFolder('^')));
    const Frame frame = LayoutDialog(content, false, MouseView{}, kMeasure);
    // The body holds a tab before the characters. The drawn text must have four blanks in its
    // place, since FindText is given the line with the blanks.
    EXPECT_NE(FindText(frame, "    &  <  >  \"  '  ^"), nullptr);
}

// The lines of a standard dialog's title (white, size 18, semibold) and where
// the right end of the widest one lies.
struct TitleLines {
    std::vector<std::string> lines;
    float right = 0;
};

// Collects the title's lines in drawing order. All three conditions are needed, since other texts
// share the white colour or the weight. With no match, right stays 0, which would pass a check
// against the cross, so a caller that needs a title should look at lines as well.
TitleLines TitleOf(const Frame& frame) {
    TitleLines title;
    for (const draw::Text* t : All<draw::Text>(frame)) {
        if (t->size != 18 || t->weight != 600 || t->colour != kWhite) continue;
        title.lines.push_back(t->text);
        // The right end is taken from the measured text and not from the rectangle, which spans
        // the whole content and would reach the cross's column whatever the text. This holds for
        // left-aligned lines, where the text starts at rect.x.
        title.right = std::max(title.right, t->rect.x + kMeasure(t->text, 18, 600));
    }
    return title;
}

// A title wrapped to the full 340 could reach into the cross at C + 32: with a
// cross it ends before it; without one it keeps the whole width.
TEST(DialogLayout, TitleEndsBeforeTheCross) {
    // With a cross the title has 10 less than the 320 up to it, so 310 at the full content width.
    // 28 characters of 10.8 are 302.4 and fit, 29 are 313.2 and don't. Without a cross the limit
    // is 340: 31 characters take 334.8 and fit, 32 take 345.6. That is where the splits of the 'W'
    // rows come from.
    struct Case {
        std::string title;
        bool cross;
        std::vector<std::string> lines;
    } cases[] = {
        // 30 characters of 10.8: 324 wide, within 340 but past C + 32 - 52 = 320.
        {"Are you sure you want to go on", true, {"Are you sure you want to go ", "on"}},
        {"Are you sure you want to go on", false, {"Are you sure you want to go on"}},
        {"Cannot use folder", true, {"Cannot use folder"}},
        // 29 characters, 313.2 wide: still too close to the cross.
        {"Installing Nimbra\u00A0Desktop now", true, {"Installing Nimbra\u00A0Desktop ", "now"}},
        // One unbroken word wider than the room is split between characters.
        {std::string(32, 'W'), true, {std::string(28, 'W'), std::string(4, 'W')}},
        {std::string(32, 'W'), false, {std::string(31, 'W'), "W"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title + (c.cross ? " with a cross" : " without a cross"));
        DialogContent content;
        content.title = c.title;
        content.body = "Body";
        content.close_cross = c.cross;
        content.buttons = {{"Close", Close, ButtonStyle::Primary}};
        const Frame frame = LayoutDialog(content, false, MouseView{}, kMeasure);
        const TitleLines title = TitleOf(frame);
        EXPECT_EQ(title.lines, c.lines);
        const auto cross = Images(frame, "exit_close");
        ASSERT_EQ(cross.size(), c.cross ? 1u : 0u);
        if (c.cross) {
            // Checks the drawn positions as well as the wrapping, so a title with the right line
            // breaks but a wrong start would still fail.
            EXPECT_LT(title.right, cross[0]->dest.x);
        }
    }
}

// Every standard dialog with a cross, in every language.
TEST(DialogLayout, NoTitleRunsUnderTheCrossInAnyLanguage) {
    // DownloadFailed is left out because it has no cross, and VirtualizationOff because its title
    // is of size 16, which TitleOf would not find.
    const Popup popups[] = {Popup::Of(PopupKind::ConfirmProceed),  Popup::Of(PopupKind::NotEnoughSpace),
                            Popup::Of(PopupKind::InsufficientRam), Popup::Of(PopupKind::MinimizePrompt),
                            Popup::CannotUseFolder('^'),           Popup::CannotUseFolder(kVerdictNotEmpty),
                            Popup::Of(PopupKind::InsufficientSpace), Popup::InstallFailed(-5)};
    for (std::size_t language = 0; language < kLanguageCount; ++language) {
        SetCurrentLanguage(language);
        std::vector<DialogContent> contents = {NoticeDialog(kAnotherCopyNotice)};
        for (const Popup& popup : popups) {
            // The flag changes the title of InstallFailed from "Installation failed" to "Upgrade
            // failed", and both have to fit. Running it for each popup gives 16 contents per
            // language plus the notice.
            for (bool upgrade : {false, true}) {
                UiModel model = WithPopup(popup);
                model.upgrade = upgrade;
                contents.push_back(ContentOf(model));
            }
        }
        for (const DialogContent& content : contents) {
            SCOPED_TRACE(std::to_string(language) + " " + content.title);
            // Without a cross there would be no position to compare with, so a content that loses
            // its cross must stop the test here and not pass unnoticed.
            ASSERT_TRUE(content.close_cross);
            const Frame frame = LayoutDialog(content, false, MouseView{}, kMeasure);
            const auto cross = Images(frame, "exit_close");
            ASSERT_EQ(cross.size(), 1u);
            EXPECT_LT(TitleOf(frame).right, cross[0]->dest.x);
        }
    }
    // The language set in the loop outlasts this test, while other tests here compare English
    // texts without choosing a language themselves, so the last one of the loop must not stay in
    // force.
    SetCurrentLanguage(0);
}

TEST(DialogLayout, NoCrossNoCrossItem) {
    const DialogContent content = ContentOf(WithPopup(Popup::Of(PopupKind::DownloadFailed)));
    const Frame frame = LayoutDialog(content, false, MouseView{}, kMeasure);
    EXPECT_TRUE(Images(frame, "exit_close").empty());
    // Without a cross the buttons begin at hit index 0, so their indices are one lower than in a
    // dialog with a cross. Mouse state given by index has to follow this shift.
    ASSERT_EQ(frame.hits.size(), 2u);
    EXPECT_EQ(frame.hits[0].target, HitTarget(Retry));
    EXPECT_EQ(frame.hits[1].target, HitTarget(Cancel));
}

// In a right-to-left language the title and body lines end flush at the right of
// the content; the title still ends 10 before the close cross.
TEST(DialogLayout, RightToLeftLinesEndAtTheRightAndTheTitleBeforeTheCross) {
    DialogContent content;
    content.title = "A title long enough to take more than one line of the dialog";
    content.body = "A body\nof two lines";
    content.close_cross = true;
    content.buttons = {DialogButton{"Close", UiEventKind::Close, ButtonStyle::Primary}};
    // The last argument turns on the right-to-left layout. The content is written by hand in
    // English, so the test depends on that argument and not on the current language.
    const Frame frame = LayoutDialog(content, false, MouseView{}, kMeasure, true);
    float cross_x = 0;
    for (const DrawCommand& command : frame.commands) {
        if (const auto* image = std::get_if<draw::Image>(&command); image && image->asset == &images::exit_close) {
            cross_x = image->dest.x;
        }
    }
    // A value of 0 means that no cross was drawn. Both right edges below are derived from cross_x,
    // so the test stops before comparing with a wrong one.
    ASSERT_GT(cross_x, 0);
    const float content_right = cross_x - 32 + 52;  // the cross is at C + 32, the content ends at 52 + C
    std::size_t titles = 0, bodies = 0;
    for (const DrawCommand& command : frame.commands) {
        const auto* text = std::get_if<draw::Text>(&command);
        // The button label is skipped because button labels are centred, not aligned to the right.
        // The remaining texts are the title and body lines.
        if (!text || text->text == "Close") continue;
        EXPECT_EQ(text->align, draw::Align::Right) << text->text;
        const float right = text->rect.x + text->rect.width;
        // Weight 600 marks the title lines. They end 10 before the cross, while the body runs on
        // to the content's edge, which is cross_x + 20, so the two right ends lie 30 apart.
        if (text->weight == 600) {
            ++titles;
            EXPECT_NEAR(right, cross_x - 10, 1e-3) << text->text;
        } else {
            ++bodies;
            EXPECT_NEAR(right, content_right, 1e-3) << text->text;
        }
    }
    // The counts show that the loop really met both kinds of line. The title must have wrapped at
    // least once, and the body has exactly the two lines made by its line break.
    EXPECT_GE(titles, 2u);
    EXPECT_EQ(bodies, 2u);
}

}  // namespace
}  // namespace nmb
