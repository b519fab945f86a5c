#include "machine/grcg.h"

namespace pc98 {

void grcg_store(GraphicsPlane* planes, uint32_t offset, const GrcgRegisters& r, uint8_t value) {
    if ((r.mode & 0x0F) == 0) {
        grcg_store_all_planes(planes, offset, r.mode, r.tiles, value);
        return;
    }
    const bool rmw = (r.mode & kGrcgRmw) != 0;
    for (int k = 0; k < 4; ++k) {
        if (r.mode >> k & 1) {
            continue; // plane disabled
        }
        uint8_t& byte = planes[k][offset];
        if (rmw) {
            byte = static_cast<uint8_t>((byte & ~value) | (r.tiles[k] & value));
        } else {
            byte = r.tiles[k];
        }
    }
}

uint8_t grcg_fetch(const GraphicsPlane* planes, uint32_t offset, const GrcgRegisters& r) {
    if (r.mode & kGrcgRmw) {
        return planes[0][offset];
    }
    uint8_t equal = 0xFF;
    for (int k = 0; k < 4; ++k) {
        if ((r.mode >> k & 1) == 0) {
            equal = static_cast<uint8_t>(equal & ~(planes[k][offset] ^ r.tiles[k]));
        }
    }
    return equal;
}

} // namespace pc98
