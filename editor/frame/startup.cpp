// Start-up and closing. The machine checks come before anything is changed; the initialisation
// steps run in a fixed order, each failure ending the program with its own exit code and its
// message on the DOS console, so a user can tell from the code alone what is missing.
#include "editor/frame/startup.h"

#include "editor/display/graphics.h"
#include "editor/display/renderer.h"
#include "editor/display/views.h"
#include "editor/document/bmp.h"
#include "editor/document/files.h"
#include "editor/document/image.h"
#include "editor/document/planes.h"
#include "editor/editing/panels.h"
#include "editor/editing/pen.h"
#include "editor/frame/modes.h"
#include "editor/frame/state.h"
#include "editor/input/input.h"
#include "editor/palette/panel.h"
#include "editor/palette/resident.h"
#include "editor/restore/mode.h"
#include "editor/restore/store.h"
#include "editor/text/text.h"
#include "machine/ports.h"
#include "machine/services.h"

namespace editor {

namespace {

constexpr uint16_t kMsWordProtectionEnable = 0x0001;
constexpr uint16_t kFlagsHighBits = 0x7000; // FLAGS bits 12..14: IOPL and NT
constexpr uint8_t kMinimumDosMajor = 3;

constexpr uint16_t kMcbSize = 3; // size word of a memory control block, in paragraphs

constexpr uint8_t kPanelColour = 8;
constexpr uint16_t kSideStripFirstColumn = kCanvasWidth / 8; // byte column 120

constexpr const char* kImageName = "IMAGE.VEL";

// A refusal before anything has been set up: the message through DOS, then termination.
[[noreturn]] void refuse(const char* message_with_dollar, uint8_t code) {
    pc98::int21_print_string(message_with_dollar);
    pc98::int21_terminate(code);
}

bool processor_supported() {
    // An 8086 or 80186 pushes SP as it is after the decrement.
    const uint16_t sp = pc98::cpu_sp();
    if (pc98::cpu_push_sp_pop() != sp) {
        return false;
    }
    // Protected or virtual-8086 mode: at least an 80386 under a memory manager.
    if ((pc98::cpu_smsw() & kMsWordProtectionEnable) != 0) {
        return true;
    }
    // An 80286 in real mode keeps FLAGS bits 12..14 clear whatever is loaded.
    return (pc98::cpu_flags_roundtrip(kFlagsHighBits) & kFlagsHighBits) != 0;
}

uint8_t fail(const char* message, uint8_t code) {
    console_write(message);
    return code;
}

constexpr uint16_t kAccessDenied = 0x05; // DOS error code

// A complete copy that DOS would not rename into place (a read-only directory refuses it with
// access denied): named, with the error, so that a user knows the picture is there. The copy
// is left as it is.
void report_unrecovered_copy(const char* what, const char* target) {
    const char* copy = nullptr;
    const uint16_t error = unrecovered_copy(copy);
    if (error == 0) {
        return;
    }
    console_write(what);
    console_write(copy);
    console_write(", complete\r\nCannot rename it to ");
    console_write(target);
    console_write(": DOS error ");
    console_write_hex_byte(static_cast<uint8_t>(error));
    console_write(error == kAccessDenied ? "h (access denied); left as it is\r\n"
                                         : "h; left as it is\r\n");
}

// Side strip and panel in colour 8: every byte written through the GRCG in TDW mode takes the
// tiles, so the value written does not matter.
void paint_interface_areas() {
    set_tile_colour(kPanelColour);
    set_write_mode(0);
    set_plane_mask(0);
    grcg_on();
    for (uint16_t row = 0; row < kCanvasHeight; ++row) {
        for (uint16_t column = kSideStripFirstColumn; column < kVramRowBytes; ++column) {
            vram_write_byte(row, column, 0xFF);
        }
    }
    for (uint16_t row = kCanvasHeight; row < kScreenHeight; ++row) {
        for (uint16_t column = 0; column < kVramRowBytes; ++column) {
            vram_write_byte(row, column, 0xFF);
        }
    }
    grcg_off();
}

} // namespace

void reset_frame_state() {
    reset_modes_state();
}

uint16_t first_free_paragraph() {
    return pc98::paragraph_after_stack(pc98::cpu_ss(), pc98::cpu_sp());
}

uint16_t free_paragraphs() {
    const uint16_t psp = pc98::int21_get_psp();
    const uint16_t block = pc98::peekw(static_cast<uint16_t>(psp - 1), kMcbSize);
    const auto used = static_cast<uint16_t>(first_free_paragraph() - psp);
    // A block that ends before the stack's top has nothing free behind the stack.
    return used > block ? 0 : static_cast<uint16_t>(block - used);
}

void reset_program_state() {
    reset_frame_state();
    reset_document_state();
    reset_display_state();
    reset_text_state();
    reset_input_state();
    reset_editing_state();
    reset_palette_state();
    reset_palette_panel_state();
    reset_restore_state();
}

void program_entry() {
    reset_program_state();
    if ((pc98::peekb(0, pc98::kBiosHiresFlag) & pc98::kBiosHiresBit) == 0) {
        refuse("Not hires machine\r\n$", kExitNotHires);
    }
    if (!processor_supported()) {
        refuse("Unsupported CPU\r\n$", kExitUnsupportedCpu);
    }
    if (pc98::int21_get_version().major < kMinimumDosMajor) {
        refuse("Unsupported DOS version\r\n$", kExitUnsupportedDos);
    }
    const uint8_t code = main_routine();
    restore_buffer_shutdown();
    pc98::int21_terminate(code);
}

uint8_t main_routine() {
    const uint8_t code = start_up();
    if (code != 0) {
        return code;
    }
    main_loop();
    mouse_hide();
    fill_screen(' ');
    show_function_row();
    port_out_byte(pc98::kPortGdcCommand, pc98::kGdcStop);
    return kExitQuit;
}

uint8_t start_up() {
    const uint8_t code = initialise();
    if (code != 0) {
        return code;
    }
    port_out_byte(pc98::kPortGdcCommand, pc98::kGdcStart);
    set_up_screen();
    put_string(69, 0, "IMAGE");
    mouse_show();
    enter_current_mode();
    return 0;
}

uint8_t initialise() {
    const uint8_t code = initialise_before_image();
    if (code != 0) {
        return code;
    }
    // A save or an export cut short between its renames left the file under its copy's name.
    if (recover_image(kImageName) != 0) {
        console_write("Image recovered from interrupted save\r\n");
    } else {
        report_unrecovered_copy("Image of an interrupted save in ", kImageName);
    }
    if (recover_bmp(kBmpName) != 0) {
        console_write("Bitmap recovered from interrupted export\r\n");
    } else {
        report_unrecovered_copy("Bitmap of an interrupted export in ", kBmpName);
    }
    console_write("Loading image...\r\n");
    if (read_image(kImageName) == 0) {
        return fail("Failed to load image\r\n", kExitNoImage);
    }
    return 0;
}

uint8_t initialise_before_image() {
    if (free_paragraphs() < document_size()) {
        return fail("Not enough memory\r\n", kExitNoMemory);
    }
    assign_planes(first_free_paragraph());

    if (!mouse_reset()) {
        return fail("Mouse driver not found\r\n", kExitNoMouse);
    }
    console_write("Mouse driver found\r\n");

    const uint16_t palette = find_resident_palette();
    if (palette == 0) {
        return fail("Resident palette not found\r\n", kExitNoResidentPalette);
    }
    set_resident_palette_segment(palette);
    console_write("Resident palette: ");
    console_write_hex_word(palette);
    console_write("\r\n");

    if (restore_buffer_init() == 0) {
        return fail("Failed to init restore function\r\n", kExitNoRestore);
    }

    fill_initial_planes();
    load_default_palette();
    return 0;
}

void set_up_screen() {
    hide_function_row();
    fill_screen(' ');
    put_char(1, 24, '>');
    show_status_message("Loaded.");
    paint_interface_areas();
    draw_source_label();
    draw_layer_indicator();
    draw_palette_panel();
    draw_protection_panel();
    draw_brush_buttons();
    draw_tool_buttons();
    draw_restore_list();
    set_view_mode(1);
}

} // namespace editor
