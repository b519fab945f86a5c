// The command keyboard of edit mode. Commands are chosen by the scan code alone; the keyboard
// BIOS gives SHIFT and CTRL function keys scan codes of their own. Every key, with or without a
// command, echoes its scan code behind the last status message, which is how a user sees that a
// key arrived.
#include "editor/frame/keys.h"

#include "editor/display/renderer.h"
#include "editor/display/views.h"
#include "editor/document/bmp.h"
#include "editor/document/image.h"
#include "editor/editing/pen.h"
#include "editor/frame/modes.h"
#include "editor/input/input.h"
#include "editor/palette/panel.h"
#include "editor/restore/mode.h"
#include "editor/restore/store.h"
#include "editor/text/prompt.h"
#include "editor/text/text.h"
#include "machine/ports.h"

namespace editor {

namespace {

namespace scan = pc98::key;

void save_image() {
    show_status_message("Saving...");
    show_status_message(write_image("IMAGE.VEL") != 0 ? "Saved." : "Failed to save.");
}

void save_bmp() {
    show_status_message("Saving BMP...");
    show_status_message(export_bmp(kBmpName) != 0 ? "BMP Saved." : "Failed to save BMP.");
}

} // namespace

uint16_t edit_mode_key(uint16_t key_word) {
    const auto code = static_cast<uint8_t>(key_word >> 8);
    uint16_t result = kGoOn;
    bool discard = false;

    mouse_hide();
    switch (code) {
    case scan::q:
        if (ask_yes_no(0, "Quit?") == 1) {
            result = kQuit;
        }
        break;
    case scan::up:
    case scan::left:
    case scan::right:
    case scan::down:
        if (get_view_mode() != kWholeView) {
            if (code == scan::up) {
                scroll_up(1);
            } else if (code == scan::left) {
                scroll_left(1);
            } else if (code == scan::right) {
                scroll_right(1);
            } else {
                scroll_down(1);
            }
        }
        break;
    case scan::f1:
        set_pen_colour(static_cast<uint8_t>((get_pen_colour() + 1) & 0x0F));
        break;
    case scan::f2:
        set_draw_layer(static_cast<uint8_t>((get_draw_layer() + 1) & 0x01));
        break;
    case scan::f3:
        set_view_mode(get_view_mode() == kWholeView ? kZoomView : kWholeView);
        discard = true;
        break;
    case scan::f4: {
        const uint8_t source = get_display_source();
        set_display_source(source == kLastDisplaySource ? kSourceComposite
                                                        : static_cast<uint8_t>(source + 1));
        discard = true;
        break;
    }
    case scan::f9:
        switch_mode(restore_mode);
        result = kSwitchedMode;
        break;
    case scan::f10:
        save_image();
        break;
    case scan::ctrl_f4:
        set_backdrop_colour(static_cast<uint8_t>((get_backdrop_colour() + 1) & 0x0F));
        discard = true;
        break;
    case scan::ctrl_f9:
        take_snapshot();
        draw_restore_list();
        break;
    case scan::ctrl_f10:
        save_bmp();
        break;
    default:
        break;
    }
    echo_scan_code(code);
    mouse_show();
    if (discard) {
        discard_pending_input();
    }
    return result;
}

} // namespace editor
