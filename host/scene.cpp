/*
 * Gives the value of a keyframed track at a time, looks up scene items by name, and builds point
 * lists as flat x, y, z floats.
 */
#include "host/scene.h"

namespace host {

// Keys must be in rising frame order. Outside their range the first or last value holds; with no
// keys the result is zero.
Vec3 Track::at(double time, double fps) const {
    if (keys.empty()) return Vec3{0.0, 0.0, 0.0};
    const double u = time * fps;
    // Written so that a time that is not a number reads the first value.
    if (!(u > keys.front().frame)) return keys.front().value;
    if (u >= keys.back().frame) return keys.back().value;
    // Of several keys on one frame this settles on the last, so b.frame is above a.frame and the
    // division is never by zero.
    std::size_t k = 0;
    while (k + 1 < keys.size() && !(u < keys[k + 1].frame)) ++k;
    const Key &a = keys[k];
    const Key &b = keys[k + 1];
    // With keys at frames 0 and 10, time 0.2 at 25 fps is frame 5, so s is 0.5.
    const double s = (u - a.frame) / (b.frame - a.frame);
    Vec3 r;
    for (int c = 0; c < 3; ++c) r[c] = a.value[c] + (b.value[c] - a.value[c]) * s;
    return r;
}

Item *Scene::find(const std::string &name) {
    for (auto &it : items)
        if (it.name == name) return &it;
    return nullptr;
}

const Item *Scene::find(const std::string &name) const {
    for (const auto &it : items)
        if (it.name == name) return &it;
    return nullptr;
}

std::vector<float> gridPoints(double x0, double z0, double x1, double z1, int nx, int nz, double y) {
    std::vector<float> p;
    if (nx < 1 || nz < 1) return p;
    p.reserve(std::size_t(nx) * std::size_t(nz) * 3);
    // Both ends are included: 3 points from 0 to 10 step by 5. A single point sits on x0.
    const double dx = nx > 1 ? (x1 - x0) / (nx - 1) : 0.0;
    const double dz = nz > 1 ? (z1 - z0) / (nz - 1) : 0.0;
    for (int j = 0; j < nz; ++j)
        for (int i = 0; i < nx; ++i) {
            p.push_back(static_cast<float>(nx > 1 ? x0 + i * dx : x0));
            p.push_back(static_cast<float>(y));
            p.push_back(static_cast<float>(nz > 1 ? z0 + j * dz : z0));
        }
    return p;
}

std::vector<float> particlePoints(int n) {
    std::vector<float> p;
    for (int k = 0; k < n; ++k) {
        p.push_back(static_cast<float>(k / 1000.0));
        p.push_back(0.0f);
        p.push_back(0.0f);
    }
    return p;
}

std::vector<float> listPoints(const std::vector<Vec3> &points) {
    std::vector<float> p;
    for (const auto &v : points)
        for (double c : v) p.push_back(static_cast<float>(c));
    return p;
}

} // namespace host
