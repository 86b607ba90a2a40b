// The stand-in host's OBJ point reader: any file either gives whole float
// triples or a message naming the file.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "host/scene_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string &path = fuzz::scratchFile("in.obj");
    fuzz::writeFile(path, data, size);
    std::vector<float> points{1.0f, 2.0f};
    std::string error;
    if (!host::readObjPoints(path, points, error)) {
        FUZZ_CHECK(error.compare(0, path.size(), path) == 0);
        return 0;
    }
    FUZZ_CHECK(error.empty());
    FUZZ_CHECK(points.size() % 3 == 0);
    FUZZ_CHECK(points.size() / 3 <= host::kMaxScenePoints);
    // No more triples than the file has "v" lines.
    std::size_t vLines = 0;
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] == 'v' && (i == 0 || data[i - 1] == '\n')) ++vLines;
    FUZZ_CHECK(points.size() / 3 <= vLines);
    return 0;
}
