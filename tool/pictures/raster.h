// Images, PNG files and the built-in font of the pictures. The module knows
// nothing of this; PNG files go through libpng where the build has it
// (ONDARA_HAVE_PNG). Drawing itself needs no library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pictures {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb &, const Rgb &) = default;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // row by row from the top, 3 bytes a pixel

    Image() = default;
    Image(int w, int h, Rgb fill = {});
    Rgb at(int x, int y) const;
    void set(int x, int y, Rgb c); // ignores pixels outside
    void fill(int x, int y, int w, int h, Rgb c);
};

// ---- Files ------------------------------------------------------------------

// False (with the reason) when the file cannot be written, or when the build
// has no PNG library.
bool writePng(const std::string &path, const Image &image, std::string &error);
bool readPng(const std::string &path, Image &image, std::string &error);
bool havePng();

// ---- Text -------------------------------------------------------------------

// The built-in 5 x 7 font: digits, capitals (small letters are drawn as
// capitals), space and - . : + / ( ). Each glyph takes 6 x 8 cells of
// `scale` pixels.
void drawText(Image &image, int x, int y, const std::string &text, Rgb colour, int scale = 1);
int textWidth(const std::string &text, int scale = 1);

// Text with a dark shadow, readable on any background.
void label(Image &image, int x, int y, const std::string &text, int scale);

} // namespace pictures
