// Shared pieces of the fuzz targets: a host that answers nothing and says
// nothing, a per-process scratch folder for the file readers, and a line
// reader that hands out an input line by line as a host would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "abi/host_api.h"

namespace fuzz {

// Points fluidHost and splashHost at message and item services that do
// nothing (a scene without items). Idempotent.
void quietHost();

// A file in this process's scratch folder (created on first use, removed
// at exit), short enough for a 40-byte file name field.
const std::string &scratchFile(const char *name);
// Writes the bytes to the file, replacing it; aborts if that fails, since a
// run that cannot write its input tests nothing.
void writeFile(const std::string &path, const std::uint8_t *data, std::size_t size);

// Splits the input on '\n' and hands out one line per read-line, cut to
// size - 1 bytes and NUL-terminated as a host's line buffer would be; past
// the last line it hands out empty lines.
class Lines {
public:
    Lines(const std::uint8_t *data, std::size_t size);
    // The integer that "%*s %d" reads from line `index` (from 0), or
    // `otherwise` when that line is missing or holds none.
    int intAt(std::size_t index, int otherwise) const;
    const LineReader *reader() { return &reader_; }
    int reads() const { return reads_; }

private:
    static int readLine(void *self, char *buf, int size);
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
    int reads_ = 0;
    LineReader reader_{};
};

// Collects what write-line receives, checking that every line is
// NUL-terminated within the 128 bytes the module passes.
class Writer {
public:
    Writer();
    const LineWriter *writer() { return &writer_; }
    const std::vector<std::string> &lines() const { return lines_; }
    // The lines joined by '\n', to be fed back through Lines.
    std::string text() const;

private:
    static void writeLine(void *self, const char *buf, int size);
    std::vector<std::string> lines_;
    LineWriter writer_{};
};

// Aborts with a message: a property of the target did not hold.
[[noreturn]] void fail(const char *what);
#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) ::fuzz::fail(__FILE__ ": check failed: " #cond);                                                  \
    } while (0)

} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace fuzz {
// Little-endian fields of the binary files, decoded independently of the
// module's own routines.
std::int32_t int32At(const std::uint8_t *p);
double doubleAt(const std::uint8_t *p);
} // namespace fuzz
