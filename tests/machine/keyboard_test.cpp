// The keyboard BIOS buffer and INT 18h 05h.
#include <gtest/gtest.h>

#include <memory>

#include "machine/loader.h"
#include "machine/machine.h"
#include "machine/services.h"

namespace {

TEST(Keyboard, seventeenth_key_is_dropped_and_sixteen_come_back_in_order) {
    auto m = std::make_unique<pc98::Machine>();
    pc98::MachineScope scope(*m);
    for (uint16_t i = 0; i < 17; ++i) {
        EXPECT_EQ(m->keyboard.push(static_cast<uint16_t>(0x1000 + i)), i < 16);
    }
    for (uint16_t i = 0; i < 16; ++i) {
        const pc98::KeyPoll k = pc98::int18_read_key_nowait();
        ASSERT_TRUE(k.waiting) << i;
        EXPECT_EQ(k.word, 0x1000 + i);
    }
    EXPECT_FALSE(pc98::int18_read_key_nowait().waiting);
}

TEST(Keyboard, ring_wraps_around_after_partial_reads) {
    pc98::Keyboard kb;
    kb.reset();
    uint16_t w = 0;
    for (int round = 0; round < 5; ++round) {
        for (uint16_t i = 0; i < 10; ++i) {
            ASSERT_TRUE(kb.push(static_cast<uint16_t>(round * 100 + i)));
        }
        for (uint16_t i = 0; i < 10; ++i) {
            ASSERT_TRUE(kb.pop(w));
            EXPECT_EQ(w, round * 100 + i);
        }
    }
    EXPECT_FALSE(kb.pop(w));
    EXPECT_EQ(kb.pending(), 0);
}

TEST(Keyboard, esc_key_word_with_zero_high_byte_still_counts_as_waiting) {
    auto m = std::make_unique<pc98::Machine>();
    pc98::MachineScope scope(*m);
    m->keyboard.push(0x001B);
    const pc98::KeyPoll k = pc98::int18_read_key_nowait();
    EXPECT_TRUE(k.waiting);
    EXPECT_EQ(k.word, 0x001B);
    EXPECT_EQ(m->counters.key_polls, 1u);
}

} // namespace
