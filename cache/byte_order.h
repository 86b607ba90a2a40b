// Little-endian encoding of the binary files' fields, the same bytes
// whatever the machine's byte order.
#pragma once

#include <cstdint>
#include <cstring>

namespace bytes {

// On a little-endian machine the field is its own bytes: one copy, which
// the compiler makes a single load or store (the byte loops below it made
// a loop of eight stores a value, a tenth of a precalculation's time).
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndian = true;
#else
constexpr bool kLittleEndian = false;
#endif

inline void putInt32(unsigned char *p, std::int32_t v) {
    const std::uint32_t u = std::uint32_t(v);
    if (kLittleEndian) {
        std::memcpy(p, &u, sizeof u);
        return;
    }
    p[0] = std::uint8_t(u);
    p[1] = std::uint8_t(u >> 8);
    p[2] = std::uint8_t(u >> 16);
    p[3] = std::uint8_t(u >> 24);
}

inline void putDouble(unsigned char *p, double v) {
    std::uint64_t u;
    static_assert(sizeof u == sizeof v);
    std::memcpy(&u, &v, sizeof u);
    if (kLittleEndian) {
        std::memcpy(p, &u, sizeof u);
        return;
    }
    for (int k = 0; k < 8; ++k) p[k] = std::uint8_t(u >> (8 * k));
}

inline std::int32_t getInt32(const unsigned char *p) {
    std::uint32_t u;
    if (kLittleEndian) {
        std::memcpy(&u, p, sizeof u);
    } else {
        u = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    }
    return std::int32_t(u);
}

inline double getDouble(const unsigned char *p) {
    std::uint64_t u = 0;
    if (kLittleEndian) {
        std::memcpy(&u, p, sizeof u);
    } else {
        for (int k = 0; k < 8; ++k) u |= std::uint64_t(p[k]) << (8 * k);
    }
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

} // namespace bytes
