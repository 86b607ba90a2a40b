// random_scene SEED DIR: writes a random scene for the cross-build check into
// DIR (scene.json and the OBJ files it names) and prints the tool commands
// that take it through, one a line: `precalc` of each precalculating fluid
// object in item order, then `run`, then `check`.
//
// The same seed gives the same bytes everywhere: the generator draws from its
// own splitmix64 and builds every number as text from integers, so neither the
// C library's conversions nor <random>'s distributions take part. Numbers are
// written in every form a reader must take: six decimals as the settings are
// saved, many more digits, exponents.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform enough for test data, and the same on every machine.
    std::int64_t range(std::int64_t lo, std::int64_t hi) {
        return lo + std::int64_t(next() % std::uint64_t(hi - lo + 1));
    }
    bool chance(int percent) { return range(0, 99) < percent; }
    template <class T> const T &pick(const std::vector<T> &v) {
        return v[std::size_t(range(0, std::int64_t(v.size()) - 1))];
    }
};

constexpr int kFrac = 6; // scaled values are millionths

std::string digitsOf(std::uint64_t v) { return std::to_string(v); }

// v millionths as text: "%lf" style, or with extra random digits, or with an
// exponent. `style` 0 = six decimals, 1 = many digits, 2 = exponent.
std::string text(Rng &rng, std::int64_t v, int style) {
    const bool neg = v < 0;
    const std::uint64_t a = neg ? std::uint64_t(-(v + 1)) + 1 : std::uint64_t(v);
    std::string sign = neg ? "-" : "";
    if (style == 2) {
        std::string d = digitsOf(a);
        std::string extra;
        for (int k = rng.range(0, 12); k > 0; --k) extra += char('0' + rng.range(0, 9));
        const int exp = int(d.size()) - 1 - kFrac;
        if (a == 0) return sign + "0e0";
        return sign + d.substr(0, 1) + (d.size() > 1 || !extra.empty() ? "." + d.substr(1) + extra : "") + "e" +
               std::to_string(exp);
    }
    std::string ip = digitsOf(a / 1000000), fp = digitsOf(a % 1000000);
    fp = std::string(std::size_t(kFrac) - fp.size(), '0') + fp;
    if (style == 1)
        for (int k = rng.range(1, 14); k > 0; --k) fp += char('0' + rng.range(0, 9));
    return sign + ip + "." + fp;
}

// A style for a number: mostly as saved, often many digits, sometimes
// exponents.
int style(Rng &rng) {
    const auto r = rng.range(0, 9);
    return r < 5 ? 0 : r < 8 ? 1 : 2;
}

// Decimal digits times k, for the exact expansions below.
void times(std::string &digits, int k) {
    int carry = 0;
    for (auto c = digits.rbegin(); c != digits.rend(); ++c) {
        const int d = (*c - '0') * k + carry;
        *c = char('0' + d % 10);
        carry = d / 10;
    }
    while (carry) {
        digits.insert(digits.begin(), char('0' + carry % 10));
        carry /= 10;
    }
}

// A number near v millionths written exactly halfway between two neighbouring
// doubles (`bits` 53) or floats (24), or a hair above or below that: the
// inputs on which a reader that does not round correctly goes wrong. Only
// exact IEEE operations (division, frexp, ldexp) take part.
std::string halfway(Rng &rng, std::int64_t v, int bits) {
    if (v == 0) return "0";
    const std::uint64_t a = v < 0 ? std::uint64_t(-(v + 1)) + 1 : std::uint64_t(v);
    int ex = 0;
    const double f = std::frexp(double(a) / 1e6, &ex);
    std::uint64_t m = std::uint64_t(std::ldexp(f, bits));
    m ^= std::uint64_t(rng.range(0, (1 << 12) - 1)); // keeps the top bit: m stays in [2^(bits-1), 2^bits)
    const int e = ex - bits;                         // the two neighbours are m and m + 1 times 2^e
    std::string digits = std::to_string(2 * m + 1);  // the midpoint is (2m + 1) times 2^(e - 1)
    int point = 0;                                   // digits after the decimal point
    if (e - 1 >= 0) {
        for (int k = 0; k < e - 1; ++k) times(digits, 2);
    } else {
        point = 1 - e;
        for (int k = 0; k < point; ++k) times(digits, 5);
    }
    if (point >= int(digits.size())) digits.insert(0, std::size_t(point) - digits.size() + 1, '0');
    std::string out = point ? digits.substr(0, digits.size() - std::size_t(point)) + "." +
                                  digits.substr(digits.size() - std::size_t(point))
                            : digits;
    const auto r = rng.range(0, 2);
    if (r == 1) out += (point ? "" : ".") + std::string("000000000001"); // just above
    if (r == 2 && point > 1) out.pop_back();                             // just below
    return (v < 0 ? "-" : "") + out;
}

// Any number near v millionths; `bits` 24 for values the host keeps as floats.
std::string num(Rng &rng, std::int64_t v, int bits = 53) {
    if (rng.chance(12)) return halfway(rng, v, rng.chance(50) ? bits : 53);
    return text(rng, v, style(rng));
}

struct Fluid {
    std::string name;
    std::int64_t minX, maxX, minZ, maxZ; // millionths
    int gridX, gridZ;
    std::vector<std::string> lines; // the settings block, Flags line excluded
    int version;
    int flags;
    std::string vel, fsf, prefix;
};

std::string block(const Fluid &f, int flags) {
    std::string s;
    for (std::size_t i = 0; i < f.lines.size(); ++i) {
        if (i) s += ",\n          ";
        s += "\"" + f.lines[i] + "\"";
        if (i == 22 && f.version >= 110) s += ",\n          \"Flags " + std::to_string(flags) + "\"";
    }
    return s;
}

std::int64_t scaled(std::int64_t base, std::int64_t extent, Rng &rng, int loPermille, int hiPermille) {
    // base + extent * r / 1000 without overflow for the extents used here.
    return base + extent / 1000 * rng.range(loPermille, hiPermille);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: random_scene SEED DIR\n");
        return 2;
    }
    const std::uint64_t seed = std::stoull(argv[1]);
    const std::string dir = argv[2];
    Rng rng{seed * 0x2545F4914F6CDD1Dull + 12345};

    // ---- Scene timing
    // ------------------------------------------------------------
    static const std::vector<std::string> kFps = {
        "24", "25", "30", "48", "50", "60", "23.976", "29.97", "59.94", "30.000000000000004", "2.4e1"};
    std::string fps;
    if (rng.chance(70))
        fps = rng.pick(kFps);
    else
        fps = num(rng, rng.range(24000000, 60000000));
    const int first = int(rng.range(-4, 3));
    const int last = first + int(rng.range(2, 22));

    // ---- Fluid objects
    // -----------------------------------------------------------
    static const std::vector<std::string> kPrefixes = {"FluidNull", "FluidNull", "Eff", "FluidNull1", "Null"};
    std::vector<Fluid> fluids;
    const int nFluids = rng.chance(30) ? 2 : 1;
    for (int k = 0; k < nFluids; ++k) {
        Fluid f;
        f.name = k == 0 ? "Water" : "Pond";
        f.version = rng.chance(85) ? 111 : rng.chance(50) ? 110 : int(rng.range(107, 109));
        f.gridX = int(rng.chance(15) ? rng.range(2, 4) : rng.range(2, 48));
        f.gridZ = int(rng.chance(15) ? rng.range(2, 4) : rng.range(2, 48));
        // Extents: tiny, ordinary or huge; now and then reversed.
        auto extent = [&rng]() {
            const auto r = rng.range(0, 9);
            std::int64_t e = r < 2   ? rng.range(1000, 100000)
                             : r < 8 ? rng.range(1000000, 20000000)
                                     : rng.range(100000000, 5000000000);
            return rng.chance(10) ? -e : e;
        };
        const std::int64_t ex = extent(), ez = rng.chance(50) ? ex : extent();
        f.minX = rng.range(-50000000, 50000000);
        f.minZ = rng.range(-50000000, 50000000);
        f.maxX = f.minX + ex;
        f.maxZ = f.minZ + ez;
        const std::int64_t size = (ex < 0 ? -ex : ex) > (ez < 0 ? -ez : ez) ? (ex < 0 ? -ex : ex) : (ez < 0 ? -ez : ez);
        f.prefix = k == 0 || rng.chance(50) ? rng.pick(kPrefixes) : "Other";
        f.vel = k == 0 ? "Ondara.vel" : rng.chance(30) ? "Ondara.vel" : "pond.vel";
        f.fsf = k == 0 ? "Ondara.fsf" : rng.chance(30) ? "Ondara.fsf" : "pond.fsf";
        const std::int64_t core = size / 1000 * rng.range(20, 300);
        const std::int64_t fall = rng.chance(10) ? core / 2 : core / 1000 * rng.range(1000, 3000);
        const int steps = int(rng.chance(5) ? 0 : rng.range(1, 6));
        // Mostly a step every live frame accepts, sometimes one too short.
        std::int64_t maxStep = rng.chance(80) ? rng.range(20000, 60000) : rng.range(1000, 5000);
        const int firstFrame = int(rng.chance(20) ? rng.range(-3, -1) : rng.range(0, 8));
        const int lastFrame = int(rng.chance(8) ? rng.range(-1, 0) : rng.range(1, 24));
        auto key = [](const char *k, const std::string &v) { return std::string(k) + " " + v; };
        // Now and then a value that overflows the surface to infinities and NaNs.
        static const std::vector<std::string> kExtreme = {"1e308", "-1e308", "1e-300", "0", "1e300", "-0"};
        auto wild = [&](const std::string &v) { return rng.chance(3) ? rng.pick(kExtreme) : v; };
        auto fixed = [&rng](std::int64_t v) { return text(rng, v, 0); };
        f.lines = {
            "Version " + std::to_string(f.version),
            key("MinX", num(rng, f.minX)),
            key("MaxX", num(rng, f.maxX)),
            key("MinZ", num(rng, f.minZ)),
            key("MaxZ", num(rng, f.maxZ)),
            "GridX " + std::to_string(f.gridX),
            "GridZ " + std::to_string(f.gridZ),
            key("Rho", wild(num(rng, rng.range(500000000, 2000000000)))),
            key("AirPressure", num(rng, rng.range(0, 200000000000))),
            key("WaveScale", wild(num(rng, rng.range(-2000000, 3000000)))),
            "StepsPerFrame " + std::to_string(steps),
            key("MaxStep", num(rng, maxStep)),
            key("CoreRadius", wild(num(rng, core))),
            key("Falloff", wild(num(rng, fall))),
            "Prefix " + f.prefix,
            key("EffectorStrength", wild(num(rng, rng.range(0, 20000000000)))),
            "VelocityFilename " + f.vel,
            // At or below 0 every point of every recorded frame is an event.
            key("Threshold", num(rng, rng.chance(25) ? rng.range(-500000, 0) : rng.range(0, 300000))),
            "FirstFrame " + std::to_string(firstFrame),
            "LastFrame " + std::to_string(lastFrame),
            key("Damping", num(rng, rng.range(0, 2000000))),
            key("EdgeDamping", num(rng, rng.range(0, 40000000))),
            key("Edge", fixed(rng.chance(15) ? -rng.range(0, 1000000) : size / 1000 * rng.range(0, 400))),
        };
        if (f.version >= 111) f.lines.push_back("SurfaceFilename " + f.fsf);
        f.flags = int(rng.range(0, 7)) | (rng.chance(60) ? 4 : 0);
        fluids.push_back(f);
    }

    // ---- Items
    // -------------------------------------------------------------------
    std::string items;
    auto add = [&items](const std::string &item) { items += (items.empty() ? "    " : ",\n    ") + item; };
    std::vector<std::string> precalc;
    int objFiles = 0;
    auto objFile = [&](const std::vector<std::string> &vlines, bool faces) {
        const std::string name = "points" + std::to_string(++objFiles) + ".obj";
        std::ofstream out(dir + "/" + name, std::ios::binary);
        out << "# random points\n";
        for (const auto &v : vlines) out << "v " << v << "\n";
        if (faces && vlines.size() >= 3) out << "f 1 2 3\n";
        return name;
    };

    for (const Fluid &f : fluids) {
        // The points: the grid the settings describe, or something else.
        std::string points;
        const auto form = rng.range(0, 9);
        if (form < 6) {
            points = "{\"grid\": {\"min\": [" + num(rng, f.minX) + ", " + num(rng, f.minZ) + "], \"max\": [" +
                     num(rng, f.maxX) + ", " + num(rng, f.maxZ) + "], \"count\": [" + std::to_string(f.gridX) + ", " +
                     std::to_string(f.gridZ) + "], \"y\": " + num(rng, rng.range(-1000000, 1000000)) + "}}";
        } else if (form < 7) {
            points = "{\"grid\": {\"min\": [" + num(rng, f.minX) + ", " + num(rng, f.minZ) + "], \"max\": [" +
                     num(rng, f.maxX) + ", " + num(rng, f.maxZ) + "], \"count\": [" + std::to_string(rng.range(1, 30)) +
                     ", " + std::to_string(rng.range(1, 30)) + "]}}";
        } else {
            std::vector<std::string> vs;
            const auto n = rng.range(0, 60);
            for (std::int64_t i = 0; i < n; ++i)
                vs.push_back(num(rng, scaled(f.minX, f.maxX - f.minX, rng, -200, 1200), 24) + " " +
                             num(rng, rng.range(-1000000, 1000000), 24) + " " +
                             num(rng, scaled(f.minZ, f.maxZ - f.minZ, rng, -200, 1200), 24));
            if (form < 9) {
                std::string list;
                for (const auto &v : vs) {
                    std::string t = v;
                    for (auto &c : t)
                        if (c == ' ') c = ',';
                    list += (list.empty() ? "[" : ", [") + t + "]";
                }
                points = "{\"list\": [" + list + "]}";
            } else {
                points = "{\"obj\": \"" + objFile(vs, rng.chance(50)) + "\"}";
            }
        }
        // A writer that precalculates, and maybe its playback twin.
        int flags = f.flags;
        const bool twin = rng.chance(60);
        if (twin) flags &= ~1;
        add("{\n      \"name\": \"" + f.name + "\",\n      \"points\": " + points +
            ",\n      \"displacement\": {\"server\": \"WK_Ondara\", \"settings\": "
            "[\n          " +
            block(f, flags) + "\n      ]}\n    }");
        if ((flags & 6) != 0 || (twin && rng.chance(70))) precalc.push_back(f.name);
        if (twin)
            add("{\n      \"name\": \"" + f.name + "Playback\",\n      \"points\": " + points +
                ",\n      \"displacement\": {\"server\": \"WK_Ondara\", "
                "\"settings\": [\n          " +
                block(f, flags | 1 | int(rng.range(0, 3)) * 2) + "\n      ]}\n    }");
    }

    // Effectors: named for the prefix or not, keyed or fixed, any scale.
    const Fluid &w = fluids[0];
    const std::int64_t wx = w.maxX - w.minX, wz = w.maxZ - w.minZ;
    const std::int64_t wsize = (wx < 0 ? -wx : wx) > (wz < 0 ? -wz : wz) ? (wx < 0 ? -wx : wx) : (wz < 0 ? -wz : wz);
    static const std::vector<std::string> kNames = {"FluidNull", "FluidNull1", "FluidNull2", "FluidNull10",
                                                    "Eff1",      "Effector",   "Null",       "Nullity",
                                                    "Other1",    "fluidnull"};
    const auto nEff = rng.range(0, 4);
    std::vector<std::string> used;
    for (std::int64_t e = 0; e < nEff; ++e) {
        // Mostly one the water's prefix finds, else any of the names.
        std::string name = rng.chance(60) ? w.prefix + std::to_string(e + 1) : rng.pick(kNames);
        for (const auto &u : used)
            if (u == name) name += "x" + std::to_string(e);
        used.push_back(name);
        auto pos = [&]() {
            return "[" + num(rng, scaled(w.minX, wx, rng, -300, 1300)) + ", " +
                   num(rng, wsize / 1000 * rng.range(-300, 600)) + ", " +
                   num(rng, scaled(w.minZ, wz, rng, -300, 1300)) + "]";
        };
        auto scale = [&]() {
            auto s = [&]() { return num(rng, rng.chance(15) ? -rng.range(0, 3000000) : rng.range(0, 3000000)); };
            return "[" + s() + ", " + s() + ", " + s() + "]";
        };
        auto track = [&](auto value) {
            if (rng.chance(35)) return value();
            std::string keys;
            std::int64_t frame = rng.range(first - 3, first + 5) * 1000000;
            for (auto n = rng.range(1, 4); n > 0; --n) {
                keys += (keys.empty() ? "" : ", ") + std::string("{\"frame\": ") +
                        (frame % 1000000 == 0 && rng.chance(70) ? std::to_string(frame / 1000000)
                                                                : text(rng, frame, style(rng))) +
                        ", \"value\": " + value() + "}";
                frame += rng.chance(70) ? rng.range(1, 10) * 1000000 : rng.range(100000, 10000000);
            }
            return "[" + keys + "]";
        };
        std::string item = "{\"name\": \"" + name + "\"";
        if (rng.chance(90)) item += ", \"position\": " + track(pos);
        if (rng.chance(70)) item += ", \"scale\": " + track(scale);
        add(item + "}");
    }

    // Splash objects reading the velocity file.
    const auto nSplash = rng.chance(15) ? 0 : rng.range(1, 2);
    for (std::int64_t s = 0; s < nSplash; ++s) {
        const auto particles = rng.chance(5) ? 0 : rng.range(1, 300);
        std::string points;
        const auto form = rng.range(0, 9);
        if (form < 6) {
            points = "{\"particles\": " + std::to_string(rng.chance(70) ? particles : rng.range(0, 320)) + "}";
        } else {
            // X near k / 1000 selects slot k, and a little outside the slots.
            std::vector<std::string> vs;
            for (auto n = rng.range(0, 40); n > 0; --n)
                vs.push_back(num(rng, rng.range(-3000, particles * 1000 + 3000), 24) + " " +
                             num(rng, rng.range(-1000000, 1000000), 24) + " " +
                             num(rng, rng.range(-1000000, 1000000), 24));
            if (form < 8) {
                std::string list;
                for (const auto &v : vs) {
                    std::string t = v;
                    for (auto &c : t)
                        if (c == ' ') c = ',';
                    list += (list.empty() ? "[" : ", [") + t + "]";
                }
                points = "{\"list\": [" + list + "]}";
            } else {
                points = "{\"obj\": \"" + objFile(vs, rng.chance(50)) + "\"}";
            }
        }
        std::string file = rng.chance(90) ? fluids[std::size_t(rng.range(0, std::int64_t(fluids.size()) - 1))].vel
                                          : std::string("missing.vel");
        const std::string settings =
            "\"Version " + std::to_string(rng.chance(90) ? 110 : rng.range(107, 111)) + "\",\n          \"Particles " +
            std::to_string(particles) + "\",\n          \"HideY " + num(rng, rng.range(-1000000000, 1000000)) +
            "\",\n          \"PerPoint " + std::to_string(rng.range(0, 4)) + "\",\n          \"SpreadPos " +
            num(rng, rng.range(0, 2000000)) + "\",\n          \"SpreadVel " + num(rng, rng.range(0, 2000000)) +
            "\",\n          \"VScale " + num(rng, rng.range(-3000000, 3000000)) + "\",\n          \"Filename " + file +
            "\"";
        add("{\n      \"name\": \"" + std::string(s == 0 ? "Spray" : "Foam") + "\",\n      \"points\": " + points +
            ",\n      \"displacement\": {\"server\": \"WK_Brisel\", \"settings\": "
            "[\n          " +
            settings + "\n      ]}\n    }");
    }

    std::ofstream out(dir + "/scene.json", std::ios::binary);
    out << "{\n  \"fps\": " << fps << ",\n  \"frames\": [" << first << ", " << last << "],\n  \"items\": [\n"
        << items << "\n  ]\n}\n";
    out.close();
    if (!out) {
        std::fprintf(stderr, "random_scene: cannot write %s/scene.json\n", dir.c_str());
        return 1;
    }
    // The commands, their words separated by tabs. Half the scenes go on past
    // a diverging surface, so that infinities and NaNs reach the files too.
    auto command = [](const std::vector<std::string> &words) {
        std::string line;
        for (const auto &w : words) line += (line.empty() ? "" : "\t") + w;
        std::printf("%s\n", line.c_str());
    };
    const bool force = rng.chance(50);
    for (const auto &p : precalc) {
        std::vector<std::string> c = {"precalc", "scene.json", "--object", p};
        if (force) c.push_back("--force");
        command(c);
    }
    command(force ? std::vector<std::string>{"run", "scene.json", "--force"}
                  : std::vector<std::string>{"run", "scene.json"});
    command({"inspect", fluids[0].vel, fluids[0].fsf});
    // Values typed into the panel as a user types them, then saved back.
    command({"options", "scene.json", "--object", fluids[0].name, "--set",
             "Wave Scale:=" + num(rng, rng.range(-2000000, 3000000)), "--set",
             "Minimum X: =" + num(rng, fluids[0].minX), "--set",
             "Effector Core Radius:=" + halfway(rng, rng.range(1, 5000000), 53), rng.chance(80) ? "--ok" : "--cancel",
             "--save", "saved.json"});
    command({"check", "scene.json"});
    return 0;
}
