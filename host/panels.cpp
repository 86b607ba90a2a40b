/*
 * Turns a module's C-style panel calls into changes on Panel and Control objects, and answers
 * blocking opens from queued actions. A call enters through a function in the service table or in
 * a control's api, which finds the owning PanelHost and forwards to its member. open takes actions
 * from script_ at next_ and hands the value changes and presses to apply, which may run a handler
 * that calls back into the same table. Failed actions become text in problems_, while history_
 * keeps copies of what panels held. A panel pointer is good from create until destroy, and the
 * controls go with their panel.
 */
#include "host/panels.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/words.h"
#include "host/numbers.h"

namespace host {

namespace {

std::string rtrim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// Relies on api being Control's first member, so that both have the same address; svcAddControl
// does the opposite conversion.
Control *asControl(HostControl *c) { return reinterpret_cast<Control *>(c); }
Panel *asPanel(HostPanel p) { return static_cast<Panel *>(p); }

// create stores the owner in the panel, so later calls reach the PanelHost that made it, even when
// another Host is current by then.
PanelHost *ownerOf(Panel *p) { return p ? p->owner : nullptr; }
// A control callback is given just the control, so the host is reached through its panel. Null at
// either step makes the ctl functions below do nothing.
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

// With no current host the caller still gets a valid pointer, to metrics that are all zero.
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

// Base 10 only, and the whole text must be the number but for trailing blanks: "12 " gives 12,
// "12x" fails. `out` is written on success alone, so a control keeps its old value after a bad
// one.
bool parseInt(const std::string &s, int &out) {
    const char *b = s.c_str();
    char *e = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    long v = std::strtol(b, &e, 10);
    while (e && (*e == ' ' || *e == '\t')) ++e;
    // ERANGE catches what overflows a long; the INT limits catch what fits a 64-bit long but not
    // an int, such as 3000000000.
    if (e == b || *e != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    out = int(v);
    return true;
}

bool parseFloat(const std::string &s, double &out) { return parseWholeDouble(s, out); }

// The words are matched in lower case only, so "On" is refused. As in parseInt, a refused text
// leaves `out` alone.
bool parseBool(const std::string &s, int &out) {
    const std::string t = rtrim(s);
    if (t == "1" || t == "on" || t == "true" || t == "yes")
        out = 1;
    else if (t == "0" || t == "off" || t == "false" || t == "no")
        out = 0;
    else
        return false;
    return true;
}

// Label width plus room for the value, in pixels: a FloatControl labelled "Wave Scale: " has 12
// characters, so 12 * 7 + 80 = 164. A negative descriptor width on a text control counts as 0.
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
// A real host would crash on a null panel; this one notes the call.
bool noPanel(HostPanel p, const char *operation) {
    // True tells the caller to return its own failure answer at once. The call is noted only while
    // there is a current host to note it in.
    if (p) return false;
    if (auto *o = currentPanels()) o->calledWithoutPanel(operation);
    return true;
}

void svcDestroy(HostPanel p) {
    if (noPanel(p, "destroy-panel")) return;
    if (auto *o = ownerOf(asPanel(p))) o->destroy(asPanel(p));
}
int svcOpen(HostPanel p, int flags) {
    if (noPanel(p, "open-panel")) return 0;
    auto *o = ownerOf(asPanel(p));
    return o ? o->open(asPanel(p), flags) : 0;
}
int svcPoll(HostPanel p, int) {
    // A null panel answers as a closed one does, so a module that loops until its panel closes
    // also stops here.
    if (noPanel(p, "poll-panel")) return -1;
    auto *o = ownerOf(asPanel(p));
    return o ? o->poll(asPanel(p)) : -1;
}
void svcSetAttribute(HostPanel p, int code, int *value) {
    if (noPanel(p, "set-panel-attribute")) return;
    if (auto *o = ownerOf(asPanel(p))) o->setAttribute(asPanel(p), code, value);
}
HostControl *svcAddControl(HostPanel p, const char *type, ControlDescriptor *desc, const char *label) {
    if (noPanel(p, "add-control")) return nullptr;
    auto *o = ownerOf(asPanel(p));
    Control *c = o ? o->addControl(asPanel(p), type, desc, label) : nullptr;
    // The module receives the address of the api member; asControl turns it back into the Control
    // on each callback.
    return c ? &c->api : nullptr;
}

} // namespace

// Which field holds the value depends on the type, so text and float are settled before the rest
// falls through to `integer`. Floats show 6 significant digits: 0.1234567 reads "0.123457".
std::string Control::valueText() const {
    if (isText()) return text;
    if (isFloat()) {
        return formatGeneral(floating, 6);
    }
    if (type == "ButtonControl") return "[button]";
    if (type == "BoolControl") return integer ? "[x]" : "[ ]";
    return std::to_string(integer);
}

std::string looseLabel(const std::string &label) {
    // Blanks and colons are stripped in whatever order they end the label, so "Size : " becomes
    // "size". Only A to Z are lowered; other bytes stay as they are, whatever the locale.
    std::string s = label;
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == ':')) s.pop_back();
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string controlKind(const Control &c) {
    static const std::pair<const char *, const char *> kKinds[] = {
        {"FloatControl", "float"},   {"NumControl", "integer"}, {"BoolControl", "checkbox"},   {"EditControl", "text"},
        {"ButtonControl", "button"}, {"InfoControl", "info"},   {"NumInfoControl", "counter"},
    };
    for (const auto &[type, kind] : kKinds)
        if (c.type == type) return kind;
    return c.type;
}

Control *Panel::find(const std::string &label) const {
    // A longer label starting with "@" is taken as a number and nothing else: "@0", "@foo" or a
    // number past the last control gives null without trying the labels.
    if (label.size() > 1 && label[0] == '@') {
        int n = 0;
        if (!parseInt(label.substr(1), n) || n < 1 || n > int(controls.size())) return nullptr;
        return controls[std::size_t(n - 1)].get();
    }
    // The exact pass comes first, so that "Size" and "size" on one panel can each be named, though
    // they are the same to the loose pass.
    const std::string want = rtrim(label);
    Control *found = nullptr;
    int exact = 0;
    for (const auto &c : controls)
        if (rtrim(c->label) == want) {
            found = c.get();
            ++exact;
        }
    if (exact > 1) return nullptr; // ambiguous: address it as @N
    if (found) return found;
    const std::string loose = looseLabel(label);
    // Without this, a label of only colons or blanks would loosely match a control that has no
    // label.
    if (loose.empty()) return nullptr;
    for (const auto &c : controls)
        if (looseLabel(c->label) == loose) {
            if (found) return nullptr;
            found = c.get();
        }
    return found;
}

// Serves the "did you mean" text after find has failed. Near means that the label contains the
// given text or is a few edits away: up to 2 for short texts, a third of the length for longer
// ones, so "wave scale" with 10 characters allows 3. Unlabelled controls are left out.
std::vector<const Control *> Panel::candidates(const std::string &label) const {
    std::vector<const Control *> named, near;
    const std::string loose = looseLabel(label);
    for (const auto &c : controls) {
        const std::string l = looseLabel(c->label);
        if (l.empty()) continue;
        if (rtrim(c->label) == rtrim(label) || l == loose)
            named.push_back(c.get());
        else if (!loose.empty() && (l.find(loose) != std::string::npos ||
                                    editDistance(l, loose) <= std::max<std::size_t>(2, loose.size() / 3)))
            near.push_back(c.get());
    }
    return named.size() > 1 ? named : near;
}

// The table lives on the heap and is filled once, so the pointer that services() returns stays the
// same for the life of this object.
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
    // Deletes the panels the module never destroyed. onDestroy is not called for them.
    for (Panel *p : live_) delete p;
}

const HostPanelServices *PanelHost::services() const { return &table_->services; }

// The screen size is read from the scene again at each call. The result points at a member that
// the next call overwrites.
const HostDisplayMetrics *PanelHost::metrics() {
    metrics_.width = owner_.scene().screenWidth;
    metrics_.height = owner_.scene().screenHeight;
    metrics_.pixel = 1;
    metrics_.text = kRowHeight;
    return &metrics_;
}

void PanelHost::calledWithoutPanel(const char *operation) {
    problems_.push_back(std::string(operation) + " called with no panel");
}

// live_ owns the panel through a raw pointer until destroy or the destructor deletes it. A null
// title becomes an empty one.
Panel *PanelHost::create(const char *title) {
    if (failCreate) return nullptr;
    auto *p = new Panel;
    p->title = title ? title : "";
    p->owner = this;
    live_.push_back(p);
    return p;
}

void PanelHost::destroy(Panel *p) {
    auto it = std::find(live_.begin(), live_.end(), p);
    if (it == live_.end()) return; // not ours, or destroyed twice
    // Called before anything is unlinked, so the observer can still read the panel and its
    // controls.
    if (onDestroy) onDestroy(*p);
    // A panel opened more than once has several entries, and each gets the final poll count.
    // Clearing the pointer matters because a later panel may be allocated at the same address and
    // would be taken for this one.
    for (auto &[panel, index] : openViews_)
        if (panel == p) {
            history_[index].polls = p->polls;
            panel = nullptr;
        }
    live_.erase(it);
    delete p;
}

// Searches from the newest open back, so a panel opened again maps to its latest record. SIZE_MAX
// means that it has no record.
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
    // Copied before onOpen and before any action, so it shows what the module itself put in the
    // controls.
    view.atOpen = viewControls(*p);
    history_.push_back(view);
    // An index, not a reference: a handler that opens another panel appends to history_, which may
    // move its elements.
    const std::size_t index = history_.size() - 1;
    openViews_.emplace_back(p, index);

    p->isOpen = true;
    p->blocking = view.blocking;
    p->closed = false;
    if (onOpen) onOpen(*p);
    // A non-blocking open takes nothing from the script. The panel stays open after the return
    // until poll reports it closed or it is destroyed.
    if (!view.blocking) {
        history_[index].result = 1;
        return 1;
    }

    ++depth_;
    int result = 0;
    // next_ is shared by nested opens. With Press, Set, Ok, Ok queued, this loop takes Press; if
    // the handler opens a second panel, that one takes Set and the first Ok, and this loop goes on
    // with the last Ok.
    for (;;) {
        // An empty script must end the loop, as no user will ever answer; the result is the same 0
        // as for Cancel.
        if (next_ >= script_.size()) {
            problems_.push_back("panel \"" + p->title + "\" ran out of script: cancelled");
            result = 0;
            break;
        }
        // Copied because a callback may push actions and move script_'s storage. next_ advances
        // before apply runs, so a nested open starts at the following action and does not repeat
        // this one.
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

// Carries out one Set, Assign or Press; open handles Ok and Cancel itself. An action that cannot
// be done adds a line to problems_ and the script goes on with the next.
bool PanelHost::apply(Panel *p, const PanelAction &given) {
    PanelAction a = given;
    if (a.kind == PanelAction::Assign) {
        const std::string text = a.label;
        // Tries each "=" in turn until the text on its left names one control. For a control
        // "Rate=Hz", the text "Rate=Hz=5" fails on "Rate", then splits into "Rate=Hz" and "5". For
        // a control "Name", "Name=a=b" splits at once and the value is "a=b".
        std::size_t eq = text.find('=');
        while (eq != std::string::npos && !p->find(text.substr(0, eq))) eq = text.find('=', eq + 1);
        if (eq == std::string::npos) {
            std::string labels;
            for (const auto &c : p->controls) {
                labels += labels.empty() ? "" : ", ";
                // A control without a label is listed as "@N", a form that find accepts.
                labels += c->label.empty() ? "@" + std::to_string(c->number) : "\"" + c->label + "\"";
            }
            // What the left side of each "=" could have meant.
            std::vector<const Control *> near;
            // Two left sides can suggest the same control, so it is added only if not yet in the
            // list.
            for (std::size_t at = text.find('='); at != std::string::npos; at = text.find('=', at + 1))
                for (const Control *c : p->candidates(text.substr(0, at)))
                    if (std::find(near.begin(), near.end(), c) == near.end()) near.push_back(c);
            std::string meant;
            for (std::size_t k = 0; k < near.size(); ++k)
                meant += (k == 0 ? "; did you mean " : ", ") +
                         ("@" + std::to_string(near[k]->number) + " \"" + near[k]->label + "\"");
            problems_.push_back("panel \"" + p->title + "\" has no single control named by \"" + text +
                                "\" before an \"=\"; its labels: " + labels + meant + (near.empty() ? "" : "?"));
            return true;
        }
        // From here an Assign is an ordinary Set, and shares its lookup and value checks.
        a = {PanelAction::Set, text.substr(0, eq), text.substr(eq + 1)};
    }
    Control *c = p->find(a.label);
    if (!c) {
        std::string problem = "panel \"" + p->title + "\" has no single control labelled \"" + a.label + "\"";
        const auto near = p->candidates(a.label);
        for (std::size_t k = 0; k < near.size(); ++k)
            problem += (k == 0 ? "; did you mean " : ", ") +
                       ("@" + std::to_string(near[k]->number) + " \"" + near[k]->label + "\"");
        problems_.push_back(problem + (near.empty() ? "" : "?"));
        return true;
    }
    if (a.kind == PanelAction::Press) {
        if (c->type != "ButtonControl") {
            problems_.push_back("\"" + a.label + "\" is not a button");
            return true;
        }
        // A refused press skips the handler and is not counted as a problem.
        if (onPress && !onPress(*p, *c)) return true;
        // The handler runs nested inside this open, as with the real host.
        if (c->handler) c->handler(&c->api, c->userData);
        return true;
    }
    // Writes only the field that the control's type reads back, and does not run the handler; a
    // press does that. Buttons, InfoControl and NumInfoControl fall to the last branch, as a user
    // could not type into them.
    bool ok = true;
    if (c->type == "EditControl")
        c->text = a.value;
    else if (c->type == "FloatControl")
        ok = parseFloat(a.value, c->floating);
    else if (c->type == "NumControl")
        ok = parseInt(a.value, c->integer);
    else if (c->type == "BoolControl")
        ok = parseBool(a.value, c->integer);
    else {
        problems_.push_back("\"" + a.label + "\" cannot be typed into");
        return true;
    }
    if (!ok) problems_.push_back("\"" + a.value + "\" is not a value for \"" + a.label + "\"");
    return true;
}

// Answers 1 while the panel is open and -1 once it is closed. The count goes up first, so
// closeNonBlockingAtPoll = 3 gives 1, 1, -1. It belongs to the panel and is not reset by another
// open.
int PanelHost::poll(Panel *p) {
    ++p->polls;
    const std::size_t index = historyIndex(p);
    if (index != SIZE_MAX) history_[index].polls = p->polls;
    if (!p->isOpen) return -1;
    // Blocking panels are not closed here; their own Ok or Cancel does that. When the poll limit
    // is reached, onPoll is not asked.
    if (!p->blocking && ((closeNonBlockingAtPoll && p->polls >= *closeNonBlockingAtPoll) || (onPoll && !onPoll(*p)))) {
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

Control *PanelHost::addControl(Panel *p, const char *type, const ControlDescriptor *desc, const char *label) {
    auto c = std::make_unique<Control>();
    c->api.draw = ctlDraw;
    c->api.get = ctlGet;
    c->api.set = ctlSet;
    c->panel = p;
    // find turns "@N" into index N - 1, so the number must follow the position in `controls`.
    c->number = int(p->controls.size()) + 1;
    c->type = type ? type : "";
    c->label = label ? label : "";
    // Copied, so the caller's descriptor need not outlive the call; a null one leaves the zeroed
    // default.
    if (desc) c->desc = *desc;
    // Starts one row above the top margin, so the first control lands at -10 + 20 = 10 and the
    // next at 30. If the module moves one down to 100, the following one goes to 120.
    int lowest = kTopMargin - kRowHeight;
    for (const auto &o : p->controls) lowest = std::max(lowest, o->y);
    c->x = kLeftMargin;
    c->y = lowest + kRowHeight;
    // Must come after type, label and desc are set, since the width is worked out from all three.
    c->w = defaultWidth(*c);
    // The vector holds pointers, so a Control keeps its address as more are added; the module
    // holds on to that address.
    p->controls.push_back(std::move(c));
    return p->controls.back().get();
}

// Runs before get and setValue touch the record's value, whose meaning depends on the tag. A
// VALUE_FLOAT record for CTL_X is refused, because its bits would be read as an integer. The
// caller must set the tag for get as well.
bool PanelHost::recordFits(const Control *c, const char *call, int attribute, const ValueRecord *v) {
    const int32_t tag = v->type;
    bool fits = false;
    if (tag == VALUE_TEXT || tag == VALUE_INT || tag == VALUE_FLOAT) {
        switch (attribute) {
        case CTL_X:
        case CTL_Y:
        case CTL_W:
        case CTL_EVENT:
        case CTL_USERDATA: fits = tag == VALUE_INT; break;
        // Text controls take text only; the others take an integer or a float, which get and
        // setValue convert.
        case CTL_VALUE: fits = c->isText() == (tag == VALUE_TEXT); break;
        default: fits = true; break; // an attribute the host ignores anyway
        }
    }
    if (!fits)
        problems_.push_back(std::string(call) + " attribute " + std::to_string(attribute) + " of \"" + c->label +
                            "\" (" + c->type + ", control " + std::to_string(c->number) + ") on panel \"" +
                            (c->panel ? c->panel->title : std::string()) + "\": value record type " +
                            std::to_string(tag) + " refused");
    return fits;
}

void PanelHost::get(Control *c, int attribute, ValueRecord *v) {
    if (!v || !recordFits(c, "get-control", attribute, v)) return;
    switch (attribute) {
    case CTL_X: v->value.integer = c->x; return;
    case CTL_Y: v->value.integer = c->y; return;
    case CTL_W: v->value.integer = c->w; return;
    // Handler and user data travel as integers wide enough for a pointer; setValue casts them
    // back.
    case CTL_EVENT: v->value.integer = reinterpret_cast<intptr_t>(c->handler); return;
    case CTL_USERDATA: v->value.integer = reinterpret_cast<intptr_t>(c->userData); return;
    case CTL_VALUE: break;
    default: return;
    }
    switch (v->type) {
    case VALUE_TEXT: {
        char *buf = v->value.text.buf;
        const int len = v->value.text.bufLen;
        // A length of 0 must stop here, since the subtraction below would wrap to a huge size.
        if (!buf || len <= 0) return;
        // bufLen includes the terminator: with 5, the text "abcdef" is cut to "abcd" and a zero
        // byte.
        const std::size_t n = std::min<std::size_t>(c->text.size(), std::size_t(len) - 1);
        std::memcpy(buf, c->text.data(), n);
        buf[n] = '\0';
        return;
    }
    case VALUE_INT:
        v->value.integer = c->isFloat() ? int(std::clamp(c->floating, double(INT_MIN), double(INT_MAX))) : c->integer;
        if (c->isFloat() && std::isnan(c->floating)) v->value.integer = 0;
        return;
    case VALUE_FLOAT: v->value.floating = c->isFloat() ? c->floating : double(c->integer); return;
    default: return;
    }
}

void PanelHost::setValue(Control *c, int attribute, const ValueRecord *v) {
    if (!v || !recordFits(c, "set-control", attribute, v)) return;
    switch (attribute) {
    case CTL_X: c->x = int(v->value.integer); return;
    case CTL_Y: c->y = int(v->value.integer); return;
    case CTL_W: c->w = int(v->value.integer); return;
    case CTL_EVENT: c->handler = reinterpret_cast<ControlEventFunc>(v->value.integer); return;
    case CTL_USERDATA: c->userData = reinterpret_cast<void *>(v->value.integer); return;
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
        // Both number fields are set whatever the control's type, so the one that type reads is up
        // to date.
        c->integer = int(v->value.integer);
        c->floating = c->integer;
        return;
    case VALUE_FLOAT:
        c->floating = v->value.floating;
        // Drops the fraction, so 2.7 stores 2, and holds large values at the int limits. NaN is
        // tested first because converting it to int is undefined.
        c->integer =
            std::isnan(v->value.floating) ? 0 : int(std::clamp(v->value.floating, double(INT_MIN), double(INT_MAX)));
        return;
    default: return;
    }
}

// Nothing is painted: the request is counted and passed to onDraw, and the mode is ignored.
void PanelHost::draw(Control *c, int) {
    ++c->draws;
    if (onDraw) onDraw(*c);
}

// The views are copies that do not point into the panel, so history_ can keep them after the panel
// is destroyed.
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
    // Sorts a list of pointers, leaving the panel's own order and so the "@N" numbers alone.
    // Controls at the same spot stay in the order they were added.
    std::stable_sort(order.begin(), order.end(),
                     [](const Control *a, const Control *b) { return a->y != b->y ? a->y < b->y : a->x < b->x; });
    std::string s = "[" + p.title + "]\n";
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Control &c = *order[i];
        // Only an equal y makes a row; one pixel of difference starts a new line. A float 5
        // labelled "Size: " beside a ticked box "Loop" reads "  Size: 5   [x] Loop".
        const bool sameRow = i > 0 && order[i - 1]->y == c.y;
        s += sameRow ? "   " : "  ";
        if (c.type == "ButtonControl")
            s += "<" + c.label + ">";
        else if (c.type == "BoolControl")
            s += c.valueText() + " " + c.label;
        else
            s += c.label + c.valueText();
        if (i + 1 == order.size() || order[i + 1]->y != c.y) s += "\n";
    }
    return s;
}

} // namespace host
