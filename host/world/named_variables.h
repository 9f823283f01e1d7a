// Named 32-bit variables that add-ons publish through the simulator.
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
    // Every published name and its value now.
    std::map<std::string, uint32_t> snapshot() const;

  private:
    struct Entry {
        std::unique_ptr<uint32_t> cell;
        bool published = false;
    };
    std::map<std::string, Entry> entries_;
};

} // namespace host
