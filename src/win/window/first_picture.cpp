#include "win/window/first_picture.hpp"

#include <algorithm>
#include <utility>
#include <variant>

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
    // The hero picture, decoded and scaled on a thread of its own from the start:
    // the largest part of the work, and one that needs no text measured.
    std::unique_ptr<DrawingContext> hero_drawing;
    Thread hero_thread;  // last: joined before the rest goes

    void DrawHero() {
        hero_drawing = CreateDrawingContext(scale);
        CachedScaledPicture(*hero_drawing, HeroPicture(model.stage));
    }

    // What the first paint builds while the pointer is not over the window yet.
    void Draw() {
        drawing = CreateDrawingContext(scale);
        ScreenState screen;
        screen.minutes_left = ProgressEstimator().minutes_left();
        screen.mouse = MouseState().view();
        Frame built = BuildMainFrame(model, screen, settings, MeasureWith(*drawing));
        // The other pictures, and everything below the hero, while the hero is
        // prepared; its rows when it is ready. A new canvas is clear already.
        const draw::Image hero = HeroPicture(model.stage);
        for (const DrawCommand& command : built.commands) {
            const auto* image = std::get_if<draw::Image>(&command);
            if (image && image->asset && !(hero_thread.joinable() && *image == hero)) {
                CachedScaledPicture(*drawing, *image);
            }
        }
        picture = CreateCanvas(DevicePixels(kCanvasWidth * scale), DevicePixels(kCanvasHeight * scale));
        if (!picture.dc()) return;
        const int split = std::clamp(PictureBounds(hero.dest, scale).bottom, 0, picture.height());
        RasterizeFrame(built, picture, *drawing, DeviceRect{0, split, picture.width(), picture.height()});
        hero_thread.join();
        if (hero_drawing) TakePictures(*drawing, *hero_drawing);
        RasterizeFrame(built, picture, *drawing, DeviceRect{0, 0, picture.width(), split});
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
    Job* job = ahead.job_.get();
    job->model = model;
    job->settings = settings;
    job->scale = scale;
    // Nothing may leave either thread: what failed is left to the window thread.
    if (auto hero = Thread::Start([job] {
            try {
                job->DrawHero();
            } catch (...) {
                job->hero_drawing.reset();
            }
        })) {
        job->hero_thread = std::move(*hero);
    }
    std::expected<Thread, std::string> thread = Thread::Start([job] {
        try {
            job->Draw();
        } catch (...) {
            job->frame.reset();
        }
    });
    if (thread) {
        ahead.thread_ = std::move(*thread);
    } else {
        ahead.job_.reset();  // waits for the hero thread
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
