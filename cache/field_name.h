// A file name taken from a 40-byte settings field, terminated even when the
// field is not.
#pragma once

#include <cstring>

#include "fluid/fluid_instance.h"

struct FieldName {
    char text[kTextField];
    explicit FieldName(const char *field) {
        std::memcpy(text, field, kTextField);
        text[kTextField - 1] = '\0';
    }
};
