// What each popup and notice dialog shows, which dialogs the model wants open, and
// the layout of one dialog as a Frame (panel, shadow, texts and buttons).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "look/text.hpp"
#include "run/notice.hpp"
#include "ui/frame.hpp"
#include "ui/model.hpp"

namespace nmb {

enum class ButtonStyle : std::uint8_t {
    Primary = 0,    // blue filled
    Secondary = 1,  // white filled
    Link = 2,       // underlined blue text
};

struct DialogButton {
    std::string label;
    UiEventKind event = UiEventKind::Close;
    ButtonStyle style = ButtonStyle::Primary;
    bool operator==(const DialogButton&) const = default;
};

struct DialogContent {
    std::string title;
    std::string body;  // may hold line feeds
    std::vector<DialogButton> buttons;
    std::optional<std::string> note;  // under the label of each non-link button (icon dialogs)
    bool close_cross = false;
    bool icon = false;  // centred layout with the error icon
    bool alert = false;  // an error or a notice: screen readers announce it when it opens
    bool operator==(const DialogContent&) const = default;
};

// The dialog of the model's popup; nothing for Popup None.
std::optional<DialogContent> PopupDialog(const UiModel& model);

// A stand-alone notice in the display language.
DialogContent NoticeDialog(const Notice& notice);

struct DesiredDialog {
    DialogContent content;
    bool dimmed = false;  // every dialog but the last is dimmed and takes no clicks
    bool operator==(const DesiredDialog&) const = default;
};

// The dialogs that should be open, bottom first: the notice alone when there is
// one; else the popup's dialog, with ConfirmProceed above a VirtualizationOff one.
std::vector<DesiredDialog> DesiredDialogs(const UiModel& model, const std::optional<Notice>& notice);

// How many of the open dialogs (bottom first) stay open: the longest prefix that
// shows the same content as the desired list.
std::size_t KeptDialogCount(std::span<const DialogContent> open, std::span<const DesiredDialog> desired);

// An open dialog as the sync sees it.
struct OpenDialogView {
    DialogContent content;
    bool dimmed = false;
};

// What keeping the open dialog windows in step with the desired list takes; the
// window layer carries it out in this order: re-dim, raise, destroy, create.
struct DialogSyncPlan {
    std::size_t kept = 0;                // open dialogs that stay, bottom first
    std::vector<std::size_t> redimmed;   // kept ones whose dimmed flag changes (their mouse state is cleared)
    std::size_t removed = 0;             // the open dialogs after the kept ones, destroyed
    enum class Raise { Nothing, LastKept, Main };
    Raise raise = Raise::Nothing;        // brought to the foreground before the removal
    bool enable_main = false;            // the main window becomes the top: enabled before the removal
    std::vector<std::size_t> created;    // desired dialogs to create, in order
};

// `main_can_raise`: there is a main window and it is neither hidden (the hand-off)
// nor minimised, so it may take the foreground when it becomes the top.
DialogSyncPlan PlanDialogSync(std::span<const OpenDialogView> open, std::span<const DesiredDialog> desired,
                              bool has_main, bool main_can_raise);

// How an open dialog was drawn the last time.
struct DialogLook {
    bool dimmed = false;
    MouseView mouse;
    std::optional<HitTarget> focused;  // the keyboard focus, drawn when `ring` is set
    bool ring = false;
};

// Whether an open dialog is rasterised again: when it was never drawn, or its
// dimmed flag, hovered or pressed item (or lasting hover), or its keyboard focus
// changed. An open dialog's content never changes: a dialog with other content is
// another window.
bool NeedsRaster(const std::optional<DialogLook>& drawn, const DialogLook& now);

// Whose taskbar button flashes after a dialog was brought forward, when Windows
// kept another program in front (a background process may not take the
// foreground): the main window's, as the dialogs it owns have none; a dialog
// without a shown main window (a notice, or during the hand-off) has its own.
enum class Attention { None, MainWindow, Dialog };
Attention AttentionFor(bool dialog_in_front, bool main_shown);

// One dialog's Frame: canvas = panel + 31 on every side for the shadow, opaque
// rectangle = the panel, no drag areas. A dimmed dialog is faded and has no hit items.
// In a right-to-left language the title and body lines of a standard dialog end
// flush at the right.
Frame LayoutDialog(const DialogContent& content, bool dimmed, const MouseView& mouse, const MeasureTextFn& measure,
                   bool right_to_left = false);

}  // namespace nmb
