// Named 32-bit variables that add-ons publish through the simulator, and the
// navigation add-on that the host carries to serve the holding switch.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace host {

class NamedVariables {
  public:
    // Publishes `name` with `value`. A name withdrawn and published again gets
    // its old cell back: a gauge may keep a cell's address for good.
    void publish(const std::string& name, uint32_t value);
    void withdraw(const std::string& name);
    bool published(const std::string& name) const;
    // The cell of a published name, or null.
    uint32_t* cell(const std::string& name);
    std::optional<uint32_t> value(const std::string& name) const;

  private:
    struct Entry {
        std::unique_ptr<uint32_t> cell;
        bool published = false;
    };
    std::map<std::string, Entry> entries_;
};

inline constexpr const char* holding_status_name = "TARVELLO_FLY_HOLDING";
inline constexpr const char* holding_possible_name = "TARVELLO_FLY_HOLDING_POSSIBLE";
inline constexpr const char* holding_toggle_name = "TARVELLO_FLY_HOLDING_TOGGLE";

// Between frames, takes a toggle request (TOGGLE 1) the way the navigation
// add-on does: flips between holding possible (status 1) and holding active
// (status 3) and resets TOGGLE to 0.
class NavigationAddon {
  public:
    explicit NavigationAddon(NamedVariables& variables) : variables_(variables) {}
    bool enabled = true;
    // Returns whether a request was taken.
    bool step();

  private:
    NamedVariables& variables_;
};

} // namespace host
