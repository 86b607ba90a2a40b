/*
 * Connects the host's callbacks to the fluid simulation and back. Create, copy, time step,
 * evaluate and destroy each go through fluidRecord and pass on the record's fluid member, while
 * create also installs the hooks by which the simulation asks for effectors and reports cache file
 * trouble. Those hooks, like the used-items list, reach the host through fluidHost, so activation
 * has to fill it first; until then the scans find nothing and the messages are dropped. Both scans
 * apply the same name prefix test.
 */
#include "plugin/fluid_handler.h"

#include <new>

#include "fluid/effectors.h"
#include "fluid/frame.h"
#include "plugin/host_services.h"

namespace {

// The list handed to the host: up to 40 effector items, then null. Shared
// by all instances; each used-items call rebuilds it.
HostItemID usedItems[kMaxEffectors + 1] = {};

// The hook's context pointer goes unused, because the item service is module-wide.
void gatherFromHost(void *, FluidInstance *inst) { gatherEffectors(inst); }

void reportToHost(void *, CacheFile file, CacheStatus status) {
    // The status is not consulted for this file: a report of any kind shows the error, so a caller
    // reports it only on failure.
    if (file == CacheFile::Velocity) {
        // Only the precalculation creates the velocity file on this side.
        showError(fluidHost, "Ondara: Error opening velocity file");
        return;
    }
    switch (status) {
    case CacheStatus::Ok: return;
    case CacheStatus::CannotOpen: return showError(fluidHost, "Ondara: Error opening surface file");
    case CacheStatus::NoVersion: return showError(fluidHost, "Ondara: Error reading version from surface file");
    case CacheStatus::BadVersion: return showError(fluidHost, "Bad version number in surface file");
    case CacheStatus::HeaderMismatch:
        return showError(fluidHost, "Ondara: grid does not match surface file",
                         "Re-run the precalculations to correc this");
    }
}

} // namespace

FluidHooks fluidHostHooks() noexcept {
    FluidHooks h;
    h.gatherEffectors = gatherFromHost;
    h.report = reportToHost;
    return h;
}

void gatherEffectors(FluidInstance *inst) noexcept {
    // Reset before the service check, so that a missing service leaves an empty table and not the
    // previous frame's effectors.
    inst->effectors.effectorCount = 0;
    const HostItemInfo *items = fluidHost.items;
    if (!items || !items->first || !items->next || !items->name || !items->param) return;

    for (HostItemID item = items->first(ITEM_TYPE_OBJECT, nullptr); item; item = items->next(item)) {
        if (!matchesPrefix(inst, items->name(item))) continue;
        double pos[3] = {0.0, 0.0, 0.0};
        // Sampled at inst->time, which therefore has to be set before gathering.
        items->param(item, ITEM_PARAM_POSITION, inst->time, pos);
        double scale[3] = {0.0, 0.0, 0.0};
        items->param(item, ITEM_PARAM_SCALING, inst->time, scale);
        // The rest of the scene is not enumerated once the table is full.
        if (!addEffector(inst, pos, scale[0])) break;
    }
}

extern "C" void *fluidCreate(const char **error, HostItemID item) noexcept {
    // The nothrow form matters: an exception leaving this noexcept function would end the host's
    // process.
    auto *record = new (std::nothrow) FluidRecord;
    if (!record) {
        if (error) *error = "No memory for new Fluid instance.";
        return nullptr;
    }
    record->itemId = item;
    FluidInstance *inst = &record->fluid;
    inst->hooks = fluidHostHooks();
    computeGrid(inst);
    allocateBuffers(inst);
    return record;
}

extern "C" void fluidDestroy(void *p) noexcept {
    FluidRecord *record = fluidRecord(p);
    if (!record) return;
    // The instance is embedded in the record, so it must be closed before the record is freed.
    closeFluidInstance(&record->fluid);
    delete record;
}

extern "C" const char *fluidCopy(void *fromP, void *toP) noexcept {
    FluidRecord *from = fluidRecord(fromP);
    FluidRecord *to = fluidRecord(toP);
    // Copying onto itself is skipped, and every path returns null, so no error text reaches the
    // host.
    if (!from || !to || from == to) return nullptr;
    copyFluidInstance(&from->fluid, &to->fluid);
    // The item lies in the record, outside the part copyFluidInstance sees.
    to->itemId = from->itemId;
    return nullptr;
}

extern "C" const char *fluidNewTime(void *p, void *, int f, double T) noexcept {
    if (p) advanceFluid(&fluidRecord(p)->fluid, f, T);
    return nullptr;
}

extern "C" void fluidEvaluate(void *p, DisplacedPoint *point) noexcept {
    if (p && point) displaceFluidPoint(&fluidRecord(p)->fluid, point->source, point->dest);
}

extern "C" const HostItemID *fluidUsedItems(void *p) noexcept {
    int count = 0;
    const HostItemInfo *items = fluidHost.items;
    if (p && items && items->first && items->next && items->name) {
        const FluidInstance *inst = &fluidRecord(p)->fluid;
        for (HostItemID item = items->first(ITEM_TYPE_OBJECT, nullptr); item; item = items->next(item)) {
            if (!matchesPrefix(inst, items->name(item))) continue;
            usedItems[count++] = item;
            if (count == kMaxEffectors) break;
        }
    }
    // At most 40 entries are written, so index 40 is still free for the null. Without an instance
    // or item service the list is just that null, not a null pointer.
    usedItems[count] = nullptr;
    return usedItems;
}
