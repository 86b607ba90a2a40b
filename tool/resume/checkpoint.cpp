/*
 * Turns solver state into one checksummed byte string and back, and keeps that string on disk by
 * way of a temporary file and a renamed predecessor. capture() copies the instance's buffers,
 * encode() lays them out and writeCheckpoint() stores them; readCheckpoint(), decode() and
 * restore() go the opposite way. encode() and decode() must handle the fields in the same order,
 * since nothing in the bytes names them. FileMark hashes tie the state to the output files:
 * extendMark() grows a mark as its file grows, and beginsWith() later checks a file against it.
 */
#include "tool/resume/checkpoint.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace resume {

namespace {

constexpr char kMagic[8] = {'O', 'N', 'D', 'C', 'K', 'P', 'T', '\0'};

// Shifts pick out the bytes, so the result is little-endian whatever the machine's own order:
// 0x0102 as a u32 becomes 02 01 00 00.
struct Writer {
    std::string out;
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff);
    }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out += char((v >> (8 * i)) & 0xff);
    }
    void i32(std::int32_t v) { u32(std::uint32_t(v)); }
    // Copies the bit pattern, so a double comes back exactly, with no rounding through text.
    void f64(double d) {
        std::uint64_t v;
        std::memcpy(&v, &d, 8);
        u64(v);
    }
    void text(const std::string &s) {
        u32(std::uint32_t(s.size()));
        out += s;
    }
    void doubles(const std::vector<double> &a) {
        for (double d : a) f64(d);
    }
};

// Reads from `at` up to `end`. The first failure clears ok for good, and later reads then give 0
// or empty text, so a caller may read a run of fields and test ok once. The string is held by
// reference and must outlive the reader.
struct Reader {
    const std::string &in;
    std::size_t at;
    std::size_t end;
    bool ok = true;
    bool need(std::size_t n) {
        // `at` never passes `end`, so the subtraction cannot wrap, where at + n could.
        if (!ok || end - at < n) ok = false;
        return ok;
    }
    std::uint64_t le(int bytes) {
        if (!need(std::size_t(bytes))) return 0;
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= std::uint64_t(static_cast<unsigned char>(in[at + std::size_t(i)])) << (8 * i);
        at += std::size_t(bytes);
        return v;
    }
    std::uint32_t u32() { return std::uint32_t(le(4)); }
    std::uint64_t u64() { return le(8); }
    std::int32_t i32() { return std::int32_t(u32()); }
    double f64() {
        const std::uint64_t v = u64();
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }
    std::string text() {
        const std::uint32_t n = u32();
        if (!need(n)) return {};
        std::string s = in.substr(at, n);
        at += n;
        return s;
    }
    void doubles(std::vector<double> &a, std::size_t n) {
        // n * 8 could wrap for a huge n; the division checks the count again before resize()
        // allocates.
        if (!need(n * 8) || n > (end - at) / 8) {
            ok = false;
            return;
        }
        a.resize(n);
        for (double &d : a) d = f64();
    }
};

std::vector<double> copyOf(const double *p, std::size_t n) { return std::vector<double>(p, p + n); }

} // namespace

// Passing an earlier result as `hash` continues it: "b" hashed on from the hash of "a" equals "ab"
// hashed whole. The marks rely on this to hash files in pieces.
std::uint64_t fnv1a(const void *data, std::size_t bytes, std::uint64_t hash) noexcept {
    const auto *p = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < bytes; ++i) {
        hash ^= p[i];
        hash *= kFnvPrime;
    }
    return hash;
}

// `every` keeps its default of 0 here; the caller fills it in.
Checkpoint capture(const FluidInstance *inst, std::vector<std::string> settings, double frameDuration,
                   const FileMark &surface, const FileMark &velocity) {
    Checkpoint c;
    c.settings = std::move(settings);
    c.frameDuration = frameDuration;
    c.nodesX = inst->nodesX;
    c.nodesZ = inst->nodesZ;
    c.frame = inst->frame;
    c.time = inst->time;
    c.prevTime = inst->prevTime;
    c.effectors = inst->effectors;
    c.surface = surface;
    c.velocity = velocity;
    // decode() works out the node count as nodesX * nodesZ, so bufferNodes must equal that product
    // or the checkpoint will not decode. A grid of 100 x 50 gives 5000 heights and 20000 flow
    // values.
    const std::size_t n = inst->bufferNodes;
    c.height = copyOf(inst->height, n);
    c.riseRate = copyOf(inst->riseRate, n);
    c.flow = copyOf(inst->flow, 4 * n);
    c.flowPrev = copyOf(inst->flowPrev, 4 * n);
    return c;
}

// The sizes come from the instance, not from the checkpoint's vectors: with a larger grid than the
// checkpoint's, the copies would read past the vectors' ends.
void restore(const Checkpoint &c, FluidInstance *inst) {
    const std::size_t n = inst->bufferNodes;
    std::memcpy(inst->height, c.height.data(), n * sizeof(double));
    std::memcpy(inst->riseRate, c.riseRate.data(), n * sizeof(double));
    std::memcpy(inst->flow, c.flow.data(), 4 * n * sizeof(double));
    std::memcpy(inst->flowPrev, c.flowPrev.data(), 4 * n * sizeof(double));
    inst->time = c.time;
    inst->prevTime = c.prevTime;
    inst->frame = c.frame;
    inst->effectors = c.effectors;
}

std::string encode(const Checkpoint &c) {
    Writer w;
    w.u32(std::uint32_t(c.settings.size()));
    for (const auto &l : c.settings) w.text(l);
    w.i32(c.every);
    w.f64(c.frameDuration);
    w.i32(c.nodesX);
    w.i32(c.nodesZ);
    w.i32(c.frame);
    w.f64(c.time);
    w.f64(c.prevTime);
    const int count = c.effectors.effectorCount < 0 ? 0 : c.effectors.effectorCount;
    w.i32(count);
    for (int j = 0; j < count && j < kMaxEffectors; ++j) {
        for (int k = 0; k < 3; ++k) w.f64(c.effectors.effectorPos[j][k]);
        w.f64(c.effectors.effectorPressure[j]);
    }
    for (const FileMark *m : {&c.surface, &c.velocity}) {
        w.u64(m->bytes);
        w.u64(m->hash);
    }
    w.doubles(c.height);
    w.doubles(c.riseRate);
    w.doubles(c.flow);
    w.doubles(c.flowPrev);
    Writer head;
    head.out.assign(kMagic, sizeof kMagic);
    head.u32(kCheckpointVersion);
    head.out += w.out;
    // The sum covers the payload alone; decode() tests magic and version by themselves, before it.
    head.u64(fnv1a(w.out.data(), w.out.size()));
    return head.out;
}

bool decode(const std::string &bytes, Checkpoint &c, std::string &why) {
    // The least size is 8 + 4 + 8 = 20 bytes, which also keeps size() - 8 below from wrapping.
    if (bytes.size() < sizeof kMagic + 4 + 8 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        why = "not a checkpoint";
        return false;
    }
    Reader r{bytes, sizeof kMagic, bytes.size() - 8};
    const std::uint32_t version = r.u32();
    // Tested before the checksum, so a checkpoint of another version is reported as that and not
    // as damaged.
    if (version != kCheckpointVersion) {
        why =
            "checkpoint version " + std::to_string(version) + ", this tool reads " + std::to_string(kCheckpointVersion);
        return false;
    }
    const std::size_t payload = r.at;
    Reader sum{bytes, bytes.size() - 8, bytes.size()};
    if (sum.u64() != fnv1a(bytes.data() + payload, bytes.size() - 8 - payload)) {
        why = "checksum mismatch (the checkpoint is damaged)";
        return false;
    }
    // Up to here the caller's c is untouched; a failure further down leaves it partly filled.
    c = Checkpoint{};
    const std::uint32_t lines = r.u32();
    // Testing r.ok ends the loop at the first failed read, however large the count is.
    for (std::uint32_t i = 0; i < lines && r.ok; ++i) c.settings.push_back(r.text());
    c.every = r.i32();
    c.frameDuration = r.f64();
    c.nodesX = r.i32();
    c.nodesZ = r.i32();
    c.frame = r.i32();
    c.time = r.f64();
    c.prevTime = r.f64();
    const std::int32_t count = r.i32();
    // The count bounds writes into fixed arrays, so it is checked before the loop uses it.
    if (count < 0 || count > kMaxEffectors) r.ok = false;
    c.effectors.effectorCount = r.ok ? count : 0;
    for (int j = 0; j < c.effectors.effectorCount; ++j) {
        for (int k = 0; k < 3; ++k) c.effectors.effectorPos[j][k] = r.f64();
        c.effectors.effectorPressure[j] = r.f64();
    }
    for (FileMark *m : {&c.surface, &c.velocity}) {
        m->bytes = r.u64();
        m->hash = r.u64();
    }
    // Multiplied in 64 bits, as the product of two 32-bit sizes can overflow an int. The signs are
    // tested one by one because two negative sizes give a positive product.
    const std::int64_t nodes = std::int64_t(c.nodesX) * std::int64_t(c.nodesZ);
    if (c.nodesX < 0 || c.nodesZ < 0 || nodes > kMaxNodes) r.ok = false;
    const std::size_t n = r.ok ? std::size_t(nodes) : 0;
    r.doubles(c.height, n);
    r.doubles(c.riseRate, n);
    r.doubles(c.flow, 4 * n);
    r.doubles(c.flowPrev, 4 * n);
    // Bytes left over are refused just as missing ones are.
    if (!r.ok || r.at != r.end) {
        why = "the checkpoint's contents do not fit its layout";
        return false;
    }
    return true;
}

// The bytes go to path + ".tmp" first, so a write that fails leaves the earlier checkpoint in
// place.
bool writeCheckpoint(const std::string &path, const Checkpoint &c, std::string &error) {
    const std::string bytes = encode(c);
    const std::string temp = path + ".tmp";
    std::FILE *f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        error = "cannot create " + temp;
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose() writes out what is still buffered, so a full disk may show only here.
    const bool closed = std::fclose(f) == 0;
    std::error_code ec;
    if (!written || !closed) {
        fs::remove(temp, ec);
        error = "cannot write " + temp;
        return false;
    }
    // Between the two renames there is no file at `path`, only the ".prev" one; a run killed at
    // that point is resumed from it.
    if (fs::exists(path, ec)) fs::rename(path, path + ".prev", ec);
    // Failing to keep the ".prev" copy is no error: the next rename replaces `path` anyway.
    ec.clear();
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        error = "cannot rename the checkpoint to " + path;
        return false;
    }
    return true;
}

bool readCheckpoint(const std::string &path, Checkpoint &c, std::string &why) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        why = "no checkpoint " + path;
        return false;
    }
    std::string bytes;
    char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        why = "cannot read " + path;
        return false;
    }
    if (!decode(bytes, c, why)) {
        why = path + ": " + why;
        return false;
    }
    return true;
}

void removeCheckpoint(const std::string &path) {
    std::error_code ec;
    for (const char *suffix : {"", ".prev", ".tmp"}) fs::remove(path + suffix, ec);
}

std::string checkpointPath(const std::string &output) { return output + ".checkpoint"; }

// The mark changes only on success, so after a failure the caller still holds the earlier one.
bool extendMark(const std::string &file, FileMark &mark, std::string &error) {
    std::FILE *f = std::fopen(file.c_str(), "rb");
    if (!f) {
        error = "cannot read " + file;
        return false;
    }
    // Reads on from the mark: each byte is hashed once over the run.
    std::error_code ec;
    const std::uint64_t size = fs::file_size(file, ec);
    // A file shorter than its mark must be caught by size, since fseek() may move past the end
    // without failing.
    bool ok = !ec && size >= mark.bytes;
    if (ok && mark.bytes > 0) {
        // fseek takes a long: step over large prefixes in pieces.
        std::uint64_t left = mark.bytes;
        while (ok && left > 0) {
            // long has 32 bits on Windows. A prefix of 2.5 GiB is skipped as 1, 1 and 0.5 GiB.
            const long step = left > (1u << 30) ? long(1u << 30) : long(left);
            ok = std::fseek(f, step, SEEK_CUR) == 0;
            left -= std::uint64_t(step);
        }
    }
    char buf[1 << 16];
    std::uint64_t bytes = mark.bytes, hash = mark.hash;
    for (std::size_t n; ok && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
        hash = fnv1a(buf, n, hash);
        bytes += n;
    }
    ok = ok && std::ferror(f) == 0;
    std::fclose(f);
    if (!ok) {
        error = "cannot read " + file;
        return false;
    }
    mark.bytes = bytes;
    mark.hash = hash;
    return true;
}

// Only the prefix counts: a longer file passes, and an empty mark matches whatever file can be
// opened.
bool beginsWith(const std::string &file, const FileMark &mark) {
    std::FILE *f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    char buf[1 << 16];
    std::uint64_t left = mark.bytes, hash = kFnvOffset;
    while (left > 0) {
        const std::size_t want = left < sizeof buf ? std::size_t(left) : sizeof buf;
        const std::size_t n = std::fread(buf, 1, want, f);
        // A short file or a read error leaves `left` above 0, which makes the result false.
        if (n == 0) break;
        hash = fnv1a(buf, n, hash);
        left -= n;
    }
    std::fclose(f);
    return left == 0 && hash == mark.hash;
}

} // namespace resume
