/*
 * The untyped entry points ignore a null instance; loading also reallocates the particle arrays
 * and rebuilds the noise tables afterwards.
 */
#pragma once

#include "abi/host_api.h"
#include "splash/splash_instance.h"

extern "C" {
const char *splashLoad(void *inst, const LineReader *reader) noexcept;
const char *splashSave(void *inst, const LineWriter *writer) noexcept;
}

void writeSplashBlock(const SplashInstance *inst, const LineWriter *writer) noexcept;
void readSplashBlock(SplashInstance *inst, const LineReader *reader) noexcept;
