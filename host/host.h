// The stand-in host: answers the module's global lookups from a scene held in
// memory, records message boxes, counts the calls tests care about, and runs
// panels headlessly (panels.h).
//
// The global lookup the module receives is a plain C function pointer with
// no user data, so the services find their host through one process-wide
// "current host". Everything runs on one thread, as with the real host (the
// item service's counters are atomic all the same, so that a test may step
// instances on threads of its own); a Host makes itself current when
// constructed and whenever it activates a
// server, and stops being current when destroyed.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/panels.h"
#include "host/scene.h"
#include "abi/host_api.h"

namespace host {

// The global names the host answers.
inline constexpr const char *kItemInfo = "LW Item Info 2";
inline constexpr const char *kSceneInfo = "LW Scene Info";
inline constexpr const char *kMessages = "Info Messages";
inline constexpr const char *kObjectInfo = "LW Object Info";
inline constexpr const char *kObjectAccess = "LWObjectAccess";
inline constexpr const char *kPanelServices = "LWPanelServices";

enum class MessageKind { Info, Error };

struct Message {
    MessageKind kind = MessageKind::Info;
    std::string first;
    std::optional<std::string> second; // absent when the module passed null
};

// "info: FIRST" or "error: FIRST", then " | SECOND" when there is a second line.
std::string formatMessage(const Message &m);

class Host {
public:
    explicit Host(Scene scene = {});
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // The host the module's calls reach; null when there is none.
    static Host *current();
    void makeCurrent();

    // ---- Scene and items -------------------------------------------------
    // Items may be edited in place (positions, points); adding or removing
    // items goes through setScene/addItem so that item IDs stay valid.
    Scene &scene() { return scene_; }
    const Scene &scene() const { return scene_; }
    void setScene(Scene scene);
    HostItemID addItem(Item item);
    // Stable, non-null while the item exists; null for an unknown name.
    HostItemID itemId(const std::string &name) const;
    HostItemID itemId(std::size_t index) const;
    // The item behind an ID the host handed out, or null.
    const Item *item(HostItemID id) const;

    // ---- Globals ------------------------------------------------------------
    // The lookup handed to activations.
    static void *globalLookup(const char *name, int useMode);
    // A withheld global is answered with null.
    void withhold(const std::string &global) { withheld_.insert(global); }
    void provide(const std::string &global) { withheld_.erase(global); }
    int lookupCount(const std::string &global) const;

    // Activates a server with this host's lookup; makes this host current.
    int activate(ActivateFunc activate, int version, void *local);

    // ---- Messages -------------------------------------------------------
    const std::vector<Message> &messages() const { return messages_; }
    int errorCount() const;
    void clearMessages() { messages_.clear(); }
    // Called for every box as it is shown (the tool prints them at once).
    std::function<void(const Message &)> onMessage;

    // ---- Object access ----------------------------------------------------
    // When set, load-object answers null.
    bool failObjectLoad = false;
    int objectLoads() const { return objectLoads_; }
    int objectReleases() const { return objectReleases_; }
    int openObjects() const { return int(objects_.size()); }

    // ---- Call counters ------------------------------------------------------
    int paramCalls(HostItemID item) const; // item-parameter, any code
    int paramCalls(const std::string &name) const;
    int nameCalls(HostItemID item) const;
    int enumerationCalls() const { return enumerationCalls_; } // first-item + next-item
    void resetCounters();

    // ---- Panels -----------------------------------------------------------
    PanelHost &panels() { return *panels_; }

    // Internal: one record per item, the item ID the module sees.
    struct ItemRecord {
        std::size_t index;
        std::string reference; // what object-reference answers
        std::atomic<int> paramCalls{0};
        std::atomic<int> nameCalls{0};
    };
    struct ObjectRecord {
        std::size_t index;
    };

private:
    friend struct HostCallbacks;
    void rebuildItems();
    ItemRecord *record(HostItemID id) const;

    Scene scene_;
    std::vector<std::unique_ptr<ItemRecord>> records_;
    std::set<std::string> withheld_;
    std::map<std::string, int> lookups_;
    std::vector<Message> messages_;
    std::vector<std::unique_ptr<ObjectRecord>> objects_;
    int objectLoads_ = 0;
    int objectReleases_ = 0;
    std::atomic<int> enumerationCalls_{0};
    HostSceneInfo sceneInfo_{};
    std::unique_ptr<PanelHost> panels_;
};

} // namespace host
