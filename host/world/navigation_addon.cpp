/*
 * Serves a toggle request by writing the variables' own cells; with the status withdrawn, the
 * request is still taken.
 */
#include "world/navigation_addon.h"

namespace host {

bool NavigationAddon::step() {
    uint32_t* toggle = variables_.cell(holding_toggle_name);
    if (!enabled || !toggle || *toggle != 1)
        return false;
    *toggle = 0;
    uint32_t* status = variables_.cell(holding_status_name);
    if (status)
        *status = *status == 3 ? 1 : 3;
    return true;
}

} // namespace host
