/*
 * Matches names against the prefix, gathers effectors in the instance's table and turns that table
 * into node pressures. The table must be filled before the pressure pass, which sums every entry
 * at each node: full strength within CoreRadius, then a linear fade to zero at Falloff. Nothing
 * here resets the count between fills.
 */
#include "fluid/effectors.h"

#include <cmath>
#include <cstring>

bool matchesPrefix(const FluidInstance *inst, const char *name) noexcept {
    if (!name) return false;
    const void *end = std::memchr(inst->Prefix, 0, kTextField);
    // A Prefix filling the whole field has no terminator, so its length is capped at kTextField.
    const std::size_t len = end ? std::size_t(static_cast<const char *>(end) - inst->Prefix) : std::size_t(kTextField);
    return std::strncmp(name, inst->Prefix, len) == 0;
}

bool addEffector(FluidInstance *inst, const double position[3], double scaleX) noexcept {
    EffectorTable &t = inst->effectors;
    if (t.effectorCount < 0 || t.effectorCount >= kMaxEffectors) return false;
    const int j = t.effectorCount;
    for (int k = 0; k < 3; ++k) t.effectorPos[j][k] = position[k];
    t.effectorPressure[j] = inst->EffectorStrength * scaleX;
    // The call that fills the last slot stores its effector and still returns false.
    return ++t.effectorCount < kMaxEffectors;
}

void applyEffectorPressureReference(FluidInstance *inst) noexcept {
    const EffectorTable &t = inst->effectors;
    const double core = inst->CoreRadius;
    const double falloff = inst->Falloff;
    for (int v = 0; v < inst->nodesZ; ++v) {
        for (int u = 0; u < inst->nodesX; ++u) {
            const std::size_t n = std::size_t(v) * std::size_t(inst->nodesX) + std::size_t(u);
            const double x = (double(u) - 0.5) * inst->cellDX + inst->MinX;
            const double z = (double(v) - 0.5) * inst->cellDZ + inst->MinZ;
            const double y = inst->height[n];
            inst->pressure[n] = 0.0;
            for (int j = 0; j < t.effectorCount; ++j) {
                const double dx = x - t.effectorPos[j][0];
                const double dy = y - t.effectorPos[j][1];
                const double dz = z - t.effectorPos[j][2];
                const double p = t.effectorPressure[j];
                const double d = std::sqrt(dz * dz + (dy * dy + dx * dx));
                // Testing the core first means the ramp divides only when falloff exceeds core.
                // With core 1, falloff 3 and p 4, d = 2 adds 4 * 1 / 2 = 2.
                if (d <= core)
                    inst->pressure[n] += p;
                else if (d < falloff)
                    inst->pressure[n] += p * (falloff - d) / (falloff - core);
            }
        }
    }
}
