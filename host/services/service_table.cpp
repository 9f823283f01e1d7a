/*
 * Builds the tables of routine addresses through which a module calls its panel services, and
 * leads each call to the host that is serving. A ServingScope names that host and its thread;
 * entries and traps both find it through targets(). An entry passes its arguments on to a service
 * body, while a trap records a fault. ServiceTables holds two such tables and swaps them on
 * replace().
 */
#include "services/service_table.h"

#include <windows.h>

#include <type_traits>
#include <utility>

#include "common/worker_channel.h"
#include "services/element_services.h"
#include "services/mouse_services.h"
#include "services/service_context.h"
#include "services/world_services.h"

namespace host {

namespace {

// Global because a slot is a bare routine address, with no object to say which host is meant. Null
// while no scope is alive.
const ServiceTargets* serving = nullptr;
DWORD serving_thread = 0;

// A module calling a service outside any call of its host's, or from a
// thread of its own, has no host to answer it.
const ServiceTargets& targets(int slot) {
    if (!serving || serving_thread != GetCurrentThreadId())
        end_worker("the module called panel service slot " + std::to_string(slot) +
                   " outside any call of the host's, or from a thread of its own");
    return *serving;
}

// The last branch returns WorldServices, so a further concern without a branch of its own does not
// compile.
template <class Concern> Concern& target(const ServiceTargets& t) {
    if constexpr (std::is_same_v<Concern, ElementServices>)
        return *t.elements;
    else if constexpr (std::is_same_v<Concern, MouseServices>)
        return *t.mouse;
    else
        return *t.world;
}

// The stdcall entry of a slot, for any service body of any concern.
template <int slot, auto body> struct Entry;
template <int slot, class Result, class Concern, class... Args, Result (Concern::*body)(Args...)>
struct Entry<slot, body> {
    // Under stdcall the called routine removes its arguments, so this signature must match the
    // body's, and is deduced from it. The body's result is dropped: the module does not see the
    // bool of the element services.
    static void __stdcall call(Args... args) { (target<Concern>(targets(slot)).*body)(args...); }
};

// Table words are 4 bytes wide, so a member at offset 12 is slot 3.
template <size_t offset, auto body> std::pair<size_t, void*> entry() {
    return {offset, reinterpret_cast<void*>(&Entry<offset / 4, body>::call)};
}

// A slot no module may call. The arguments are unknown, so none are removed:
// the caller's calling-convention check reports the call a second time.
template <int slot, bool replaced> void __stdcall trap() {
    // With 64 slots, a trap at 63 says unused and one at 64 says outside the table; a replaced
    // table is named as such for either.
    std::string what = replaced ? "the module called slot " + std::to_string(slot) +
                                      " of a PanelServices table that had been replaced"
                       : slot < ServiceTables::slots
                           ? "the module called unused service slot " + std::to_string(slot)
                           : "the module called service slot " + std::to_string(slot) +
                                 ", outside the panel services table";
    targets(slot).host->fault(what);
}

template <bool replaced, std::size_t... slot>
std::array<void*, ServiceTables::trapped_words> traps(std::index_sequence<slot...>) {
    // One routine per word, so that each address reports its own slot number.
    return {reinterpret_cast<void*>(&trap<slot, replaced>)...};
}

template <bool replaced> std::array<void*, ServiceTables::trapped_words> trap_table() {
    return traps<replaced>(std::make_index_sequence<ServiceTables::trapped_words>{});
}

std::array<void*, ServiceTables::trapped_words> live_table() {
    using E = ElementServices;
    using M = MouseServices;
    using W = WorldServices;
    using S = PanelServices;
    // Starts as all traps, so a service left out of the list below is reported, not a wild jump.
    auto table = trap_table<false>();
    for (auto [offset, routine] : {
             entry<offsetof(S, query_element_list), &E::query_element_list>(),
             entry<offsetof(S, install_element_list), &E::install_element_list>(),
             entry<offsetof(S, initialize_element_list), &E::initialize_element_list>(),
             entry<offsetof(S, update_element_list), &E::update_element_list>(),
             entry<offsetof(S, generate_element_list), &E::generate_element_list>(),
             entry<offsetof(S, plot_element_list), &E::plot_element_list>(),
             entry<offsetof(S, kill_element_list), &E::kill_element_list>(),
             entry<offsetof(S, install_mouse_rects), &M::install_mouse_rects>(),
             entry<offsetof(S, register_mouse_rects), &M::register_mouse_rects>(),
             entry<offsetof(S, unregister_mouse_rects), &M::unregister_mouse_rects>(),
             entry<offsetof(S, toggle_panel_window), &W::toggle_panel_window>(),
             entry<offsetof(S, lookup_named_variable), &W::lookup_named_variable>(),
         })
        table[offset / 4] = routine;
    return table;
}

} // namespace

ServingScope::ServingScope(const ServiceTargets& t)
    : outer_(serving), outer_thread_(serving_thread) {
    // Only the address is kept, so t must outlive the scope. The destructor puts the outer pair
    // back, which lets scopes nest.
    serving = &t;
    serving_thread = GetCurrentThreadId();
}

ServingScope::~ServingScope() {
    serving = outer_;
    serving_thread = outer_thread_;
}

ServiceTables::ServiceTables() {
    tables_[0] = std::make_unique<Table>(live_table());
}

PanelServices* ServiceTables::live() const {
    return reinterpret_cast<PanelServices*>(tables_[live_]->data());
}

// The spare table is made live before the current one turns to traps. Starting at 0, live_ goes to
// 1 and then back to 0, with the same address as at first, so live() must be asked again after
// each call.
void ServiceTables::replace() {
    if (!tables_[1])
        tables_[1] = std::make_unique<Table>();
    *tables_[1 - live_] = live_table();
    *tables_[live_] = trap_table<true>();
    live_ = 1 - live_;
}

} // namespace host
