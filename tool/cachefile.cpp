/*
 * Reads surface and velocity files, sums up their records frame by frame, prints the result and
 * compares two such files. describe lets readHeader choose the kind from the version number, then
 * walks the records; faults in the contents go into the Description as text, and it fails only
 * when the file cannot be opened. The stream position carries over between these steps, so
 * readHeader must leave it at the first record. diffFiles describes both files, compares their raw
 * bytes, and looks for a differing field or value only when the bytes differ.
 */
#include "tool/cachefile.h"

#include "cache/byte_order.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <inttypes.h>

#include "host/numbers.h"

namespace cachefile {

namespace {

// Values are read in slices so that a record of any size costs bounded memory.
constexpr std::size_t kSlice = 4096;

// The attribute has the compiler check the arguments against the format. It stands on a separate
// declaration because GCC does not accept it on a definition.
std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    // Text beyond 511 characters is cut off, so this suits short messages; openFile joins paths
    // with + instead.
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// Gives "1 byte" for 1, but "0 bytes" and "2 bytes" otherwise.
std::string plural(std::uint64_t n, const char *one, const char *many) {
    return fmt("%" PRIu64 " %s", n, n == 1 ? one : many);
}

// A short read also sets the stream's fail bit, after which seeks and reads do nothing until
// clear() is called. The comparing functions therefore clear before they seek.
bool readExact(std::istream &in, void *buf, std::size_t n) {
    in.read(static_cast<char *>(buf), std::streamsize(n));
    return in.gcount() == std::streamsize(n);
}

bool openFile(const std::string &path, std::ifstream &in, std::uint64_t &size, std::string &error) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        error = "cannot open " + path + ": no such file";
        return false;
    }
    // Tested before opening, since opening a pipe could block and a directory has no contents to
    // read.
    if (!std::filesystem::is_regular_file(status)) {
        error = "cannot open " + path + ": not a regular file";
        return false;
    }
    size = std::filesystem::file_size(path, ec);
    if (ec) {
        error = "cannot open " + path + ": " + ec.message();
        return false;
    }
    // Binary mode matters where text mode translates line ends: offsets and checksums would no
    // longer match the file.
    in.open(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Reads the header and sizes the records; leaves `in` at the first record.
void readHeader(std::istream &in, Description &d) {
    unsigned char h[kVelocityHeaderBytes];
    // One read serves both kinds: it takes up to the length of a velocity header, or the whole
    // file when that is shorter, and the version decides how the bytes are decoded.
    const std::size_t want = std::size_t(std::min<std::uint64_t>(d.size, sizeof h));
    in.read(reinterpret_cast<char *>(h), std::streamsize(want));
    const std::size_t got = std::size_t(in.gcount());
    // The version number takes the first four bytes; with fewer, the kind stays unset and
    // headerRead stays false, so describe stops here.
    if (got < 4) {
        d.damage.push_back(fmt("too short for a version number: %" PRIu64 " of 4 bytes", std::uint64_t(got)));
        return;
    }
    d.version = int32At(h);
    if (d.version == kSurfaceVersion) {
        d.kind = Kind::Surface;
        // The kind is already set at this point, so a report on a cut header still names the kind
        // of file. headerRead stays false, which keeps the undecoded fields from being used.
        if (got < kSurfaceHeaderBytes) {
            d.damage.push_back(
                fmt("header cut short: %" PRIu64 " of %" PRIu64 " bytes", std::uint64_t(got), kSurfaceHeaderBytes));
            return;
        }
        const cache::SurfaceHeader sh = cache::decodeSurfaceHeader(h);
        d.surface = {sh.gridX, sh.gridZ, sh.firstFrame, sh.lastFrame};
        d.headerRead = true;
        // The read above may have gone past this header into the first record, so the stream goes
        // back to the header's end; clear() comes first because seekg fails on a stream whose fail
        // bit is set.
        in.clear();
        in.seekg(std::streamoff(kSurfaceHeaderBytes));
    } else if (d.version == kVelocityVersion) {
        d.kind = Kind::Velocity;
        if (got < kVelocityHeaderBytes) {
            d.damage.push_back(
                fmt("header cut short: %" PRIu64 " of %" PRIu64 " bytes", std::uint64_t(got), kVelocityHeaderBytes));
            return;
        }
        const cache::VelocityHeader vh = cache::decodeVelocityHeader(h);
        d.velocity = {vh.cellDX, vh.cellDZ, vh.firstFrame, vh.lastFrame};
        d.headerRead = true;
        // Events have a fixed size, while the record size of a surface file depends on the grid
        // and is worked out in surfaceRecordsThatFit.
        d.recordBytes = kEventBytes;
        in.clear();
        in.seekg(std::streamoff(kVelocityHeaderBytes));
    } else {
        d.damage.push_back(fmt("version %" PRId32 " is neither %" PRId32 " (surface file) nor %" PRId32
                               " (velocity file)",
                               d.version, kSurfaceVersion, kVelocityVersion));
    }
}

// Whole surface records that fit; sets recordBytes (0 when the grid is impossible).
std::uint64_t surfaceRecordsThatFit(Description &d, std::uint64_t body) {
    const auto &s = d.surface;
    // Rejected before the conversion below, where a negative count would turn into a huge unsigned
    // one. recordBytes is still 0, which describeSurface and diffFiles test.
    if (s.gridX < 1 || s.gridZ < 1) {
        d.damage.push_back(
            fmt("header gives an impossible grid of %" PRId32 " x %" PRId32 " points", s.gridX, s.gridZ));
        return 0;
    }
    const std::uint64_t cells = std::uint64_t(s.gridX) * std::uint64_t(s.gridZ); // below 2^62
    // A record is a 4-byte frame number and 8 bytes for each point. Dividing the body instead of
    // multiplying the cells avoids overflow: a body of 100 bytes allows (100 - 4) / 8 = 12 points,
    // so a 3 x 4 grid fits and 13 points do not. The test on body keeps body - 4 from wrapping
    // round.
    if (cells > (body >= 4 ? (body - 4) / 8 : 0)) {
        // Not even one record fits; its size may not even be representable.
        d.recordBytes = cells <= (UINT64_MAX - 4) / 8 ? 4 + 8 * cells : 0;
        return 0;
    }
    // Cannot overflow now, as the test above bounds it by body. With 12 points a record is 100
    // bytes, so a body of 250 holds 2 records and leaves 50 bytes for describeSurface to report.
    d.recordBytes = 4 + 8 * cells;
    return body / d.recordBytes;
}

void describeSurface(std::istream &in, Description &d) {
    const std::uint64_t body = d.size - kSurfaceHeaderBytes;
    d.records = surfaceRecordsThatFit(d, body);
    // Only an impossible grid ends here, its damage already noted. A recordBytes of 0 can also
    // mean a size too large for 64 bits; that case goes on with no records, and any bytes present
    // are reported as a cut record.
    if (d.recordBytes == 0 && (d.surface.gridX < 1 || d.surface.gridZ < 1)) return;

    const std::uint64_t cells = std::uint64_t(d.surface.gridX) * std::uint64_t(d.surface.gridZ);
    std::vector<unsigned char> slice(kSlice * 8);
    for (std::uint64_t k = 0; k < d.records; ++k) {
        unsigned char frameBytes[4];
        FrameSummary f;
        f.first = k;
        f.count = 1;
        // Starting from the infinities makes the first real number replace both. If all values are
        // NaN, low stays above high, and printDescription shows dashes.
        f.low = INFINITY;
        f.high = -INFINITY;
        if (!readExact(in, frameBytes, 4)) {
            d.damage.push_back(fmt("record %" PRIu64 " could not be read", k));
            // The count drops to the records read whole, so records and frames stay in step.
            d.records = k;
            return;
        }
        f.frame = int32At(frameBytes);
        // The checksum covers the frame number as well, so equal heights under different frame
        // numbers give different sums.
        std::uint64_t hash = fnv1a64(frameBytes, 4);
        for (std::uint64_t done = 0; done < cells;) {
            // A grid of 100 x 100 points is read as 4096, 4096 and 1808 values.
            const std::size_t n = std::size_t(std::min<std::uint64_t>(kSlice, cells - done));
            if (!readExact(in, slice.data(), n * 8)) {
                d.damage.push_back(fmt("record %" PRIu64 " could not be read", k));
                d.records = k;
                return;
            }
            // Passing the running hash back in gives the same sum as hashing the record in one
            // piece, so the slice size does not affect it.
            hash = fnv1a64(slice.data(), n * 8, hash);
            for (std::size_t v = 0; v < n; ++v) {
                const double x = doubleAt(slice.data() + 8 * v);
                // A NaN is counted and left out of the range, but its bytes are already in the
                // checksum.
                if (std::isnan(x)) {
                    ++f.nonNumbers;
                    continue;
                }
                f.low = std::min(f.low, x);
                f.high = std::max(f.high, x);
            }
            done += n;
        }
        f.checksum = hash;
        // Each surface record has a summary of its own, so a repeated frame number is noted as
        // well as a falling one. It is a note, not damage, and does not change the status.
        if (!d.frames.empty() && f.frame <= d.frames.back().frame)
            d.notes.push_back(fmt("frame numbers do not increase at record %" PRIu64 " (frame %" PRId32
                                  " after %" PRId32 ")",
                                  k, f.frame, d.frames.back().frame));
        d.frames.push_back(f);
    }

    const std::uint64_t left = body - d.records * d.recordBytes;
    if (left == 0) return;
    // With at least 4 bytes left, the stream stands at the frame number of the unfinished record,
    // which can still be named. One to three bytes cannot hold a frame number and are reported as
    // trailing bytes.
    if (left >= 4) {
        unsigned char frameBytes[4];
        std::string frame = "";
        if (readExact(in, frameBytes, 4)) frame = fmt(" (frame %" PRId32 ")", int32At(frameBytes));
        // Without a representable record size the message gives the factors instead of the
        // product.
        if (d.recordBytes > 0)
            d.damage.push_back(fmt("record %" PRIu64 "%s is cut short: %" PRIu64 " of %" PRIu64 " bytes", d.records,
                                   frame.c_str(), left, d.recordBytes));
        else
            d.damage.push_back(fmt("record %" PRIu64 "%s is cut short: %" PRIu64
                                   " bytes of a record of 4 + 8 x %" PRId32 " x %" PRId32 " bytes",
                                   d.records, frame.c_str(), left, d.surface.gridX, d.surface.gridZ));
    } else {
        d.damage.push_back(fmt("%s after the last record", plural(left, "trailing byte", "trailing bytes").c_str()));
    }
}

void describeVelocity(std::istream &in, Description &d) {
    const std::uint64_t body = d.size - kVelocityHeaderBytes;
    // Rounds down to whole events; what remains is reported after the loop.
    d.records = body / kEventBytes;
    unsigned char e[kEventBytes];
    for (std::uint64_t k = 0; k < d.records; ++k) {
        if (!readExact(in, e, kEventBytes)) {
            d.damage.push_back(fmt("event %" PRIu64 " could not be read", k));
            d.records = k;
            return;
        }
        const std::int32_t frame = int32At(e);
        // A summary covers a run of neighbouring events with the same frame number. Frames 5, 5,
        // 6, 5 give three summaries, starting at events 0, 2 and 3, and a note at event 3 because
        // 5 comes after 6.
        if (d.frames.empty() || d.frames.back().frame != frame) {
            if (!d.frames.empty() && frame < d.frames.back().frame)
                d.notes.push_back(fmt("frame numbers go back at event %" PRIu64 " (frame %" PRId32 " after %" PRId32
                                      ")",
                                      k, frame, d.frames.back().frame));
            FrameSummary f;
            f.frame = frame;
            f.first = k;
            f.high = -INFINITY;
            // With no bytes to hash this returns the starting value, to which each event of the
            // run is then added.
            f.checksum = fnv1a64(nullptr, 0);
            d.frames.push_back(f);
        }
        // Taken after the push_back above, which may move the vector's storage and would leave an
        // earlier reference dangling.
        FrameSummary &f = d.frames.back();
        ++f.count;
        f.checksum = fnv1a64(e, kEventBytes, f.checksum);
        // An event is a frame number of 4 bytes followed by doubles, so offset 36 = 4 + 8 * 4 is
        // the fifth of them, which compareEvents calls velocity Y.
        const double rise = doubleAt(e + 36);
        if (std::isnan(rise))
            ++f.nonNumbers;
        else
            f.high = std::max(f.high, rise);
    }
    const std::uint64_t left = body - d.records * kEventBytes;
    if (left > 0)
        d.damage.push_back(fmt("event %" PRIu64 " is cut short: %" PRIu64 " of %" PRIu64
                               " bytes (trailing bytes after the last whole event)",
                               d.records, left, kEventBytes));
}

std::string number(double v) { return host::formatGeneral(v, 9); }
// Seventeen significant digits are enough to tell any two finite doubles apart, which the
// difference lines need; the tables make do with number and its nine.
std::string exact(double v) { return host::formatGeneral(v, 17); }

} // namespace

const char *kindName(Kind kind) {
    switch (kind) {
    case Kind::Surface: return "surface file";
    case Kind::Velocity: return "velocity file";
    default: return "unrecognised file";
    }
}

// The order, xor and then multiply, is what makes this FNV-1a; the product wraps modulo 2^64 by
// design. A size of 0 returns hash unchanged, so a null pointer is fine then, and a previous
// result can be passed as hash to continue it.
std::uint64_t fnv1a64(const void *data, std::size_t size, std::uint64_t hash) {
    const auto *p = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= p[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::int32_t int32At(const unsigned char *p) { return bytes::getInt32(p); }

double doubleAt(const unsigned char *p) { return bytes::getDouble(p); }

// Appends the lowest byte first whatever the machine's own order: 258 becomes 02 01 00 00. The
// value is copied into an unsigned one so that shifting a negative number is well defined.
void putInt32(std::string &bytes, std::int32_t v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int i = 0; i < 4; ++i) bytes.push_back(char((u >> (8 * i)) & 0xff));
}

void putDouble(std::string &bytes, double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) bytes.push_back(char((u >> (8 * i)) & 0xff));
}

std::uint64_t Description::expectedRecords() const {
    if (kind != Kind::Surface || !headerRead) return 0;
    // A negative first frame counts as 0: frames -5 to 10 give 10 records, frames 1 to 10 give 9.
    // The subtraction is done in long long because the difference of two 32-bit values may not fit
    // in 32 bits. A range that is empty or runs backwards gives 0.
    const long long n = (long long)surface.lastFrame - std::max<std::int32_t>(surface.firstFrame, 0);
    return n > 0 ? std::uint64_t(n) : 0;
}

std::string incompleteText(const Description &d) {
    // Empty text means there is nothing to report; printDescription relies on that to leave the
    // line out.
    if (!d.incomplete()) return {};
    return fmt("incomplete: %" PRIu64 " of %" PRIu64 " frames, ", d.records, d.expectedRecords()) +
           (d.frames.empty() ? std::string("no frame present")
                             : fmt("the last present frame %" PRId32, d.frames.back().frame));
}

bool describe(const std::string &path, Description &out, std::string &error) {
    // Reset first, so a Description used before carries no frames or damage over from another
    // file.
    out = Description{};
    out.path = path;
    std::ifstream in;
    if (!openFile(path, in, out.size, error)) return false;
    readHeader(in, out);
    // Still a success: the reason is in damage, and the caller can print it. Going on would use
    // header fields that were not decoded.
    if (!out.headerRead) return true;
    if (out.kind == Kind::Surface)
        describeSurface(in, out);
    else
        describeVelocity(in, out);
    return true;
}

void printDescription(std::FILE *out, const Description &d) {
    std::fprintf(out, "%s: %s", d.path.c_str(), kindName(d.kind));
    // Below 4 bytes no version was read, so none is printed.
    if (d.size >= 4) std::fprintf(out, ", version %" PRId32, d.version);
    std::fprintf(out, ", %s\n", plural(d.size, "byte", "bytes").c_str());
    if (d.headerRead && d.kind == Kind::Surface) {
        const auto &s = d.surface;
        std::fprintf(out, "header: grid %" PRId32 " x %" PRId32 ", frames %" PRId32 " to %" PRId32 "\n", s.gridX,
                     s.gridZ, s.firstFrame, s.lastFrame);
        // recordBytes is 0 for an impossible grid or an unrepresentable size, and is then left
        // out.
        if (d.recordBytes > 0)
            std::fprintf(out, "records: %" PRIu64 " of %" PRIu64 " bytes\n", d.records, d.recordBytes);
        else
            std::fprintf(out, "records: %" PRIu64 "\n", d.records);
        if (!d.frames.empty())
            std::fprintf(out, "%7s %7s %24s %24s  %s\n", "frame", "record", "lowest", "highest", "fnv1a64");
        for (const auto &f : d.frames) {
            // False when the record held nothing but NaN, as low and high then keep their starting
            // infinities.
            const bool any = f.low <= f.high;
            std::fprintf(out, "%7" PRId32 " %7" PRIu64 " %24s %24s  %016" PRIx64, f.frame, f.first,
                         any ? number(f.low).c_str() : "-", any ? number(f.high).c_str() : "-", f.checksum);
            if (f.nonNumbers)
                std::fprintf(out, "  (%s)",
                             plural(f.nonNumbers, "value is not a number", "values are not numbers").c_str());
            std::fputc('\n', out);
        }
    } else if (d.headerRead && d.kind == Kind::Velocity) {
        const auto &v = d.velocity;
        std::fprintf(out, "header: cells %s x %s, frames %" PRId32 " to %" PRId32 "\n", number(v.cellDX).c_str(),
                     number(v.cellDZ).c_str(), v.firstFrame, v.lastFrame);
        std::fprintf(out, "events: %" PRIu64 " in %s\n", d.records, plural(d.frames.size(), "frame", "frames").c_str());
        if (!d.frames.empty())
            std::fprintf(out, "%7s %7s %24s  %s\n", "frame", "events", "largest rise rate", "fnv1a64");
        for (const auto &f : d.frames) {
            // low plays no part here: describeVelocity fills in only the largest rise rate, and
            // high stays at -INFINITY when the run had no number.
            const bool any = f.high > -INFINITY;
            std::fprintf(out, "%7" PRId32 " %7" PRIu64 " %24s  %016" PRIx64, f.frame, f.count,
                         any ? number(f.high).c_str() : "-", f.checksum);
            if (f.nonNumbers)
                std::fprintf(out, "  (%s)",
                             plural(f.nonNumbers, "rise rate is not a number", "rise rates are not numbers").c_str());
            std::fputc('\n', out);
        }
    }
    for (const auto &n : d.notes) std::fprintf(out, "note: %s\n", n.c_str());
    for (const auto &m : d.damage) std::fprintf(out, "damaged: %s\n", m.c_str());
    const std::string incomplete = incompleteText(d);
    if (!incomplete.empty()) std::fprintf(out, "%s\n", incomplete.c_str());
    // Damage outranks incompleteness: a file with both is called damaged, though its incomplete
    // line is printed as well.
    std::fprintf(out, "%s\n",
                 d.damaged()      ? "status: damaged"
                 : d.incomplete() ? "status: incomplete"
                                  : "status: sound");
}

// ---- diff -------------------------------------------------------------------

namespace {

// First byte offset at which the two files differ; false when they do not.
bool firstDifferentByte(std::istream &a, std::istream &b, std::uint64_t &offset) {
    // Cleared before seeking, as an earlier read to the end leaves flags that make seekg fail.
    a.clear();
    b.clear();
    a.seekg(0);
    b.seekg(0);
    std::vector<char> ba(1 << 16), bb(1 << 16);
    offset = 0;
    for (;;) {
        a.read(ba.data(), std::streamsize(ba.size()));
        b.read(bb.data(), std::streamsize(bb.size()));
        const std::size_t na = std::size_t(a.gcount()), nb = std::size_t(b.gcount());
        // Only the part that both reads filled is compared; the rest of either buffer holds old
        // bytes.
        const std::size_t n = std::min(na, nb);
        const auto m = std::mismatch(ba.begin(), ba.begin() + std::ptrdiff_t(n), bb.begin());
        if (m.first != ba.begin() + std::ptrdiff_t(n)) {
            // offset counts the full blocks already passed: a difference at byte 70000 is found in
            // the second block, as 65536 + 4464.
            offset += std::uint64_t(m.first - ba.begin());
            return true;
        }
        offset += n;
        // One file ended first, and offset is the length of the shorter: 10 for files of 10 and 12
        // bytes that agree in the first 10.
        if (na != nb) return true;
        // Both ended together. A last block that is partly filled takes one more round, in which
        // both reads give 0.
        if (na == 0) return false;
    }
}

std::string headerLine(const Description &d) {
    if (!d.headerRead) return kindName(d.kind);
    if (d.kind == Kind::Surface)
        return fmt("surface file of %" PRId32 " x %" PRId32 " points, %s", d.surface.gridX, d.surface.gridZ,
                   plural(d.records, "record", "records").c_str());
    return fmt("velocity file, %s", plural(d.records, "event", "events").c_str());
}

// Compares representations, in line with the byte comparison: equal NaNs count as the same, while
// 0.0 and -0.0 differ, which == would have the other way round.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, 8) == 0; }

void valueLine(std::FILE *out, const std::string &where, double a, double b) {
    std::fprintf(out, "%s: %s vs %s, difference %s\n", where.c_str(), exact(a).c_str(), exact(b).c_str(),
                 exact(b - a).c_str());
}

// Header fields that differ, one line each.
int compareHeaders(std::FILE *out, const Description &a, const Description &b) {
    int differences = 0;
    auto field = [&](const char *name, std::int32_t x, std::int32_t y) {
        if (x == y) return;
        std::fprintf(out, "header: %s %" PRId32 " vs %" PRId32 "\n", name, x, y);
        ++differences;
    };
    auto real = [&](const char *name, double x, double y) {
        if (sameBits(x, y)) return;
        valueLine(out, std::string("header: ") + name, x, y);
        ++differences;
    };
    if (a.kind == Kind::Surface) {
        field("GridX", a.surface.gridX, b.surface.gridX);
        field("GridZ", a.surface.gridZ, b.surface.gridZ);
        field("FirstFrame", a.surface.firstFrame, b.surface.firstFrame);
        field("LastFrame", a.surface.lastFrame, b.surface.lastFrame);
    } else {
        real("cellDX", a.velocity.cellDX, b.velocity.cellDX);
        real("cellDZ", a.velocity.cellDZ, b.velocity.cellDZ);
        field("FirstFrame", a.velocity.firstFrame, b.velocity.firstFrame);
        field("LastFrame", a.velocity.lastFrame, b.velocity.lastFrame);
    }
    return differences;
}

// The first whole record (surface) that differs; true when one was found.
bool compareSurfaceRecords(std::FILE *out, std::istream &fa, std::istream &fb, const Description &a,
                           const Description &b) {
    // Relies on both files having the same grid, at least 1 x 1, which diffFiles has checked; the
    // size of a then serves for both.
    const std::uint64_t cells = std::uint64_t(a.surface.gridX) * std::uint64_t(a.surface.gridZ);
    const std::uint64_t common = std::min(a.records, b.records);
    // The byte comparison has moved both streams, so they are set back to the first record.
    fa.clear();
    fb.clear();
    fa.seekg(std::streamoff(kSurfaceHeaderBytes));
    fb.seekg(std::streamoff(kSurfaceHeaderBytes));
    std::vector<unsigned char> sa(kSlice * 8), sb(kSlice * 8);
    for (std::uint64_t k = 0; k < common; ++k) {
        unsigned char ha[4], hb[4];
        if (!readExact(fa, ha, 4) || !readExact(fb, hb, 4)) return false;
        const std::int32_t frameA = int32At(ha), frameB = int32At(hb);
        // Once the frame numbers differ the values belong to different frames, so comparing them
        // would say little.
        if (frameA != frameB) {
            std::fprintf(out, "record %" PRIu64 ": frame %" PRId32 " vs %" PRId32 "\n", k, frameA, frameB);
            return true;
        }
        for (std::uint64_t done = 0; done < cells;) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(kSlice, cells - done));
            if (!readExact(fa, sa.data(), n * 8) || !readExact(fb, sb.data(), n * 8)) return false;
            // Whole slices are compared first; the search value by value runs only in the slice
            // that holds the difference, and ends at the first one.
            if (std::memcmp(sa.data(), sb.data(), n * 8) != 0) {
                for (std::size_t v = 0; v < n; ++v) {
                    if (std::memcmp(sa.data() + 8 * v, sb.data() + 8 * v, 8) == 0) continue;
                    const std::uint64_t p = done + v;
                    // Points are numbered along X first: with gridX 4, point 9 is (1, 2), from 9 %
                    // 4 and 9 / 4.
                    const std::uint64_t i = p % std::uint64_t(a.surface.gridX), j = p / std::uint64_t(a.surface.gridX);
                    valueLine(out,
                              fmt("frame %" PRId32 " (record %" PRIu64 "), point (%" PRIu64 ", %" PRIu64 ")", frameA, k,
                                  i, j),
                              doubleAt(sa.data() + 8 * v), doubleAt(sb.data() + 8 * v));
                    return true;
                }
            }
            done += n;
        }
    }
    return false;
}

// Works like compareSurfaceRecords, but on events of fixed size, and names the first field that
// differs. The order of kFields must follow the order of the doubles in an event.
bool compareEvents(std::FILE *out, std::istream &fa, std::istream &fb, const Description &a, const Description &b) {
    static const char *const kFields[] = {"position X", "position Y", "position Z",
                                          "velocity X", "velocity Y", "velocity Z"};
    const std::uint64_t common = std::min(a.records, b.records);
    fa.clear();
    fb.clear();
    fa.seekg(std::streamoff(kVelocityHeaderBytes));
    fb.seekg(std::streamoff(kVelocityHeaderBytes));
    unsigned char ea[kEventBytes], eb[kEventBytes];
    for (std::uint64_t k = 0; k < common; ++k) {
        if (!readExact(fa, ea, kEventBytes) || !readExact(fb, eb, kEventBytes)) return false;
        if (std::memcmp(ea, eb, kEventBytes) == 0) continue;
        const std::int32_t frameA = int32At(ea), frameB = int32At(eb);
        if (frameA != frameB) {
            std::fprintf(out, "event %" PRIu64 ": frame %" PRId32 " vs %" PRId32 "\n", k, frameA, frameB);
            return true;
        }
        for (int f = 0; f < 6; ++f) {
            // Field f starts after the frame number, at 4 + 8 * f, so velocity Y, with f = 4, is
            // at byte 36.
            if (std::memcmp(ea + 4 + 8 * f, eb + 4 + 8 * f, 8) == 0) continue;
            valueLine(out, fmt("event %" PRIu64 " (frame %" PRId32 "): %s", k, frameA, kFields[f]),
                      doubleAt(ea + 4 + 8 * f), doubleAt(eb + 4 + 8 * f));
            return true;
        }
    }
    return false;
}

} // namespace

// Returns 0 for identical files, 1 for files that differ and 2 when one cannot be opened, with
// error set. Damage does not change the result: two identical damaged files still give 0.
int diffFiles(const std::string &pathA, const std::string &pathB, std::FILE *out, std::string &error) {
    Description a, b;
    if (!describe(pathA, a, error) || !describe(pathB, b, error)) return 2;
    std::ifstream fa, fb;
    std::uint64_t ignored;
    // describe keeps its streams to itself, so both files are opened again for the comparison; the
    // sizes are already in a and b.
    if (!openFile(pathA, fa, ignored, error) || !openFile(pathB, fb, ignored, error)) return 2;

    // Called before each return that follows the byte comparison, so the state of both files is
    // told whatever the outcome.
    auto damageNotes = [&] {
        for (const auto &m : a.damage) std::fprintf(out, "A is damaged: %s\n", m.c_str());
        for (const auto &m : b.damage) std::fprintf(out, "B is damaged: %s\n", m.c_str());
        if (a.incomplete()) std::fprintf(out, "A is %s\n", incompleteText(a).c_str());
        if (b.incomplete()) std::fprintf(out, "B is %s\n", incompleteText(b).c_str());
    };

    std::uint64_t offset = 0;
    if (!firstDifferentByte(fa, fb, offset)) {
        std::fprintf(out, "identical: %s\n", headerLine(a).c_str());
        damageNotes();
        return 0;
    }

    std::fprintf(out, "A: %s: %s\nB: %s: %s\n", pathA.c_str(), headerLine(a).c_str(), pathB.c_str(),
                 headerLine(b).c_str());
    // Without two decoded headers of the same kind there are no fields to set side by side, and
    // the byte offset is all that can be given.
    if (a.kind != b.kind || a.kind == Kind::Unknown || !a.headerRead || !b.headerRead) {
        if (a.kind != b.kind) std::fprintf(out, "A is a %s, B is a %s\n", kindName(a.kind), kindName(b.kind));
        std::fprintf(out, "first difference at byte %" PRIu64 "\n", offset);
        damageNotes();
        return 1;
    }

    // Runs before the grid test, so that differing grid sizes are printed before the records are
    // given up on.
    const int headerDifferences = compareHeaders(out, a, b);
    // On different grids the same position in a record means a different point. A recordBytes of 0
    // stands for a grid whose records could not be sized, and would leave the point arithmetic
    // without a valid width.
    if (a.kind == Kind::Surface &&
        (a.surface.gridX != b.surface.gridX || a.surface.gridZ != b.surface.gridZ || a.recordBytes == 0)) {
        std::fprintf(out, "the records cannot be compared point by point\n");
        damageNotes();
        return 1;
    }
    const bool found =
        a.kind == Kind::Surface ? compareSurfaceRecords(out, fa, fb, a, b) : compareEvents(out, fa, fb, a, b);
    if (!found) {
        const char *what = a.kind == Kind::Surface ? "records" : "events";
        const std::uint64_t common = std::min(a.records, b.records);
        // With 10 records against 8, common is 8. When the counts agree, a differing header has
        // already been printed; only with no header difference is the byte offset given.
        if (a.records != b.records)
            std::fprintf(out, "A has %" PRIu64 " %s, B has %" PRIu64 "; the first %" PRIu64 " are identical\n",
                         a.records, what, b.records, common);
        else if (headerDifferences == 0)
            std::fprintf(
                out, "all %" PRIu64 " whole %s are identical; the bytes after them differ (from byte %" PRIu64 ")\n",
                common, what, offset);
    }
    damageNotes();
    return 1;
}

} // namespace cachefile
