// The LZW compression of a GIF image's colour numbers, made into the data sub-blocks (a length
// byte, then up to 255 bytes) that follow the image's code size byte. The codes are the ones
// giflib's own compressor makes: the same widths, widened at the same moments, the table begun
// again at the same point, so any decoder reads them. What differs is the table: each string's
// continuations are a row indexed by the next colour number, so a pixel costs one look-up
// where a hash table cost a search (which was most of a long time-lapse's time).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace picture {

class GifLzw {
  public:
    // Takes one sub-block: block[0] is its length (1..255), the bytes follow. False stops.
    using BlockSink = std::function<bool(const uint8_t* block)>;

    // Starts an image whose colour numbers are below 1 << code_size (2..8: the code size byte
    // the image's data begins with). Runs of run_number (a transparent number, say) are
    // compressed without a look-up a pixel.
    void start(int code_size, uint8_t run_number, BlockSink sink);
    // The next pixels of the image, row after row. False once the sink refused a block.
    bool put(const uint8_t* pixels, size_t count);
    // The next count pixels are all run_number.
    bool put_run(size_t count);
    // Ends the image's codes and hands over the last sub-block (not the terminator, a
    // sub-block of length 0, which the caller writes). False once the sink refused a block.
    bool finish();

  private:
    static constexpr int kLastCode = 4095; // 12-bit codes; the table starts again there
    void emit(int code);
    void begin_table();
    void step(uint8_t number);
    bool flush_block();

    BlockSink sink_;
    bool failed_ = false;
    int code_size_ = 2, clear_ = 4, end_ = 5;
    int next_ = 6, width_ = 3, widen_at_ = 8;
    int current_ = -1; // the code of the string read so far; -1 before the first pixel
    // A string of run_number alone: how long the one read so far is (0 when it is another), and
    // the codes of such strings in the table, by length (1: the number itself). The longest
    // of them is the only one without a longer one after it.
    uint8_t run_number_ = 0;
    size_t run_length_ = 0;
    std::vector<uint16_t> run_codes_;
    size_t stride_ = 4;
    std::vector<uint16_t> child_;  // [code * stride + number]: the longer string's code, or 0
    std::vector<uint32_t> filled_; // the entries of child_ set since the table began
    uint64_t bits_ = 0;
    int bit_count_ = 0;
    std::array<uint8_t, 256> block_{};
};

} // namespace picture
