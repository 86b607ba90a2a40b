// Talking to panel controls through a routine's own value records.
//
// Each routine that talks to controls keeps one PanelValues of its own,
// module-wide, with the type tags set once; every attribute goes through one
// of its records (user data and event handlers through the integer one, which
// is pointer-wide). The routines are not re-entrant, and need not be: the
// host runs everything on one thread and a routine's own records are never
// in use by another routine's nested handler.
//
// Every call tolerates a null control (a host that could not add one), so
// a panel short of controls shows less rather than crashing.
#pragma once

#include "abi/host_api.h"

struct PanelValues {
    ValueRecord integer{VALUE_INT, {}};
    ValueRecord floating{VALUE_FLOAT, {}};
    ValueRecord text{VALUE_TEXT, {}};
};

namespace panel {

HostControl *addControl(const HostPanelServices *svc, HostPanel panel, const char *type, int descType, int descWidth,
                        const char *label) noexcept;

void setInt(PanelValues &v, HostControl *c, int attribute, int value) noexcept;
// The attribute's value, or `fallback` without a control.
int getInt(PanelValues &v, HostControl *c, int attribute, int fallback = 0) noexcept;
void setFloat(PanelValues &v, HostControl *c, double value) noexcept;
// Stores the control's value into *out; leaves it without a control.
void getFloat(PanelValues &v, HostControl *c, double *out) noexcept;
void getInt(PanelValues &v, HostControl *c, int *out) noexcept;
// The buffer points at the text itself, its length the text's length
// (at most maxLen - 1 bytes of it, for a field that may lack a terminator).
void setText(PanelValues &v, HostControl *c, char *text, int maxLen) noexcept;
// Reads the text straight into field (room bytes), always terminated.
void getText(PanelValues &v, HostControl *c, char *field, int room) noexcept;
void setUserData(PanelValues &v, HostControl *c, void *data) noexcept;
void setHandler(PanelValues &v, HostControl *c, ControlEventFunc handler) noexcept;
void draw(HostControl *c) noexcept;

// Placements. `besideOf` moves c onto n's row just right of it (plus gap);
// `atX` keeps c's own row and moves it to x; `moveTo` sets x then y.
struct Spot {
    int x = 0, y = 0;
};
Spot position(PanelValues &v, HostControl *c) noexcept; // x, then y
void besideOf(PanelValues &v, HostControl *c, HostControl *n, Spot nSpot, int gap = 0) noexcept;
int atX(PanelValues &v, HostControl *c, int x) noexcept; // returns the y kept
void moveTo(PanelValues &v, HostControl *c, int x, int y) noexcept;

} // namespace panel
