// The colour-protection grid with its switches, the brush buttons and the tool buttons. The
// panels keep the pen's settings; the pen asks for them through the queries at the end.
#include "editor/editing/panels.h"

#include "editor/display/primitives.h"
#include "editor/frame/records.h"

namespace editor {

namespace {

// The shape a brush button shows; strokes are one pixel wide whatever is selected.
struct Brush {
    uint16_t width;
    uint16_t height;
    const uint8_t* bitmap;
};

constexpr uint8_t kBrushDisc[] = {0x30, 0x78, 0xFC, 0xFC, 0x78, 0x30};
constexpr uint8_t kBrushRound4[] = {0x60, 0xF0, 0xF0, 0x60};
constexpr uint8_t kBrushCross[] = {0x40, 0xE0, 0x40};
constexpr uint8_t kBrushSquare2[] = {0xC0, 0xC0};
constexpr uint8_t kBrushDot[] = {0x80};

constexpr Brush kBrushes[5] = {
    {6, 6, kBrushDisc},    {4, 4, kBrushRound4}, {3, 3, kBrushCross},
    {2, 2, kBrushSquare2}, {1, 1, kBrushDot},
};
constexpr uint8_t kBrushCount = 5;

constexpr uint8_t kToolIds[2] = {0, 1};   // pen, eraser
constexpr uint8_t kToolIcons[2] = {3, 4}; // pen nib, eraser

struct PanelsState {
    uint8_t protection[2][16];
    uint8_t bypass[2];
    uint8_t mask_lock;
    uint8_t selected_brush;
    uint8_t selected_tool;
};

constexpr PanelsState kPanelsAtStart = {{}, {0, 0}, 0, 4, 0};

PanelsState panels = kPanelsAtStart;

constexpr uint8_t kLight = 15;
constexpr uint8_t kDark = 0;
constexpr uint8_t kFace = 8;
constexpr uint8_t kIconNormal = 0x0F;
constexpr uint8_t kIconInverted = 0xF0;

constexpr uint8_t kIconInvert = 0;
constexpr uint8_t kIconBypass = 1;
constexpr uint8_t kIconMaskLock = 2;

constexpr uint16_t kGridLeft = 304;
constexpr uint16_t kGridTop = 616;
constexpr uint16_t kLayerPitch = 48;
constexpr uint16_t kSwitchX = 432;
constexpr uint16_t kMaskLockX = 416;
constexpr uint16_t kMaskLockY = 648;

constexpr uint16_t kButtonsLeft = 512;
constexpr uint16_t kBrushTop = 616;
constexpr uint16_t kToolTop = 634;
constexpr uint16_t kButtonPitch = 18;

// The boxes that take a press. A press inside one belongs to that panel even where it hits no
// button (between the cells, below the layer-1 grid) and does nothing.
constexpr uint16_t kProtectionRight = kSwitchX + 15; // 447: the switches' right edge
constexpr uint16_t kProtectionBottom = 727;
constexpr uint16_t kBrushesRight = kButtonsLeft + kButtonPitch * kBrushCount - 1; // 601
constexpr uint16_t kBrushesBottom = kBrushTop + kButtonPitch - 1;                 // 633
constexpr uint16_t kToolsRight = kButtonsLeft + kButtonPitch * 2 - 1;             // 547
constexpr uint16_t kToolsBottom = kToolTop + kButtonPitch - 1;                    // 651

uint16_t u16(int v) {
    return static_cast<uint16_t>(v);
}

uint16_t cell_x(uint8_t colour) {
    return u16(kGridLeft + 16 * (colour % 8));
}
uint16_t cell_y(uint8_t layer, uint8_t colour) {
    return u16(kGridTop + 16 * (colour / 8) + kLayerPitch * layer);
}
uint16_t switch_y(uint8_t layer) {
    return u16(kGridTop + kLayerPitch * layer);
}

bool inside(uint16_t x, uint16_t y, uint16_t left, uint16_t top, uint16_t width, uint16_t height) {
    return x >= left && x < left + width && y >= top && y < top + height;
}

// 16 x 16 square with a light top-left and a dark bottom-right edge; the corners stay as they
// are.
void draw_raised_frame(uint16_t x, uint16_t y) {
    draw_hline(u16(x + 1), y, 14, kLight);
    draw_vline(x, u16(y + 1), 14, kLight);
    draw_hline(u16(x + 1), u16(y + 15), 14, kDark);
    draw_vline(u16(x + 15), u16(y + 1), 14, kDark);
}

// A dark stroke with a light one beside it, so it shows on every cell colour.
void draw_slash_mark(uint16_t x, uint16_t y) {
    draw_line(static_cast<int16_t>(x + 1), static_cast<int16_t>(y + 13),
              static_cast<int16_t>(x + 13), static_cast<int16_t>(y + 1), kDark);
    draw_line(static_cast<int16_t>(x + 1), static_cast<int16_t>(y + 14),
              static_cast<int16_t>(x + 14), static_cast<int16_t>(y + 1), kLight);
}

void draw_button_frame(uint16_t x, uint16_t y, bool selected) {
    const uint8_t c1 = selected ? kDark : kLight;
    const uint8_t c2 = selected ? kLight : kDark;
    draw_hline(u16(x + 1), y, 16, c1);
    draw_hline(u16(x + 1), u16(y + 17), 16, c2);
    draw_vline(x, u16(y + 1), 16, c1);
    draw_vline(u16(x + 17), u16(y + 1), 16, c2);
}

void draw_cell_face(uint8_t layer, uint8_t colour) {
    const uint16_t x = cell_x(colour);
    const uint16_t y = cell_y(layer, colour);
    fill_rect(u16(x + 1), u16(y + 1), 14, 14, colour);
    if (panels.protection[layer][colour] != 0) {
        draw_slash_mark(x, y);
    }
}

void draw_bypass_button(uint8_t layer) {
    const uint16_t y = switch_y(layer);
    fill_rect(kSwitchX + 1, u16(y + 1), 14, 14, kFace);
    if (panels.bypass[layer] == 0) {
        draw_raised_frame(kSwitchX, y);
        draw_icon(kSwitchX + 1, u16(y + 1), kIconNormal, kIconBypass);
        return;
    }
    draw_hline(kSwitchX + 1, y, 14, kDark);
    draw_vline(kSwitchX, u16(y + 1), 14, kDark);
    draw_hline(kSwitchX + 1, u16(y + 15), 14, kLight);
    draw_vline(kSwitchX + 15, u16(y + 1), 14, kLight);
    draw_icon(kSwitchX + 1, u16(y + 1), kIconInverted, kIconBypass);
    draw_hline(kSwitchX + 1, u16(y + 1), 14, kDark);
    draw_vline(kSwitchX + 1, u16(y + 2), 13, kDark);
}

void draw_mask_lock_button() {
    fill_rect(kMaskLockX + 1, kMaskLockY + 1, 14, 14, kFace);
    draw_icon(kMaskLockX + 1, kMaskLockY + 1, kIconNormal, kIconMaskLock);
    if (panels.mask_lock != 0) {
        draw_slash_mark(kMaskLockX, kMaskLockY);
    }
}

const Brush& brush(uint8_t i) {
    return kBrushes[i < kBrushCount ? i : 0];
}

void draw_brush_button(uint8_t i) {
    const bool selected = i == panels.selected_brush;
    const uint16_t x = u16(kButtonsLeft + kButtonPitch * i);
    draw_button_frame(x, kBrushTop, selected);
    fill_rect(u16(x + 1), kBrushTop + 1, 16, 16, kFace);
    const Brush& b = brush(i);
    draw_bitmap(u16(x + 2 + (16 - b.width) / 2), u16(kBrushTop + 2 + (16 - b.height) / 2), b.width,
                b.height, selected ? kDark : kLight, b.bitmap);
}

// The face is not cleared: every pixel of the icon is drawn over in the new colours and the
// rest keeps the panel colour.
void draw_tool_button(uint8_t i) {
    const bool selected = i == panels.selected_tool;
    const uint16_t x = u16(kButtonsLeft + kButtonPitch * (i % 2));
    const uint16_t y = u16(kToolTop + kButtonPitch * (i / 2));
    draw_button_frame(x, y, selected);
    draw_icon(u16(x + 1), u16(y + 1), selected ? kIconInverted : kIconNormal, kToolIcons[i]);
}

} // namespace

const ProgramRecord kPanelsRecord{"panels", &panels, sizeof panels};

void reset_panels_state() {
    panels = kPanelsAtStart;
}

uint16_t is_protected(uint8_t layer, uint8_t colour) {
    if (layer >= 2 || colour >= 16) {
        return 0;
    }
    return panels.bypass[layer] == 0 && panels.protection[layer][colour] != 0 ? 1 : 0;
}

// The mask lock is the only entry of the option list.
uint16_t mask_lock(uint8_t option) {
    return option == 0 ? panels.mask_lock : 0;
}

uint8_t selected_tool_id() {
    return kToolIds[panels.selected_tool];
}

uint8_t selected_brush() {
    return panels.selected_brush;
}

void draw_protection_panel() {
    for (uint8_t c = 0; c < 16; ++c) {
        draw_raised_frame(cell_x(c), cell_y(0, c));
        draw_raised_frame(cell_x(c), cell_y(1, c));
    }
    struct Switch {
        uint16_t x, y;
        uint8_t icon;
    };
    const Switch switches[5] = {
        {kSwitchX, switch_y(0), kIconBypass},
        {kSwitchX, u16(switch_y(0) + 16), kIconInvert},
        {kMaskLockX, kMaskLockY, kIconMaskLock},
        {kSwitchX, switch_y(1), kIconBypass},
        {kSwitchX, u16(switch_y(1) + 16), kIconInvert},
    };
    for (const Switch& s : switches) {
        draw_raised_frame(s.x, s.y);
        draw_icon(u16(s.x + 1), u16(s.y + 1), kIconNormal, s.icon);
    }
    for (uint8_t layer = 0; layer < 2; ++layer) {
        for (uint8_t c = 0; c < 16; ++c) {
            draw_cell_face(layer, c);
        }
    }
}

void draw_brush_buttons() {
    for (uint8_t i = 0; i < kBrushCount; ++i) {
        draw_brush_button(i);
    }
}

void draw_tool_buttons() {
    for (uint8_t i = 0; i < 2; ++i) {
        draw_tool_button(i);
    }
}

uint16_t protection_click(const MouseState& press) {
    const uint16_t x = press.x;
    const uint16_t y = press.y;
    if (x < kGridLeft || x > kProtectionRight || y < kGridTop || y > kProtectionBottom) {
        return 0;
    }
    if ((press.buttons & 1) == 0) {
        return 1;
    }
    for (uint8_t layer = 0; layer < 2; ++layer) {
        for (uint8_t c = 0; c < 16; ++c) {
            if (inside(x, y, u16(cell_x(c) + 1), u16(cell_y(layer, c) + 1), 14, 14)) {
                panels.protection[layer][c] ^= 1;
                draw_cell_face(layer, c);
                return 1;
            }
        }
    }
    if (inside(x, y, kMaskLockX + 1, kMaskLockY + 1, 14, 14)) {
        panels.mask_lock ^= 1;
        draw_mask_lock_button();
        return 1;
    }
    for (uint8_t layer = 0; layer < 2; ++layer) {
        if (inside(x, y, kSwitchX + 1, u16(switch_y(layer) + 1), 14, 14)) {
            panels.bypass[layer] ^= 1;
            draw_bypass_button(layer);
            return 1;
        }
        if (inside(x, y, kSwitchX + 1, u16(switch_y(layer) + 17), 14, 14)) {
            for (uint8_t c = 0; c < 16; ++c) {
                panels.protection[layer][c] ^= 1;
                draw_cell_face(layer, c);
            }
            return 1;
        }
    }
    return 1;
}

uint16_t brush_click(const MouseState& press) {
    const uint16_t x = press.x;
    const uint16_t y = press.y;
    if (x < kButtonsLeft || x > kBrushesRight || y < kBrushTop || y > kBrushesBottom) {
        return 0;
    }
    if ((press.buttons & 1) != 0) {
        for (uint8_t i = 0; i < kBrushCount; ++i) {
            if (inside(x, y, u16(kButtonsLeft + 1 + kButtonPitch * i), kBrushTop + 1, 16, 16)) {
                const uint8_t old = panels.selected_brush;
                panels.selected_brush = i;
                draw_brush_button(old);
                draw_brush_button(i);
                break;
            }
        }
    }
    return 1;
}

uint16_t tool_click(const MouseState& press) {
    const uint16_t x = press.x;
    const uint16_t y = press.y;
    if (x < kButtonsLeft || x > kToolsRight || y < kToolTop || y > kToolsBottom) {
        return 0;
    }
    if ((press.buttons & 1) != 0) {
        for (uint8_t i = 0; i < 2; ++i) {
            if (inside(x, y, u16(kButtonsLeft + 1 + kButtonPitch * i), kToolTop + 1, 16, 16)) {
                const uint8_t old = panels.selected_tool;
                panels.selected_tool = i;
                draw_tool_button(old);
                draw_tool_button(i);
                break;
            }
        }
    }
    return 1;
}

} // namespace editor
