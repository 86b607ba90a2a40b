// Little-endian encoding of the binary files' fields, written out byte by
// byte so that the files are the same whatever the machine's byte order.
#pragma once

#include <cstdint>
#include <cstring>

namespace bytes {

inline void putInt32(unsigned char *p, std::int32_t v) {
    const std::uint32_t u = std::uint32_t(v);
    p[0] = std::uint8_t(u);
    p[1] = std::uint8_t(u >> 8);
    p[2] = std::uint8_t(u >> 16);
    p[3] = std::uint8_t(u >> 24);
}

inline void putDouble(unsigned char *p, double v) {
    std::uint64_t u;
    static_assert(sizeof u == sizeof v);
    std::memcpy(&u, &v, sizeof u);
    for (int k = 0; k < 8; ++k) p[k] = std::uint8_t(u >> (8 * k));
}

inline std::int32_t getInt32(const unsigned char *p) {
    const std::uint32_t u =
        std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    return std::int32_t(u);
}

inline double getDouble(const unsigned char *p) {
    std::uint64_t u = 0;
    for (int k = 0; k < 8; ++k) u |= std::uint64_t(p[k]) << (8 * k);
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

} // namespace bytes
