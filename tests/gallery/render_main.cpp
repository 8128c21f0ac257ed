// The gallery renderer: draws screens and dialogs of the installer with the window's
// own layout, fonts, MeasureText and rasteriser into PNG files, in any language and
// at any scale, without clicking through the installer, and runs the layout checks.
//
//   gallery_render --out DIR [--languages all|TAG,...] [--scales 1,1.5,2]
//                  [--screens all|NAME,...] [--check] [--no-png] [--list]
//   gallery_render --out DIR --name NAME [model options]   one screen of any model values
//
// Model options: --stage start|folder|checking|downloading|handed-off|installing|
// cannot-install, --popup none|install-failed|virtualization-off|confirm-proceed|
// not-enough-space|insufficient-ram|download-failed|minimize-prompt|cannot-use-folder|
// insufficient-space, --payload N (error code or folder verdict), --notice
// another-copy|installed, --folder PATH, --upgrade, --fixed-folder, --done BYTES,
// --total BYTES, --stalled, --retrying, --seconds-left N, --free-mb N, --install-percent P,
// --image NAME, --required-gb N, --drive TEXT, --separator TEXT.
//
// Writes DIR/<scale>/<language>/<screen>.png and DIR/<scale>/<language>/frames.json
// (each frame's size, its text rectangles and what the checks found). With --check
// the findings are printed and the exit code is 1 when there is any.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "base/text.hpp"
#include "gallery/checks.hpp"
#include "gallery/screens.hpp"
#include "gallery_win/render.hpp"
#include "run/language.hpp"
#include "ui/progress.hpp"
#include "win/base/wide.hpp"

namespace nmb::gallery {
namespace {

// The command line after parsing. Parse fills it and Run only reads it, so defaults that depend on
// several options are settled in Parse.
struct Options {
    std::string out;
    // Indices into `kLanguageTags`, not tags. Parse fills in every language when none is named, so
    // Run never meets an empty list.
    std::vector<std::size_t> languages;
    std::optional<std::string> separator;  // instead of the language's own
    std::vector<float> scales{1.0f};
    std::vector<std::string> screens;  // empty: all
    bool check = false;
    bool png = true;
    bool list = false;
    // When set, this one screen is rendered and the `screens` list is not looked at.
    std::optional<Screen> custom;
};

// Does not return, so callers go on without an else branch, as after a failed lookup. Exit code 2
// keeps a wrong command line apart from the 1 that Run returns for findings or files that cannot
// be written.
[[noreturn]] void Usage(const std::string& problem) {
    std::fprintf(stderr, "gallery_render: %s\n(see the head of tests/gallery/render_main.cpp)\n", problem.c_str());
    std::exit(2);
}

// Empty parts are dropped, so "1,,2" gives two items and an empty text gives none.
std::vector<std::string> CommaList(std::string_view text) {
    std::vector<std::string> items;
    for (std::string_view part : Split(text, ',')) {
        if (!part.empty()) items.emplace_back(part);
    }
    return items;
}

std::uint64_t Number(const std::string& text, const char* option) {
    const std::optional<std::uint64_t> value = ParseU64(text);
    if (!value) Usage(Format("{} wants a whole number, not {}", option, Quoted(text)));
    return *value;
}

// Takes off the minus sign, reads the rest as an unsigned number and negates it: "-5" becomes
// Number("5") and then -5. An error text therefore quotes the value without its sign.
std::int64_t SignedNumber(const std::string& text, const char* option) {
    if (!text.empty() && text[0] == '-') return -static_cast<std::int64_t>(Number(text.substr(1), option));
    return static_cast<std::int64_t>(Number(text, option));
}

Stage StageOf(const std::string& name) {
    static const std::map<std::string, Stage> stages = {
        {"start", Stage::Start},       {"folder", Stage::Folder},          {"checking", Stage::Checking},
        {"downloading", Stage::Downloading}, {"handed-off", Stage::HandedOff}, {"installing", Stage::Installing},
        {"cannot-install", Stage::CannotInstall}};
    const auto it = stages.find(name);
    if (it == stages.end()) Usage("no stage " + Quoted(name));
    return it->second;
}

PopupKind PopupOf(const std::string& name) {
    static const std::map<std::string, PopupKind> popups = {
        {"none", PopupKind::None},
        {"install-failed", PopupKind::InstallFailed},
        {"virtualization-off", PopupKind::VirtualizationOff},
        {"confirm-proceed", PopupKind::ConfirmProceed},
        {"not-enough-space", PopupKind::NotEnoughSpace},
        {"insufficient-ram", PopupKind::InsufficientRam},
        {"download-failed", PopupKind::DownloadFailed},
        {"minimize-prompt", PopupKind::MinimizePrompt},
        {"cannot-use-folder", PopupKind::CannotUseFolder},
        {"insufficient-space", PopupKind::InsufficientSpace}};
    const auto it = popups.find(name);
    if (it == popups.end()) Usage("no popup " + Quoted(name));
    return it->second;
}

// Reads the arguments from left to right into `o` and, for model options, into `custom`. What
// depends on more than one option (the payload, the custom screen, the language default, the need
// for --out) is settled after the loop, so the order of the options does not matter there.
Options Parse(int argc, wchar_t** argv) {
    Options o;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(win::Narrow(argv[i]));
    Screen custom;
    // Model options change the model of the first gallery screen, so values not named on the
    // command line come from that screen.
    custom.model = AllScreens().front().model;
    bool has_custom = false;
    // Kept aside until all arguments are read: its meaning depends on the popup, and --popup may
    // come after --payload.
    std::optional<std::int64_t> payload;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument and moves the loop's own `i` past it, so a value is never read
        // as an option. Call it once per option value; a second call would swallow the following
        // argument.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) Usage(a + " wants a value");
            return args[++i];
        };
        // Model options go through here so that using one also asks for the custom screen. Code
        // that writes to `custom` directly has to set `has_custom` itself, as --name and --notice
        // do.
        auto model = [&]() -> UiModel& {
            has_custom = true;
            return custom.model;
        };
        if (a == "--out") {
            o.out = value();
        } else if (a == "--languages") {
            const std::string v = value();
            if (v == "all") continue;
            for (const std::string& tag : CommaList(v)) {
                // `kLanguageCount` is one past the last valid index and stands for "not found".
                std::size_t index = kLanguageCount;
                for (std::size_t l = 0; l < kLanguageCount; ++l) {
                    if (kLanguageTags[l] == tag) index = l;
                }
                if (index == kLanguageCount) Usage("no language " + Quoted(tag));
                o.languages.push_back(index);
            }
        } else if (a == "--scales") {
            // Drops the default scale of 1, which would otherwise be rendered along with the
            // scales asked for.
            o.scales.clear();
            for (const std::string& s : CommaList(value())) {
                char* end = nullptr;
                const float scale = std::strtof(s.c_str(), &end);
                // The whole item must be a number, so "1.5x" is refused because `end` stops at the
                // "x". The range is written as a negated test so that NaN, which fails every
                // comparison, is refused too.
                if (!end || *end || !(scale > 0 && scale <= 4)) Usage("no scale " + Quoted(s));
                o.scales.push_back(scale);
            }
        } else if (a == "--screens") {
            const std::string v = value();
            // "all" needs no action, as an empty list already selects every screen.
            if (v != "all") o.screens = CommaList(v);
        } else if (a == "--check") {
            o.check = true;
        } else if (a == "--no-png") {
            o.png = false;
        } else if (a == "--list") {
            o.list = true;
        } else if (a == "--name") {
            custom.name = value();
            has_custom = true;
        } else if (a == "--stage") {
            model().stage = StageOf(value());
        } else if (a == "--popup") {
            model().popup.kind = PopupOf(value());
            custom.dialog = true;
        } else if (a == "--payload") {
            payload = SignedNumber(value(), "--payload");
        } else if (a == "--notice") {
            const std::string v = value();
            if (v == "another-copy") {
                custom.notice = kAnotherCopyNotice;
            } else if (v == "installed") {
                custom.notice = kInstalledNotice;
            } else {
                Usage("no notice " + Quoted(v));
            }
            has_custom = true;
        } else if (a == "--folder") {
            model().data_folder = value();
        } else if (a == "--upgrade") {
            model().upgrade = true;
        } else if (a == "--fixed-folder") {
            model().tags.folder_changeable = false;
        } else if (a == "--done") {
            model().done = Number(value(), "--done");
            // Keeps the two fields in step: any bytes done mean that the download has started, and
            // --done 0 leaves it not started.
            custom.model.download_started = custom.model.done > 0;
        } else if (a == "--total") {
            model().total = Number(value(), "--total");
        } else if (a == "--stalled") {
            model().waiting = DownloadWait::Connection;
        } else if (a == "--retrying") {
            model().waiting = DownloadWait::Server;
        } else if (a == "--seconds-left") {
            has_custom = true;
            // The option takes seconds, but the screen state holds minutes, so the value goes
            // through `WholeMinutes`. This field and `free_mb` belong to the state and not to the
            // model, hence the flag set by hand.
            custom.state.minutes_left = WholeMinutes(Number(value(), "--seconds-left"));
        } else if (a == "--free-mb") {
            has_custom = true;
            custom.state.free_mb = Number(value(), "--free-mb");
        } else if (a == "--install-percent") {
            const std::string v = value();
            model().install_percent_known = true;
            model().install_percent = std::strtof(v.c_str(), nullptr);
        } else if (a == "--image") {
            model().image_name = value();
        } else if (a == "--required-gb") {
            model().required_gb = Number(value(), "--required-gb");
        } else if (a == "--drive") {
            model().required_drive = value();
        } else if (a == "--separator") {
            o.separator = value();
        } else {
            Usage("unknown option " + Quoted(a));
        }
    }
    if (payload) {
        // Install failure takes a signed 32-bit code, so its popup is built anew by its own
        // function. The other kinds keep their popup and only get the payload, as an unsigned
        // value.
        if (custom.model.popup.kind == PopupKind::InstallFailed) {
            custom.model.popup = Popup::InstallFailed(static_cast<std::int32_t>(*payload));
        } else {
            custom.model.popup.payload = static_cast<std::uint32_t>(*payload);
        }
    }
    if (has_custom) {
        // The name becomes the PNG's file name, so it must not be empty: without --name the
        // picture is custom.png.
        if (custom.name.empty()) custom.name = "custom";
        o.custom = std::move(custom);
    }
    if (o.languages.empty()) {
        for (std::size_t l = 0; l < kLanguageCount; ++l) o.languages.push_back(l);
    }
    // A folder can be left out in two cases: with --list, which only prints names, and with
    // --check and --no-png together, where the findings go to the console.
    if (o.out.empty() && (o.png || !o.check) && !o.list) Usage("--out is needed");
    return o;
}

// Escapes quotes, backslashes and control characters and passes other bytes on unchanged, so UTF-8
// text stays as it is. The loop reads unsigned chars; as signed ones, bytes from 0x80 up would be
// negative and fall under the `c < 0x20` case.
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Num(float value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(value));
    return buffer;
}

std::string RectJson(const Rect& r) {
    return Format("[{},{},{},{}]", Num(r.x), Num(r.y), Num(r.width), Num(r.height));
}

// "%g" leaves out trailing zeros, so the folders are called "1", "1.5" and "2", where `Num` would
// write "1.00".
std::string ScaleName(float scale) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(scale));
    return buffer;
}

// Goes through a wide string because on Windows a path made from a narrow one is read in the
// system code page, which would garble UTF-8 folder names.
std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::path(win::Wide(utf8)); }

// Picks the screens, then draws, checks and writes them for each scale and language. Returns 1 as
// soon as a folder or file cannot be written; findings only affect the exit code at the end, so
// one run reports them all.
int Run(const Options& o) {
    std::vector<Screen> screens;
    if (o.custom) {
        screens.push_back(*o.custom);
    } else {
        for (Screen& s : AllScreens()) {
            if (o.screens.empty() || std::find(o.screens.begin(), o.screens.end(), s.name) != o.screens.end()) {
                screens.push_back(std::move(s));
            }
        }
        // The filter above passes over names it does not know. This second pass stops on a
        // misspelt one, which would otherwise just be absent from the output.
        for (const std::string& wanted : o.screens) {
            bool known = false;
            for (const Screen& s : screens) known = known || s.name == wanted;
            if (!known) Usage("no screen " + Quoted(wanted) + " (--list names them)");
        }
    }
    // Comes after the selection, so --list with --screens prints only the chosen names, and before
    // anything is drawn or any folder is made.
    if (o.list) {
        for (const Screen& s : screens) std::printf("%s\n", s.name.c_str());
        return 0;
    }

    std::size_t finding_count = 0;
    for (float scale : o.scales) {
        for (std::size_t language : o.languages) {
            // Has to come before the drawing context is made, since the context takes its reading
            // direction from the current language. The setting is global, so each round of the
            // loop sets it again.
            SetCurrentLanguage(language);
            const std::string tag(kLanguageTags[language]);
            // The context reads the display language (right-to-left for Arabic).
            const std::unique_ptr<win::DrawingContext> context = win::CreateDrawingContext(scale);
            const MeasureTextFn measure = win::MeasureWith(*context);
            const MissingGlyphsFn glyphs = GdiMissingGlyphs(*context);
            // Numbers as a user of the language's own locale sees them.
            UiSettings settings = LanguageSettings(language);
            if (o.separator) settings.numbers.decimal = *o.separator;
            const std::string dir = o.out + "/" + ScaleName(scale) + "/" + tag;
            // `out` is empty here only for a run that checks without PNGs; then no folder is made
            // and no frames.json is written below.
            if (!o.out.empty()) {
                std::error_code error;
                std::filesystem::create_directories(PathOf(dir), error);
                if (error) {
                    std::fprintf(stderr, "%s: %s\n", dir.c_str(), error.message().c_str());
                    return 1;
                }
            }

            // A doubled brace in the format text stands for one brace in the output.
            std::string json = Format("{{\"language\":{},\"scale\":{},\"screens\":[", JsonString(tag), Num(scale));
            for (std::size_t i = 0; i < screens.size(); ++i) {
                Screen screen = screens[i];
                screen.settings = settings;
                Frame frame;
                if (o.png) {
                    // Drawing also yields the frame, so the checks look at the very frame that was
                    // painted. Without PNGs the frame is built alone, with `measure` taken from
                    // the same context.
                    Drawn drawn = DrawScreen(screen, *context);
                    frame = std::move(drawn.frame);
                    if (auto saved = SavePng(drawn.canvas, win::Wide(dir + "/" + screen.name + ".png")); !saved) {
                        std::fprintf(stderr, "%s\n", saved.error().c_str());
                        return 1;
                    }
                } else {
                    frame = BuildScreen(screen, measure);
                }
                const std::vector<Finding> findings = CheckScreen(screen, frame, scale, measure, glyphs);
                std::string texts;
                // Numbers the texts and not the draw commands: "i" is 0 for a frame's first text
                // even when shapes are drawn before it.
                std::size_t index = 0;
                for (const DrawCommand& command : frame.commands) {
                    const auto* text = std::get_if<draw::Text>(&command);
                    if (!text) continue;
                    // The rectangle given to the text and the extent its ink takes are both
                    // written out, so a reader of the JSON can see where a text leaves its box.
                    const Rect extent = DrawnExtent(*text, measure(text->text, text->size, text->weight));
                    texts += Format("{}{{\"i\":{},\"text\":{},\"rect\":{},\"drawn\":{}}}", texts.empty() ? "" : ",",
                                    index++, JsonString(text->text), RectJson(text->rect), RectJson(extent));
                }
                std::string described;
                for (const Finding& f : findings) {
                    const std::string line = Describe(f, tag, screen.name);
                    // Findings are printed only with --check, but they are counted and put into
                    // the JSON in every run.
                    if (o.check) std::printf("%s: %s\n", ScaleName(scale).c_str(), line.c_str());
                    described += (described.empty() ? "" : ",") + JsonString(line);
                    ++finding_count;
                }
                json += Format("{}{{\"name\":{},\"size\":[{},{}],\"texts\":[{}],\"findings\":[{}]}}", i ? "," : "",
                               JsonString(screen.name), Num(frame.width), Num(frame.height), texts, described);
            }
            json += "]}\n";
            if (!o.out.empty()) {
                std::ofstream file(PathOf(dir + "/frames.json"), std::ios::binary);
                file << json;
                // One test after the write is enough for a failed open too: such a stream stays in
                // its failed state and the write does nothing.
                if (!file) {
                    std::fprintf(stderr, "%s/frames.json could not be written\n", dir.c_str());
                    return 1;
                }
            }
        }
    }
    if (o.check) {
        // The count adds up over scales and languages, so one fault seen at two scales in three
        // languages counts as six.
        std::printf("%zu finding(s) in %zu screen(s), %zu language(s), %zu scale(s)\n", finding_count, screens.size(),
                    o.languages.size(), o.scales.size());
        return finding_count == 0 ? 0 : 1;
    }
    return 0;
}

}  // namespace
}  // namespace nmb::gallery

// The wide entry point receives the arguments as UTF-16, so folder and drive names outside the
// system code page arrive whole before Parse narrows them.
int wmain(int argc, wchar_t** argv) {
    const nmb::gallery::Options options = nmb::gallery::Parse(argc, argv);
    return nmb::gallery::Run(options);
}
