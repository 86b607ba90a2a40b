/*
 * Gives the fuzz targets an inert host, scratch files, and line readers and writers that work in
 * memory. quietHost points the module's host globals at static tables, so it has to run before a
 * target calls the module. scratchFile creates its folder on first use, and writeFile fills the
 * files in it. Lines and Writer are the two ends of one round trip: what a save put into a Writer
 * becomes text that a new Lines can feed to a load. A failed check ends in abort, which the fuzzer
 * sees as a crash.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include <unistd.h>

#include "plugin/host_services.h"
#include "plugin/settings/line_protocol.h"
#include "abi/host_api.h"

namespace fuzz {

namespace {

void noMessage(const char *, const char *) {}
const HostMessages kMessages = {noMessage, noMessage};

HostItemID noItem(int, HostItemID) { return nullptr; }
HostItemID nextItem(HostItemID) { return nullptr; }
const char *itemName(HostItemID) { return ""; }
void itemParam(HostItemID, int, double, double out[3]) { out[0] = out[1] = out[2] = 0.0; }
const HostItemInfo kItems = [] {
    HostItemInfo t{};
    t.first = noItem;
    t.next = nextItem;
    t.name = itemName;
    t.param = itemParam;
    return t;
}();

std::string scratchDir;

void removeScratch() {
    if (scratchDir.empty()) return;
    std::error_code ec;
    // The error_code form does not throw; an exception leaving an atexit handler would terminate
    // the process.
    std::filesystem::remove_all(scratchDir, ec);
}

const std::string &dir() {
    if (scratchDir.empty()) {
        // A RAM-backed folder when there is one: the readers reopen their
        // file on every input. Never TMPDIR, whose path may not fit the
        // 39 characters of a file name field.
        const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string templ = std::string(base) + "/ondara-fuzz-XXXXXX";
        // mkdtemp replaces the X's in place, hence the writable string.
        if (!mkdtemp(templ.data())) fail("cannot create a scratch folder");
        scratchDir = templ;
        std::atexit(removeScratch);
    }
    return scratchDir;
}

} // namespace

void fail(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void quietHost() {
    fluidHost.messages = &kMessages;
    fluidHost.items = &kItems;
    fluidHost.objectAccess = nullptr;
    fluidHost.objectInfo = nullptr;
    splashHost.messages = &kMessages;
    splashHost.items = nullptr;
    splashHost.objectAccess = nullptr;
    splashHost.objectInfo = nullptr;
    // Matches the f / 30.0 times the targets pass to new-time.
    frameDuration = 1.0 / 30.0;
}

// References into a std::map survive later insertions, so a caller may keep the result while other
// names are added.
const std::string &scratchFile(const char *name) {
    static std::map<std::string, std::string> files;
    auto it = files.find(name);
    if (it == files.end()) it = files.emplace(name, dir() + "/" + name).first;
    if (it->second.size() > 39) fail("scratch file name does not fit a name field");
    return it->second;
}

void writeFile(const std::string &path, const std::uint8_t *data, std::size_t size) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) fail("cannot create the input file");
    const bool ok = (size == 0 || std::fwrite(data, 1, size, f) == size);
    // fclose comes first so that it runs even after a short write; it also reports errors from
    // flushing buffered bytes.
    if (std::fclose(f) != 0 || !ok) fail("cannot write the input file");
}

Lines::Lines(const std::uint8_t *data, std::size_t size) {
    std::size_t start = 0;
    // Runs one past the last byte to catch a final line without a newline. "a\n\nb" gives "a", "",
    // "b", while "a\n" gives only "a".
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == '\n') {
            if (i > start || i < size) lines_.emplace_back(reinterpret_cast<const char *>(data) + start, i - start);
            start = i + 1;
        }
    }
    reader_.mode = 0;
    // The callback finds its object through this pointer, so a Lines must stay where it was built
    // while its reader is in use.
    reader_.data = this;
    reader_.readLine = &Lines::readLine;
}

int Lines::readLine(void *self, char *buf, int size) {
    auto *l = static_cast<Lines *>(self);
    // Counted before any test, so reads past the last line show up in reads() too.
    ++l->reads_;
    if (!buf || size <= 0) return 0;
    if (l->next_ >= l->lines_.size()) {
        buf[0] = '\0';
        return 0;
    }
    const std::string &s = l->lines_[l->next_++];
    const std::size_t n = s.size() < std::size_t(size - 1) ? s.size() : std::size_t(size - 1);
    std::memcpy(buf, s.data(), n);
    buf[n] = '\0';
    return 1;
}

// Leaves next_ and reads_ alone, so a target can peek at a line before the load.
int Lines::intAt(std::size_t index, int otherwise) const {
    if (index >= lines_.size()) return otherwise;
    lines::LineBuffer buf{};
    const std::string &s = lines_[index];
    std::memcpy(buf, s.data(), s.size() < sizeof buf - 1 ? s.size() : sizeof buf - 1);
    int v = otherwise;
    lines::scanInt(buf, &v);
    return v;
}

Writer::Writer() {
    writer_.mode = 0;
    writer_.data = this;
    writer_.writeLine = &Writer::writeLine;
}

void Writer::writeLine(void *self, const char *buf, int size) {
    auto *w = static_cast<Writer *>(self);
    FUZZ_CHECK(buf != nullptr && size == 128);
    const void *nul = std::memchr(buf, '\0', std::size_t(size));
    FUZZ_CHECK(nul != nullptr);
    // Keeps the text before the first NUL; whatever follows it in the buffer does not affect
    // comparisons.
    w->lines_.emplace_back(buf, static_cast<const char *>(nul) - buf);
}

std::string Writer::text() const {
    std::string t;
    for (const auto &l : lines_) {
        t += l;
        t += '\n';
    }
    return t;
}

} // namespace fuzz

namespace fuzz {

std::int32_t int32At(const std::uint8_t *p) {
    // Each byte is widened to unsigned before its shift, since a top byte of 128 or more would
    // overflow int. Bytes 10, 0, 0, 0 give 10.
    const std::uint32_t u =
        std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    return std::int32_t(u);
}

double doubleAt(const std::uint8_t *p) {
    std::uint64_t u = 0;
    // Starts at p[7], the most significant byte; the memcpy then keeps the exact bits, NaNs
    // included.
    for (int k = 7; k >= 0; --k) u = u << 8 | p[k];
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

} // namespace fuzz
