#include "host/panels.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/number_text.h"

namespace host {

namespace {

std::string rtrim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

Control *asControl(HostControl *c) { return reinterpret_cast<Control *>(c); }
Panel *asPanel(HostPanel p) { return static_cast<Panel *>(p); }

PanelHost *ownerOf(Panel *p) { return p ? p->owner : nullptr; }
PanelHost *ownerOf(HostControl *c) { return c ? ownerOf(asControl(c)->panel) : nullptr; }
PanelHost *currentPanels() {
    Host *h = Host::current();
    return h ? &h->panels() : nullptr;
}

// ---- C trampolines -------------------------------------------------------

void ctlDraw(HostControl *c, int mode) {
    if (auto *o = ownerOf(c)) o->draw(asControl(c), mode);
}
void ctlGet(HostControl *c, int attribute, ValueRecord *v) {
    if (auto *o = ownerOf(c)) o->get(asControl(c), attribute, v);
}
void ctlSet(HostControl *c, int attribute, ValueRecord *v) {
    if (auto *o = ownerOf(c)) o->setValue(asControl(c), attribute, v);
}

const HostDisplayMetrics *drawMetrics() {
    auto *o = currentPanels();
    static const HostDisplayMetrics none{};
    return o ? o->metrics() : &none;
}

const HostDrawFuncs kDrawFuncs = [] {
    HostDrawFuncs d{};
    d.displayMetrics = drawMetrics;
    return d;
}();

bool parseInt(const std::string &s, int &out) {
    const char *b = s.c_str();
    char *e = nullptr;
    errno = 0;
    long v = std::strtol(b, &e, 10);
    while (e && (*e == ' ' || *e == '\t')) ++e;
    if (e == b || *e != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    out = int(v);
    return true;
}

bool parseFloat(const std::string &s, double &out) {
    const char *b = s.c_str();
    char *e = nullptr;
    double v = std::strtod(b, &e);
    while (e && (*e == ' ' || *e == '\t')) ++e;
    if (e == b || *e != '\0') return false;
    out = v;
    return true;
}

bool parseBool(const std::string &s, int &out) {
    const std::string t = rtrim(s);
    if (t == "1" || t == "on" || t == "true" || t == "yes") out = 1;
    else if (t == "0" || t == "off" || t == "false" || t == "no") out = 0;
    else return false;
    return true;
}

int defaultWidth(const Control &c) {
    const int label = int(c.label.size()) * kCharWidth;
    if (c.type == "FloatControl") return label + 80;
    if (c.type == "NumControl" || c.type == "NumInfoControl") return label + 50;
    if (c.isText()) return label + std::max(0, c.desc.width) * kCharWidth;
    return label + 24; // buttons and boxes
}

} // namespace

struct PanelHost::Table {
    HostPanelServices services{}; // first: the module hands it back as `self`
    PanelHost *owner = nullptr;
};

namespace {

HostPanel svcCreate(const char *title, const HostPanelServices *) {
    // The table the module hands back is not trusted to be ours.
    auto *o = currentPanels();
    return o ? o->create(title) : nullptr;
}
void svcDestroy(HostPanel p) {
    if (auto *o = ownerOf(asPanel(p))) o->destroy(asPanel(p));
}
int svcOpen(HostPanel p, int flags) {
    auto *o = ownerOf(asPanel(p));
    return o ? o->open(asPanel(p), flags) : 0;
}
int svcPoll(HostPanel p, int) {
    auto *o = ownerOf(asPanel(p));
    return o ? o->poll(asPanel(p)) : -1;
}
void svcSetAttribute(HostPanel p, int code, int *value) {
    if (auto *o = ownerOf(asPanel(p))) o->setAttribute(asPanel(p), code, value);
}
HostControl *svcAddControl(HostPanel p, const char *type, ControlDescriptor *desc, const char *label) {
    auto *o = ownerOf(asPanel(p));
    Control *c = o ? o->addControl(asPanel(p), type, desc, label) : nullptr;
    return c ? &c->api : nullptr;
}

} // namespace

std::string Control::valueText() const {
    if (isText()) return text;
    if (isFloat()) return numberText("%g", floating);
    if (type == "ButtonControl") return "[button]";
    if (type == "BoolControl") return integer ? "[x]" : "[ ]";
    return std::to_string(integer);
}

Control *Panel::find(const std::string &label) const {
    if (label.size() > 1 && label[0] == '@') {
        int n = 0;
        if (!parseInt(label.substr(1), n) || n < 1 || n > int(controls.size())) return nullptr;
        return controls[std::size_t(n - 1)].get();
    }
    const std::string want = rtrim(label);
    Control *found = nullptr;
    for (const auto &c : controls)
        if (rtrim(c->label) == want) {
            if (found) return nullptr; // ambiguous: address it as @N
            found = c.get();
        }
    return found;
}

PanelHost::PanelHost(Host &owner) : owner_(owner), table_(std::make_unique<Table>()) {
    auto &s = table_->services;
    s.create = svcCreate;
    s.destroy = svcDestroy;
    s.open = svcOpen;
    s.poll = svcPoll;
    s.setAttribute = svcSetAttribute;
    s.addControl = svcAddControl;
    s.draw = &kDrawFuncs;
    table_->owner = this;
}

PanelHost::~PanelHost() {
    for (Panel *p : live_) delete p;
}

const HostPanelServices *PanelHost::services() const { return &table_->services; }

const HostDisplayMetrics *PanelHost::metrics() {
    metrics_.width = owner_.scene().screenWidth;
    metrics_.height = owner_.scene().screenHeight;
    metrics_.pixel = 1;
    metrics_.text = kRowHeight;
    return &metrics_;
}

Panel *PanelHost::create(const char *title) {
    auto *p = new Panel;
    p->title = title ? title : "";
    p->owner = this;
    live_.push_back(p);
    return p;
}

void PanelHost::destroy(Panel *p) {
    auto it = std::find(live_.begin(), live_.end(), p);
    if (it == live_.end()) return; // not ours, or destroyed twice
    if (onDestroy) onDestroy(*p);
    for (auto &[panel, index] : openViews_)
        if (panel == p) {
            history_[index].polls = p->polls;
            panel = nullptr;
        }
    live_.erase(it);
    delete p;
}

std::size_t PanelHost::historyIndex(const Panel *p) const {
    for (auto it = openViews_.rbegin(); it != openViews_.rend(); ++it)
        if (it->first == p) return it->second;
    return SIZE_MAX;
}

int PanelHost::open(Panel *p, int flags) {
    PanelView view;
    view.title = p->title;
    view.x = p->x;
    view.y = p->y;
    view.w = p->w;
    view.h = p->h;
    view.blocking = flags == PANEL_BLOCKING;
    view.atOpen = viewControls(*p);
    history_.push_back(view);
    const std::size_t index = history_.size() - 1;
    openViews_.emplace_back(p, index);

    p->isOpen = true;
    p->blocking = view.blocking;
    p->closed = false;
    if (onOpen) onOpen(*p);
    if (!view.blocking) {
        history_[index].result = 1;
        return 1;
    }

    ++depth_;
    int result = 0;
    for (;;) {
        if (next_ >= script_.size()) {
            problems_.push_back("panel \"" + p->title + "\" ran out of script: cancelled");
            result = 0;
            break;
        }
        const PanelAction a = script_[next_++];
        if (a.kind == PanelAction::Ok) {
            result = 1;
            break;
        }
        if (a.kind == PanelAction::Cancel) {
            result = 0;
            break;
        }
        apply(p, a);
    }
    --depth_;
    p->isOpen = false;
    // The panel may have been looked at by a handler; its record stays put.
    history_[index].atClose = viewControls(*p);
    history_[index].result = result;
    return result;
}

bool PanelHost::apply(Panel *p, const PanelAction &a) {
    Control *c = p->find(a.label);
    if (!c) {
        problems_.push_back("panel \"" + p->title + "\" has no single control labelled \"" + a.label + "\"");
        return true;
    }
    if (a.kind == PanelAction::Press) {
        if (c->type != "ButtonControl") {
            problems_.push_back("\"" + a.label + "\" is not a button");
            return true;
        }
        // The handler runs nested inside this open, as with the real host.
        if (c->handler) c->handler(&c->api, c->userData);
        return true;
    }
    bool ok = true;
    if (c->type == "EditControl") c->text = a.value;
    else if (c->type == "FloatControl") ok = parseFloat(a.value, c->floating);
    else if (c->type == "NumControl") ok = parseInt(a.value, c->integer);
    else if (c->type == "BoolControl") ok = parseBool(a.value, c->integer);
    else {
        problems_.push_back("\"" + a.label + "\" cannot be typed into");
        return true;
    }
    if (!ok) problems_.push_back("\"" + a.value + "\" is not a value for \"" + a.label + "\"");
    return true;
}

int PanelHost::poll(Panel *p) {
    ++p->polls;
    const std::size_t index = historyIndex(p);
    if (index != SIZE_MAX) history_[index].polls = p->polls;
    if (!p->isOpen) return -1;
    if (!p->blocking && ((closeNonBlockingAtPoll && p->polls >= *closeNonBlockingAtPoll) ||
                         (onPoll && !onPoll(*p)))) {
        p->closed = true;
        p->isOpen = false;
        return -1;
    }
    return 1;
}

void PanelHost::setAttribute(Panel *p, int code, const int *value) {
    if (!value) return;
    switch (code) {
    case PAN_X: p->x = *value; break;
    case PAN_Y: p->y = *value; break;
    case PAN_W: p->w = *value; break;
    case PAN_H: p->h = *value; break;
    default: break;
    }
}

Control *PanelHost::addControl(Panel *p, const char *type, const ControlDescriptor *desc,
                               const char *label) {
    auto c = std::make_unique<Control>();
    c->api.draw = ctlDraw;
    c->api.get = ctlGet;
    c->api.set = ctlSet;
    c->panel = p;
    c->number = int(p->controls.size()) + 1;
    c->type = type ? type : "";
    c->label = label ? label : "";
    if (desc) c->desc = *desc;
    int lowest = kTopMargin - kRowHeight;
    for (const auto &o : p->controls) lowest = std::max(lowest, o->y);
    c->x = kLeftMargin;
    c->y = lowest + kRowHeight;
    c->w = defaultWidth(*c);
    p->controls.push_back(std::move(c));
    return p->controls.back().get();
}

void PanelHost::get(Control *c, int attribute, ValueRecord *v) {
    if (!v) return;
    switch (attribute) {
    case CTL_X: v->value.integer = c->x; return;
    case CTL_Y: v->value.integer = c->y; return;
    case CTL_W: v->value.integer = c->w; return;
    case CTL_EVENT: v->value.handler = c->handler; return;
    case CTL_USERDATA: v->value.pointer = c->userData; return;
    case CTL_VALUE: break;
    default: return;
    }
    switch (v->type) {
    case VALUE_TEXT: {
        char *buf = v->value.text.buf;
        const int len = v->value.text.bufLen;
        if (!buf || len <= 0) return;
        const std::size_t n = std::min<std::size_t>(c->text.size(), std::size_t(len) - 1);
        std::memcpy(buf, c->text.data(), n);
        buf[n] = '\0';
        return;
    }
    case VALUE_INT:
        v->value.integer = c->isFloat() ? int(std::clamp(c->floating, double(INT_MIN), double(INT_MAX)))
                                        : c->integer;
        if (c->isFloat() && std::isnan(c->floating)) v->value.integer = 0;
        return;
    case VALUE_FLOAT: v->value.floating = c->isFloat() ? c->floating : double(c->integer); return;
    default: return;
    }
}

void PanelHost::setValue(Control *c, int attribute, const ValueRecord *v) {
    if (!v) return;
    switch (attribute) {
    case CTL_X: c->x = v->value.integer; return;
    case CTL_Y: c->y = v->value.integer; return;
    case CTL_W: c->w = v->value.integer; return;
    case CTL_EVENT: c->handler = v->value.handler; return;
    case CTL_USERDATA: c->userData = v->value.pointer; return;
    case CTL_VALUE: break;
    default: return;
    }
    switch (v->type) {
    case VALUE_TEXT: {
        const char *buf = v->value.text.buf;
        const int len = v->value.text.bufLen;
        // The given length, but never past a terminator inside it.
        c->text = buf && len > 0 ? std::string(buf, strnlen(buf, std::size_t(len))) : std::string();
        return;
    }
    case VALUE_INT:
        c->integer = v->value.integer;
        c->floating = v->value.integer;
        return;
    case VALUE_FLOAT:
        c->floating = v->value.floating;
        c->integer = std::isnan(v->value.floating)
                         ? 0
                         : int(std::clamp(v->value.floating, double(INT_MIN), double(INT_MAX)));
        return;
    default: return;
    }
}

void PanelHost::draw(Control *c, int) {
    ++c->draws;
    if (onDraw) onDraw(*c);
}

std::vector<ControlView> viewControls(const Panel &p) {
    std::vector<ControlView> v;
    for (const auto &c : p.controls) v.push_back({c->type, c->label, c->valueText(), c->x, c->y, c->w});
    return v;
}

std::string describePanel(const Panel &p) {
    // One line per row of the panel, controls left to right, as a user
    // would read it.
    std::vector<const Control *> order;
    for (const auto &c : p.controls) order.push_back(c.get());
    std::stable_sort(order.begin(), order.end(), [](const Control *a, const Control *b) {
        return a->y != b->y ? a->y < b->y : a->x < b->x;
    });
    std::string s = "[" + p.title + "]\n";
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Control &c = *order[i];
        const bool sameRow = i > 0 && order[i - 1]->y == c.y;
        s += sameRow ? "   " : "  ";
        if (c.type == "ButtonControl") s += "<" + c.label + ">";
        else if (c.type == "BoolControl") s += c.valueText() + " " + c.label;
        else s += c.label + c.valueText();
        if (i + 1 == order.size() || order[i + 1]->y != c.y) s += "\n";
    }
    return s;
}

} // namespace host
