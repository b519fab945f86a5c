// CRC-32 as zlib and PNG compute it (ISO-HDLC: reflected polynomial EDB88320h, initial value
// and final complement FFFFFFFFh). It guards the expanded memory state the machine writes out
// and the hosts' state file around it; both formats freeze it, so it never changes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc98 {

uint32_t crc32(const uint8_t* data, size_t size);

} // namespace pc98
