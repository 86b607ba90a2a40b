// The fluid handler's settings block: 25 "KEY value" lines led by
// "Version 111". Lines are matched by position; keys are written and
// skipped. Versions 107-109 hold 23 lines, 110 adds Flags, 111 (and any
// later version) adds SurfaceFilename; anything older, or a version line
// without a number, is refused.
#include "plugin/settings/fluid_block.h"

#include "plugin/host_services.h"
#include "plugin/settings/line_protocol.h"

namespace {

constexpr int kFluidBlockVersion = 111;

} // namespace

void writeFluidBlock(const FluidInstance *inst, const LineWriter *writer) noexcept {
    using namespace lines;
    LineBuffer buf;
    auto num = [&](const char *key, double v) {
        formatDouble(buf, key, v);
        writeLine(writer, buf);
    };
    auto whole = [&](const char *key, int v) {
        formatInt(buf, key, v);
        writeLine(writer, buf);
    };
    auto text = [&](const char *key, const char *v) {
        formatText(buf, key, v, kTextField);
        writeLine(writer, buf);
    };
    whole("Version", kFluidBlockVersion);
    num("MinX", inst->MinX);
    num("MaxX", inst->MaxX);
    num("MinZ", inst->MinZ);
    num("MaxZ", inst->MaxZ);
    whole("GridX", inst->GridX);
    whole("GridZ", inst->GridZ);
    num("Rho", inst->Rho);
    num("AirPressure", inst->AirPressure);
    num("WaveScale", inst->WaveScale);
    whole("StepsPerFrame", inst->StepsPerFrame);
    num("MaxStep", inst->MaxStep);
    num("CoreRadius", inst->CoreRadius);
    num("Falloff", inst->Falloff);
    text("Prefix", inst->Prefix);
    num("EffectorStrength", inst->EffectorStrength);
    text("VelocityFilename", inst->VelocityFilename);
    num("Threshold", inst->Threshold);
    whole("FirstFrame", inst->FirstFrame);
    whole("LastFrame", inst->LastFrame);
    num("Damping", inst->Damping);
    num("EdgeDamping", inst->EdgeDamping);
    num("Edge", inst->Edge);
    whole("Flags", inst->Flags);
    text("SurfaceFilename", inst->SurfaceFilename);
}

void readFluidBlock(FluidInstance *inst, const LineReader *reader) noexcept {
    using namespace lines;
    LineBuffer buf;
    readLine(reader, buf);
    int version = 0;
    if (!scanInt(buf, &version) || version < 107) {
        showError(fluidHost, "Ondara: previous versions unsupported", "You must reset Ondara parameters");
        return;
    }
    // Each line is requested just before its scan; a value that does not
    // convert leaves its field as it was.
    auto num = [&](double *field) {
        readLine(reader, buf);
        scanDouble(buf, field);
    };
    auto whole = [&](int *field) {
        readLine(reader, buf);
        scanInt(buf, field);
    };
    auto text = [&](char *field) {
        readLine(reader, buf);
        scanText(buf, field, kTextField);
    };
    num(&inst->MinX);
    num(&inst->MaxX);
    num(&inst->MinZ);
    num(&inst->MaxZ);
    whole(&inst->GridX);
    whole(&inst->GridZ);
    num(&inst->Rho);
    num(&inst->AirPressure);
    num(&inst->WaveScale);
    whole(&inst->StepsPerFrame);
    num(&inst->MaxStep);
    num(&inst->CoreRadius);
    num(&inst->Falloff);
    text(inst->Prefix);
    num(&inst->EffectorStrength);
    text(inst->VelocityFilename);
    num(&inst->Threshold);
    whole(&inst->FirstFrame);
    whole(&inst->LastFrame);
    num(&inst->Damping);
    num(&inst->EdgeDamping);
    num(&inst->Edge);
    if (version >= 110) whole(&inst->Flags);
    if (version >= 111) text(inst->SurfaceFilename);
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
