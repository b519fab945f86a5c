#include "picture/gif_lzw.h"

#include <algorithm>

namespace picture {

void GifLzw::start(int code_size, uint8_t run_number, BlockSink sink) {
    sink_ = std::move(sink);
    failed_ = false;
    code_size_ = std::clamp(code_size, 2, 8);
    clear_ = 1 << code_size_;
    end_ = clear_ + 1;
    // Every entry is 0 between images (each image leaves the ones it set as it found them), so
    // a table of another stride only needs to be large enough.
    for (uint32_t at : filled_) {
        child_[at] = 0;
    }
    filled_.clear();
    stride_ = static_cast<size_t>(clear_);
    // A number too large for the code size makes a wrong image, never a write outside.
    const size_t entries = (kLastCode + 1) * stride_ + 256;
    if (child_.size() < entries) {
        child_.assign(entries, 0);
    }
    bits_ = 0;
    bit_count_ = 0;
    block_[0] = 0;
    current_ = -1;
    run_length_ = 0;
    run_number_ = static_cast<uint8_t>(std::min<int>(run_number, clear_ - 1));
    begin_table();
    emit(clear_);
}

void GifLzw::begin_table() {
    for (uint32_t at : filled_) {
        child_[at] = 0;
    }
    filled_.clear();
    next_ = end_ + 1;
    width_ = code_size_ + 1;
    widen_at_ = 1 << width_;
    run_codes_.assign(1, run_number_);
}

void GifLzw::emit(int code) {
    bits_ |= static_cast<uint64_t>(code) << bit_count_;
    bit_count_ += width_;
    while (bit_count_ >= 8) {
        block_[++block_[0]] = static_cast<uint8_t>(bits_);
        bits_ >>= 8;
        bit_count_ -= 8;
        if (block_[0] == 255) {
            flush_block();
        }
    }
    // Once the next code to be made needs another bit, every code from here on has it.
    if (next_ >= widen_at_ && width_ < 12) {
        widen_at_ = 1 << ++width_;
    }
}

bool GifLzw::flush_block() {
    if (block_[0] != 0 && !failed_ && !sink_(block_.data())) {
        failed_ = true;
    }
    block_[0] = 0;
    return !failed_;
}

// One pixel: the string read so far grows by it, or is written out and a longer one made.
inline void GifLzw::step(uint8_t number) {
    const size_t at = static_cast<size_t>(current_) * stride_ + number;
    const bool run = run_length_ > 0 && number == run_number_;
    if (child_[at] != 0) {
        current_ = child_[at];
        run_length_ = run ? run_length_ + 1 : 0;
        return;
    }
    emit(current_);
    if (next_ >= kLastCode) {
        emit(clear_);
        begin_table();
    } else {
        child_[at] = static_cast<uint16_t>(next_);
        filled_.push_back(static_cast<uint32_t>(at));
        if (run) {
            run_codes_.push_back(static_cast<uint16_t>(next_));
        }
        ++next_;
    }
    current_ = number;
    run_length_ = number == run_number_ ? 1 : 0;
}

bool GifLzw::put(const uint8_t* pixels, size_t count) {
    size_t i = 0;
    while (i < count) {
        if (current_ < 0) {
            current_ = pixels[i];
            run_length_ = pixels[i] == run_number_ ? 1 : 0;
            ++i;
            continue;
        }
        if (run_length_ > 0 && pixels[i] == run_number_) {
            size_t end = i + 1;
            while (end < count && pixels[end] == run_number_) {
                ++end;
            }
            put_run(end - i);
            i = end;
            continue;
        }
        step(pixels[i++]);
    }
    return !failed_;
}

// The same codes as a step a pixel: from a string of the run's number, the longest such string
// the table holds is reached at once, and the one pixel after it makes the next longer one.
bool GifLzw::put_run(size_t count) {
    while (count > 0) {
        if (current_ < 0 || run_length_ == 0) {
            if (current_ < 0) {
                current_ = run_number_;
                run_length_ = 1;
            } else {
                step(run_number_);
            }
            --count;
            continue;
        }
        const size_t longest = run_codes_.size();
        if (run_length_ + count <= longest) {
            run_length_ += count;
            current_ = run_codes_[run_length_ - 1];
            return !failed_;
        }
        count -= longest - run_length_;
        current_ = run_codes_[longest - 1];
        run_length_ = longest;
        step(run_number_); // no longer string: this one is made, and a string of one begins
        --count;
    }
    return !failed_;
}

bool GifLzw::finish() {
    if (current_ >= 0) {
        emit(current_);
    }
    emit(end_);
    while (bit_count_ > 0) {
        block_[++block_[0]] = static_cast<uint8_t>(bits_);
        bits_ >>= 8;
        bit_count_ = std::max(bit_count_ - 8, 0);
        if (block_[0] == 255) {
            flush_block();
        }
    }
    flush_block();
    return !failed_;
}

} // namespace picture
