// A small item service for the fluid tests that link the module code
// directly: a list of named object items with positions that may move with
// time, installed into fluidHost.items for the lifetime of the object.
// Counts the calls the tests care about.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "plugin/host_services.h"
#include "abi/host_api.h"

namespace fake {

struct Item {
    std::string name;
    std::array<double, 3> position{0, 0, 0};
    std::array<double, 3> velocity{0, 0, 0}; // position at t is position + velocity * t
    std::array<double, 3> scale{1, 1, 1};
};

class Items {
public:
    explicit Items(std::vector<Item> items) : items_(std::move(items)) {
        previous_ = fluidHost.items;
        current_ = this;
        fluidHost.items = &table_;
    }
    ~Items() {
        fluidHost.items = previous_;
        current_ = nullptr;
    }
    Items(const Items &) = delete;
    Items &operator=(const Items &) = delete;

    HostItemID id(std::size_t i) { return &items_[i]; }
    Item &operator[](std::size_t i) { return items_[i]; }

    int firstCalls = 0;
    int nextCalls = 0;
    std::map<std::string, int> nameCalls;
    std::map<std::string, int> paramCalls;
    std::vector<double> positionTimes; // time of every position query, in order

private:
    static Item *get(HostItemID id) { return static_cast<Item *>(id); }
    static HostItemID first(int type, HostItemID) {
        ++current_->firstCalls;
        if (type != ITEM_TYPE_OBJECT || current_->items_.empty()) return nullptr;
        return &current_->items_[0];
    }
    static HostItemID next(HostItemID id) {
        ++current_->nextCalls;
        auto &v = current_->items_;
        const std::size_t k = std::size_t(get(id) - v.data()) + 1;
        return k < v.size() ? &v[k] : nullptr;
    }
    static const char *name(HostItemID id) {
        ++current_->nameCalls[get(id)->name];
        return get(id)->name.c_str();
    }
    static void param(HostItemID id, int code, double t, double out[3]) {
        Item *item = get(id);
        ++current_->paramCalls[item->name];
        if (code == ITEM_PARAM_POSITION) {
            current_->positionTimes.push_back(t);
            for (int c = 0; c < 3; ++c) out[c] = item->position[c] + item->velocity[c] * t;
        } else if (code == ITEM_PARAM_SCALING) {
            for (int c = 0; c < 3; ++c) out[c] = item->scale[c];
        }
    }

    static inline Items *current_ = nullptr;
    std::vector<Item> items_;
    const HostItemInfo *previous_ = nullptr;
    HostItemInfo table_{first, next, {}, name, param};
};

} // namespace fake
