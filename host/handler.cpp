/*
 * Calls a module's displacement handler through the table of C callbacks that its activation
 * fills. A Handler looks up the activation function, activate passes it the table, and create
 * returns an Instance that points back to the Handler, which therefore has to outlive it at the
 * same address. Instance methods test their slot first and return a neutral result when it is not
 * filled. Load and save lend the module a reader or writer over a vector of strings for the length
 * of the call.
 */
#include "host/handler.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

struct ReaderData {
    const std::vector<std::string> *lines;
    std::size_t next;
    int calls;
};

int readLine(void *data, char *buf, int size) {
    auto *d = static_cast<ReaderData *>(data);
    if (!d || !buf || size <= 0) return 0;
    // Calls with a null buffer or no room have already returned and are not counted.
    ++d->calls;
    std::string line;
    if (d->next < d->lines->size()) line = (*d->lines)[d->next++];
    const std::size_t n = std::min<std::size_t>(line.size(), std::size_t(size) - 1);
    std::memcpy(buf, line.data(), n);
    buf[n] = '\0';
    // The length is the result, so an empty line and a read past the end both return 0.
    return int(n);
}

void writeLine(void *data, const char *buf, int size) {
    auto *lines = static_cast<std::vector<std::string> *>(data);
    if (!lines) return;
    if (!buf) {
        // A null buffer still adds an empty line, so the number of lines equals the number of
        // write calls.
        lines->emplace_back();
        return;
    }
    // Up to the terminator, never past the buffer the module said it has.
    lines->emplace_back(buf, size > 0 ? strnlen(buf, std::size_t(size)) : std::strlen(buf));
}

} // namespace

// ---- HandlerTable --------------------------------------------------------

std::uintptr_t HandlerTable::sentinel(int slot) { return std::uintptr_t(0x5E5E0000u) + std::uintptr_t(slot) * 16u; }

void HandlerTable::reset() {
    for (int i = 0; i < kSlots; ++i) {
        // Slot 3, for example, gets 0x5E5E0030. As the values differ, a sentinel copied from one
        // slot into another counts as written.
        const std::uintptr_t s = sentinel(i);
        std::memcpy(slots_ + std::size_t(i) * sizeof(void *), &s, sizeof s);
    }
}

std::uintptr_t HandlerTable::slot(int slot) const {
    // A slot out of range reads as 0, which written() reports as not written.
    std::uintptr_t v = 0;
    if (slot >= 0 && slot < kSlots) std::memcpy(&v, slots_ + std::size_t(slot) * sizeof(void *), sizeof v);
    return v;
}

bool HandlerTable::written(int s) const {
    const std::uintptr_t v = slot(s);
    return v != 0 && v != sentinel(s);
}

// ---- Handler ---------------------------------------------------------------

Handler::Handler(Host &host, const ModuleFile &module, std::string server)
    : host_(host), module_(module), server_(std::move(server)), activate_(module.find(kHandlerClass, server_)) {}

int Handler::activate(int version) {
    // No activation function was found for this server name, so the table stays untouched.
    if (!activate_) return -1;
    return host_.activate(activate_, version, table_.table());
}

Instance Handler::create(HostItemID item, const char **error) {
    const char *err = nullptr;
    void *inst = nullptr;
    host_.makeCurrent();
    if (has(0)) inst = table().create(&err, item);
    // Overwrites the caller's pointer on every call, with null when create reported nothing or
    // slot 0 is empty.
    if (error) *error = err;
    return Instance(this, inst);
}

int activateInterface(Host &host, const ModuleFile &module, const std::string &server, void *instance, int version) {
    return host.activate(module.find(kInterfaceClass, server), version, instance);
}

// ---- Instance --------------------------------------------------------------

Instance &Instance::operator=(Instance &&o) noexcept {
    // Without this test a self-move would destroy the instance it is meant to keep. Clearing the
    // source afterwards leaves one owner to call slot 1.
    if (this != &o) {
        destroy();
        handler_ = o.handler_;
        inst_ = o.inst_;
        o.inst_ = nullptr;
    }
    return *this;
}

void Instance::destroy() {
    if (inst_ && handler_ && handler_->has(1)) {
        handler_->host().makeCurrent();
        handler_->table().destroy(inst_);
    }
    // Cleared even if slot 1 was not filled, so a second call, or the destructor after it, does
    // nothing.
    inst_ = nullptr;
}

const char *Instance::load(const std::vector<std::string> &lines) {
    linesRead_ = 0;
    if (!inst_ || !handler_->has(3)) return nullptr;
    // The reader and its data live on this stack frame and are valid only until load returns.
    ReaderData data{&lines, 0, 0};
    LineReader reader{0, &data, readLine};
    handler_->host().makeCurrent();
    const char *err = handler_->table().load(inst_, &reader);
    linesRead_ = data.calls;
    return err;
}

std::vector<std::string> Instance::save(const char **error) {
    std::vector<std::string> lines;
    const char *err = nullptr;
    if (inst_ && handler_->has(4)) {
        LineWriter writer{0, &lines, writeLine};
        handler_->host().makeCurrent();
        err = handler_->table().save(inst_, &writer);
    }
    if (error) *error = err;
    return lines;
}

const char *Instance::copyFrom(const Instance &from) {
    if (!inst_ || !from.inst_ || !handler_->has(2)) return nullptr;
    handler_->host().makeCurrent();
    // The source goes first and this instance second; the slot is taken from this instance's
    // handler.
    return handler_->table().copy(from.inst_, inst_);
}

const char *Instance::newTime(int frame, double time) {
    if (!inst_ || !handler_->has(5)) return nullptr;
    handler_->host().makeCurrent();
    return handler_->table().newTime(inst_, nullptr, frame, time);
}

void Instance::evaluate(DisplacedPoint &point) {
    if (!inst_ || !handler_->has(6)) return;
    // Leaves the current host as it is, unlike the overload below, which sets it once for the
    // whole batch.
    handler_->table().evaluate(inst_, &point);
}

std::vector<Vec3> Instance::evaluate(const std::vector<float> &points) {
    std::vector<Vec3> out;
    // One or two floats left over are ignored: 7 floats make 2 points.
    const std::size_t n = points.size() / 3;
    out.reserve(n);
    const bool can = inst_ && handler_->has(6);
    if (can) handler_->host().makeCurrent();
    for (std::size_t k = 0; k < n; ++k) {
        DisplacedPoint p{};
        // With dest preset to the source, a point comes back at its own position when slot 6 is
        // empty or the callback leaves dest alone.
        for (int c = 0; c < 3; ++c) p.source[c] = p.dest[c] = double(points[k * 3 + std::size_t(c)]);
        if (can) handler_->table().evaluate(inst_, &p);
        out.push_back({p.dest[0], p.dest[1], p.dest[2]});
    }
    return out;
}

int Instance::flags() {
    if (!handler_ || !handler_->has(7)) return 0;
    // A null instance is passed on as it is; only the handler and the slot are tested, as in
    // description and usedItems.
    return handler_->table().flags(inst_);
}

const char *Instance::description() {
    if (!handler_ || !handler_->has(8)) return nullptr;
    return handler_->table().describe(inst_);
}

std::vector<HostItemID> Instance::usedItems(bool *called, const HostItemID **raw) {
    std::vector<HostItemID> items;
    const bool can = handler_ && handler_->has(9);
    if (called) *called = can;
    if (raw) *raw = nullptr;
    if (!can) return items;
    handler_->host().makeCurrent();
    const HostItemID *list = handler_->table().useItems(inst_);
    // Lets the caller tell a null list from one that is merely empty, since both return no items.
    if (raw) *raw = list;
    // A list without its null end is cut off rather than read on forever.
    for (int i = 0; list && list[i] && i < 4096; ++i) items.push_back(list[i]);
    return items;
}

} // namespace host
