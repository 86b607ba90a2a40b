// Settings text fields are 40 bytes, terminator included; a file name taken
// from one is terminated even when the field is not.
#pragma once

#include <cstring>

constexpr int kTextField = 40;

struct FieldName {
    char text[kTextField];
    explicit FieldName(const char *field) {
        std::memcpy(text, field, kTextField);
        text[kTextField - 1] = '\0';
    }
};
