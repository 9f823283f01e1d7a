/*
 * Maps each name to a heap cell and a published flag, and lets the add-on's step answer toggle
 * requests through those cells. Withdrawing clears the flag but keeps the cell, so its address
 * stays valid while the map lives; lookups test the flag first.
 */
#include "named_variables.h"

namespace host {

void NamedVariables::publish(const std::string& name, uint32_t value) {
    auto& entry = entries_[name];
    if (!entry.cell)
        entry.cell = std::make_unique<uint32_t>();
    *entry.cell = value;
    entry.published = true;
}

void NamedVariables::withdraw(const std::string& name) {
    auto it = entries_.find(name);
    if (it != entries_.end())
        it->second.published = false;
}

bool NamedVariables::published(const std::string& name) const {
    auto it = entries_.find(name);
    return it != entries_.end() && it->second.published;
}

uint32_t* NamedVariables::cell(const std::string& name) {
    return published(name) ? entries_[name].cell.get() : nullptr;
}

std::optional<uint32_t> NamedVariables::value(const std::string& name) const {
    if (!published(name))
        return std::nullopt;
    return *entries_.at(name).cell;
}

bool NavigationAddon::step() {
    uint32_t* toggle = variables_.cell(holding_toggle_name);
    if (!enabled || !toggle || *toggle != 1)
        return false;
    *toggle = 0;
    uint32_t* status = variables_.cell(holding_status_name);
    // Status 3 goes to 1, and every other value, 0 included, goes to 3.
    if (status)
        *status = *status == 3 ? 1 : 3;
    return true;
}

} // namespace host
