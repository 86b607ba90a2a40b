#include "fluid/output_file.h"

#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Follows symbolic links to the file they name; a dangling link gives the
// path it points at.
bool followLinks(fs::path p, fs::path &out) {
    std::error_code ec;
    for (int hops = 0; hops < 40; ++hops) {
        if (!fs::is_symlink(fs::symlink_status(p, ec))) {
            out = p;
            return true;
        }
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) return false;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return false; // a loop
}

#ifndef _WIN32
// Old files from this size on are held open across the rename and closed
// on a thread of their own, which then frees them; smaller ones cost less
// than a thread.
constexpr std::uintmax_t kReleaseLaterBytes = std::uintmax_t(1) << 20;

// One closing thread at a time: the next replacement first waits for the
// last (it is done long before, a run later), so none accumulate.
class Releases {
public:
    ~Releases() { wait(); }
    void later(int fd) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        join();
        try {
            thread_ = std::thread([fd] { ::close(fd); });
        } catch (...) {
            ::close(fd); // no thread: freed here, as without one
        }
    }
    void wait() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        join();
    }

private:
    void join() noexcept {
        if (thread_.joinable()) thread_.join();
    }
    std::mutex mutex_;
    std::thread thread_;
};

Releases &releases() {
    static Releases r;
    return r;
}
#endif

} // namespace

bool resolveOutput(const char *name, OutputFile &out) noexcept {
    try {
        out = OutputFile{};
        if (!name || !*name) return false;
        fs::path p;
        if (!followLinks(fs::path(name), p)) return false;
        std::error_code ec;
        const fs::file_status st = fs::status(p, ec);
        // Only a missing file or a regular one may be (re)written: stat does
        // not open, so a FIFO or a device never blocks the run here.
        if (fs::exists(st) && !fs::is_regular_file(st)) return false;
        out.target = p.string();
        out.temp = out.target + kTempSuffix;
        return true;
    } catch (...) {
        return false;
    }
}

bool sameOutput(const char *a, const char *b) noexcept {
    try {
        fs::path pa, pb;
        if (!followLinks(fs::path(a), pa) || !followLinks(fs::path(b), pb)) return false;
        std::error_code ec;
        if (fs::exists(pa, ec) && fs::exists(pb, ec)) {
            const bool same = fs::equivalent(pa, pb, ec);
            if (!ec) return same;
        }
        const fs::path ca = fs::weakly_canonical(fs::absolute(pa, ec), ec);
        const fs::path cb = fs::weakly_canonical(fs::absolute(pb, ec), ec);
        return ca.lexically_normal() == cb.lexically_normal();
    } catch (...) {
        return false;
    }
}

bool commitOutput(const OutputFile &out) noexcept {
    if (out.temp.empty()) return false;
    try {
        std::error_code ec;
        // The replaced file keeps its permissions.
        const fs::file_status st = fs::status(out.target, ec);
        const bool replaces = !ec && fs::is_regular_file(st);
        if (replaces) fs::permissions(out.temp, st.permissions(), ec);
#ifdef _WIN32
        const std::wstring from = fs::path(out.temp).wstring(), to = fs::path(out.target).wstring();
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        // Not replaceable in one step (some network shares): remove, then
        // rename. Should that rename fail, the new contents stay in the
        // temporary file rather than being lost with the old.
        std::remove(out.target.c_str());
        return std::rename(out.temp.c_str(), out.target.c_str()) == 0;
#else
        // Non-blocking, so that a FIFO put in the file's place since never
        // holds the run here.
        int old = -1;
        if (replaces && fs::file_size(out.target, ec) >= kReleaseLaterBytes && !ec)
            old = ::open(out.target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (std::rename(out.temp.c_str(), out.target.c_str()) == 0) {
            if (old >= 0) releases().later(old);
            return true;
        }
        if (old >= 0) ::close(old);
        std::remove(out.temp.c_str());
        return false;
#endif
    } catch (...) {
        return false;
    }
}

void waitForReplacedFiles() noexcept {
#ifndef _WIN32
    releases().wait();
#endif
}

void discardOutput(const OutputFile &out) noexcept {
    if (!out.temp.empty()) std::remove(out.temp.c_str());
}

OutputFile *newOutput(const char *name) noexcept {
    OutputFile *p = new (std::nothrow) OutputFile;
    if (p && !resolveOutput(name, *p)) {
        delete p;
        return nullptr;
    }
    if (p) std::remove(p->temp.c_str()); // a killed run's leftover
    return p;
}

void abandonOutput(OutputFile *&p) noexcept { finishOutput(p, false); }

bool finishOutput(OutputFile *&p, bool keep) noexcept {
    if (!p) return !keep;
    bool ok = true;
    if (keep)
        ok = commitOutput(*p);
    else
        discardOutput(*p);
    delete p;
    p = nullptr;
    return ok;
}

bool roomFor(const char *name, double bytes) noexcept {
    try {
        OutputFile out;
        if (!resolveOutput(name, out)) return true; // refused when opened
        fs::path folder = fs::path(out.target).parent_path();
        if (folder.empty()) folder = ".";
        std::error_code ec;
        const fs::space_info s = fs::space(folder, ec);
        if (ec || s.available == static_cast<std::uintmax_t>(-1)) return true; // unknown
        return bytes <= double(s.available);
    } catch (...) {
        return true;
    }
}
