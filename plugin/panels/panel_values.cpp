/*
 * Lets panel code work with plain ints, doubles and strings instead of the controls' get and set
 * callbacks. A call loads one of the caller's value records, or has the control fill it, and
 * passes it along with an attribute code. The next call of the same kind reuses that record, so
 * numbers are copied out at once. The placement helpers are built on the integer calls.
 */
#include "plugin/panels/panel_values.h"

#include <climits>
#include <cstring>

namespace panel {

HostControl *addControl(const HostPanelServices *svc, HostPanel panel, const char *type, int descType, int descWidth,
                        const char *label) noexcept {
    if (!svc || !svc->addControl || !panel) return nullptr;
    ControlDescriptor desc{descType, descWidth};
    return svc->addControl(panel, type, &desc, label);
}

void setInt(PanelValues &v, HostControl *c, int attribute, int value) noexcept {
    if (!c || !c->set) return;
    v.integer.value.integer = value;
    c->set(c, attribute, &v.integer);
}

int getInt(PanelValues &v, HostControl *c, int attribute, int fallback) noexcept {
    if (!c || !c->get) return fallback;
    c->get(c, attribute, &v.integer);
    // The record's integer is pointer-wide and is narrowed here, so pointers must not be read back
    // this way.
    return int(v.integer.value.integer);
}

// The present value serves as the fallback, so a missing control stores back what was there.
void getInt(PanelValues &v, HostControl *c, int *out) noexcept { *out = getInt(v, c, CTL_VALUE, *out); }

void setFloat(PanelValues &v, HostControl *c, double value) noexcept {
    if (!c || !c->set) return;
    v.floating.value.floating = value;
    c->set(c, CTL_VALUE, &v.floating);
}

void getFloat(PanelValues &v, HostControl *c, double *out) noexcept {
    if (!c || !c->get) return;
    c->get(c, CTL_VALUE, &v.floating);
    *out = v.floating.value.floating;
}

void setText(PanelValues &v, HostControl *c, char *text, int maxLen) noexcept {
    if (!c || !c->set) return;
    v.text.value.text.buf = text;
    // With maxLen 8, "abc" gives 3, and eight bytes without a terminator give 7.
    v.text.value.text.bufLen = int(strnlen(text, std::size_t(maxLen - 1)));
    c->set(c, CTL_VALUE, &v.text);
}

void getText(PanelValues &v, HostControl *c, char *field, int room) noexcept {
    if (!c || !c->get || room <= 0) return;
    v.text.value.text.buf = field;
    // Here the length is the room available, not the text's length as in setText.
    v.text.value.text.bufLen = room;
    c->get(c, CTL_VALUE, &v.text);
    // Overwrites the last byte whatever the control wrote, so 8 bytes of room keep at most 7
    // characters.
    field[room - 1] = '\0';
}

void setUserData(PanelValues &v, HostControl *c, void *data) noexcept {
    if (!c || !c->set) return;
    v.integer.value.integer = reinterpret_cast<intptr_t>(data);
    c->set(c, CTL_USERDATA, &v.integer);
}

void setHandler(PanelValues &v, HostControl *c, ControlEventFunc handler) noexcept {
    if (!c || !c->set) return;
    v.integer.value.integer = reinterpret_cast<intptr_t>(handler);
    c->set(c, CTL_EVENT, &v.integer);
}

void draw(HostControl *c) noexcept {
    if (c && c->draw) c->draw(c, 1);
}

Spot position(PanelValues &v, HostControl *c) noexcept {
    Spot s;
    s.x = getInt(v, c, CTL_X);
    s.y = getInt(v, c, CTL_Y);
    return s;
}

void besideOf(PanelValues &v, HostControl *c, HostControl *n, Spot nSpot, int gap) noexcept {
    // The cast widens the whole sum, so it cannot overflow before it is clamped to the int range.
    // A spot at 10, a width of 200 and a gap of 20 give 230.
    const long long x = (long long)nSpot.x + getInt(v, n, CTL_W) + gap;
    moveTo(v, c, x > INT_MAX ? INT_MAX : x < INT_MIN ? INT_MIN : int(x), nSpot.y);
}

int atX(PanelValues &v, HostControl *c, int x) noexcept {
    const int y = getInt(v, c, CTL_Y);
    moveTo(v, c, x, y);
    return y;
}

void moveTo(PanelValues &v, HostControl *c, int x, int y) noexcept {
    setInt(v, c, CTL_X, x);
    setInt(v, c, CTL_Y, y);
}

} // namespace panel
