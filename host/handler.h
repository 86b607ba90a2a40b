// Driving a displacement handler through the callback table its activation
// filled. Every slot is checked before it is called: a slot the module left
// as the host gave it (null or a sentinel) is not called.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/module_file.h"
#include "host/scene.h"

namespace host {

// A handler callback table with room behind it, every slot prefilled with a
// sentinel of its own, so that a test can tell which slots an activation
// wrote and that it wrote nothing past slot 9.
class HandlerTable {
public:
    static constexpr int kSlots = HANDLER_SLOT_COUNT + 6;

    HandlerTable() { reset(); }
    void reset(); // every slot back to its sentinel

    DisplacementHandler *table() { return reinterpret_cast<DisplacementHandler *>(slots_); }
    const DisplacementHandler *table() const { return reinterpret_cast<const DisplacementHandler *>(slots_); }

    // The raw value of a slot, 0 <= slot < kSlots.
    std::uintptr_t slot(int slot) const;
    static std::uintptr_t sentinel(int slot);
    // Written by the activation: differs from its sentinel and is not null.
    bool written(int slot) const;

private:
    alignas(DisplacementHandler) unsigned char slots_[kSlots * sizeof(void *)];
};

class Handler;

// One handler instance; destroyed through slot 1 when this goes away.
class Instance {
public:
    Instance() = default;
    Instance(Handler *handler, void *inst) : handler_(handler), inst_(inst) {}
    ~Instance() { destroy(); }
    Instance(Instance &&o) noexcept : handler_(o.handler_), inst_(o.inst_) { o.inst_ = nullptr; }
    Instance &operator=(Instance &&o) noexcept;
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    explicit operator bool() const { return inst_ != nullptr; }
    void *get() const { return inst_; }
    template <class T> T *as() const { return static_cast<T *>(inst_); }
    void destroy();
    void *release() {
        void *p = inst_;
        inst_ = nullptr;
        return p;
    }

    // Feeds the lines to load, one read-line at a time; a read past the last
    // line yields an empty line. Returns load's error text.
    const char *load(const std::vector<std::string> &lines);
    int linesRead() const { return linesRead_; } // read-line calls of the last load
    // The lines save wrote.
    std::vector<std::string> save(const char **error = nullptr);
    // copy(from, this).
    const char *copyFrom(const Instance &from);
    const char *newTime(int frame, double time);
    void evaluate(DisplacedPoint &point);
    // Evaluates every point in order, displaced preset to undisplaced (the
    // floats widened to double); returns the displaced positions.
    std::vector<Vec3> evaluate(const std::vector<float> &points);
    int flags();
    const char *description(); // null when slot 8 is not filled
    // Slot 9's list up to its null end; empty for a null list. `called`
    // says whether slot 9 was filled.
    std::vector<HostItemID> usedItems(bool *called = nullptr, const HostItemID **raw = nullptr);

private:
    Handler *handler_ = nullptr;
    void *inst_ = nullptr;
    int linesRead_ = 0;
};

class Handler {
public:
    Handler(Host &host, const ModuleFile &module, std::string server);

    // Activates "DisplacementHandler" `server` into table(); the table keeps
    // whatever a previous activation wrote unless reset() first.
    int activate(int version = 3);
    bool found() const { return activate_ != nullptr; }
    const std::string &server() const { return server_; }
    HandlerTable &slots() { return table_; }
    const DisplacementHandler &table() const { return *table_.table(); }
    bool has(int slot) const { return table_.written(slot); }
    Host &host() const { return host_; }

    // Creates an instance for the item; null Instance on failure, with the
    // error text in *error.
    Instance create(HostItemID item, const char **error = nullptr);

private:
    Host &host_;
    const ModuleFile &module_;
    std::string server_;
    ActivateFunc activate_ = nullptr;
    HandlerTable table_;
};

// Activates "DisplacementInterface" `server` on an instance.
int activateInterface(Host &host, const ModuleFile &module, const std::string &server, void *instance, int version = 2);

inline constexpr const char *kHandlerClass = "DisplacementHandler";
inline constexpr const char *kInterfaceClass = "DisplacementInterface";

} // namespace host
