// A scene as the stand-in host holds it: object items with names, keyed
// position and scale, points kept as 32-bit floats, and the scene's frame
// rate, screen and frame range. Built in code by tests or read from a scene
// file (scene_file.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

using Vec3 = std::array<double, 3>;

struct Key {
    double frame = 0.0;
    Vec3 value{};
};

// A constant (one key) or keyed value. At time t with u = t * fps: the first
// value at or before the first key, the last at or after the last key, else
// a + (b - a) * ((u - F0) / (F1 - F0)) per component on F0 <= u < F1.
struct Track {
    std::vector<Key> keys; // strictly increasing frames; empty reads as zero

    Track() = default;
    Track(Vec3 constant) : keys{{0.0, constant}} {}
    Track(std::vector<Key> k) : keys(std::move(k)) {}
    Vec3 at(double time, double fps) const;
};

struct Displacement {
    std::string server; // "WK_Ondara" or "WK_Brisel"
    // Lines fed to load; without them the instance keeps create's defaults.
    std::optional<std::vector<std::string>> settings;
};

// How an object's points join into a surface, for the OBJ files the tool
// writes: a grid's cells, or the faces of the OBJ file the points came from.
struct Topology {
    int gridX = 0, gridZ = 0;               // a grid's counts; 0 when not a grid
    std::vector<std::uint32_t> faceSizes;   // OBJ faces: corners of each
    std::vector<std::uint32_t> faceCorners; // their points, 0-based, in order
};

struct Item {
    std::string name;
    Track position{Vec3{0.0, 0.0, 0.0}};
    Track scale{Vec3{1.0, 1.0, 1.0}};
    std::vector<float> points; // x, y, z per point, as the host stores them
    std::optional<Displacement> displacement;
    Topology topology;

    std::size_t pointCount() const { return points.size() / 3; }
};

struct Scene {
    double fps = 30.0;
    int screenWidth = 1024;
    int screenHeight = 768;
    int firstFrame = 0;
    int lastFrame = 60;
    std::vector<Item> items;
    std::string path;   // the file it was read from; empty when built in code
    std::string source; // that file's text, kept so that it can be written back

    Item *find(const std::string &name);
    const Item *find(const std::string &name) const;
};

// Point builders (x, y, z triples of floats, each coordinate computed in
// double and then rounded once to float).
// nx * nz points in the X-Z plane; point j * nx + i at
// x0 + i * ((x1 - x0) / (nx - 1)), y, z0 + j * ((z1 - z0) / (nz - 1)).
std::vector<float> gridPoints(double x0, double z0, double x1, double z1, int nx, int nz, double y = 0.0);
// n points, point k at (k / 1000, 0, 0).
std::vector<float> particlePoints(int n);
std::vector<float> listPoints(const std::vector<Vec3> &points);

} // namespace host
