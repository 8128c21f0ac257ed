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

TEST(MouseState, MovesTrackHoverAndClearTheLastingHoverWhenTheItemChanges) {
    MouseState state;
    MoveOutcome first = OnMouseMove(state, 0, 5, 5);
    EXPECT_TRUE(first.redraw);
    EXPECT_TRUE(first.track_hover);
    EXPECT_TRUE(OnMouseHover(state));
    EXPECT_TRUE(state.view().hover_lasted);
    // Same item, same place (Wine repeats moves): leave tracking only, hover kept.
    MoveOutcome again = OnMouseMove(state, 0, 5, 5);
    EXPECT_FALSE(again.redraw);
    EXPECT_FALSE(again.track_hover);
    EXPECT_TRUE(state.hover_lasted);
    // Same item, new place: hover asked again, still lasting.
    EXPECT_TRUE(OnMouseMove(state, 0, 6, 5).track_hover);
    EXPECT_TRUE(state.hover_lasted);
    // Another item: the lasting hover ends.
    EXPECT_TRUE(OnMouseMove(state, 2, 45, 5).redraw);
    EXPECT_FALSE(state.hover_lasted);
    EXPECT_EQ(state.view().hovered, std::optional<std::size_t>(2));
    // Off every item.
    OnMouseHover(state);
    EXPECT_TRUE(OnMouseMove(state, std::nullopt, 70, 5).redraw);
    EXPECT_FALSE(state.hover_lasted);
    EXPECT_FALSE(state.view().hovered);
    // A hover over nothing lasts nothing.
    EXPECT_FALSE(OnMouseHover(state));
    // Leaving clears hovering and tracking.
    OnMouseMove(state, 1, 25, 5);
    EXPECT_TRUE(OnMouseLeave(state));
    EXPECT_FALSE(state.hovering);
    EXPECT_FALSE(state.tracking);
    EXPECT_TRUE(OnMouseMove(state, 1, 25, 5).track_hover);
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
        PressOutcome press = OnButtonDown(state, frame, c.down);
        EXPECT_EQ(press.activate, c.on_press);
        EXPECT_EQ(press.capture, c.down && frame.hits[*c.down].on_release);
        if (press.capture) EXPECT_TRUE(state.view().is_pressed(*c.down));
        OnMouseMove(state, c.up, 2, 2);
        EXPECT_EQ(OnButtonUp(state, frame, c.up), c.on_release);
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
    OnButtonDown(state, frame, 0);
    EXPECT_FALSE(state.hover_lasted);
    OnMouseMove(state, 2, 45, 1);
    EXPECT_FALSE(WantsHandCursor(&frame, state));
    // A stale index past the frame's items (a new screen) shows the arrow.
    state.hovered = 7;
    EXPECT_FALSE(WantsHandCursor(&frame, state));
}

}  // namespace
}  // namespace nmb
