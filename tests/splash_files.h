// Shared by the splash tests: velocity files written byte by byte, a scratch
// directory to write them in, and a recorder for the splash message service.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "plugin/host_services.h"
#include "splash/splash_instance.h"
#include "plugin/splash_handler.h"
#include "abi/host_api.h"

namespace splashtest {

struct Event {
    std::int32_t frame;
    double pos[3];
    double vel[3];
};

inline void putInt32(std::vector<unsigned char> &b, std::int32_t v) {
    const auto u = std::uint32_t(v);
    for (int k = 0; k < 4; ++k) b.push_back((u >> (8 * k)) & 0xff);
}

inline void putDouble(std::vector<unsigned char> &b, double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    for (int k = 0; k < 8; ++k) b.push_back((u >> (8 * k)) & 0xff);
}

// A velocity file as the precalculation writes it: a 28-byte header, then
// 52-byte events, all little-endian.
inline std::vector<unsigned char> velocityBytes(const std::vector<Event> &events, std::int32_t version = 30) {
    std::vector<unsigned char> b;
    putInt32(b, version);
    putDouble(b, 1.0);
    putDouble(b, 1.0);
    putInt32(b, 0);
    putInt32(b, 60);
    for (const Event &e : events) {
        putInt32(b, e.frame);
        for (double v : e.pos) putDouble(b, v);
        for (double v : e.vel) putDouble(b, v);
    }
    return b;
}

inline void writeFile(const std::string &name, const std::vector<unsigned char> &bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

struct Messages {
    static inline std::vector<std::string> log;
    static void info(const char *first, const char *second) {
        log.push_back(std::string("info: ") + first + (second ? std::string(" | ") + second : ""));
    }
    static void error(const char *first, const char *second) {
        log.push_back(std::string("error: ") + first + (second ? std::string(" | ") + second : ""));
    }
    static inline const HostMessages table{info, error};
};

struct InstanceDeleter {
    void operator()(SplashInstance *p) const { splashDestroy(p); }
};
using InstancePtr = std::unique_ptr<SplashInstance, InstanceDeleter>;

inline InstancePtr create(HostItemID item = nullptr) {
    const char *error = nullptr;
    auto *inst = static_cast<SplashInstance *>(splashCreate(&error, item));
    EXPECT_EQ(error, nullptr);
    return InstancePtr(inst);
}

// Runs each test in a scratch directory of its own, with the splash message
// service recording into Messages::log.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = std::filesystem::current_path();
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("splash-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
        savedHost_ = splashHost;
        splashHost.messages = &Messages::table;
        Messages::log.clear();
    }
    void TearDown() override {
        splashHost = savedHost_;
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    std::filesystem::path old_, dir_;
    HostServices savedHost_;
};

} // namespace splashtest
