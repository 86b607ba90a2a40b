// The splash handler's settings block: eight "KEY value" lines led by the
// version, matched by position. Every version from 107 up has the same eight
// lines; anything older, or a version line without a number, is refused
// before a second line is requested.
#include "plugin/settings/splash_block.h"

#include "plugin/host_services.h"
#include "plugin/settings/line_protocol.h"

namespace {

constexpr int kSplashBlockVersion = 110;
constexpr int kOldestSplashBlock = 107;

} // namespace

void writeSplashBlock(const SplashInstance *inst, const LineWriter *writer) noexcept {
    lines::LineBuffer buf;
    lines::formatInt(buf, "Version", kSplashBlockVersion);
    lines::writeLine(writer, buf);
    lines::formatInt(buf, "Particles", inst->Particles);
    lines::writeLine(writer, buf);
    lines::formatDouble(buf, "HideY", inst->HideY);
    lines::writeLine(writer, buf);
    lines::formatInt(buf, "PerPoint", inst->PerPoint);
    lines::writeLine(writer, buf);
    lines::formatDouble(buf, "SpreadPos", inst->SpreadPos);
    lines::writeLine(writer, buf);
    lines::formatDouble(buf, "SpreadVel", inst->SpreadVel);
    lines::writeLine(writer, buf);
    lines::formatDouble(buf, "VScale", inst->VScale);
    lines::writeLine(writer, buf);
    lines::formatText(buf, "Filename", inst->Filename, kSplashText);
    lines::writeLine(writer, buf);
}

void readSplashBlock(SplashInstance *inst, const LineReader *reader) noexcept {
    lines::LineBuffer buf;
    lines::readLine(reader, buf);
    int version = 0;
    if (!lines::scanInt(buf, &version) || version < kOldestSplashBlock) {
        showError(splashHost, "Brisel: previous versions unsupported",
                  "You must reset Brisel parameters");
        return;
    }
    // A line without a value of its kind leaves its field as it was.
    lines::readLine(reader, buf);
    lines::scanInt(buf, &inst->Particles);
    lines::readLine(reader, buf);
    lines::scanDouble(buf, &inst->HideY);
    lines::readLine(reader, buf);
    lines::scanInt(buf, &inst->PerPoint);
    lines::readLine(reader, buf);
    lines::scanDouble(buf, &inst->SpreadPos);
    lines::readLine(reader, buf);
    lines::scanDouble(buf, &inst->SpreadVel);
    lines::readLine(reader, buf);
    lines::scanDouble(buf, &inst->VScale);
    lines::readLine(reader, buf);
    lines::scanText(buf, inst->Filename, kSplashText);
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
