/*
 * Lays out the main window at fixed coordinates: BuildMainFrame adds the parts the stages share,
 * then picks one screen function by stage, and that function adds its own parts through the same
 * FrameBuilder. Text is measured with the function passed in, so boxes that depend on the language
 * are sized, shortened or shifted from real widths. Nothing is kept between calls, and the model,
 * state and settings are only read. The order of calls matters, since fills are laid under the
 * things added after them and the tooltips are flushed once the screen is complete.
 */
#include "ui/screens.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "look/strings.hpp"
#include "ui/images.hpp"
#include "ui/progress.hpp"
#include "ui/widgets.hpp"

namespace nmb {

namespace {

// The three heights are 1.33 times the font size, for example 12 * 1.33 = 15.96, so a text drawn
// at another size needs its own height here.
constexpr float kLine12 = 15.96f;  // line height at size 12
constexpr float kLine13 = 17.29f;
constexpr float kLine14 = 18.62f;

constexpr std::string_view kTermsLinkMarker = "{link}";

std::string Text(std::size_t index) { return std::string(LocalizedText(index)); }

// A stretch of one terms line that belongs to one of the two messages.
struct TermsPiece {
    // Index of the wrapped line, from 0; StartScreen turns it into a vertical offset and uses it
    // to index the line widths.
    std::size_t line = 0;
    bool link = false;  // from "Terms of Use"
    std::string text;
};

// The terms paragraph ("By continuing ..." then the "Terms of Use" link, and in
// languages that need it a run after the link) wrapped as one text; every line is
// cut where the link begins and ends so each stretch keeps its run.
std::vector<TermsPiece> WrapTerms(const std::string& lead, const std::string& link, const std::string& tail,
                                  float max_width, std::size_t& line_count, const MeasureTextFn& measure) {
    // Lead, link and tail are wrapped as one string so that a line can break anywhere in the
    // sentence, also inside the link; link_end is the byte offset just after the link.
    const std::string whole = lead + link + tail;
    const std::size_t link_end = lead.size() + link.size();
    const std::vector<std::string> lines = WrapText(whole, 13, 400, max_width, true, measure);
    // Counted from the lines and not from the pieces, because an empty line yields no piece but
    // still takes up height.
    line_count = lines.size();
    std::vector<TermsPiece> pieces;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // The wrapped lines are the text itself, cut at breaks and line feeds.
        if (whole.compare(offset, line.size(), line) != 0) {
            // A line that does not match the text at this offset is kept whole as plain text, so
            // its words still show, and the offset stays where it was.
            pieces.push_back(TermsPiece{i, false, line});
            continue;
        }
        // The line's stretches before, inside and after the link.
        const std::size_t begin = offset;
        const std::size_t end = offset + line.size();
        // Clamping both link ends into the line gives ordered cuts for every position of the link.
        // With a lead of 10 bytes and a link of 12, a line over bytes 0 to 30 is cut at 0, 10, 22,
        // 30; a line over bytes 15 to 30 gives 15, 15, 22, 30, whose empty first stretch is
        // skipped below.
        const std::size_t cuts[] = {begin, std::clamp(lead.size(), begin, end), std::clamp(link_end, begin, end), end};
        for (std::size_t k = 0; k < 3; ++k) {
            if (cuts[k + 1] > cuts[k]) pieces.push_back(TermsPiece{i, k == 1, whole.substr(cuts[k], cuts[k + 1] - cuts[k])});
        }
        offset = end;
        // The wrapped lines do not contain the line feed itself, so it is stepped over here;
        // otherwise the next line would be compared one byte too early and fail to match.
        if (offset < whole.size() && whole[offset] == '\n') ++offset;
    }
    return pieces;
}

// The text block grows upwards from a fixed bottom at y 347: two lines start at 347 - 2 * 15.96 =
// 315.08. Both texts are also listed as no-drag areas, because they lie inside the drag area that
// covers the hero picture.
void FooterTexts(FrameBuilder& b, Frame& frame, const UiSettings& settings) {
    const std::vector<std::string> lines = WrapText(LocalizedText(0), 12, 400, 400, true, b.measure());
    const LineExtent extent = WidestLine(lines, 12, 400, b.measure());
    const float n = static_cast<float>(extent.count);
    const Rect block{17, 347 - n * kLine12, std::min(extent.width, 400.0f), n * kLine12};
    b.Block(lines, block.x, block.y, block.width, 12, 400, kWhite, 0.4f);
    frame.no_drag_areas.push_back(block);

    const std::string version = LabelledValue(LocalizedText(1), settings.version_text);
    const float w = b.Measure(version, 12, 400);
    // Right-aligned so that the text ends at x 647. Beside a single line it sits at 347 - 15.96 =
    // 331.04; beside more lines it moves up to 315.04, about level with the first of two.
    const Rect rect{647 - w, extent.count == 1 ? 331.04f : 315.04f, w, kLine12};
    b.Label(version, rect, 12, 400, kWhite, 0.4f);
    frame.no_drag_areas.push_back(rect);
}

void FooterLogos(FrameBuilder& b, Frame& frame, Stage stage) {
    const Rect mark{21, 379, 44.53f, 40};
    // The Start screen puts its folder row and terms from x 77 on, just where the word mark would
    // stand, so only the mark is drawn there.
    if (stage != Stage::Start) {
        const Rect word{76, 389, 62.03f, 25};
        b.Picture(images::logo_text, word);
        frame.no_drag_areas.push_back(word);
    }
    b.Picture(images::installer_logo, mark);
    frame.no_drag_areas.push_back(mark);
}

void StartScreen(FrameBuilder& b, const UiModel& model, bool rtl) {
    const std::string button = Text(model.upgrade ? 47 : 2);
    // The button's left edge, found from the same text that PrimaryButton gets at the end. The
    // room r for everything left of it runs from x 77 to 10 pixels before the button, so a longer
    // button text narrows both the path and the terms.
    const float bx = 645 - PrimaryButtonWidth(button, b.measure());
    const float r = bx - 10 - 77;
    const std::string change = Text(4);
    const float cw = b.Measure(change, 10, 400);

    // What is taken off r is the fixed part of the row: 24 from x 77 to the path at 101, 33.6667
    // from the path's end to the "change" label, and the label's own width. The label therefore
    // ends at the latest 10 pixels before the button; the floor of 0 keeps a wide label from
    // giving a negative width.
    const std::string path = EllipsizePathMiddle(model.data_folder, std::max(r - (57.6667f + cw), 0.0f), b.measure());
    const float pw = b.Measure(path, 12, 400);

    // The terms sentence: message 5, then the link; a language whose sentence goes on
    // after the link marks the link's place in message 5 with {link}.
    const std::string sentence = Text(5);
    const std::size_t link_at = sentence.find(kTermsLinkMarker);
    // Without the marker link_at is npos, so substr takes the whole sentence as the lead and the
    // tail stays empty, which puts the link at the end.
    const std::string lead = sentence.substr(0, link_at);
    const std::string tail = link_at == std::string::npos ? "" : sentence.substr(link_at + kTermsLinkMarker.size());
    std::size_t line_count = 0;
    const std::vector<TermsPiece> terms = WrapTerms(lead, Text(6), tail, r - 24, line_count, b.measure());
    const float th = static_cast<float>(line_count) * kLine13;

    // The folder row's room is kept only where the row is shown, so that the terms
    // stay centred in the footer on the update screen.
    const bool changeable = model.tags.folder_changeable;
    const float e = changeable && !model.upgrade ? 21 : 5;
    const float bh = std::max(th, 16.0f);
    // Centres the icon-high or taller terms block plus e in a height of 84 that starts at y 357.
    // Two lines of terms with the folder row give 34.58 + 21 = 55.58, so t is 14.21 + 357 =
    // 371.21.
    const float t = (84 - (bh + e)) * 0.5f + 357;

    // The same conditions under which UpdateStage accepts ChangeFolder on this screen, so the
    // pencil and the label do not appear where a click would change nothing. Keep the two in step.
    if (changeable && !model.upgrade) {
        b.Picture(images::folder, Rect{77, t, 16, 16});
        const Rect path_rect{101, t + 0.02f, pw, kLine12};
        b.Label(path, path_rect, 12, 400, kMuted);
        // The full folder is offered as a tooltip only when the label had to be shortened.
        if (path != model.data_folder) b.Tooltip(model.data_folder, path_rect, kMuted);
        b.Fill(Rect{101 + pw + 6, t + 3, 1, 10}, 0x509F7B75);
        b.GlyphButton(glyphs::Pencil, Rect{101 + pw + 13, t, 16.6667f, 16}, UiEventKind::ChangeFolder, false);
        const Rect change_rect{101 + pw + 33.6667f, t + 1.35f, cw, 13.3f};
        b.AddHit(UiEventKind::ChangeFolder, change_rect, true, false);
        b.Label(change, change_rect, 10, 400, kBlue);
    }

    b.Picture(images::info_icon, Rect{77, (bh - 16) * 0.5f + e + t, 16, 16});

    // The icon and the text are each centred in bh, the taller of the two, so a single line of
    // 17.29 sets bh itself and the icon moves down by 0.645.
    const float top = (bh - th) * 0.5f + e + t;
    std::vector<float> widths;
    // One entry for each wrapped line, also those without pieces, so piece.line is always a valid
    // index.
    std::vector<float> line_widths(line_count, 0.0f);
    for (const TermsPiece& piece : terms) {
        widths.push_back(b.Measure(piece.text, 13, 400));
        line_widths[piece.line] += widths.back();
    }
    // Right-to-left text reads from the right: there the first piece of a line is its
    // rightmost, and the lines end flush at the right of the widest one.
    const float rtl_edge = 101 + (line_widths.empty() ? 0 : *std::max_element(line_widths.begin(), line_widths.end()));
    float x = rtl ? rtl_edge : 101;
    std::size_t line = 0;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        const TermsPiece& piece = terms[i];
        if (piece.line != line) {
            line = piece.line;
            x = rtl ? rtl_edge : 101;
        }
        const float w = widths[i];
        // In right-to-left text x is the right edge of the next piece, so the width comes off
        // before drawing; in left-to-right text x is the left edge and the width is added after
        // drawing.
        if (rtl) x -= w;
        const Rect rect{x, top + static_cast<float>(piece.line) * kLine13, w, kLine13};
        // A link broken over two lines gives two pieces, and each gets its own hit area for the
        // same event.
        if (piece.link) {
            b.AddHit(UiEventKind::TermsOfUse, rect, true, true, ControlKind::Link);
            b.Label(piece.text, rect, 13, 400, kBlue);
        } else {
            b.Label(piece.text, rect, 13, 400, kMuted);
        }
        if (!rtl) x += w;
    }

    b.PrimaryButton(button, UiEventKind::Install);
}

void FolderScreen(FrameBuilder& b, const UiModel& model, const ScreenState& state, const UiSettings& settings) {
    auto width12 = [&](const std::string& text) { return b.Measure(text, 12, 400); };
    const std::string m7 = Text(7), m8 = Text(8), m9 = Text(9), m10 = Text(10), m11 = Text(11), m12 = Text(12);
    const std::string required = MegabytesText(kRequiredSpaceMb, settings.numbers);
    // While the free space is unknown the amount is an empty text, but its cell still takes part
    // in the row below.
    const std::string available = state.free_mb ? MegabytesText(*state.free_mb, settings.numbers) : std::string();

    b.Label(m7, Rect{173.5f, 362, width12(m7), kLine12}, 12, 400, kWhite);

    const Rect field{170.5f, 391.02f, 200, kLine12};
    b.Fill(field, kPanel);
    const std::string path = EllipsizePathMiddle(model.data_folder, 196, b.measure());
    const Rect path_rect{172.5f, 391.02f, 196, kLine12};
    b.Label(path, path_rect, 12, 400, kBodyText, 1, field);
    if (path != model.data_folder) b.Tooltip(model.data_folder, path_rect, kBodyText);

    b.GlyphButton(glyphs::OpenFolder, Rect{375.5f, 390.5f, 15, 15}, UiEventKind::BrowseFolder, false);
    b.TextButton(m8, Rect{395.5f, 385.02f, width12(m8) + 10, 25.96f}, UiEventKind::BrowseFolder);

    const float w12 = width12(m12);

    // "Space required 5120 MB Space available N MB", one cell after the other; in a
    // right-to-left language the first cell is the rightmost, so each label is read
    // before its amount. Each cell has 5 pixels of room on either side; where a long
    // language and a large drive would reach the Back arrow, that room shrinks first,
    // and then the row starts further left, up to the word mark of the logo.
    const std::string* cells[] = {&m9, &required, &m10, &available};
    float texts = 0;
    for (const std::string* text : cells) texts += width12(*text);
    const float row_end = 609 - w12 - 6;  // the Back arrow, and a little room
    // With w12 = 40 the row must end at 563. Texts of 350 in total leave 11.875 a cell, cut to 10;
    // texts of 380 leave 4.375; texts of 400 would leave less than nothing, so the gap stays at 2
    // and the row starts at 563 - 400 - 8 = 155. The lower bound of 142 keeps the start right of
    // the word mark, which ends at 138.03.
    const float gap = std::clamp((row_end - 165.5f - texts) / 4, 2.0f, 10.0f);
    const float row_start = std::clamp(row_end - texts - 4 * gap, 142.0f, 165.5f);
    const bool rtl = settings.right_to_left;
    float x = rtl ? row_start + texts + 4 * gap : row_start;
    for (const std::string* text : cells) {
        const float w = width12(*text);
        // Each cell takes its text and one gap, half on either side, so moving left by w + gap and
        // drawing at x + gap / 2 mirrors the left-to-right row exactly.
        if (rtl) x -= w + gap;
        b.Label(*text, Rect{x + gap / 2, 414 + 5, w, kLine12}, 12, 400, kWhite);
        if (!rtl) x += w + gap;
    }
    const float w11 = std::min(width12(m11) + 10, 122.0f);
    // The wider of the two rows decides, so the install icon never starts right of the Back arrow
    // at 609 - w12, and the install button ends at 639 at the latest. With w11 = 50 and w12 = 60
    // the larger value is 100 and both icons start at 549.
    const float ix = 649 - std::max(w11 + 30, w12 + 40);
    b.GlyphButton(glyphs::Install, Rect{ix, 382, 15, 15}, WindowTarget::Inert, true);
    b.TextButton(m11, Rect{ix + 20, 377, w11, 25}, UiEventKind::Install, true);

    const Rect arrow{609 - w12, 409.98f, 10, 10};
    b.AddHit(UiEventKind::Back, arrow, false, false);
    b.Shapes(glyphs::BackArrow(arrow, glyphs::Look::Normal));
    b.TextButton(m12, Rect{624 - w12, 402, w12 + 10, 25.96f}, UiEventKind::Back);
}

// Title, percentage at the right, the track with its bar, and the detail line.
void ProgressRow(FrameBuilder& b, const std::string& title, const std::string& percent,
                 std::optional<float> bar_width, const std::string* detail) {
    b.Label(title, Rect{164.5f, 369.94f, b.Measure(title, 14, 600), kLine14}, 14, 600, kWhite);
    const float w = b.Measure(percent, 14, 600);
    b.Label(percent, Rect{640 - w, 369.94f, w, kLine14}, 14, 600, kWhite);
    const Rect track{165.5f, 396.5f, 473.5f, 5};
    b.Fill(track, kTrack);
    b.Progress(track, percent);
    // No bar at all is drawn when the width is missing, which is how an unknown total differs from
    // a known total with nothing done. The bar covers the track from its left edge.
    if (bar_width) b.Fill(Rect{165.5f, 396.5f, *bar_width, 5}, kBar);
    if (detail) b.Label(*detail, Rect{164.5f, 406.5f, b.Measure(*detail, 12, 400), kLine12}, 12, 400, kMuted);
}

void DownloadScreen(FrameBuilder& b, const UiModel& model, const ScreenState& state,
                    const UiSettings& settings) {
    const std::string title = Text(DownloadTitleMessage(model.stage, model.waiting));
    const std::string percent = DownloadPercentText(model.done, model.total, settings.numbers);
    const std::size_t message = DownloadDetailMessage(model.done, model.total, state.minutes_left);
    std::string detail = Text(message);
    // The same test chooses the sizes, since only then does the message have amounts to fill in.
    // The division by 1048576 drops fractions, so 1572864 bytes show as 1.
    if (model.total > 0 && model.done > 0) {
        detail = DownloadDetailText(message, model.done / 1048576, model.total / 1048576,
                                    state.minutes_left.value_or(0), settings.numbers);
    }
    std::optional<float> bar;
    if (model.total > 0) {
        // Done is capped at the total so the bar cannot run past the track's 473.5 pixels. A
        // quarter done gives 0.25 * 473.5 = 118.375.
        const double share = static_cast<double>(std::min(model.done, model.total)) / static_cast<double>(model.total);
        bar = static_cast<float>(share * 473.5);
    }
    ProgressRow(b, title, percent, bar, &detail);
}

void InstallingScreen(FrameBuilder& b, const UiModel& model, const UiSettings& settings) {
    float percent = model.install_percent_known ? model.install_percent : 0;
    // NaN has to go before the clamp, whose comparisons are all false for it and would let it
    // through as the bar's width.
    if (percent != percent) percent = 0;  // NaN
    const float share = std::clamp(percent / 100, 0.0f, 1.0f);
    ProgressRow(b, Text(19), PercentText(percent, settings.numbers), share * 473.5f, nullptr);
}

void CannotInstallScreen(FrameBuilder& b, Frame& frame, const UiModel& model) {
    const std::vector<std::string> title = WrapText(ImageLabelText(78, model.image_name), 24, 400, 448, true, b.measure());
    const std::vector<std::string> body = WrapText(ImageLabelText(79, model.image_name), 14, 400, 448, true, b.measure());
    const float p = static_cast<float>(title.size());
    const float q = static_cast<float>(body.size());
    b.Block(title, 106, 121, 448, 24, 400, kWhite, 1);
    frame.no_drag_areas.push_back(Rect{106, 121, 448, p * LineHeight(24)});
    // The body follows the title however many lines that takes: one line puts it at 121 + 31.92 +
    // 10 = 162.92, two lines at 194.84.
    const float body_top = 121 + p * 31.92f + 10;
    b.Block(body, 106, body_top, 448, 14, 400, kWhite, 0.8f);
    frame.no_drag_areas.push_back(Rect{106, body_top, 448, q * LineHeight(14)});
    b.PrimaryButton(Text(3), UiEventKind::Exit);
}

}  // namespace

std::string DownloadPercentText(std::uint64_t done, std::uint64_t total, const NumberFormat& format) {
    // An unknown total is handled first, as dividing by it would give NaN or infinity.
    if (total == 0) return PercentText(0, format);
    return PercentText(static_cast<double>(done) * 100 / static_cast<double>(total), format);
}

draw::Image HeroPicture(Stage stage) {
    if (stage == Stage::CannotInstall) {
        const float k = 658.0f / 1320.0f;
        // The source rectangle is the 658 x 356 target divided by the scale, so the picture keeps
        // its proportions: here 1320 wide and about 714.2 high, and 1316 x 712 for the other
        // picture.
        return {&images::installer_upgrade_image_bg, Rect{1, 1, 658, 356}, Rect{0, 0, 658 / k, 356 / k}};
    }
    return {&images::installer_bg, Rect{1, 1, 658, 356}, Rect{0, 0, 658 / 0.5f, 356 / 0.5f}};
}

Frame BuildMainFrame(const UiModel& model, const ScreenState& state, const UiSettings& settings,
                     const MeasureTextFn& measure) {
    Frame frame;
    frame.width = kCanvasWidth;
    frame.height = kCanvasHeight;
    // The two drag areas cover the hero picture and the footer panel; texts and logos inside them
    // are taken out again through no_drag_areas.
    frame.drag_areas = {Rect{1, 1, 658, 356}, Rect{1, 357, 658, 82}};
    FrameBuilder b(frame, state.mouse, measure, settings.right_to_left);

    const draw::Image hero = HeroPicture(model.stage);
    b.Picture(*hero.asset, hero.dest, hero.source);
    if (model.stage != Stage::CannotInstall) FooterTexts(b, frame, settings);

    b.GlyphButton(glyphs::Minimize, Rect{594, 21, 15, 15}, WindowTarget::MinimizeWindow, true);
    b.GlyphButton(glyphs::Close, Rect{624, 21, 15, 15}, UiEventKind::CloseWindow, true);
    // The panel must be filled before the logos and the screen's own parts, which stand on it.
    b.Fill(Rect{1, 357, 658, 82}, kPanel);
    FooterLogos(b, frame, model.stage);

    switch (model.stage) {
        case Stage::Start: StartScreen(b, model, settings.right_to_left); break;
        case Stage::Folder: FolderScreen(b, model, state, settings); break;
        // Checking, downloading and the handed-off stage share one layout; the title message is
        // what tells them apart.
        case Stage::Checking:
        case Stage::Downloading:
        case Stage::HandedOff: DownloadScreen(b, model, state, settings); break;
        case Stage::Installing: InstallingScreen(b, model, settings); break;
        case Stage::CannotInstall: CannotInstallScreen(b, frame, model); break;
    }
    // Flushed after the whole screen has been added, so that a tooltip is not covered by parts
    // that come later.
    b.FlushTooltips();

    b.Outline(Rect{0, 0, 660, 440}, kEdge, 1);
    return frame;
}

}  // namespace nmb
