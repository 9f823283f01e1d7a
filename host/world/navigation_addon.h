// The navigation add-on as the host plays it for the holding switch: it
// publishes its three named variables when a test or a command says so, and
// between frames takes a toggle request the way the real one does.
#pragma once

#include "world/named_variables.h"

namespace host {

inline constexpr const char* holding_status_name = "TARVELLO_FLY_HOLDING";
inline constexpr const char* holding_possible_name = "TARVELLO_FLY_HOLDING_POSSIBLE";
inline constexpr const char* holding_toggle_name = "TARVELLO_FLY_HOLDING_TOGGLE";

// A toggle request (TOGGLE 1) flips the status between holding possible (1)
// and holding active (3) and resets TOGGLE to 0.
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
