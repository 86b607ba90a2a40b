// The tool's reader of surface and velocity files: descriptions, checksums,
// damage, and the comparison render nodes rely on; through the library and
// through `ondara inspect` / `ondara diff`.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/harness.h"
#include "tool/cachefile.h"

using namespace cachefile;

namespace {

// A surface file of gridX x gridZ points, one record per frame; point
// (i, j) of record r holds r + i / 10 + j / 100.
std::string surfaceBytes(int gridX, int gridZ, int first, int records) {
    // Five 32-bit integers make a 20-byte header; a record is a 4-byte frame number and 8 bytes a
    // point. For 3 x 2 points from frame 5 with 3 records, a record takes 52 bytes and LastFrame
    // is 8, one past the last record's frame 7.
    std::string b;
    putInt32(b, 10);
    putInt32(b, gridX);
    putInt32(b, gridZ);
    putInt32(b, first);
    putInt32(b, first + records);
    for (int r = 0; r < records; ++r) {
        putInt32(b, first + r);
        // X runs fastest, so point (i, j) has index j * gridX + i: (2, 1) on a 3-wide grid is
        // index 5. The offsets patched in the tests rely on this.
        for (int j = 0; j < gridZ; ++j)
            for (int i = 0; i < gridX; ++i) putDouble(b, r + i / 10.0 + j / 100.0);
    }
    return b;
}

// A velocity file with one event per entry of `frames`; event k rises at k.
std::string velocityBytes(const std::vector<int> &frames) {
    // The header is 4 + 8 + 8 + 4 + 4 = 28 bytes and an event 4 + 6 * 8 = 52, the sizes behind the
    // byte offsets in the tests below.
    std::string b;
    putInt32(b, 30);
    putDouble(b, 0.25);
    putDouble(b, 0.5);
    putInt32(b, 0);
    putInt32(b, 10);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        putInt32(b, frames[k]);
        // Position X, Y, Z come first, then velocity X, Y, Z. Velocity Y therefore starts at byte
        // 4 + 4 * 8 = 36 of the event and equals the event's index.
        for (double v : {1.0 + k, 0.0, 2.0, 0.1, double(k), -0.1}) putDouble(b, v);
    }
    return b;
}

class CacheFiles : public ::testing::Test {
protected:
    std::string file(const std::string &name, const std::string &bytes) { return dir_.write(name, bytes); }
    // describe must succeed for damaged bytes as well: damage is reported in the description, not
    // as a failed call.
    Description describeBytes(const std::string &bytes) {
        Description d;
        std::string error;
        EXPECT_TRUE(describe(file("f.bin", bytes), d, error)) << error;
        return d;
    }
    // Runs the tool; returns its exit status, both outputs in `out`.
    int tool(const std::vector<std::string> &args, std::string &out) {
        const auto r = harness::runTool(args);
        out = r.out + r.err;
        return r.status;
    }
    // Joins the report and the error text, so a test can search for a message without caring which
    // of the two carries it. The status is 0 for identical files, 1 for different ones and 2 when
    // a file cannot be read.
    std::string diffText(const std::string &a, const std::string &b, int &status) {
        std::FILE *out = std::tmpfile();
        std::string error;
        status = diffFiles(a, b, out, error);
        std::string text;
        // The stream was just written to, so it must be repositioned before it may be read.
        std::rewind(out);
        // c is an int so that a byte of 0xff is not mistaken for EOF.
        for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(char(c));
        std::fclose(out);
        return text + error;
    }
    // Gives a path without creating the file.
    std::string missing(const std::string &name) const { return dir_.file(name); }

    harness::TempDir dir_;
};

TEST(Fnv1a64, KnownVectors) {
    // Hashing no bytes returns the standard FNV-1a offset basis.
    EXPECT_EQ(fnv1a64("", 0), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a64("a", 1), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a64("foobar", 6), 0x85944171f73967e8ull);
    // Hashing in pieces is hashing the whole.
    EXPECT_EQ(fnv1a64("bar", 3, fnv1a64("foo", 3)), fnv1a64("foobar", 6));
}

TEST_F(CacheFiles, SurfaceFileIsDescribedRecordByRecord) {
    const std::string bytes = surfaceBytes(3, 2, 5, 3);
    ASSERT_EQ(bytes.size(), 20u + 3u * (4u + 8u * 6u));
    const Description d = describeBytes(bytes);
    EXPECT_EQ(d.kind, Kind::Surface);
    EXPECT_TRUE(d.headerRead);
    EXPECT_FALSE(d.damaged());
    EXPECT_EQ(d.surface.gridX, 3);
    EXPECT_EQ(d.surface.gridZ, 2);
    EXPECT_EQ(d.surface.firstFrame, 5);
    EXPECT_EQ(d.surface.lastFrame, 8);
    EXPECT_EQ(d.recordBytes, 52u);
    ASSERT_EQ(d.records, 3u);
    ASSERT_EQ(d.frames.size(), 3u);
    for (int r = 0; r < 3; ++r) {
        const auto &f = d.frames[std::size_t(r)];
        EXPECT_EQ(f.frame, 5 + r);
        EXPECT_EQ(f.first, std::uint64_t(r));
        // The lowest value of record r is at point (0, 0) and the highest at (2, 1), which is r +
        // 0.2 + 0.01.
        EXPECT_DOUBLE_EQ(f.low, r + 0.0);
        EXPECT_DOUBLE_EQ(f.high, r + 0.2 + 0.01);
        EXPECT_EQ(f.checksum, fnv1a64(bytes.data() + 20 + 52 * r, 52)) << "the record's own bytes";
    }
}

TEST_F(CacheFiles, VelocityFileGroupsEventsByFrame) {
    // Five events fall into three groups: events 0 and 1 in frame 3, event 2 in frame 4, events 3
    // and 4 in frame 6. high is the largest velocity Y in the group, here the index of its last
    // event.
    const Description d = describeBytes(velocityBytes({3, 3, 4, 6, 6}));
    EXPECT_EQ(d.kind, Kind::Velocity);
    EXPECT_FALSE(d.damaged());
    EXPECT_DOUBLE_EQ(d.velocity.cellDX, 0.25);
    EXPECT_DOUBLE_EQ(d.velocity.cellDZ, 0.5);
    EXPECT_EQ(d.records, 5u);
    ASSERT_EQ(d.frames.size(), 3u);
    EXPECT_EQ(d.frames[0].frame, 3);
    EXPECT_EQ(d.frames[0].count, 2u);
    EXPECT_DOUBLE_EQ(d.frames[0].high, 1.0);
    EXPECT_EQ(d.frames[1].frame, 4);
    EXPECT_EQ(d.frames[1].count, 1u);
    EXPECT_EQ(d.frames[2].frame, 6);
    EXPECT_EQ(d.frames[2].first, 3u);
    EXPECT_DOUBLE_EQ(d.frames[2].high, 4.0);
    const std::string bytes = velocityBytes({3, 3, 4, 6, 6});
    // The checksum of a group runs over its events together: two events of 52 bytes, starting
    // after the header and the three events before them.
    EXPECT_EQ(d.frames[2].checksum, fnv1a64(bytes.data() + 28 + 3 * 52, 2 * 52));

    // A header without events is a sound, empty file.
    const Description empty = describeBytes(velocityBytes({}));
    EXPECT_FALSE(empty.damaged());
    EXPECT_EQ(empty.records, 0u);
}

TEST_F(CacheFiles, DamageIsDescribedNeverTrusted) {
    const std::string surface = surfaceBytes(3, 2, 5, 3);
    const std::string velocity = velocityBytes({1, 2, 2, 3, 4, 4});
    std::string v11 = surface;
    // The version is stored low byte first, so changing byte 0 turns 10 into 11.
    v11[0] = 11;
    std::string zeroGrid = surface;
    // Bytes 4 to 7 hold GridX; zeroing them leaves a grid of 0 x 2.
    zeroGrid.replace(4, 4, std::string(4, '\0'));
    std::string hugeGrid;
    putInt32(hugeGrid, 10);
    // With both sides at 2^31 - 1, the points alone would take about 3.7e19 bytes, more than 64
    // bits can count. The reader has to notice that the 40 bytes present are too few without
    // relying on that product.
    putInt32(hugeGrid, 0x7fffffff);
    putInt32(hugeGrid, 0x7fffffff);
    putInt32(hugeGrid, 0);
    putInt32(hugeGrid, 1);
    putInt32(hugeGrid, 0);
    hugeGrid += std::string(40, '\x7f');

    // Leftovers of one or two bytes cannot hold a frame number and count as trailing bytes; longer
    // ones are a cut record. The 176-byte surface file less 10 leaves 166, and the third record
    // starts at 124, hence 42 of 52 bytes.
    const struct {
        const char *what;
        std::string bytes;
        const char *damage;
        std::uint64_t records;
    } cases[] = {
        {"empty", "", "too short for a version number: 0 of 4 bytes", 0},
        {"two bytes", surface.substr(0, 2), "too short for a version number: 2 of 4 bytes", 0},
        {"other version", v11, "version 11 is neither 10 (surface file) nor 30 (velocity file)", 0},
        {"short surface header", surface.substr(0, 12), "header cut short: 12 of 20 bytes", 0},
        {"short velocity header", velocity.substr(0, 27), "header cut short: 27 of 28 bytes", 0},
        {"cut record", surface.substr(0, surface.size() - 10), "record 2 (frame 7) is cut short: 42 of 52 bytes", 2},
        {"record without its frame", surface.substr(0, 20 + 52 + 1), "1 trailing byte after the last record", 1},
        {"trailing bytes", surface + "xy", "2 trailing bytes after the last record", 3},
        {"cut event", velocity.substr(0, velocity.size() - 42), "event 5 is cut short: 10 of 52 bytes", 5},
        {"no grid", zeroGrid, "impossible grid of 0 x 2 points", 0},
        {"grid too large for the file", hugeGrid, "record 0 (frame 0) is cut short", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Description d = describeBytes(c.bytes);
        ASSERT_TRUE(d.damaged());
        // The first damage entry is searched for the text rather than compared, so a row may give
        // just the start of a message.
        EXPECT_NE(d.damage.front().find(c.damage), std::string::npos) << d.damage.front();
        EXPECT_EQ(d.records, c.records);
        // A surface file has one frame entry per complete record. Velocity files are left out
        // because events share frames: the cut one keeps five events in four frames.
        if (d.kind == Kind::Surface) {
            EXPECT_EQ(d.frames.size(), c.records);
        }
    }
}

TEST_F(CacheFiles, DiffNamesTheFirstFrameAndPointThatDiffer) {
    const std::string bytes = surfaceBytes(3, 2, 5, 3);
    const std::string a = file("a.fsf", bytes);
    std::string changed = bytes;
    // Record 1 (frame 6), point (2, 1): index 5, its lowest mantissa byte.
    changed[20 + 52 + 4 + 8 * 5] ^= 1;
    const std::string b = file("b.fsf", changed);

    int status = -1;
    // A file compared with itself gives the baseline status of 0.
    std::string text = diffText(a, a, status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(text.find("identical"), std::string::npos) << text;

    text = diffText(a, b, status);
    EXPECT_EQ(status, 1);
    // Record 1 holds 1 + 0.2 + 0.01 at this point. The flipped bit changes it by about 2.2e-16, so
    // a comparison with a tolerance would miss it.
    EXPECT_NE(text.find("frame 6 (record 1), point (2, 1): 1.21"), std::string::npos) << text;
    EXPECT_NE(text.find("difference"), std::string::npos) << text;

    // The checksums tell the same story: only frame 6 changed.
    Description da, db;
    std::string error;
    ASSERT_TRUE(describe(a, da, error));
    ASSERT_TRUE(describe(b, db, error));
    // The neighbouring records keep their checksums, since each covers just its own bytes.
    EXPECT_EQ(da.frames[0].checksum, db.frames[0].checksum);
    EXPECT_NE(da.frames[1].checksum, db.frames[1].checksum);
    EXPECT_EQ(da.frames[2].checksum, db.frames[2].checksum);
}

TEST_F(CacheFiles, DiffComparesHeadersFirstThenRecordsAndLengths) {
    const std::string bytes = surfaceBytes(3, 2, 5, 3);
    const std::string a = file("a.fsf", bytes);
    int status = -1;

    std::string otherRange = bytes;
    otherRange[16] = 9; // LastFrame
    std::string text = diffText(a, file("range.fsf", otherRange), status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("header: LastFrame 8 vs 9"), std::string::npos) << text;

    // 2 x 3 points make records of the same 52 bytes as 3 x 2, so the file sizes agree and the
    // header alone shows the difference.
    text = diffText(a, file("grid.fsf", surfaceBytes(2, 3, 5, 3)), status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("header: GridX 3 vs 2"), std::string::npos) << text;
    EXPECT_NE(text.find("cannot be compared point by point"), std::string::npos) << text;

    // Cut exactly between records, with the header unchanged, so the difference lies in the record
    // count.
    text = diffText(a, file("short.fsf", bytes.substr(0, 20 + 2 * 52)), status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("A has 3 records, B has 2; the first 2 are identical"), std::string::npos) << text;

    std::string frameChanged = bytes;
    // A record starts with its frame number. Record 2 begins at byte 124, where 7 becomes 42 while
    // the heights stay equal.
    frameChanged[20 + 2 * 52] = 42;
    text = diffText(a, file("frame.fsf", frameChanged), status);
    EXPECT_NE(text.find("record 2: frame 7 vs 42"), std::string::npos) << text;

    text = diffText(a, file("v.vel", velocityBytes({1})), status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("A is a surface file, B is a velocity file"), std::string::npos) << text;

    text = diffText(a, missing("missing.fsf"), status);
    // A file that cannot be opened gives 2, apart from the 1 for files that differ.
    EXPECT_EQ(status, 2);
    EXPECT_NE(text.find("missing.fsf"), std::string::npos) << text;
}

TEST_F(CacheFiles, DiffNamesTheEventAndField) {
    const std::string bytes = velocityBytes({3, 3, 4, 6, 6});
    std::string changed = bytes;
    // The top byte of 3.0 is 0x40, so the flip clears it and leaves a number close to zero. The
    // check below stops at "3 vs" and does not depend on how that number is printed.
    changed[28 + 3 * 52 + 36 + 7] ^= 0x40; // event 3, velocity Y, sign and exponent byte
    int status = -1;
    const std::string text = diffText(file("a.vel", bytes), file("b.vel", changed), status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("event 3 (frame 6): velocity Y: 3 vs"), std::string::npos) << text;
}

TEST_F(CacheFiles, InspectAndDiffThroughTheTool) {
    const std::string bytes = surfaceBytes(4, 4, 0, 3);
    const std::string a = file("a.fsf", bytes);
    std::string changed = bytes;
    // A 4 x 4 record is 4 + 8 * 16 = 132 bytes, and point (2, 1) has index 1 * 4 + 2 = 6.
    changed[20 + 2 * 132 + 4 + 8 * 6 + 2] ^= 0x10; // frame 2, point (2, 1)
    const std::string b = file("b.fsf", changed);
    const std::string vel = file("a.vel", velocityBytes({2, 2, 5}));
    std::string out;

    EXPECT_EQ(tool({"inspect", a}, out), 0) << out;
    EXPECT_NE(out.find("surface file, version 10, 416 bytes"), std::string::npos) << out;
    EXPECT_NE(out.find("grid 4 x 4, frames 0 to 3"), std::string::npos) << out;
    EXPECT_NE(out.find("records: 3 of 132 bytes"), std::string::npos) << out;
    char hash[32];
    // Hashes record 1 in the test itself, as 16 hex digits with leading zeros, and looks for it in
    // the tool's output.
    std::snprintf(hash, sizeof hash, "%016llx", (unsigned long long)fnv1a64(bytes.data() + 20 + 132, 132));
    EXPECT_NE(out.find(hash), std::string::npos) << out;
    EXPECT_NE(out.find("status: sound"), std::string::npos) << out;

    EXPECT_EQ(tool({"inspect", vel}, out), 0) << out;
    EXPECT_NE(out.find("events: 3 in 2 frames"), std::string::npos) << out;

    // Losing one byte is enough for status 1, while a file that is not there gives 2 below.
    EXPECT_EQ(tool({"inspect", file("cut.fsf", bytes.substr(0, bytes.size() - 1))}, out), 1) << out;
    EXPECT_NE(out.find("damaged: record 2 (frame 2) is cut short: 131 of 132 bytes"), std::string::npos) << out;
    EXPECT_EQ(tool({"inspect", missing("none.fsf")}, out), 2) << out;

    EXPECT_EQ(tool({"diff", a, a}, out), 0) << out;
    EXPECT_EQ(tool({"diff", a, b}, out), 1) << out;
    EXPECT_NE(out.find("frame 2 (record 2), point (2, 1):"), std::string::npos) << out;
}

} // namespace
