// Progress of a long command (precalc, run, view, the pictures of run --png),
// in one place so that every command shows it alike.
//
// On a terminal: one line, redrawn in place, with the frames done of the
// total, the rate, the time spent and the time left. Elsewhere (a log, a
// pipe): one plain line every few seconds and one at the end, so that a
// farm's log shows how far a job got. `ondara --quiet` silences it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace progress {

// Seconds since some fixed moment; the tests pass one they move by hand.
using Clock = std::function<double()>;
Clock steadyClock();

struct Output {
    std::FILE *file = stderr;
    bool terminal = false;
    bool quiet = false;
    double every = 5.0; // seconds between plain lines
    Clock clock;        // empty: steadyClock()
};

// Where a meter writes: standard error, a terminal or not, --quiet.
Output standardError(bool quiet);

class Meter {
public:
    // `what` names the work ("precalc Water"); `total` is the frames it
    // will do (0 when not known).
    Meter(Output out, std::string what, std::int64_t total);
    ~Meter();
    Meter(const Meter &) = delete;
    Meter &operator=(const Meter &) = delete;

    // `done` frames of the total are finished.
    void update(std::int64_t done);
    // The last line (a terminal's line is ended); later calls do nothing.
    void finish();

    // "precalc Water: 12 of 60 frames, 3.4 frames/s, elapsed 0:03, left 0:14".
    std::string line(double now) const;

private:
    Output out_;
    std::string what_;
    std::int64_t total_;
    std::int64_t done_ = 0;
    std::int64_t shownDone_ = -1;
    double start_;
    double lastShown_;
    bool drawn_ = false; // a terminal line is on the screen
    bool finished_ = false;
    void show(double now);
    friend void breakLine();
};

// A message is about to be printed: ends the terminal line of the meter
// being drawn, if any, so that the message stands on a line of its own (the
// meter redraws on its next update).
void breakLine();

// "0:07", "12:03", "1:02:03".
std::string clockTime(double seconds);

} // namespace progress
