/*
 * Keeps each variable in a heap cell of its own, so that its address outlasts changes to the map.
 * Withdrawing only clears a flag, and the readers check that flag before they touch the cell.
 */
#include "world/named_variables.h"

namespace host {

void NamedVariables::publish(const std::string& name, uint32_t value) {
    auto& entry = entries_[name];
    // Allocated on the first publish only; a later one writes into the same cell, so pointers
    // already handed out see the new value.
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

std::map<std::string, uint32_t> NamedVariables::snapshot() const {
    std::map<std::string, uint32_t> values;
    for (const auto& [name, entry] : entries_)
        if (entry.published)
            values[name] = *entry.cell;
    return values;
}

} // namespace host
