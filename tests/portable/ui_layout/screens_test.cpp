/*
 * Lays out the installer's screens without a window and checks the resulting draw commands, hit
 * items and drag areas by their coordinates. A test puts a model on a stage, builds a frame from
 * it with mouse state and settings, then searches that frame by text, colour, image name or glyph.
 * The order of the hit list matters: the window buttons take 0 and 1, a screen's own items follow,
 * and tests feed the same indexes back as the hovered or pressed item. The current language is
 * shared by the whole program, so a test that switches it builds its frame and reads its texts
 * first, then sets it back to 0 before its first ASSERT.
 */
#include "ui/screens.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "layout_fixture.hpp"
#include "look/strings.hpp"
#include "run/language.hpp"
#include "ui/model.hpp"
#include "ui/widgets.hpp"

namespace nmb {
namespace {

using namespace nmb::testing;

// Byte counts in the model are binary: 3 * kGiB / 2 is 1,536 times kMiB, and the progress line is
// expected to show it as 1,536 MB.
constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// Puts a fresh model straight on a screen, without the events that would lead there. The stage is
// the one field changed, so a test sets whatever else its screen depends on, such as byte counts.
// The first path is the one the tests look for on the Start and Folder screens.
UiModel Model(Stage stage) {
    UiModel model = InitialUiModel("C:\\ProgramData\\Nimbra_vanta", "C:\\Program Files\\Nimbra_vanta", "Baklava64",
                                   19045, false, std::nullopt);
    model.stage = stage;
    return model;
}

// The fake measure turns expected widths into character counts: at size 12 a character is 6 wide,
// and 7.2 from weight 600 up. The search helpers return pointers into the frame, so keep the frame
// in a variable for as long as its commands are used.
Frame Build(const UiModel& model, const ScreenState& state = {}, const UiSettings& settings = {}) {
    return BuildMainFrame(model, state, settings, kMeasure);
}

// The index is part of what is checked: it is the item's place in the order of registration, which
// decides who wins where items overlap. The target may be a window target or an event kind, since
// both convert to HitTarget.
void ExpectHit(const Frame& frame, std::size_t index, HitTarget target, bool hand, bool on_release) {
    // Stops the helper here, because the checks below would read past the end of a shorter list.
    ASSERT_LT(index, frame.hits.size());
    EXPECT_EQ(frame.hits[index].target, target) << "hit " << index;
    EXPECT_EQ(frame.hits[index].hand, hand) << "hit " << index;
    EXPECT_EQ(frame.hits[index].on_release, on_release) << "hit " << index;
}

// Returns the first fill in drawing order with exactly this colour, or null. Where a colour is
// used twice the earlier fill wins: on the Folder screen the path field is also kPanel, and the
// footer panel is found because it is drawn before the field.
const draw::FillRect* FillOf(const Frame& frame, Colour colour) {
    for (const draw::FillRect* f : All<draw::FillRect>(frame)) {
        if (f->colour == colour) return f;
    }
    return nullptr;
}

// Parts every screen shares: hero first, window buttons, footer panel, edge last.
void ExpectCommonParts(const Frame& frame, bool cannot_install) {
    // The 1-pixel edge leaves 658 x 438 inside, split between picture and footer: 1 + 356 + 82 + 1
    // = 440. The two drag areas cover exactly these parts, so the edge itself does not drag.
    EXPECT_EQ(frame.width, 660);
    EXPECT_EQ(frame.height, 440);
    EXPECT_FALSE(frame.opaque);
    ASSERT_EQ(frame.drag_areas.size(), 2u);
    EXPECT_RECT(frame.drag_areas[0], 1, 1, 658, 356);
    EXPECT_RECT(frame.drag_areas[1], 1, 357, 658, 82);

    // The picture has to be the very first command, since it fills the upper part and would hide
    // whatever was drawn there before it.
    const auto* hero = std::get_if<draw::Image>(&frame.commands.front());
    ASSERT_NE(hero, nullptr);
    EXPECT_RECT(hero->dest, 1, 1, 658, 356);
    ASSERT_TRUE(hero->source);
    if (cannot_install) {
        EXPECT_EQ(hero->asset->name, "installer_upgrade_image_bg");
        // This picture is 1320 wide, so the source height is cut to 356 * 1320 / 658, about 714.2,
        // to keep the same scale in both directions.
        EXPECT_RECT(*hero->source, 0, 0, 1320, 356 * 1320.0 / 658);
    } else {
        EXPECT_EQ(hero->asset->name, "installer_bg");
        // 1316 x 712 is exactly twice 658 x 356, so this picture is halved both ways without
        // distortion.
        EXPECT_RECT(*hero->source, 0, 0, 1316, 712);
    }

    // The edge closes the list, so nothing can paint over it. The tooltip test counts on this when
    // it expects one command after the tooltip's text.
    const auto* edge = std::get_if<draw::Border>(&frame.commands.back());
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(*edge, (draw::Border{Rect{0, 0, 660, 440}, kEdge, 1}));

    // The window buttons are registered before anything of the screen itself, which is why the
    // tests of single screens start their own items at 2.
    ExpectHit(frame, 0, WindowTarget::MinimizeWindow, false, true);
    EXPECT_RECT(frame.hits[0].rect, 594, 21, 15, 15);
    ExpectHit(frame, 1, UiEventKind::CloseWindow, false, true);
    EXPECT_RECT(frame.hits[1].rect, 624, 21, 15, 15);
    const draw::FillRect* panel = FillOf(frame, kPanel);
    ASSERT_NE(panel, nullptr);
    EXPECT_RECT(panel->rect, 1, 357, 658, 82);
    EXPECT_GT(IndexOf(frame, panel), IndexOfGlyph(frame, glyphs::Close(Rect{624, 21, 15, 15}, glyphs::Look::Normal)));

    ASSERT_EQ(Images(frame, "installer_logo").size(), 1u);
    EXPECT_RECT(Images(frame, "installer_logo")[0]->dest, 21, 379, 44.53, 40);
}

// Copyright and version texts in the footer, both faint and not dragging.
void ExpectFooterTexts(const Frame& frame) {
    const draw::Text* copyright = FindText(frame, "\u00A9 2021\u20132026 Nimbra. All rights reserved.");
    ASSERT_NE(copyright, nullptr);
    // A line of text is 1.33 times its font size high: 15.96 at 12, 17.29 at 13, 18.62 at 14. This
    // one ends at 331.04 + 15.96 = 347, 10 above the footer panel.
    EXPECT_RECT(copyright->rect, 17, 331.04, 240, 15.96);
    EXPECT_FLOAT_EQ(copyright->opacity, 0.4f);
    const draw::Text* version = FindText(frame, "Version: 16.0.3.1018");
    ASSERT_NE(version, nullptr);
    EXPECT_RECT(version->rect, 527, 331.04, 120, 15.96);
    EXPECT_FLOAT_EQ(version->opacity, 0.4f);
    // The two texts come first in the list, so on the screens that show them further no-drag areas
    // start at index 2. The Cannot install screen has no such texts and counts differently.
    ASSERT_GE(frame.no_drag_areas.size(), 2u);
    EXPECT_RECT(frame.no_drag_areas[0], 17, 331.04, 240, 15.96);
    EXPECT_RECT(frame.no_drag_areas[1], 527, 331.04, 120, 15.96);
}

// The fullest form of the Start screen, with folder row, terms and button. Its hit order is used
// by other tests: 2 and 3 change the folder, 4 opens the terms, 5 is the primary button.
TEST(StartScreen, FreshInstall) {
    const Frame frame = Build(Model(Stage::Start));
    ExpectCommonParts(frame, false);
    ExpectFooterTexts(frame);
    EXPECT_TRUE(Images(frame, "logo_text").empty());
    ASSERT_EQ(frame.no_drag_areas.size(), 3u);
    EXPECT_RECT(frame.no_drag_areas[2], 21, 379, 44.53, 40);

    // "Agree and Install": 17 x 12 + 42 = 246 wide, so the text block ends at 312.
    ASSERT_EQ(frame.hits.size(), 6u);
    ExpectHit(frame, 5, UiEventKind::Install, true, true);
    // The right edge of the primary button is fixed and the label makes it grow to the left: 399 +
    // 246 here, 411 + 234 for the update and 525 + 120 for Exit all give 645.
    EXPECT_RECT(frame.hits[5].rect, 399, 373.7, 246, 50.6);
    const draw::Text* button = FindText(frame, "Agree and Install");
    ASSERT_NE(button, nullptr);
    EXPECT_RECT(button->rect, 420, 384.7, 204, 26.6);
    EXPECT_EQ(button->align, draw::Align::Centre);
    EXPECT_EQ(button->weight, 600);

    // Two terms lines (th = 34.58) under the 21-pixel folder row: t = 371.21.
    const float t = 371.21f;
    // The value of t centres row and terms together in a height of 84 from the footer's top: (84 -
    // 21 - 34.58) / 2 + 357 = 371.21. The terms then begin 21 lower, at 392.21.
    ASSERT_EQ(Images(frame, "folder").size(), 1u);
    EXPECT_RECT(Images(frame, "folder")[0]->dest, 77, t, 16, 16);
    const draw::Text* path = FindText(frame, "C:\\ProgramData\\Nimbra_vanta");
    ASSERT_NE(path, nullptr);
    // 27 characters at 6 make 162, and 0.02 centres the 15.96-high line in the 16-pixel row. What
    // follows depends on this width: the divider is 6 past the text's end, 101 + 162 + 6 = 269.
    EXPECT_RECT(path->rect, 101, t + 0.02, 162, 15.96);
    EXPECT_EQ(path->colour, kMuted);
    const draw::FillRect* divider = FillOf(frame, 0x509F7B75);
    ASSERT_NE(divider, nullptr);
    EXPECT_RECT(divider->rect, 269, t + 3, 1, 10);
    // The pencil and the word beside it are separate items with the same event. Only the word asks
    // for the hand cursor, so the two cannot be merged into one rectangle without changing that.
    ExpectHit(frame, 2, UiEventKind::ChangeFolder, false, false);
    EXPECT_RECT(frame.hits[2].rect, 276, t, 16.6667, 16);
    ExpectHit(frame, 3, UiEventKind::ChangeFolder, true, false);
    // "Change" is 6 characters at 5 each, 30 wide, and starts 4 after the pencil: 276 + 16.6667 +
    // 4. Its 13.3-high line is centred in the row by (16 - 13.3) / 2 = 1.35.
    EXPECT_RECT(frame.hits[3].rect, 296.6667, t + 1.35, 30, 13.3);
    const draw::Text* change = FindText(frame, "Change");
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->colour, kBlue);
    EXPECT_EQ(change->size, 10);

    ASSERT_EQ(Images(frame, "info_icon").size(), 1u);
    // Centred on the two terms lines rather than on the first: 392.21 + (34.58 - 16) / 2 = 401.5.
    EXPECT_RECT(Images(frame, "info_icon")[0]->dest, 77, 401.5, 16, 16);

    // The product name stays whole: the second line starts with it, and the link
    // follows right after it.
    const draw::Text* first = FindText(frame, "By continuing you agree to the ");
    ASSERT_NE(first, nullptr);
    // The blank at the line break stays with the first line and counts in its width: 31 characters
    // at 6.5 make 201.5.
    EXPECT_RECT(first->rect, 101, 392.21, 201.5, 17.29);
    const draw::Text* lead = FindText(frame, "Nimbra\u00A0Desktop ");
    ASSERT_NE(lead, nullptr);
    EXPECT_RECT(lead->rect, 101, 409.5, 97.5, 17.29);
    EXPECT_EQ(lead->colour, kMuted);
    const draw::Text* link = FindText(frame, "Terms of Use");
    ASSERT_NE(link, nullptr);
    // The lead's second part is 15 characters, 97.5 wide with its closing blank, so the link
    // begins at 101 + 97.5 = 198.5 with no extra gap.
    EXPECT_RECT(link->rect, 198.5, 409.5, 78, 17.29);
    EXPECT_EQ(link->colour, kBlue);
    ExpectHit(frame, 4, UiEventKind::TermsOfUse, true, true);
    EXPECT_RECT(frame.hits[4].rect, 198.5, 409.5, 78, 17.29);
}

// Checks the mirrored terms without fixed coordinates, as the line breaks depend on the translated
// text: pieces are grouped into lines, followed from right to left and joined again.
TEST(StartScreen, RightToLeftTermsStartAtTheRightOfEachLineAndEndFlush) {
    SetCurrentLanguage(1);  // ar-EG
    UiSettings settings;
    settings.right_to_left = true;
    const Frame frame = Build(Model(Stage::Start), {}, settings);
    // Copied while the language is still switched, because the lookup follows the current language
    // and the comparison comes after it is set back.
    const std::string lead(LocalizedText(5));
    const std::string link(LocalizedText(6));
    // The terms pieces, line by line, in the order they were laid out (the reading order).
    std::vector<std::vector<const draw::Text*>> lines;
    for (const draw::Text* t : All<draw::Text>(frame)) {
        // Size 13 marks the terms on this screen. If another text took that size, it would end up
        // in the joined sentence and fail the last check.
        if (t->size != 13) continue;
        // Commands come in reading order, so a changed y means that a new line has begun.
        if (lines.empty() || lines.back().front()->rect.y != t->rect.y) lines.emplace_back();
        lines.back().push_back(t);
    }
    // Set back before the first ASSERT: a failing ASSERT leaves the test at once, and the later
    // tests, which look for English texts, would fail with it.
    SetCurrentLanguage(0);
    ASSERT_GE(lines.size(), 2u);
    std::string read;
    // A negative edge means that no line has been seen yet. The first line sets it, and the lines
    // after it must end at the same right edge.
    float edge = -1;
    for (const auto& pieces : lines) {
        // Each piece lies left of the one read before it, touching it.
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            EXPECT_NEAR(pieces[i]->rect.x + pieces[i]->rect.width, pieces[i - 1]->rect.x, 1e-3);
        }
        const float right = pieces.front()->rect.x + pieces.front()->rect.width;
        if (edge < 0) edge = right;
        EXPECT_NEAR(right, edge, 1e-3);
        // 101 is where the terms start in a left-to-right layout, so a mirrored line may come up
        // to it but not run into the icon's column.
        EXPECT_GE(pieces.back()->rect.x, 101 - 1e-3);
        for (const draw::Text* t : pieces) read += t->text;
    }
    // Joining the pieces must give back the whole sentence, which shows that wrapping lost,
    // repeated or reordered nothing.
    EXPECT_EQ(read, lead + link);
}

TEST(FolderScreen, RightToLeftSpaceRowPutsEachLabelBeforeItsAmount) {
    SetCurrentLanguage(1);  // ar-EG
    ScreenState state;
    state.free_mb = 2048;
    UiSettings settings;
    settings.right_to_left = true;
    const Frame frame = Build(Model(Stage::Folder), state, settings);
    // Listed in reading order, label before amount. The amounts are formatted with the same number
    // settings as the frame, or the exact text search would miss them.
    const std::string cells[] = {std::string(LocalizedText(9)), MegabytesText(5120, settings.numbers),
                                 std::string(LocalizedText(10)), MegabytesText(2048, settings.numbers)};
    SetCurrentLanguage(0);
    std::vector<const draw::Text*> row;
    for (const std::string& text : cells) {
        row.push_back(FindText(frame, text));
        ASSERT_NE(row.back(), nullptr) << text;
    }
    // Read from the right: each cell ends one gap (two insets, at most 5 each) left of
    // the one before, the last one at the left of the row, the first clear of the
    // Back arrow.
    const float gap = row[0]->rect.x - (row[1]->rect.x + row[1]->rect.width);
    EXPECT_GE(gap, 2);
    EXPECT_LE(gap, 10);
    for (std::size_t i = 1; i < row.size(); ++i) {
        EXPECT_NEAR(row[i]->rect.x + row[i]->rect.width + gap, row[i - 1]->rect.x, 1e-3) << cells[i];
    }
    // Half a gap lies outside the last cell too, so the row reaches gap / 2 further left than its
    // text and still has to stay at or right of 142.
    EXPECT_GE(row.back()->rect.x, 142 + gap / 2 - 1e-3);
    // The arrow and its label are both Back items. The search takes the one registered first,
    // which is the arrow on this screen.
    const auto back = std::find_if(frame.hits.begin(), frame.hits.end(), [](const HitItem& h) {
        return h.target == HitTarget(UiEventKind::Back);
    });
    ASSERT_NE(back, frame.hits.end());
    EXPECT_LE(row[0]->rect.x + row[0]->rect.width + gap / 2, back->rect.x - 6 + 1e-3);
}

// A drive with millions of megabytes free: the gaps of the space row close up so
// that it still ends before the Back arrow; with room to spare they stay 10.
TEST(FolderScreen, SpaceRowEndsBeforeTheBackArrow) {
    struct Case {
        std::uint64_t free_mb;
        float gap;
        float start;
    };
    // Labels 14 + 15 characters, amounts "5,120 MB" (8) and the free space, at 6 each;
    // the arrow at 585, so the row may end at 579.
    const Case cases[] = {{12345, 10, 165.5f},
                          {3814697, 10, 165.5f},
                          {18446744073709551615u, (579 - 165.5f - 6 * (14 + 8 + 15 + 29)) / 4, 165.5f}};
    // The largest 64-bit count prints as 20 digits, 6 separators, a blank and the unit, 29
    // characters. The texts then take 66 * 6 = 396, and 579 - 165.5 - 396 = 17.5 is left for four
    // gaps of 4.375. With 3814697 the row ends at 499.5, so the gaps stay 10.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free_mb);
        ScreenState state;
        state.free_mb = c.free_mb;
        const Frame frame = Build(Model(Stage::Folder), state);
        const draw::Text* required = FindText(frame, "Space required");
        const draw::Text* available = FindText(frame, MegabytesText(c.free_mb, UiSettings{}.numbers));
        ASSERT_NE(required, nullptr);
        ASSERT_NE(available, nullptr);
        // A cell has half a gap on either side of its text: with a gap of 10 the first label
        // starts at 165.5 + 5 = 170.5.
        EXPECT_NEAR(required->rect.x, c.start + c.gap / 2, 1e-3);
        EXPECT_LE(available->rect.x + available->rect.width + c.gap / 2, 579 + 1e-3);
    }
}

// The update screen shows no folder row, so the terms are centred without its room.
TEST(StartScreen, UpdateHasNoFolderRowAndCentresTheTerms) {
    UiModel model = Model(Stage::Start);
    model.upgrade = true;
    const Frame frame = Build(model);
    ExpectCommonParts(frame, false);
    ASSERT_NE(FindText(frame, "Agree and Update"), nullptr);
    EXPECT_EQ(FindText(frame, "Agree and Install"), nullptr);
    EXPECT_TRUE(Images(frame, "folder").empty());
    EXPECT_TRUE(Images(frame, "change").empty());
    EXPECT_EQ(FindText(frame, "C:\\ProgramData\\Nimbra_vanta"), nullptr);
    // Without a folder row its two items are gone as well, so the terms link moves up to index 2
    // and the button to 3.
    ASSERT_EQ(frame.hits.size(), 4u);
    ExpectHit(frame, 2, UiEventKind::TermsOfUse, true, true);
    ExpectHit(frame, 3, UiEventKind::Install, true, true);
    // "Agree and Update" is one character shorter than the install label: 16 x 12 + 42 = 234. The
    // 12 pixels gained let the lead of 201.5 + 97.5 = 299 stay on one line.
    EXPECT_RECT(frame.hits[3].rect, 411, 373.7, 234, 50.6);
    // Room for 300: the whole lead fits on the first line, the link gets the second.
    ASSERT_NE(FindText(frame, "By continuing you agree to the Nimbra\u00A0Desktop "), nullptr);
    // e = 5, as without a changeable folder: t = (84 - 39.58) / 2 + 357.
    EXPECT_RECT(frame.hits[2].rect, 101, 401.5, 78, 17.29);
    // The lines start at 379.21 + 5 = 384.21, and the icon is centred on their 34.58: 384.21 +
    // 9.29 = 393.5.
    EXPECT_RECT(Images(frame, "info_icon")[0]->dest, 77, 393.5, 16, 16);
}

// Where the sentence goes on after the link (Turkish, Japanese, Korean), message 5
// marks the link's place with {link}: the lines read lead, link, rest, and only the
// link is clickable and blue.
TEST(StartScreen, TermsSentenceMayGoOnAfterTheLink) {
    for (std::size_t language : {13u, 7u, 8u}) {  // tr-TR, ja-JP, ko-KR
        SetCurrentLanguage(language);
        const std::string sentence(LocalizedText(5));
        const std::string link(LocalizedText(6));
        const Frame frame = Build(Model(Stage::Start));
        // The frame keeps the texts it was built with, so the language can be set back before
        // anything is checked.
        SetCurrentLanguage(0);
        const std::size_t at = sentence.find("{link}");
        ASSERT_NE(at, std::string::npos) << language;
        std::string read, blue;
        for (const draw::Text* t : All<draw::Text>(frame)) {
            if (t->size != 13) continue;
            read += t->text;
            if (t->colour == kBlue) blue += t->text;
        }
        // The 6 skips the marker "{link}" itself, which must not show up on screen.
        EXPECT_EQ(read, sentence.substr(0, at) + link + sentence.substr(at + 6)) << language;
        EXPECT_EQ(blue, link) << language;
        std::size_t links = 0;
        // Adds one for each item that opens the terms. One or more is accepted, so the test does
        // not depend on how many pieces wrapping makes of the link.
        for (const HitItem& hit : frame.hits) links += hit.target == HitTarget{UiEventKind::TermsOfUse};
        EXPECT_GE(links, 1u);
    }
}

// Hiding the folder row this way keeps the install label, so the terms break at the same place as
// on the full screen. They only move up, as 5 pixels are kept above them instead of 21.
TEST(StartScreen, FixedFolderReservesLess) {
    UiModel model = Model(Stage::Start);
    model.tags.folder_changeable = false;
    const Frame frame = Build(model);
    EXPECT_TRUE(Images(frame, "folder").empty());
    // e = 5: t = (84 - 39.58) / 2 + 357.
    EXPECT_RECT(Images(frame, "info_icon")[0]->dest, 77, 393.5, 16, 16);
    EXPECT_RECT(FindText(frame, "By continuing you agree to the ")->rect, 101, 384.21, 201.5, 17.29);
}

// The tooltip is recognised by its fill colour alone, so that colour must not be used for another
// fill. Null means that no tooltip is shown.
const draw::FillRect* FindTooltipBox(const Frame& frame) {
    for (const draw::FillRect* f : All<draw::FillRect>(frame)) {
        if (f->colour == kTooltipFill) return f;
    }
    return nullptr;
}

// A tooltip looks like one: a lighter fill than the footer, a 1 px edge and a small shadow.
void ExpectTooltipLook(const Frame& frame, const Rect& box) {
    // A hovered button has a shadow and border of its own, so one match among all of them is
    // enough. Rectangles are compared exactly: pass the rectangle of the box's own fill, not one
    // worked out again.
    bool edge = false, shadow = false;
    for (const draw::Border* b : All<draw::Border>(frame)) edge |= b->rect == box && b->colour == kTooltipEdge && b->width == 1;
    for (const draw::Shadow* s : All<draw::Shadow>(frame)) shadow |= s->rect == box && s->blur > 0 && s->opacity < 1;
    EXPECT_TRUE(edge);
    EXPECT_TRUE(shadow);
}

void ExpectHidesNoControl(const Frame& frame, const Rect& box) {
    for (const HitItem& hit : frame.hits) {
        // The item under a shortened path only drags the window and is no control, so the tooltip
        // may cover it.
        if (const auto* w = std::get_if<WindowTarget>(&hit.target); w && *w == WindowTarget::DragWindow) continue;
        const Rect& r = hit.rect;
        // The comparisons are strict, so a box that just touches a control does not count as
        // covering it. This matches hit testing, where the right and bottom edges do not belong to
        // an item.
        const bool overlaps = box.x < r.x + r.width && r.x < box.x + box.width && box.y < r.y + r.height && r.y < box.y + box.height;
        EXPECT_FALSE(overlaps) << "the tooltip covers the control at " << r.x << "," << r.y;
    }
}

TEST(Tooltip, PlacedWhereItHidesNoControl) {
    const Rect anchor{100, 200, 50, 16};
    struct Case {
        const char* name;
        std::vector<Rect> controls;
        Rect box;
    } cases[] = {
        {"room above", {}, {96, 177, 80, 20}},
        {"a control above: below", {{90, 180, 10, 10}}, {96, 219, 80, 20}},
        {"controls above and below: higher up", {{150, 185, 10, 10}, {100, 225, 10, 10}}, {96, 165, 80, 20}},
        {"no room anywhere: where the text starts", {{0, 0, 660, 199}, {0, 217, 660, 223}}, {96, 198, 80, 20}},
    };
    // The box starts 4 left of the anchor and keeps 3 away from it: above is 200 - 3 - 20 = 177,
    // below is 200 + 16 + 3 = 219. When both are taken it rises until it touches the control in
    // its way, 185 - 20 = 165. The last resort is 200 - 2 = 198, where the tooltip's inset text
    // falls on the anchor's text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_RECT(PlaceTooltip(80, 20, anchor, c.controls), c.box.x, c.box.y, c.box.width, c.box.height);
    }
    // Near the right edge the box moves left to stay in the window; near the bottom it stays above it.
    EXPECT_RECT(PlaceTooltip(200, 20, Rect{560, 20, 50, 16}, {}), 459, 39, 200, 20);
    // Everything down to 429 is taken and there is no room below. Starting at 430 - 2 = 428 a box
    // of 52 would end at 480, so it is pushed up until it ends at 439, just inside the window's
    // edge.
    const Rect low = PlaceTooltip(80, 52, Rect{100, 430, 50, 8}, {{0, 0, 660, 429}});
    EXPECT_NEAR(low.y + low.height, 439, 1e-3);
}

// Shortening keeps the start of the path and its last folder: 37 characters, 222 wide, instead of
// 61 characters and 366. The full path appears only once the pointer has rested on the short one.
TEST(StartScreen, LongFolderIsShortenedWithATooltip) {
    UiModel model = Model(Stage::Start);
    model.data_folder = "D:\\Very long folder name for games and apps\\more\\Nimbra_vanta";
    const std::string shortened = "D:\\Very long folder nam\u2026\\Nimbra_vanta";
    const float t = 371.21f;

    const Frame plain = Build(model);
    ASSERT_NE(FindText(plain, shortened), nullptr);
    EXPECT_RECT(FindText(plain, shortened)->rect, 101, t + 0.02, 222, 15.96);
    // A shortened path gets an item of its own so that it can be hovered. It comes before the
    // folder items, so they and the items after them have indexes one higher than in the fresh
    // install test.
    ExpectHit(plain, 2, WindowTarget::DragWindow, false, false);
    EXPECT_RECT(plain.hits[2].rect, 101, t + 0.02, 222, 15.96);
    EXPECT_EQ(FindText(plain, model.data_folder), nullptr);

    // Hovered but no WM_MOUSEHOVER yet: still no box.
    ScreenState state;
    state.mouse.hovered = 2;
    EXPECT_EQ(FindText(Build(model, state), model.data_folder), nullptr);

    // Both conditions are needed: the path's item is hovered and the hover has lasted.
    state.mouse.hover_lasted = true;
    const Frame hovered = Build(model, state);
    const draw::Text* full = FindText(hovered, model.data_folder);
    ASSERT_NE(full, nullptr);
    // Just above the path, in the hero picture's bottom: the Change button and the
    // terms stay visible.
    const float top = t + 0.02f - 3 - 19.96f;
    EXPECT_RECT(full->rect, 101, top + 2, 366, 15.96);
    EXPECT_EQ(full->colour, kMuted);
    const draw::FillRect* box = FindTooltipBox(hovered);
    ASSERT_NE(box, nullptr);
    // The box adds 4 on either side of the text and 2 above and below: 366 + 8 = 374 and 15.96 + 4
    // = 19.96.
    EXPECT_RECT(box->rect, 97, top, 374, 19.96);
    ExpectTooltipLook(hovered, box->rect);
    ExpectHidesNoControl(hovered, box->rect);
    // The box lies over everything the screen drew (the button included); only the edge follows.
    EXPECT_GT(IndexOf(hovered, box), IndexOf(hovered, FindText(hovered, "Agree and Install")));
    EXPECT_EQ(IndexOf(hovered, full) + 2, static_cast<std::ptrdiff_t>(hovered.commands.size()));
}

// The button, item 5 on this screen, takes its look from two indexes together: it looks pressed
// only while it is both pressed and hovered. Hover and press differ in fill and in the depth of
// the shadow.
TEST(StartScreen, PrimaryButtonStates) {
    struct Case {
        std::optional<std::size_t> hovered, pressed;
        Colour fill;
        std::optional<draw::Shadow> shadow;
    } cases[] = {
        {std::nullopt, std::nullopt, kBlue, std::nullopt},
        {5, std::nullopt, kBlueHover, draw::Shadow{Rect{399, 373.7f, 246, 50.6f}, 315, 2, 6, 0xFF000000, 0.3f}},
        {5, 5, kBluePressed, draw::Shadow{Rect{399, 373.7f, 246, 50.6f}, 315, 1, 2, 0xFF000000, 0.3f}},
        // Pressed but the pointer moved off: it looks normal.
        {std::nullopt, 5, kBlue, std::nullopt},
        {4, 5, kBlue, std::nullopt},
    };
    for (const Case& c : cases) {
        ScreenState state;
        state.mouse.hovered = c.hovered;
        state.mouse.pressed = c.pressed;
        const Frame frame = Build(Model(Stage::Start), state);
        const auto shadows = All<draw::Shadow>(frame);
        if (c.shadow) {
            ASSERT_EQ(shadows.size(), 1u);
            draw::Shadow expected = *c.shadow;
            // The rectangle is compared with a tolerance, since 373.7 is not exact in a float, and
            // then copied into the expected shadow so that the full comparison below decides on
            // the other fields.
            EXPECT_RECT(shadows[0]->rect, expected.rect.x, expected.rect.y, expected.rect.width, expected.rect.height);
            expected.rect = shadows[0]->rect;
            EXPECT_EQ(*shadows[0], expected);
        } else {
            EXPECT_TRUE(shadows.empty());
        }
        const draw::FillRect* fill = nullptr;
        const draw::Border* border = nullptr;
        // The button's fill and border are found by their left edge, 399, which follows from the
        // label's width. A change of label or padding has to be carried over here, or both stay
        // null.
        for (const draw::FillRect* f : All<draw::FillRect>(frame)) {
            if (f->rect.x == 399) fill = f;
        }
        for (const draw::Border* b : All<draw::Border>(frame)) {
            if (b->rect.x == 399) border = b;
        }
        ASSERT_NE(fill, nullptr);
        ASSERT_NE(border, nullptr);
        EXPECT_EQ(fill->colour, c.fill);
        // The border takes the colour of the fill in every state, so no outline shows while the
        // button changes.
        EXPECT_EQ(border->colour, c.fill);
    }
}

TEST(FolderScreen, Layout) {
    ScreenState state;
    state.free_mb = 12345;
    const Frame frame = Build(Model(Stage::Folder), state);
    ExpectCommonParts(frame, false);
    ExpectFooterTexts(frame);
    ASSERT_EQ(Images(frame, "logo_text").size(), 1u);
    EXPECT_RECT(Images(frame, "logo_text")[0]->dest, 76, 389, 62.03, 25);
    ASSERT_EQ(frame.no_drag_areas.size(), 4u);

    EXPECT_RECT(FindText(frame, "Nimbra\u00A0Desktop data path")->rect, 173.5, 362, 144, 15.96);
    // The field has the same colour as the footer panel, and a search by colour would stop at the
    // panel, so the rectangle is compared as well.
    bool field = false;
    for (const draw::FillRect* f : All<draw::FillRect>(frame)) {
        field = field || (f->colour == kPanel && f->rect == Rect{170.5f, 391.02f, 200, 15.96f});
    }
    EXPECT_TRUE(field);
    const draw::Text* path = FindText(frame, "C:\\ProgramData\\Nimbra_vanta");
    ASSERT_NE(path, nullptr);
    // The text is inset by 2 on each side of the 200-wide field, while its clip is the whole
    // field.
    EXPECT_RECT(path->rect, 172.5, 391.02, 196, 15.96);
    ASSERT_TRUE(path->clip);
    EXPECT_RECT(*path->clip, 170.5, 391.02, 200, 15.96);
    EXPECT_EQ(path->colour, kBodyText);

    ASSERT_EQ(frame.hits.size(), 8u);
    ExpectHit(frame, 2, UiEventKind::BrowseFolder, false, false);
    EXPECT_RECT(frame.hits[2].rect, 375.5, 390.5, 15, 15);
    ExpectHit(frame, 3, UiEventKind::BrowseFolder, false, false);
    // The item reaches 5 beyond its label on every side: 13 characters at 6 make 78, plus 10 gives
    // 88, and 15.96 + 10 = 25.96.
    EXPECT_RECT(frame.hits[3].rect, 395.5, 385.02, 88, 25.96);
    EXPECT_RECT(FindText(frame, "Change folder")->rect, 400.5, 390.02, 78, 15.96);
    // Install now: X = 649 - max(76 + 30, 24 + 40) = 543.
    ExpectHit(frame, 4, WindowTarget::Inert, false, true);
    // The wider row sets X: "Install now" is 11 x 6 + 10 = 76 plus 30, against 24 plus 40 for
    // "Back". The picture's item is inert, so it takes up index 4 without starting the install;
    // the label 20 further right does that.
    EXPECT_RECT(frame.hits[4].rect, 543, 382, 15, 15);
    ExpectHit(frame, 5, UiEventKind::Install, false, false);
    EXPECT_RECT(frame.hits[5].rect, 563, 377, 76, 25);
    ExpectHit(frame, 6, UiEventKind::Back, false, false);
    EXPECT_RECT(frame.hits[6].rect, 585, 409.98, 10, 10);
    // Shapes are compared for equality, so the glyph must be rebuilt from the same float values,
    // 409.98f included. Any index from 0 up means its shapes were found in a row.
    EXPECT_GE(IndexOfGlyph(frame, glyphs::BackArrow(Rect{585, 409.98f, 10, 10}, glyphs::Look::Normal)), 0);
    ExpectHit(frame, 7, UiEventKind::Back, false, false);
    EXPECT_RECT(frame.hits[7].rect, 600, 402, 34, 25.96);

    // The space row, each cell following the last.
    EXPECT_RECT(FindText(frame, "Space required")->rect, 170.5, 419, 84, 15.96);
    // The gaps are 10 here: 170.5 + 84 + 10 = 264.5, then 264.5 + 48 + 10 = 322.5, and 322.5 + 90
    // + 10 = 422.5.
    EXPECT_RECT(FindText(frame, "5,120\u00A0MB")->rect, 264.5, 419, 48, 15.96);
    EXPECT_RECT(FindText(frame, "Space available")->rect, 322.5, 419, 90, 15.96);
    EXPECT_RECT(FindText(frame, "12,345\u00A0MB")->rect, 422.5, 419, 54, 15.96);
    EXPECT_EQ(FindText(frame, "Install now")->colour, kWhite);
}

// With no free space given, the required amount must be the only megabyte text on the screen; an
// unknown value must not appear as a number.
TEST(FolderScreen, UnknownSpaceAndMouseLooks) {
    ScreenState state;
    state.mouse.hovered = 5;
    Frame frame = Build(Model(Stage::Folder), state);
    EXPECT_EQ(FindText(frame, "Install now")->colour, kBlue);
    for (const std::string& text : Texts(frame)) EXPECT_TRUE(text == "5,120\u00A0MB" || text.find("MB") == std::string::npos) << text;

    state.mouse.hovered = 2;
    const Rect folder_button{375.5f, 390.5f, 15, 15};
    EXPECT_GE(IndexOfGlyph(Build(Model(Stage::Folder), state), glyphs::OpenFolder(folder_button, glyphs::Look::Hover)), 0);
    state.mouse.pressed = 2;
    frame = Build(Model(Stage::Folder), state);
    EXPECT_GE(IndexOfGlyph(frame, glyphs::OpenFolder(folder_button, glyphs::Look::Pressed)), 0);
    // The pressed picture has to replace the normal one, not lie on top of it.
    EXPECT_LT(IndexOfGlyph(frame, glyphs::OpenFolder(folder_button, glyphs::Look::Normal)), 0);
}

// A path of 3 + 18 x 11 + 12 = 213 characters is 1278 wide, nearly twice the window, so its
// tooltip has to wrap and becomes too tall for the usual places.
TEST(FolderScreen, TooltipHidesNoControl) {
    UiModel model = Model(Stage::Folder);
    model.data_folder = "D:\\";
    for (int i = 0; i < 18; ++i) model.data_folder += "Spiele und ";
    model.data_folder += "Nimbra_vanta";
    ScreenState state;
    state.mouse.hovered = 2;  // the path's tooltip item comes right after the window buttons
    state.mouse.hover_lasted = true;
    const Frame frame = Build(model, state);
    ExpectHit(frame, 2, WindowTarget::DragWindow, false, false);
    EXPECT_RECT(frame.hits[2].rect, 172.5, 391.02, 196, 15.96);
    // Three lines do not fit above the path beside "Install now", nor below it: the
    // box goes up until it covers no control.
    std::vector<const draw::Text*> lines;
    for (const draw::Text* t : All<draw::Text>(frame)) {
        // The field's own text may contain the same words, but it is clipped, which tells it apart
        // from the lines of the tooltip.
        if (t->text.find("Spiele") != std::string::npos && t->text != model.data_folder && !t->clip) lines.push_back(t);
    }
    ASSERT_EQ(lines.size(), 3u);
    const draw::FillRect* box = FindTooltipBox(frame);
    ASSERT_NE(box, nullptr);
    EXPECT_NEAR(box->rect.height, 3 * 15.96 + 4, 1e-3);
    // "Install now" starts at 377, so the box must end above that. The lower limit of 370 catches
    // a box that climbs further than this control makes it.
    EXPECT_LT(box->rect.y + box->rect.height, 377);  // above "Install now"
    EXPECT_GT(box->rect.y + box->rect.height, 370);  // and no higher than needed
    EXPECT_NEAR(lines[0]->rect.y, box->rect.y + 2, 1e-3);
    ExpectTooltipLook(frame, box->rect);
    ExpectHidesNoControl(frame, box->rect);
    std::string joined;
    for (const draw::Text* t : lines) joined += t->text;
    // The lines keep their blanks at the breaks, so joined they give the exact path.
    EXPECT_EQ(joined, model.data_folder);
}

// No bar means that no bar fill may be drawn at all, while 0 asks for one of zero width. No detail
// means that no muted text may be on the screen.
struct ProgressExpect {
    std::string title;
    std::string percent;
    std::optional<float> bar;
    std::optional<std::string> detail;
};

// Expects the title to start at 164.5 and the percentage to end at 640 whatever its length, so its
// left edge moves with the text. The detail line is found by its muted colour, which no other text
// on these screens may use.
void ExpectProgress(const Frame& frame, const ProgressExpect& e) {
    const draw::Text* title = FindText(frame, e.title);
    ASSERT_NE(title, nullptr) << e.title;
    EXPECT_RECT(title->rect, 164.5, 369.94, FakeWidth(e.title, 14, 600), 18.62);
    EXPECT_EQ(title->weight, 600);
    const draw::Text* percent = FindText(frame, e.percent);
    ASSERT_NE(percent, nullptr) << e.percent;
    const float w = FakeWidth(e.percent, 14, 600);
    EXPECT_RECT(percent->rect, 640 - w, 369.94, w, 18.62);
    const draw::FillRect* track = FillOf(frame, kTrack);
    ASSERT_NE(track, nullptr);
    EXPECT_RECT(track->rect, 165.5, 396.5, 473.5, 5);
    const draw::FillRect* bar = FillOf(frame, kBar);
    if (e.bar) {
        ASSERT_NE(bar, nullptr);
        EXPECT_RECT(bar->rect, 165.5, 396.5, *e.bar, 5);
        // The bar must come after the track, which has the same place and height and would cover
        // it.
        EXPECT_GT(IndexOf(frame, bar), IndexOf(frame, track));
    } else {
        EXPECT_EQ(bar, nullptr);
    }
    std::vector<const draw::Text*> muted;
    for (const draw::Text* t : All<draw::Text>(frame)) {
        if (t->colour == kMuted) muted.push_back(t);
    }
    if (e.detail) {
        ASSERT_EQ(muted.size(), 1u);
        EXPECT_EQ(muted[0]->text, *e.detail);
        EXPECT_RECT(muted[0]->rect, 164.5, 406.5, FakeWidth(*e.detail, 12, 400), 15.96);
    } else {
        EXPECT_TRUE(muted.empty());
    }
}

TEST(ProgressScreens, Table) {
    const std::string wait = "The installation will start as soon as the download is complete.";
    using Minutes = std::optional<std::uint64_t>;
    const DownloadWait none = DownloadWait::None, connection = DownloadWait::Connection, server = DownloadWait::Server;
    // The amounts appear only when both the total and the bytes done are above 0; otherwise the
    // detail is the waiting sentence. With a total of 0 there is no bar and the percentage stays
    // 0.00%, even if bytes have arrived. A wait changes the title while downloading but not while
    // checking.
    struct Case {
        const char* name;
        Stage stage;
        std::uint64_t done, total;
        Minutes minutes;
        DownloadWait waiting;
        const char* separator;
        ProgressExpect expect;
    } cases[] = {
        {"checking", Stage::Checking, 0, 0, {}, none, ".", {"Checking system requirements", "0.00%", {}, wait}},
        {"checking, a wait left over", Stage::Checking, 5, 10, {}, connection, ".",
         {"Checking system requirements", "50.00%", 236.75f, "0\u00A0MB of 0\u00A0MB, calculating time left\u2026"}},
        {"total unknown", Stage::Downloading, 0, 0, {}, none, ".", {"Downloading", "0.00%", {}, wait}},
        {"total unknown, bytes arriving", Stage::Downloading, 4096, 0, {}, none, ".", {"Downloading", "0.00%", {}, wait}},
        {"nothing yet, waiting", Stage::Downloading, 0, 3 * kGiB, {}, connection, ".",
         {"Waiting for Internet connection", "0.00%", 0.0f, wait}},
        {"server errors", Stage::Downloading, 0, 0, {}, server, ".", {"Retrying\u2026", "0.00%", {}, wait}},
        {"half, calculating", Stage::Downloading, 3 * kGiB / 2, 3 * kGiB, {}, none, ".",
         {"Downloading", "50.00%", 236.75f, "1,536\u00A0MB of 3,072\u00A0MB, calculating time left\u2026"}},
        {"half, one minute", Stage::Downloading, 3 * kGiB / 2, 3 * kGiB, 1, none, ".",
         {"Downloading", "50.00%", 236.75f, "1,536\u00A0MB of 3,072\u00A0MB, 1\u00A0min left"}},
        {"half, 10 min", Stage::Downloading, 3 * kGiB / 2, 3 * kGiB, 10, none, ".",
         {"Downloading", "50.00%", 236.75f, "1,536\u00A0MB of 3,072\u00A0MB, 10\u00A0min left"}},
        {"stalled", Stage::Downloading, 3 * kGiB / 2, 3 * kGiB, 10, connection, ".",
         {"Waiting for Internet connection", "50.00%", 236.75f, "1,536\u00A0MB of 3,072\u00A0MB, 10\u00A0min left"}},
        {"comma", Stage::Downloading, 85 * kMiB, 200 * kMiB, 4, none, ",",
         {"Downloading", "42,50%", 201.2375f, "85\u00A0MB of 200\u00A0MB, 4\u00A0min left"}},
        {"done above total", Stage::Downloading, 300 * kMiB, 200 * kMiB, 4, none, ".",
         {"Downloading", "150.00%", 473.5f, "300\u00A0MB of 200\u00A0MB, 4\u00A0min left"}},
        {"handed off", Stage::HandedOff, 200 * kMiB, 200 * kMiB, 1, none, ".",
         {"Downloading", "100.00%", 473.5f, "200\u00A0MB of 200\u00A0MB, 1\u00A0min left"}},
    };
    // The bar is the done share of 473.5: half gives 236.75, and 85 of 200 gives 201.2375. Above
    // the total the bar stops at 473.5 while the text goes on to 150.00%.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiModel model = Model(c.stage);
        model.done = c.done;
        model.total = c.total;
        model.waiting = c.waiting;
        ScreenState state;
        state.minutes_left = c.minutes;
        UiSettings settings;
        settings.numbers.decimal = c.separator;
        const Frame frame = Build(model, state, settings);
        ExpectCommonParts(frame, false);
        ExpectFooterTexts(frame);
        ExpectProgress(frame, c.expect);
        // The two window buttons are all that can be clicked while a download is shown.
        EXPECT_EQ(frame.hits.size(), 2u);
    }
}

// The percentage is printed as it comes, even -3.00% or 140.00%, while the bar is held between 0
// and 473.5. Until it is known, the stored 55 is ignored and both show 0.
TEST(ProgressScreens, Installing) {
    struct Case {
        bool known;
        float percent;
        const char* text;
        float bar;
    } cases[] = {
        {false, 55, "0.00%", 0},     {true, 42.5f, "42.50%", 201.2375f}, {true, 140, "140.00%", 473.5f},
        {true, -3, "-3.00%", 0},     {true, 100, "100.00%", 473.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        UiModel model = Model(Stage::Installing);
        model.install_percent_known = c.known;
        model.install_percent = c.percent;
        // A finished download must not count as install progress: taken from these values, the
        // unknown case would show 100.00%.
        model.done = model.total = 100;
        const Frame frame = Build(model);
        ExpectCommonParts(frame, false);
        ExpectProgress(frame, {"Installing Engine", c.text, c.bar, std::nullopt});
    }
}

TEST(CannotInstallScreen, Layout) {
    const Frame frame = Build(Model(Stage::CannotInstall));
    ExpectCommonParts(frame, true);
    for (const draw::Text* t : All<draw::Text>(frame)) EXPECT_NE(t->opacity, 0.4f) << t->text;
    EXPECT_EQ(FindText(frame, "Version: 16.0.3.1018"), nullptr);

    // "Cannot install Nimbra Desktop Android 16 (Beta) 64-bit" at 12 per character in 448.
    const draw::Text* l1 = FindText(frame, "Cannot install Nimbra\u00A0Desktop ");
    // The first line is 30 characters, 360 wide. The next word, held together by its no-break
    // space, would add 132 with its blank and pass 448, so the line breaks before it.
    const draw::Text* l2 = FindText(frame, "Android\u00A016 (Beta) 64-bit");
    ASSERT_NE(l1, nullptr);
    ASSERT_NE(l2, nullptr);
    EXPECT_RECT(l1->rect, 106, 121, 448, 31.92);
    EXPECT_RECT(l2->rect, 106, 152.92, 448, 31.92);
    EXPECT_EQ(l1->size, 24);
    EXPECT_EQ(l1->opacity, 1);
    // The body starts 10 below the title block, at 80 % opacity.
    std::vector<const draw::Text*> body;
    for (const draw::Text* t : All<draw::Text>(frame)) {
        if (t->size == 14) body.push_back(t);
    }
    ASSERT_EQ(body.size(), 2u);
    // The title block ends at 121 + 2 x 31.92 = 184.84, and 10 more gives 194.84. A longer title
    // would push the body down.
    EXPECT_RECT(body[0]->rect, 106, 194.84, 448, 18.62);
    EXPECT_FLOAT_EQ(body[0]->opacity, 0.8f);
    // The body is compared as a whole, so the test does not fix where its line breaks.
    EXPECT_EQ(body[0]->text + body[1]->text,
              "Your system does not meet the minimum requirements to run Android\u00A016 (Beta) 64-bit.");

    ASSERT_EQ(frame.no_drag_areas.size(), 4u);
    EXPECT_RECT(frame.no_drag_areas[0], 76, 389, 62.03, 25);
    // One area covers the whole block of text, not a single line: 2 x 31.92 = 63.84 for the title
    // and 2 x 18.62 = 37.24 for the body.
    EXPECT_RECT(frame.no_drag_areas[2], 106, 121, 448, 63.84);
    EXPECT_RECT(frame.no_drag_areas[3], 106, 194.84, 448, 37.24);

    ASSERT_EQ(frame.hits.size(), 3u);
    ExpectHit(frame, 2, UiEventKind::Exit, true, true);
    EXPECT_RECT(frame.hits[2].rect, 525, 373.7, 120, 50.6);
}

// A name without a friendlier title is put into the sentence unchanged. The pieces of size 24 are
// joined because the title may wrap.
TEST(CannotInstallScreen, OtherImageNameShownAsItIs) {
    UiModel model = Model(Stage::CannotInstall);
    model.image_name = "Q64";
    const Frame frame = Build(model);
    std::string title;
    for (const draw::Text* t : All<draw::Text>(frame)) {
        if (t->size == 24) title += t->text;
    }
    EXPECT_EQ(title, "Cannot install Nimbra\u00A0Desktop Q64 64-bit");
}

TEST(HitTesting, MainWindow) {
    const Frame frame = Build(Model(Stage::Start));
    EXPECT_EQ(HitTest(frame, 500, 400), 5u);        // the primary button
    EXPECT_EQ(HitTest(frame, 399, 373.7f), 5u);     // left and top edges belong to it
    EXPECT_EQ(HitTest(frame, 645, 400), std::nullopt);  // the right edge does not
    EXPECT_EQ(HitTest(frame, 600, 25), 0u);
    EXPECT_EQ(HitTest(frame, 300, 200), std::nullopt);

    // A point drags the window when it lies in a drag area and in neither a no-drag area nor a hit
    // item. The cases below take one point from each kind of exception.
    EXPECT_TRUE(IsDragPoint(frame, 300, 200));   // hero background
    EXPECT_TRUE(IsDragPoint(frame, 200, 430));   // footer background
    EXPECT_FALSE(IsDragPoint(frame, 20, 335));   // copyright
    EXPECT_FALSE(IsDragPoint(frame, 600, 335));  // version
    EXPECT_FALSE(IsDragPoint(frame, 30, 390));   // logo
    EXPECT_FALSE(IsDragPoint(frame, 500, 400));  // button
    EXPECT_FALSE(IsDragPoint(frame, 600, 25));   // minimize
    EXPECT_FALSE(IsDragPoint(frame, 0.5f, 0.5f));  // the edge is outside both drag areas
}

// The squares share the area from 5 to 10, so 7, 7 lies in both and goes to the one listed first.
// The point 10, 4 is just past the first square's right edge and above the second, and so hits
// nothing.
TEST(HitTesting, FirstRegisteredItemWins) {
    Frame frame;
    frame.hits = {HitItem{UiEventKind::Back, Rect{0, 0, 10, 10}, false, false},
                  HitItem{UiEventKind::Install, Rect{5, 5, 10, 10}, true, true}};
    EXPECT_EQ(HitTest(frame, 7, 7), 0u);
    EXPECT_EQ(HitTest(frame, 12, 12), 1u);
    EXPECT_EQ(HitTest(frame, 15, 15), std::nullopt);
    EXPECT_EQ(HitTest(frame, 10, 4), std::nullopt);
}

}  // namespace
}  // namespace nmb
