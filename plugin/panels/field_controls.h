// Panel controls for settings fields: the control's type and label come
// from the field table, and values pass between control and instance by the
// field's kind.
#pragma once

#include "abi/host_api.h"
#include "plugin/panels/panel_values.h"
#include "plugin/settings/fields.h"

namespace panel {

// "FloatControl", "NumControl" or an "EditControl" of the field's width,
// labelled as the table says.
HostControl *addFieldControl(const HostPanelServices *svc, HostPanel panel, const SettingsField &f) noexcept;
void showField(PanelValues &v, HostControl *c, void *record, const SettingsField &f) noexcept;
void takeField(PanelValues &v, HostControl *c, void *record, const SettingsField &f) noexcept;

// The fluid field of that key; the key must be one of the table's.
const SettingsField &fluidField(const char *key) noexcept;

} // namespace panel
