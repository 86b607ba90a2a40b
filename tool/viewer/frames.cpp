/*
 * Turns a scene and its frames into the bytes and text that the viewer page decodes. HeightSource
 * supplies a frame's heights from memory or the surface file, encodeFrame() packs them with the
 * particles and effectors into a little-endian chunk, and base64() makes bytes fit into text.
 * sceneJson() describes the whole scene and packs its exact doubles with the same byte writers.
 * Quantising takes two steps, since finiteRange() must first find the range that quantise()
 * measures against.
 */
#include "tool/viewer/frames.h"

#include <cmath>
#include <cstring>

#include "cache/surface_file.h"
#include "tool/file_offsets.h"

namespace viewer {

namespace {

void putU16(std::string &b, std::uint16_t v) {
    b.push_back(char(v & 0xff));
    b.push_back(char(v >> 8));
}
// Shifting out the bytes, lowest first, gives the same output whatever the byte order of the
// machine.
void putU32(std::string &b, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(char((v >> (8 * k)) & 0xff));
}
void putF64(std::string &b, double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int k = 0; k < 8; ++k) b.push_back(char((u >> (8 * k)) & 0xff));
}

std::string jsonString(const std::string &s) {
    std::string out = "\"";
    // The unsigned type matters: as negative chars, UTF-8 bytes above 0x7f would pass the c < 0x20
    // test and index `digits` out of bounds.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            // Also keeps "</script>" out of the page.
            static const char *digits = "0123456789abcdef";
            out += "\\u00";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

} // namespace

// Only a reference is kept, so the scene must outlive the source.
HeightSource::HeightSource(const Scene &scene) : scene_(scene) {}
HeightSource::~HeightSource() {
    if (file_) std::fclose(file_);
}

bool HeightSource::heights(const Frame &f, std::vector<double> &out, std::string &error) {
    if (f.record < 0) {
        out = f.heights;
        return true;
    }
    // Opened at the first frame that needs it, then kept open for later ones until the destructor
    // closes it.
    if (!file_) file_ = std::fopen(scene_.surfaceFile.c_str(), "rb");
    if (!file_) {
        error = "cannot open " + scene_.surfaceFile;
        return false;
    }
    const std::size_t count = std::size_t(scene_.nx) * std::size_t(scene_.nz);
    // Records have a fixed size, so the offset is a plain product, taken in 64 bits because a long
    // run can pass 4 GB.
    const std::uint64_t at =
        cache::kSurfaceHeaderBytes + std::uint64_t(f.record) * cache::surfaceRecordBytes(scene_.nx, scene_.nz);
    out.assign(count, 0.0);
    std::int32_t number = 0;
    const bool placed = files::seekTo(file_, at);
    // A readable record must also carry the expected frame number, which catches a surface file
    // that does not belong to this scene. On failure `out` has already been resized and
    // overwritten.
    if (!placed || !cache::readSurfaceRecord(file_, count, &number, out.data()) || number != f.number) {
        error = scene_.surfaceFile + ": the record of frame " + std::to_string(f.number) + " cannot be read";
        return false;
    }
    return true;
}

std::uint16_t quantise(double v, double lo, double hi) {
    // Written with negations so that NaN, which fails every comparison, also ends up as 0, as do
    // infinities against a finite range.
    if (!(hi > lo) || !(v >= lo && v <= hi)) return 0;
    // Rounds to the nearest step: 1 in the range 0 to 2 gives floor(32767.5 + 0.5) = 32768.
    const double t = std::floor((v - lo) / (hi - lo) * 65535.0 + 0.5);
    return std::uint16_t(t > 65535.0 ? 65535.0 : t);
}

// The stride picks one axis out of interleaved x y z triples: starting at element 1 with stride 3
// visits the y values.
void finiteRange(const double *v, std::size_t n, std::size_t stride, double &lo, double &hi) {
    bool any = false;
    lo = hi = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double x = v[k * stride];
        if (!std::isfinite(x)) continue;
        if (!any || x < lo) lo = x;
        if (!any || x > hi) hi = x;
        any = true;
    }
}

std::vector<std::uint16_t> quantiseAll(const std::vector<double> &v, double &lo, double &hi) {
    finiteRange(v.data(), v.size(), 1, lo, hi);
    std::vector<std::uint16_t> q(v.size());
    for (std::size_t k = 0; k < v.size(); ++k) q[k] = quantise(v[k], lo, hi);
    return q;
}

std::uint32_t checksum(const std::vector<std::uint16_t> &q) {
    std::uint32_t h = 2166136261u;
    for (std::uint16_t v : q) {
        h = (h ^ (v & 0xffu)) * 16777619u;
        h = (h ^ (v >> 8)) * 16777619u;
    }
    return h;
}

std::string hex32(std::uint32_t v) {
    static const char *digits = "0123456789abcdef";
    std::string s(8, '0');
    // Fills from the last digit backwards, so leading zeros stay: 0x2a gives 0000002a.
    for (int k = 7; k >= 0; --k, v >>= 4) s[std::size_t(k)] = digits[v & 15];
    return s;
}

std::string encodeFrame(const Scene &scene, const Frame &f, const std::vector<double> &heights,
                        std::uint32_t *surfaceChecksum) {
    std::string b;
    double lo, hi;
    const std::vector<std::uint16_t> q = quantiseAll(heights, lo, hi);
    if (surfaceChecksum) *surfaceChecksum = checksum(q);
    // The exact size: 16 bytes for the height range, and 56 for two 4-byte counts and the six
    // doubles of the particle box.
    b.reserve(16 + 2 * q.size() + 56 + 2 * f.particles.size() + 8 * f.effectors.size());
    putF64(b, lo);
    putF64(b, hi);
    for (std::uint16_t v : q) putU16(b, v);
    (void)scene;

    const std::size_t n = f.particles.size() / 3;
    putU32(b, std::uint32_t(n));
    double plo[3], phi[3];
    // With no particles each range is 0, 0, and the box is still written, as the page reads it
    // whatever the count.
    for (int a = 0; a < 3; ++a) finiteRange(f.particles.data() + a, n, 3, plo[a], phi[a]);
    for (int a = 0; a < 3; ++a) putF64(b, plo[a]);
    for (int a = 0; a < 3; ++a) putF64(b, phi[a]);
    for (std::size_t k = 0; k < 3 * n; ++k) putU16(b, quantise(f.particles[k], plo[k % 3], phi[k % 3]));

    putU32(b, std::uint32_t(f.effectors.size() / 3));
    for (double v : f.effectors) putF64(b, v);
    return b;
}

std::string base64(const std::string &bytes) {
    static const char *table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t k = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    for (; k + 3 <= bytes.size(); k += 3) {
        // Three bytes fill 24 bits, so v >> 18 stays below 64 and needs no mask.
        const std::uint32_t v = (std::uint32_t(p[k]) << 16) | (std::uint32_t(p[k + 1]) << 8) | p[k + 2];
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    const std::size_t rest = bytes.size() - k;
    if (rest > 0) {
        // One or two bytes left over are padded with zero bits and '=' signs: the single byte 0x41
        // gives "QQ==".
        std::uint32_t v = std::uint32_t(p[k]) << 16;
        if (rest == 2) v |= std::uint32_t(p[k + 1]) << 8;
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += rest == 2 ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string sceneJson(const Scene &scene) {
    std::string bin;
    // The page reads these seven doubles at fixed offsets and the frame times from byte 56 on, so
    // a change of order or count must be made there too.
    for (double v : {scene.minX, scene.maxX, scene.minZ, scene.maxZ, scene.fps, scene.low, scene.high}) putF64(bin, v);
    std::string numbers = "[";
    for (std::size_t k = 0; k < scene.frames.size(); ++k) {
        putF64(bin, scene.frames[k].time);
        numbers += (k ? "," : "") + std::to_string(scene.frames[k].number);
    }
    numbers += "]";
    return "{\"title\":" + jsonString(scene.title) + ",\"surface\":" + jsonString(scene.surfaceName) +
           ",\"source\":" + jsonString(scene.source) + ",\"nx\":" + std::to_string(scene.nx) +
           ",\"nz\":" + std::to_string(scene.nz) + ",\"units\":\"scene units (metres)\",\"frames\":" + numbers +
           ",\"bin\":\"" + base64(bin) + "\"}";
}

} // namespace viewer
