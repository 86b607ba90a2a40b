// The stand-in host's scene reader. Any text either reads as a scene or
// gives a message naming the file; a scene that reads is written back as
// JSON that reads again to the same items.
#include <string>

#include "fuzz/fuzz_support.h"
#include "host/scene_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // OBJ files named by the scene resolve against the scratch folder.
    const std::string &path = fuzz::scratchFile("scene.json");
    const std::string text(reinterpret_cast<const char *>(data), size);
    host::Scene scene;
    std::string error;
    if (!host::parseScene(text, path, scene, error)) {
        FUZZ_CHECK(!error.empty() && error.compare(0, path.size(), path) == 0);
        return 0;
    }
    FUZZ_CHECK(error.empty());
    std::size_t points = 0;
    for (const auto &item : scene.items) {
        FUZZ_CHECK(item.pointCount() <= host::kMaxScenePoints);
        points += item.pointCount();
    }
    // Millions of points take seconds each under the sanitizers; such
    // scenes are read once and not kept to grow from.
    if (points > (std::size_t(1) << 18)) return -1;

    const std::string written = host::sceneToJson(scene);
    host::Scene again;
    if (!host::parseScene(written, path, again, error)) fuzz::fail(error.c_str());
    FUZZ_CHECK(again.items.size() == scene.items.size());
    FUZZ_CHECK(again.fps == scene.fps && again.firstFrame == scene.firstFrame && again.lastFrame == scene.lastFrame);
    for (std::size_t i = 0; i < scene.items.size(); ++i) {
        FUZZ_CHECK(again.items[i].name == scene.items[i].name);
        FUZZ_CHECK(again.items[i].points == scene.items[i].points);
        FUZZ_CHECK(again.items[i].displacement.has_value() == scene.items[i].displacement.has_value());
    }
    return 0;
}
