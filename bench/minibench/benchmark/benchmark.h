// The part of Google Benchmark's interface that bench/ondara_bench.cpp uses,
// timed with std::chrono, for builds that have no libbenchmark (the 32-bit
// Windows build: there is no mingw package of it). Same flags
// (--benchmark_filter, _min_time, _repetitions,
// _enable_random_interleaving; others are accepted and ignored), same
// counters, and a console line a run. Differences: CPU time is the calling
// thread's (what the library counts for a one-thread benchmark), and the
// iteration count grows the way the library's does but not to the same
// numbers.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <time.h>
#endif

namespace benchmark {

// Benchmarks wait in a process-wide registry until RunSpecifiedBenchmarks picks them by name. It
// calls each one with a fresh State and a growing iteration count until the measured time is long
// enough, then hands that last attempt to the reporter as a Run. Inside the benchmark, the
// range-for loop over State starts and stops the clocks. The command-line flags are one shared
// record, so Initialize has to come before RunSpecifiedBenchmarks for them to take effect.
enum TimeUnit { kNanosecond, kMicrosecond, kMillisecond, kSecond };

class Counter {
public:
    // Bits, tested one by one when a run is reported: kIsIterationInvariantRate is 4 + 1, so it
    // gets both the multiplication by iterations and the division by time.
    enum Flags {
        kDefaults = 0,
        kIsRate = 1,
        kIsIterationInvariant = 4,
        kIsIterationInvariantRate = 5,
        kInvert = 1 << 30
    };
    // Deliberately not explicit, so a plain number can be assigned to an entry of State::counters.
    Counter(double v = 0.0, int f = kDefaults) : value(v), flags(f) {}
    double value;
    int flags;
};

// Emits no instruction, but the compiler must assume all memory is read and written here, so
// earlier stores cannot be dropped as dead.
inline void ClobberMemory() { asm volatile("" : : : "memory"); }
// The "+m" operand forces the value into memory and counts as both a read and a write, which keeps
// the computation behind it from being optimised away.
template <class T> inline void DoNotOptimize(T &&value) { asm volatile("" : "+m"(value) : : "memory"); }

namespace internal {
// Seconds of CPU time this thread has used.
inline double threadSeconds() {
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0.0;
    auto ticks = [](const FILETIME &t) { return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    // FILETIME counts in units of 100 ns, hence the factor 1e-7.
    return double(ticks(kernel) + ticks(user)) * 1e-7;
#else
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
#endif
}
} // namespace internal

// One attempt at a fixed number of iterations. Time adds up in elapsed_ and cpu_ only when an
// interval is closed by PauseTiming, so seconds() leaves out an interval that is still open.
class State {
    using Clock = std::chrono::steady_clock;

public:
    State(std::int64_t n, bool realTime) : max_(n), realTime_(realTime) {}
    // The attribute keeps the loop variable of a range-for over State from raising an
    // unused-variable warning.
    struct __attribute__((unused)) Value {};
    struct Iterator {
        State *st;
        std::int64_t left;
        // Does the counting and ignores its argument. With left = 3 it answers true three times,
        // and the fourth test stops the clocks. A skipped state ends at the next test. Leaving the
        // loop by break bypasses stop(), so the last interval would not be counted.
        bool operator!=(const Iterator &) {
            if (left-- > 0 && !st->skipped_) return true;
            st->stop();
            return false;
        }
        void operator++() {}
        Value operator*() const { return {}; }
    };
    // Range-for calls this once, just before the first test, so setup written above the loop is
    // not timed.
    Iterator begin() {
        start_ = Clock::now();
        cpuStart_ = internal::threadSeconds();
        running_ = true;
        return Iterator{this, max_};
    }
    Iterator end() { return Iterator{this, 0}; }
    // Does nothing when already paused, so a loop that ends while paused does not add the same
    // interval twice.
    void PauseTiming() {
        if (!running_) return;
        elapsed_ += Clock::now() - start_;
        cpu_ += internal::threadSeconds() - cpuStart_;
        running_ = false;
    }
    void ResumeTiming() {
        if (running_) return;
        start_ = Clock::now();
        cpuStart_ = internal::threadSeconds();
        running_ = true;
    }
    // Does not leave the benchmark function: the current loop body runs on until the next loop
    // test unless the caller returns.
    void SkipWithError(const char *message) {
        skipped_ = true;
        error_ = message;
    }
    void SetBytesProcessed(std::int64_t bytes) { bytes_ = bytes; }
    // The planned count, even when the loop ended early.
    std::int64_t iterations() const { return max_; }
    std::map<std::string, Counter> counters;

    // Also decides when the iteration count is high enough, so CPU-timed benchmarks that mostly
    // sleep need many more iterations than those using UseRealTime.
    double seconds() const { return realTime_ ? std::chrono::duration<double>(elapsed_).count() : cpu_; }
    bool skipped() const { return skipped_; }
    const std::string &error() const { return error_; }
    std::int64_t bytes() const { return bytes_; }

private:
    void stop() { PauseTiming(); }
    std::int64_t max_;
    bool realTime_;
    Clock::time_point start_{};
    double cpuStart_ = 0.0, cpu_ = 0.0;
    Clock::duration elapsed_{};
    bool running_ = false, skipped_ = false;
    std::string error_;
    std::int64_t bytes_ = 0;
};

namespace internal {
// The setters return this so that they can be chained onto RegisterBenchmark. A minTime_ of zero
// or less means the command-line value applies.
class Benchmark {
public:
    Benchmark(std::string name, std::function<void(State &)> fn) : name_(std::move(name)), fn_(std::move(fn)) {}
    Benchmark *Unit(TimeUnit u) {
        unit_ = u;
        return this;
    }
    Benchmark *UseRealTime() {
        realTime_ = true;
        return this;
    }
    Benchmark *MinTime(double t) {
        minTime_ = t;
        return this;
    }
    std::string name_;
    std::function<void(State &)> fn_;
    TimeUnit unit_ = kNanosecond;
    bool realTime_ = false;
    double minTime_ = -1.0;
};

struct Flags {
    std::string filter = ".";
    double minTime = 0.5;
    int repetitions = 1;
    bool interleave = false;
};
inline Flags &flags() {
    static Flags f;
    return f;
}
// Built on first use, so registrations made from static initialisers find it ready whatever the
// order of the source files.
inline std::vector<std::unique_ptr<Benchmark>> &registry() {
    static std::vector<std::unique_ptr<Benchmark>> r;
    return r;
}
} // namespace internal

// Copies fn and the arguments into the stored closure, as they must outlive this call. The
// returned pointer stays valid when the registry grows, because the vector moves only the owning
// pointers.
template <class Fn, class... Args> internal::Benchmark *RegisterBenchmark(const char *name, Fn fn, Args... args) {
    auto &r = internal::registry();
    r.push_back(std::make_unique<internal::Benchmark>(name, [=](State &st) { fn(st, args...); }));
    return r.back().get();
}

class BenchmarkReporter {
public:
    struct Run {
        enum RunType { RT_Iteration, RT_Aggregate };
        RunType run_type = RT_Iteration;
        std::string name;
        bool error_occurred = false;
        std::string error_message;
        std::int64_t iterations = 0;
        // Total for all iterations, not per iteration.
        double seconds = 0.0;
        TimeUnit unit = kNanosecond;
        std::map<std::string, Counter> counters;
        std::string benchmark_name() const { return name; }
    };
    virtual ~BenchmarkReporter() = default;
    virtual void ReportRuns(const std::vector<Run> &runs) = 0;
};

class ConsoleReporter : public BenchmarkReporter {
public:
    enum OutputOptions { OO_None = 0, OO_Tabular = 4 };
    explicit ConsoleReporter(int = OO_None) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.error_occurred) {
                std::printf("%-44s ERROR: %s\n", r.name.c_str(), r.error_message.c_str());
                continue;
            }
            // Both arrays are indexed by TimeUnit and must keep its order. For example, 0.5 s over
            // 1000 iterations in kMicrosecond prints 0.5 / 1000 * 1e6 = 500.
            static const double scale[] = {1e9, 1e6, 1e3, 1.0};
            static const char *unit[] = {"ns", "us", "ms", "s"};
            std::printf("%-44s %12.3f %s %10lld", r.name.c_str(), r.seconds / double(r.iterations) * scale[r.unit],
                        unit[r.unit], (long long)r.iterations);
            for (const auto &[k, c] : r.counters) std::printf(" %s=%g", k.c_str(), c.value);
            std::printf("\n");
        }
        std::fflush(stdout);
    }
};

// Removes the flags it knows by moving the remaining arguments down and shrinking *argc; argv[0]
// stays in place.
inline void Initialize(int *argc, char **argv) {
    internal::Flags &f = internal::flags();
    int out = 1;
    for (int i = 1; i < *argc; ++i) {
        const char *a = argv[i];
        // Gives the text after '=' only if the whole flag name matches. A known flag without '='
        // therefore falls through to the ignored ones.
        auto value = [&](const char *flag) -> const char * {
            const std::size_t n = std::strlen(flag);
            return std::strncmp(a, flag, n) == 0 && a[n] == '=' ? a + n + 1 : nullptr;
        };
        if (const char *v = value("--benchmark_filter"))
            f.filter = v;
        else if (const char *v = value("--benchmark_min_time"))
            f.minTime = std::atof(v); // "0.1" or "0.1s"
        else if (const char *v = value("--benchmark_repetitions"))
            f.repetitions = std::max(1, std::atoi(v));
        else if (const char *v = value("--benchmark_enable_random_interleaving"))
            f.interleave = std::strcmp(v, "true") == 0 || std::strcmp(v, "1") == 0;
        else if (std::strncmp(a, "--benchmark_", 12) == 0)
            continue; // accepted, ignored
        else
            argv[out++] = argv[i];
    }
    *argc = out;
}

inline bool ReportUnrecognizedArguments(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) std::fprintf(stderr, "%s: unrecognized argument '%s'\n", argv[0], argv[i]);
    return argc > 1;
}

inline void RunSpecifiedBenchmarks(BenchmarkReporter *reporter) {
    using internal::Benchmark;
    const internal::Flags &f = internal::flags();
    std::string pattern = f.filter;
    // A leading '-' inverts the filter: "-copy" picks the names in which "copy" is not found.
    const bool negative = !pattern.empty() && pattern[0] == '-';
    if (negative) pattern.erase(0, 1);
    const std::regex re(pattern);
    std::vector<Benchmark *> chosen;
    for (auto &b : internal::registry())
        if (std::regex_search(b->name_, re) != negative) chosen.push_back(b.get());
    std::vector<Benchmark *> order;
    for (int r = 0; r < f.repetitions; ++r) order.insert(order.end(), chosen.begin(), chosen.end());
    // With A and B chosen and two repetitions, order starts as A B A B. The sort groups it into A
    // A B B; the shuffle uses a fixed seed.
    if (f.interleave)
        std::shuffle(order.begin(), order.end(), std::mt19937(12345));
    else
        std::stable_sort(order.begin(), order.end(), [&](Benchmark *a, Benchmark *b) {
            return std::find(chosen.begin(), chosen.end(), a) < std::find(chosen.begin(), chosen.end(), b);
        });
    for (Benchmark *b : order) {
        const double minTime = b->minTime_ > 0 ? b->minTime_ : f.minTime;
        std::int64_t n = 1;
        // Every attempt calls the whole function again, including its setup, so that must be
        // repeatable.
        for (;;) {
            State st(n, b->realTime_);
            b->fn_(st);
            const double t = st.seconds();
            if (st.skipped() || t >= minTime || n >= 1000000000) {
                BenchmarkReporter::Run run;
                run.name = b->name_ + (b->realTime_ ? "/real_time" : "");
                run.error_occurred = st.skipped();
                run.error_message = st.error();
                run.iterations = n;
                run.seconds = t;
                run.unit = b->unit_;
                for (const auto &[k, c] : st.counters) {
                    double v = c.value;
                    // The order matters: scale by iterations, divide by time, then invert. A value
                    // of 64 with kIsIterationInvariantRate, 1000 iterations and 0.5 s gives 64 *
                    // 1000 / 0.5 = 128000.
                    if (c.flags & Counter::kIsIterationInvariant) v *= double(n);
                    if (c.flags & Counter::kIsRate) v = t > 0 ? v / t : 0.0;
                    if (c.flags & Counter::kInvert) v = v != 0 ? 1.0 / v : 0.0;
                    run.counters[k] = Counter(v, c.flags);
                }
                if (st.bytes() > 0) run.counters["bytes_per_second"] = Counter(t > 0 ? double(st.bytes()) / t : 0.0);
                reporter->ReportRuns({run});
                break;
            }
            // As the library does: aim 40 % past the minimum, at most ten times more.
            const double guess = t > 0 ? minTime * 1.4 / t * double(n) : double(n) * 10.0;
            // With n = 100 and a minimum of 0.5 s, t = 0.1 gives a guess of 700, which is used; t
            // = 0.01 gives 7000, cut to 1000. The lower bound n + 1 guarantees progress.
            n = std::max(n + 1, std::min(std::int64_t(guess), n * 10));
        }
    }
}

inline void Shutdown() {}

} // namespace benchmark
