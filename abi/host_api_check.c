/* Compiled as C in every build so that the interface header stays valid C:
 * a C++-only construct slipping into it fails here, not in a host's build.
 * The byte layout itself is checked in layout_check.cpp. */
#include "abi/host_api.h"

_Static_assert(sizeof(DisplacedPoint) == 48, "DisplacedPoint is six doubles");
_Static_assert(HANDLER_SLOT_COUNT == 10, "the handler table has ten slots");
