// Injected failures of driver calls, one type for DOS and EMS alike. A device counts its calls
// from power-on, starting at 1; a fault point names the call that fails and what it answers.
// The failing call has no other effect.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace pc98 {

struct FaultPoint {
    uint32_t at = 0;         // the counted call that fails, from 1; 0: none
    uint16_t status = 0;     // DOS: the error code in AX; EMS: the status in AH
    bool persistent = false; // every counted call from `at` on fails, not just that one
    // When not 0, only calls of this function (AH) are counted for the point, among
    // themselves; 0 counts every call the device counts.
    uint8_t function = 0;
};

using FaultPoints = std::vector<FaultPoint>;

class FaultCounter {
  public:
    void reset(FaultPoints points) {
        points_ = std::move(points);
        calls_ = 0;
        per_function_.fill(0);
    }
    // Counts one call of `function`; gives the status of a fault point the call hits.
    std::optional<uint16_t> count(uint8_t function) {
        ++calls_;
        const uint32_t own = ++per_function_[function];
        for (const FaultPoint& p : points_) {
            if (p.at == 0 || (p.function != 0 && p.function != function)) {
                continue;
            }
            const uint32_t n = p.function != 0 ? own : calls_;
            if (n == p.at || (p.persistent && n > p.at)) {
                return p.status;
            }
        }
        return std::nullopt;
    }
    uint32_t calls() const { return calls_; }

  private:
    FaultPoints points_;
    uint32_t calls_ = 0;
    std::array<uint32_t, 256> per_function_{};
};

} // namespace pc98
