// PLACEHOLDER: replaced by the live fluid work.
#include "fluid/frame.h"

extern "C" const char *fluidNewTime(void *, void *, int, double) noexcept { return nullptr; }
extern "C" void fluidEvaluate(void *, DisplacedPoint *) noexcept {}
static HostItemID noItems[41] = {};
extern "C" const HostItemID *fluidUsedItems(void *) noexcept { return noItems; }
void solverStep(FluidInstance *) noexcept {}
bool locatePoint(FluidInstance *, double, double) noexcept { return false; }
