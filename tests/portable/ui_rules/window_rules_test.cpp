// The window's pure decisions: draining the worker queue in order with one sync
// and one repaint per batch, and the mouse-state transitions behind hovering,
// pressing, tooltips and the hand cursor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/drain.hpp"
#include "ui/mouse.hpp"

namespace nmb {
namespace {

// Records every effect in order, with the model as it stood.
class Recorder : public BatchEffects {
public:
    explicit Recorder(const UiModel& model) : model_(model) {}
    void PostStats(std::vector<StatEvent> events) override {
        for (const StatEvent& e : events) log.push_back("stat " + e.event);
    }
    void HideMainWindow() override { log.push_back("hide"); }
    void RunAction(const Action& action) override {
        log.push_back("action " + ActionText(action) + " at " + StageName(model_.stage) + " done " +
                      std::to_string(model_.done));
    }
    void SyncDialogs() override { log.push_back("sync"); }
    void Repaint() override { log.push_back("repaint"); }
    std::vector<std::string> log;

private:
    const UiModel& model_;
};

UiModel Checking() {
    UiModel model;
    model.stage = Stage::Checking;
    return model;
}

TEST(DrainWorkerQueue, TenMessagesBehindOneWakeUpAreAppliedInOrderThenOneSyncAndOneRepaint) {
    WorkerQueue queue;
    queue.Push(WorkerMessage::Checked(MachineVerdict::Ok));
    for (std::uint64_t i = 1; i <= 7; ++i) queue.Push(WorkerMessage::Progress(i * 100, 1000));
    queue.Push(WorkerMessage::HandedOff());
    queue.Push(WorkerMessage::InstallerOpened());
    UiModel model = Checking();
    ProgressEstimator estimator;
    Recorder effects(model);
    EXPECT_EQ(DrainWorkerQueue(queue, model, estimator, effects), 10u);

    std::vector<std::string> expected = {"action None at Downloading done 0"};
    for (int i = 1; i <= 7; ++i) expected.push_back("action None at Downloading done " + std::to_string(i * 100));
    expected.push_back("hide");
    expected.push_back("action None at HandedOff done 700");
    expected.push_back("stat mi_full_installer_launched");  // before the message's action
    expected.push_back("action None at HandedOff done 700");
    expected.push_back("sync");
    expected.push_back("repaint");
    EXPECT_EQ(effects.log, expected);
    EXPECT_TRUE(queue.Empty());
    // The first total seen restarted the estimate; nothing is measured yet.
    ProgressEstimator fresh;
    fresh.Observe(0, 1000);
    EXPECT_EQ(estimator, fresh);
    EXPECT_EQ(estimator.minutes_left(), std::nullopt);
}

TEST(DrainWorkerQueue, ANewTotalRestartsTheEstimateAndAnEmptyQueueStillSyncsAndRepaints) {
    WorkerQueue queue;
    UiModel model = Checking();
    model.stage = Stage::Downloading;
    ProgressEstimator estimator;
    for (std::uint64_t tick = 0; tick <= kRateTicks; ++tick) estimator.Tick(tick * 100, 1000);
    ASSERT_NE(estimator.minutes_left(), std::nullopt);
    const ProgressEstimator measured = estimator;
    Recorder effects(model);
    queue.Push(WorkerMessage::Progress(900, 1000));  // same total: nothing restarts
    DrainWorkerQueue(queue, model, estimator, effects);
    EXPECT_EQ(estimator, measured);
    queue.Push(WorkerMessage::Progress(50, 7000));  // a new total: measured anew
    DrainWorkerQueue(queue, model, estimator, effects);
    EXPECT_EQ(estimator.minutes_left(), std::nullopt);
    effects.log.clear();
    EXPECT_EQ(DrainWorkerQueue(queue, model, estimator, effects), 0u);
    EXPECT_EQ(effects.log, (std::vector<std::string>{"sync", "repaint"}));
}

Frame ThreeItems() {
    Frame frame;
    frame.hits = {HitItem{UiEventKind::Install, {0, 0, 10, 10}, true, true},    // release, hand
                  HitItem{UiEventKind::ChangeFolder, {20, 0, 10, 10}, false, false},  // press
                  HitItem{UiEventKind::Back, {40, 0, 10, 10}, false, true}};  // release
    return frame;
}

TEST(MouseState, MovesArmHoverTrackingOnlyWhenTheHoveredItemChangesAndClearTheLastingHover) {
    MouseState state;
    MoveOutcome first = OnMouseMove(state, 0, 5, 5);
    EXPECT_TRUE(first.redraw);
    EXPECT_TRUE(first.arm);
    // A slightly moving pointer over the same item leaves the pending hover request
    // alone: asking again would restart its timer on every pixel, and the tooltip
    // would never come.
    for (int x = 6; x < 12; ++x) EXPECT_FALSE(OnMouseMove(state, 0, x, 5).arm) << x;
    EXPECT_TRUE(OnMouseHover(state));
    EXPECT_TRUE(state.view().hover_lasted);
    // Same item, same place (Wine repeats moves): nothing to ask, hover kept.
    MoveOutcome again = OnMouseMove(state, 0, 11, 5);
    EXPECT_FALSE(again.redraw);
    EXPECT_FALSE(again.arm);
    EXPECT_TRUE(state.hover_lasted);
    // Same item, new place after the hover came: still lasting, nothing re-armed.
    EXPECT_FALSE(OnMouseMove(state, 0, 6, 5).arm);
    EXPECT_TRUE(state.hover_lasted);
    // Another item: the lasting hover ends and hover tracking is armed for it.
    MoveOutcome other = OnMouseMove(state, 2, 45, 5);
    EXPECT_TRUE(other.redraw);
    EXPECT_TRUE(other.arm);
    EXPECT_FALSE(state.hover_lasted);
    EXPECT_EQ(state.view().hovered, std::optional<std::size_t>(2));
    // Off every item.
    OnMouseHover(state);
    MoveOutcome off = OnMouseMove(state, std::nullopt, 70, 5);
    EXPECT_TRUE(off.redraw);
    EXPECT_TRUE(off.arm);
    EXPECT_FALSE(state.hover_lasted);
    EXPECT_FALSE(state.view().hovered);
    // A hover over nothing lasts nothing.
    EXPECT_FALSE(OnMouseHover(state));
    // Leaving clears hovering and tracking; coming back arms again.
    OnMouseMove(state, 1, 25, 5);
    EXPECT_TRUE(OnMouseLeave(state));
    EXPECT_FALSE(state.hovering);
    EXPECT_FALSE(state.tracking);
    EXPECT_TRUE(OnMouseMove(state, 1, 25, 5).arm);
    // A press cancels the hover request: the next move over the same item asks once more.
    OnButtonDown(state, ThreeItems(), 1, 0, 500);
    EXPECT_TRUE(OnMouseMove(state, 1, 26, 5).arm);
    EXPECT_FALSE(OnMouseMove(state, 1, 27, 5).arm);
}

TEST(MouseState, PressAndReleaseActivation) {
    const Frame frame = ThreeItems();
    struct Case {
        const char* name;
        std::optional<std::size_t> down, up;
        std::optional<std::size_t> on_press, on_release;
    } cases[] = {
        {"release item, released on it", 0, 0, std::nullopt, 0},
        {"release item, released elsewhere", 0, std::nullopt, std::nullopt, std::nullopt},
        {"release item, released on another release item", 0, 2, std::nullopt, std::nullopt},
        {"press item acts at once, not again on release", 1, 1, 1, std::nullopt},
        {"pressed on nothing, released on an item", std::nullopt, 0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MouseState state;
        OnMouseMove(state, c.down, 1, 1);
        PressOutcome press = OnButtonDown(state, frame, c.down, 10'000, 500);
        EXPECT_EQ(press.activate, c.on_press);
        EXPECT_EQ(press.capture, c.down && frame.hits[*c.down].on_release);
        if (press.capture) EXPECT_TRUE(state.view().is_pressed(*c.down));
        OnMouseMove(state, c.up, 2, 2);
        EXPECT_EQ(OnButtonUp(state, frame, c.up, true), c.on_release);
        EXPECT_FALSE(state.view().pressed);
    }
}

TEST(MouseState, ThePressEndsALastingHoverAndTheHandFollowsTheHoveredItem) {
    const Frame frame = ThreeItems();
    MouseState state;
    EXPECT_FALSE(WantsHandCursor(&frame, state));
    OnMouseMove(state, 0, 1, 1);
    OnMouseHover(state);
    EXPECT_TRUE(WantsHandCursor(&frame, state));
    EXPECT_FALSE(WantsHandCursor(nullptr, state));
    OnButtonDown(state, frame, 0, 0, 500);
    EXPECT_FALSE(state.hover_lasted);
    OnMouseMove(state, 2, 45, 1);
    EXPECT_FALSE(WantsHandCursor(&frame, state));
    // A stale index past the frame's items (a new screen) shows the arrow.
    state.hovered = 7;
    EXPECT_FALSE(WantsHandCursor(&frame, state));
    // The cursor follows the item at the pointer now, not the last hovered one.
    EXPECT_TRUE(WantsHandCursorAt(&frame, 0));
    EXPECT_FALSE(WantsHandCursorAt(&frame, 1));
    EXPECT_FALSE(WantsHandCursorAt(&frame, std::nullopt));
}

// Two screens whose items lie in the same place: on the first, a press-activated
// Back; on the second, a release-activated button (the Folder and Start screens).
Frame FolderLike() {
    Frame frame;
    frame.hits = {HitItem{UiEventKind::CloseWindow, {0, 0, 10, 10}, false, true},
                  HitItem{UiEventKind::Back, {20, 0, 10, 10}, false, false}};
    return frame;
}

Frame StartLike() {
    Frame frame;
    frame.hits = {HitItem{UiEventKind::CloseWindow, {0, 0, 10, 10}, false, true},
                  HitItem{UiEventKind::Install, {20, 0, 10, 10}, true, true}};
    return frame;
}

constexpr std::uint64_t kDoubleClick = 500;

TEST(MouseHazards, TheSecondClickOfADoubleClickOnBackDoesNotAgreeOnTheNextScreen) {
    const Frame folder = FolderLike();
    const Frame start = StartLike();
    struct Case {
        const char* name;
        std::optional<std::size_t> second;  // the item under the second press, on Start
        std::uint64_t after;                // ms after Start was painted
        bool pressed;                       // the second press counts
    } cases[] = {
        {"Agree within the double-click time", 1, 180, false},
        {"Agree just before the double-click time ends", 1, kDoubleClick - 1, false},
        {"Agree after the double-click time", 1, kDoubleClick, true},
        {"the close button, under the pointer before too", 0, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MouseState state;
        AdoptFrame(state, nullptr, 1, std::nullopt, 0);  // Folder painted at 0
        OnMouseMove(state, 1, 25, 5);
        const PressOutcome back = OnButtonDown(state, folder, 1, 1000, kDoubleClick);
        EXPECT_EQ(back.activate, std::optional<std::size_t>(1));
        EXPECT_FALSE(OnButtonUp(state, folder, 1, false));
        // Back acted; Start is painted with Agree under the pointer.
        const AdoptOutcome adopted = AdoptFrame(state, &folder, 0, 1, 1020);
        EXPECT_TRUE(adopted.new_screen);
        if (c.second == std::optional<std::size_t>(0)) {
            // The pointer was on the close button before the change, in the other case.
            state = MouseState{};
            AdoptFrame(state, nullptr, 1, std::nullopt, 0);
            OnMouseMove(state, 0, 5, 5);
            AdoptFrame(state, &folder, 0, 0, 1020);
        }
        const PressOutcome second = OnButtonDown(state, start, c.second, 1020 + c.after, kDoubleClick);
        EXPECT_EQ(second.capture, c.pressed);
        EXPECT_EQ(OnButtonUp(state, start, c.second, second.capture).has_value(), c.pressed);
    }
}

TEST(MouseHazards, APressActsOnlyOnTheScreenItBeganOn) {
    const Frame folder = FolderLike();
    const Frame start = StartLike();
    MouseState state;
    AdoptFrame(state, nullptr, 0, std::nullopt, 0);
    OnMouseMove(state, 0, 5, 5);
    ASSERT_TRUE(OnButtonDown(state, start, 0, 5000, kDoubleClick).capture);
    // Repaints of the same screen (the pressed look) keep the press.
    EXPECT_FALSE(AdoptFrame(state, &start, 0, 0, 5010).new_screen);
    EXPECT_TRUE(state.view().is_pressed(0));
    EXPECT_EQ(OnButtonUp(state, start, 0, true), std::optional<std::size_t>(0));

    // A worker message changes the screen while the button is held: the release on
    // the same place of the new screen does nothing.
    ASSERT_TRUE(OnButtonDown(state, start, 0, 6000, kDoubleClick).capture);
    const AdoptOutcome changed = AdoptFrame(state, &start, 1, 0, 6100);
    EXPECT_TRUE(changed.new_screen);
    EXPECT_TRUE(changed.redraw);  // the pressed look goes
    EXPECT_FALSE(state.view().pressed);
    EXPECT_FALSE(OnButtonUp(state, folder, 0, true));
}

TEST(MouseHazards, LostCaptureEndsThePressAndALaterReleaseFiresNothing) {
    const Frame start = StartLike();
    struct Case {
        const char* name;
        bool capture_message;  // WM_CAPTURECHANGED or WM_CANCELMODE came
        bool had_capture;      // the window still held the capture at the release
    } cases[] = {
        {"capture-changed message", true, false},
        {"capture gone without a message reaching the state", false, false},
        {"cancel-mode message, capture still held", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MouseState state;
        AdoptFrame(state, nullptr, 0, std::nullopt, 0);
        OnMouseMove(state, 1, 25, 5);
        ASSERT_TRUE(OnButtonDown(state, start, 1, 9000, kDoubleClick).capture);
        if (c.capture_message) {
            EXPECT_TRUE(OnCaptureLost(state));
            EXPECT_FALSE(state.view().pressed);
            EXPECT_FALSE(OnCaptureLost(state));
        }
        EXPECT_FALSE(OnButtonUp(state, start, 1, c.had_capture));
        // A new press and release works again.
        EXPECT_TRUE(OnButtonDown(state, start, 1, 9100, kDoubleClick).capture);
        EXPECT_EQ(OnButtonUp(state, start, 1, true), std::optional<std::size_t>(1));
    }
}

TEST(MouseHazards, TheHoveredItemIsFoundAgainWhenTheFrameChanges) {
    const Frame folder = FolderLike();
    const Frame start = StartLike();
    MouseState state;
    AdoptFrame(state, nullptr, 1, std::nullopt, 0);
    OnMouseMove(state, 1, 25, 5);
    OnMouseHover(state);
    // The new frame has another item at the pointer: hover moves to it at once.
    AdoptOutcome outcome = AdoptFrame(state, &folder, 0, 1, 100);
    EXPECT_TRUE(outcome.redraw);  // the same index, but the tooltip of the old item goes
    EXPECT_TRUE(outcome.arm);
    EXPECT_FALSE(state.hover_lasted);
    outcome = AdoptFrame(state, &start, 0, std::nullopt, 200);  // nothing at the pointer now
    EXPECT_TRUE(outcome.redraw);
    EXPECT_FALSE(state.view().hovered);
    outcome = AdoptFrame(state, &start, 0, 0, 300);
    EXPECT_TRUE(outcome.redraw);
    EXPECT_TRUE(outcome.arm);
    EXPECT_EQ(state.view().hovered, std::optional<std::size_t>(0));
    // With the pointer outside the window nothing is hovered by a new frame.
    OnMouseLeave(state);
    outcome = AdoptFrame(state, &start, 0, 0, 400);
    EXPECT_FALSE(outcome.redraw);
    EXPECT_FALSE(state.view().hovered);
}

}  // namespace
}  // namespace nmb
