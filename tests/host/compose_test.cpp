// The screen a person sees: graphics through the analog palette, black while the display is
// stopped, the text screen in front with its font, double-width characters over two cells.
#include <gtest/gtest.h>

#include <memory>

#include "host/core/screen/compose.h"
#include "machine/machine.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu;

class Compose : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(font.load(error)) << error;
        m = std::make_unique<pc98::Machine>();
        // Blank the text screen as the program's fill does, keep the system's attributes.
        for (int i = 0; i < 2000; ++i) {
            m->text.codes()[2 * i] = 0x20;
            m->text.codes()[2 * i + 1] = 0;
        }
    }
    void set_palette(int entry, int g, int r, int b) {
        m->out8(0xA8, static_cast<uint8_t>(entry));
        m->out8(0xAA, static_cast<uint8_t>(g));
        m->out8(0xAC, static_cast<uint8_t>(r));
        m->out8(0xAE, static_cast<uint8_t>(b));
    }
    void set_pixel(int x, int y, uint8_t colour) {
        const int byte = y * 140 + x / 8;
        const auto bit = static_cast<uint8_t>(0x80 >> (x % 8));
        for (int k = 0; k < 4; ++k) {
            uint8_t& b = m->gfx.plane(k)[byte];
            b = static_cast<uint8_t>((colour >> k) & 1 ? b | bit : b & ~bit);
        }
    }
    void fill_graphics(uint8_t colour) {
        for (int k = 0; k < 4; ++k) {
            std::fill_n(m->gfx.plane(k), pc98::Graphics::kPlaneBytes,
                        (colour >> k) & 1 ? 0xFF : 0x00);
        }
    }
    void put(int col, int row, uint8_t first, uint8_t second) {
        m->text.codes()[(row * 80 + col) * 2] = first;
        m->text.codes()[(row * 80 + col) * 2 + 1] = second;
    }
    uint32_t at(int x, int y) const { return frame.pixels[static_cast<size_t>(y) * 1120 + x]; }
    // Pixels of a cell in colour c.
    int count_in_cell(int col, int row, uint32_t c) const {
        int n = 0;
        for (int y = row * 30; y < row * 30 + 30; ++y) {
            for (int x = col * 14; x < col * 14 + 14; ++x) {
                n += at(x, y) == c ? 1 : 0;
            }
        }
        return n;
    }
    void compose(bool cursor = false) {
        host::ComposeOptions o;
        o.mouse_cursor = cursor;
        host::compose_screen(*m, font, frame, o);
    }

    host::TextFont font;
    std::unique_ptr<pc98::Machine> m;
    host::Frame frame;
};

TEST_F(Compose, graphics_show_through_the_palette_at_v_times_17) {
    m->out8(0xA2, 0x0D);
    set_palette(5, 0x3, 0xF, 0x1); // green 3, red 15, blue 1
    set_palette(9, 0x0, 0x0, 0xA);
    set_pixel(0, 0, 5);
    set_pixel(1119, 749, 9);
    set_pixel(17, 300, 5);
    compose();
    EXPECT_EQ(at(0, 0), 0xFFFF3311u);
    EXPECT_EQ(at(1119, 749), 0xFF0000AAu);
    EXPECT_EQ(at(17, 300), 0xFFFF3311u);
    EXPECT_EQ(at(16, 300), 0xFF000000u) << "entry 0 is black after power-on";
    EXPECT_EQ(at(18, 300), 0xFF000000u);
}

TEST_F(Compose, a_stopped_display_shows_black_graphics_but_the_text_screen) {
    set_palette(15, 15, 15, 15);
    fill_graphics(15);
    put(10, 5, 'W', 0);
    compose();
    EXPECT_EQ(at(500, 500), 0xFF000000u);
    EXPECT_GT(count_in_cell(10, 5, kWhite), 10);
    m->out8(0xA2, 0x0D);
    compose();
    EXPECT_EQ(at(500, 500), kWhite);
    m->out8(0xA2, 0x0C);
    compose();
    EXPECT_EQ(at(500, 500), 0xFF000000u);
}

TEST_F(Compose, text_lies_in_front_and_blank_cells_show_the_graphics) {
    m->out8(0xA2, 0x0D);
    set_palette(8, 7, 7, 7);
    fill_graphics(8);
    const uint32_t grey = 0xFF777777u;
    put(0, 0, 'A', 0);
    put(1, 0, 0x20, 0);
    put(2, 0, 0x00, 0);
    compose();
    const int ink = count_in_cell(0, 0, kWhite);
    EXPECT_GT(ink, 20);
    EXPECT_EQ(ink + count_in_cell(0, 0, grey), 14 * 30) << "only ink and graphics in the cell";
    EXPECT_EQ(count_in_cell(1, 0, grey), 14 * 30);
    EXPECT_EQ(count_in_cell(2, 0, grey), 14 * 30);
    // The glyph keeps to the 24-dot band in the middle of the 30-pixel row.
    for (int x = 0; x < 14; ++x) {
        EXPECT_EQ(at(x, 0), grey);
        EXPECT_EQ(at(x, 29), grey);
    }
}

TEST_F(Compose, attributes_colour_and_hide_text) {
    put(0, 1, 'M', 0);
    put(1, 1, 'M', 0);
    put(2, 1, 'M', 0);
    m->text.attributes()[(80 + 0) * 2] = 0x41; // red, shown
    m->text.attributes()[(80 + 1) * 2] = 0xE0; // white, secret
    m->text.attributes()[(80 + 2) * 2] = 0xA1; // cyan: green and blue
    compose();
    EXPECT_GT(count_in_cell(0, 1, 0xFFFF0000u), 20);
    EXPECT_EQ(count_in_cell(1, 1, 0xFF000000u), 14 * 30);
    EXPECT_GT(count_in_cell(2, 1, 0xFF00FFFFu), 20);
}

TEST_F(Compose, a_double_width_character_spans_two_cells_and_each_half_draws_its_own_side) {
    // JIS 3021h, the first kanji of level 1: left half (30h - 20h, 21h), right half with bit 7.
    put(10, 3, 0x10, 0x21);
    put(11, 3, 0x90, 0x21);
    // A right half alone still shows only the right half of its glyph.
    put(20, 3, 0x90, 0x21);
    compose();
    const int left = count_in_cell(10, 3, kWhite);
    const int right = count_in_cell(11, 3, kWhite);
    EXPECT_GT(left, 10);
    EXPECT_GT(right, 10);
    EXPECT_EQ(count_in_cell(20, 3, kWhite), right);
    EXPECT_EQ(host::jis_to_unicode(0x30, 0x21), 0x4E9Cu);
    EXPECT_EQ(host::jis_to_unicode(0x24, 0x22), 0x3042u); // hiragana a
    EXPECT_EQ(host::jis_to_unicode(0x7F, 0x21), 0u);
}

TEST_F(Compose, the_same_screen_gives_the_same_frame) {
    m->out8(0xA2, 0x0D);
    set_palette(3, 1, 2, 3);
    set_pixel(100, 100, 3);
    put(5, 5, 'x', 0);
    compose();
    const std::vector<uint32_t> first = frame.pixels;
    host::Frame again;
    host::compose_screen(*m, font, again);
    EXPECT_EQ(first, again.pixels);
    const picture::RgbImage rgb = host::frame_to_rgb(again);
    ASSERT_EQ(rgb.rgb.size(), 1120u * 750u * 3u);
    const size_t i = (100u * 1120u + 100u) * 3u;
    EXPECT_EQ(rgb.rgb[i], 2 * 17);
    EXPECT_EQ(rgb.rgb[i + 1], 1 * 17);
    EXPECT_EQ(rgb.rgb[i + 2], 3 * 17);
}

TEST_F(Compose, the_mouse_arrow_is_drawn_only_when_asked_and_shown_by_the_driver) {
    m->out8(0xA2, 0x0D);
    m->mouse.reset(true);
    m->mouse.move_to(400, 400);
    compose(true);
    EXPECT_EQ(at(401, 402), 0xFF000000u) << "hidden after reset: nothing drawn";
    m->mouse.fn_show();
    compose(true);
    EXPECT_EQ(at(401, 402), kWhite) << "the arrow's fill";
    compose(false);
    EXPECT_EQ(at(401, 402), 0xFF000000u) << "screenshots carry no cursor";
}

TEST_F(Compose, the_hosts_card_lies_in_front_without_touching_the_text_screen) {
    put(10, 5, 'A', 0);
    const std::vector<uint8_t> text_before(m->text.codes(), m->text.codes() + 4000);
    const std::vector<std::string> card = {"maskpaint: the keys", std::string(200, 'x')};
    host::ComposeOptions o;
    o.host_card = &card;
    host::compose_screen(*m, font, frame, o);
    constexpr uint32_t kPaper = 0xFF000088u;
    // The card's cells from its first row to the blank row under its lines are paper or ink;
    // a cell beside it is the program's.
    EXPECT_EQ(count_in_cell(host::kHostCardColumn, host::kHostCardRow, kPaper), 14 * 30);
    EXPECT_GT(count_in_cell(host::kHostCardColumn + 2, host::kHostCardRow + 1, kWhite), 0);
    EXPECT_EQ(count_in_cell(host::kHostCardColumn + 20, host::kHostCardRow + 3, kPaper), 14 * 30)
        << "the row under the lines";
    EXPECT_EQ(count_in_cell(host::kHostCardColumn + host::kHostCardColumns, host::kHostCardRow + 2,
                            kPaper),
              0)
        << "a long line is cut at the card's edge";
    EXPECT_EQ(count_in_cell(10, 5, kPaper), 0) << "below the card: the program's screen";
    EXPECT_EQ(std::vector<uint8_t>(m->text.codes(), m->text.codes() + 4000), text_before);
}

} // namespace
