/*
 * Moves settings between a record and its panel controls by switching on the field's kind. One
 * function creates the control, one shows the record's value in it and one takes the edited value
 * back. The three switches have to agree, because the control type chosen at creation decides
 * which value record the other two must use.
 */
#include "plugin/panels/field_controls.h"

namespace panel {

HostControl *addFieldControl(const HostPanelServices *svc, HostPanel panel, const SettingsField &f) noexcept {
    // A field without a panel label shows its key.
    const char *label = f.panelLabel ? f.panelLabel : f.key;
    switch (f.kind) {
    case FieldKind::Integer: return addControl(svc, panel, "NumControl", CONTROL_DESC_INT, 0, label);
    case FieldKind::Floating: return addControl(svc, panel, "FloatControl", CONTROL_DESC_FLOAT, 0, label);
    case FieldKind::Text: return addControl(svc, panel, "EditControl", CONTROL_DESC_TEXT, kTextField, label);
    }
    return nullptr;
}

void showField(PanelValues &v, HostControl *c, void *record, const SettingsField &f) noexcept {
    switch (f.kind) {
    case FieldKind::Integer: return setInt(v, c, CTL_VALUE, *intField(record, f));
    case FieldKind::Floating: return setFloat(v, c, *doubleField(record, f));
    case FieldKind::Text: return setText(v, c, textField(record, f), kTextField);
    }
}

void takeField(PanelValues &v, HostControl *c, void *record, const SettingsField &f) noexcept {
    switch (f.kind) {
    case FieldKind::Integer: return getInt(v, c, intField(record, f));
    case FieldKind::Floating: return getFloat(v, c, doubleField(record, f));
    // File names come back with the whole field as room: a name typed
    // longer than the one shown must not be cut to that one's length.
    case FieldKind::Text: return getText(v, c, textField(record, f), kTextField);
    }
}

const SettingsField &fluidField(const char *key) noexcept {
    const SettingsField *f = findFluidField(key);
    // An unknown key yields the table's first field, so a mistyped key would show and store that
    // field without failing.
    return f ? *f : kFluidFields[0];
}

} // namespace panel
