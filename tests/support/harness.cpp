#include "tests/support/harness.h"

#include <gtest/gtest.h>

#include <memory>

namespace harness {

const host::ModuleFile &module() {
    static std::unique_ptr<host::ModuleFile> file = [] {
        auto f = std::make_unique<host::ModuleFile>();
        f->load(ONDARA_MODULE_PATH);
        return f;
    }();
    if (!file->loaded()) ADD_FAILURE() << "module file not loaded: " << file->error();
    return *file;
}

host::Item item(const std::string &name, host::Vec3 position, host::Vec3 scale) {
    host::Item it;
    it.name = name;
    it.position = host::Track(position);
    it.scale = host::Track(scale);
    return it;
}

host::Item keyedItem(const std::string &name, std::vector<host::Key> keys) {
    host::Item it;
    it.name = name;
    it.position = host::Track(std::move(keys));
    return it;
}

host::Item gridItem(const std::string &name, double x0, double z0, double x1, double z1, int nx, int nz) {
    host::Item it;
    it.name = name;
    it.points = host::gridPoints(x0, z0, x1, z1, nx, nz);
    return it;
}

host::Item particleItem(const std::string &name, int n) {
    host::Item it;
    it.name = name;
    it.points = host::particlePoints(n);
    return it;
}

host::Item displaced(host::Item item, const std::string &server) {
    item.displacement = host::Displacement{server, std::nullopt};
    return item;
}

host::Item displaced(host::Item item, const std::string &server, std::vector<std::string> settings) {
    item.displacement = host::Displacement{server, std::move(settings)};
    return item;
}

host::Scene scene(std::vector<host::Item> items, double fps) {
    host::Scene s;
    s.fps = fps;
    s.items = std::move(items);
    return s;
}

Rig::Rig(host::Scene s, int version)
    : host(std::move(s)), fluid(host, module(), kFluid), splash(host, module(), kSplash) {
    if (version != 0) {
        EXPECT_EQ(fluid.activate(version), ACTIVATE_OK);
        EXPECT_EQ(splash.activate(version), ACTIVATE_OK);
    }
}

host::Instance Rig::create(host::Handler &h, const std::string &itemName) {
    const char *error = nullptr;
    host::Instance inst = h.create(host.itemId(itemName), &error);
    EXPECT_EQ(error, nullptr) << "create " << h.server() << " on " << itemName;
    if (inst) servers_.emplace_back(inst.get(), h.server());
    return inst;
}

host::Instance Rig::create(host::Handler &h, const std::string &itemName, const std::vector<std::string> &lines) {
    host::Instance inst = create(h, itemName);
    if (inst) {
        EXPECT_EQ(inst.load(lines), nullptr);
    }
    return inst;
}

int Rig::options(const host::Instance &inst, int version) {
    std::string server = kFluid;
    for (auto it = servers_.rbegin(); it != servers_.rend(); ++it)
        if (it->first == inst.get()) {
            server = it->second;
            break;
        }
    return options(server, inst.get(), version);
}

int Rig::options(const std::string &server, void *instance, int version) {
    return host::activateInterface(host, module(), server, instance, version);
}

const std::vector<float> &Rig::points(const std::string &itemName) const {
    static const std::vector<float> none;
    const host::Item *it = host.scene().find(itemName);
    return it ? it->points : none;
}

std::vector<std::string> Rig::messageLines() const {
    std::vector<std::string> out;
    for (const auto &m : host.messages()) out.push_back(host::formatMessage(m));
    return out;
}

std::vector<host::Vec3> Rig::frame(host::Instance &inst, const std::string &itemName, int f) {
    inst.newTime(f, double(f) / host.scene().fps);
    return inst.evaluate(points(itemName));
}

} // namespace harness
