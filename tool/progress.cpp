/*
 * Turns a count of finished frames into a status line, redrawn in place on a terminal and written
 * as plain lines elsewhere. A meter takes its start time when built; update() decides from the
 * time since the last drawing whether show() writes what line() composes, and finish(), which the
 * destructor also calls, ends the output. g_drawn is shared between the meters and breakLine(), so
 * that a message from other code can first end a line still open on the terminal.
 */
#include "tool/progress.h"

#include <chrono>
#include <cmath>

#include "host/numbers.h"

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace progress {

namespace {

// The meter whose line is on a terminal now; one at a time.
Meter *g_drawn = nullptr;

// Terminal redraws at most this often: drawing costs more than a small frame.
constexpr double kRedraw = 0.1;

} // namespace

Clock steadyClock() {
    return [] {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    };
}

Output standardError(bool quiet) {
    Output o;
    o.file = stderr;
    o.terminal = isatty(fileno(stderr)) != 0;
    o.quiet = quiet;
    return o;
}

std::string clockTime(double seconds) {
    // The negated comparison catches NaN as well as negative times; both show as 0:00.
    if (!(seconds >= 0)) seconds = 0;
    // Keeps the cast below in range; infinity ends here too.
    if (seconds > 359999999.0) return "--:--";
    const long long s = (long long)std::floor(seconds);
    // 3723 s gives h = 1, m = 62 % 60 = 2 and r = 3, so "1:02:03".
    const long long h = s / 3600, m = s / 60 % 60, r = s % 60;
    auto two = [](long long v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    return h > 0 ? std::to_string(h) + ":" + two(m) + ":" + two(r) : std::to_string(m) + ":" + two(r);
}

Meter::Meter(Output out, std::string what, std::int64_t total)
    : out_(std::move(out)), what_(std::move(what)), total_(total < 0 ? 0 : total) {
    if (!out_.clock) out_.clock = steadyClock();
    start_ = out_.clock();
    lastShown_ = start_;
}

Meter::~Meter() { finish(); }

std::string Meter::line(double now) const {
    const double elapsed = now - start_;
    std::string s = what_ + ": " + std::to_string(done_);
    if (total_ > 0) s += " of " + std::to_string(total_);
    s += done_ == 1 && total_ == 0 ? " frame" : " frames";
    if (elapsed > 0 && done_ > 0) {
        const double rate = double(done_) / elapsed;
        s += ", " + host::formatFixed(rate, rate >= 100 ? 0 : rate >= 10 ? 1 : 2) + " frames/s";
    }
    s += ", elapsed " + clockTime(elapsed);
    // Assumes the rate so far holds: 12 of 60 frames after 3 s leave 3 * 48 / 12 = 12 s.
    if (total_ > 0 && done_ > 0 && done_ < total_ && elapsed > 0)
        s += ", left " + clockTime(elapsed * double(total_ - done_) / double(done_));
    return s;
}

void Meter::show(double now) {
    lastShown_ = now;
    // Lets finish() skip a count already shown. It starts at -1, so a run of 0 frames still gets
    // its closing line.
    shownDone_ = done_;
    const std::string text = line(now);
    if (out_.terminal) {
        // \r and erase-to-end: a shorter line leaves nothing of the last.
        std::fputs(("\r" + text + "\x1b[K").c_str(), out_.file);
        drawn_ = true;
        g_drawn = this;
    } else {
        std::fputs(("ondara: " + text + "\n").c_str(), out_.file);
    }
    std::fflush(out_.file);
}

void Meter::update(std::int64_t done) {
    if (finished_ || out_.quiet) {
        done_ = done;
        return;
    }
    done_ = done;
    const double now = out_.clock();
    const double wait = out_.terminal ? kRedraw : out_.every;
    // The first update draws at once, as does the first one after breakLine() has cleared drawn_.
    // Plain lines wait out the full interval, counted at first from the constructor.
    if (out_.terminal && !drawn_)
        show(now);
    else if (now - lastShown_ >= wait)
        show(now);
}

void Meter::finish() {
    if (finished_) return;
    finished_ = true;
    if (out_.quiet) return;
    // The end as the last line, once.
    if (shownDone_ != done_ || (out_.terminal && !drawn_)) show(out_.clock());
    if (out_.terminal) {
        std::fputs("\n", out_.file);
        std::fflush(out_.file);
    }
    drawn_ = false;
    if (g_drawn == this) g_drawn = nullptr;
}

void breakLine() {
    if (!g_drawn) return;
    Meter *m = g_drawn;
    g_drawn = nullptr;
    std::fputs("\n", m->out_.file);
    m->drawn_ = false;
}

} // namespace progress
