// The keyboard and the screen reader read the frames the screens and dialogs build:
// which controls there are and what they are called, the focus order (mirrored in
// right-to-left languages), the keys, the focus ring, and the accessible tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "layout_fixture.hpp"
#include "look/strings.hpp"
#include "run/language.hpp"
#include "ui/accessibility.hpp"
#include "ui/dialogs.hpp"
#include "ui/focus.hpp"
#include "ui/screens.hpp"

namespace nmb {
namespace {

using namespace nmb::testing;

// The names handed to Controls for the buttons that are drawn as pictures without text. "Close"
// serves the main window's button and a dialog's cross alike, so the expected lists below use it
// for both.
const ControlNames kNames{"Close", "Minimize"};

// Starts from the initial model and then sets the stage and popup directly, so a test reaches a
// screen without playing the events that lead there.
UiModel Model(Stage stage, Popup popup = Popup::None()) {
    // The first path is drawn on the Start screen and comes back as a literal in the accessible
    // tree test there, so the two must change together.
    UiModel model = InitialUiModel("C:\\ProgramData\\Nimbra_vanta", "C:\\Program Files\\Nimbra_vanta", "Baklava64",
                                   19045, false, std::nullopt);
    model.stage = stage;
    model.popup = popup;
    return model;
}

// The version string given here is what the Start screen's tree test searches the drawn texts for.
// A default state means no mouse hover, so no tooltip box is drawn.
Frame Main(const UiModel& model, const ScreenState& state = {}) {
    return BuildMainFrame(model, state, UiSettings{"16.0.3.1018", "."}, kMeasure);
}

// As the window builds it for a right-to-left language.
Frame MainRtl(const UiModel& model) {
    // The same two strings as in Main, so that a right-to-left frame differs from its counterpart
    // by direction alone.
    UiSettings settings{"16.0.3.1018", "."};
    settings.right_to_left = true;
    return BuildMainFrame(model, {}, settings, kMeasure);
}

// PopupDialog's result is dereferenced unchecked, so popup must be a kind that has a dialog. The
// stage stays at Checking whichever popup is asked for.
Frame Dialog(PopupKind popup, bool dimmed = false, bool rtl = false) {
    return LayoutDialog(*PopupDialog(Model(Stage::Checking, Popup::Of(popup))), dimmed, MouseView{}, kMeasure, rtl);
}

// FocusOrder yields indexes into the controls vector, not controls, so the names are looked up in
// the same vector the order was computed from.
std::vector<std::string> FocusNames(const Frame& frame, bool rtl) {
    const std::vector<Control> controls = Controls(frame, kNames);
    std::vector<std::string> names;
    for (std::size_t i : FocusOrder(controls, rtl)) names.push_back(controls[i].name);
    return names;
}

// The names Tab visits from the settled focus, and Shift+Tab back again.
struct Walk {
    // The control focused before any key is pressed.
    std::string first;
    // One entry per Tab press, so the starting control appears last, after the round is complete.
    std::vector<std::string> forward;
    std::vector<std::string> backward;
};

// Settles the focus as on a new screen, then takes as many steps forward as there are stops, and
// as many back. A full round forward ends on the starting control, so the backward walk begins at
// the same place as the forward one.
Walk WalkOf(const Frame& frame, bool rtl) {
    const std::vector<Control> controls = Controls(frame, kNames);
    const std::vector<std::size_t> order = FocusOrder(controls, rtl);
    FocusState focus;
    SettleFocus(focus, controls, order, true);
    Walk walk;
    // Dereferences the focused control's index, so the frame needs at least one focusable control.
    // A dimmed dialog, whose focus order is empty, cannot be walked this way.
    auto name = [&] { return controls[*FocusedControl(focus, controls)].name; };
    walk.first = name();
    for (std::size_t i = 0; i < order.size(); ++i) {
        MoveFocus(focus, controls, order, true);
        walk.forward.push_back(name());
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        MoveFocus(focus, controls, order, false);
        walk.backward.push_back(name());
    }
    return walk;
}

// The rows state the order in full and the starting control apart from it, because the primary
// button is often not the first stop. In the right-to-left rows the controls that share a line
// swap places, while the lines still follow from top to bottom.
TEST(FocusOrder, EachScreenAndDialogInReadingOrderStartingAtItsPrimaryButton) {
    struct Case {
        const char* name;
        Frame frame;
        bool rtl;
        std::vector<std::string> order;
        // The primary button where the screen has one. Downloading has none, so the first stop in
        // the order takes the focus.
        std::string first;
    } cases[] = {
        {"Start", Main(Model(Stage::Start)), false,
         {"Minimize", "Close", "Change", "Terms of Use", "Agree and Install"}, "Agree and Install"},
        {"Start, right to left", MainRtl(Model(Stage::Start)), true,
         {"Close", "Minimize", "Change", "Agree and Install", "Terms of Use"}, "Agree and Install"},
        {"Folder", Main(Model(Stage::Folder)), false,
         {"Minimize", "Close", "Change folder", "Install now", "Back"}, "Install now"},
        {"Downloading: only the window buttons", Main(Model(Stage::Downloading)), false, {"Minimize", "Close"},
         "Minimize"},
        {"CannotInstall", Main(Model(Stage::CannotInstall)), false, {"Minimize", "Close", "Exit"}, "Exit"},
        {"ConfirmProceed", Dialog(PopupKind::ConfirmProceed), false, {"Close", "Cancel", "Continue"}, "Continue"},
        {"ConfirmProceed, right to left", Dialog(PopupKind::ConfirmProceed, false, true), true, {"Close", "Continue", "Cancel"},
         "Continue"},
        {"VirtualizationOff", Dialog(PopupKind::VirtualizationOff), false,
         {"Close", "Enable Hardware Virtualization (Recommended)", "Proceed Anyway"},
         "Enable Hardware Virtualization (Recommended)"},
        {"DownloadFailed: no cross", Dialog(PopupKind::DownloadFailed), false, {"Cancel", "Try again"}, "Try again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FocusNames(c.frame, c.rtl), c.order);
        const Walk walk = WalkOf(c.frame, c.rtl);
        EXPECT_EQ(walk.first, c.first);
        // Tab goes round once and ends where it began; Shift+Tab goes the other way.
        ASSERT_EQ(walk.forward.size(), c.order.size());
        // On the Folder screen the walk starts at "Install now" and visits Back, Minimize, Close,
        // Change folder, Install now. The size check before this line also keeps back() and the
        // iterator arithmetic below within a filled vector.
        EXPECT_EQ(walk.forward.back(), c.first);
        // Builds the expected backward walk from the forward one: skip the last entry, which is
        // the starting control, reverse the rest, and put the starting control at the end. For the
        // Folder screen that gives Change folder, Close, Minimize, Back, Install now.
        std::vector<std::string> reversed(walk.forward.rbegin() + 1, walk.forward.rend());
        reversed.push_back(c.first);
        EXPECT_EQ(walk.backward, reversed);
    }
}

// Dimming leaves the controls in the list, so they can still be described, but takes them out of
// the focus order.
TEST(FocusOrder, ADimmedDialogTakesNoFocusAndEscapeDoesNothingThere) {
    const Frame lower = Dialog(PopupKind::VirtualizationOff, true);
    const std::vector<Control> controls = Controls(lower, kNames);
    EXPECT_EQ(controls.size(), 3u);
    EXPECT_TRUE(FocusOrder(controls, false).empty());
    FocusState focus;
    // With an empty order there is nowhere to put the focus: the call reports no change and the
    // target stays unset, even though a new screen is announced.
    EXPECT_FALSE(SettleFocus(focus, controls, FocusOrder(controls, false), true));
    EXPECT_FALSE(focus.target);
    EXPECT_FALSE(MoveFocus(focus, controls, FocusOrder(controls, false), true));
    // This dialog has a cross, as the undimmed row in the test above shows, yet CloseControl does
    // not offer it while the dialog is dimmed.
    EXPECT_FALSE(CloseControl(controls));
}

TEST(FocusOrder, EscapeActsThroughTheCloseCrossAndOnlyWhereThereIsOne) {
    struct Case {
        const char* name;
        Frame frame;
        // What the found control must do when activated; empty where Escape is to have no effect.
        std::optional<HitTarget> target;
    } cases[] = {
        {"main window", Main(Model(Stage::Downloading)), UiEventKind::CloseWindow},
        {"dialog with a cross", Dialog(PopupKind::MinimizePrompt), UiEventKind::CloseDialog},
        {"dialog without a cross", Dialog(PopupKind::DownloadFailed), std::nullopt},
        {"the Already-installed notice",
         LayoutDialog(NoticeDialog(kInstalledNotice), false, MouseView{}, kMeasure), std::nullopt},
        {"the another-copy notice",
         LayoutDialog(NoticeDialog(kAnotherCopyNotice), false, MouseView{}, kMeasure), UiEventKind::CloseDialog},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Control> controls = Controls(c.frame, kNames);
        const std::optional<std::size_t> close = CloseControl(controls);
        EXPECT_EQ(close.has_value(), c.target.has_value());
        // A mismatch in presence is already reported by the expectation above. This condition just
        // keeps an empty optional from being dereferenced.
        if (close && c.target) {
            EXPECT_EQ(controls[*close].target, *c.target);
        }
    }
}

// One FocusState is carried through the whole test, as a window would keep it between frames, so
// the steps depend on their order.
TEST(FocusState, KeepsItsControlOnRepaintsAndGoesToThePrimaryButtonOnANewScreen) {
    const Frame start = Main(Model(Stage::Start));
    const std::vector<Control> controls = Controls(start, kNames);
    const std::vector<std::size_t> order = FocusOrder(controls, false);
    FocusState focus;
    // The last argument says whether the screen is new, and the result says whether the focus
    // changed. Here it goes from nothing to "Agree and Install".
    EXPECT_TRUE(SettleFocus(focus, controls, order, true));
    // "Agree and Install" is the last of five stops, so one step forward wraps round to the first.
    MoveFocus(focus, controls, order, true);  // Minimize
    EXPECT_TRUE(focus.ring);
    // The same screen again: Minimize is still there, so the focus stays and no change is
    // reported.
    EXPECT_FALSE(SettleFocus(focus, controls, order, false));
    EXPECT_EQ(controls[*FocusedControl(focus, controls)].name, "Minimize");
    // The Folder screen: the primary text button takes the focus, although the
    // window's buttons are there too.
    const Frame folder = Main(Model(Stage::Folder));
    const std::vector<Control> folder_controls = Controls(folder, kNames);
    // Minimize exists on this screen as well, so it is the new-screen flag, not a missing control,
    // that moves the focus here.
    EXPECT_TRUE(SettleFocus(focus, folder_controls, FocusOrder(folder_controls, false), true));
    EXPECT_EQ(folder_controls[*FocusedControl(focus, folder_controls)].name, "Install now");
    EXPECT_TRUE(focus.ring);  // the keyboard stays in use
    // A focused control that is gone from the same screen hands the focus on.
    focus.target = UiEventKind::TermsOfUse;
    // The target set above has no control on the Folder screen. Even without the new-screen flag
    // the focus then falls back to the primary button.
    EXPECT_TRUE(SettleFocus(focus, folder_controls, FocusOrder(folder_controls, false), false));
    EXPECT_EQ(folder_controls[*FocusedControl(focus, folder_controls)].name, "Install now");
}

// Holding Tab keeps moving the focus, but a held Enter, Space or Escape gives no further command,
// so one long press cannot activate or close something again.
TEST(Keys, WhatEachKeyDoes) {
    struct Case {
        Key key;
        bool shift, repeat;
        KeyCommand command;
    } cases[] = {
        {Key::Tab, false, false, KeyCommand::Next},      {Key::Tab, true, false, KeyCommand::Previous},
        {Key::Tab, false, true, KeyCommand::Next},       {Key::Enter, false, false, KeyCommand::Activate},
        {Key::Space, false, false, KeyCommand::Activate}, {Key::Enter, false, true, KeyCommand::None},
        {Key::Space, true, true, KeyCommand::None},       {Key::Escape, false, false, KeyCommand::Close},
        {Key::Escape, false, true, KeyCommand::None},     {Key::Other, false, false, KeyCommand::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CommandForKey(c.key, c.shift, c.repeat), c.command)
            << static_cast<int>(c.key) << " shift " << c.shift << " repeat " << c.repeat;
    }
}

TEST(Controls, APictureAndItsLabelAreOneControlNamedByTheLabel) {
    const Frame start = Main(Model(Stage::Start));
    const std::vector<Control> controls = Controls(start, kNames);
    const auto change = std::find_if(controls.begin(), controls.end(),
                                     [](const Control& c) { return c.target == HitTarget(UiEventKind::ChangeFolder); });
    ASSERT_NE(change, controls.end());
    ASSERT_EQ(change->parts.size(), 2u);  // the picture and the "Change" text
    EXPECT_EQ(change->name, "Change");
    // A control's parts are indexes into the hits of the frame it was built from, so they must be
    // looked up in that same frame.
    const Rect& picture = start.hits[change->parts[0]].rect;
    const Rect& label = start.hits[change->parts[1]].rect;
    // The width runs from the picture's left edge to the label's right edge, including the gap
    // between them; the top and height are the picture's.
    EXPECT_RECT(change->rect, picture.x, picture.y, label.x + label.width - picture.x, picture.height);
    EXPECT_EQ(change->kind, ControlKind::Button);
    // The Install-now picture is inert; the tooltip's drag item is no control.
    const Frame folder = Main(Model(Stage::Folder));
    for (const Control& c : Controls(folder, kNames)) EXPECT_NE(c.target, HitTarget(WindowTarget::Inert));
}

TEST(Controls, ALinkCutAcrossTwoLinesIsOneLinkWithItsWholeName) {
    // Narrow enough that "Terms of Use" breaks inside.
    UiModel model = Model(Stage::Start);
    // Stretches text of size 13 alone, so a run of 100 becomes 145 and wraps earlier, while the
    // other sizes keep their usual widths and the rest of the layout its shape.
    const MeasureTextFn wide = [](std::string_view text, float size, std::uint16_t weight) {
        return FakeWidth(text, size, weight) * (size == 13 ? 1.45f : 1.0f);
    };
    const Frame frame = BuildMainFrame(model, {}, UiSettings{"16.0.3.1018", "."}, wide);
    std::size_t pieces = 0;
    // Each comparison adds 0 or 1, which counts the hit rectangles that the link was cut into.
    for (const HitItem& hit : frame.hits) pieces += hit.target == HitTarget(UiEventKind::TermsOfUse);
    // Guards the premise: with an uncut link the checks below would pass without testing the
    // joining.
    ASSERT_GE(pieces, 2u) << "the fixture no longer cuts the link";
    const std::vector<Control> controls = Controls(frame, kNames);
    const auto link = std::find_if(controls.begin(), controls.end(),
                                   [](const Control& c) { return c.target == HitTarget(UiEventKind::TermsOfUse); });
    ASSERT_NE(link, controls.end());
    EXPECT_EQ(link->kind, ControlKind::Link);
    EXPECT_EQ(link->name, "Terms of Use");
    // Its place is its first piece: a click at the centre hits the link.
    const std::optional<std::size_t> hit =
        HitTest(frame, link->rect.x + link->rect.width / 2, link->rect.y + link->rect.height / 2);
    ASSERT_TRUE(hit);
    EXPECT_EQ(frame.hits[*hit].target, HitTarget(UiEventKind::TermsOfUse));
}

// The part of an accessible node that a reader hears first, its role and name. Equality ignores
// rectangles and states, which the tests check separately where they matter.
struct NodeView {
    AccessRole role;
    std::string name;
    bool operator==(const NodeView&) const = default;
};

// googletest finds this by argument-dependent lookup when a comparison fails, and then prints the
// role's number and the name instead of raw bytes.
void PrintTo(const NodeView& n, std::ostream* os) { *os << static_cast<int>(n.role) << " " << n.name; }

std::vector<NodeView> Children(const AccessTree& tree) {
    std::vector<NodeView> out;
    for (const AccessNode& node : tree.children) out.push_back({node.role, node.name});
    return out;
}

// Builds the tree as for a freshly opened screen, so the primary button has the focus. Where
// nothing can take it, the empty result of FocusedControl is passed on as it is. The reading
// direction comes from window, so a mirrored frame needs right_to_left set there too.
AccessTree TreeOf(const Frame& frame, AccessWindow window = {}) {
    const std::vector<Control> controls = Controls(frame, kNames);
    FocusState focus;
    SettleFocus(focus, controls, FocusOrder(controls, window.right_to_left), true);
    return BuildAccessTree(frame, controls, FocusedControl(focus, controls), window);
}

TEST(AccessTree, TheStartScreenReadsItsControlsAndTextsInReadingOrder) {
    const Frame start = Main(Model(Stage::Start));
    const AccessTree tree = TreeOf(start, AccessWindow{AccessRole::Client, "Nimbra Desktop Installer"});
    std::string version;  // as the footer draws it
    for (const draw::Text* t : All<draw::Text>(start)) {
        if (t->text.find("16.0.3.1018") != std::string::npos) version = t->text;
    }
    EXPECT_EQ(tree.root.role, AccessRole::Client);
    EXPECT_EQ(tree.root.name, "Nimbra Desktop Installer");
    // The expected name goes through WrapText and JoinLines instead of being the raw string, so
    // anything the joining does, such as trimming the outer spaces, is reflected in it.
    const std::string copyright = JoinLines(WrapText(LocalizedText(0), 12, 400, 400, true, kMeasure));
    const std::vector<NodeView> expected = {
        {AccessRole::PushButton, "Minimize"},
        {AccessRole::PushButton, "Close"},
        {AccessRole::StaticText, copyright},
        {AccessRole::StaticText, version},
        {AccessRole::StaticText, "C:\\ProgramData\\Nimbra_vanta"},
        {AccessRole::PushButton, "Change"},
        {AccessRole::StaticText, JoinLines(std::vector<std::string>{std::string(LocalizedText(5))})},
        {AccessRole::Link, "Terms of Use"},
        {AccessRole::PushButton, "Agree and Install"},
    };
    const std::vector<NodeView> children = Children(tree);
    // Stops the test on a different count, because the loop below indexes both vectors.
    ASSERT_EQ(children.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(children[i].role, expected[i].role) << i;
        EXPECT_EQ(children[i].name, expected[i].name) << i;
    }
    for (const AccessNode& node : tree.children) {
        SCOPED_TRACE(node.name);
        const bool control = node.role == AccessRole::PushButton || node.role == AccessRole::Link;
        EXPECT_EQ(node.focusable, control);
        EXPECT_EQ(node.focused, node.name == "Agree and Install");
        EXPECT_EQ(node.is_default, node.name == "Agree and Install");
        EXPECT_FALSE(node.unavailable);
        // Looking up the centre point and looking up the control must lead to the same child id,
        // or a pointer query and a focus event would name different children.
        if (control) {
            EXPECT_EQ(ChildAt(tree, node.rect.x + node.rect.width / 2, node.rect.y + node.rect.height / 2),
                      ChildIdOf(tree, node.control));
        }
    }
    // While a dialog is open the main window is disabled: nothing there is focusable.
    const AccessTree disabled =
        TreeOf(Main(Model(Stage::Start)), AccessWindow{AccessRole::Client, "Nimbra Desktop Installer", false});
    EXPECT_TRUE(disabled.root.unavailable);
    // The frame is the same as before; what makes its controls unfocusable is the disabled window
    // given to TreeOf.
    for (const AccessNode& node : disabled.children) {
        EXPECT_FALSE(node.focusable);
        EXPECT_FALSE(node.focused);
    }
}

TEST(AccessTree, AShortenedPathReadsInFullAndATooltipBoxIsNotReadAgain) {
    UiModel model = Model(Stage::Folder);
    // Long enough that the Folder screen has to shorten it, which is the condition for the tooltip
    // that the search below looks for.
    model.data_folder = "C:\\Users\\someone\\Documents\\A folder with a rather long name\\Nimbra_vanta";
    const Frame plain = Main(model);
    std::size_t tooltip = 0;
    while (tooltip < plain.hits.size() && plain.hits[tooltip].target != HitTarget(WindowTarget::DragWindow)) ++tooltip;
    ASSERT_LT(tooltip, plain.hits.size()) << "the path was not shortened";
    ScreenState hovered;
    // The hover is an index into the hits of the plain frame. It carries over to the second frame
    // because both are built from the same model.
    hovered.mouse.hovered = tooltip;
    hovered.mouse.hover_lasted = true;
    const Frame with_box = Main(model, hovered);
    // Proves that the tooltip box was really drawn. Without it the two frames would be alike and
    // the comparison below would hold for no reason.
    ASSERT_GT(All<draw::Text>(with_box).size(), All<draw::Text>(plain).size());
    for (const Frame* frame : {&plain, &with_box}) {
        const std::vector<NodeView> children = Children(TreeOf(*frame));
        // Exactly one node has the full path: none would mean that the shortened form is read, and
        // two that the tooltip's text is read as well.
        EXPECT_EQ(std::count(children.begin(), children.end(), NodeView{AccessRole::StaticText, model.data_folder}), 1);
        EXPECT_EQ(children, Children(TreeOf(plain)));
    }
}

TEST(AccessTree, DownloadingShowsTheProgressBarWithItsPercentage) {
    UiModel model = Model(Stage::Downloading);
    // Half of the total, 512 of 1024 units of 1048576 bytes, which gives the 50.00% expected
    // below.
    model.done = 512 * 1048576ull;
    model.total = 1024 * 1048576ull;
    const Frame frame = Main(model);
    const AccessTree tree = TreeOf(frame);
    const std::vector<NodeView> children = Children(tree);
    // Relies on the detail line being the last text drawn in the frame.
    const std::string detail = All<draw::Text>(frame).back()->text;  // the line under the bar
    const auto bar = std::find_if(tree.children.begin(), tree.children.end(),
                                  [](const AccessNode& n) { return n.role == AccessRole::ProgressBar; });
    ASSERT_NE(bar, tree.children.end());
    EXPECT_EQ(bar->value, "50.00%");
    EXPECT_RECT(bar->rect, 165.5, 396.5, 473.5, 5);
    // Title and percentage, then the bar, then the detail line.
    const std::vector<NodeView> tail(children.end() - 4, children.end());
    EXPECT_EQ(tail, (std::vector<NodeView>{{AccessRole::StaticText, "Downloading"},
                                           {AccessRole::StaticText, "50.00%"},
                                           {AccessRole::ProgressBar, "50.00%"},
                                           {AccessRole::StaticText, detail}}));
}

TEST(AccessTree, DialogsReadTitleBodyAndButtonsAndADimmedOneIsUnavailable) {
    const AccessTree tree = TreeOf(Dialog(PopupKind::ConfirmProceed), AccessWindow{AccessRole::Dialog, "Are you sure you want to proceed"});
    EXPECT_EQ(tree.root.role, AccessRole::Dialog);
    const std::vector<NodeView> children = Children(tree);
    // The children are indexed up to 4 below, so another count must end the test here.
    ASSERT_EQ(children.size(), 5u);
    // The title is read first although it takes two lines beside the cross.
    ASSERT_EQ(WrapText(LocalizedText(75), 18, 600, 310, true, kMeasure).size(), 2u) << "the fixture no longer wraps it";
    EXPECT_EQ(children[0], (NodeView{AccessRole::StaticText, std::string(LocalizedText(75))}));
    EXPECT_EQ(children[1], (NodeView{AccessRole::PushButton, "Close"}));
    EXPECT_EQ(children[2].role, AccessRole::StaticText);  // the body
    EXPECT_EQ(children[3], (NodeView{AccessRole::PushButton, "Cancel"}));
    EXPECT_EQ(children[4], (NodeView{AccessRole::PushButton, "Continue"}));
    EXPECT_TRUE(tree.children[4].is_default);
    EXPECT_TRUE(tree.children[4].focused);

    // The window itself is passed as enabled, so the unavailable state checked below comes from
    // the dimmed frame and not from the window.
    const AccessTree dimmed = TreeOf(Dialog(PopupKind::VirtualizationOff, true), AccessWindow{AccessRole::Dialog, "", true});
    std::size_t controls = 0;
    for (const AccessNode& node : dimmed.children) {
        // Text nodes belong to no control and are skipped.
        if (!node.control) continue;
        ++controls;
        EXPECT_TRUE(node.unavailable);
        EXPECT_FALSE(node.focusable);
    }
    // The cross and the two buttons. The count also shows that the loop did check something.
    EXPECT_EQ(controls, 3u);
}

TEST(JoinLines, WrappedLinesComeTogetherAgain) {
    // The space left at the end of a wrapped line is what separates the words, so the join adds
    // none of its own.
    EXPECT_EQ(JoinLines(std::vector<std::string>{"By continuing you ", "agree to it"}), "By continuing you agree to it");
    // An empty line marks a paragraph break and turns into two newlines.
    EXPECT_EQ(JoinLines(std::vector<std::string>{"First paragraph", "", "Error code: -5"}),
              "First paragraph\n\nError code: -5");
    EXPECT_EQ(JoinLines(std::vector<std::string>{"  padded  "}), "padded");
}

TEST(FocusRing, TwoPixelsWideTwoPixelsOutsideTheControl) {
    Frame frame;
    // A gap of 2 and a line of 2 make 4 on each side: the corner moves from 100, 50 to 96, 46 and
    // the size grows by 8, from 40 by 20 to 48 by 28.
    DrawFocusRing(frame, Rect{100, 50, 40, 20});
    ASSERT_EQ(frame.commands.size(), 1u);
    const auto* ring = std::get_if<draw::Border>(&frame.commands[0]);
    ASSERT_NE(ring, nullptr);
    EXPECT_RECT(ring->rect, 96, 46, 48, 28);
    EXPECT_FLOAT_EQ(ring->width, 2);
    EXPECT_EQ(ring->colour, 0xFFFFFFFFu);
}

// The watch remembers the last value reported and its time, so the steps build on each other.
// After the event at 5200, the change at 5400 comes too early, 6199 is still 999 milliseconds
// later, and 6200 is exactly the full second and is due. "02.00%" is therefore never reported; the
// next event carries the value current at that time. At 9000 enough time has passed, but the value
// is the same.
TEST(ValueEvents, AtMostOnceASecondAndOnlyWhenTheValueChanged) {
    ValueWatch watch;
    struct Step {
        const char* value;
        std::uint64_t at;
        bool due;
    } steps[] = {
        {"00.00%", 0, true},    {"00.00%", 5000, false}, {"01.00%", 5200, true}, {"02.00%", 5400, false},
        {"03.00%", 6199, false}, {"03.00%", 6200, true},  {"03.00%", 9000, false},
    };
    for (const Step& s : steps) EXPECT_EQ(ValueEventDue(watch, s.value, s.at), s.due) << s.value << " at " << s.at;
}

}  // namespace
}  // namespace nmb
