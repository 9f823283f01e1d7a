// The host's record of every call between it and the module it drives.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace host {

struct CallRecord {
    enum class Kind { module_routine, service, platform, note };
    Kind kind;
    std::string name;
    std::vector<uint32_t> args;
    std::string result;       // what a module routine returned, or what a service did
    int depth = 0;            // nesting: a service called from inside a module routine is 1 deeper
    std::string routine = {}; // a module routine's name in its symbol map, when it has one
};

class CallLog {
  public:
    static constexpr size_t not_kept = size_t(-1);

    // Returns the record's index, for set_result, or not_kept.
    size_t add(CallRecord record) {
        ++counts_[record.name];
        if (!keep_records_)
            return not_kept;
        records_.push_back(std::move(record));
        return records_.size() - 1;
    }
    void set_result(size_t index, std::string result) {
        if (index != not_kept)
            records_[index].result = std::move(result);
    }
    // For long runs: count the calls by name, keep no records.
    void keep_records(bool keep) { keep_records_ = keep; }
    size_t total(const std::string& name) const {
        auto it = counts_.find(name);
        return it == counts_.end() ? 0 : it->second;
    }
    const std::vector<CallRecord>& records() const { return records_; }
    void clear() {
        records_.clear();
        counts_.clear();
    }
    // Service calls (in order) made since record `from`.
    std::vector<const CallRecord*> services_since(size_t from) const;
    size_t size() const { return records_.size(); }
    size_t count(const std::string& name) const;
    // Arguments that lie in [base, base + size) print as offsets into the
    // module ("+0x2080"), the same wherever Windows loads it.
    void set_module(uintptr_t base, size_t size) {
        module_base_ = base;
        module_size_ = size;
    }
    std::string format() const;
    std::string format(const CallRecord& record) const;

  private:
    std::vector<CallRecord> records_;
    std::map<std::string, size_t> counts_;
    bool keep_records_ = true;
    uintptr_t module_base_ = 0;
    size_t module_size_ = 0;
};

} // namespace host
