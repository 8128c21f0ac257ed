/*
 * Decides which dialogs belong on screen, plans the way there from the open ones, and lays each
 * one out as a frame. The model's popup or a notice becomes a DialogContent; DesiredDialogs stacks
 * these from bottom to top, and PlanDialogSync compares that stack with the open one to say what
 * to keep, remove, redim and create. LayoutDialog then measures a content, sizes the panel around
 * it and records drawing commands and hits. Nothing is kept between calls: the caller holds the
 * open dialogs and the look last drawn.
 */
#include "ui/dialogs.hpp"

#include <algorithm>

#include "base/format.hpp"
#include "look/strings.hpp"
#include "ui/images.hpp"
#include "ui/widgets.hpp"

namespace nmb {

namespace {

std::string Text(std::size_t index) { return std::string(LocalizedText(index)); }

DialogButton Button(std::size_t label, UiEventKind event, ButtonStyle style) {
    return DialogButton{Text(label), event, style};
}

// Messages with "%1" (GB) and "%2" (drive).
std::string SpaceText(std::size_t index, const UiModel& model) {
    std::string text = InsertValue(LocalizedText(index), "%1", Decimal(model.required_gb));
    return InsertValue(text, "%2", model.required_drive);
}

// Leaves icon and note untouched, and alert for DialogFor or the caller to set.
DialogContent Standard(std::size_t title, std::string body, std::vector<DialogButton> buttons, bool cross) {
    DialogContent content;
    content.title = Text(title);
    content.body = std::move(body);
    content.buttons = std::move(buttons);
    content.close_cross = cross;
    return content;
}

std::optional<DialogContent> ContentFor(const UiModel& model, const Popup& popup) {
    using enum UiEventKind;
    switch (popup.kind) {
        case PopupKind::None: return std::nullopt;
        case PopupKind::VirtualizationOff: {
            DialogContent content;
            content.title = Text(70);
            content.body = Text(71);
            content.buttons = {Button(72, EnableVirtualization, ButtonStyle::Primary),
                               Button(74, ProceedAnyway, ButtonStyle::Link)};
            // The note is drawn inside the button box, under its label, and only the icon layout
            // draws it.
            content.note = Text(73);
            content.close_cross = true;
            content.icon = true;
            return content;
        }
        case PopupKind::ConfirmProceed:
            return Standard(75, Text(76), {Button(77, Confirm, ButtonStyle::Primary), Button(26, Cancel, ButtonStyle::Secondary)},
                            true);
        case PopupKind::NotEnoughSpace:
            // Found by the checks before anything was installed: the title says what is wrong.
            if (model.tags.folder_changeable) {
                return Standard(67, SpaceText(28, model),
                                {Button(30, BrowseFolder, ButtonStyle::Primary), Button(31, Close, ButtonStyle::Secondary)},
                                true);
            }
            // With the folder fixed there is nothing to browse for, so the first button tries
            // again instead, and the body gets a second line.
            return Standard(67, Format("{}\n{}", SpaceText(29, model), LocalizedText(56)),
                            {Button(111, Retry, ButtonStyle::Primary), Button(31, Close, ButtonStyle::Secondary)}, true);
        case PopupKind::InsufficientRam:
            return Standard(32, InsertValue(LocalizedText(33), "%1", "8"), {Button(31, Close, ButtonStyle::Primary)}, true);
        case PopupKind::DownloadFailed:
            // The one popup here without a close cross, which leaves its two buttons as the
            // choices shown.
            return Standard(23, Text(24), {Button(25, Retry, ButtonStyle::Primary), Button(26, Cancel, ButtonStyle::Secondary)},
                            false);
        case PopupKind::MinimizePrompt:
            return Standard(57, Text(58), {Button(59, Yes, ButtonStyle::Primary), Button(60, No, ButtonStyle::Secondary)}, true);
        case PopupKind::CannotUseFolder: {
            // Payloads below kVerdictIsInstallDir get the text with the list of characters on an
            // indented second line; the others get the plain text 64.
            const bool character = popup.payload < kVerdictIsInstallDir;
            std::string body = character ? Format("{}\n\t{}", LocalizedText(66), "&  <  >  \"  '  ^") : Text(64);
            return Standard(63, std::move(body), {Button(65, Confirm, ButtonStyle::Primary)}, true);
        }
        case PopupKind::InsufficientSpace:
            return Standard(67, Text(68), {Button(69, Confirm, ButtonStyle::Primary)}, true);
        case PopupKind::InstallFailed:
        case PopupKind::InstallFailedWithCode: {
            // Both kinds share this branch, because the optional code alone decides whether a
            // number reaches the detail text. Widening to 64 bits keeps the sign.
            const std::optional<std::int32_t> code = popup.error_code();
            std::string body = ErrorDetailText(LocalizedText(model.upgrade ? 49 : 34), LocalizedText(37),
                                               code ? std::optional<std::int64_t>(*code) : std::nullopt);
            return Standard(model.upgrade ? 48 : 27, std::move(body),
                            {Button(111, Retry, ButtonStyle::Primary), Button(31, Close, ButtonStyle::Secondary)}, true);
        }
    }
    return std::nullopt;
}

// Every popup but the two questions reports a failure.
std::optional<DialogContent> DialogFor(const UiModel& model, const Popup& popup) {
    // The popup is passed apart from the model so that DesiredDialogs can also build a dialog that
    // is not the model's current popup.
    std::optional<DialogContent> content = ContentFor(model, popup);
    if (content) content->alert = popup.kind != PopupKind::ConfirmProceed && popup.kind != PopupKind::MinimizePrompt;
    return content;
}

struct ButtonColours {
    Colour fill;
    Colour border;
    Colour text;
};

// Pressed wins over hovered. Every style but Primary gets the light colours, so a Link button
// drawn as a box looks like a Secondary one.
ButtonColours ColoursFor(ButtonStyle style, bool hovered, bool pressed) {
    if (style == ButtonStyle::Primary) {
        const Colour c = pressed ? kBluePressed : hovered ? kBlueHover : kBlue;
        return {c, c, kWhite};
    }
    const Colour c = pressed ? 0xFFEAEAEA : hovered ? 0xFFF1F1F1 : kWhite;
    return {c, c, kTrack};
}

// Points into the content's button list, so it must not outlive the DialogContent being laid out.
struct PlacedButton {
    const DialogButton* button;
    Rect rect;
};

}  // namespace

std::optional<DialogContent> PopupDialog(const UiModel& model) { return DialogFor(model, model.popup); }

DialogContent NoticeDialog(const Notice& notice) {
    DialogContent content;
    content.title = Text(static_cast<std::size_t>(notice.title_message));
    content.body = Text(static_cast<std::size_t>(notice.body_message));
    content.buttons = {Button(static_cast<std::size_t>(notice.button_message), UiEventKind::Exit, ButtonStyle::Primary)};
    content.close_cross = notice.close_cross;
    content.alert = true;
    return content;
}

// The list runs from the bottom dialog to the top one, and a notice replaces whatever the popup
// would show. ConfirmProceed lies over the question that led to it, so that dialog is built again
// below. Moving from VirtualizationOff to ConfirmProceed thus keeps the lower dialog, dims it and
// creates one more.
std::vector<DesiredDialog> DesiredDialogs(const UiModel& model, const std::optional<Notice>& notice) {
    std::vector<DesiredDialog> list;
    if (notice) {
        list.push_back(DesiredDialog{NoticeDialog(*notice), false});
        return list;
    }
    if (model.popup.kind == PopupKind::ConfirmProceed) {
        if (auto below = DialogFor(model, Popup::Of(PopupKind::VirtualizationOff))) {
            list.push_back(DesiredDialog{std::move(*below), false});
        }
    }
    if (auto top = DialogFor(model, model.popup)) list.push_back(DesiredDialog{std::move(*top), false});
    // Written as i + 1 < size because size() - 1 would wrap round on an empty list.
    for (std::size_t i = 0; i + 1 < list.size(); ++i) list[i].dimmed = true;
    return list;
}

// Counts the matching dialogs from the bottom up. The first difference ends the count, so a dialog
// above a changed one is not kept even if it is itself unchanged.
std::size_t KeptDialogCount(std::span<const DialogContent> open, std::span<const DesiredDialog> desired) {
    std::size_t kept = 0;
    while (kept < open.size() && kept < desired.size() && open[kept] == desired[kept].content) ++kept;
    return kept;
}

DialogSyncPlan PlanDialogSync(std::span<const OpenDialogView> open, std::span<const DesiredDialog> desired,
                              bool has_main, bool main_can_raise) {
    std::vector<DialogContent> contents;
    contents.reserve(open.size());
    for (const OpenDialogView& dialog : open) contents.push_back(dialog.content);
    DialogSyncPlan plan;
    plan.kept = KeptDialogCount(contents, desired);
    // Dimming is not part of the content, so a kept dialog whose dimming changed is redrawn in
    // place rather than replaced.
    for (std::size_t i = 0; i < plan.kept; ++i) {
        if (open[i].dimmed != desired[i].dimmed) plan.redimmed.push_back(i);
    }
    plan.removed = open.size() - plan.kept;
    // Only a removal changes what is raised or enabled. With A and B open and only A wanted, kept
    // is 1, removed is 1, A loses its dimming and is raised. When no dialog is kept, the main
    // window takes that part, if there is one.
    if (plan.removed > 0) {
        if (plan.kept > 0) {
            plan.raise = DialogSyncPlan::Raise::LastKept;
        } else if (has_main) {
            plan.enable_main = true;
            if (main_can_raise) plan.raise = DialogSyncPlan::Raise::Main;
        }
    }
    // These are indices into desired, lowest dialog first, so creating them in this order builds
    // the stack upwards.
    for (std::size_t i = plan.kept; i < desired.size(); ++i) plan.created.push_back(i);
    return plan;
}

// A look that was never drawn needs drawing. After that only the parts compared here count, so a
// new part of DialogLook that alters the picture has to be added to the test.
bool NeedsRaster(const std::optional<DialogLook>& drawn, const DialogLook& now) {
    if (!drawn) return true;
    return drawn->dimmed != now.dimmed || drawn->mouse.hovered != now.mouse.hovered ||
           drawn->mouse.pressed != now.mouse.pressed || drawn->mouse.hover_lasted != now.mouse.hover_lasted ||
           drawn->focused != now.focused || drawn->ring != now.ring;
}

Attention AttentionFor(bool dialog_in_front, bool main_shown) {
    if (dialog_in_front) return Attention::None;
    return main_shown ? Attention::MainWindow : Attention::Dialog;
}

// Wraps and measures the texts first, since the content width c follows from them and from the
// buttons, then places everything, sizes the frame and draws. Content starts at x 52: the panel's
// offset of 31 plus an inset of 21.
Frame LayoutDialog(const DialogContent& content, bool dimmed, const MouseView& mouse, const MeasureTextFn& measure,
                   bool right_to_left) {
    Frame frame;
    FrameBuilder b(frame, mouse, measure, right_to_left);
    const bool icon = content.icon;
    const float title_size = icon ? 16 : 18;
    const float body_size = icon ? 14 : 16;
    const float max_width = icon ? 310 : 340;

    // A standard dialog's title shares its first line with the close cross at C + 32.
    // Wrapped 30 narrower it ends 10 before the cross, since C is at least its width
    // + 30; the icon layout puts the title below the picture, clear of the cross.
    const float title_width = !icon && content.close_cross ? max_width - 30 : max_width;
    const std::vector<std::string> title = WrapText(content.title, title_size, 600, title_width, true, measure);
    const std::vector<std::string> body = WrapText(content.body, body_size, 400, max_width, true, measure);
    const LineExtent title_extent = WidestLine(title, title_size, 600, measure);
    const LineExtent body_extent = WidestLine(body, body_size, 400, measure);
    const float tw = title_extent.width;
    const float bw = body_extent.width;

    // Icon dialogs keep their Link buttons apart, as a text under the boxes.
    std::vector<const DialogButton*> boxes;
    const DialogButton* link = nullptr;
    for (const DialogButton& button : content.buttons) {
        if (icon && button.style == ButtonStyle::Link) {
            // Only the first Link button gets a place under the boxes; a further one would not be
            // drawn.
            if (!link) link = &button;
        } else {
            boxes.push_back(&button);
        }
    }

    float c = 0;
    float panel_height = 0;
    bool stacked = false;
    Rect title_rect;
    Rect body_rect;
    Rect link_rect;
    std::vector<PlacedButton> placed;
    if (!icon) {
        std::vector<float> widths;
        float row = 0;
        for (const DialogButton* button : boxes) {
            widths.push_back(std::max(measure(button->label, 16, 600) + 42, 140.0f));
            row += widths.back();
        }
        // The gaps are added only when there are boxes, as size() - 1 would wrap at zero. Labels
        // 60 and 90 wide both give boxes of 140, so the row is 295 and fits in 340; labels 150 and
        // 160 wide give 409 and are stacked.
        if (!boxes.empty()) row += 15 * static_cast<float>(boxes.size() - 1);
        stacked = row > max_width;
        // Each term is capped, so c stays within max_width. A title 200 wide, a body 260 wide and
        // a row of 295 give 295.
        c = std::max({std::min(tw + 30, max_width), std::min(bw, max_width), std::min(row, max_width)});
        const float th = static_cast<float>(title.size()) * 23.94f;
        // At least 20 is reserved for the title because the close cross beside it is 20 high. One
        // title line puts the body at 85.94; two body lines then put the buttons at 148.5.
        const float by = 47 + std::max(th, 20.0f) + 15;
        const float body_height = static_cast<float>(body.size()) * 21.28f;
        const float bt = by + body_height + 20;
        // Right-to-left titles end flush right: short of the cross by the same 30.
        title_rect = Rect{52, 47, right_to_left && content.close_cross ? c - 30 : c, th};
        body_rect = Rect{52, by, c, body_height};
        float area = 36;
        if (stacked) {
            // Room for two boxes, which take 51 + 36 = 87; more than two need a larger area.
            // Stacking implies a row wider than max_width, so c equals max_width and the
            // full-width boxes fit.
            area = 90;
            for (std::size_t i = 0; i < boxes.size(); ++i) {
                placed.push_back({boxes[i], Rect{52, bt + static_cast<float>(i) * 51, max_width, 36}});
            }
        } else {
            // Boxes are set from the right edge leftwards, so the first button ends up rightmost.
            // With c 295 and two boxes of 140 they start at 207 and 52.
            float x = 52 + c;
            for (std::size_t i = 0; i < boxes.size(); ++i) {
                x -= widths[i];
                placed.push_back({boxes[i], Rect{x, bt, widths[i], 36}});
                x -= 15;
            }
        }
        panel_height = bt + area + 21 - 31;
    } else {
        const float lw = link ? measure(link->label, 16, 600) : 0;
        // The lower bound is the fixed box width of 300, so the boxes never stick out of the
        // content.
        c = std::min(std::max({lw, tw, bw, 300.0f}), 310.0f);
        const float th = static_cast<float>(title.size()) * 21.28f;
        const float bh = static_cast<float>(body.size()) * 18.62f;
        title_rect = Rect{(c - tw) * 0.5f + 52, 149, tw, th};
        body_rect = Rect{(c - bw) * 0.5f + 52, 164 + th, bw, bh};
        const float bt = 164 + th + bh + 20;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            placed.push_back({boxes[i], Rect{(c - 300) * 0.5f + 52, bt + static_cast<float>(i) * 63.92f, 300, 47.92f}});
        }
        const float count = static_cast<float>(boxes.size());
        // Boxes are 63.92 apart, which is 47.92 of height and a gap of 16, so this is the bottom
        // of the last box plus 8.16. One box gives bt + 56.08, and a link below it makes that bt +
        // 105.36.
        float e = bt + std::max(count - 1, 0.0f) * 16 + count * 47.92f + 8.16f;
        if (link) {
            link_rect = Rect{(c - lw) * 0.5f + 52, e + 16, lw, 21.28f};
            e = e + 16 + 21.28f + 12;
        }
        panel_height = e + 21 - 31;
    }

    // The panel adds the inset of 21 on both sides, and the frame a margin of 31 all round for the
    // shadow. A c of 340 gives a panel 382 wide in a frame 444 wide.
    const Rect panel{31, 31, c + 42, panel_height};
    frame.width = panel.width + 62;
    frame.height = panel.height + 62;
    frame.opaque = panel;

    b.ShadowOf(panel, 270, 3, 12, 0x99000000, 0.35f);
    b.Fill(panel, kPanel);
    b.Outline(panel, kEdge, 1);
    if (content.close_cross) {
        // The cross ends at c + 52, flush with the right edge of the content.
        b.ImageButton(images::kExitClose, Rect{c + 32, 47, 20, 20}, UiEventKind::CloseDialog, true);
    }
    if (icon) b.Picture(images::error_icon_72, Rect{(c - 72) * 0.5f + 52, 67, 72, 72});
    b.Block(title, title_rect.x, title_rect.y, title_rect.width, title_size, 600, kWhite, 1, icon);
    b.Block(body, body_rect.x, body_rect.y, body_rect.width, body_size, 400, kBodyText, 1, icon);

    for (const PlacedButton& item : placed) {
        const Rect& r = item.rect;
        // The hit is added before the box is drawn because its index tells whether the button is
        // hovered or pressed, which picks the fill.
        const std::size_t index = b.AddHit(item.button->event, r, false, !icon, ControlKind::Button,
                                           item.button->style == ButtonStyle::Primary);
        const ButtonColours colours = ColoursFor(item.button->style, b.Hovered(index), b.Pressed(index));
        b.Fill(r, colours.fill);
        if (!icon) {
            b.Outline(r, colours.border, 2);
            const float size = stacked ? 15 : 16;
            // Stacked boxes have a fixed width, so a long label must be shortened; in a row the
            // box was sized from its label.
            const std::string label =
                stacked ? EllipsizeEnd(item.button->label, size, 600, r.width, measure) : item.button->label;
            const float lh = LineHeight(size);
            b.Label(label, Rect{r.x, r.y + (36 - lh) * 0.5f, r.width, lh}, size, 600, colours.text, 1, std::nullopt,
                    false, draw::Align::Centre);
        } else {
            const float w = measure(item.button->label, 14, 700);
            // Centres the label, a gap of 4 and the picture of 16 as one unit. In a box 300 wide,
            // a label of 100 starts at 90 and the picture ends at 210, leaving 90 on both sides.
            const float label_x = r.x + 16 + ((r.width - 32) - (w + 20)) * 0.5f;
            b.Label(item.button->label, Rect{label_x, r.y + 8, w, 18.62f}, 14, 700, colours.text);
            b.Picture(images::link, Rect{label_x + w + 4, r.y + 9.31f, 16, 16});
            if (content.note && !content.note->empty()) {
                const float nw = measure(*content.note, 10, 100);
                b.Label(*content.note, Rect{r.x + 16 + ((r.width - 32) - nw) * 0.5f, r.y + 26.62f, nw, 13.3f}, 10, 100,
                        colours.text);
            }
        }
    }
    if (link) {
        b.AddHit(link->event, link_rect, true, true, ControlKind::Link);
        b.Label(link->label, link_rect, 16, 600, kBlue, 1, std::nullopt, true);
    }

    if (dimmed) {
        // Drawn last so that it covers the whole content, and one pixel inside the panel so that
        // the outline keeps its colour.
        b.FadeOver(Rect{32, 32, panel.width - 2, panel.height - 2}, kPanel, 0.4f);
        // Still read out (as unavailable), never hit.
        for (HitItem& hit : frame.hits) hit.available = false;
    }
    return frame;
}

}  // namespace nmb
