// `ondara view` through the built tool and a real browser: the page opens
// in headless Chromium with software WebGL, draws the mesh, and decodes
// exactly the heights of the surface file; --serve answers only its own
// requests on 127.0.0.1.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "cache/surface_file.h"
#include "cache/velocity_file.h"
#include "support/harness.h"
#include "tool/pictures/recorder.h"
#include "tool/viewer/frames.h"

using harness::runProgram;
using harness::runTool;

namespace {

// Runs the view command end to end: a fixture writes a scene, a surface file and splash events
// into a temporary directory, the built tool makes a page of them or serves them, and headless
// Chromium or a raw socket looks at the result. The page reports through attributes of its body
// element, which the tests pick out of the dumped DOM. The expected checksum is computed from the
// very heights the fixture writes, so the page's decoding has to agree with the viewer's C++
// quantiser. Tests that need a browser skip without one; the others still run.
constexpr int kGridX = 64, kGridZ = 48, kFrames = 40;

// Builds the inside of a JSON array, each setting in quotes and separated by commas. Nothing is
// escaped, so a line must not hold a quote or a backslash.
std::string fluidBlock() {
    // GridX, GridZ and LastFrame repeat kGridX, kGridZ and kFrames - 1 as text, and
    // SurfaceFilename is the name writeFixture gives its file; change them together, with the grid
    // count and frame range in scene().
    const char *lines[] = {"Version 111",
                           "MinX 0.000000",
                           "MaxX 6.300000",
                           "MinZ 0.000000",
                           "MaxZ 4.700000",
                           "GridX 64",
                           "GridZ 48",
                           "Rho 1000.000000",
                           "AirPressure 101000.000000",
                           "WaveScale 1.000000",
                           "StepsPerFrame 10",
                           "MaxStep 0.020000",
                           "CoreRadius 0.300000",
                           "Falloff 0.800000",
                           "Prefix FluidNull",
                           "EffectorStrength 10000.000000",
                           "VelocityFilename w.vel",
                           "Threshold 4.000000",
                           "FirstFrame 0",
                           "LastFrame 39",
                           "Damping 1.000000",
                           "EdgeDamping 10.000000",
                           "Edge 0.000000",
                           "Flags 1",
                           "SurfaceFilename w.fsf"};
    std::string s;
    for (const char *l : lines) s += std::string(s.empty() ? "" : ", ") + "\"" + l + "\"";
    return s;
}

// A scene whose water plays back w.fsf, one effector and splash particles.
std::string scene() {
    // The extents and counts put nodes 0.1 apart on both axes: 6.3 / 63 and 4.7 / 47, since 64
    // nodes span 63 cells.
    return R"({"fps": 30, "frames": [0, 39], "items": [
 {"name": "Water", "points": {"grid": {"min": [0, 0], "max": [6.3, 4.7], "count": [64, 48]}},
  "displacement": {"server": "WK_Ondara", "settings": [)" +
           fluidBlock() + R"(]}},
 {"name": "FluidNull1", "position": [{"frame": 0, "value": [1, 0.5, 2]}, {"frame": 39, "value": [5, 0.5, 2]}]},
 {"name": "Splash", "points": {"particles": 50}, "displacement": {"server": "WK_Brisel"}}]})";
}

// Frame 0 stays within -0.3 to 0.3; each later frame shifts the wave along X and lifts it by 0.01,
// so a wrong frame or swapped axes give other heights.
double height(int i, int j, int f) { return 0.3 * std::sin(0.35 * i + 0.1 * f) * std::cos(0.27 * j) + 0.01 * f; }

// Writes the surface file and the scene; returns the checksum of frame 0
// as the page must report it.
std::string writeFixture(const harness::TempDir &dir) {
    dir.write("scene.json", scene());
    std::FILE *f = std::fopen(dir.file("w.fsf").c_str(), "wb");
    cache::SurfaceHeader h;
    h.gridX = kGridX;
    h.gridZ = kGridZ;
    h.firstFrame = 0;
    h.lastFrame = kFrames - 1;
    cache::writeSurfaceHeader(f, h);
    std::vector<double> first;
    for (int fr = 0; fr < kFrames; ++fr) {
        cache::SurfaceRecordWriter w(f, fr);
        // X runs fastest within a record, and first collects frame 0 in that same order, so that
        // the checksum covers the same sequence as the file.
        for (int j = 0; j < kGridZ; ++j)
            for (int i = 0; i < kGridX; ++i) {
                w.put(height(i, j, fr));
                if (fr == 0) first.push_back(height(i, j, fr));
            }
        w.finish();
    }
    std::fclose(f);
    // Splash events for the particles (the splash object's default file).
    std::FILE *v = std::fopen(dir.file("Ondara.vel").c_str(), "wb");
    cache::VelocityHeader vh;
    vh.cellDX = 0.1;
    vh.cellDZ = 0.1;
    vh.lastFrame = kFrames - 1;
    cache::writeVelocityHeader(v, vh);
    for (int fr = 1; fr < 10; ++fr) {
        cache::VelocityEvent e;
        e.frame = fr;
        e.position[0] = 1.0 + 0.4 * fr;
        e.position[2] = 2.0;
        e.velocity[1] = 6.0;
        cache::writeVelocityEvent(v, e);
    }
    std::fclose(v);
    double lo, hi;
    return viewer::hex32(viewer::checksum(viewer::quantiseAll(first, lo, hi)));
}

struct Browser {
    bool usable = false;
    std::string why;
};

// The static is initialised by the first call, so Chromium is probed once per test process and
// later calls reuse the answer.
const Browser &browser() {
    static const Browser b = [] {
        Browser r;
        const auto v = runProgram("/bin/sh", {"-c", "chromium --version"});
        r.usable = v.status == 0;
        r.why = "chromium cannot start here (" + v.out + v.err + "); install it with scripts/install-deps";
        return r;
    }();
    return b;
}

// Headless Chromium with software WebGL on `url`: --dump-dom, or a
// screenshot into `png`.
harness::ToolResult chromium(const harness::TempDir &dir, const std::string &url, const std::string &png = {}) {
    // The profile lives in the test's own directory, so runs do not share browser state. The
    // sandbox is off because Chromium refuses to start as root with it on. The time budget gives
    // the page's script up to 5000 ms of virtual time before the DOM or picture is taken.
    std::vector<std::string> args = {"--headless",
                                     "--no-sandbox",
                                     "--use-gl=swiftshader",
                                     "--enable-unsafe-swiftshader",
                                     "--user-data-dir=" + dir.file("chrome"),
                                     "--virtual-time-budget=5000",
                                     "--window-size=800,600"};
    if (png.empty())
        args.push_back("--dump-dom");
    else
        args.push_back("--screenshot=" + png);
    args.push_back(url);
    return runProgram("/usr/bin/timeout", [&] {
        std::vector<std::string> a = {"50", "chromium"};
        a.insert(a.end(), args.begin(), args.end());
        return a;
    }());
}

// Works on the dumped text, not on a parsed DOM. The pattern cannot leave the body tag, and the
// blank before the name stops frames from matching data-frames. An absent attribute gives a text
// that equals none of the expected values. The name is not escaped, so it must hold no regex
// characters.
std::string bodyAttribute(const std::string &dom, const std::string &name) {
    std::smatch m;
    const std::regex re("<body[^>]*\\s" + name + "=\"([^\"]*)\"");
    return std::regex_search(dom, m, re) ? m[1].str() : "(missing)";
}

// A macro, because GTEST_SKIP returns from the function it stands in; inside a helper function
// only the helper would end and the test would go on.
#define REQUIRE_BROWSER()                                                                                              \
    if (!browser().usable) GTEST_SKIP() << browser().why

TEST(ViewPage, OpensDrawsAndDecodesTheSurfaceFileExactly) {
    REQUIRE_BROWSER();
    harness::TempDir dir;
    const std::string expected = writeFixture(dir);
    const auto r = runTool({"view", "scene.json", "-o", "v.html"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("v.html: 40 frames, "), std::string::npos) << r.out;

    const auto dom = chromium(dir, "file://" + dir.file("v.html"));
    ASSERT_EQ(bodyAttribute(dom.out, "data-state"), "ready") << dom.out.substr(dom.out.rfind("id=\"error\""), 300);
    EXPECT_EQ(bodyAttribute(dom.out, "data-frames"), "40");
    EXPECT_EQ(bodyAttribute(dom.out, "data-checksum"), expected);
    EXPECT_NE(dom.out.find("grid 64 x 48 nodes, X 0 to 6.3, Z 0 to 4.7 scene units"), std::string::npos);

    // Frame 0 as drawn: a shaded, height-coloured mesh, not a blank canvas.
    const auto shot = chromium(dir, "file://" + dir.file("v.html"), dir.file("shot.png"));
    pictures::Image image;
    std::string error;
    ASSERT_TRUE(pictures::readPng(dir.file("shot.png"), image, error)) << error << shot.err;
    std::set<std::uint32_t> colours;
    int water = 0;
    for (int y = 80; y < image.height - 60; ++y)
        for (int x = 0; x < image.width; ++x) {
            const pictures::Rgb c = image.at(x, y);
            colours.insert(std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b);
            // Greys have equal channels and do not count; blue has to exceed red by more than 40.
            if (c.b > c.r + 40) ++water;
        }
    EXPECT_GT(colours.size(), 500u) << "shading and the height colours give many colours";
    // The share is of the whole picture, though fewer rows were counted: at 800 x 600 it asks for
    // more than 96000 of the 368000 pixels looked at.
    EXPECT_GT(water, image.width * image.height / 5) << "the mesh covers the view";
}

TEST(ViewPage, SizeLimitFramesAndStride) {
    harness::TempDir dir;
    writeFixture(dir);
    // The refused run comes first, while v.html does not exist yet; otherwise the check that no
    // page was written would prove nothing.
    const auto big = runTool({"view", "scene.json", "-o", "v.html", "--max-mb", "1"}, dir.path());
    EXPECT_EQ(big.status, 1) << "refused";
    EXPECT_NE(big.err.find("past the limit of 1 MB: show fewer frames (--frames A:B, --stride K) or raise the limit"),
              std::string::npos)
        << big.err;
    EXPECT_FALSE(dir.exists("v.html")) << "a refused page is not written";
    EXPECT_EQ(big.out.find("v.html"), std::string::npos) << "nor said to be: " << big.out;

    // Same limit, fewer frames: 4:8 with both ends included and a stride of 2 leaves 4, 6 and 8,
    // which the page lists as its frames.
    const auto few = runTool(
        {"view", "scene.json", "-o", "v.html", "--max-mb", "1", "--frames", "4:8", "--stride", "2"}, dir.path());
    ASSERT_EQ(few.status, 0) << few.err;
    EXPECT_NE(few.out.find("v.html: 3 frames"), std::string::npos) << few.out;
    const std::string html = dir.read("v.html");
    EXPECT_NE(html.find("\"frames\":[4,6,8]"), std::string::npos);
    EXPECT_EQ(html.find("<script src"), std::string::npos) << "the page fetches nothing";
    EXPECT_EQ(html.find("<link"), std::string::npos) << "the page fetches nothing";

    // Arguments that make no sense exit with 2, unlike the 1 of a page refused for its size: a
    // zero stride, a reversed range, an object the scene does not have.
    for (const auto &bad :
         std::vector<std::vector<std::string>>{{"--stride", "0"}, {"--frames", "9:2"}, {"--object", "Nope"}}) {
        std::vector<std::string> args = {"view", "scene.json"};
        args.insert(args.end(), bad.begin(), bad.end());
        EXPECT_EQ(runTool(args, dir.path()).status, 2) << bad[0];
    }
}

// The page is written as every output of the tool: never over a file the
// scene reads or into what is not a regular file, and whole.
TEST(ViewPage, ThePageNeverReplacesWhatTheSceneReads) {
    harness::TempDir dir;
    writeFixture(dir);
    const std::string scene = dir.read("scene.json");
    std::filesystem::create_directory(dir.file("folder.html"));
    const struct {
        const char *out, *says;
    } cases[] = {
        {"scene.json", "ondara: -o scene.json is scene.json, which the scene reads; nothing was written"},
        {"folder.html", "ondara: -o folder.html is not a regular file; nothing was written"},
    };
    for (const auto &c : cases) {
        const auto r = runTool({"view", "scene.json", "-o", c.out, "--frames", "0:1"}, dir.path());
        EXPECT_EQ(r.status, 1) << c.out;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "refused before any work";
    }
    EXPECT_EQ(dir.read("scene.json"), scene);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder.html")));
}

TEST(ViewPage, DamagedDataShowsAnError) {
    REQUIRE_BROWSER();
    harness::TempDir dir;
    writeFixture(dir);
    ASSERT_EQ(runTool({"view", "scene.json", "-o", "v.html", "--frames", "0:1"}, dir.path()).status, 0);
    std::string html = dir.read("v.html");
    const auto start = html.find("<script id=\"frames\" type=\"text/plain\">\n");
    ASSERT_NE(start, std::string::npos);
    const auto line = start + std::strlen("<script id=\"frames\" type=\"text/plain\">\n");
    // Swaps the first data line for four characters and keeps its newline, so the page still loads
    // and its script meets too little data rather than broken markup.
    html.replace(line, html.find('\n', line) - line, "AAAA");
    dir.write("bad.html", html);
    const auto dom = chromium(dir, "file://" + dir.file("bad.html"));
    EXPECT_EQ(bodyAttribute(dom.out, "data-state"), "error");
    EXPECT_NE(dom.out.find("ondara view: frame data of the wrong length"), std::string::npos);
}

// One raw HTTP request, the target sent exactly as given.
std::string httpGet(int port, const std::string &target) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return "(no connection)";
    }
    // Connection: close asks the server to hang up after the reply; the read loop below ends only
    // on that or on an error.
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)!write(s, req.data(), req.size());
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = read(s, buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    close(s);
    return out;
}

TEST(ViewServe, AnswersThePageAndFramesOnlyAndStopsOnCtrlC) {
    harness::TempDir dir;
    writeFixture(dir);
    const std::string out = dir.file("serve.out");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // _exit ends a child that could not become the tool without running the test program's exit
    // handlers or flushing its copied buffers a second time.
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        std::freopen(out.c_str(), "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        // Port 0 lets the system pick a free port, so that runs side by side do not collide; the
        // real one is read from the output.
        execl(ONDARA_TOOL_PATH, "ondara", "view", "scene.json", "--serve", "--port", "0", nullptr);
        _exit(127);
    }
    int port = 0;
    for (int k = 0; k < 300 && port == 0; ++k) {
        std::smatch m;
        const std::string text = dir.read("serve.out");
        // The closing slash is part of the pattern, so a line caught half written cannot yield a
        // port with digits missing.
        const std::regex re("at http://127\\.0\\.0\\.1:([0-9]+)/");
        if (std::regex_search(text, m, re))
            port = std::stoi(m[1].str());
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(port, 0) << "no address printed: " << dir.read("serve.out");

    const std::string page = httpGet(port, "/");
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page.substr(0, 200);
    EXPECT_NE(page.find("data-state=\"loading\""), std::string::npos);
    EXPECT_EQ(page.find("<script id=\"frames\""), std::string::npos) << "frames are fetched, not inlined";
    const std::string frame = httpGet(port, "/frame/3");
    EXPECT_EQ(frame.rfind("HTTP/1.1 200", 0), 0u);
    // low, high, the heights, particles' count and box, one effector.
    const std::size_t body = frame.size() - (frame.find("\r\n\r\n") + 4);
    // Adds up to 6240 bytes, 6144 of them for 64 x 48 heights of two bytes each. It is a lower
    // bound, so a longer body passes.
    EXPECT_GE(body, 16u + 2u * kGridX * kGridZ + 4u + 48u + 4u + 24u);
    // scene.json and w.fsf exist in the server's working directory, so a 404 shows that files are
    // not served by name. Frame 40 is the first past the end, and %2e%2e is .. in encoded form.
    for (const char *target : {"/../", "/../scene.json", "/frame/../scene.json", "//etc/passwd", "/etc/passwd",
                               "/frame/40", "/frame/-1", "/scene.json", "/w.fsf", "/%2e%2e/scene.json"}) {
        const std::string r = httpGet(port, target);
        EXPECT_EQ(r.rfind("HTTP/1.1 404", 0), 0u) << target << ": " << r.substr(0, 80);
    }
    if (browser().usable) {
        const auto dom = chromium(dir, "http://127.0.0.1:" + std::to_string(port) + "/");
        EXPECT_EQ(bodyAttribute(dom.out, "data-state"), "ready");
        EXPECT_EQ(bodyAttribute(dom.out, "data-frames"), "40");
    }
    // SIGINT is what Ctrl-C sends. WIFEXITED is true only if the tool ended by exiting, so dying
    // of the signal counts as a failure.
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Read after waitpid, when output the tool still held in its buffers has reached the file.
    EXPECT_NE(dir.read("serve.out").find("stopped"), std::string::npos);
}

} // namespace
#endif
