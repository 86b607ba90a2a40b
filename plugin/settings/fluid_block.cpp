// The fluid handler's settings block: 25 "KEY value" lines led by
// "Version 111", one per field of the table in fields.h. Lines are matched
// by position; keys are written and skipped. Versions 107-109 hold 23
// lines, 110 adds Flags, 111 (and any later version) adds SurfaceFilename;
// anything older, or a version line without a number, is refused.
#include "plugin/settings/fluid_block.h"

#include "plugin/host_services.h"
#include "plugin/settings/fields.h"
#include "plugin/settings/line_protocol.h"

void writeFluidBlock(const FluidInstance *inst, const LineWriter *writer) noexcept {
    lines::LineBuffer buf;
    lines::formatInt(buf, "Version", kFluidBlockVersion);
    lines::writeLine(writer, buf);
    for (const SettingsField &f : kFluidFields) {
        lines::formatField(buf, inst, f);
        lines::writeLine(writer, buf);
    }
}

void readFluidBlock(FluidInstance *inst, const LineReader *reader) noexcept {
    lines::LineBuffer buf;
    lines::readLine(reader, buf);
    int version = 0;
    if (!lines::scanInt(buf, &version) || version < kOldestFluidBlock) {
        showError(fluidHost, "Ondara: previous versions unsupported", "You must reset Ondara parameters");
        return;
    }
    // Each line is requested just before its scan; a value that does not
    // convert leaves its field as it was.
    for (const SettingsField &f : kFluidFields) {
        if (version < f.sinceVersion) continue;
        lines::readLine(reader, buf);
        lines::scanField(buf, inst, f);
    }
}

extern "C" const char *fluidSave(void *inst, const LineWriter *writer) noexcept {
    if (inst) writeFluidBlock(static_cast<const FluidInstance *>(inst), writer);
    return nullptr;
}

extern "C" const char *fluidLoad(void *p, const LineReader *reader) noexcept {
    auto *inst = static_cast<FluidInstance *>(p);
    if (!inst) return nullptr;
    readFluidBlock(inst, reader);
    computeGrid(inst);
    allocateBuffers(inst);
    return nullptr;
}
