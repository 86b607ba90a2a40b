// The surface file's writer and reader on an instance of the linked core:
// byte layout, the value of each point, and every header check.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fluid/fluid_instance.h"
#include "cache/surface_file.h"
#include "tests/precalc_test_util.h"
#include "fluid_instance_ptr.h"
#include "plugin/fluid_handler.h"
#include "fluid/surface_io.h"

using namespace precalc_test;

namespace {

// Order matters here: the grid sizes and extents are set first, computeGrid derives nodesX and
// nodesZ from them, and allocateBuffers then sizes the arrays. A 4 x 4 grid of points has 5 x 5
// nodes, one more than points along each axis. The returned InstancePtr owns the instance.
InstancePtr makeInstance(int gridX = 4, int gridZ = 4) {
    auto *inst = static_cast<FluidInstance *>(fluidCreate(nullptr, nullptr));
    inst->GridX = gridX;
    inst->GridZ = gridZ;
    inst->MaxX = gridX - 1;
    inst->MaxZ = gridZ - 1;
    computeGrid(inst);
    allocateBuffers(inst);
    return InstancePtr(inst);
}

// Node heights that differ everywhere, so that a wrong corner shows.
void fillHeights(FluidInstance *inst, double scale) {
    // The term with n % 3 keeps the heights from being a plain ramp. On a ramp the two diagonals
    // of a cell have equal sums, so a mean taken from the wrong pair of nodes could still come out
    // right. With scale 0.01 the first four heights are 0.01, 0.145, 0.28 and 0.04.
    for (int n = 0; n < inst->nodesX * inst->nodesZ; ++n) inst->height[n] = scale * (n + 1) + 0.125 * (n % 3);
}

// The expected value of point (i, j): the mean of the four nodes around it, times WaveScale. On a
// 4 x 4 grid point (1, 1) has n = 6 and takes nodes 6, 7, 11 and 12. The tests compare doubles
// exactly, so the order of the additions is part of the expectation; another order may round
// differently.
double pointValue(const FluidInstance *inst, int i, int j) {
    const int nx = inst->nodesX;
    const int n = j * nx + i;
    const double *h = inst->height;
    return (h[n + 1] + h[n + nx + 1] + h[n] + h[n + nx]) * inst->WaveScale * 0.25;
}

// Closing flushes what is still buffered, so the tests call this before reading the finished file.
// The pointer is cleared so that a second call does nothing.
void closeStream(FluidInstance *inst) {
    if (inst->surfaceStream) std::fclose(inst->surfaceStream);
    inst->surfaceStream = nullptr;
}

// A file of `records` records for a gridX x gridZ grid; record k holds
// frame first + k and values 1000 k + point index.
Bytes surfaceFile(int gridX, int gridZ, int first, int last, int records, std::int32_t version = 10) {
    // The header is five 32-bit integers, 20 bytes. Each record adds 4 bytes for the frame and 8
    // for each point, which is 132 bytes on a 4 x 4 grid. The count of records is independent of
    // first and last, so a file can hold fewer frames than its header announces.
    Bytes b;
    for (int v : {version, gridX, gridZ, first, last}) putInt32(b, v);
    for (int k = 0; k < records; ++k) {
        putInt32(b, first + k);
        for (int p = 0; p < gridX * gridZ; ++p) putDouble(b, 1000.0 * k + p);
    }
    return b;
}

class SurfaceFile : public ScratchDir {
protected:
    // The base class must run first: it moves the test into its scratch folder. Installing the
    // message table also empties the list, which outlives a single test.
    void SetUp() override {
        ScratchDir::SetUp();
        CoreMessages::install();
    }
    std::vector<std::string> &messages() { return CoreMessages::lines(); }
};

} // namespace

// The expected bytes are written out by hand, so the writer is not merely checked against a
// matching reader. -3 must appear as fd ff ff ff, and 258 = 256 + 2 as 02 01 00 00.
TEST_F(SurfaceFile, HeaderAndRecordAreLittleEndianWithTheCellMeans) {
    auto inst = makeInstance();
    inst->FirstFrame = -3;
    inst->LastFrame = 258;
    inst->WaveScale = 1.5;
    fillHeights(inst.get(), 0.01);
    ASSERT_EQ(openSurfaceOutput(inst.get()), 0);
    // Four different bytes, so any mix-up in their order shows in the file.
    inst->frame = 0x01020304;
    writeSurfaceRecord(inst.get());
    closeStream(inst.get());

    const Bytes b = readFile("Ondara.fsf");
    ASSERT_EQ(b.size(), 20u + 132u);
    const Bytes header(b.begin(), b.begin() + 20);
    EXPECT_EQ(header, (Bytes{10, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 0xfd, 0xff, 0xff, 0xff, 2, 1, 0, 0}));
    EXPECT_EQ((Bytes(b.begin() + 20, b.begin() + 24)), (Bytes{4, 3, 2, 1}));
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(doubleAt(b, 24 + 8 * (j * 4 + i)), pointValue(inst.get(), i, j)) << i << "," << j;
    EXPECT_TRUE(messages().empty());
}

// The first two cases sit on either side of the limit: an Edge of exactly 0.0001 leaves the ring
// alone, 0.00011 zeroes it. A 3 x 3 grid keeps only its centre, and grids two points wide or deep
// are all ring.
TEST_F(SurfaceFile, ABorderZeroesTheOuterRing) {
    const struct {
        int gx, gz;
        double edge;
    } cases[] = {
        {
            5,
            4,
            0.0001,
        },
        {5, 4, 0.00011},
        {3, 3, 1.0},
        {2, 6, 0.5},
        {6, 2, 0.5},
    };
    for (const auto &c : cases) {
        auto inst = makeInstance(c.gx, c.gz);
        inst->Edge = c.edge;
        // Edge changed after makeInstance had computed the grid, so it is computed again before
        // anything is written. The grid sizes stay the same, so the buffers still fit.
        computeGrid(inst.get());
        fillHeights(inst.get(), 0.5);
        ASSERT_EQ(openSurfaceOutput(inst.get()), 0);
        inst->frame = 1;
        writeSurfaceRecord(inst.get());
        closeStream(inst.get());
        const Bytes b = readFile("Ondara.fsf");
        // Header, frame number, then one double for each point; the zeroed ring is stored too, not
        // left out.
        ASSERT_EQ(b.size(), 20u + 4u + 8u * std::size_t(c.gx * c.gz));
        for (int j = 0; j < c.gz; ++j)
            for (int i = 0; i < c.gx; ++i) {
                const bool ring = i == 0 || j == 0 || i == c.gx - 1 || j == c.gz - 1;
                const double want = c.edge > 0.0001 && ring ? 0.0 : pointValue(inst.get(), i, j);
                EXPECT_EQ(doubleAt(b, 24 + 8 * std::size_t(j * c.gx + i)), want)
                    << c.gx << "x" << c.gz << " edge " << c.edge << " point " << i << "," << j;
            }
    }
}

// 20 + 60 * 132 = 7940. The size is also read while the stream is still open, which holds only if
// each record reaches the file before the next one is written.
TEST_F(SurfaceFile, SixtyRecordsOfAFourByFourGridMake7940Bytes) {
    auto inst = makeInstance();
    ASSERT_EQ(openSurfaceOutput(inst.get()), 0);
    for (int f = 0; f < 60; ++f) {
        inst->frame = f;
        writeSurfaceRecord(inst.get());
        // Flushed once per frame: the file on disk is whole up to here.
        EXPECT_EQ(readFile("Ondara.fsf").size(), 20u + 132u * std::size_t(f + 1));
    }
    closeStream(inst.get());
    EXPECT_EQ(readFile("Ondara.fsf").size(), 7940u);
}

TEST_F(SurfaceFile, OutputThatCannotBeCreatedSaysSo) {
    auto inst = makeInstance();
    // The scratch folder starts out empty, so this path names a folder that does not exist, and
    // opening a file for writing does not create folders.
    std::strcpy(inst->SurfaceFilename, "no/such/folder.fsf");
    EXPECT_EQ(openSurfaceOutput(inst.get()), -1);
    EXPECT_EQ(inst->surfaceStream, nullptr);
    EXPECT_EQ(messages(), std::vector<std::string>{"error: Ondara: Error opening surface file"});
    writeSurfaceRecord(inst.get()); // no stream: nothing happens
}

// Playback and output share the one surfaceStream field, so opening the output has to replace a
// stream that is open for reading. The three old records, 396 bytes, must be gone, leaving just
// the new header.
TEST_F(SurfaceFile, OutputClosesAPlaybackStreamAndTruncates) {
    writeFile("Ondara.fsf", surfaceFile(4, 4, 0, 60, 3));
    auto inst = makeInstance();
    openSurfaceInput(inst.get());
    ASSERT_NE(inst->surfaceStream, nullptr);
    ASSERT_EQ(openSurfaceOutput(inst.get()), 0);
    closeStream(inst.get());
    EXPECT_EQ(readFile("Ondara.fsf").size(), 20u);
}

TEST_F(SurfaceFile, PlaybackReadsRecordsAndTakesTheFrameRange) {
    // The range 5 to 42 is taken from the header although only frames 5, 6 and 7 are stored.
    writeFile("Ondara.fsf", surfaceFile(4, 4, 5, 42, 3));
    auto inst = makeInstance();
    openSurfaceInput(inst.get());
    EXPECT_EQ(inst->FirstFrame, 5);
    EXPECT_EQ(inst->LastFrame, 42);
    EXPECT_EQ(inst->nextStoredFrame, -1); // not set by the open
    for (int k = 0; k < 3; ++k) {
        readSurfaceRecord(inst.get());
        EXPECT_EQ(inst->nextStoredFrame, 5 + k);
        // The values land packed in height[0] to height[15], four to a row, and not at the 5-wide
        // node positions that the writer averages from.
        for (int p = 0; p < 16; ++p) EXPECT_EQ(inst->height[p], 1000.0 * k + p);
    }
    // Past the end: no record, the last one stays, and it stays that way.
    for (int again = 0; again < 3; ++again) {
        readSurfaceRecord(inst.get());
        EXPECT_EQ(inst->nextStoredFrame, -1);
        for (int p = 0; p < 16; ++p) EXPECT_EQ(inst->height[p], 2000.0 + p);
    }
    // Reaching the end is not an error: the stream stays open and no message is shown.
    EXPECT_NE(inst->surfaceStream, nullptr);
    EXPECT_TRUE(messages().empty());
}

// A record counts only when it is whole. The cuts leave nothing, half a frame number, a frame
// number alone, one or four bytes of the first value, and all but five bytes of the record. Even
// with a complete frame number the read must report -1 and keep the heights of record 1, so no
// partial values may reach the height array.
TEST_F(SurfaceFile, ARecordCutShortIsTheEndOfTheFile) {
    for (std::size_t cut : {0u, 2u, 4u, 5u, 8u, 127u}) {
        Bytes b = surfaceFile(4, 4, 0, 60, 2);
        Bytes third = surfaceFile(4, 4, 0, 60, 3);
        // The third record starts at 20 + 2 * 132 = 284; its first `cut` bytes are appended behind
        // two whole records.
        b.insert(b.end(), third.begin() + 20 + 2 * 132, third.begin() + 20 + 2 * 132 + long(cut));
        writeFile("Ondara.fsf", b);
        auto inst = makeInstance();
        openSurfaceInput(inst.get());
        readSurfaceRecord(inst.get());
        readSurfaceRecord(inst.get());
        ASSERT_EQ(inst->nextStoredFrame, 1);
        readSurfaceRecord(inst.get());
        EXPECT_EQ(inst->nextStoredFrame, -1) << "cut after " << cut;
        for (int p = 0; p < 16; ++p) EXPECT_EQ(inst->height[p], 1000.0 + p) << "cut after " << cut;
        readSurfaceRecord(inst.get());
        EXPECT_EQ(inst->nextStoredFrame, -1);
        closeStream(inst.get());
    }
}

TEST_F(SurfaceFile, BadFilesGiveTheirMessageAndNoRecord) {
    Bytes shortHeader = surfaceFile(4, 4, 0, 60, 0);
    // 14 bytes hold the version, both grid sizes and two bytes of the first frame. The grid itself
    // matches, yet the grid message is the one expected.
    shortHeader.resize(14);
    const struct {
        const char *what;
        Bytes file;
        bool present;
        std::string message;
    } cases[] = {
        {"missing", {}, false, "error: Ondara: Error opening surface file"},
        {"empty", {}, true, "error: Ondara: Error reading version from surface file"},
        {"three bytes", {10, 0, 0}, true, "error: Ondara: Error reading version from surface file"},
        {"version 11", surfaceFile(4, 4, 0, 60, 2, 11), true, "error: Bad version number in surface file"},
        {"big-endian 10", surfaceFile(4, 4, 0, 60, 2, 0x0a000000), true, "error: Bad version number in surface file"},
        {"other GridX", surfaceFile(5, 4, 0, 60, 2), true,
         "error: Ondara: grid does not match surface file | Re-run the precalculations to correc this"},
        {"other GridZ", surfaceFile(4, 3, 0, 60, 2), true,
         "error: Ondara: grid does not match surface file | Re-run the precalculations to correc this"},
        {"header cut after the grid", shortHeader, true,
         "error: Ondara: grid does not match surface file | Re-run the precalculations to correc this"},
    };
    for (const auto &c : cases) {
        // All cases share one scratch folder and one message list, so the file and the messages of
        // the case before are removed first.
        std::remove("Ondara.fsf");
        if (c.present) writeFile("Ondara.fsf", c.file);
        messages().clear();
        auto inst = makeInstance();
        // Marker values that differ from the 0 and 60 in the files: a failed open must leave the
        // range at 7 and 9, while nextStoredFrame must go from 3 to -1.
        inst->FirstFrame = 7;
        inst->LastFrame = 9;
        inst->nextStoredFrame = 3;
        fillHeights(inst.get(), 1.0);
        // 25 is the 5 x 5 nodes of a 4 x 4 grid, so the whole array is compared afterwards.
        const std::vector<double> before(inst->height, inst->height + 25);
        openSurfaceInput(inst.get());
        // Comparing the whole list also proves that a failure shows exactly one message.
        EXPECT_EQ(messages(), std::vector<std::string>{c.message}) << c.what;
        EXPECT_EQ(inst->surfaceStream, nullptr) << c.what;
        EXPECT_EQ(inst->nextStoredFrame, -1) << c.what;
        readSurfaceRecord(inst.get());
        EXPECT_EQ(inst->nextStoredFrame, -1) << c.what;
        EXPECT_EQ(std::vector<double>(inst->height, inst->height + 25), before) << c.what;
        EXPECT_EQ(inst->FirstFrame, 7) << c.what;
        EXPECT_EQ(inst->LastFrame, 9) << c.what;
    }
}

// The file is valid and its stream is open, so it is the missing height array alone that has to
// stop the read. The write at the end only has to return.
TEST_F(SurfaceFile, NothingIsReadIntoAnInstanceWithoutBuffers) {
    writeFile("Ondara.fsf", surfaceFile(4, 4, 0, 60, 2));
    auto inst = makeInstance();
    openSurfaceInput(inst.get());
    ASSERT_NE(inst->surfaceStream, nullptr);
    releaseBuffers(inst.get());
    readSurfaceRecord(inst.get());
    EXPECT_EQ(inst->nextStoredFrame, -1);
    writeSurfaceRecord(inst.get());
}

// Rows of every width, with and without the border: both ways of writing a
// record give each point its own mean, bit for bit, through the rows' ends.
TEST_F(SurfaceFile, EveryWidthGivesEachPointItsMean) {
    // The widths run from a row that is all border up to long rows; 257 and 513 lie just past
    // powers of two.
    for (int gx : {2, 3, 5, 8, 9, 257, 300, 513})
        for (double edge : {0.0, 0.5}) {
            auto inst = makeInstance(gx, 3);
            inst->Edge = edge;
            inst->WaveScale = 0.7;
            computeGrid(inst.get());
            ASSERT_NE(inst->height, nullptr) << gx;
            fillHeights(inst.get(), 0.003);
            inst->height[1] = -0.0;
            inst->frame = 5;
            std::vector<unsigned char> encoded;
            // Encoding needs no open stream. The result covers the frame number and the values, so
            // it must equal the file from byte 20 on.
            encodeSurfaceRecord(inst.get(), encoded);
            ASSERT_EQ(openSurfaceOutput(inst.get()), 0);
            writeSurfaceRecord(inst.get());
            closeStream(inst.get());
            const Bytes b = readFile("Ondara.fsf");
            ASSERT_EQ(b.size(), 20u + 4u + 8u * std::size_t(gx * 3));
            EXPECT_EQ(Bytes(b.begin() + 20, b.end()), encoded) << gx << " edge " << edge;
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < gx; ++i) {
                    const bool ring = i == 0 || j == 0 || i == gx - 1 || j == 2;
                    const double want = edge > 0.0001 && ring ? 0.0 : pointValue(inst.get(), i, j);
                    const double got = doubleAt(b, 24 + 8 * std::size_t(j * gx + i));
                    // The bytes are compared because == treats 0.0 and -0.0 as equal; a ring point
                    // has to be a positive zero.
                    EXPECT_EQ(std::memcmp(&got, &want, 8), 0) << gx << " edge " << edge << " point " << i << "," << j;
                }
        }
}
