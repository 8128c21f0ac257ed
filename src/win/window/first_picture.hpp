// The main window's first picture, drawn on a thread of its own while the window
// thread creates the window. Decoding and scaling the first screen's pictures and
// drawing its text take about as long as creating and showing a window does, and
// the two no longer wait for each other.
//
// The window thread takes the picture over before the window shows. Its first
// paint settles the frame as always (pointer, focus ring, screen readers) and draws
// again only what differs from the picture drawn ahead, so what the window shows is
// the same pixel for pixel.
#pragma once

#include <memory>
#include <optional>

#include "ui/model.hpp"
#include "base/thread.hpp"
#include "win/window/window_state.hpp"

namespace nmb::win {

class FirstPicture {
public:
    // Starts drawing the first screen of `model` at `scale` (device pixels per
    // logical one) with a drawing context of its own.
    static FirstPicture Start(const UiModel& model, const UiSettings& settings, float scale);

    FirstPicture(FirstPicture&&) noexcept;
    FirstPicture& operator=(FirstPicture&&) noexcept;
    ~FirstPicture();

    // Waits for the drawing and hands it to the window's state: its drawing
    // context, its pixels as the kept picture and the frame they show. When its
    // thread could not start or the drawing failed, the state gets a new drawing
    // context and the first paint draws everything, as without a picture ahead.
    void HandOver(WindowState& state);

private:
    struct Job;
    FirstPicture();
    std::unique_ptr<Job> job_;
    Thread thread_;  // after the job: joined before the job goes
};

}  // namespace nmb::win
