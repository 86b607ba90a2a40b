// The headless "LWPanelServices": controls and their values, placement,
// and the script that stands in for the user.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/harness.h"

namespace {

// The panel services as the module reaches them.
struct Panels {
    // Declared before svc because members are built in declaration order: the host has to exist
    // when svc's initialiser calls the static lookup, which takes no host argument.
    host::Host host;
    const HostPanelServices *svc;
    Panels() : svc(static_cast<const HostPanelServices *>(host::Host::globalLookup(host::kPanelServices, 0))) {}

    HostControl *add(HostPanel p, const char *type, const char *label, int descType, int width = 0) {
        ControlDescriptor d{descType, width};
        return svc->addControl(p, type, &d, label);
    }
    // Reads positions and values alike, since both travel in integer records. A refused get leaves
    // the record untouched, so a wrong attribute would come back as the record's starting value
    // and not as an error here.
    static int getInt(HostControl *c, int attr) {
        ValueRecord v{VALUE_INT, {}};
        c->get(c, attr, &v);
        return v.value.integer;
    }
    static void setInt(HostControl *c, int attr, int value) {
        ValueRecord v{VALUE_INT, {}};
        v.value.integer = value;
        c->set(c, attr, &v);
    }
    static double getFloat(HostControl *c) {
        ValueRecord v{VALUE_FLOAT, {}};
        c->get(c, CTL_VALUE, &v);
        return v.value.floating;
    }
    static void setFloat(HostControl *c, double value) {
        ValueRecord v{VALUE_FLOAT, {}};
        v.value.floating = value;
        c->set(c, CTL_VALUE, &v);
    }
    static void setText(HostControl *c, const char *text, int len) {
        ValueRecord v{VALUE_TEXT, {}};
        v.value.text.buf = const_cast<char *>(text);
        v.value.text.bufLen = len;
        c->set(c, CTL_VALUE, &v);
    }
    // Fills the buffer with '#' first, so that a test can tell bytes the host wrote from bytes it
    // left alone. room is what the host is told it may use and must stay within the 64 bytes of
    // buf. Eight bytes are returned by count, as a plain C string conversion would stop at the
    // first NUL.
    static std::string getText(HostControl *c, int room) {
        char buf[64];
        std::memset(buf, '#', sizeof buf);
        ValueRecord v{VALUE_TEXT, {}};
        v.value.text.buf = buf;
        v.value.text.bufLen = room;
        c->get(c, CTL_VALUE, &v);
        return std::string(buf, 8);
    }
};

TEST(PanelServices, ControlsStackDownTheLeftMarginAndKeepWhereTheyAreMoved) {
    Panels t;
    HostPanel p = t.svc->create("Fluid Parameters", t.svc);
    ASSERT_NE(p, nullptr);
    HostControl *a = t.add(p, "FloatControl", "Minimum X: ", CONTROL_DESC_FLOAT);
    HostControl *b = t.add(p, "FloatControl", "Maximum X: ", CONTROL_DESC_FLOAT);
    EXPECT_EQ(Panels::getInt(a, CTL_X), host::kLeftMargin);
    EXPECT_EQ(Panels::getInt(a, CTL_Y), host::kTopMargin);
    EXPECT_EQ(Panels::getInt(b, CTL_Y), host::kTopMargin + host::kRowHeight);
    EXPECT_GT(Panels::getInt(a, CTL_W), 0);
    // Moved beside a: the next default control goes below the lowest one.
    Panels::setInt(b, CTL_X, Panels::getInt(a, CTL_X) + Panels::getInt(a, CTL_W));
    Panels::setInt(b, CTL_Y, Panels::getInt(a, CTL_Y));
    HostControl *c = t.add(p, "NumControl", "Number: ", CONTROL_DESC_INT);
    // b left the second row for the first, so c takes the freed second row, one row height below
    // the top margin. Placement by the number of controls would have given two row heights.
    EXPECT_EQ(Panels::getInt(c, CTL_Y), host::kTopMargin + host::kRowHeight);
    EXPECT_EQ(Panels::getInt(b, CTL_X), host::kLeftMargin + Panels::getInt(a, CTL_W));

    // One variable carries both attributes by pointer, so the host has to read it during each
    // call: x must still be 302 at the end although v has become 420.
    int v = 302;
    t.svc->setAttribute(p, PAN_X, &v);
    v = 420;
    t.svc->setAttribute(p, PAN_W, &v);
    t.svc->setAttribute(p, PAN_H, nullptr); // ignored
    const auto *m = t.svc->draw->displayMetrics();
    EXPECT_EQ(m->width, 1024);
    EXPECT_EQ(m->height, 768);
    t.host.scene().screenWidth = 399;
    EXPECT_EQ(t.svc->draw->displayMetrics()->width, 399);
    ASSERT_EQ(t.host.panels().live().size(), 1u);
    EXPECT_EQ(t.host.panels().live()[0]->x, 302);
    EXPECT_EQ(t.host.panels().live()[0]->w, 420);
    t.svc->destroy(p);
    EXPECT_TRUE(t.host.panels().live().empty());
}

TEST(PanelServices, ValuesTravelThroughValueRecords) {
    Panels t;
    HostPanel p = t.svc->create("Values", t.svc);
    HostControl *edit = t.add(p, "EditControl", "Name: ", CONTROL_DESC_TEXT, 40);
    HostControl *num = t.add(p, "NumControl", "Count: ", CONTROL_DESC_INT);
    HostControl *flt = t.add(p, "FloatControl", "Scale: ", CONTROL_DESC_FLOAT);
    HostControl *box = t.add(p, "BoolControl", "On", CONTROL_DESC_BOOL);

    // Set copies the given length; get copies up to room - 1 and a NUL.
    Panels::setText(edit, "Ondara.velXYZ", 10);
    EXPECT_EQ(Panels::getText(edit, 40), std::string("Ondara.v"));
    // Room for five gives four characters and the NUL; the last three bytes keep their '#'. The
    // length 8 is spelled out because the literal holds a NUL.
    EXPECT_EQ(Panels::getText(edit, 5), std::string("Onda\0###", 8));
    EXPECT_EQ(Panels::getText(edit, 0), std::string("########"));
    Panels::setText(edit, "ab\0cd", 5); // never past a terminator
    EXPECT_EQ(Panels::getText(edit, 40).substr(0, 3), std::string("ab\0", 3));
    Panels::setText(edit, nullptr, 5);
    EXPECT_EQ(Panels::getText(edit, 40)[0], '\0');

    Panels::setInt(num, CTL_VALUE, -17);
    EXPECT_EQ(Panels::getInt(num, CTL_VALUE), -17);
    Panels::setFloat(flt, 0.1);
    // 0.1 has no exact binary form, so equality holds only if the value stays a double all the
    // way; a trip through float would return about 0.100000001.
    EXPECT_EQ(Panels::getFloat(flt), 0.1);
    Panels::setInt(box, CTL_VALUE, 1);
    EXPECT_EQ(Panels::getInt(box, CTL_VALUE), 1);

    // User data travels in the integer record, which is pointer-wide.
    int marker = 0;
    ValueRecord ud{VALUE_INT, {}};
    ud.value.integer = reinterpret_cast<intptr_t>(&marker);
    num->set(num, CTL_USERDATA, &ud);
    // Cleared before the read, so a match can only come from the host and not from what the record
    // still held.
    ud.value.integer = 0;
    num->get(num, CTL_USERDATA, &ud);
    EXPECT_EQ(reinterpret_cast<int *>(ud.value.integer), &marker);
    EXPECT_TRUE(t.host.panels().problems().empty()) << t.host.panels().problems()[0];
    t.svc->destroy(p);
}

// The host knows three record kinds; anything else, or a kind that does not
// fit the attribute, is refused, noted, and leaves the control as it was.
TEST(PanelServices, RecordsOfAnotherKindAreRefusedAndNoted) {
    Panels t;
    HostPanel p = t.svc->create("Values", t.svc);
    HostControl *num = t.add(p, "NumControl", "Count: ", CONTROL_DESC_INT);
    HostControl *edit = t.add(p, "EditControl", "Name: ", CONTROL_DESC_TEXT, 40);
    Panels::setInt(num, CTL_VALUE, 5);
    Panels::setText(edit, "Duck", 4);
    // References to the host's own control records, in creation order, let the loop check the
    // state directly instead of through get, which is itself under test. They are used only before
    // the panel is destroyed.
    const host::Control &n = *t.host.panels().live()[0]->controls[0];
    const host::Control &e = *t.host.panels().live()[0]->controls[1];
    int marker = 0;
    struct Case {
        HostControl *control;
        int attribute;
        int32_t tag;
    };
    // The rows are of two sorts: tags 0, 4 and 99, which are no known kind, and known kinds on an
    // attribute that wants another one, such as text for a NumControl's value or an integer for an
    // EditControl's.
    const Case cases[] = {
        {num, CTL_USERDATA, 4},
        {num, CTL_USERDATA, 0},
        {num, CTL_USERDATA, 99},
        {num, CTL_EVENT, 4},
        {num, CTL_EVENT, VALUE_FLOAT},
        {num, CTL_X, VALUE_FLOAT},
        {num, CTL_Y, VALUE_TEXT},
        {num, CTL_W, 4},
        {num, CTL_VALUE, 4},
        {num, CTL_VALUE, 0},
        {num, CTL_VALUE, VALUE_TEXT},
        {edit, CTL_VALUE, VALUE_INT},
        {edit, CTL_VALUE, VALUE_FLOAT},
        {edit, CTL_USERDATA, VALUE_TEXT},
    };
    auto &s = t.host.panels();
    // Each row adds two notes, one for set and one for get, so the count ends at 28 for the 14
    // rows. The increments sit inside the assertions, which evaluate their arguments once.
    std::size_t noted = 0;
    for (const auto &c : cases) {
        const std::string what = std::to_string(c.attribute) + " with type " + std::to_string(c.tag);
        // A pointer in every view of the value, so no member of it slips through.
        ValueRecord v{c.tag, {}};
        v.value.integer = reinterpret_cast<intptr_t>(&marker);
        c.control->set(c.control, c.attribute, &v);
        EXPECT_EQ(n.x, host::kLeftMargin) << what;
        EXPECT_EQ(n.y, host::kTopMargin) << what;
        EXPECT_EQ(n.integer, 5) << what;
        EXPECT_EQ(e.text, "Duck") << what;
        EXPECT_EQ(n.userData, nullptr) << what;
        EXPECT_EQ(n.handler, nullptr) << what;
        EXPECT_EQ(e.userData, nullptr) << what;
        ASSERT_EQ(s.problems().size(), ++noted) << what;
        EXPECT_NE(s.problems().back().find("set-control attribute " + std::to_string(c.attribute)), std::string::npos)
            << s.problems().back();
        EXPECT_NE(s.problems().back().find("type " + std::to_string(c.tag) + " refused"), std::string::npos)
            << s.problems().back();
        // get-control refuses the same records and leaves them untouched.
        c.control->get(c.control, c.attribute, &v);
        EXPECT_EQ(v.value.integer, reinterpret_cast<intptr_t>(&marker)) << what;
        ASSERT_EQ(s.problems().size(), ++noted) << what;
        EXPECT_NE(s.problems().back().find("get-control"), std::string::npos) << s.problems().back();
    }
    t.svc->destroy(p);
}

// The state a handler shares with its test, reached through the control's user data pointer. The
// two -1 values mean that the handler has not run; 0 would not do, as it is also what a cancelled
// panel returns.
struct Clicks {
    const HostPanelServices *svc = nullptr;
    int presses = 0;
    int depthInside = -1;
    int nestedResult = -1;
    host::PanelHost *panels = nullptr;
};

void countPress(HostControl *, void *data) {
    auto *c = static_cast<Clicks *>(data);
    ++c->presses;
    c->depthInside = c->panels->depth();
}

// Runs the whole life of a second panel inside the press, while the outer open is still on the
// call stack. The blocking open returns only after the script closes this panel, so its result can
// be stored before the panel is destroyed.
void openNested(HostControl *, void *data) {
    auto *c = static_cast<Clicks *>(data);
    HostPanel p = c->svc->create("Advanced Fluid Parameters", c->svc);
    ControlDescriptor d{CONTROL_DESC_FLOAT, 0};
    c->svc->addControl(p, "FloatControl", &d, "Damping: ");
    c->nestedResult = c->svc->open(p, PANEL_BLOCKING);
    c->svc->destroy(p);
}

// Both pointers travel as integers through the same record, the data first and the function
// second, so the handler is not attached before its data is. The data must outlive each open that
// can press the button.
void attachHandler(HostControl *button, ControlEventFunc f, void *data) {
    ValueRecord v{VALUE_INT, {}};
    v.value.integer = reinterpret_cast<intptr_t>(data);
    button->set(button, CTL_USERDATA, &v);
    v.value.integer = reinterpret_cast<intptr_t>(f);
    button->set(button, CTL_EVENT, &v);
}

// The script is queued in full before the first open. That open takes the actions up to the OK and
// leaves the Cancel for the second one.
TEST(PanelScript, SetPressOkAndCancel) {
    Panels t;
    Clicks clicks{t.svc, 0, -1, -1, &t.host.panels()};
    HostPanel p = t.svc->create("Fluid Parameters", t.svc);
    HostControl *minX = t.add(p, "FloatControl", "Minimum X: ", CONTROL_DESC_FLOAT);
    HostControl *gridX = t.add(p, "NumControl", "Number of X, Z displacement points: ", CONTROL_DESC_INT);
    HostControl *gridZ = t.add(p, "NumControl", "", CONTROL_DESC_INT);
    HostControl *prefix = t.add(p, "EditControl", "Effector Object(s) Prefix: ", CONTROL_DESC_TEXT, 40);
    HostControl *box = t.add(p, "BoolControl", "Precalculate Surface", CONTROL_DESC_BOOL);
    HostControl *button = t.add(p, "ButtonControl", "Auto Configuration", CONTROL_DESC_INT);
    attachHandler(button, countPress, &clicks);

    auto &s = t.host.panels();
    s.set("Minimum X:", "2.5"); // trailing blank optional
    s.set("Number of X, Z displacement points: ", "12");
    // "@3" addresses a control by its creation number, counted from 1, so it reaches gridZ, whose
    // label is empty.
    s.set("@3", "7"); // the unlabelled control beside it
    s.set("Effector Object(s) Prefix:", "Duck");
    s.set("Precalculate Surface", "on");
    s.press("Auto Configuration");
    s.ok();
    s.cancel();
    EXPECT_NE(t.svc->open(p, PANEL_BLOCKING), 0);
    EXPECT_EQ(Panels::getFloat(minX), 2.5);
    EXPECT_EQ(Panels::getInt(gridX, CTL_VALUE), 12);
    EXPECT_EQ(Panels::getInt(gridZ, CTL_VALUE), 7);
    EXPECT_EQ(Panels::getText(prefix, 40).substr(0, 5), std::string("Duck\0", 5));
    EXPECT_EQ(Panels::getInt(box, CTL_VALUE), 1);
    EXPECT_EQ(clicks.presses, 1);
    EXPECT_EQ(clicks.depthInside, 1);             // ran inside the open
    EXPECT_EQ(t.svc->open(p, PANEL_BLOCKING), 0); // the Cancel
    EXPECT_TRUE(s.problems().empty()) << s.problems()[0];

    ASSERT_EQ(s.history().size(), 2u);
    // Each open leaves one record with the values as text before and after its actions: minX goes
    // from "0" to "2.5", and the OK gives result 1.
    EXPECT_EQ(s.history()[0].atOpen[0].value, "0");
    EXPECT_EQ(s.history()[0].atClose[0].value, "2.5");
    EXPECT_EQ(s.history()[0].result, 1);
    t.svc->destroy(p);
}

TEST(PanelScript, ProblemsAreReportedAndAnExhaustedScriptCancels) {
    Panels t;
    HostPanel p = t.svc->create("P", t.svc);
    t.add(p, "NumControl", "", CONTROL_DESC_INT);
    t.add(p, "NumControl", "", CONTROL_DESC_INT);
    t.add(p, "FloatControl", "F: ", CONTROL_DESC_FLOAT);
    t.add(p, "InfoControl", "", CONTROL_DESC_TEXT, 5);
    auto &s = t.host.panels();
    s.set("", "1");        // two unlabelled controls: ambiguous
    s.set("Nothing", "1"); // no such control
    s.set("F:", "abc");    // not a number
    s.press("F:");         // not a button
    s.set("@4", "x");      // an info control
    // Five actions fail and add one note each; the sixth comes from the script running out without
    // an OK or Cancel. The open then ends as a cancel and returns 0.
    EXPECT_EQ(t.svc->open(p, PANEL_BLOCKING), 0);
    EXPECT_EQ(s.problems().size(), 6u);
    t.svc->destroy(p);
}

// "LABEL=VALUE" as typed splits at the first "=" whose left side names a
// control of the open panel: labels and values may both hold "=".
TEST(PanelScript, AssignSplitsAtTheFirstEqualsThatNamesAControl) {
    struct Case {
        const char *typed;
        int control;       // 1-based; 0: refused
        const char *shown; // refused: what it could have meant, after the labels
    };
    // The first row is split at its third "=": "Damping (0" and "Damping (0=none, 1" name no
    // control, while the text before the last "=" does, leaving 0.25. In the fourth row the first
    // "=" already matches, so the value keeps the other one, as "a=b.vel".
    const Case cases[] = {
        {"Damping (0=none, 1=normal): =0.25", 1, "0.25"},
        {"Damping (0=none, 1=normal):=0.5", 1, "0.5"}, // trailing blank optional
        {"@1=2", 1, "2"},
        {"Velocity file name: =a=b.vel", 2, "a=b.vel"},
        {"Velocity file name:==x", 2, "=x"},
        {"Mode=fast=1", 3, "fast=1"}, // "Mode" comes first, as a plain split would take it
        {"@4=on", 4, "[x]"},
        {"Damping (0=none)=1", 0, "; did you mean @1 \"Damping (0=none, 1=normal): \"?"},
        {"Nothing=1", 0, ""},
        {"=1", 5, "1"}, // the one unlabelled control
    };
    // A fresh host for each row starts with no problems and no history, so the checks can count
    // from zero.
    for (const auto &c : cases) {
        Panels t;
        HostPanel p = t.svc->create("Advanced Fluid Parameters", t.svc);
        t.add(p, "FloatControl", "Damping (0=none, 1=normal): ", CONTROL_DESC_FLOAT);
        t.add(p, "EditControl", "Velocity file name: ", CONTROL_DESC_TEXT, 40);
        t.add(p, "EditControl", "Mode", CONTROL_DESC_TEXT, 40);
        t.add(p, "BoolControl", "Mode=fast", CONTROL_DESC_BOOL);
        t.add(p, "NumControl", "", CONTROL_DESC_INT);
        auto &s = t.host.panels();
        s.assign(c.typed);
        s.ok();
        // A refused assignment does not end the panel: the OK still follows, and the open returns
        // 1 in every row.
        EXPECT_EQ(t.svc->open(p, PANEL_BLOCKING), 1) << c.typed;
        const auto &view = s.history().at(0);
        if (c.control) {
            EXPECT_TRUE(s.problems().empty()) << c.typed << ": " << s.problems()[0];
            EXPECT_EQ(view.atClose.at(std::size_t(c.control - 1)).value, c.shown) << c.typed;
        } else {
            ASSERT_EQ(s.problems().size(), 1u) << c.typed;
            EXPECT_EQ(s.problems()[0], "panel \"Advanced Fluid Parameters\" has no single control named by \"" +
                                           std::string(c.typed) +
                                           "\" before an \"=\"; its labels: \"Damping (0=none, 1=normal): \", "
                                           "\"Velocity file name: \", \"Mode\", \"Mode=fast\", @5" +
                                           c.shown);
            for (std::size_t k = 0; k < view.atOpen.size(); ++k)
                EXPECT_EQ(view.atClose[k].value, view.atOpen[k].value) << c.typed;
        }
        t.svc->destroy(p);
    }
}

TEST(PanelScript, NestedPanelsTakeTheFollowingActionsUntilTheirOwnClose) {
    Panels t;
    Clicks clicks{t.svc, 0, -1, -1, &t.host.panels()};
    HostPanel p = t.svc->create("Fluid Parameters", t.svc);
    HostControl *minX = t.add(p, "FloatControl", "Minimum X: ", CONTROL_DESC_FLOAT);
    HostControl *adv = t.add(p, "ButtonControl", "Advanced Parameters", CONTROL_DESC_INT);
    attachHandler(adv, openNested, &clicks);
    auto &s = t.host.panels();
    // The press opens the nested panel inside the outer open, so the next two actions go to it.
    // Its OK hands the script back, and the remaining set and Cancel apply to the outer panel.
    s.press("Advanced Parameters");
    s.set("Damping:", "2");
    s.ok();                    // closes the nested panel
    s.set("Minimum X: ", "5"); // back on the outer one
    s.cancel();
    EXPECT_EQ(t.svc->open(p, PANEL_BLOCKING), 0);
    EXPECT_EQ(clicks.nestedResult, 1);
    // Cancel decides the result only: the 5 set before it stays in the control.
    EXPECT_EQ(Panels::getFloat(minX), 5.0);
    EXPECT_EQ(s.pending(), 0u);
    // Records are in order of opening, not of closing, so the nested panel comes second although
    // it closed first.
    ASSERT_EQ(s.history().size(), 2u);
    EXPECT_EQ(s.history()[1].title, "Advanced Fluid Parameters");
    EXPECT_EQ(s.history()[1].atClose[0].value, "2");
    EXPECT_TRUE(s.problems().empty());
    t.svc->destroy(p);
}

TEST(PanelScript, NonBlockingPanelsAreClosedAtTheChosenPoll) {
    Panels t;
    auto &s = t.host.panels();
    int draws = 0;
    s.onDraw = [&](const host::Control &c) { draws += c.type == "NumInfoControl"; };
    HostPanel p = t.svc->create("Precalculation Status", t.svc);
    HostControl *counter = t.add(p, "NumInfoControl", "Frame number: ", CONTROL_DESC_INT);
    EXPECT_LT(t.svc->poll(p, 0), 0); // not open yet
    // The poll before open counts too, as number 1. The two after open are 2 and 3 and succeed,
    // the next is number 4 and reports the panel closed, and the last makes 5, the figure the
    // history shows.
    s.closeNonBlockingAtPoll = 4;
    EXPECT_NE(t.svc->open(p, PANEL_NONBLOCKING), 0);
    EXPECT_EQ(s.depth(), 0);
    EXPECT_GE(t.svc->poll(p, 0), 0);
    EXPECT_GE(t.svc->poll(p, 0), 0);
    Panels::setInt(counter, CTL_VALUE, 7);
    counter->draw(counter, 1);
    EXPECT_LT(t.svc->poll(p, 0), 0);
    EXPECT_LT(t.svc->poll(p, 0), 0);
    // The one draw is the explicit call: neither setting the value nor opening the panel runs the
    // callback for this control.
    EXPECT_EQ(draws, 1);
    t.svc->destroy(p);
    ASSERT_EQ(s.history().size(), 1u);
    EXPECT_FALSE(s.history()[0].blocking);
    EXPECT_EQ(s.history()[0].polls, 5);

    // Left open unless asked.
    s.closeNonBlockingAtPoll.reset();
    p = t.svc->create("Precalculation Status", t.svc);
    t.svc->open(p, PANEL_NONBLOCKING);
    for (int i = 0; i < 100; ++i) ASSERT_GE(t.svc->poll(p, 0), 0);
    t.svc->destroy(p);
}

} // namespace

// An exact label (trailing blanks optional) wins over a loose one; a loose
// one (no trailing colon, any case) names a control only when it names one.
TEST(PanelLabels, ExactBeforeLooseAndAmbiguityListsTheCandidates) {
    Panels t;
    HostPanel p = t.svc->create("Speeds", t.svc);
    t.add(p, "FloatControl", "Speed: ", CONTROL_DESC_FLOAT);
    t.add(p, "FloatControl", "SPEED", CONTROL_DESC_FLOAT);
    t.add(p, "FloatControl", "Wave Scale:  ", CONTROL_DESC_FLOAT);
    t.add(p, "NumControl", "", CONTROL_DESC_INT);
    const host::Panel &panel = *t.host.panels().live().front();
    // Control numbers start at 1, so 0 is free to stand for a null result, which find gives both
    // for no match and for several.
    auto numberOf = [&](const std::string &label) {
        const host::Control *c = panel.find(label);
        return c ? c->number : 0;
    };
    EXPECT_EQ(numberOf("Speed: "), 1);
    EXPECT_EQ(numberOf("Speed:"), 1);
    EXPECT_EQ(numberOf("SPEED"), 2);
    EXPECT_EQ(numberOf("speed"), 0); // loosely both
    EXPECT_EQ(numberOf("wave scale"), 3);
    // Case, the colon and the blanks around it do not count in the loose comparison, so this is
    // the same name as "Wave Scale:  ".
    EXPECT_EQ(numberOf("WAVE SCALE :"), 3);
    EXPECT_EQ(numberOf("@4"), 4);
    EXPECT_EQ(numberOf(""), 4); // the one unlabelled control, exactly
    EXPECT_EQ(numberOf(":"), 0);
    std::vector<int> both;
    // Where find gives up on an ambiguous label, candidates still returns the matching controls,
    // in creation order.
    for (const host::Control *c : panel.candidates("speed")) both.push_back(c->number);
    EXPECT_EQ(both, (std::vector<int>{1, 2}));
    ASSERT_EQ(panel.candidates("wave scal").size(), 1u);
    EXPECT_TRUE(panel.candidates("nothing like it").empty());
    t.svc->destroy(p);
}
