/*
 * Keeps pictures as rows of 8-bit RGB bytes, moves them to and from PNG files, and draws text into
 * them from a bitmap font. Single pixels go through at and set, which clip to the picture, so text
 * and its backing may run over an edge without checks of their own. Text passes from label to
 * drawText, which looks up a glyph and paints each set bit as a filled square. The PNG functions
 * hand the rgb buffer straight to libpng; built without it, they set the error and return false,
 * and callers can ask havePng beforehand.
 */
#include "tool/pictures/raster.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>

#include "host/numbers.h"
#include "tool/cachefile.h"

#ifdef ONDARA_HAVE_PNG
#include <png.h>
#endif

namespace pictures {

// ---- Image ------------------------------------------------------------------

Image::Image(int w, int h, Rgb c) : width(std::max(0, w)), height(std::max(0, h)) {
    // Width and height are already clamped here, so a negative size gives an empty buffer. The
    // casts come before the product because an int would overflow on large pictures.
    rgb.resize(std::size_t(width) * std::size_t(height) * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = c.r;
        rgb[i + 1] = c.g;
        rgb[i + 2] = c.b;
    }
}

// Pixels outside read as black, so callers may sample across the edge. At width 10, pixel (3, 2)
// starts at byte (2 * 10 + 3) * 3 = 69.
Rgb Image::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {};
    const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

void Image::set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
    rgb[i] = c.r;
    rgb[i + 1] = c.g;
    rgb[i + 2] = c.b;
}

// Clips the rectangle before looping, so a part far outside costs nothing: on a picture 10 wide, x
// = -2 with w = 5 paints columns 0 to 2. A zero or negative size paints nothing.
void Image::fill(int x, int y, int w, int h, Rgb c) {
    for (int yy = std::max(0, y); yy < std::min(height, y + h); ++yy)
        for (int xx = std::max(0, x); xx < std::min(width, x + w); ++xx) set(xx, yy, c);
}

// ---- PNG --------------------------------------------------------------------

bool havePng() {
#ifdef ONDARA_HAVE_PNG
    return true;
#else
    return false;
#endif
}

// Sets error only on failure.
bool writePng(const std::string &path, const Image &image, std::string &error) {
#ifdef ONDARA_HAVE_PNG
    if (image.width <= 0 || image.height <= 0) {
        error = "cannot write " + path + ": empty picture";
        return false;
    }
    png_image png;
    // libpng's simplified interface needs the struct zeroed and its version set before the first
    // call.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGB;
    // The 0 asks for no conversion to 8 bits, since the data has 8 already. Rows are packed, so
    // the stride is exactly width * 3.
    const int ok = png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), image.width * 3, nullptr);
    if (!ok) error = "cannot write " + path + ": " + png.message;
    png_image_free(&png);
    return ok != 0;
#else
    (void)image;
    error = "cannot write " + path + ": this build has no PNG library";
    return false;
#endif
}

// Replaces image only after the whole file has decoded; on failure the caller's picture stays as
// it was.
bool readPng(const std::string &path, Image &image, std::string &error) {
#ifdef ONDARA_HAVE_PNG
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        error = "cannot read " + path + ": " + png.message;
        png_image_free(&png);
        return false;
    }
    // Asking for RGB makes libpng convert grey, palette and 16-bit files to the three bytes a
    // pixel that Image holds. It must be set after the header is read, which fills in the file's
    // own format, and before the pixels are.
    png.format = PNG_FORMAT_RGB;
    // The size is known only once the header has been read. The buffer starts black, and with no
    // background given below, translucent pixels are blended onto it.
    Image out(int(png.width), int(png.height));
    if (!png_image_finish_read(&png, nullptr, out.rgb.data(), out.width * 3, nullptr)) {
        error = "cannot read " + path + ": " + png.message;
        png_image_free(&png);
        return false;
    }
    png_image_free(&png);
    image = std::move(out);
    return true;
#else
    (void)image;
    error = "cannot read " + path + ": this build has no PNG library";
    return false;
#endif
}

// ---- Font -------------------------------------------------------------------

namespace {

// One character's pattern, its rows from top to bottom.
struct Glyph {
    char c;
    std::uint8_t rows[7]; // 5 bits each, the leftmost column in bit 4
};

constexpr Glyph kGlyphs[] = {
    {'0', {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110}},
    {'1', {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'2', {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111}},
    {'3', {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110}},
    {'4', {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010}},
    {'5', {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110}},
    {'6', {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110}},
    {'7', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000}},
    {'8', {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110}},
    {'9', {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100}},
    {'A', {0b01110, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    {'B', {0b11110, 0b10001, 0b10001, 0b11110, 0b10001, 0b10001, 0b11110}},
    {'C', {0b01110, 0b10001, 0b10000, 0b10000, 0b10000, 0b10001, 0b01110}},
    {'D', {0b11100, 0b10010, 0b10001, 0b10001, 0b10001, 0b10010, 0b11100}},
    {'E', {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b11111}},
    {'F', {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b10000}},
    {'G', {0b01110, 0b10001, 0b10000, 0b10111, 0b10001, 0b10001, 0b01111}},
    {'H', {0b10001, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    {'I', {0b01110, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'J', {0b00111, 0b00010, 0b00010, 0b00010, 0b00010, 0b10010, 0b01100}},
    {'K', {0b10001, 0b10010, 0b10100, 0b11000, 0b10100, 0b10010, 0b10001}},
    {'L', {0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b11111}},
    {'M', {0b10001, 0b11011, 0b10101, 0b10101, 0b10001, 0b10001, 0b10001}},
    {'N', {0b10001, 0b10001, 0b11001, 0b10101, 0b10011, 0b10001, 0b10001}},
    {'O', {0b01110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110}},
    {'P', {0b11110, 0b10001, 0b10001, 0b11110, 0b10000, 0b10000, 0b10000}},
    {'Q', {0b01110, 0b10001, 0b10001, 0b10001, 0b10101, 0b10010, 0b01101}},
    {'R', {0b11110, 0b10001, 0b10001, 0b11110, 0b10100, 0b10010, 0b10001}},
    {'S', {0b01111, 0b10000, 0b10000, 0b01110, 0b00001, 0b00001, 0b11110}},
    {'T', {0b11111, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100}},
    {'U', {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110}},
    {'V', {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01010, 0b00100}},
    {'W', {0b10001, 0b10001, 0b10001, 0b10101, 0b10101, 0b10101, 0b01010}},
    {'X', {0b10001, 0b10001, 0b01010, 0b00100, 0b01010, 0b10001, 0b10001}},
    {'Y', {0b10001, 0b10001, 0b10001, 0b01010, 0b00100, 0b00100, 0b00100}},
    {'Z', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b11111}},
    {'-', {0b00000, 0b00000, 0b00000, 0b11111, 0b00000, 0b00000, 0b00000}},
    {'.', {0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b01100, 0b01100}},
    {':', {0b00000, 0b01100, 0b01100, 0b00000, 0b01100, 0b01100, 0b00000}},
    {'+', {0b00000, 0b00100, 0b00100, 0b11111, 0b00100, 0b00100, 0b00000}},
    {'/', {0b00001, 0b00010, 0b00010, 0b00100, 0b01000, 0b01000, 0b10000}},
    {'(', {0b00010, 0b00100, 0b01000, 0b01000, 0b01000, 0b00100, 0b00010}},
    {')', {0b01000, 0b00100, 0b00010, 0b00010, 0b00010, 0b00100, 0b01000}},
};

// Folds small letters to capitals, then searches the table in order. Null means there is no
// pattern, which is also how a space comes out.
const Glyph *glyph(char c) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    for (const auto &g : kGlyphs)
        if (g.c == c) return &g;
    return nullptr;
}

} // namespace

// Five columns and a gap for each byte, the last one's gap included: "FRAME 12" at scale 2 is 8 *
// 6 * 2 = 96 pixels.
int textWidth(const std::string &text, int scale) { return int(text.size()) * 6 * scale; }

void drawText(Image &image, int x, int y, const std::string &text, Rgb colour, int scale) {
    for (std::size_t k = 0; k < text.size(); ++k) {
        const Glyph *g = glyph(text[k]);
        // A character without a glyph still takes up its cell, because the position below comes
        // from k and not from what was drawn.
        if (!g) continue;
        const int gx = x + int(k) * 6 * scale;
        // Column 0 tests bit 4 and column 4 tests bit 0. Each set bit becomes a square of scale by
        // scale pixels.
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (g->rows[row] & (0x10 >> col)) image.fill(gx + col * scale, y + row * scale, scale, scale, colour);
    }
}

// Text with a dark shadow, readable on any background.
void label(Image &image, int x, int y, const std::string &text, int scale) {
    // A darkened backing, so that spray flying past does not hide the text.
    for (int yy = y - 2 * scale; yy < y + 9 * scale; ++yy)
        for (int xx = x - 2 * scale; xx < x + textWidth(text, scale) + scale; ++xx) {
            // Dividing by 3 keeps a dim trace of the picture behind the text: a channel of 240
            // becomes 80.
            const Rgb c = image.at(xx, yy);
            image.set(xx, yy, {std::uint8_t(c.r / 3), std::uint8_t(c.g / 3), std::uint8_t(c.b / 3)});
        }
    // The shadow lies one font cell right and down. It has to come before the white text, which
    // would otherwise be partly covered by it.
    drawText(image, x + scale, y + scale, text, {0, 0, 0}, scale);
    drawText(image, x, y, text, {255, 255, 255}, scale);
}

} // namespace pictures
