// The host's record of every call between it and the module it drives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct CallRecord {
    enum class Kind { module_routine, service, platform, note };
    Kind kind;
    std::string name;
    std::vector<uint32_t> args;
    std::string result; // what a module routine returned, or what a service did
    int depth = 0;      // nesting: a service called from inside a module routine is 1 deeper
};

class CallLog {
  public:
    void add(CallRecord record) { records_.push_back(std::move(record)); }
    const std::vector<CallRecord>& records() const { return records_; }
    CallRecord& records_at(size_t i) { return records_[i]; }
    void clear() { records_.clear(); }
    // Service calls (in order) made since record `from`.
    std::vector<const CallRecord*> services_since(size_t from) const;
    size_t size() const { return records_.size(); }
    size_t count(const std::string& name) const;
    std::string format() const;
    static std::string format(const CallRecord& record);

  private:
    std::vector<CallRecord> records_;
};

std::string hex32(uint32_t value);

} // namespace host
