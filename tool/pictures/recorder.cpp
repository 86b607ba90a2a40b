/*
 * Records where each object's points are in every frame, then draws the frames as a shaded water
 * surface with dots for particles and writes them as PNG files with a contact sheet. The first
 * record of an object decides how it is drawn; later ones only add positions. Before anything is
 * drawn, prepare goes over all recorded frames once and derives the height range, slope gain,
 * hiding levels, camera and statistics, so all frames share one view and one colour scale. Drawing
 * goes through a supersampled canvas with a depth buffer, which is then averaged down. A new
 * record discards the preparation, and the next use repeats it.
 */
#include "tool/pictures/recorder.h"

#include "tool/settings_lines.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>

#include "host/numbers.h"
#include "tool/cachefile.h"

#ifdef ONDARA_HAVE_PNG
#include <png.h>
#endif

namespace pictures {

namespace {

// ---- Geometry -----------------------------------------------------------------

using V3 = std::array<double, 3>;

double dot(const V3 &a, const V3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 cross(const V3 &a, const V3 &b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// A zero or NaN length falls back to straight up instead of dividing by it.
V3 normalised(const V3 &a) {
    const double n = std::sqrt(dot(a, a));
    return n > 0 ? V3{a[0] / n, a[1] / n, a[2] / n} : V3{0, 1, 0};
}

constexpr double kPi = 3.14159265358979323846;
constexpr double kAzimuth = 30.0 * kPi / 180.0;   // from +Z towards +X
constexpr double kElevation = 42.0 * kPi / 180.0; // above the horizon
// Their sines and cosines, correctly rounded (the C library's need not be,
// and differ between builds).
constexpr double kSinAzimuth = 0x1.fffffffffffffp-2, kCosAzimuth = 0x1.bb67ae8584cabp-1;
constexpr double kSinElevation = 0x1.5698496e20bd8p-1, kCosElevation = 0x1.7c7d7a833bec2p-1;
// Points from the surface towards the light. Unit length makes its dot product with a normal the
// cosine between them.
const V3 kLight = normalised({-0.4, 1.0, 0.55});

// Positions may hold NaN or infinity; such points are left out of the drawing.
bool finite3(const float *p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// The 2D fit of the view box into a picture of one size.
struct Projector {
    // Borrowed, so the view must outlive the projector.
    const Recorder::View *view = nullptr;
    // One scale serves both axes, which keeps shapes undistorted.
    double scale = 1.0, offX = 0.0, offY = 0.0;

    // Camera space: x right, y up, z along the view.
    bool camera(const V3 &p, double &sx, double &sy, double &depth) const {
        const V3 d{p[0] - view->eye[0], p[1] - view->eye[1], p[2] - view->eye[2]};
        const double z = d[0] * view->forward[0] + d[1] * view->forward[1] + d[2] * view->forward[2];
        // Rejects points at or behind the eye before the division by z. Written as a negation so
        // that NaN fails too.
        if (!(z > 1e-9)) return false;
        // Perspective: a point 1 to the right lands at 0.5 from depth 2 and at 0.25 from depth 4.
        sx = (d[0] * view->right[0] + d[1] * view->right[1] + d[2] * view->right[2]) / z;
        // Negated because picture rows count downwards.
        sy = -(d[0] * view->up[0] + d[1] * view->up[1] + d[2] * view->up[2]) / z;
        depth = z;
        return true;
    }
    bool pixel(const V3 &p, double &x, double &y, double &depth) const {
        double sx, sy;
        if (!camera(p, sx, sy, depth)) return false;
        x = offX + scale * sx;
        y = offY + scale * sy;
        return std::isfinite(x) && std::isfinite(y);
    }
};

// Projects the eight corners of the view box and chooses the scale and offset that put their
// bounding rectangle into the picture with a margin.
Projector fit(const Recorder::View &view, int width, int height) {
    Projector p;
    p.view = &view;
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (int c = 0; c < 8; ++c) {
        // The bits of c choose the low or high side on X, Y and Z: c = 5 is high X, low Y, high Z.
        const V3 corner{view.box[c & 1][0], view.box[(c >> 1) & 1][1], view.box[(c >> 2) & 1][2]};
        double sx, sy, z;
        if (!p.camera(corner, sx, sy, z)) continue;
        x0 = std::min(x0, sx);
        x1 = std::max(x1, sx);
        y0 = std::min(y0, sy);
        y1 = std::max(y1, sy);
    }
    // With no usable corner, or no extent on an axis, a range of -1 to 1 keeps the divisions below
    // finite.
    if (!(x1 > x0)) x0 = -1, x1 = 1;
    if (!(y1 > y0)) y0 = -1, y1 = 1;
    // The tighter axis decides. For 640 x 360 and a rectangle of 0.8 x 0.5, the width allows 752
    // and the height 648, so 648 is used.
    p.scale = std::min(width * 0.94 / (x1 - x0), height * 0.90 / (y1 - y0));
    p.offX = width * 0.5 - p.scale * (x0 + x1) * 0.5;
    // Centres the rectangle slightly below the middle of the picture.
    p.offY = height * 0.52 - p.scale * (y0 + y1) * 0.5;
    return p;
}

// ---- Drawing ------------------------------------------------------------------

struct Colour {
    // Components run from 0 to 1 and stay floating point until downsample turns them into bytes.
    double r = 0, g = 0, b = 0;
};

// Deep water at 0, the rest level at 0.5, crests at 1.
Colour ramp(double u) {
    // Positions must ascend from 0 to 1, because the search below stops at the first stop not
    // exceeded.
    static const struct {
        double at;
        Colour c;
    } stops[] = {
        {0.00, {0.02, 0.07, 0.22}}, {0.30, {0.04, 0.22, 0.50}}, {0.50, {0.08, 0.38, 0.68}},
        {0.66, {0.26, 0.64, 0.86}}, {0.84, {0.68, 0.90, 0.97}}, {1.00, {1.00, 1.00, 1.00}},
    };
    // Also catches NaN, which would otherwise reach the interpolation.
    if (!(u > 0)) return stops[0].c;
    if (u >= 1) return stops[5].c;
    // The search cannot run off the end, since u is below the last stop's 1.
    int k = 0;
    while (u > stops[k + 1].at) ++k;
    // For u = 0.4 the stops are 0.30 and 0.50, so t = 0.5 and the colour lies halfway: 0.06, 0.30,
    // 0.59.
    const double t = (u - stops[k].at) / (stops[k + 1].at - stops[k].at);
    const Colour &a = stops[k].c, &b = stops[k + 1].c;
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// The supersampled drawing surface. The constructor paints a vertical gradient but leaves the
// depths at infinity, so whatever is drawn first at a sample beats the background.
struct Canvas {
    int w, h;
    std::vector<float> colour; // 3 per sample
    std::vector<float> depth;

    Canvas(int width, int height) : w(width), h(height) {
        colour.resize(std::size_t(w) * std::size_t(h) * 3);
        depth.assign(std::size_t(w) * std::size_t(h), std::numeric_limits<float>::infinity());
        for (int y = 0; y < h; ++y) {
            const double t = h > 1 ? double(y) / (h - 1) : 0.0;
            const Colour c{(24 + 28 * t) / 255, (28 + 30 * t) / 255, (40 + 34 * t) / 255};
            for (int x = 0; x < w; ++x) put(x, y, c);
        }
    }
    // Does no bounds check, unlike Image::set; callers clip their loops to the canvas.
    void put(int x, int y, const Colour &c) {
        const std::size_t i = (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3;
        colour[i] = float(c.r);
        colour[i + 1] = float(c.g);
        colour[i + 2] = float(c.b);
    }
};

struct Vertex {
    double x = 0, y = 0, z = 0; // pixel position and camera depth
    Colour c;
    // Stays false when the point could not be projected; triangles that use it are skipped, which
    // leaves a hole.
    bool ok = false;
};

// Fills a triangle with colours and depth interpolated across it. Each colour
// is the first vertex's plus weighted differences, so that equal corners give
// exactly that colour everywhere.
void triangle(Canvas &cv, const Vertex &a, const Vertex &b, const Vertex &c) {
    if (!a.ok || !b.ok || !c.ok) return;
    // Twice the signed area. The weights below are divided by it, so both windings give positive
    // weights inside and the surface shows from either side.
    const double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    // Drops triangles seen edge-on, and NaN, before the division.
    if (!(std::fabs(area) > 1e-12)) return;
    const int x0 = std::max(0, int(std::floor(std::min({a.x, b.x, c.x}))));
    const int x1 = std::min(cv.w - 1, int(std::ceil(std::max({a.x, b.x, c.x}))));
    const int y0 = std::max(0, int(std::floor(std::min({a.y, b.y, c.y}))));
    const int y1 = std::min(cv.h - 1, int(std::ceil(std::max({a.y, b.y, c.y}))));
    for (int y = y0; y <= y1; ++y) {
        const double py = y + 0.5;
        for (int x = x0; x <= x1; ++x) {
            const double px = x + 0.5;
            // wb is 1 at b and 0 along the edge a-c; wc does the same for c. With a = (0, 0), b =
            // (4, 0), c = (0, 4), the sample centre (1.5, 0.5) gets wb = 0.375, wc = 0.125 and wa
            // = 0.5.
            const double wb = ((px - a.x) * (c.y - a.y) - (py - a.y) * (c.x - a.x)) / area;
            const double wc = ((b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x)) / area;
            const double wa = 1.0 - wb - wc;
            // A weight of exactly 0 counts as inside, so a sample on an edge shared by two
            // triangles is not lost between them.
            if (wa < 0 || wb < 0 || wc < 0) continue;
            const double z = a.z + wb * (b.z - a.z) + wc * (c.z - a.z);
            float &zb = cv.depth[std::size_t(y) * std::size_t(cv.w) + std::size_t(x)];
            // Only a strictly nearer sample replaces the old one; on a tie the earlier triangle
            // stays.
            if (!(z < zb)) continue;
            zb = float(z);
            cv.put(x, y,
                   {a.c.r + wb * (b.c.r - a.c.r) + wc * (c.c.r - a.c.r),
                    a.c.g + wb * (b.c.g - a.c.g) + wc * (c.c.g - a.c.g),
                    a.c.b + wb * (b.c.b - a.c.b) + wc * (c.c.b - a.c.b)});
        }
    }
}

// Draws a flat disc, its whole area at the depth of its centre, testing sample centres against the
// radius.
void dot(Canvas &cv, double cx, double cy, double depth, double radius, const Colour &c) {
    const int x0 = std::max(0, int(std::floor(cx - radius))), x1 = std::min(cv.w - 1, int(std::ceil(cx + radius)));
    const int y0 = std::max(0, int(std::floor(cy - radius))), y1 = std::min(cv.h - 1, int(std::ceil(cy + radius)));
    const double r2 = radius * radius;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            if (dx * dx + dy * dy > r2) continue;
            float &zb = cv.depth[std::size_t(y) * std::size_t(cv.w) + std::size_t(x)];
            // Equal depth passes here, where triangle asks for strictly nearer.
            if (!(depth <= zb)) continue;
            zb = float(depth);
            cv.put(x, y, c);
        }
}

// Averages each block of ss x ss samples into one pixel. Canvas sides are multiples of ss, so no
// samples are left over.
Image downsample(const Canvas &cv, int ss) {
    Image out(cv.w / ss, cv.h / ss);
    const double n = double(ss) * ss;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            double s[3] = {0, 0, 0};
            for (int dy = 0; dy < ss; ++dy)
                for (int dx = 0; dx < ss; ++dx) {
                    const std::size_t i = (std::size_t(y * ss + dy) * std::size_t(cv.w) + std::size_t(x * ss + dx)) * 3;
                    for (int k = 0; k < 3; ++k) s[k] += cv.colour[i + std::size_t(k)];
                }
            // Clamped before narrowing, so that brightness above 1 does not wrap round. Four
            // samples adding up to 2.0 give 0.5 * 255 = 127.5, rounded to 128.
            auto byte = [&](double v) { return std::uint8_t(std::clamp(std::lround(v / n * 255.0), 0L, 255L)); };
            out.set(x, y, {byte(s[0]), byte(s[1]), byte(s[2])});
        }
    return out;
}

} // namespace

std::string frameLabel(int frame) { return "FRAME " + std::to_string(frame); }

// ---- Recorder -------------------------------------------------------------------

Recorder::Recorder(Options options) : options_(options) {
    // Limits the samples to 16 a pixel, the same bound renderFrame puts on its argument.
    options_.supersample = std::clamp(options_.supersample, 1, 4);
    options_.sheetColumns = std::max(1, options_.sheetColumns);
    options_.sheetMaxTiles = std::max(1, options_.sheetMaxTiles);
}

// Finds an object by name or adds it. Points, server and settings count only on the first call for
// a name. Objects are only appended, so an index stays valid and also serves as the index into
// each frame's positions.
int Recorder::objectIndex(const std::string &name, const std::string &server, const std::vector<float> &points,
                          const std::vector<std::string> &settings) {
    for (std::size_t k = 0; k < objects_.size(); ++k)
        if (objects_[k].name == name) return int(k);
    Object o;
    o.name = name;
    o.server = server;
    o.points = points;
    o.settings = settings;
    classify(o);
    objects_.push_back(std::move(o));
    return int(objects_.size() - 1);
}

// A fluid object is drawn as a surface when its points form a full grid in
// X-Z (in any order); anything else as dots.
void Recorder::classify(Object &o) const {
    const std::size_t n = o.points.size() / 3;
    if (o.server == "WK_Brisel") {
        o.role = Role::Particles;
        const std::string hide = settingValue(o.settings, "HideY");
        double v = 0.0;
        const char *end = host::parseDouble(hide.c_str(), v);
        // HideY is taken only when the whole text is one finite number; otherwise the object's
        // default stays.
        if (!hide.empty() && *end == '\0' && std::isfinite(v)) o.hideY = v;
        return;
    }
    o.role = Role::Points;
    // Two rows of two points are the smallest grid. Role::Points is already set, so each early
    // return from here on leaves the object drawn as dots.
    if (o.server != "WK_Ondara" || n < 4) return;
    std::vector<float> xs, zs;
    for (std::size_t k = 0; k < n; ++k) {
        // A NaN would break the ordering that the sort and searches rely on.
        if (!finite3(&o.points[3 * k])) return;
        xs.push_back(o.points[3 * k]);
        zs.push_back(o.points[3 * k + 2]);
    }
    // The distinct X and Z values become the columns and rows. They are compared exactly, so two X
    // values that differ only by rounding make two columns and the count test below fails.
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::sort(zs.begin(), zs.end());
    zs.erase(std::unique(zs.begin(), zs.end()), zs.end());
    if (xs.size() < 2 || zs.size() < 2 || xs.size() * zs.size() != n) return;
    // Maps node iz * nx + ix to the index of its point; -1 marks a node not yet taken.
    std::vector<std::int32_t> grid(n, -1);
    for (std::size_t k = 0; k < n; ++k) {
        // Finds the exact entry, since the value itself was put into xs.
        const auto ix = std::lower_bound(xs.begin(), xs.end(), o.points[3 * k]) - xs.begin();
        const auto iz = std::lower_bound(zs.begin(), zs.end(), o.points[3 * k + 2]) - zs.begin();
        std::int32_t &slot = grid[std::size_t(iz) * xs.size() + std::size_t(ix)];
        // With as many points as nodes, no node taken twice means that none is empty. Drawing
        // therefore indexes the grid without looking for -1.
        if (slot != -1) return; // two points on one node
        slot = std::int32_t(k);
    }
    o.role = Role::Surface;
    o.nx = int(xs.size());
    o.nz = int(zs.size());
    o.grid = std::move(grid);
}

void Recorder::record(int frame, const host::Item &item, host::Instance &inst,
                      const std::vector<host::Vec3> &displaced) {
    const bool known =
        std::any_of(objects_.begin(), objects_.end(), [&](const Object &o) { return o.name == item.name; });
    std::vector<std::string> settings;
    // Settings are saved only for a new object, since objectIndex ignores them for a known one.
    if (!known) settings = inst.save();
    record(frame, item.name, item.displacement ? item.displacement->server : std::string(), item.points, settings,
           displaced);
}

void Recorder::record(int frame, const std::string &name, const std::string &server, const std::vector<float> &points,
                      const std::vector<std::string> &settings, const std::vector<host::Vec3> &displaced) {
    // A new position can change the bounds, gains and statistics, so they must be worked out
    // again.
    prepared_ = false;
    const int k = objectIndex(name, server, points, settings);
    // Consecutive calls with the same number share a frame. Coming back to an earlier number
    // starts another entry.
    if (frames_.empty() || frames_.back().number != frame) frames_.push_back({frame, {}});
    Frame &f = frames_.back();
    // Earlier frames are not extended when an object appears later, so readers must check k
    // against the size of positions. An object not recorded in this frame has an empty entry.
    if (f.positions.size() < objects_.size()) f.positions.resize(objects_.size());
    auto &out = f.positions[std::size_t(k)];
    out.resize(displaced.size() * 3);
    for (std::size_t p = 0; p < displaced.size(); ++p)
        for (int c = 0; c < 3; ++c) out[3 * p + std::size_t(c)] = float(displaced[p][std::size_t(c)]);
}

// Fills in, for each frame, the highest surface point and the number of events. It depends on
// hideBelow, so prepare calls it last.
void Recorder::computeStatistics() {
    peaks_.assign(frames_.size(), 0.0);
    events_.assign(frames_.size(), 0);

    // The first particle object that names a file wins; failing that, the first fluid object that
    // does.
    std::string velocity;
    for (const auto &o : objects_)
        if (velocity.empty() && o.role == Role::Particles) velocity = settingValue(o.settings, "Filename");
    for (const auto &o : objects_)
        if (velocity.empty() && o.server == "WK_Ondara") velocity = settingValue(o.settings, "VelocityFilename");
    cachefile::Description d;
    std::string error;
    // Counts come from the file only if it is described as a velocity file with a readable header;
    // otherwise they are taken from the particles seen to appear.
    eventsFromFile_ = !velocity.empty() && cachefile::describe(velocity, d, error) &&
                      d.kind == cachefile::Kind::Velocity && d.headerRead;
    std::map<int, int> perFrame;
    if (eventsFromFile_)
        for (const auto &g : d.frames) perFrame[g.frame] += int(std::min<std::uint64_t>(g.count, 1u << 30));

    // Visibility in the previous frame, kept for each object across the frame loop.
    std::vector<std::vector<char>> wasShown(objects_.size());
    for (std::size_t fi = 0; fi < frames_.size(); ++fi) {
        const Frame &f = frames_[fi];
        double peak = -INFINITY;
        int launched = 0;
        for (std::size_t k = 0; k < objects_.size() && k < f.positions.size(); ++k) {
            const auto &pos = f.positions[k];
            if (objects_[k].role == Role::Surface) {
                for (std::size_t p = 0; p + 2 < pos.size(); p += 3)
                    if (std::isfinite(pos[p + 1])) peak = std::max(peak, double(pos[p + 1]));
            } else if (objects_[k].role == Role::Particles) {
                auto &shown = wasShown[k];
                // New points start as hidden, so those visible in the first frame count as
                // launched there.
                shown.resize(pos.size() / 3, 0);
                for (std::size_t p = 0; p < pos.size() / 3; ++p) {
                    const bool now = finite3(&pos[3 * p]) && pos[3 * p + 1] >= objects_[k].hideBelow;
                    // Counts changes from hidden to shown: a particle hidden, shown, shown,
                    // hidden, shown adds one in the second frame and one in the fifth.
                    if (now && !shown[p]) ++launched;
                    shown[p] = now;
                }
            }
        }
        // A frame without a finite surface point gets 0 instead of minus infinity.
        peaks_[fi] = std::isfinite(peak) ? peak : 0.0;
        if (eventsFromFile_) {
            const auto it = perFrame.find(f.number);
            events_[fi] = it == perFrame.end() ? 0 : it->second;
        } else {
            events_[fi] = launched;
        }
    }
}

// Works out everything that depends on the whole run. The order matters: the height range comes
// first, then the hiding levels, then the view box that uses both, then the camera and statistics.
void Recorder::prepare() {
    if (prepared_) return;
    prepared_ = true;

    // The water: rest bounds, the largest height change, the steepest slope.
    double box[2][3] = {{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
    auto extend = [&](const float *p) {
        for (int c = 0; c < 3; ++c) {
            box[0][c] = std::min(box[0][c], double(p[c]));
            box[1][c] = std::max(box[1][c], double(p[c]));
        }
    };
    bool haveSurface = false;
    double change = 0.0, steepest = 0.0;
    for (std::size_t k = 0; k < objects_.size(); ++k) {
        const Object &o = objects_[k];
        if (o.role != Role::Surface) continue;
        haveSurface = true;
        // The extent comes from the rest points, so waves do not move the camera.
        for (std::size_t p = 0; p < o.points.size(); p += 3) extend(&o.points[p]);
        for (const Frame &f : frames_) {
            // A frame without this object, or with another number of points, cannot be indexed
            // through its grid.
            if (k >= f.positions.size() || f.positions[k].size() != o.points.size()) continue;
            const auto &pos = f.positions[k];
            for (std::size_t p = 0; p < pos.size(); p += 3) {
                const double d = std::fabs(double(pos[p + 1]) - double(o.points[p + 1]));
                if (std::isfinite(d)) change = std::max(change, d);
            }
            for (int iz = 0; iz < o.nz; ++iz)
                for (int ix = 0; ix < o.nx; ++ix) {
                    const float *a = &pos[3 * std::size_t(o.grid[std::size_t(iz * o.nx + ix)])];
                    // Compares each node with its next neighbour in X and in Z, so every grid edge
                    // is measured once.
                    for (int dir = 0; dir < 2; ++dir) {
                        const int jx = ix + (dir == 0), jz = iz + (dir == 1);
                        if (jx >= o.nx || jz >= o.nz) continue;
                        const float *b = &pos[3 * std::size_t(o.grid[std::size_t(jz * o.nx + jx)])];
                        const double dx = double(b[0]) - a[0], dz = double(b[2]) - a[2];
                        const double run = std::sqrt(dx * dx + dz * dz);
                        const double s = std::fabs(double(b[1]) - a[1]) / run;
                        // Neighbours on one spot give a zero run and a quotient of infinity or
                        // NaN, which is left out.
                        if (run > 0 && std::isfinite(s)) steepest = std::max(steepest, s);
                    }
                }
        }
    }
    if (haveSurface) {
        // The range widens equally on both sides: water at rest at 0 with a largest change of 0.3
        // gives -0.3 to 0.3, and its rest level gets the middle colour.
        low_ = box[0][1] - change;
        high_ = box[1][1] + change;
    }
    // The steepest slope of the run shows at 45 degrees, however small the waves.
    slopeGain_ = steepest > 0 ? std::clamp(1.0 / steepest, 1.0, 200.0) : 1.0;

    // Without water, frame what the other objects show over the run.
    if (!haveSurface) {
        // Uses hideY directly because hideBelow is set only further down, from the span found
        // here.
        for (std::size_t k = 0; k < objects_.size(); ++k)
            for (const Frame &f : frames_)
                if (k < f.positions.size())
                    for (std::size_t p = 0; p + 2 < f.positions[k].size(); p += 3)
                        if (finite3(&f.positions[k][p]) &&
                            (objects_[k].role != Role::Particles || f.positions[k][p + 1] >= objects_[k].hideY))
                            extend(&f.positions[k][p]);
        // The bounds are still inverted when nothing was shown; a box from -1 to 1 takes their
        // place.
        if (!(box[1][0] >= box[0][0])) {
            for (int c = 0; c < 3; ++c) box[0][c] = -1, box[1][c] = 1;
        }
    }
    const double span = std::max({box[1][0] - box[0][0], box[1][2] - box[0][2], 1e-6});
    // Hidden particles sit below their HideY; far below the water counts too.
    for (Object &o : objects_)
        o.hideBelow = o.role != Role::Particles ? -INFINITY
                      : haveSurface             ? std::max(o.hideY, low_ - 0.5 * span)
                                                : o.hideY;

    if (haveSurface) {
        // The water fills the picture: troughs and crests, and particles in
        // flight, get a little room; what goes beyond it leaves the picture.
        double top = high_;
        for (std::size_t k = 0; k < objects_.size(); ++k) {
            if (objects_[k].role != Role::Particles) continue;
            for (const Frame &f : frames_)
                if (k < f.positions.size())
                    for (std::size_t p = 0; p + 2 < f.positions[k].size(); p += 3)
                        if (finite3(&f.positions[k][p]) && f.positions[k][p + 1] >= objects_[k].hideBelow)
                            top = std::max(top, double(f.positions[k][p + 1]));
        }
        // With span 10, rest level 0, change 0.3 and a particle reaching 4, the box runs from
        // max(-0.3, -1) = -0.3 to min(4, 2.5) = 2.5.
        box[0][1] = std::max(low_, box[0][1] - 0.1 * span);
        box[1][1] = std::min(top, box[1][1] + 0.25 * span);
    }
    // A perfectly flat box gets a little thickness around its level.
    if (!(box[1][1] > box[0][1])) {
        box[0][1] -= 0.05 * span;
        box[1][1] += 0.05 * span;
    }

    View &v = view_;
    for (int c = 0; c < 3; ++c) {
        v.box[0][c] = box[0][c];
        v.box[1][c] = box[1][c];
        v.centre[c] = (box[0][c] + box[1][c]) * 0.5;
    }
    // Half the box's diagonal, so a sphere of this radius about the centre holds every corner.
    const double radius = 0.5 * std::sqrt((box[1][0] - box[0][0]) * (box[1][0] - box[0][0]) +
                                          (box[1][1] - box[0][1]) * (box[1][1] - box[0][1]) +
                                          (box[1][2] - box[0][2]) * (box[1][2] - box[0][2]));
    const V3 toEye{kCosElevation * kSinAzimuth, kSinElevation, kCosElevation * kCosAzimuth};
    // At 2.4 radii even the nearest corner is at least 1.4 radii in front of the eye, so the fit
    // can project all eight.
    const double distance = 2.4 * std::max(radius, 1e-6);
    for (int c = 0; c < 3; ++c) v.eye[c] = v.centre[c] + distance * toEye[std::size_t(c)];
    const V3 forward{-toEye[0], -toEye[1], -toEye[2]};
    // The view is tilted but never vertical, so this cross product is not zero.
    const V3 right = normalised(cross(forward, {0, 1, 0}));
    // Needs no normalising, being the product of two perpendicular unit vectors.
    const V3 up = cross(right, forward);
    for (int c = 0; c < 3; ++c) {
        v.forward[c] = forward[std::size_t(c)];
        v.right[c] = right[std::size_t(c)];
        v.up[c] = up[std::size_t(c)];
    }
    computeStatistics();
}

// Tells where a point lands in a picture of this size. It agrees with renderFrame because the fit
// grows in proportion to the picture: supersampled positions are ss times these.
bool Recorder::project(const host::Vec3 &p, int width, int height, double &x, double &y) const {
    // The preparation is done on first use, even from a const method, and writes to the object; a
    // Recorder must therefore not be declared const itself.
    const_cast<Recorder *>(this)->prepare();
    const Projector pr = fit(view_, width, height);
    double depth;
    return pr.pixel({p[0], p[1], p[2]}, x, y, depth);
}

Image Recorder::renderFrame(std::size_t index, int width, int height, int supersample) const {
    const_cast<Recorder *>(this)->prepare();
    const int ss = std::clamp(supersample, 1, 4);
    width = std::clamp(width, 16, 8192);
    height = std::clamp(height, 16, 8192);
    // Memory grows with the square of ss: 640 x 360 at 2 takes 1280 x 720 samples.
    Canvas cv(width * ss, height * ss);
    const Projector pr = fit(view_, cv.w, cv.h);
    // An index past the end gives the bare background, without a label.
    if (index >= frames_.size()) return downsample(cv, ss);
    const Frame &f = frames_[index];

    const double mid = (low_ + high_) * 0.5, half = (high_ - low_) * 0.5;
    auto heightColour = [&](double y) {
        // Still water has no height range to divide by and gets the rest colour.
        if (!(half > 0)) return ramp(0.5);
        // Square-root response: the small waves far from the effector still show.
        const double t = std::clamp((y - mid) / half, -1.0, 1.0);
        // The sign is kept through the root: t = 0.04 becomes 0.2 and the ramp position 0.6, t =
        // -0.04 gives 0.4.
        return ramp(0.5 + 0.5 * std::copysign(std::sqrt(std::fabs(t)), t));
    };

    for (std::size_t k = 0; k < objects_.size() && k < f.positions.size(); ++k) {
        const Object &o = objects_[k];
        const auto &pos = f.positions[k];
        if (o.role != Role::Surface || pos.size() != o.points.size()) continue;
        std::vector<Vertex> vs(std::size_t(o.nx) * std::size_t(o.nz));
        auto at = [&](int ix, int iz) { return &pos[3 * std::size_t(o.grid[std::size_t(iz * o.nx + ix)])]; };
        for (int iz = 0; iz < o.nz; ++iz)
            for (int ix = 0; ix < o.nx; ++ix) {
                const float *p = at(ix, iz);
                Vertex &v = vs[std::size_t(iz * o.nx + ix)];
                if (!finite3(p) || !pr.pixel({p[0], p[1], p[2]}, v.x, v.y, v.z)) continue;
                // Slopes use the neighbours on both sides; at a border the point itself stands in
                // for the missing one, which makes the slope one-sided.
                const float *xm = at(std::max(ix - 1, 0), iz), *xp = at(std::min(ix + 1, o.nx - 1), iz);
                const float *zm = at(ix, std::max(iz - 1, 0)), *zp = at(ix, std::min(iz + 1, o.nz - 1));
                const double gx = (double(xp[1]) - xm[1]) / (double(xp[0]) - xm[0]);
                const double gz = (double(zp[1]) - zm[1]) / (double(zp[2]) - zm[2]);
                // The normal of a height field, with the slopes enlarged by the gain: a steepest
                // slope of 0.05 has gain 20 and tilts the normal by 45 degrees. A slope that is
                // not finite counts as level.
                const V3 n = normalised(
                    {std::isfinite(gx) ? -slopeGain_ * gx : 0.0, 1.0, std::isfinite(gz) ? -slopeGain_ * gz : 0.0});
                // Surfaces turned away from the light keep 0.38 of their colour; one facing it
                // gets all of it.
                const double shade = 0.38 + 0.62 * std::max(0.0, dot(n, kLight));
                const Colour c = heightColour(p[1]);
                v.c = {c.r * shade, c.g * shade, c.b * shade};
                v.ok = true;
            }
        for (int iz = 0; iz + 1 < o.nz; ++iz)
            for (int ix = 0; ix + 1 < o.nx; ++ix) {
                const Vertex &a = vs[std::size_t(iz * o.nx + ix)], &b = vs[std::size_t(iz * o.nx + ix + 1)];
                const Vertex &c = vs[std::size_t((iz + 1) * o.nx + ix)], &d = vs[std::size_t((iz + 1) * o.nx + ix + 1)];
                // Both triangles use the diagonal a-d, so they cover the cell without overlapping.
                triangle(cv, a, b, d);
                triangle(cv, a, d, c);
            }
    }

    // Measured in output pixels and then multiplied by ss: 640 wide gives about 1.8 pixels, and
    // small pictures keep at least 1.2.
    const double radius = std::max(1.2, width / 360.0) * ss;
    for (std::size_t k = 0; k < objects_.size() && k < f.positions.size(); ++k) {
        const Object &o = objects_[k];
        if (o.role == Role::Surface) continue;
        const Colour c = o.role == Role::Particles ? Colour{1.0, 0.70, 0.16} : Colour{0.8, 0.8, 0.8};
        const double r = o.role == Role::Particles ? radius : radius * 0.7;
        const auto &pos = f.positions[k];
        for (std::size_t p = 0; p + 2 < pos.size(); p += 3) {
            // For objects that are not particles hideBelow is minus infinity, so only the finite
            // test can drop their points.
            if (!finite3(&pos[p]) || pos[p + 1] < o.hideBelow) continue;
            double x, y, z;
            if (pr.pixel({pos[p], pos[p + 1], pos[p + 2]}, x, y, z)) dot(cv, x, y, z, r, c);
        }
    }

    Image out = downsample(cv, ss);
    // The label is drawn after the reduction, at output size, so it stays sharp. Text doubles in
    // size from a width of 640 on.
    const int scale = std::max(1, width / 320);
    label(out, 4 * scale, 4 * scale, frameLabel(f.number), scale);
    return out;
}

std::string Recorder::framePath(const std::string &dir, int frame) {
    char name[32];
    // Pads to at least four digits, so frame 7 becomes frame_0007.png; larger numbers keep all
    // theirs. The buffer holds any int.
    std::snprintf(name, sizeof name, "frame_%04d.png", frame);
    return (std::filesystem::path(dir) / name).string();
}

std::string Recorder::sheetPath(const std::string &dir) {
    return (std::filesystem::path(dir) / "contact-sheet.png").string();
}

bool Recorder::write(const std::string &dir, std::string &error) {
    // Checked first, so that a build that cannot write pictures creates no folder either.
    if (!havePng()) {
        error = "cannot write pictures: this build has no PNG library";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // A folder that already exists is no error.
    if (ec) {
        error = "cannot create " + dir + ": " + ec.message();
        return false;
    }
    prepare();
    // Stops at the first failure; pictures already written stay on disk.
    for (std::size_t i = 0; i < frames_.size(); ++i)
        if (!writePng(framePath(dir, frames_[i].number), renderFrame(i), error)) return false;
    return writePng(sheetPath(dir), contactSheet(), error);
}

// Writes the pictures to dir and reports them on standard output. shownAs changes only the paths
// printed, not where the files go.
bool Recorder::publish(const std::string &dir, const std::string &shownAs) {
    const std::string shown = shownAs.empty() ? dir : shownAs;
    std::string error;
    // Nothing recorded counts as success, and no folder or sheet is made.
    if (frames_.empty()) {
        std::printf("pictures: no displaced object was drawn\n");
        return true;
    }
    if (!write(dir, error)) {
        std::fprintf(stderr, "ondara: %s\n", error.c_str());
        return false;
    }
    // The last frame is shown without its folder, as in "60 frames in out/frame_0001.png to
    // frame_0060.png".
    std::printf("pictures: %lu frames in %s to %s\n", (unsigned long)frames_.size(),
                framePath(shown, frames_.front().number).c_str(),
                std::filesystem::path(framePath(shown, frames_.back().number)).filename().string().c_str());
    std::printf("contact sheet: %s\n", sheetPath(shown).c_str());
    std::fflush(stdout);
    return true;
}

} // namespace pictures
