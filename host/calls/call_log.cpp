/*
 * Turns the recorded calls into indented text, one line per record, and answers queries by
 * scanning the records from oldest to newest.
 */
#include "calls/call_log.h"
#include "common/names.h"

#include <cstdio>

namespace host {

// The pointers lead into records_, so adding a record or clearing the log can leave them dangling.
std::vector<const CallRecord*> CallLog::services_since(size_t from) const {
    std::vector<const CallRecord*> out;
    for (size_t i = from; i < records_.size(); ++i)
        if (records_[i].kind == CallRecord::Kind::service)
            out.push_back(&records_[i]);
    return out;
}

size_t CallLog::count(const std::string& name) const {
    size_t n = 0;
    for (const auto& r : records_)
        n += r.name == name;
    return n;
}

std::string CallLog::format(const CallRecord& r) const {
    std::string line(2 * r.depth, ' ');
    if (r.kind == CallRecord::Kind::note)
        return line + "# " + r.name;
    line += r.name + (r.routine.empty() ? "" : " " + r.routine) + "(";
    for (size_t i = 0; i < r.args.size(); ++i) {
        uint32_t a = r.args[i];
        char offset[16];
        // Made for every argument, but dropped below when the value lies outside the module.
        std::snprintf(offset, sizeof offset, "+0x%04lx",
                      static_cast<unsigned long>(a - module_base_));
        // Comparing the distance from the base avoids overflow in base plus size; a zero size
        // turns offsets off. With base 0x10000000 and size 0x5000, 0x10001234 prints as +0x1234,
        // while 0x10005000 goes to hex.
        bool in_module = module_size_ && a >= module_base_ && a - module_base_ < module_size_;
        line += (i ? ", " : "") + (in_module ? std::string(offset) : hex(a));
    }
    line += ")";
    if (!r.result.empty())
        line += (r.kind == CallRecord::Kind::module_routine ? " -> " : ": ") + r.result;
    return line;
}

std::string CallLog::format() const {
    std::string text;
    for (const auto& r : records_)
        text += format(r) + "\n";
    return text;
}

} // namespace host
