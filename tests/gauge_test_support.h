// Helpers shared by the module tests: where the built modules are, what the
// host logged during an action, and the resources of a loaded module.
#pragma once

#include <gtest/gtest.h>

#include <compare>
#include <cstring>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "commands/panelhost_cli.h"
#include "core/panel_host.h"
#include "module/module_resources.h"
#include "table_row.h"

namespace test {

// Service calls that the host logged while `action` ran.
template <class F> std::vector<host::CallRecord> services_during(host::PanelHost& h, F&& action) {
    size_t from = h.log().size();
    action();
    std::vector<host::CallRecord> out;
    for (const auto* r : h.log().services_since(from))
        out.push_back(*r);
    return out;
}

inline std::vector<std::string> names_of(const std::vector<host::CallRecord>& calls) {
    std::vector<std::string> names;
    for (const auto& c : calls)
        names.push_back(c.name);
    return names;
}

inline uint32_t address(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

using host::list_resources;
using host::ResourceKey;

struct VersionInfo {
    VS_FIXEDFILEINFO fixed{};
    std::vector<std::pair<uint16_t, uint16_t>> translations; // language, code page
    std::string string(const std::string& table, const std::string& name) const;
    std::vector<uint8_t> block;
};

VersionInfo read_version_info(const std::string& path);

// The version resource every gauge carries: the fixed part's file and product
// version, file type 1, operating system 0x10004, US English strings with a
// company, legal notice and product name, and the strings given.
void expect_version_resource(const std::string& path, uint32_t version_ms, const std::string& table,
                             const std::vector<std::pair<std::string, std::string>>& strings);

// The first `count` 32-bit words of a record.
inline std::vector<uint32_t> words(const void* record, size_t count) {
    std::vector<uint32_t> w(count);
    std::memcpy(w.data(), record, count * 4);
    return w;
}

// Whether two pictures are the same, and if not, where they first differ.
::testing::AssertionResult same_picture(const host::Frame& got, const host::Frame& expected);

// The gauge as the host draws it after `frames` frames in a given state.
host::Frame drawn(const std::string& module,
                  const std::vector<std::pair<std::string, uint32_t>>& named,
                  double vertical_speed = 0.0, int frames = 3);

// Files of this test run, in the temporary folder.
std::string temp_path(const std::string& name);
std::string write_file(const std::string& name, const std::string& bytes);
std::string read_file(const std::string& path);
// A new, empty folder.
std::string temp_dir(const std::string& name);
// A new folder with a Gauges folder holding copies of `modules`.
std::string panel_folder(const std::string& name, const std::vector<std::string>& modules);

struct PanelhostRun {
    int exit_code;
    std::string out, err;
};
// panelhost's command line run in this process, with no supervisor.
PanelhostRun panelhost(const std::vector<std::string>& args);
// panelhost.exe run as a program of its own: supervisor, worker and all.
PanelhostRun panelhost_exe(const std::vector<std::string>& args);

} // namespace test
