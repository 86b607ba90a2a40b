/* A module of no servers that counts its startups and shutdowns, for the
 * host's tests of when it calls them. */
#include "abi/host_api.h"

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

static int calls[2]; /* startups, shutdowns */

static int startup(void) {
    ++calls[0];
    return 4;
}

static void shutdown(void) { ++calls[1]; }

static const ServerRecord servers[] = {{0, 0, 0}};

EXPORT const ModuleDescriptor _mod_descrip = {MODULE_SYNC_WORD, MODULE_DESCRIPTOR_VERSION, MODULE_MACHINE_TYPE,
                                              startup,          shutdown,                  servers};

EXPORT int *lifecycleCalls(void) { return calls; }
