/*
 * Gives the tests their surroundings: the built module loaded once for the process, small scenes
 * put together in memory, a scratch directory for each test, and a way to run a built program and
 * capture its output. A Rig holds a host with the fluid and splash handlers from the shared
 * module; instances are created through it, then stepped and evaluated one frame at a time. Setup
 * that goes wrong is mostly recorded as a test failure while the call still returns, so callers
 * have to cope with an empty instance or empty text.
 */
#include "tests/support/harness.h"

#include "host/command_line.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace harness {

// The static is filled on the first call and shared from then on. A load that failed is not tried
// again: every later call adds the failure to the test that made it and still returns the unloaded
// file.
const host::ModuleFile &module() {
    static std::unique_ptr<host::ModuleFile> file = [] {
        auto f = std::make_unique<host::ModuleFile>();
        f->load(ONDARA_MODULE_PATH);
        return f;
    }();
    if (!file->loaded()) ADD_FAILURE() << "module file not loaded: " << file->error();
    return *file;
}

host::Item item(const std::string &name, host::Vec3 position, host::Vec3 scale) {
    host::Item it;
    it.name = name;
    it.position = host::Track(position);
    it.scale = host::Track(scale);
    return it;
}

host::Item keyedItem(const std::string &name, std::vector<host::Key> keys) {
    host::Item it;
    it.name = name;
    it.position = host::Track(std::move(keys));
    return it;
}

host::Item gridItem(const std::string &name, double x0, double z0, double x1, double z1, int nx, int nz) {
    host::Item it;
    it.name = name;
    it.points = host::gridPoints(x0, z0, x1, z1, nx, nz);
    return it;
}

host::Item particleItem(const std::string &name, int n) {
    host::Item it;
    it.name = name;
    it.points = host::particlePoints(n);
    return it;
}

// The item is taken by value, so the caller's own stays as it was. nullopt says that no settings
// were given, which is not the same as an empty list of lines.
host::Item displaced(host::Item item, const std::string &server) {
    item.displacement = host::Displacement{server, std::nullopt};
    return item;
}

host::Item displaced(host::Item item, const std::string &server, std::vector<std::string> settings) {
    item.displacement = host::Displacement{server, std::move(settings)};
    return item;
}

host::Scene scene(std::vector<host::Item> items, double fps) {
    host::Scene s;
    s.fps = fps;
    s.items = std::move(items);
    return s;
}

// Version 0 leaves both handlers unactivated, for tests that do the activation themselves. Any
// other version must be accepted by both.
Rig::Rig(host::Scene s, int version)
    : host(std::move(s)), fluid(host, module(), kFluid), splash(host, module(), kSplash) {
    if (version != 0) {
        EXPECT_EQ(fluid.activate(version), ACTIVATE_OK);
        EXPECT_EQ(splash.activate(version), ACTIVATE_OK);
    }
}

// A refusal is recorded as a test failure and the instance comes back empty. For one that was
// made, the address and server name are kept, because options() later has only the address to go
// by.
host::Instance Rig::create(host::Handler &h, const std::string &itemName) {
    const char *error = nullptr;
    host::Instance inst = h.create(host.itemId(itemName), &error);
    EXPECT_EQ(error, nullptr) << "create " << h.server() << " on " << itemName;
    if (inst) servers_.emplace_back(inst.get(), h.server());
    return inst;
}

host::Instance Rig::create(host::Handler &h, const std::string &itemName, const std::vector<std::string> &lines) {
    host::Instance inst = create(h, itemName);
    // Without an instance there is nothing to load into, and the failure has already been recorded
    // by the other create.
    if (inst) {
        EXPECT_EQ(inst.load(lines), nullptr);
    }
    return inst;
}

int Rig::options(const host::Instance &inst, int version) {
    std::string server = kFluid;
    // Searched from the newest entry back. Entries stay after an instance is destroyed, and its
    // address may be given to a later one: if a fluid and then a splash instance lived at the same
    // address, the last entry names the right server. An instance not made through this Rig counts
    // as fluid.
    for (auto it = servers_.rbegin(); it != servers_.rend(); ++it)
        if (it->first == inst.get()) {
            server = it->second;
            break;
        }
    return options(server, inst.get(), version);
}

int Rig::options(const std::string &server, void *instance, int version) {
    return host::activateInterface(host, module(), server, instance, version);
}

const std::vector<float> &Rig::points(const std::string &itemName) const {
    // Static, so that the reference returned for an unknown item stays valid after the call.
    static const std::vector<float> none;
    const host::Item *it = host.scene().find(itemName);
    return it ? it->points : none;
}

std::vector<std::string> Rig::messageLines() const {
    std::vector<std::string> out;
    for (const auto &m : host.messages()) out.push_back(host::formatMessage(m));
    return out;
}

// newTime has to come first, as it moves the instance to the frame that evaluate then reads. The
// time is in seconds: frame 15 at 30 fps is 0.5.
std::vector<host::Vec3> Rig::frame(host::Instance &inst, const std::string &itemName, int f) {
    inst.newTime(f, double(f) / host.scene().fps);
    return inst.evaluate(points(itemName));
}

TempDir::TempDir() {
    // Keeps two directories of the same test apart, while the process id keeps apart test programs
    // running at the same time.
    static std::atomic<int> counter{0};
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // There is no current test outside a running one, for example in static setup, so a fixed name
    // stands in.
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "ondara";
    // Parameterized tests have slashes in their names, which would otherwise make nested
    // directories.
    for (char &c : name)
        if (c == '/' || c == ' ') c = '_';
    path_ = (std::filesystem::temp_directory_path() /
             ("ondara-" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++)))
                .string();
    // Process ids are used again, so a directory left by an earlier run may have this very name;
    // its old files must not be seen by the test.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The overload with an error code does not throw, which matters in a destructor. A directory
    // that cannot be removed is left behind.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string &name, const std::string &text) const {
    const std::string p = file(name);
    // The name may hold directories of its own, such as sub/pond.json.
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    // Binary mode keeps line ends as given. The stream is a temporary, so the file is flushed and
    // closed by the end of this statement, before a program can be started on it.
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

// A missing file and an empty one both give an empty string; exists() tells them apart.
std::string TempDir::read(const std::string &name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool TempDir::exists(const std::string &name) const { return std::filesystem::exists(file(name)); }

namespace {

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

#ifdef _WIN32
namespace {

// Text written by a Windows program ends its lines with CR LF.
std::string unixLines(std::string s) {
    std::string out;
    // Drops a CR only when an LF follows it, so a lone CR survives: "a\r\nb\rc" becomes "a\nb\rc".
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
}

} // namespace

ToolResult runProgram(const std::string &program, const std::vector<std::string> &args, const std::string &cwd) {
    static std::atomic<int> counter{0};
    const std::string base = (std::filesystem::temp_directory_path() /
                              ("ondara-run-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++)))
                                 .string();
    // TRUE makes the handles inheritable. Together with the inherit flag given to CreateProcessA,
    // this lets the child write to the files; either one alone is not enough.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    auto create = [&](const std::string &path) {
        return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    };
    HANDLE out = create(base + ".out"), err = create(base + ".err");
    // Input from NUL ends at once, so a program that reads its input does not wait for a keyboard.
    HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string cmd = host::windowsArgument(program);
    for (const auto &a : args) cmd += " " + host::windowsArgument(a);
    // CreateProcessA wants a writable buffer that ends in a zero, so the command line is copied
    // out of the string.
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    ToolResult r;
    // Stays -1 if the program could not be started or its exit code could not be read.
    r.status = -1;
    if (CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       cwd.empty() ? nullptr : cwd.c_str(), &si, &pi)) {
        // Waiting without reading is possible because the output goes to files; a pipe could fill
        // up and block both sides.
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(pi.hProcess, &code)) r.status = int(code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    // CreateFileA reports failure with this value and not with null. The handles have to be closed
    // before the files are removed below, since Windows refuses to delete them while they are open
    // like this.
    for (HANDLE h : {in, out, err})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    r.out = unixLines(slurp(base + ".out"));
    r.err = unixLines(slurp(base + ".err"));
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return r;
}
#else
ToolResult runProgram(const std::string &program, const std::vector<std::string> &args, const std::string &cwd) {
    static std::atomic<int> counter{0};
    const std::string base = (std::filesystem::temp_directory_path() /
                              ("ondara-run-" + std::to_string(getpid()) + "-" + std::to_string(counter++)))
                                 .string();
    std::string cmd;
    // With && the program does not start if the directory cannot be entered; the shell's own error
    // status is returned then.
    if (!cwd.empty()) cmd += "cd " + host::shellWord(cwd) + " && ";
    cmd += host::shellWord(program);
    for (const auto &a : args) cmd += " " + host::shellWord(a);
    // The redirections belong to the last command, the program itself. Each path and argument goes
    // through shellWord, so that spaces in them do not split a word.
    cmd += " >" + host::shellWord(base + ".out") + " 2>" + host::shellWord(base + ".err") + " </dev/null";
    const int raw = std::system(cmd.c_str());
    ToolResult r;
    // system returns a wait status and not the exit code: on Linux an exit code of 2 arrives as
    // 512. -1 stands for a shell that could not be started or did not exit normally.
    r.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(base + ".out");
    r.err = slurp(base + ".err");
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return r;
}

#endif

// A complete settings block for a 4 x 4 grid, with the values in changes put over the defaults.
// Lines keep their places, whatever the order of the changes.
std::vector<std::string> fluidBlock(const std::map<std::string, std::string> &changes) {
    std::vector<std::string> lines = {"Version 111",
                                      "MinX 0.000000",
                                      "MaxX 3.000000",
                                      "MinZ 0.000000",
                                      "MaxZ 3.000000",
                                      "GridX 4",
                                      "GridZ 4",
                                      "Rho 1000.000000",
                                      "AirPressure 101000.000000",
                                      "WaveScale 1.000000",
                                      "StepsPerFrame 10",
                                      "MaxStep 0.020000",
                                      "CoreRadius 1.000000",
                                      "Falloff 1.000000",
                                      "Prefix FluidNull",
                                      "EffectorStrength 10000.000000",
                                      "VelocityFilename Ondara.vel",
                                      "Threshold 4.000000",
                                      "FirstFrame 0",
                                      "LastFrame 60",
                                      "Damping 1.000000",
                                      "EdgeDamping 10.000000",
                                      "Edge 0.000000",
                                      "Flags 0",
                                      "SurfaceFilename Ondara.fsf"};
    for (const auto &[key, value] : changes) {
        bool found = false;
        // The space after the key is part of the comparison, so a change to Edge matches "Edge
        // 0.000000" but leaves "EdgeDamping 10.000000" alone.
        for (std::string &line : lines)
            if (line.compare(0, key.size() + 1, key + " ") == 0) {
                line = key + " " + value;
                found = true;
            }
        // A misspelt key would otherwise leave the defaults in place, and the test would pass or
        // fail on settings it did not mean.
        EXPECT_TRUE(found) << "no key " << key << " in a fluid block";
    }
    return lines;
}

} // namespace harness
