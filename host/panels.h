// "LWPanelServices", headless and scriptable.
//
// Panels and controls behave as the host's would (titles, attributes,
// values through ValueRecord, user data and event handlers), but nothing is
// shown: a blocking open consumes actions from a script instead of waiting
// for a user. Actions are taken in order by whichever blocking open is
// innermost, so a button whose handler opens a nested panel hands the
// following actions to that panel until its own OK or Cancel. A blocking
// open that runs out of actions is cancelled (and noted in problems()).
//
// Default placement: controls stack down a left margin, each one row below
// the lowest control so far; the width follows the label and the type.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "abi/host_api.h"

namespace host {

class Host;
struct Panel;

inline constexpr int kLeftMargin = 10;
inline constexpr int kTopMargin = 10;
inline constexpr int kRowHeight = 20;
inline constexpr int kCharWidth = 7;

struct Control {
    HostControl api{}; // what the module holds; first, so the two convert
    Panel *panel = nullptr;
    int number = 0; // 1-based, in the order added
    std::string type;
    std::string label;
    ControlDescriptor desc{};
    int x = 0, y = 0, w = 0;
    double floating = 0.0; // FloatControl
    int integer = 0;       // NumControl, NumInfoControl, BoolControl, ButtonControl
    std::string text;      // EditControl, InfoControl
    void *userData = nullptr;
    ControlEventFunc handler = nullptr;
    int draws = 0;

    bool isText() const { return type == "EditControl" || type == "InfoControl"; }
    bool isFloat() const { return type == "FloatControl"; }
    // The value as the panel shows it.
    std::string valueText() const;
};

struct Panel {
    std::string title;
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<std::unique_ptr<Control>> controls;
    bool isOpen = false;
    bool blocking = false;
    bool closed = false; // the user closed a non-blocking panel
    int polls = 0;
    class PanelHost *owner = nullptr;

    // "@N" for the N-th control; else the label as shown, trailing blanks
    // optional; else, when that names none, the label without its trailing
    // colon and blanks, in any case ("wave scale" for "Wave Scale: "). Null
    // when it names none or several.
    Control *find(const std::string &label) const;
    // What a label that named none or several could have meant: the controls
    // it names loosely when several, else those whose labels come near it.
    std::vector<const Control *> candidates(const std::string &label) const;
};

// A label as the loose match compares it: no trailing colon or blanks, lower case.
std::string looseLabel(const std::string &label);
// The kind of a control as a user reads it: "float", "integer", "checkbox",
// "text", "button", "info", "counter" (or its type).
std::string controlKind(const Control &c);

// What one control looked like; kept in the history.
struct ControlView {
    std::string type, label, value;
    int x = 0, y = 0, w = 0;
};

struct PanelView {
    std::string title;
    int x = 0, y = 0, w = 0, h = 0;
    bool blocking = false;
    std::vector<ControlView> atOpen;  // as the open found them
    std::vector<ControlView> atClose; // after the script's actions (blocking only)
    int result = 0;                   // what open answered
    int polls = 0;                    // poll-panel calls before destroy
};

struct PanelAction {
    // Assign: `label` holds "LABEL=VALUE" as a user typed it, split when the
    // panel is open, at the first "=" whose left side names one of its
    // controls, so that both a label and a value may contain "=".
    enum Kind { Set, Press, Ok, Cancel, Assign } kind = Ok;
    std::string label; // label as shown, or "@N" for the N-th control added
    std::string value; // Set only
};

class PanelHost {
public:
    explicit PanelHost(Host &owner);
    ~PanelHost();
    PanelHost(const PanelHost &) = delete;
    PanelHost &operator=(const PanelHost &) = delete;

    const HostPanelServices *services() const;

    // ---- Script -------------------------------------------------------
    void set(const std::string &label, const std::string &value) { push({PanelAction::Set, label, value}); }
    void assign(const std::string &labelEqualsValue) { push({PanelAction::Assign, labelEqualsValue, {}}); }
    void press(const std::string &label) { push({PanelAction::Press, label, {}}); }
    void ok() { push({PanelAction::Ok, {}, {}}); }
    void cancel() { push({PanelAction::Cancel, {}, {}}); }
    void push(PanelAction a) { script_.push_back(std::move(a)); }
    std::size_t pending() const { return script_.size() - next_; }
    void clearScript() {
        script_.clear();
        next_ = 0;
    }
    // Non-blocking panels report themselves closed from their n-th poll on
    // (n counts from 1 per panel); nullopt leaves them open.
    std::optional<int> closeNonBlockingAtPoll;
    // When set, create-panel answers null, as a host that cannot make one.
    bool failCreate = false;

    // Actions that could not be carried out, opens that ran out of script,
    // control calls whose value record was refused, and panel calls made
    // with no panel (a null that create-panel answered, say).
    const std::vector<std::string> &problems() const { return problems_; }

    // ---- Observation ------------------------------------------------------
    const std::vector<PanelView> &history() const { return history_; }
    void clearHistory() { history_.clear(); }
    const std::vector<Panel *> &live() const { return live_; } // created, not destroyed
    int depth() const { return depth_; }                       // blocking opens in progress
    std::function<void(const Panel &)> onOpen;
    std::function<void(const Control &)> onDraw;
    std::function<void(const Panel &)> onDestroy;
    // Asked at every poll of an open non-blocking panel; false closes it as
    // the user would, so that a watching tool can stop a status panel's run.
    std::function<bool(const Panel &)> onPoll;
    // Asked before a scripted press runs the button's handler; false leaves
    // it unpressed, so that a tool can refuse what the press would write.
    std::function<bool(const Panel &, const Control &)> onPress;

    // ---- Services (the C table calls these) ---------------------------
    Panel *create(const char *title);
    void destroy(Panel *p);
    int open(Panel *p, int flags);
    int poll(Panel *p);
    void setAttribute(Panel *p, int code, const int *value);
    Control *addControl(Panel *p, const char *type, const ControlDescriptor *desc, const char *label);
    void get(Control *c, int attribute, ValueRecord *v);
    void setValue(Control *c, int attribute, const ValueRecord *v);
    void draw(Control *c, int mode);
    const HostDisplayMetrics *metrics();
    void calledWithoutPanel(const char *operation);

private:
    bool apply(Panel *p, const PanelAction &a); // false: the action closes the panel
    // A record of a kind the host does not know, or not the attribute's
    // kind, is refused and noted in problems(); the control stays as it was.
    bool recordFits(const Control *c, const char *call, int attribute, const ValueRecord *v);
    std::size_t historyIndex(const Panel *p) const;

    Host &owner_;
    struct Table;
    std::unique_ptr<Table> table_;
    std::vector<PanelAction> script_;
    std::size_t next_ = 0;
    std::vector<std::string> problems_;
    std::vector<PanelView> history_;
    std::vector<std::pair<const Panel *, std::size_t>> openViews_;
    std::vector<Panel *> live_;
    int depth_ = 0;
    HostDisplayMetrics metrics_{};
};

std::vector<ControlView> viewControls(const Panel &p);
// "Fluid Parameters" then one "  label: value" line per control.
std::string describePanel(const Panel &p);

} // namespace host
