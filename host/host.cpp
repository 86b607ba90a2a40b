/*
 * Serves the module's C calls from a scene in memory. An activation receives globalLookup, which
 * hands out tables of plain functions that fetch the current host when called. Those working on an
 * ID or handle find it by address among the host's records, then read the scene through the index
 * stored there. records_ runs parallel to scene_.items, so a change in the number of items must be
 * followed by rebuildItems before IDs are used.
 */
#include "host/host.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace host {

namespace {

// Atomic for tests that step instances on threads of their own.
std::atomic<Host *> g_current{nullptr};

} // namespace

// The C tables the module receives. Each entry finds its host through the
// item or handle it is given where it can, else through the current host.
struct HostCallbacks {
    // Read afresh on each call, so a table obtained under one host acts on whichever host is
    // current later.
    static Host *host() { return Host::current(); }

    static HostItemID first(int type, HostItemID) {
        Host *h = host();
        if (!h) return nullptr;
        ++h->enumerationCalls_;
        if (type != ITEM_TYPE_OBJECT || h->records_.empty()) return nullptr;
        return h->records_.front().get();
    }
    // Walking three items costs four counted calls: first, two that advance, and one at index 2
    // that returns null because 2 + 1 reaches the record count.
    static HostItemID next(HostItemID item) {
        Host *h = host();
        if (!h) return nullptr;
        ++h->enumerationCalls_;
        Host::ItemRecord *r = h->record(item);
        if (!r || r->index + 1 >= h->records_.size()) return nullptr;
        return h->records_[r->index + 1].get();
    }
    static const char *name(HostItemID item) {
        Host *h = host();
        Host::ItemRecord *r = h ? h->record(item) : nullptr;
        if (!r) return nullptr;
        ++r->nameCalls;
        // Points into the scene's own string, so it lasts only until the item is renamed or the
        // item list changes.
        return h->scene_.items[r->index].name.c_str();
    }
    static void param(HostItemID item, int code, double time, double out[3]) {
        if (!out) return;
        // Zeroed before any check, so an unknown item or parameter code yields zeros, for scaling
        // too.
        out[0] = out[1] = out[2] = 0.0;
        Host *h = host();
        Host::ItemRecord *r = h ? h->record(item) : nullptr;
        if (!r) return;
        ++r->paramCalls;
        const Item &it = h->scene_.items[r->index];
        Vec3 v{0.0, 0.0, 0.0};
        if (code == ITEM_PARAM_POSITION)
            v = it.position.at(time, h->scene_.fps);
        else if (code == ITEM_PARAM_SCALING)
            v = it.scale.at(time, h->scene_.fps);
        out[0] = v[0];
        out[1] = v[1];
        out[2] = v[2];
    }

    static void record(MessageKind kind, const char *first, const char *second) {
        Host *h = host();
        if (!h) return;
        Message m{kind, first ? first : "", std::nullopt};
        if (second) m.second = second;
        h->messages_.push_back(m);
        // The callback sees the stored element; its reference holds only until messages_ grows or
        // is cleared.
        if (h->onMessage) h->onMessage(h->messages_.back());
    }
    static void info(const char *first, const char *second) { record(MessageKind::Info, first, second); }
    static void error(const char *first, const char *second) { record(MessageKind::Error, first, second); }

    static const char *reference(HostItemID item) {
        Host *h = host();
        Host::ItemRecord *r = h ? h->record(item) : nullptr;
        return r ? r->reference.c_str() : nullptr;
    }
    static HostObjectHandle load(const char *ref) {
        Host *h = host();
        if (!h) return nullptr;
        // Counted before the checks, so failed loads count as well and loads minus releases need
        // not equal the open objects.
        ++h->objectLoads_;
        if (!ref) return nullptr;
        if (h->failObjectLoad) return nullptr;
        for (const auto &r : h->records_)
            if (r->reference == ref) {
                // Each load makes a handle of its own, even for the same item, so two loads need
                // two releases. With duplicate names the first item wins.
                h->objects_.push_back(std::make_unique<Host::ObjectRecord>(Host::ObjectRecord{r->index}));
                return h->objects_.back().get();
            }
        return nullptr;
    }
    static const Item *object(Host *h, HostObjectHandle obj) {
        if (!h || !obj) return nullptr;
        for (const auto &o : h->objects_)
            if (o.get() == obj) return &h->scene_.items[o->index];
        return nullptr;
    }
    static void release(HostObjectHandle obj) {
        Host *h = host();
        if (!h) return;
        auto it = std::find_if(h->objects_.begin(), h->objects_.end(), [&](const auto &o) { return o.get() == obj; });
        if (it == h->objects_.end()) return;
        // Reached only for a handle that is still open; a null or already removed one leaves the
        // count alone.
        ++h->objectReleases_;
        h->objects_.erase(it);
    }
    static int pointCount(HostObjectHandle obj) {
        const Item *it = object(host(), obj);
        return it ? int(std::min<std::size_t>(it->pointCount(), INT_MAX)) : 0;
    }
    static void pointPosition(HostObjectHandle obj, int index, float out[3]) {
        if (!out) return;
        out[0] = out[1] = out[2] = 0.0f;
        const Item *it = object(host(), obj);
        // The sign is tested first because a negative index would become a huge std::size_t.
        // Points are packed as x, y, z, so index 2 starts at float 6.
        if (!it || index < 0 || std::size_t(index) >= it->pointCount()) return;
        std::memcpy(out, &it->points[std::size_t(index) * 3], 3 * sizeof(float));
    }
    static double bounds(HostObjectHandle obj, double out[6]) {
        if (!out) return 0.0;
        for (int i = 0; i < 6; ++i) out[i] = 0.0;
        const Item *it = object(host(), obj);
        if (!it || it->pointCount() == 0) return 0.0;
        // Seeded from the first point, since starting at zero would pull the origin into the box.
        // Results are min/max pairs per axis: points (1,5,0) and (3,2,0) give 1, 3, 2, 5, 0, 0.
        for (int c = 0; c < 3; ++c) out[2 * c] = out[2 * c + 1] = it->points[std::size_t(c)];
        for (std::size_t k = 0; k < it->pointCount(); ++k)
            for (int c = 0; c < 3; ++c) {
                const double v = it->points[k * 3 + std::size_t(c)];
                out[2 * c] = std::min(out[2 * c], v);
                out[2 * c + 1] = std::max(out[2 * c + 1], v);
            }
        return 0.0;
    }
};

namespace {

// Assigned by field name, so the table doesn't depend on the order of the struct's fields.
const HostItemInfo kItemInfo_ = [] {
    HostItemInfo t{};
    t.first = HostCallbacks::first;
    t.next = HostCallbacks::next;
    t.name = HostCallbacks::name;
    t.param = HostCallbacks::param;
    return t;
}();

const HostMessages kMessages_ = {HostCallbacks::info, HostCallbacks::error};

const HostObjectInfo kObjectInfo_ = {HostCallbacks::reference};

const HostObjectAccess kObjectAccess_ = [] {
    HostObjectAccess t{};
    t.load = HostCallbacks::load;
    t.release = HostCallbacks::release;
    t.pointCount = HostCallbacks::pointCount;
    t.pointPosition = HostCallbacks::pointPosition;
    t.bounds = HostCallbacks::bounds;
    return t;
}();

} // namespace

// A second line that is present but empty still adds the separator: "a" with "" gives "info: a |
// ".
std::string formatMessage(const Message &m) {
    std::string s = m.kind == MessageKind::Error ? "error: " : "info: ";
    s += m.first;
    if (m.second) s += " | " + *m.second;
    return s;
}

// panels_ is declared last, so the other members already exist when PanelHost receives this host,
// though records_ is still empty.
Host::Host(Scene scene) : scene_(std::move(scene)), panels_(std::make_unique<PanelHost>(*this)) {
    rebuildItems();
    makeCurrent();
}

Host::~Host() {
    // Panels go first, while the scene and records they may reach through the host still exist.
    panels_.reset();
    Host *self = this;
    // Clears the pointer only if it is still this host. With A then B constructed, destroying A
    // leaves B current; destroying B leaves none, as A is not restored.
    g_current.compare_exchange_strong(self, nullptr);
}

Host *Host::current() { return g_current.load(); }
void Host::makeCurrent() { g_current = this; }

// IDs follow position, not name: the ID of item 0 now stands for item 0 of the new scene.
void Host::setScene(Scene scene) {
    scene_ = std::move(scene);
    rebuildItems();
}

// Appending keeps the earlier IDs, but the rebuild closes every open object handle without
// counting a release.
HostItemID Host::addItem(Item item) {
    scene_.items.push_back(std::move(item));
    rebuildItems();
    return records_.back().get();
}

void Host::rebuildItems() {
    // Existing IDs stay valid for the items that are still there.
    objects_.clear();
    // Drops records past the new end and keeps the rest. Records live on the heap, so growing the
    // vector leaves their addresses, which are the IDs, unchanged; their call counters survive
    // too.
    records_.resize(std::min(records_.size(), scene_.items.size()));
    for (std::size_t i = 0; i < scene_.items.size(); ++i) {
        if (i >= records_.size()) records_.push_back(std::make_unique<ItemRecord>());
        records_[i]->index = i;
        records_[i]->reference = "object:" + scene_.items[i].name;
    }
}

// Compares addresses without dereferencing id, so a pointer that matches no record gives null.
Host::ItemRecord *Host::record(HostItemID id) const {
    if (!id) return nullptr;
    for (const auto &r : records_)
        if (r.get() == id) return r.get();
    return nullptr;
}

// Returns the first match for duplicate names; records_[i] relies on both lists having equal
// length.
HostItemID Host::itemId(const std::string &name) const {
    for (std::size_t i = 0; i < scene_.items.size(); ++i)
        if (scene_.items[i].name == name) return records_[i].get();
    return nullptr;
}

HostItemID Host::itemId(std::size_t index) const { return index < records_.size() ? records_[index].get() : nullptr; }

const Item *Host::item(HostItemID id) const {
    ItemRecord *r = record(id);
    return r ? &scene_.items[r->index] : nullptr;
}

void *Host::globalLookup(const char *name, int) {
    Host *h = g_current;
    if (!h || !name) return nullptr;
    const std::string n = name;
    // Counted before the withheld check, so withheld and unknown names are counted too.
    ++h->lookups_[n];
    if (h->withheld_.count(n)) return nullptr;
    // The tables are const and shared by all hosts; the cast only fits the void * result, and
    // nothing may write through it.
    if (n == kItemInfo) return const_cast<HostItemInfo *>(&kItemInfo_);
    if (n == kMessages) return const_cast<HostMessages *>(&kMessages_);
    if (n == kObjectInfo) return const_cast<HostObjectInfo *>(&kObjectInfo_);
    if (n == kObjectAccess) return const_cast<HostObjectAccess *>(&kObjectAccess_);
    if (n == kPanelServices) return const_cast<HostPanelServices *>(h->panels_->services());
    if (n == kSceneInfo) {
        h->sceneInfo_.name = "";
        // Borrows the scene's string, so after a scene change the module needs a new lookup to get
        // a current path and frame rate.
        h->sceneInfo_.filename = h->scene_.path.c_str();
        h->sceneInfo_.framesPerSecond = h->scene_.fps;
        return &h->sceneInfo_;
    }
    return nullptr;
}

int Host::lookupCount(const std::string &global) const {
    auto it = lookups_.find(global);
    return it == lookups_.end() ? 0 : it->second;
}

// A null function gives -1, but this host has become current by then.
int Host::activate(ActivateFunc activate, int version, void *local) {
    makeCurrent();
    if (!activate) return -1;
    return activate(version, &Host::globalLookup, local, nullptr);
}

int Host::errorCount() const {
    return int(std::count_if(messages_.begin(), messages_.end(),
                             [](const Message &m) { return m.kind == MessageKind::Error; }));
}

int Host::paramCalls(HostItemID item) const {
    ItemRecord *r = record(item);
    return r ? r->paramCalls.load() : 0;
}

int Host::paramCalls(const std::string &name) const { return paramCalls(itemId(name)); }

int Host::nameCalls(HostItemID item) const {
    ItemRecord *r = record(item);
    return r ? r->nameCalls.load() : 0;
}

// Messages and open objects are kept, so openObjects() can be above zero while objectLoads() is
// zero.
void Host::resetCounters() {
    for (auto &r : records_) r->paramCalls = r->nameCalls = 0;
    enumerationCalls_ = 0;
    objectLoads_ = objectReleases_ = 0;
    lookups_.clear();
}

} // namespace host
