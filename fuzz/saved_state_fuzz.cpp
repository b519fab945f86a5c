// The saved-state reader: the input as DIR/state.bin. The outer format (magic, version,
// section lengths, checksum) is parsed as it stands and again with its checksum made right, so
// that the fuzzer gets past the checksum into the structure; expanded memory states go to
// Ems::load_state the same two ways, on a driver of the kind and size they name. A state that
// loads must save and load again to the same bytes; one that does not must leave the driver as
// it was.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/core/storage/state.h"
#include "machine/crc32.h"
#include "machine/ems.h"

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "saved_state_fuzz: %s\n", what);
    std::abort();
}

// The same bytes with the trailing CRC-32 set to that of everything before it.
Bytes with_checksum(Bytes bytes) {
    if (bytes.size() < 4) {
        return bytes;
    }
    const size_t body = bytes.size() - 4;
    const uint32_t crc = pc98::crc32(bytes.data(), body);
    for (int i = 0; i < 4; ++i) {
        bytes[body + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
    }
    return bytes;
}

void load_ems(const Bytes& bytes) {
    pc98::MachineConfig config;
    config.ems = bytes.size() > 10 && bytes[10] == 1 ? pc98::EmsKind::lim32 : pc98::EmsKind::lim40;
    config.ems_pages =
        bytes.size() > 13 ? static_cast<uint16_t>(bytes[12] | bytes[13] << 8) : uint16_t{64};
    pc98::Ems ems;
    ems.reset(config);
    const Bytes empty = ems.save_state();
    std::string error;
    if (!ems.load_state(bytes, error)) {
        if (error.empty()) {
            fault("a refused expanded memory state without a reason");
        }
        if (ems.save_state() != empty) {
            fault("a refused expanded memory state changed the driver");
        }
        return;
    }
    const Bytes saved = ems.save_state();
    pc98::Ems again;
    again.reset(config);
    if (!again.load_state(saved, error) || again.save_state() != saved) {
        fault("a loaded expanded memory state does not load again the same");
    }
}

void parse(const Bytes& bytes) {
    host::SavedState state;
    std::string error;
    if (!host::parse_state(bytes, state, error)) {
        if (error.empty()) {
            fault("a refused state without a reason");
        }
        return;
    }
    if (host::serialise_state(state) != bytes) {
        fault("a parsed state does not serialise back to its bytes");
    }
    load_ems(state.ems);
    load_ems(with_checksum(state.ems));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes bytes(data, data + size);
    parse(bytes);
    parse(with_checksum(bytes));
    load_ems(bytes);
    load_ems(with_checksum(bytes));
    return 0;
}
