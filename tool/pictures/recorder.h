// Pictures of a run: one image per frame of every displaced object, seen from
// above at an oblique angle, and a contact sheet with a grid of frames and
// the peak height and splash events per frame plotted under it.
//
// A run is recorded first and drawn afterwards, so that the camera and the
// colour scale can be fixed for the whole run and a sequence plays back
// steadily: the camera from the objects' undisplaced bounds, the colour
// scale from the largest height change of the run.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/handler.h"
#include "host/scene.h"
#include "tool/pictures/raster.h"

namespace pictures {

// A frame's number as the pictures write it.
std::string frameLabel(int frame);

// ---- A run ------------------------------------------------------------------

struct Options {
    int width = 640, height = 480; // frame pictures
    int supersample = 2;           // samples per pixel along each axis
    int tileWidth = 176, tileHeight = 132;
    int sheetColumns = 6;
    int sheetMaxTiles = 24; // longer runs show frames chosen evenly, first and last included
};

// Where the contact sheet puts things.
struct SheetLayout {
    int width = 0, height = 0;
    int columns = 0, rows = 0;
    std::vector<std::size_t> tileFrames; // index into the run's frames, one per tile
    struct Box {
        int x = 0, y = 0, w = 0, h = 0;
    };
    std::vector<Box> tiles;
    Box peakPlot, eventPlot;
};

inline constexpr Rgb kSheetBackground{18, 20, 26};

class Recorder {
public:
    explicit Recorder(Options options = {});

    // The displaced points of one object at one frame, frames in run order.
    // An object is registered on its first frame; `inst` is asked once for
    // its settings (a splash object's velocity file, for the event counts).
    void record(int frame, const host::Item &item, host::Instance &inst, const std::vector<host::Vec3> &displaced);
    // The same without an instance: `server` is "WK_Ondara", "WK_Brisel" or
    // anything else (drawn as plain dots); `settings` as its save writes them.
    void record(int frame, const std::string &name, const std::string &server, const std::vector<float> &points,
                const std::vector<std::string> &settings, const std::vector<host::Vec3> &displaced);

    std::size_t frameCount() const { return frames_.size(); }
    int frameNumber(std::size_t index) const { return frames_[index].number; }

    // Fixes the camera and the colour scale from everything recorded so far.
    void prepare();

    Image renderFrame(std::size_t index, int width, int height, int supersample) const;
    Image renderFrame(std::size_t index) const {
        return renderFrame(index, options_.width, options_.height, options_.supersample);
    }
    SheetLayout sheetLayout() const;
    Image contactSheet() const;

    // Where a scene point lands in a picture of that size (pixel units, the
    // centre of the top-left pixel at 0.5, 0.5); false when behind the camera.
    bool project(const host::Vec3 &p, int width, int height, double &x, double &y) const;

    // Per frame, as the sheet plots them.
    const std::vector<double> &peakHeights() const { return peaks_; }
    const std::vector<int> &eventCounts() const { return events_; }
    bool eventsFromFile() const { return eventsFromFile_; }

    // Writes DIR/frame_FFFF.png for every frame (FFFF as %04d prints the
    // frame number) and DIR/contact-sheet.png. False with the reason.
    bool write(const std::string &dir, std::string &error);
    // write(), then prints where the pictures are (naming the folder as
    // `shownAs`, when given) or, on failure, why not; false on failure.
    bool publish(const std::string &dir, const std::string &shownAs = {});
    static std::string framePath(const std::string &dir, int frame);
    static std::string sheetPath(const std::string &dir);

    // Internal records (public for the drawing code in picture.cpp).
    enum class Role { Surface, Particles, Points };
    struct Object {
        std::string name;
        std::string server;
        std::vector<float> points;
        std::vector<std::string> settings;
        Role role = Role::Points;
        int nx = 0, nz = 0;             // grid size of a surface
        std::vector<std::int32_t> grid; // point at node iz * nx + ix
        double hideY = -999.0;          // a particle object's hidden level, from its settings
        double hideBelow = -999.0;      // points below this are not drawn
    };
    struct Frame {
        int number = 0;
        std::vector<std::vector<float>> positions; // per object, x y z; empty when not recorded
    };
    struct View {
        double centre[3]{}, eye[3]{}, right[3]{}, up[3]{}, forward[3]{};
        double box[2][3]{}; // the box the pictures frame
    };

private:
    int objectIndex(const std::string &name, const std::string &server, const std::vector<float> &points,
                    const std::vector<std::string> &settings);
    void classify(Object &o) const;
    void computeStatistics();

    Options options_;
    std::vector<Object> objects_;
    std::vector<Frame> frames_;
    bool prepared_ = false;

    // Fixed by prepare().
    View view_;
    double low_ = 0.0, high_ = 0.0; // colour scale
    double slopeGain_ = 1.0;        // steepens normals so that shading shows small waves
    std::vector<double> peaks_;
    std::vector<int> events_;
    bool eventsFromFile_ = false;
};

} // namespace pictures
