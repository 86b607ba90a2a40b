// The module's front door: the exported descriptor, the four servers and
// their activations.
#include "plugin/descriptor.h"

#include "fluid/output_file.h"
#include "fluid/step_pool.h"

#include "plugin/fluid_handler.h"
#include "plugin/host_services.h"
#include "plugin/panels/fluid_panel.h"
#include "plugin/panels/splash_panel.h"
#include "plugin/settings/fluid_block.h"
#include "plugin/settings/splash_block.h"
#include "plugin/splash_handler.h"

namespace {

// A handler and its interface share one server name. The table is handed over without a count, so
// the row of nulls has to stay last.
const ServerRecord kServers[] = {
    {"DisplacementHandler", "WK_Ondara", activateFluidHandler},
    {"DisplacementInterface", "WK_Ondara", activateFluidInterface},
    {"DisplacementHandler", "WK_Brisel", activateSplashHandler},
    {"DisplacementInterface", "WK_Brisel", activateSplashInterface},
    {nullptr, nullptr, nullptr},
};

// One entry serves as flags (int) and as the splash used-items list
// (pointer); the host reads it through either slot type.
using AnyFunc = void (*)(void);
// Goes through a plain function type because the slot's signature differs from that of
// handlerFlags.
HandlerFlagsFunc flagsSlot() { return reinterpret_cast<HandlerFlagsFunc>(reinterpret_cast<AnyFunc>(&handlerFlags)); }
HandlerUsedItemsFunc noItemsSlot() {
    return reinterpret_cast<HandlerUsedItemsFunc>(reinterpret_cast<AnyFunc>(&handlerFlags));
}

// Gives null when there is no lookup function or the service is unknown to it. The cast is not
// checked: T must be the type that belongs to the name.
template <class T> T *lookup(HostGlobalFunc global, const char *name) {
    return static_cast<T *>(global ? global(name, 0) : nullptr);
}

} // namespace

extern "C" {

#if defined(_WIN32)
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
    extern const ModuleDescriptor _mod_descrip;

const ModuleDescriptor _mod_descrip = {
    MODULE_SYNC_WORD, MODULE_DESCRIPTOR_VERSION, MODULE_MACHINE_TYPE, moduleStartup, moduleShutdown, kServers,
};

int moduleStartup(void) noexcept { return 4; }

// No worker thread may outlive the module's code.
void moduleShutdown(void) noexcept {
    stopStepPools();
    waitForReplacedFiles();
}

const char *fluidDescription(void *) noexcept { return "Fluid Displacement Map"; }

const char *splashDescription(void *) noexcept { return "Splash Displacement Map"; }

// Read as flags the result is zero; read as the list of used items it is a null pointer. A value
// other than 0 would change both meanings at once, for both handlers.
intptr_t handlerFlags(void *) noexcept { return 0; }

// Fills the handler table and fetches the services that the fluid callbacks share through
// fluidHost. The table is filled first, so it is already set when a missing service makes the
// activation fail.
int activateFluidHandler(int version, HostGlobalFunc global, void *local, void *) noexcept {
    if (version < 1 || version > 3) return ACTIVATE_BAD_VERSION;
    auto *table = static_cast<DisplacementHandler *>(local);
    if (table) {
        table->create = fluidCreate;
        table->destroy = fluidDestroy;
        table->copy = fluidCopy;
        table->load = fluidLoad;
        table->save = fluidSave;
        table->newTime = fluidNewTime;
        table->evaluate = fluidEvaluate;
        table->flags = flagsSlot();
        // The last two slots are written only for the versions that have them: version 1 gets
        // neither, version 2 only describe, version 3 both.
        if (version >= 2) table->describe = fluidDescription;
        if (version >= 3) table->useItems = fluidUsedItems;
    }
    fluidHost.items = lookup<const HostItemInfo>(global, "LW Item Info 2");
    if (!fluidHost.items) return ACTIVATE_BAD_GLOBAL;
    fluidHost.messages = lookup<const HostMessages>(global, "Info Messages");
    if (!fluidHost.messages) return ACTIVATE_BAD_GLOBAL;
    auto *scene = lookup<const HostSceneInfo>(global, "LW Scene Info");
    if (!scene) return ACTIVATE_BAD_GLOBAL;
    // Seconds per frame, 0.04 at 25 frames per second. It is taken from the rate at the time of
    // activation.
    frameDuration = 1.0 / scene->framesPerSecond;
    // These two are optional: activation succeeds without them, so the pointers may be null
    // afterwards.
    fluidHost.objectAccess = lookup<const HostObjectAccess>(global, "LWObjectAccess");
    fluidHost.objectInfo = lookup<const HostObjectInfo>(global, "LW Object Info");
    return ACTIVATE_OK;
}

// Differs from the fluid handler in what it needs: only the messages are required, and neither
// item nor scene information is looked up. Its useItems slot reports no items.
int activateSplashHandler(int version, HostGlobalFunc global, void *local, void *) noexcept {
    if (version < 1 || version > 3) return ACTIVATE_BAD_VERSION;
    auto *table = static_cast<DisplacementHandler *>(local);
    if (table) {
        table->create = splashCreate;
        table->destroy = splashDestroy;
        table->copy = splashCopy;
        table->load = splashLoad;
        table->save = splashSave;
        table->newTime = splashNewTime;
        table->evaluate = splashEvaluate;
        table->flags = flagsSlot();
        if (version >= 2) table->describe = splashDescription;
        if (version >= 3) table->useItems = noItemsSlot();
    }
    splashHost.messages = lookup<const HostMessages>(global, "Info Messages");
    if (!splashHost.messages) return ACTIVATE_BAD_GLOBAL;
    splashHost.objectAccess = lookup<const HostObjectAccess>(global, "LWObjectAccess");
    splashHost.objectInfo = lookup<const HostObjectInfo>(global, "LW Object Info");
    return ACTIVATE_OK;
}

// Shows the panel and then brings the instance in line with what was entered. Interfaces stop at
// version 2, while handlers go up to 3. Data that yields no record is answered with OK and no
// panel.
int activateFluidInterface(int version, HostGlobalFunc global, void *local, void *) noexcept {
    if (version < 1 || version > 2) return ACTIVATE_BAD_VERSION;
    FluidRecord *record = fluidRecord(local);
    if (!record) return ACTIVATE_OK;
    FluidInstance *inst = &record->fluid;
    const int status = fluidOptions(global, inst, record->itemId);
    // Both calls are made whatever the panel returned, so the grid and the buffers are renewed
    // even when it could not be shown. The panel's status is still what the host gets.
    computeGrid(inst);
    allocateBuffers(inst);
    return status;
}

// The same course as for the fluid, with only the particles to allocate afterwards, again
// regardless of the panel's status.
int activateSplashInterface(int version, HostGlobalFunc global, void *local, void *) noexcept {
    if (version < 1 || version > 2) return ACTIVATE_BAD_VERSION;
    SplashRecord *record = splashRecord(local);
    if (!record) return ACTIVATE_OK;
    SplashInstance *inst = &record->splash;
    const int status = splashOptions(global, inst, record->itemId);
    allocateParticles(inst);
    return status;
}

} // extern "C"
