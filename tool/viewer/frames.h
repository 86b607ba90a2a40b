// What `ondara view` shows, and how it travels to the page: the fluid
// surface as a grid of heights, splash particles and effectors as points,
// per frame. Each frame is one binary chunk (little-endian):
//
//   float64 low, float64 high            the frame's exact height range
//   uint16  q[nx * nz]                   node (i, j) at j nx + i
//   uint32  n                            visible splash particles
//   float64 low[3], high[3]              their exact box
//   uint16  p[3 n]                       x y z, each against its axis's range
//   uint32  m                            effectors
//   float64 e[3 m]                       their positions
//
// A value v of range [lo, hi] travels as q = floor((v - lo) / (hi - lo) 65535
// + 0.5), and 0 when hi == lo or v is not a number; the page decodes
// lo + q (hi - lo) / 65535. Only +, -, *, / and floor are used, so every
// build writes the same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace viewer {

struct Frame {
    int number = 0;
    double time = 0.0;
    std::vector<double> heights;   // nx * nz, live runs; empty when read from the file
    std::int64_t record = -1;      // index of the frame's record in the surface file
    std::vector<double> particles; // x y z of visible splash particles
    std::vector<double> effectors; // x y z per effector
};

struct Scene {
    std::string title;       // the scene file
    std::string surfaceName; // the fluid object; empty when the scene has none
    std::string source;      // where the heights come from, for the page
    int nx = 0, nz = 0;      // grid nodes
    double minX = 0, maxX = 0, minZ = 0, maxZ = 0;
    double fps = 30.0;
    double low = 0.0, high = 0.0; // height range of all frames: the colour scale
    std::string surfaceFile;      // read per frame when frames name records
    std::vector<Frame> frames;
};

// One frame's heights: from memory or read from the surface file.
class HeightSource {
public:
    explicit HeightSource(const Scene &scene);
    ~HeightSource();
    // False with the reason when the surface file cannot be read there.
    bool heights(const Frame &f, std::vector<double> &out, std::string &error);

private:
    const Scene &scene_;
    std::FILE *file_ = nullptr;
};

// Quantisation of one value against [lo, hi].
std::uint16_t quantise(double v, double lo, double hi);
// The exact range of the finite values; 0, 0 when there are none.
void finiteRange(const double *v, std::size_t n, std::size_t stride, double &lo, double &hi);
std::vector<std::uint16_t> quantiseAll(const std::vector<double> &v, double &lo, double &hi);

// FNV-1a 32 over the quantised values, each as two bytes, low byte first:
// the page computes the same from what it decoded (data-checksum).
std::uint32_t checksum(const std::vector<std::uint16_t> &q);
std::string hex32(std::uint32_t v);

// The chunk of one frame; `surfaceChecksum` gets checksum() of its heights.
std::string encodeFrame(const Scene &scene, const Frame &f, const std::vector<double> &heights,
                        std::uint32_t *surfaceChecksum = nullptr);

std::string base64(const std::string &bytes);

// Everything about the scene but the frames, as JSON for the page: numbers
// that must be exact travel as base64 float64 ("bin").
std::string sceneJson(const Scene &scene);

} // namespace viewer
