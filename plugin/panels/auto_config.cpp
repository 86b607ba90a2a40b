// "Auto Configuration": fits the grid to the object the effect is applied
// to. Bounds give the extents; the smallest distance of any point from
// point 0 along each axis (beyond 0.0001) gives the spacing.
#include <cmath>
#include <climits>
#include <initializer_list>

#include "plugin/host_services.h"
#include "plugin/panels/fluid_panel.h"
#include "plugin/panels/panel_values.h"

namespace {

PanelValues values; // this handler's own records

// extent / spacing + 1.5, truncated toward zero; held to the int range so
// that a degenerate object cannot make the conversion undefined.
int pointCount(double extent, double spacing) {
    const double v = extent / spacing + 1.5;
    if (std::isnan(v)) return 0;
    if (v >= double(INT_MAX)) return INT_MAX;
    if (v <= double(INT_MIN)) return INT_MIN;
    return int(v);
}

} // namespace

void autoConfigHandler(HostControl *, void *context) noexcept {
    auto *ctx = static_cast<FluidPanelContext *>(context);
    if (!ctx || !ctx->instance) return;
    FluidInstance *inst = ctx->instance;
    const HostObjectAccess *access = fluidHost.objectAccess;
    const HostObjectInfo *info = fluidHost.objectInfo;

    if (!access || !access->load || !access->release || !access->pointCount || !access->pointPosition ||
        !access->bounds) {
        showError(fluidHost, "Cannot auto-configure", "Objacces.p plugin unavailable");
        return;
    }
    if (!info || !info->reference) {
        showError(fluidHost, "Cannot auto-configure", "Object Info global unavailable");
        return;
    }
    HostObjectHandle obj = access->load(info->reference(ctx->item));
    if (!obj) {
        showError(fluidHost, "Cannot auto-configure", "Cannot load object");
        return;
    }

    double box[6] = {0, 0, 0, 0, 0, 0};
    access->bounds(obj, box);
    const int n = access->pointCount(obj);
    // An object without points has no point 0 to measure from: refused like
    // an object that cannot be loaded, and nothing changes.
    if (n <= 0) {
        access->release(obj);
        showError(fluidHost, "Cannot auto-configure", "Cannot load object");
        return;
    }
    float p[3] = {0, 0, 0};
    access->pointPosition(obj, 0, p);
    const double x0 = p[0];
    const double z0 = p[2];
    bool finite = std::isfinite(x0) && std::isfinite(z0);
    double dx = 99999.0;
    double dz = 99999.0;
    for (int i = 1; i < n; ++i) {
        access->pointPosition(obj, i, p);
        finite = finite && std::isfinite(p[0]) && std::isfinite(p[2]);
        const double d = std::fabs(double(p[0]) - x0);
        if (d > 0.0001 && d < dx) dx = d;
        const double e = std::fabs(double(p[2]) - z0);
        if (e > 0.0001 && e < dz) dz = e;
    }
    // Points that are not numbers give no grid: refused like an object that
    // cannot be loaded, and nothing changes.
    for (int k : {0, 1, 4, 5}) finite = finite && std::isfinite(box[k]);
    if (!finite) {
        access->release(obj);
        showError(fluidHost, "Cannot auto-configure", "Cannot load object");
        return;
    }
    inst->MinX = box[0];
    inst->MaxX = box[1];
    inst->MinZ = box[4];
    inst->MaxZ = box[5];
    inst->GridX = pointCount(inst->MaxX - inst->MinX, dx);
    inst->GridZ = pointCount(inst->MaxZ - inst->MinZ, dz);

    using namespace panel;
    setFloat(values, ctx->minX, inst->MinX);
    setFloat(values, ctx->maxX, inst->MaxX);
    setFloat(values, ctx->minZ, inst->MinZ);
    setFloat(values, ctx->maxZ, inst->MaxZ);
    setInt(values, ctx->gridX, CTL_VALUE, inst->GridX);
    setInt(values, ctx->gridZ, CTL_VALUE, inst->GridZ);
    for (HostControl *c : {ctx->minX, ctx->maxX, ctx->minZ, ctx->maxZ, ctx->gridX, ctx->gridZ}) draw(c);

    access->release(obj);
    showInfo(fluidHost, "Auto-configuration successful!");
}
