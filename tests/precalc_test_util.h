// Shared by the precalculation tests: a scratch folder to work in, files
// as bytes, little-endian fields, and message boxes of the linked core.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#ifdef _WIN32
#include <random>
#endif
#include <string>
#include <vector>

#include "plugin/host_services.h"

namespace precalc_test {

using Bytes = std::vector<unsigned char>;

// Every test runs in a fresh folder of its own, so that relative file names
// land there and nothing is left behind.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32 // no mkdtemp
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() /
               ("ondara-precalc-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        ASSERT_TRUE(std::filesystem::create_directory(dir_));
#else
        // mkdtemp replaces the X characters in place, so the name must be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/ondara-precalc-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
#endif
        // Saved before the change, so that TearDown can return to it.
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        // Leave the folder before deleting it, since some systems refuse to remove the current
        // directory. The error_code overload keeps a failed removal from throwing.
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path &dir() const { return dir_; }

private:
    std::filesystem::path dir_, old_;
};

// A missing file gives an empty result, the same as an empty file.
inline Bytes readFile(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string &name, const Bytes &b) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

inline bool exists(const std::string &name) { return std::filesystem::exists(name); }

// The bytes are widened to unsigned before shifting, so a top byte of 0x80 or more does not
// overflow an int: fd ff ff ff gives -3. at() throws if the field runs past the end.
inline std::int32_t int32At(const Bytes &b, std::size_t at) {
    return std::int32_t(std::uint32_t(b.at(at)) | std::uint32_t(b.at(at + 1)) << 8 | std::uint32_t(b.at(at + 2)) << 16 |
                        std::uint32_t(b.at(at + 3)) << 24);
}

// Built by shifts, the result does not depend on the byte order of the machine; memcpy then
// carries the bits over unchanged.
inline double doubleAt(const Bytes &b, std::size_t at) {
    std::uint64_t u = 0;
    for (int k = 0; k < 8; ++k) u |= std::uint64_t(b.at(at + std::size_t(k))) << (8 * k);
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

// Going through unsigned gives negative numbers their two's complement bytes, lowest first.
inline void putInt32(Bytes &b, std::int32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(std::uint8_t(std::uint32_t(v) >> (8 * k)));
}

inline void putDouble(Bytes &b, double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    for (int k = 0; k < 8; ++k) b.push_back(std::uint8_t(u >> (8 * k)));
}

// Message boxes shown through the linked core's fluid message service.
struct CoreMessages {
    // One list for the whole process, created on first use; install() empties it.
    static std::vector<std::string> &lines() {
        static std::vector<std::string> l;
        return l;
    }
    // One box becomes one line, such as "error: first | second"; the bar is left out when there is
    // no second text.
    static void record(const char *kind, const char *first, const char *second) {
        std::string s = std::string(kind) + ": " + (first ? first : "(null)");
        if (second) s += std::string(" | ") + second;
        lines().push_back(s);
    }
    static void info(const char *a, const char *b) { record("info", a, b); }
    static void error(const char *a, const char *b) { record("error", a, b); }
    static void install() {
        // Static because fluidHost keeps a pointer to the table after this function returns.
        static const HostMessages table{info, error};
        fluidHost.messages = &table;
        lines().clear();
    }
};

} // namespace precalc_test
