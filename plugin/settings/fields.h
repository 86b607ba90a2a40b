// The settings fields of both handlers, once: key, kind, where the value
// lives in the instance, from which block version it is read, and the label
// its control carries on the options panels. The settings blocks, the
// panels and the tool's checks are all driven from these tables; a field's
// default is the value a fresh instance holds.
#pragma once

#include <cstddef>

#include "fluid/fluid_instance.h"
#include "plugin/settings/line_protocol.h"
#include "splash/splash_instance.h"

enum class FieldKind { Integer, Floating, Text };

struct SettingsField {
    const char *key; // first word of its line
    FieldKind kind;
    std::size_t offset;     // into the instance record
    int sinceVersion;       // read from blocks of this version on
    const char *panelLabel; // its control's label; null when no control shows it as it is
};

// The block's lines after the version line, in order.
constexpr int kFluidBlockVersion = 111;
constexpr int kOldestFluidBlock = 107;
constexpr int kFluidFieldCount = 24;
extern const SettingsField kFluidFields[kFluidFieldCount];

constexpr int kSplashBlockVersion = 110;
constexpr int kOldestSplashBlock = 107;
constexpr int kSplashFieldCount = 7;
extern const SettingsField kSplashFields[kSplashFieldCount];

// Lines a block of `version` holds, the version line included; 0 for a
// version that is refused.
int fluidBlockLines(int version) noexcept;
int splashBlockLines(int version) noexcept;

// The field of that key, or null.
const SettingsField *findFluidField(const char *key) noexcept;

// The field's value inside an instance record. The kind says which applies.
template <class Record> int *intField(Record *r, const SettingsField &f) {
    return reinterpret_cast<int *>(static_cast<char *>(static_cast<void *>(r)) + f.offset);
}
template <class Record> double *doubleField(Record *r, const SettingsField &f) {
    return reinterpret_cast<double *>(static_cast<char *>(static_cast<void *>(r)) + f.offset);
}
template <class Record> char *textField(Record *r, const SettingsField &f) {
    return static_cast<char *>(static_cast<void *>(r)) + f.offset;
}
template <class Record> const int *intField(const Record *r, const SettingsField &f) {
    return reinterpret_cast<const int *>(static_cast<const char *>(static_cast<const void *>(r)) + f.offset);
}
template <class Record> const double *doubleField(const Record *r, const SettingsField &f) {
    return reinterpret_cast<const double *>(static_cast<const char *>(static_cast<const void *>(r)) + f.offset);
}
template <class Record> const char *textField(const Record *r, const SettingsField &f) {
    return static_cast<const char *>(static_cast<const void *>(r)) + f.offset;
}

namespace lines {

// The field's "KEY value" line from the record, in its kind's conversion.
void formatField(LineBuffer &buf, const void *record, const SettingsField &f) noexcept;
// The field's value from a line into the record; false, leaving it, when
// the line holds no value of its kind.
bool scanField(const char *line, void *record, const SettingsField &f) noexcept;

} // namespace lines
