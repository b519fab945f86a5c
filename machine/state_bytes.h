// The registers of the machine's devices as bytes, for hosts that keep machine states (the
// window's rewind): each device names its members once, in one list that both writes them out
// and reads them back in the same order. Memories (conventional memory, graphics and text VRAM,
// expanded memory pages) are not in here: hosts keep those page by page (pages.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace pc98 {

class StateBytes {
  public:
    template <class T> void put(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        bytes_.insert(bytes_.end(), p, p + sizeof(T));
    }
    void put(const std::string& s) {
        put(static_cast<uint32_t>(s.size()));
        bytes_.insert(bytes_.end(), s.begin(), s.end());
    }
    template <class T> void put(const std::vector<T>& v) {
        put(static_cast<uint32_t>(v.size()));
        for (const T& e : v) {
            put(e);
        }
    }
    // For one member list that serves both directions.
    template <class T> void operator()(const T& value) { put(value); }

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t>& bytes() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// Reads what a StateBytes wrote, in the same order. The bytes come from this process only.
class StateReader {
  public:
    explicit StateReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    template <class T> void get(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        std::memcpy(&value, bytes_.data() + pos_, sizeof(T));
        pos_ += sizeof(T);
    }
    void get(std::string& s) {
        uint32_t n = 0;
        get(n);
        s.assign(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
        pos_ += n;
    }
    template <class T> void get(std::vector<T>& v) {
        uint32_t n = 0;
        get(n);
        v.resize(n);
        for (T& e : v) {
            get(e);
        }
    }
    template <class T> void operator()(T& value) { get(value); }

  private:
    const std::vector<uint8_t>& bytes_;
    size_t pos_ = 0;
};

} // namespace pc98
