// The splash handler's settings block: eight "KEY value" lines led by the
// version, one per field of the table in fields.h, matched by position.
// Every version from 107 up has the same eight lines; anything older, or a
// version line without a number, is refused before a second line is
// requested.
#include "plugin/settings/splash_block.h"

#include "plugin/host_services.h"
#include "plugin/settings/fields.h"
#include "plugin/settings/line_protocol.h"

void writeSplashBlock(const SplashInstance *inst, const LineWriter *writer) noexcept {
    lines::LineBuffer buf;
    lines::formatInt(buf, "Version", kSplashBlockVersion);
    lines::writeLine(writer, buf);
    for (const SettingsField &f : kSplashFields) {
        lines::formatField(buf, inst, f);
        lines::writeLine(writer, buf);
    }
}

void readSplashBlock(SplashInstance *inst, const LineReader *reader) noexcept {
    lines::LineBuffer buf;
    lines::readLine(reader, buf);
    int version = 0;
    if (!lines::scanInt(buf, &version) || version < kOldestSplashBlock) {
        showError(splashHost, "Brisel: previous versions unsupported", "You must reset Brisel parameters");
        return;
    }
    // A line without a value of its kind leaves its field as it was.
    for (const SettingsField &f : kSplashFields) {
        lines::readLine(reader, buf);
        lines::scanField(buf, inst, f);
    }
}

extern "C" const char *splashSave(void *p, const LineWriter *writer) noexcept {
    const auto *inst = static_cast<const SplashInstance *>(p);
    if (inst) writeSplashBlock(inst, writer);
    return nullptr;
}

extern "C" const char *splashLoad(void *p, const LineReader *reader) noexcept {
    auto *inst = static_cast<SplashInstance *>(p);
    if (!inst) return nullptr;
    readSplashBlock(inst, reader);
    // Whatever the block held: arrays for the count it left, tables rebuilt.
    allocateParticles(inst);
    initNoise(&inst->noise, 0.3);
    return nullptr;
}
