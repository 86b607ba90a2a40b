/*
 * Holds the two tables that describe the settings fields, and the helpers that walk them. Each row
 * ties a key to a kind, a byte offset, a first block version and a label, so a value can be
 * reached without naming its member. formatField and scanField choose the conversion by kind and
 * find the value through the offset. The tables are constant, so no call here depends on an
 * earlier one.
 */
#include "plugin/settings/fields.h"

#include <cstring>

// The member name serves as both key text and offset, so renaming a member also changes the key
// written to the block and the one findFluidField matches.
#define FLUID(key, kind, since, label)                                                                                 \
    { #key, FieldKind::kind, offsetof(FluidInstance, key), since, label }
#define SPLASH(key, kind, label)                                                                                       \
    { #key, FieldKind::kind, offsetof(SplashInstance, key), 107, label }

// Row order is the line order of the block, and reading goes by position: moving a row would put
// saved values into the wrong fields.
const SettingsField kFluidFields[kFluidFieldCount] = {
    FLUID(MinX, Floating, 107, "Minimum X: "),
    FLUID(MaxX, Floating, 107, "Maximum X: "),
    FLUID(MinZ, Floating, 107, "Minimum Z: "),
    FLUID(MaxZ, Floating, 107, "Maximum Z: "),
    FLUID(GridX, Integer, 107, "Number of X, Z displacement points: "),
    FLUID(GridZ, Integer, 107, ""),
    FLUID(Rho, Floating, 107, "Fluid Density: "),
    FLUID(AirPressure, Floating, 107, "Air Pressure: "),
    FLUID(WaveScale, Floating, 107, "Wave Scale: "),
    FLUID(StepsPerFrame, Integer, 107, "Steps Per Frame: "),
    FLUID(MaxStep, Floating, 107, "Maximum allowable time step: "),
    FLUID(CoreRadius, Floating, 107, "Effector Core Radius: "),
    FLUID(Falloff, Floating, 107, "Falloff Distance: "),
    FLUID(Prefix, Text, 107, "Effector Object(s) Prefix: "),
    FLUID(EffectorStrength, Floating, 107, "Effector Strength Multiplier: "),
    FLUID(VelocityFilename, Text, 107, "Velocity file name: "),
    FLUID(Threshold, Floating, 107, "Splash Threshold Velocity: "),
    FLUID(FirstFrame, Integer, 107, "First and last frames: "),
    FLUID(LastFrame, Integer, 107, ""),
    FLUID(Damping, Floating, 107, "Damping (0=none, 1=normal): "),
    FLUID(EdgeDamping, Floating, 107, "Edge damping: "),
    FLUID(Edge, Floating, 107, "Damping edge width: "),
    FLUID(Flags, Integer, 110, nullptr), // three check boxes
    FLUID(SurfaceFilename, Text, 111, "Surface file name: "),
};

const SettingsField kSplashFields[kSplashFieldCount] = {
    SPLASH(Particles, Integer, "Number of Particles: "),
    SPLASH(HideY, Floating, "Hidden Particle Y Value: "),
    SPLASH(PerPoint, Integer, "Number of Particles per Point: "),
    SPLASH(SpreadPos, Floating, "Position Spread Fraction: "),
    SPLASH(SpreadVel, Floating, "Velocity Spread Fraction: "),
    SPLASH(VScale, Floating, nullptr),
    SPLASH(Filename, Text, "Velocity file name: "),
};

#undef FLUID
#undef SPLASH

int fluidBlockLines(int version) noexcept {
    if (version < kOldestFluidBlock) return 0;
    // Starts at 1 for the version line. Version 107 adds the 22 rows marked 107 and gives 23; 110
    // gives 24 and 111 gives 25.
    int lines = 1;
    for (const SettingsField &f : kFluidFields)
        if (version >= f.sinceVersion) ++lines;
    return lines;
}

// No splash row is newer than 107, so an accepted version has 1 + 7 = 8 lines.
int splashBlockLines(int version) noexcept { return version < kOldestSplashBlock ? 0 : 1 + kSplashFieldCount; }

const SettingsField *findFluidField(const char *key) noexcept {
    for (const SettingsField &f : kFluidFields)
        if (key && std::strcmp(f.key, key) == 0) return &f;
    return nullptr;
}

namespace lines {

// The record must be of the type the table was built for: only the offset finds the value, and
// nothing checks it.
void formatField(LineBuffer &buf, const void *record, const SettingsField &f) noexcept {
    switch (f.kind) {
    case FieldKind::Integer: return formatInt(buf, f.key, *intField(record, f));
    case FieldKind::Floating: return formatDouble(buf, f.key, *doubleField(record, f));
    case FieldKind::Text: return formatText(buf, f.key, textField(record, f), kTextField);
    }
}

bool scanField(const char *line, void *record, const SettingsField &f) noexcept {
    switch (f.kind) {
    case FieldKind::Integer: return scanInt(line, intField(record, f));
    case FieldKind::Floating: return scanDouble(line, doubleField(record, f));
    case FieldKind::Text: return scanText(line, textField(record, f), kTextField);
    }
    // Reached only by a kind outside the three enumerators.
    return false;
}

} // namespace lines
