// Time to build and rasterise a full frame: the Downloading screen and the
// VirtualizationOff dialog, at scale 1, 1.5 and 2. Every repaint does both steps,
// so they are measured the way a paint runs them (a fresh bitmap each time).
// Images and text are the platform's (GDI+ and GDI); here a painter that only
// counts them stands in, so the figures are layout plus pixel work.
//
// Prints absolute times and, more usefully on a noisy machine, ratios taken in the
// same run: each scale against scale 1 and the frame build against the rasterising.
//
//   bash bench/frame.sh  (the optimised native build, without sanitizers)
#include <chrono>
#include <cstdio>
#include <functional>
#include <string_view>

#include "look/text.hpp"
#include "pixels/pixels.hpp"
#include "ui/dialogs.hpp"
#include "ui/screens.hpp"

namespace {

using namespace nmb;

// Roughly Segoe UI's average advance: 0.52 of the size, 0.56 for semibold and bold.
float Measure(std::string_view text, float size, std::uint16_t weight) {
    std::size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return static_cast<float>(count) * size * (weight >= 600 ? 0.56f : 0.52f);
}

class CountingPainter : public CommandPainter {
public:
    void DrawImage(const draw::Image&) override { ++images; }
    void DrawText(const draw::Text& command) override { characters += command.text.size(); }
    std::size_t images = 0;
    std::size_t characters = 0;
};

// Mean time of one call in microseconds, over enough calls to last about 0.3 s.
double MeanMicros(const std::function<void()>& work) {
    using Clock = std::chrono::steady_clock;
    for (int i = 0; i < 3; ++i) work();
    std::size_t runs = 0;
    const auto start = Clock::now();
    auto now = start;
    while (now - start < std::chrono::milliseconds(300)) {
        for (int i = 0; i < 8; ++i) work();
        runs += 8;
        now = Clock::now();
    }
    return std::chrono::duration<double, std::micro>(now - start).count() / static_cast<double>(runs);
}

volatile std::size_t g_sink = 0;  // keeps the work from being optimised away

}  // namespace

int main() {
    const MeasureTextFn measure = Measure;

    UiModel model = InitialUiModel("C:\\ProgramData\\Nimbra_vanta", "C:\\Program Files\\Nimbra_vanta", "Baklava64",
                                   22631, false, std::nullopt);
    model.stage = Stage::Downloading;
    model.done = 1536ull << 20;
    model.total = 3072ull << 20;
    model.download_started = true;
    ScreenState state;
    state.minutes_left = 2;
    const UiSettings settings;

    UiModel virt_model = model;
    virt_model.popup = Popup::Of(PopupKind::VirtualizationOff);
    const DialogContent virt = *PopupDialog(virt_model);

    struct Subject {
        const char* name;
        std::function<Frame()> build;
    } subjects[] = {
        {"Downloading screen", [&] { return BuildMainFrame(model, state, settings, measure); }},
        {"VirtualizationOff dialog", [&] { return LayoutDialog(virt, false, MouseView{}, measure); }},
    };
    const float scales[] = {1.0f, 1.5f, 2.0f};

    std::printf("%-26s %6s %10s %12s %12s %14s\n", "frame", "scale", "build us", "raster us", "vs scale 1",
                "build/raster");
    for (const Subject& subject : subjects) {
        const double build = MeanMicros([&] { g_sink = g_sink + subject.build().commands.size(); });
        const Frame frame = subject.build();
        double raster_at_1 = 0;
        for (float scale : scales) {
            const int w = RoundToDevice(frame.width * scale);
            const int h = RoundToDevice(frame.height * scale);
            CountingPainter painter;
            const double raster = MeanMicros([&] {
                PixelBuffer buffer(w, h);
                Rasterize(frame, buffer.view(), scale, painter);
                g_sink = g_sink + buffer.bytes[buffer.bytes.size() / 2];
            });
            if (scale == 1.0f) raster_at_1 = raster;
            std::printf("%-26s %6.1f %10.1f %12.1f %11.2fx %13.3f\n", subject.name, scale, build, raster,
                        raster / raster_at_1, build / raster);
        }
    }
    return 0;
}
