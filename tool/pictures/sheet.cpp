// The contact sheet: a grid of frames with the peak height and the splash
// events per frame plotted under it.
#include "tool/pictures/recorder.h"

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

// Needs only the frame count and the options, so it works before prepare(). With 24 tiles of 176 x
// 132 in 6 columns the grid ends at y = 556, the peak plot starts at 578 and the event plot at
// 700, and the sheet is 1106 x 822.
SheetLayout Recorder::sheetLayout() const {
    SheetLayout L;
    const std::size_t n = frames_.size();
    const std::size_t tiles = std::min<std::size_t>(n, std::size_t(options_.sheetMaxTiles));
    // Rounds t * (n - 1) / (tiles - 1) to the nearest frame: for 100 frames on 24 tiles, tile 1
    // takes (99 + 11) / 23 = 4 and tile 23 takes 99, the last.
    for (std::size_t t = 0; t < tiles; ++t)
        L.tileFrames.push_back(tiles == n ? t : (t * (n - 1) + (tiles - 1) / 2) / (tiles - 1));
    const int margin = 10, gap = 6, plotH = 100, titleH = 14;
    const int tw = std::max(16, options_.tileWidth), th = std::max(16, options_.tileHeight);
    // At least one column even for an empty run, because the row count divides by it; 0 tiles then
    // give 0 rows.
    L.columns = int(std::max<std::size_t>(1, std::min<std::size_t>(tiles, std::size_t(options_.sheetColumns))));
    L.rows = int((tiles + std::size_t(L.columns) - 1) / std::size_t(L.columns));
    const int gridW = L.columns * tw + (L.columns - 1) * gap;
    // The plots take the inner width of the sheet, so a run of one or two small tiles still gets
    // 480 pixels for them.
    L.width = std::max(gridW, 480) + 2 * margin;
    for (std::size_t t = 0; t < tiles; ++t) {
        const int col = int(t) % L.columns, row = int(t) / L.columns;
        L.tiles.push_back({margin + col * (tw + gap), margin + row * (th + gap), tw, th});
    }
    const int gridBottom = margin + L.rows * th + std::max(0, L.rows - 1) * gap;
    L.peakPlot = {margin, gridBottom + 8 + titleH, L.width - 2 * margin, plotH};
    L.eventPlot = {margin, L.peakPlot.y + plotH + 8 + titleH, L.width - 2 * margin, plotH};
    L.height = L.eventPlot.y + plotH + 12 + margin;
    return L;
}

Image Recorder::contactSheet() const {
    // Has to come first: peaks_ and events_, read below for each frame, are set by prepare().
    // Through the cast a call to this const method can change the recorder.
    const_cast<Recorder *>(this)->prepare();
    const SheetLayout L = sheetLayout();
    Image sheet(L.width, L.height, kSheetBackground);
    for (std::size_t t = 0; t < L.tiles.size(); ++t) {
        const auto &box = L.tiles[t];
        const Image tile = renderFrame(L.tileFrames[t], box.w, box.h, 2);
        for (int y = 0; y < box.h; ++y)
            for (int x = 0; x < box.w; ++x) sheet.set(box.x + x, box.y + y, tile.at(x, y));
    }

    const std::size_t n = frames_.size();
    const Rgb plotBack{30, 33, 42}, grid{62, 67, 82}, text{220, 224, 232};
    // Puts the first frame at b.x + 4 and the last at b.x + b.w - 5. Both plots and the tile marks
    // use it, so a frame stands in the same column everywhere.
    auto xAt = [&](const SheetLayout::Box &b, std::size_t i) {
        return n <= 1 ? b.x + b.w / 2 : b.x + 4 + int((long long)(b.w - 9) * (long long)i / (long long)(n - 1));
    };
    auto frameBox = [&](const SheetLayout::Box &b) {
        sheet.fill(b.x, b.y, b.w, b.h, plotBack);
        sheet.fill(b.x, b.y + b.h - 1, b.w, 1, grid);
        sheet.fill(b.x, b.y, 1, b.h, grid);
        for (std::size_t t = 0; t < L.tileFrames.size(); ++t) // where the tiles stand
            sheet.fill(xAt(b, L.tileFrames[t]), b.y + b.h - 4, 1, 3, grid);
    };
    char buf[96];

    // Peak height: a line over every frame.
    {
        const auto &b = L.peakPlot;
        frameBox(b);
        double lo = 0.0, hi = 0.0;
        for (double p : peaks_) lo = std::min(lo, p), hi = std::max(hi, p);
        // Peaks that are all 0 would make yAt divide 0 by 0.
        if (!(hi > lo)) hi = lo + 1.0;
        // MAX is the largest peak itself, not hi: peaks of -2 and -1 give -1 here, while the scale
        // reaches up to 0.
        std::snprintf(buf, sizeof buf, "PEAK HEIGHT  (MAX %s)",
                      host::formatGeneral(n ? *std::max_element(peaks_.begin(), peaks_.end()) : 0.0, 3).c_str());
        drawText(sheet, b.x, b.y - 11, buf, text, 1);
        // Keeps 4 pixels free at both ends: in a box 100 high with lo 0 and hi 2, a value of 0.5
        // stands 23 pixels above b.y + 96.
        auto yAt = [&](double v) { return b.y + b.h - 4 - int(std::lround((v - lo) / (hi - lo) * (b.h - 8))); };
        if (lo < 0) sheet.fill(b.x, yAt(0.0), b.w, 1, grid);
        const Rgb line{120, 214, 255};
        for (std::size_t i = 0; i < n; ++i) {
            const int x = xAt(b, i), y = yAt(peaks_[i]);
            if (i + 1 < n) {
                const int x2 = xAt(b, i + 1), y2 = yAt(peaks_[i + 1]);
                // One step per pixel of the longer direction leaves no gaps in the line; the 1
                // avoids dividing by zero when two frames fall on the same pixel.
                const int steps = std::max({std::abs(x2 - x), std::abs(y2 - y), 1});
                for (int s = 0; s <= steps; ++s) {
                    const int px = x + (x2 - x) * s / steps, py = y + (y2 - y) * s / steps;
                    sheet.fill(px, py, 2, 2, line);
                }
            } else {
                sheet.fill(x, y, 2, 2, line);
            }
        }
    }

    // Splash events: a bar per frame.
    {
        const auto &b = L.eventPlot;
        frameBox(b);
        int most = 0;
        for (int e : events_) most = std::max(most, e);
        std::snprintf(buf, sizeof buf, "%s PER FRAME  (MAX %d)",
                      eventsFromFile_ ? "SPLASH EVENTS" : "PARTICLES LAUNCHED", most);
        drawText(sheet, b.x, b.y - 11, buf, text, 1);
        const int barW = n ? std::max(1, (b.w - 8) / int(n) - 1) : 1;
        for (std::size_t i = 0; i < n; ++i) {
            if (events_[i] <= 0 || most <= 0) continue;
            // A frame with few events keeps a visible bar: 1 event against a maximum of 500 would
            // round to 0 pixels.
            const int h = std::max(1, int(std::lround(double(events_[i]) / most * (b.h - 8))));
            const int x = n <= 1 ? xAt(b, i) : xAt(b, i) - barW / 2;
            sheet.fill(x, b.y + b.h - 4 - h, barW, h, {255, 184, 46});
        }
        if (n) {
            drawText(sheet, b.x, b.y + b.h + 3, frameLabel(frames_.front().number), text, 1);
            const std::string last = frameLabel(frames_.back().number);
            drawText(sheet, b.x + b.w - textWidth(last) + 1, b.y + b.h + 3, last, text, 1);
        }
    }
    return sheet;
}

} // namespace pictures
