/*
 * Turns scene text into a Scene and a Scene back into text. Reading takes two steps: a builder fed
 * by the JSON reader's events makes a tree, then one function per level of that tree checks it and
 * fills the Scene, and a value that does not fit is thrown up to parseScene, which makes the
 * message. OBJ files named by an item are read during that check. Writing starts from the kept
 * source text when it still matches the items, otherwise from the Scene's own fields; both ways
 * end in the same layout routine.
 */
#include "host/scene_file.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/numbers.h"

namespace host {

namespace {

using Json = nlohmann::ordered_json;

// A value of the scene that does not fit; `where` says which item and key.
struct SchemaError {
    // The callers build this up on the way down the tree, for example: item "rock" position key 2
    // value. Not being a std::exception, the struct has its own catch in parseScene.
    std::string where;
    std::string what;
};

// Leaves the check from any depth. Being noreturn, it can end a function such as integer that has
// nothing to return on that path.
[[noreturn]] void fail(const std::string &where, const std::string &what) { throw SchemaError{where, what}; }

int lineOf(const std::string &text, std::size_t byte) {
    // nlohmann counts the byte it stopped at from 1.
    const std::size_t end = std::min(text.size(), byte > 0 ? byte - 1 : 0);
    int line = 1;
    for (std::size_t i = 0; i < end; ++i)
        if (text[i] == '\n') ++line;
    return line;
}

// The value must already be known to be an object, because an iterator over an array has no key()
// and throws. Keys that are missing are not noticed here; callers test for those themselves.
void onlyKeys(const Json &obj, const std::string &where, std::initializer_list<const char *> keys) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool known = false;
        for (const char *k : keys) known = known || it.key() == k;
        if (!known) fail(where, "unknown key \"" + it.key() + "\"");
    }
}

// Accepts JSON integers as well as fractions, so 30 and 30.0 both serve as a frame rate.
double number(const Json &v, const std::string &where) {
    if (!v.is_number()) fail(where, "expected a number");
    const double d = v.get<double>();
    if (!std::isfinite(d)) fail(where, "number out of range");
    return d;
}

// Takes whole numbers however they are written: 3, 3.0 and 3e0 all give 3, while 3.5 is refused.
int integer(const Json &v, const std::string &where) {
    if (v.is_number_integer()) {
        // The reader stores non-negative integers as unsigned and negative ones as signed, so each
        // kind is compared in its own type. Reading a large unsigned value as signed first could
        // turn it negative and let it pass.
        if (v.is_number_unsigned() ? v.get<std::uint64_t>() > std::uint64_t(INT32_MAX)
                                   : (v.get<std::int64_t>() < INT32_MIN || v.get<std::int64_t>() > INT32_MAX))
            fail(where, "integer out of range");
        return int(v.get<std::int64_t>());
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The range is tested before the cast, since converting a double outside int's range is
        // undefined.
        if (d == std::trunc(d) && d >= INT32_MIN && d <= INT32_MAX) return int(d);
    }
    fail(where, "expected an integer");
}

// The length must match exactly; an extra number is refused just as a missing one is.
std::vector<double> numbers(const Json &v, std::size_t n, const std::string &where) {
    if (!v.is_array() || v.size() != n) fail(where, "expected " + std::to_string(n) + " numbers");
    std::vector<double> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(number(v[i], where));
    return out;
}

Vec3 vec3(const Json &v, const std::string &where) {
    auto n = numbers(v, 3, where);
    return {n[0], n[1], n[2]};
}

// The first element decides the form: a number means one constant [x, y, z], anything else means a
// list of keys. So [1, 2] is reported as lacking three numbers, not as a bad key.
Track track(const Json &v, const std::string &where) {
    if (v.is_array() && !v.empty() && v[0].is_number()) return Track(vec3(v, where));
    if (!v.is_array() || v.empty()) fail(where, "expected [x, y, z] or a list of keys");
    std::vector<Key> keys;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Keys are counted from 1 in messages.
        const std::string at = where + " key " + std::to_string(i + 1);
        const Json &k = v[i];
        if (!k.is_object()) fail(at, "expected {\"frame\": F, \"value\": [x, y, z]}");
        onlyKeys(k, at, {"frame", "value"});
        if (!k.contains("frame") || !k.contains("value")) fail(at, "needs \"frame\" and \"value\"");
        Key key{number(k["frame"], at + " frame"), vec3(k["value"], at + " value")};
        // Equal frames are refused too. Track interpolates by dividing by the distance between two
        // neighbouring frames, which must therefore not be zero.
        if (!keys.empty() && !(key.frame > keys.back().frame)) fail(at, "frames must be strictly increasing");
        keys.push_back(key);
    }
    return Track(std::move(keys));
}

// Called with the count alone, before the grid, particles or list are built, so that an oversized
// request is refused without first allocating its points.
void checkCount(std::size_t n, const std::string &where) {
    if (n > kMaxScenePoints) fail(where, "more than " + std::to_string(kMaxScenePoints) + " points");
}

// Returns the item's points and fills `topology` on the way: with the counts for a grid, with the
// faces for an OBJ file. Particles and lists leave it as it came.
std::vector<float> points(const Json &v, const std::string &where, const std::string &folder, Topology &topology) {
    if (!v.is_object() || v.size() != 1)
        fail(where, "expected one of {\"grid\": ...}, {\"particles\": n}, {\"list\": [...]}, {\"obj\": \"file\"}");
    // With exactly one key present and that key known, the form is settled here. The code after
    // the three tests below can therefore take it to be "obj".
    onlyKeys(v, where, {"grid", "particles", "list", "obj"});
    const std::string form = v.begin().key();
    const Json &b = v.begin().value();
    const std::string at = where + " " + form;
    if (form == "grid") {
        if (!b.is_object()) fail(at, "expected an object");
        onlyKeys(b, at, {"min", "max", "count", "y"});
        for (const char *k : {"min", "max", "count"})
            if (!b.contains(k)) fail(at, std::string("needs \"") + k + "\"");
        auto lo = numbers(b["min"], 2, at + " min");
        auto hi = numbers(b["max"], 2, at + " max");
        if (!b["count"].is_array() || b["count"].size() != 2) fail(at + " count", "expected [nx, nz]");
        const int nx = integer(b["count"][0], at + " count");
        const int nz = integer(b["count"][1], at + " count");
        if (nx < 1 || nz < 1) fail(at + " count", "counts must be at least 1");
        // The factors are widened before they are multiplied, as the product of two ints can
        // overflow: 100000 by 100000 is already too much. 4096 by 4096 is exactly 16777216 points
        // and still passes; 4097 by 4096 does not.
        checkCount(std::size_t(nx) * std::size_t(nz), at);
        const double y = b.contains("y") ? number(b["y"], at + " y") : 0.0;
        topology.gridX = nx;
        topology.gridZ = nz;
        return gridPoints(lo[0], lo[1], hi[0], hi[1], nx, nz, y);
    }
    if (form == "particles") {
        const int n = integer(b, at);
        if (n < 0) fail(at, "expected a count of 0 or more");
        checkCount(std::size_t(n), at);
        return particlePoints(n);
    }
    if (form == "list") {
        if (!b.is_array()) fail(at, "expected a list of [x, y, z]");
        checkCount(b.size(), at);
        std::vector<Vec3> list;
        for (std::size_t i = 0; i < b.size(); ++i) list.push_back(vec3(b[i], at + " point " + std::to_string(i + 1)));
        return listPoints(list);
    }
    if (!b.is_string()) fail(at, "expected a file name");
    std::filesystem::path file = b.get<std::string>();
    // A relative name is taken from the scene file's folder. Without a folder it stays relative to
    // the working directory.
    if (file.is_relative() && !folder.empty()) file = std::filesystem::path(folder) / file;
    std::vector<float> pts;
    std::string err;
    if (!readObjFile(file.string(), pts, topology, err)) fail(at, err);
    return pts;
}

// Messages use the item's position in the list until its name has been read, and the name from
// then on. That is why the name is checked before the unknown keys.
Item item(const Json &v, std::size_t index, const std::string &folder) {
    std::string where = "item " + std::to_string(index + 1);
    if (!v.is_object()) fail(where, "expected an object");
    // The tests must keep this order: on a const value, operator[] may only be used with a key
    // that exists, and get<std::string>() only fits a text.
    if (!v.contains("name") || !v["name"].is_string() || v["name"].get<std::string>().empty())
        fail(where, "needs a \"name\" text");
    Item it;
    it.name = v["name"].get<std::string>();
    where = "item \"" + it.name + "\"";
    onlyKeys(v, where, {"name", "position", "scale", "points", "displacement"});
    if (v.contains("position")) it.position = track(v["position"], where + " position");
    if (v.contains("scale")) it.scale = track(v["scale"], where + " scale");
    if (v.contains("points")) it.points = points(v["points"], where + " points", folder, it.topology);
    if (v.contains("displacement")) {
        const Json &d = v["displacement"];
        const std::string at = where + " displacement";
        if (!d.is_object()) fail(at, "expected an object");
        onlyKeys(d, at, {"server", "settings"});
        if (!d.contains("server") || !d["server"].is_string()) fail(at, "needs a \"server\" text");
        Displacement disp;
        disp.server = d["server"].get<std::string>();
        if (disp.server != "WK_Ondara" && disp.server != "WK_Brisel")
            fail(at, "unknown server \"" + disp.server + "\" (WK_Ondara or WK_Brisel)");
        // A missing "settings" and an empty list are different: the first leaves the optional
        // without a value, the second stores a list of no lines. sceneToJson keeps them apart as
        // well.
        if (d.contains("settings")) {
            const Json &s = d["settings"];
            if (!s.is_array()) fail(at + " settings", "expected a list of lines");
            std::vector<std::string> lines;
            for (const auto &l : s) {
                if (!l.is_string()) fail(at + " settings", "expected a list of lines");
                lines.push_back(l.get<std::string>());
            }
            disp.settings = std::move(lines);
        }
        it.displacement = std::move(disp);
    }
    return it;
}

// Writes only the members whose keys are present, so the rest keep the defaults of the Scene
// passed in. It may throw halfway with `s` partly filled, so the caller must hand in a Scene it
// can drop.
void scene(const Json &root, const std::string &folder, Scene &s) {
    if (!root.is_object()) fail("scene", "expected a JSON object");
    onlyKeys(root, "scene", {"fps", "screen", "frames", "items"});
    if (root.contains("fps")) {
        s.fps = number(root["fps"], "fps");
        if (!(s.fps > 0)) fail("fps", "must be greater than 0");
    }
    if (root.contains("screen")) {
        const Json &v = root["screen"];
        if (!v.is_array() || v.size() != 2) fail("screen", "expected [width, height]");
        s.screenWidth = integer(v[0], "screen");
        s.screenHeight = integer(v[1], "screen");
        if (s.screenWidth < 1 || s.screenHeight < 1) fail("screen", "width and height must be at least 1");
    }
    if (root.contains("frames")) {
        const Json &v = root["frames"];
        if (!v.is_array() || v.size() != 2) fail("frames", "expected [first, last]");
        s.firstFrame = integer(v[0], "frames");
        s.lastFrame = integer(v[1], "frames");
        // Equal numbers are allowed and give a scene of one frame.
        if (s.firstFrame > s.lastFrame) fail("frames", "first frame after the last");
    }
    if (root.contains("items")) {
        const Json &v = root["items"];
        if (!v.is_array()) fail("items", "expected a list");
        std::set<std::string> names;
        for (std::size_t i = 0; i < v.size(); ++i) {
            Item it = item(v[i], i, folder);
            // Names must differ within a scene. The comparison is exact, so "Rock" and "rock" are
            // two items.
            if (!names.insert(it.name).second) fail("item \"" + it.name + "\"", "name used twice");
            s.items.push_back(std::move(it));
        }
    }
}

// Builds the document from the reader's events. Its numbers with a fraction
// or an exponent are converted again from their text, exactly: the reader's
// own conversion is the C library's strtod, which differs between builds.
// A key given twice in one object is refused, which the reader would
// otherwise settle silently by keeping the last.
class JsonBuilder {
public:
    // Holds a reference, so the root must outlive the builder. The reader calls the public methods
    // below in document order, and a false from one of them stops the reading.
    explicit JsonBuilder(Json &root) : root_(root) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(Json::number_integer_t v) { return put(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
    // The reader's own double is ignored and left unnamed; only the text counts.
    bool number_float(Json::number_float_t, const Json::string_t &text) {
        double v = 0.0;
        parseDouble(text.c_str(), v);
        if (!std::isfinite(v)) { // as the reader reports its own overflow
            message_ = "number overflow parsing '" + text + "'";
            return false;
        }
        return put(v);
    }
    // Copies the text, although the reader would let it be moved out.
    bool string(Json::string_t &v) { return put(v); }
    bool binary(Json::binary_t &v) { return put(Json::binary_t(v)); }
    // The argument is the reader's size hint, which is not needed for text.
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // Creates the member at once, as null, and remembers its slot for the value that follows. A
    // repeated key gets the slot it already has, so its later value replaces the earlier one, but
    // the key is noted.
    bool key(Json::string_t &k) {
        if (duplicate.empty() && stack_.back()->contains(k)) duplicate = k;
        element_ = &(*stack_.back())[k];
        return true;
    }
    // Only keeps what error() needs later, since the text is not at hand here. Returning false
    // makes sax_parse return false.
    bool parse_error(std::size_t byte, const std::string &, const nlohmann::detail::exception &e) {
        message_ = e.what();
        syntax_ = e.id < 200; // 1xx: the text is not JSON; 406: a number beyond doubles
        byte_ = byte;
        return false;
    }

    // The reader's message, and for an error of the text's syntax its line
    // (0 for any other).
    std::string error(const std::string &text, int &line) const {
        std::string what = message_;
        line = 0;
        if (syntax_) {
            // The reader's own text names a byte; the user wants a line.
            const auto column = what.find(", column ");
            const auto colon = what.find(": ", column == std::string::npos ? 0 : column);
            if (colon != std::string::npos) what = what.substr(colon + 2);
            line = lineOf(text, byte_);
            return what;
        }
        const auto bracket = what.find("] ");
        if (bracket != std::string::npos) what = what.substr(bracket + 2);
        return what;
    }

    // The first key found twice, or empty. It does not stop the reading, so a syntax error further
    // on is reported in preference to it.
    std::string duplicate;

private:
    // Stores a value where the document stands: at the root when nothing is open, at the end of an
    // open array, or in the slot that key() prepared in an open object.
    template <class V> bool put(V &&v) {
        Json *slot = &root_;
        if (!stack_.empty()) {
            Json &top = *stack_.back();
            if (top.is_array()) {
                top.push_back(nullptr);
                slot = &top.back();
            } else {
                slot = element_;
            }
        }
        *slot = Json(std::forward<V>(v));
        // Lets open() find the container it has just stored.
        last_ = slot;
        return true;
    }
    // The empty container goes into the tree first and is then filled in place through its
    // pointer.
    bool open(Json empty) {
        put(std::move(empty));
        stack_.push_back(last_);
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    Json &root_;
    // The containers still open, outermost first. The pointers stay valid because a container
    // gains no new element while one inside it is open, so nothing on the stack is moved by a
    // growing parent.
    std::vector<Json *> stack_;
    // The slot for the value of the latest key. It is used by the very next event, before another
    // key can be added and move the members.
    Json *element_ = nullptr;
    Json *last_ = nullptr;
    std::string message_;
    bool syntax_ = false;
    std::size_t byte_ = 0;
};

// Reads JSON text; on failure `line` is that of a syntax error, or 0.
bool readJson(const std::string &text, Json &root, std::string &error, int &line, std::string &duplicate) {
    // Drops whatever the caller had in `root`; the builder relies on starting from an empty value.
    // After a failure `root` may hold part of the document.
    root = Json();
    JsonBuilder builder(root);
    if (!Json::sax_parse(text, &builder)) {
        error = builder.error(text, line);
        return false;
    }
    duplicate = builder.duplicate;
    return true;
}

Json settingsJson(const std::vector<std::string> &lines) {
    Json a = Json::array();
    for (const auto &l : lines) a.push_back(l);
    return a;
}

// The reverse of track(). No keys are written as zeros, which is how an empty Track reads. A
// single key is written as a plain [x, y, z] and loses its frame, which makes no difference to a
// constant.
Json trackJson(const Track &t) {
    auto v3 = [](const Vec3 &v) { return Json::array({v[0], v[1], v[2]}); };
    if (t.keys.empty()) return v3(Vec3{0.0, 0.0, 0.0});
    if (t.keys.size() == 1) return v3(t.keys[0].value);
    Json a = Json::array();
    for (const auto &k : t.keys) a.push_back(Json{{"frame", k.frame}, {"value", v3(k.value)}});
    return a;
}

// Scene text laid out for people: a value goes on one line when it fits
// and is not a list of settings lines; otherwise one member per line.
std::string oneLine(const Json &j) {
    if (j.is_array()) {
        std::string s = "[";
        for (std::size_t i = 0; i < j.size(); ++i) s += (i ? ", " : "") + oneLine(j[i]);
        return s + "]";
    }
    if (j.is_object()) {
        std::string s = "{";
        bool first = true;
        for (auto it = j.begin(); it != j.end(); ++it, first = false)
            s += (first ? "" : ", ") + Json(it.key()).dump() + ": " + oneLine(it.value());
        return s + "}";
    }
    // Numbers, texts, booleans and null; dump() adds the quotes and escapes.
    return j.dump();
}

// True when a list of two or more texts, judged by its first element, lies anywhere inside.
// Everything that encloses such a list is then broken over lines too. A single settings line does
// not count and may stay on the line of its item.
bool hasTextList(const Json &j) {
    if (j.is_array() && j.size() > 1 && j[0].is_string()) return true;
    if (j.is_structured())
        for (const auto &v : j)
            if (hasTextList(v)) return true;
    return false;
}

void layout(const Json &j, int indent, std::string &out) {
    const std::string line = oneLine(j);
    // The limit of 100 covers the indent and the value itself. An empty list or object has no
    // members to put on lines of their own, so it stays "[]" or "{}".
    if (!j.is_structured() || j.empty() || (indent + line.size() <= 100 && !hasTextList(j))) {
        out += line;
        return;
    }
    const std::string pad(std::size_t(indent + 2), ' ');
    const bool obj = j.is_object();
    out += obj ? "{\n" : "[\n";
    std::size_t i = 0;
    for (auto it = j.begin(); it != j.end(); ++it, ++i) {
        out += pad;
        if (obj) out += Json(it.key()).dump() + ": ";
        // The member's first line follows its key; the indent passed on is for the lines after it
        // and for the closing bracket.
        layout(it.value(), indent + 2, out);
        out += i + 1 < j.size() ? ",\n" : "\n";
    }
    out += std::string(std::size_t(indent), ' ') + (obj ? "}" : "]");
}

std::string layout(const Json &j) {
    std::string out;
    layout(j, 0, out);
    return out + "\n";
}

} // namespace

bool readObjPoints(const std::string &path, std::vector<float> &points, std::string &error) {
    Topology faces;
    return readObjFile(path, points, faces, error);
}

bool readObjFile(const std::string &path, std::vector<float> &points, Topology &faces, std::string &error) {
    // Only a regular file: a folder reads as empty and a device as endless.
    std::error_code ec;
    // The error_code form does not throw, so a path that cannot be examined ends in a message like
    // any other failure.
    const auto st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st)) {
        error = "cannot read " + path + ": " + (ec ? ec.message() : std::string("No such file or directory"));
        return false;
    }
    if (!std::filesystem::is_regular_file(st)) {
        error = "cannot read " + path + ": " +
                (std::filesystem::is_directory(st) ? "it is a folder" : "not a regular file");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // The outputs are untouched until the file is open. From here on a failure leaves them partly
    // filled, so they count only when the result is true.
    points.clear();
    faces = Topology{};
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        // The second character must be a blank, which passes over "vn" and "vt" lines as well as
        // empty ones.
        if (line.size() < 2 || (line[1] != ' ' && line[1] != '\t')) continue;
        if (line[0] == 'f') {
            // Corners are "v", "v/vt", "v//vn" or "v/vt/vn"; only v counts here.
            const std::size_t count = points.size() / 3;
            std::uint32_t corners = 0;
            std::size_t i = 1;
            for (;;) {
                while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
                if (i >= line.size()) break;
                const bool negative = line[i] == '-';
                if (negative) ++i;
                // At most twelve digits are read, which keeps the sum far from overflowing 64
                // bits. A thirteenth digit is an error, not the start of another corner.
                std::uint64_t v = 0;
                std::size_t digits = 0;
                for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 12; ++i, ++digits)
                    v = v * 10 + std::uint64_t(line[i] - '0');
                // A positive index may name a point given further on.
                const bool inRange = digits > 0 && v >= 1 && (!negative || v <= count);
                if (!inRange || (i < line.size() && line[i] >= '0' && line[i] <= '9')) {
                    error = path + ":" + std::to_string(n) + ": a face corner names no point";
                    return false;
                }
                // With 8 points so far, "-1" becomes 8 - 1 = 7, the last of them, and "1" becomes
                // 0. Only negative indices depend on where the face stands in the file.
                faces.faceCorners.push_back(std::uint32_t(negative ? count - v : v - 1));
                ++corners;
                while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
            }
            if (corners < 3) {
                error = path + ":" + std::to_string(n) + ": a face needs three corners or more";
                return false;
            }
            faces.faceSizes.push_back(corners);
            continue;
        }
        if (line[0] != 'v') continue;
        // Three numbers are taken, each starting where the one before ended. Anything after the
        // third, such as a weight or a colour, is ignored.
        const char *p = line.c_str() + 1;
        for (int c = 0; c < 3; ++c) {
            double d = 0.0;
            const char *end = parseDouble(p, d); // correctly rounded to double, then to float
            if (end == p || !std::isfinite(d)) {
                error = path + ":" + std::to_string(n) + ": a v line needs three numbers";
                return false;
            }
            points.push_back(static_cast<float>(d));
            p = end;
        }
        // Checked after each point, so a huge file is given up early and not read to its end.
        if (points.size() / 3 > kMaxScenePoints) {
            error = path + ": more than " + std::to_string(kMaxScenePoints) + " points";
            return false;
        }
    }
    // Corners can be checked against the number of points only now, because a face may come before
    // the points it names.
    for (std::uint32_t c : faces.faceCorners)
        if (c >= points.size() / 3) {
            error = path + ": a face corner names point " + std::to_string(std::uint64_t(c) + 1) + " of " +
                    std::to_string(points.size() / 3);
            return false;
        }
    return true;
}

// Fills a local Scene and moves it to `out` at the end, so on failure the caller's Scene is as it
// was. The text is kept in `source` for sceneToJson.
bool parseScene(const std::string &text, const std::string &path, Scene &out, std::string &error) {
    const std::string name = path.empty() ? std::string("scene") : path;
    Json root;
    std::string duplicate, what;
    int line = 0;
    if (!readJson(text, root, what, line, duplicate)) {
        // A number too large for a double ("1e400") has no line.
        error = name + (line ? ":" + std::to_string(line) : std::string()) + ": " + what;
        return false;
    }
    if (!duplicate.empty()) {
        error = name + ": key \"" + duplicate + "\" given twice";
        return false;
    }
    Scene s;
    s.path = path;
    s.source = text;
    const std::string folder = path.empty() ? std::string() : std::filesystem::path(path).parent_path().string();
    try {
        scene(root, folder, s);
    } catch (const SchemaError &e) {
        error = name + ": " + e.where + ": " + e.what;
        // Other exceptions, such as one from a path or from the JSON library, become a message as
        // well.
        return false;
    } catch (const std::exception &e) {
        error = name + ": " + e.what();
        return false;
    }
    out = std::move(s);
    return true;
}

bool readSceneFile(const std::string &path, Scene &scene, std::string &error) {
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    // A missing file is not caught here; it fails to open below.
    if (!ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) {
        error = "cannot read scene " + path + ": " +
                (std::filesystem::is_directory(st) ? "it is a folder" : "not a regular file");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read scene " + path;
        return false;
    }
    // The bytes are taken as they are, line ends included, since the stream is binary.
    std::ostringstream ss;
    ss << in.rdbuf();
    return parseScene(ss.str(), path, scene, error);
}

namespace {

// `file`, named relative to folder `from`, as named from folder `to`; as it
// is when both are one folder, or when it is absolute.
std::string moved(const std::string &file, const std::filesystem::path &from, const std::filesystem::path &to) {
    namespace fs = std::filesystem;
    // Works on the names alone: the file need not exist and links are not followed. Going from
    // folder "scenes" to folder "out", "rock.obj" becomes "../scenes/rock.obj".
    const fs::path p(file);
    std::error_code ec;
    const fs::path a = fs::absolute(from.empty() ? fs::path(".") : from, ec).lexically_normal();
    const fs::path b = fs::absolute(to.empty() ? fs::path(".") : to, ec).lexically_normal();
    if (ec || p.is_absolute() || a == b) return file;
    const fs::path rel = (a / p).lexically_normal().lexically_relative(b);
    // The relative form is empty when no such path exists, as between two Windows drives; the
    // absolute path is used then.
    return rel.empty() ? (a / p).lexically_normal().generic_string() : rel.generic_string();
}

} // namespace

std::string sceneToJson(const Scene &s, const std::string &savedAs) {
    Json root;
    bool fromSource = false;
    // The source is used only if it still parses and has as many items as the Scene. Otherwise the
    // Scene is written in full, as if it had been built in code.
    if (!s.source.empty()) {
        std::string error, duplicate;
        int line = 0;
        fromSource = readJson(s.source, root, error, line, duplicate) && root.is_object() && root.contains("items") &&
                     root["items"].is_array() && root["items"].size() == s.items.size();
    }
    if (fromSource) {
        const std::filesystem::path from = std::filesystem::path(s.path).parent_path(),
                                    to = std::filesystem::path(savedAs).parent_path();
        // Items are matched by position, so the Scene's items must still be in the file's order.
        // Of the Scene's fields only the settings are carried over; a changed position or frame
        // rate does not reach this text.
        for (std::size_t i = 0; i < s.items.size(); ++i) {
            Json &it = root["items"][i];
            if (!savedAs.empty() && it.is_object() && it.contains("points") && it["points"].is_object() &&
                it["points"].contains("obj") && it["points"]["obj"].is_string())
                it["points"]["obj"] = moved(it["points"]["obj"].get<std::string>(), from, to);
            const auto &d = s.items[i].displacement;
            if (!d || !it.is_object() || !it.contains("displacement")) continue;
            // Without settings the key is removed, so that reading the file again gives an
            // instance with its defaults.
            if (d->settings)
                it["displacement"]["settings"] = settingsJson(*d->settings);
            else
                it["displacement"].erase("settings");
        }
        return layout(root);
    }
    root = Json::object();
    root["fps"] = s.fps;
    root["screen"] = Json::array({s.screenWidth, s.screenHeight});
    root["frames"] = Json::array({s.firstFrame, s.lastFrame});
    root["items"] = Json::array();
    for (const auto &item : s.items) {
        Json it;
        it["name"] = item.name;
        it["position"] = trackJson(item.position);
        it["scale"] = trackJson(item.scale);
        if (!item.points.empty()) {
            // Each float is widened to double, which is exact, so rounding it to float on reading
            // gives the same point back. A grid built in code is also written as a list, without
            // its counts.
            Json list = Json::array();
            for (std::size_t k = 0; k < item.pointCount(); ++k)
                list.push_back(Json::array(
                    {double(item.points[k * 3]), double(item.points[k * 3 + 1]), double(item.points[k * 3 + 2])}));
            it["points"] = Json{{"list", list}};
        }
        if (item.displacement) {
            Json d;
            d["server"] = item.displacement->server;
            if (item.displacement->settings) d["settings"] = settingsJson(*item.displacement->settings);
            it["displacement"] = d;
        }
        root["items"].push_back(it);
    }
    return layout(root);
}

} // namespace host
