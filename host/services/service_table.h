// The PanelServices table a host stores into a module's ImportTable. Each
// slot a module may call leads, through one stdcall entry, to the service
// body of the host whose call into its module is in progress on this
// thread; every other slot, and a span of words past the table's end,
// traps, and so does every slot of a table that has been replaced.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/elements.h"
#include "framework/mouse_rects.h"

namespace host {

class ElementServices;
class MouseServices;
class WorldServices;
class ServiceContext;

// What a module's service calls reach: the bodies of the slots it may call,
// by concern, and the host's fault list for the slots that trap.
struct ServiceTargets {
    ElementServices* elements;
    MouseServices* mouse;
    WorldServices* world;
    ServiceContext* host;
};

// While it lives, `targets` serve the services called on this thread: a
// host makes one around each call into its module.
class ServingScope {
  public:
    explicit ServingScope(const ServiceTargets& targets);
    ~ServingScope();
    ServingScope(const ServingScope&) = delete;
    ServingScope& operator=(const ServingScope&) = delete;

  private:
    const ServiceTargets* outer_;
    unsigned long outer_thread_;
};

// Two tables in turn: the one replaced traps until it is live again, so a
// module that kept the old address is caught, and a long run allocates nothing.
class ServiceTables {
  public:
    static constexpr int slots = 64;          // the simulator's table
    static constexpr int trapped_words = 256; // its slots and the words after it

    ServiceTables();
    PanelServices* live() const;
    void replace();

  private:
    using Table = std::array<void*, trapped_words>;
    std::array<std::unique_ptr<Table>, 2> tables_;
    int live_ = 0;
};

} // namespace host
