#include "tools/vel/timelapse_film.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vel {

Film::Film(const FilmSettings& settings, int width, int height, picture::GifWriter* writer,
           uint64_t known_frames)
    : speed_(settings.speed), scale_(settings.scale), width_(width), height_(height),
      writer_(writer), budget_(settings.max_frames), known_(known_frames),
      pending_rows_(static_cast<size_t>(height), 0), held_rows_(static_cast<size_t>(height), 0) {}

bool Film::show(const Shown& image, const std::vector<uint8_t>& rows, uint64_t at,
                std::string& error) {
    const size_t w = row_bytes();
    const auto row_of = [w](const Shown& s, size_t y) { return s.indices.data() + y * w; };
    if (has_pending_ && image.colours == pending_.colours) {
        bool changed = false;
        for (size_t y = 0; !changed && y < rows.size(); ++y) {
            changed = rows[y] != 0 && std::memcmp(row_of(image, y), row_of(pending_, y), w) != 0;
        }
        if (!changed) {
            return true;
        }
    }
    if (!has_pending_ || due(at)) {
        if (has_pending_ && !candidate(error)) {
            return false;
        }
        pending_at_ = at;
    }
    // Shown too briefly, the image before is replaced by this one.
    if (!has_pending_) {
        pending_ = image;
        std::fill(pending_rows_.begin(), pending_rows_.end(), uint8_t{1});
        has_pending_ = true;
        return true;
    }
    pending_.colours = image.colours;
    for (size_t y = 0; y < rows.size(); ++y) {
        if (rows[y] != 0 && std::memcmp(row_of(image, y), row_of(pending_, y), w) != 0) {
            std::memcpy(pending_.indices.data() + y * w, row_of(image, y), w);
            pending_rows_[y] = 1;
        }
    }
    return true;
}

bool Film::finish(std::string& error) {
    if (!has_pending_) {
        error = "the session showed nothing (the program never reached its screen)";
        return false;
    }
    last_ = true;
    return candidate(error) && flush_held(kHoldCs, error);
}

int Film::centiseconds(uint64_t passes) const {
    const double cs = std::round(static_cast<double>(passes) * 100.0 / kPassesPerSecond / speed_);
    return static_cast<int>(std::min(cs, 2e9));
}

// The pending image was shown long enough: a candidate frame, kept or dropped.
bool Film::candidate(std::string& error) {
    const uint64_t index = candidates_++;
    if (!kept(index)) {
        return true; // its time goes to the frame kept before it
    }
    if (has_held_ && !flush_held(centiseconds(pending_at_) - centiseconds(held_at_), error)) {
        return false;
    }
    // The held frame becomes the pending image: only the rows where they differ are copied,
    // and those are the rows the writer is told of when it is written.
    if (!has_held_) {
        held_ = pending_;
    } else {
        const size_t w = row_bytes();
        for (size_t y = 0; y < pending_rows_.size(); ++y) {
            if (pending_rows_[y] != 0) {
                std::memcpy(held_.indices.data() + y * w, pending_.indices.data() + y * w, w);
            }
        }
        held_.colours = pending_.colours;
    }
    held_rows_.swap(pending_rows_);
    std::fill(pending_rows_.begin(), pending_rows_.end(), uint8_t{0});
    held_at_ = pending_at_;
    has_held_ = true;
    return true;
}

// With a budget of M frames out of the N the session gave, candidates evenly apart, the first
// and the last among them.
bool Film::kept(uint64_t index) const {
    if (budget_ == 0 || known_ <= budget_ || known_ == 0) {
        return true;
    }
    if (last_) {
        return true;
    }
    const uint64_t n = known_ - 1, m = budget_ - 1;
    // index is kept when some k in 0..m gives round(k n / m) == index.
    const uint64_t k = (index * m + n / 2) / n;
    return (k * n + m / 2) / m == index;
}

bool Film::flush_held(int delay, std::string& error) {
    if (writer_ == nullptr) {
        return true; // counting only
    }
    const Shown& image = has_held_ ? held_ : pending_;
    const uint8_t* indices = image.indices.data();
    const uint8_t* rows = held_rows_.data();
    if (scale_ > 1) {
        // Only the rows that may have changed are scaled again.
        const int w = width_ * scale_;
        const auto s = static_cast<size_t>(scale_);
        scaled_.resize(image.indices.size() * s * s);
        scaled_rows_.resize(static_cast<size_t>(height_) * s);
        for (int y = 0; y < height_; ++y) {
            const uint8_t again = held_rows_[static_cast<size_t>(y)];
            std::fill_n(scaled_rows_.begin() + static_cast<std::ptrdiff_t>(y * s), s, again);
            if (again == 0) {
                continue;
            }
            uint8_t* row = scaled_.data() + static_cast<size_t>(y) * s * static_cast<size_t>(w);
            const uint8_t* from = indices + static_cast<size_t>(y) * static_cast<size_t>(width_);
            for (int x = 0; x < width_; ++x) {
                std::fill_n(row + x * scale_, scale_, from[x]);
            }
            for (int r = 1; r < scale_; ++r) {
                std::memcpy(row + static_cast<size_t>(r) * static_cast<size_t>(w), row,
                            static_cast<size_t>(w));
            }
        }
        indices = scaled_.data();
        rows = scaled_rows_.data();
    }
    return writer_->add_frame(indices, image.colours, std::max(delay, 1), error, rows);
}

} // namespace vel
