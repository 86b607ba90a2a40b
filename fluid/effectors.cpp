#include "fluid/effectors.h"

#include <cmath>
#include <cstring>

#include "plugin/host_services.h"

EffectorTable effectorTable = {};

bool matchesPrefix(const FluidInstance *inst, const char *name) noexcept {
    if (!name) return false;
    const void *end = std::memchr(inst->Prefix, 0, kTextField);
    const std::size_t len = end ? std::size_t(static_cast<const char *>(end) - inst->Prefix)
                                : std::size_t(kTextField);
    return std::strncmp(name, inst->Prefix, len) == 0;
}

void gatherEffectors(FluidInstance *inst) noexcept {
    EffectorTable &t = effectorTable;
    t.effectorCount = 0;
    const HostItemInfo *items = fluidHost.items;
    if (!items || !items->first || !items->next || !items->name || !items->param) return;

    for (HostItemID item = items->first(ITEM_TYPE_OBJECT, nullptr); item; item = items->next(item)) {
        if (!matchesPrefix(inst, items->name(item))) continue;
        const int j = t.effectorCount;
        double *pos = t.effectorPos[j];
        pos[0] = pos[1] = pos[2] = 0.0;
        items->param(item, ITEM_PARAM_POSITION, inst->time, pos);
        double scale[3] = {0.0, 0.0, 0.0};
        items->param(item, ITEM_PARAM_SCALING, inst->time, scale);
        t.effectorPressure[j] = inst->EffectorStrength * scale[0];
        // The rest of the scene is not enumerated once the table is full.
        if (++t.effectorCount == kMaxEffectors) break;
    }
}

void applyEffectorPressureReference(FluidInstance *inst) noexcept {
    const EffectorTable &t = effectorTable;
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
                if (d <= core)
                    inst->pressure[n] += p;
                else if (d < falloff)
                    inst->pressure[n] += p * (falloff - d) / (falloff - core);
            }
        }
    }
}
