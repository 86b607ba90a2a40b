// The shared line protocol: formatting into and scanning out of the 128-byte
// line buffer, with hostile lines and hosts.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "plugin/settings/line_protocol.h"
#include "abi/host_api.h"

using lines::LineBuffer;

namespace {

// The buffer starts full of 'x' instead of zeros, so the formatter has to end the line itself. The
// conversion to std::string stops at the first NUL, and anything stale before it would show up in
// the comparisons.
std::string fmtDouble(const char *key, double v) {
    LineBuffer buf;
    std::memset(buf, 'x', sizeof buf);
    lines::formatDouble(buf, key, v);
    return buf;
}

} // namespace

TEST(LineFormat, WritesThePartsConversions) {
    LineBuffer buf;
    lines::formatInt(buf, "Version", 111);
    EXPECT_STREQ(buf, "Version 111");
    lines::formatInt(buf, "GridX", INT_MIN);
    EXPECT_STREQ(buf, "GridX -2147483648");
    lines::formatText(buf, "Prefix", "FluidNull", 40);
    EXPECT_STREQ(buf, "Prefix FluidNull");
    lines::formatText(buf, "Prefix", "", 40);
    EXPECT_STREQ(buf, "Prefix ");
    lines::formatText(buf, "VelocityFilename", "two words", 40);
    EXPECT_STREQ(buf, "VelocityFilename two words");

    // A null text marks a value whose literal would be too long to spell out, so that row is
    // checked against snprintf alone. The small values pin the rounding to six decimals: 0.0000015
    // becomes 0.000002, and -1e-7 rounds to zero but keeps its minus sign.
    const struct {
        double v;
        const char *text;
    } cases[] = {
        {0.25, "MinX 0.250000"},          {3.0, "MinX 3.000000"},    {-2.5, "MinX -2.500000"},
        {1e-7, "MinX 0.000000"},          {-1e-7, "MinX -0.000000"}, {0.0000015, "MinX 0.000002"},
        {101000.0, "MinX 101000.000000"}, {1e100, nullptr},
    };
    for (const auto &c : cases) {
        // Same text as the C library's "%lf" in the C locale.
        char expected[400];
        std::snprintf(expected, sizeof expected, "MinX %lf", c.v);
        // Checking the C library's text against the literal first shows that the reference itself
        // is right before the formatter is measured by it.
        if (c.text) {
            EXPECT_STREQ(expected, c.text);
        }
        EXPECT_EQ(fmtDouble("MinX", c.v), expected) << c.v;
    }
}

TEST(LineFormat, NeverWritesPastTheLine) {
    // A fixed-point form that does not fit falls back to an exponent form
    // that reads back as the same double.
    for (double v : {1e92, 1e102, -1e200, DBL_MAX, -DBL_MAX, 123456789e150}) {
        // The key and its space take 17 characters, which leaves 110 of the 127 before the
        // terminator. DBL_MAX in fixed form needs 316 (309 digits, the point and six decimals), so
        // it can only fit in the exponent form.
        const std::string line = fmtDouble("EffectorStrength", v);
        ASSERT_LE(line.size(), 127u) << v;
        double back = 0;
        ASSERT_TRUE(lines::scanDouble(line.c_str(), &back)) << line;
        // Exact equality is meant here: the shorter form has to carry enough digits to give back
        // the identical double, not just a close one.
        EXPECT_EQ(back, v) << line;
    }
    // The largest value whose fixed form still fits is written fixed.
    EXPECT_EQ(fmtDouble("MinX", 1e100).find('e'), std::string::npos);

    // A field without its terminator is cut at 39 bytes; an overlong key
    // still leaves a terminated line.
    char field[40];
    std::memset(field, 'a', sizeof field);
    LineBuffer buf;
    lines::formatText(buf, "Prefix", field, sizeof field);
    EXPECT_EQ(std::string(buf), "Prefix " + std::string(39, 'a'));
    const std::string longKey(300, 'k');
    // The 300-character key fills the line by itself, so the number is lost and 127 characters
    // plus the terminator remain.
    lines::formatDouble(buf, longKey.c_str(), 1.0);
    EXPECT_EQ(std::strlen(buf), 127u);
}

TEST(LineFormat, NonFiniteValuesRoundTrip) {
    EXPECT_EQ(fmtDouble("Edge", HUGE_VAL), "Edge inf");
    EXPECT_EQ(fmtDouble("Edge", -HUGE_VAL), "Edge -inf");
    EXPECT_EQ(fmtDouble("Edge", std::nan("")), "Edge nan");
    double v = 0;
    ASSERT_TRUE(lines::scanDouble("Edge inf", &v));
    EXPECT_EQ(v, HUGE_VAL);
    ASSERT_TRUE(lines::scanDouble("Edge -inf", &v));
    EXPECT_EQ(v, -HUGE_VAL);
    // NaN compares unequal to itself, so this result needs isnan where the infinities can be
    // compared directly.
    ASSERT_TRUE(lines::scanDouble("Edge nan", &v));
    EXPECT_TRUE(std::isnan(v));
}

// The scanner skips blanks, passes over one key word whatever it says, skips blanks again and
// reads a signed decimal. Characters after the digits are ignored, so "-17xyz" gives -17. Values
// outside int are clamped to the nearest limit, even when they have far more digits than a long
// can hold.
TEST(LineScan, IntegersLikeStrtolSaturatedToInt) {
    const struct {
        const char *line;
        bool ok;
        int value;
    } cases[] = {
        {"GridX 4", true, 4},
        {"GridX   -17xyz", true, -17},
        {"GridX +8", true, 8},
        {"\t GridX\t12", true, 12},
        {"AnyKey 2147483647", true, INT_MAX},
        {"AnyKey 2147483648", true, INT_MAX},
        {"AnyKey -2147483648", true, INT_MIN},
        {"AnyKey -99999999999999999999999999", true, INT_MIN},
        {"AnyKey 99999999999999999999999999", true, INT_MAX},
        {"GridX", false, 0},
        {"GridX ", false, 0},
        {"GridX abc", false, 0},
        {"GridX -", false, 0},
        {"GridX +-3", false, 0},
        {"", false, 0},
        {"   ", false, 0},
    };
    for (const auto &c : cases) {
        // The start value 12345 shows that a failed scan leaves the caller's variable alone.
        // Settings loading relies on this to keep a field whose line has no value.
        int v = 12345;
        EXPECT_EQ(lines::scanInt(c.line, &v), c.ok) << c.line;
        EXPECT_EQ(v, c.ok ? c.value : 12345) << c.line;
    }
}

// The longest valid prefix counts as the number: "7e" gives 7 because the exponent has no digits,
// "0xg" gives 0 from its leading zero, and 0x1p3 is 1 times 2 to the third, 8. Overflow to
// infinity and underflow to zero still count as success.
TEST(LineScan, DoublesLikeStrtod) {
    const struct {
        const char *line;
        bool ok;
        double value;
    } cases[] = {
        {"MinX 2.5", true, 2.5},
        {"Other 2.5", true, 2.5},
        {"MinX -0.000000", true, 0.0},
        {"MinX +1e3", true, 1000.0},
        {"MinX .5", true, 0.5},
        {"MinX 5.", true, 5.0},
        {"MinX 7e", true, 7.0},
        {"MinX 1.5E-2junk", true, 0.015},
        {"MinX 0x1p3", true, 8.0},
        {"MinX 0xg", true, 0.0},
        {"MinX 1e999", true, HUGE_VAL},
        {"MinX -1e999", true, -HUGE_VAL},
        {"MinX 1e-999", true, 0.0},
        {"MinX INFINITY", true, HUGE_VAL},
        {"MinX", false, 0},
        {"MinX x1", false, 0},
        {"MinX -", false, 0},
        {"MinX --1", false, 0},
        {"MinX .", false, 0},
    };
    for (const auto &c : cases) {
        double v = 42.0;
        EXPECT_EQ(lines::scanDouble(c.line, &v), c.ok) << c.line;
        EXPECT_EQ(v, c.ok ? c.value : 42.0) << c.line;
    }
    // The table cannot tell -0.0 from 0.0, since the two compare equal, so the sign is checked
    // here by itself.
    double v = 1.0;
    ASSERT_TRUE(lines::scanDouble("MinX -0.0", &v));
    EXPECT_TRUE(std::signbit(v));
}

// Scanning takes a single word, although formatText writes text with spaces as it stands. A line
// with no word after the key returns false and leaves the field's old content.
TEST(LineScan, TextWordsAreCutToTheirField) {
    char field[40] = "keep";
    EXPECT_FALSE(lines::scanText("Prefix ", field, sizeof field));
    EXPECT_STREQ(field, "keep");
    EXPECT_FALSE(lines::scanText("", field, sizeof field));
    EXPECT_TRUE(lines::scanText("Prefix two words", field, sizeof field));
    EXPECT_STREQ(field, "two");
    const std::string longWord(100, 'w');
    EXPECT_TRUE(lines::scanText(("Prefix " + longWord + " tail").c_str(), field, sizeof field));
    EXPECT_EQ(std::string(field), std::string(39, 'w'));
}

TEST(LineScan, UnterminatedBufferIsReadOnlyToItsEnd) {
    // A scanner never reads past kLineSize bytes even without a NUL.
    char raw[lines::kLineSize + 8];
    std::memset(raw, 'a', sizeof raw);
    raw[0] = 'K';
    raw[1] = ' ';
    raw[lines::kLineSize] = ' ';
    raw[lines::kLineSize + 1] = '9';
    // The value word starts with a letter, so no integer is found and v must keep its 7.
    int v = 7;
    EXPECT_FALSE(lines::scanInt(raw, &v));
    EXPECT_EQ(v, 7);
}

namespace {

// The flags choose how the callback behaves: leave the buffer alone, fill it to the last byte with
// no terminator, or, with neither set, copy in an ordinary line.
struct FakeHost {
    int calls = 0;
    int sizeSeen = 0;
    bool fillAll = false;
    bool writeNothing = false;
};

int fakeRead(void *data, char *buf, int size) {
    auto *h = static_cast<FakeHost *>(data);
    ++h->calls;
    h->sizeSeen = size;
    // Returning before touching buf means that whatever the test then sees was put there by
    // readLine.
    if (h->writeNothing) return 0;
    if (h->fillAll)
        std::memset(buf, '7', std::size_t(size));
    else
        std::strcpy(buf, "GridX 9");
    return 1;
}

} // namespace

TEST(LineRead, ClearsAndTerminatesWhateverTheHostDoes) {
    FakeHost h;
    LineReader reader{0, &h, fakeRead};
    LineBuffer buf;
    std::memset(buf, 'z', sizeof buf);

    h.writeNothing = true;
    lines::readLine(&reader, buf);
    EXPECT_EQ(h.sizeSeen, 128);
    EXPECT_STREQ(buf, "");

    h.writeNothing = false;
    h.fillAll = true;
    // The host filled all 128 bytes, so a length of 127 shows that readLine gave up the last one
    // for the terminator.
    lines::readLine(&reader, buf);
    EXPECT_EQ(std::strlen(buf), 127u);

    lines::readLine(nullptr, buf);
    EXPECT_STREQ(buf, "");
    LineReader noFunc{0, &h, nullptr};
    lines::readLine(&noFunc, buf);
    EXPECT_STREQ(buf, "");
    // Only the first two reads reached the host. A null reader or a null function yields an empty
    // line without a call.
    EXPECT_EQ(h.calls, 2);
}
