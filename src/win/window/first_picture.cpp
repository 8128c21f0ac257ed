#include "win/window/first_picture.hpp"

#include <utility>

#include "ui/screens.hpp"
#include "win/raster/raster.hpp"

namespace nmb::win {

struct FirstPicture::Job {
    UiModel model;
    UiSettings settings;
    float scale = 1;
    // The result, written by the drawing thread before it ends.
    std::unique_ptr<DrawingContext> drawing;
    Canvas picture;
    std::optional<Frame> frame;

    // What the first paint builds while the pointer is not over the window yet.
    void Draw() {
        drawing = CreateDrawingContext(scale);
        ScreenState screen;
        screen.minutes_left = ProgressEstimator().minutes_left();
        screen.mouse = MouseState().view();
        Frame built = BuildMainFrame(model, screen, settings, MeasureWith(*drawing));
        picture = CreateCanvas(DevicePixels(kCanvasWidth * scale), DevicePixels(kCanvasHeight * scale));
        if (!picture.dc()) return;
        RepaintFrame(nullptr, built, picture, *drawing);
        frame = std::move(built);
    }
};

FirstPicture::FirstPicture() = default;
FirstPicture::FirstPicture(FirstPicture&&) noexcept = default;
FirstPicture& FirstPicture::operator=(FirstPicture&&) noexcept = default;
FirstPicture::~FirstPicture() = default;

FirstPicture FirstPicture::Start(const UiModel& model, const UiSettings& settings, float scale) {
    FirstPicture ahead;
    ahead.job_ = std::make_unique<Job>();
    ahead.job_->model = model;
    ahead.job_->settings = settings;
    ahead.job_->scale = scale;
    Job* job = ahead.job_.get();
    std::expected<Thread, std::string> thread = Thread::Start([job] {
        // Nothing may leave the thread: a failure leaves the drawing to the window thread.
        try {
            job->Draw();
        } catch (...) {
            job->frame.reset();
        }
    });
    if (thread) {
        ahead.thread_ = std::move(*thread);
    } else {
        ahead.job_.reset();
    }
    return ahead;
}

void FirstPicture::HandOver(WindowState& state) {
    thread_.join();
    if (job_ && job_->frame && job_->drawing) {
        state.drawing = std::move(job_->drawing);
        state.picture = std::move(job_->picture);
        state.drawn_ahead = std::move(job_->frame);
    } else {
        state.drawing = CreateDrawingContext(state.scale);
    }
    job_.reset();
}

}  // namespace nmb::win
