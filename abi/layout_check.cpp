// The host reads and writes our records by byte offset, so their layout is
// part of the interface. On 32-bit x86 every offset below is the one the
// host uses; a change to abi/host_api.h that moves a field stops the
// build here instead of corrupting memory in the host.
//
// The slot checks hold on every build (slot N at N pointers); the byte
// figures only on the 32-bit product.
#include <cstddef>
#include <cstdint>

#include "abi/host_api.h"

// Doubles must round the same way on every build: SSE2 arithmetic on 32-bit
// x86 (the x87 unit keeps extra bits), never fast-math.
#if defined(__i386__) && !(defined(__SSE2__) && defined(__SSE2_MATH__))
#error "32-bit x86 builds need -msse2 -mfpmath=sse"
#endif
#if defined(__FAST_MATH__)
#error "the module is never built with fast-math"
#endif

namespace {

constexpr std::size_t kSlot = sizeof(void (*)(void));
static_assert(sizeof(void *) == kSlot, "data and function pointers differ in size");

#define SLOT_AT(Type, member, n)                                                                                       \
    static_assert(offsetof(Type, member) == (n)*kSlot, #Type "." #member " is not slot " #n)

SLOT_AT(DisplacementHandler, create, 0);
SLOT_AT(DisplacementHandler, destroy, 1);
SLOT_AT(DisplacementHandler, copy, 2);
SLOT_AT(DisplacementHandler, load, 3);
SLOT_AT(DisplacementHandler, save, 4);
SLOT_AT(DisplacementHandler, newTime, 5);
SLOT_AT(DisplacementHandler, evaluate, 6);
SLOT_AT(DisplacementHandler, flags, 7);
SLOT_AT(DisplacementHandler, describe, 8);
SLOT_AT(DisplacementHandler, useItems, 9);
static_assert(sizeof(DisplacementHandler) == HANDLER_SLOT_COUNT * kSlot);

SLOT_AT(HostItemInfo, first, 0);
SLOT_AT(HostItemInfo, next, 1);
SLOT_AT(HostItemInfo, reserved2, 2);
SLOT_AT(HostItemInfo, name, 8);
SLOT_AT(HostItemInfo, param, 9);

SLOT_AT(HostMessages, info, 0);
SLOT_AT(HostMessages, error, 1);

SLOT_AT(HostObjectInfo, reference, 0);

SLOT_AT(HostObjectAccess, load, 0);
SLOT_AT(HostObjectAccess, release, 1);
SLOT_AT(HostObjectAccess, pointCount, 2);
SLOT_AT(HostObjectAccess, reserved3, 3);
SLOT_AT(HostObjectAccess, pointPosition, 5);
SLOT_AT(HostObjectAccess, reserved6, 6);
SLOT_AT(HostObjectAccess, bounds, 8);

SLOT_AT(HostControl, draw, 0);
SLOT_AT(HostControl, get, 1);
SLOT_AT(HostControl, set, 2);

SLOT_AT(HostDrawFuncs, displayMetrics, 8);

SLOT_AT(HostPanelServices, create, 0);
SLOT_AT(HostPanelServices, destroy, 1);
SLOT_AT(HostPanelServices, open, 2);
SLOT_AT(HostPanelServices, poll, 3);
SLOT_AT(HostPanelServices, reserved4, 4);
SLOT_AT(HostPanelServices, setAttribute, 7);
SLOT_AT(HostPanelServices, addControl, 8);
SLOT_AT(HostPanelServices, reserved9, 9);
SLOT_AT(HostPanelServices, draw, 10);

#undef SLOT_AT

// Plain values the records are built from: the same on every build.
static_assert(sizeof(double) == 8 && sizeof(float) == 4 && sizeof(int) == 4);
static_assert(sizeof(ControlDescriptor) == 8 && offsetof(ControlDescriptor, width) == 4);
static_assert(sizeof(DisplacedPoint) == 48 && offsetof(DisplacedPoint, source) == 0 &&
              offsetof(DisplacedPoint, dest) == 24);
static_assert(sizeof(HostDisplayMetrics) == 16 && offsetof(HostDisplayMetrics, width) == 0 &&
              offsetof(HostDisplayMetrics, height) == 4);
// The integer value carries user data and event handlers, so it holds a
// pointer on every build; on the 32-bit product that is the host's 4 bytes.
static_assert(sizeof(static_cast<ValueRecord *>(nullptr)->value.integer) == sizeof(void *) &&
              sizeof(static_cast<ValueRecord *>(nullptr)->value.integer) == kSlot);
static_assert(offsetof(ValueRecord, value) == 8);

#if UINTPTR_MAX == 0xFFFFFFFFu

#define FIELD(Type, member, offset, size)                                                                              \
    static_assert(offsetof(Type, member) == (offset), #Type "." #member " moved");                                     \
    static_assert(sizeof(static_cast<Type *>(nullptr)->member) == (size), #Type "." #member " resized")

// The descriptor: six 32-bit fields.
FIELD(ModuleDescriptor, sync, 0, 4);
FIELD(ModuleDescriptor, version, 4, 4);
FIELD(ModuleDescriptor, machine, 8, 4);
FIELD(ModuleDescriptor, startup, 12, 4);
FIELD(ModuleDescriptor, shutdown, 16, 4);
FIELD(ModuleDescriptor, servers, 20, 4);
static_assert(sizeof(ModuleDescriptor) == 24);

// A server record: three 32-bit fields.
FIELD(ServerRecord, className, 0, 4);
FIELD(ServerRecord, name, 4, 4);
FIELD(ServerRecord, activate, 8, 4);
static_assert(sizeof(ServerRecord) == 12);

FIELD(DisplacedPoint, source, 0, 24);
FIELD(DisplacedPoint, dest, 24, 24);

FIELD(LineReader, mode, 0, 4);
FIELD(LineReader, data, 4, 4);
FIELD(LineReader, readLine, 8, 4);
static_assert(sizeof(LineReader) == 12);
FIELD(LineWriter, mode, 0, 4);
FIELD(LineWriter, data, 4, 4);
FIELD(LineWriter, writeLine, 8, 4);
static_assert(sizeof(LineWriter) == 12);

// The 32-bit tag, then the value aligned for its double as the host's
// compiler lays it out.
FIELD(ValueRecord, type, 0, 4);
FIELD(ValueRecord, value, 8, 8);
FIELD(ValueRecord, value.text.buf, 8, 4);
FIELD(ValueRecord, value.text.bufLen, 12, 4);
FIELD(ValueRecord, value.integer, 8, 4);
FIELD(ValueRecord, value.floating, 8, 8);
static_assert(sizeof(ValueRecord) == 16);

FIELD(HostSceneInfo, name, 0, 4);
FIELD(HostSceneInfo, filename, 4, 4);
FIELD(HostSceneInfo, framesPerSecond, 8, 8);

FIELD(ControlDescriptor, type, 0, 4);
FIELD(ControlDescriptor, width, 4, 4);

// Tables: 4-byte slots.
static_assert(sizeof(DisplacementHandler) == 40);
FIELD(HostItemInfo, first, 0, 4);
FIELD(HostItemInfo, next, 4, 4);
FIELD(HostItemInfo, reserved2, 8, 24);
FIELD(HostItemInfo, name, 32, 4);
FIELD(HostItemInfo, param, 36, 4);
static_assert(sizeof(HostItemInfo) == 40);

FIELD(HostMessages, info, 0, 4);
FIELD(HostMessages, error, 4, 4);
static_assert(sizeof(HostMessages) == 8);

FIELD(HostObjectInfo, reference, 0, 4);

FIELD(HostObjectAccess, load, 0, 4);
FIELD(HostObjectAccess, release, 4, 4);
FIELD(HostObjectAccess, pointCount, 8, 4);
FIELD(HostObjectAccess, reserved3, 12, 8);
FIELD(HostObjectAccess, pointPosition, 20, 4);
FIELD(HostObjectAccess, reserved6, 24, 8);
FIELD(HostObjectAccess, bounds, 32, 4);
static_assert(sizeof(HostObjectAccess) == 36);

FIELD(HostControl, draw, 0, 4);
FIELD(HostControl, get, 4, 4);
FIELD(HostControl, set, 8, 4);

FIELD(HostDrawFuncs, reserved0, 0, 32);
FIELD(HostDrawFuncs, displayMetrics, 32, 4);

FIELD(HostPanelServices, create, 0, 4);
FIELD(HostPanelServices, destroy, 4, 4);
FIELD(HostPanelServices, open, 8, 4);
FIELD(HostPanelServices, poll, 12, 4);
FIELD(HostPanelServices, reserved4, 16, 12);
FIELD(HostPanelServices, setAttribute, 28, 4);
FIELD(HostPanelServices, addControl, 32, 4);
FIELD(HostPanelServices, reserved9, 36, 4);
FIELD(HostPanelServices, draw, 40, 4);
static_assert(sizeof(HostPanelServices) == 44);

static_assert(sizeof(HostItemID) == 4 && sizeof(HostObjectHandle) == 4 && sizeof(HostPanel) == 4);

#undef FIELD

#endif

} // namespace
