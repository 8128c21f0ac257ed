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

// One dialog's Frame: canvas = panel + 31 on every side for the shadow, opaque
// rectangle = the panel, no drag areas. A dimmed dialog is faded and has no hit items.
// In a right-to-left language the title and body lines of a standard dialog end
// flush at the right.
Frame LayoutDialog(const DialogContent& content, bool dimmed, const MouseView& mouse, const MeasureTextFn& measure,
                   bool right_to_left = false);

}  // namespace nmb
