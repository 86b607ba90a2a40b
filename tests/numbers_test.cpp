// Every path by which a number becomes text or text a number, held to one
// table of hard cases with the answers written out, so that the native and
// the 32-bit Windows build (whose C library converts differently) must give
// the same bits and the same bytes:
//   - host::parseDouble: OBJ "v" lines, values typed into panel controls
//     (parseWholeDouble), the tool's reading of saved settings and HideY.
//     strtod's syntax: white space, sign, decimal, 0x hex, inf/infinity/nan
//     in any case; beyond the range of doubles +-inf or +-0. "nan(chars)" is
//     taken but its payload is not (glibc's strtod keeps it).
//   - the scene reader: JSON numbers only (no inf, nan, hex, "+", ".5" or
//     "5."); a value beyond doubles is refused, one below them is 0.
//   - the module's settings lines (lines::scanDouble): the value after the
//     key, as strtod, trailing characters ignored; its rules are unchanged.
//   - host::formatGeneral/formatFixed (printf's %.17g for OBJ lines and
//     cache reports, %g for panel values and stability figures, %.6f) and
//     the module's "%lf" settings writer.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/numbers.h"
#include "host/scene_file.h"
#include "plugin/settings/line_protocol.h"

namespace {

std::uint64_t bits(double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

constexpr std::uint64_t kNone = 0; // no number: `used` is 0
constexpr std::uint64_t kInf = 0x7ff0000000000000, kNegInf = 0xfff0000000000000, kNan = 0x7ff8000000000000;
constexpr int kJsonError = -1;

struct ReadCase {
    const char *text;
    std::uint64_t value; // parseDouble's result
    int used;            // characters parseDouble took; 0: none
    bool whole;          // parseWholeDouble accepts the text
    bool settings;       // lines::scanDouble accepts "Key <text>" (same value)
    int json;            // 1: the scene reader takes it (same value), kJsonError: refused
};

const ReadCase kReads[] = {
    {"1e300", 0x7e37e43c8800759c, 5, true, true, 1},
    {"5e-324", 0x0000000000000001, 6, true, true, 1},
    {"2.4703282292062327e-324", 0x0000000000000000, 23, true, true, 1}, // just under half of 5e-324
    {"2.4703282292062328e-324", 0x0000000000000001, 23, true, true, 1},
    {"2.2250738585072011e-308", 0x000fffffffffffff, 23, true, true, 1},
    {"2.2250738585072012e-308", 0x0010000000000000, 23, true, true, 1},
    {"0.1000000000000000055511151231257827021181583404541015625", 0x3fb999999999999a, 57, true, true, 1},
    // Exactly half-way between 1 and the next double: to even; a digit more above it: up.
    {"1.00000000000000011102230246251565404236316680908203125", 0x3ff0000000000000, 55, true, true, 1},
    {"1.00000000000000011102230246251565404236316680908203125000000001", 0x3ff0000000000001, 64, true, true, 1},
    {"9007199254740993", 0x4340000000000000, 16, true, true, 1},
    // A 16-digit integer times 10^e (e <= 22): exact operands, so a reader may
    // multiply them; rounded first to the x87 unit's 64 bits, then to 53, the
    // product comes out one unit off.
    {"6393383900383924e15", 0x46542c88cd812051, 19, true, true, 1},
    {"8310692502379995e22", 0x47cf42e7e0d5d4b1, 19, true, true, 1},
    {"1.7976931348623157e308", 0x7fefffffffffffff, 22, true, true, 1},
    {"1.7976931348623158079e308", 0x7fefffffffffffff, 25, true, true, 1},
    {"1.7976931348623158080e308", kInf, 25, true, true, kJsonError},
    {"1e400", kInf, 5, true, true, kJsonError},
    {"-1e400", kNegInf, 6, true, true, kJsonError},
    {"1e-400", 0x0000000000000000, 6, true, true, 1},
    {"-1e-400", 0x8000000000000000, 7, true, true, 1},
    {"-0.0", 0x8000000000000000, 4, true, true, 1}, // JSON's "-0" is the integer 0
    {"inf", kInf, 3, true, true, kJsonError},
    {"-inf", kNegInf, 4, true, true, kJsonError},
    {"INFINITY", kInf, 8, true, true, kJsonError},
    {"nan", kNan, 3, true, true, kJsonError},
    {"nan(123)", kNan, 8, true, true, kJsonError},
    {"0x1p-3", 0x3fc0000000000000, 6, true, true, kJsonError},
    {"0X1.8P1", 0x4008000000000000, 7, true, true, kJsonError},
    {"0x", 0x0000000000000000, 1, false, true, kJsonError}, // the "0" only
    {"   12.5", 0x4029000000000000, 7, true, true, 1},
    {"12.5 \t", 0x4029000000000000, 4, true, true, 1},
    {"12.5abc", 0x4029000000000000, 4, false, true, kJsonError},
    {".5", 0x3fe0000000000000, 2, true, true, kJsonError},
    {"5.", 0x4014000000000000, 2, true, true, kJsonError},
    {"+5", 0x4014000000000000, 2, true, true, kJsonError},
    {"1e+", 0x3ff0000000000000, 1, false, true, kJsonError},
    {"", kNone, 0, false, false, kJsonError},
    {"-", kNone, 0, false, false, kJsonError},
    {"+", kNone, 0, false, false, kJsonError},
    {"+-1", kNone, 0, false, false, kJsonError},
    {"abc", kNone, 0, false, false, kJsonError},
};

} // namespace

TEST(NumbersRead, HardCasesOnEveryPath) {
    for (const ReadCase &c : kReads) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        double v = 12345.0;
        const char *end = host::parseDouble(c.text, v);
        EXPECT_EQ(end - c.text, c.used);
        if (c.used) {
            EXPECT_EQ(bits(v), c.value);
        } else {
            EXPECT_EQ(v, 12345.0); // untouched
        }

        double w = 12345.0;
        EXPECT_EQ(host::parseWholeDouble(c.text, w), c.whole);
        if (c.whole) {
            EXPECT_EQ(bits(w), c.value);
        }

        double s = 12345.0;
        const std::string line = std::string("Key ") + c.text;
        EXPECT_EQ(lines::scanDouble(line.c_str(), &s), c.settings);
        if (c.settings) {
            EXPECT_EQ(bits(s), c.value);
        }

        host::Scene scene;
        std::string error;
        const std::string json = std::string(R"({"items": [{"name": "a", "position": [)") + c.text + R"(, 0, 0]}]})";
        const bool read = host::parseScene(json, "t.json", scene, error);
        EXPECT_EQ(read, c.json == 1) << error;
        if (read) {
            EXPECT_EQ(bits(scene.items.at(0).position.keys.at(0).value[0]), c.value);
        }
    }
}

TEST(NumbersRead, SceneMessagesNameTheLineOrTheNumber) {
    host::Scene scene;
    std::string error;
    EXPECT_FALSE(host::parseScene("{\n\"fps\": 1e400}", "t.json", scene, error));
    EXPECT_EQ(error, "t.json: number overflow parsing '1e400'");
    EXPECT_FALSE(host::parseScene("{\n\"fps\": inf}", "t.json", scene, error));
    EXPECT_EQ(error.rfind("t.json:2: syntax error", 0), 0u) << error;
    EXPECT_FALSE(host::parseScene("{\"fps\": 1, \"fps\": 2}", "t.json", scene, error));
    EXPECT_EQ(error, "t.json: key \"fps\" given twice");
    ASSERT_TRUE(host::parseScene("{\"fps\": 29.97, \"frames\": [1e0, 40]}", "t.json", scene, error)) << error;
    EXPECT_EQ(scene.fps, 29.97);
    EXPECT_EQ(scene.firstFrame, 1);
}

namespace {

struct WriteCase {
    std::uint64_t value;
    const char *g17, *g6, *f6, *setting; // %.17g, %g, %.6f, the settings writer
};

const WriteCase kWrites[] = {
    {0x3fb999999999999a, "0.10000000000000001", "0.1", "0.100000", "0.100000"},
    {0x3fd3333333333333, "0.29999999999999999", "0.3", "0.300000", "0.300000"},
    {0x0000000000000001, "4.9406564584124654e-324", "4.94066e-324", "0.000000", "0.000000"},
    {0x000fffffffffffff, "2.2250738585072009e-308", "2.22507e-308", "0.000000", "0.000000"},
    {0x7e37e43c8800759c, "1.0000000000000001e+300", "1e+300", nullptr, "1e+300"},
    {0x7fefffffffffffff, "1.7976931348623157e+308", "1.79769e+308", nullptr, "1.7976931348623157e+308"},
    {0x444b1ae4d6e2ef50, "1e+21", "1e+21", "1000000000000000000000.000000", "1000000000000000000000.000000"},
    {0x437b69b4ba630f35, "1.2345678901234568e+17", "1.23457e+17", "123456789012345680.000000",
     "123456789012345680.000000"},
    {0x8000000000000000, "-0", "-0", "-0.000000", "-0.000000"},
    {kInf, "inf", "inf", "inf", "inf"},
    {kNegInf, "-inf", "-inf", "-inf", "-inf"},
    {kNan, "nan", "nan", "nan", "nan"},
    // Six decimals at and near a half: 0.0000005 and 2.5e-7 lie below it as
    // doubles, 1.0000005 above; 1/128 and 3/128 are halves exactly, to even.
    {0x3ea0c6f7a0b5ed8d, "4.9999999999999998e-07", "5e-07", "0.000000", "0.000000"},
    {0x3e90c6f7a0b5ed8d, "2.4999999999999999e-07", "2.5e-07", "0.000000", "0.000000"},
    {0x3ff000008637bd06, "1.0000005000000001", "1", "1.000001", "1.000001"},
    {0x3f80000000000000, "0.0078125", "0.0078125", "0.007812", "0.007812"},
    {0x3f98000000000000, "0.0234375", "0.0234375", "0.023438", "0.023438"},
    {0x3eb0c6f792a30c59, "9.9999994999999999e-07", "1e-06", "0.000001", "0.000001"},
    {0x412e847f00000000, "999999.5", "1e+06", "999999.500000", "999999.500000"},
    {0x3ee4f8b588e368f1, "1.0000000000000001e-05", "1e-05", "0.000010", "0.000010"},
    {0x3f1a36e2eb1c432d, "0.0001", "0.0001", "0.000100", "0.000100"},
    {0x4132d68700000000, "1234567", "1.23457e+06", "1234567.000000", "1234567.000000"},
    // The 18th digit exactly 5: to even, down and up.
    {0x430c6bf526340002, "1000000000000000.2", "1e+15", "1000000000000000.250000", "1000000000000000.250000"},
    {0x430c6bf526340006, "1000000000000000.8", "1e+15", "1000000000000000.750000", "1000000000000000.750000"},
    // Either side of 2^-19, and the largest double below 2^53.
    {0x3ebfffffffffffff, "1.9073486328124998e-06", "1.90735e-06", "0.000002", "0.000002"},
    {0x3ec0000000000000, "1.9073486328125e-06", "1.90735e-06", "0.000002", "0.000002"},
    {0x433fffffffffffff, "9007199254740991", "9.0072e+15", "9007199254740991.000000", "9007199254740991.000000"},
};

} // namespace

TEST(NumbersWrite, HardCasesOnEveryPath) {
    for (const WriteCase &c : kWrites) {
        double v;
        std::memcpy(&v, &c.value, sizeof v);
        SCOPED_TRACE(c.g17);
        EXPECT_EQ(host::formatGeneral(v, 17), c.g17);
        EXPECT_EQ(host::formatGeneral(v, 6), c.g6);
        if (c.f6) {
            EXPECT_EQ(host::formatFixed(v, 6), c.f6);
        }
        lines::LineBuffer buf;
        lines::formatDouble(buf, "Key", v);
        EXPECT_EQ(std::string(buf), std::string("Key ") + c.setting);
        // What is written is read back to the same double where it can be.
        if (bits(v) != kNan) {
            double back = 0.0;
            ASSERT_TRUE(host::parseWholeDouble(host::formatGeneral(v, 17), back));
            EXPECT_EQ(bits(back), c.value);
        }
    }
    // The largest double in full, %.6f: 309 digits.
    EXPECT_EQ(host::formatFixed(std::numeric_limits<double>::max(), 6).size(), 309u + 7u);
}

// The OBJ writer's %.17g takes a way of its own below 2^53, with to_chars
// (libstdc++'s exact conversion) for the rest and as the reference here:
// random mantissas at every binary exponent, subnormals included, the
// doubles next to powers of ten and of two (where the decimal exponent
// changes), halves of the 17th digit, short decimals (trailing zeros
// dropped), both signs.
TEST(NumbersWrite, General17IsTheExactConversion) {
    std::vector<double> values;
    std::mt19937_64 rng(17);
    auto fromBits = [](std::uint64_t b) {
        double d;
        std::memcpy(&d, &b, sizeof d);
        return d;
    };
    for (std::uint64_t biased = 0; biased <= 1023 + 56; ++biased)
        for (int i = 0; i < 40; ++i) values.push_back(fromBits(biased << 52 | (rng() & 0xfffffffffffffu)));
    for (int i = 0; i < 4000; ++i) values.push_back(fromBits(rng() & 0x7fffffffffffffffu));
    for (int k = -324; k <= 17; ++k) {
        double p = 0.0;
        ASSERT_TRUE(host::parseWholeDouble("1e" + std::to_string(k), p));
        double below = p, above = p;
        for (int i = 0; i < 20; ++i) {
            values.push_back(below);
            values.push_back(above);
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, 1e300);
        }
    }
    for (int e = -1074; e <= 54; ++e) {
        const double p = std::ldexp(1.0, e);
        values.push_back(p);
        values.push_back(std::nextafter(p, 0.0));
        values.push_back(std::nextafter(p, 1e300));
    }
    for (int i = 0; i < 6000; ++i) {
        const std::uint64_t k = rng() % (std::uint64_t(1) << 53);
        values.push_back(double(k) + 0.5);
        values.push_back(double(k % 100000000) / 1000.0);
        values.push_back(double(k % 100000000) * 1e-6);
        values.push_back(double(k) * 0.25);
    }
    int wrong = 0;
    // Exactly the room writeGeneral asks for, so that the sanitizers see any
    // write beyond it.
    std::vector<char> room(host::kGeneralChars);
    for (double v : values)
        for (double x : {v, -v}) {
            char text[64];
            const auto r = std::to_chars(text, text + sizeof text, x, std::chars_format::general, 17);
            const std::string exact(text, r.ptr), ours(room.data(), host::writeGeneral(room.data(), x, 17));
            if (ours != exact && ++wrong <= 10) ADD_FAILURE() << exact << " written as " << ours;
        }
    EXPECT_EQ(wrong, 0) << "of " << 2 * values.size();
    EXPECT_EQ(host::formatGeneral(0.0, 17), "0");
}
