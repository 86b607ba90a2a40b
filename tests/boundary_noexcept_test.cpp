// No exception may cross into the host: every entry point the host calls
// is noexcept, so a throw inside would end in std::terminate here rather
// than unwind through the host's frames.
#include <gtest/gtest.h>

#include "plugin/descriptor.h"
#include "plugin/fluid_handler.h"
#include "plugin/panels/fluid_panel.h"
#include "plugin/panels/precalc_panel.h"
#include "plugin/panels/splash_panel.h"
#include "plugin/settings/fluid_block.h"
#include "plugin/settings/splash_block.h"
#include "plugin/splash_handler.h"

// noexcept() does not evaluate its operand, so none of these calls happens and the null arguments
// just pick the function. The check is on the declarations: dropping noexcept from one of them
// stops the build.
static_assert(noexcept(moduleStartup()) &&noexcept(moduleShutdown()));
static_assert(noexcept(activateFluidHandler(0, nullptr, nullptr, nullptr)) &&noexcept(activateFluidInterface(
    0, nullptr, nullptr, nullptr)) &&noexcept(activateSplashHandler(0, nullptr, nullptr, nullptr))
                  &&noexcept(activateSplashInterface(0, nullptr, nullptr, nullptr)));
// The argument types must match each callback's signature, so a changed parameter list has to be
// followed here too.
static_assert(
    noexcept(fluidCreate(nullptr, nullptr)) &&noexcept(fluidDestroy(nullptr)) &&noexcept(fluidCopy(nullptr, nullptr))
        &&noexcept(fluidNewTime(nullptr, nullptr, 0, 0.0)) &&noexcept(fluidEvaluate(nullptr, nullptr)) &&noexcept(
            fluidUsedItems(nullptr)) &&noexcept(fluidLoad(nullptr, nullptr)) &&noexcept(fluidSave(nullptr, nullptr)));
static_assert(noexcept(splashCreate(nullptr, nullptr)) &&noexcept(splashDestroy(nullptr)) &&noexcept(splashCopy(
    nullptr, nullptr)) &&noexcept(splashNewTime(nullptr, nullptr, 0, 0.0)) &&noexcept(splashEvaluate(nullptr, nullptr))
                  &&noexcept(splashLoad(nullptr, nullptr)) &&noexcept(splashSave(nullptr, nullptr)));
// The description and flags callbacks are called by the host like the others, so they are held to
// the same rule.
static_assert(
    noexcept(fluidDescription(nullptr)) &&noexcept(splashDescription(nullptr)) &&noexcept(handlerFlags(nullptr)));
static_assert(noexcept(runPrecalculation(nullptr, nullptr)));

// The assertions above are settled at compile time; this empty test gives them a name in the test
// run.
TEST(Boundary, EveryEntryPointIsNoexcept) { SUCCEED(); }
