/*
 * Does the work the module tests share: it reads version resources through the Windows API,
 * compares pictures, keeps files in the temporary folder, and runs the panel host inside the test
 * process or as a separate one. Paths come from temp_path, which puts the process id in the name,
 * so test programs running side by side stay apart. Within one process only the caller's name
 * tells files apart, so panelhost_exe adds a run counter of its own.
 */
#include "gauge_test_support.h"
#include <atomic>

#include <winver.h>

#include <filesystem>
#include <fstream>

#include "supervision/supervisor.h"

namespace test {

VersionInfo read_version_info(const std::string& path) {
    VersionInfo info;
    DWORD ignored = 0;
    // A size of 0 means there is no version resource to read. The result then has a zeroed fixed
    // part and an empty block, which string() reports as "<missing>".
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (!size)
        return info;
    info.block.resize(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, info.block.data()))
        return info;
    // VerQueryValueA points p into info.block rather than copying, so the values kept are copied
    // out.
    void* p = nullptr;
    UINT len = 0;
    if (VerQueryValueA(info.block.data(), "\\", &p, &len) && len >= sizeof(VS_FIXEDFILEINFO))
        info.fixed = *static_cast<VS_FIXEDFILEINFO*>(p);
    if (VerQueryValueA(info.block.data(), "\\VarFileInfo\\Translation", &p, &len))
        for (UINT i = 0; i + 4 <= len; i += 4) {
            // Each translation is two 16-bit words and i counts bytes, so i = 4 starts at word 2,
            // the second pair.
            auto* words = static_cast<uint16_t*>(p) + i / 2;
            info.translations.push_back({words[0], words[1]});
        }
    return info;
}

std::string VersionInfo::string(const std::string& table, const std::string& name) const {
    void* p = nullptr;
    UINT len = 0;
    std::string query = "\\StringFileInfo\\" + table + "\\" + name;
    // An empty block is never queried, and a value of length 0 counts as missing too.
    if (block.empty() ||
        !VerQueryValueA(const_cast<uint8_t*>(block.data()), query.c_str(), &p, &len) || !len)
        return "<missing>";
    return std::string(static_cast<char*>(p));
}

void expect_version_resource(const std::string& path, uint32_t version_ms, const std::string& table,
                             const std::vector<std::pair<std::string, std::string>>& strings) {
    auto v = read_version_info(path);
    EXPECT_EQ(v.fixed.dwFileVersionMS, version_ms);
    EXPECT_EQ(v.fixed.dwFileVersionLS, 0u);
    EXPECT_EQ(v.fixed.dwProductVersionMS, version_ms);
    EXPECT_EQ(v.fixed.dwProductVersionLS, 0u);
    EXPECT_EQ(v.fixed.dwFileOS, 0x10004u);
    EXPECT_EQ(v.fixed.dwFileType, 1u);
    // 1200 is 0x04B0, so this pair is the same language and code page that the table name
    // "040904B0" spells in hex.
    EXPECT_EQ(v.translations, (std::vector<std::pair<uint16_t, uint16_t>>{{0x0409, 1200}}));
    for (const char* entry : {"CompanyName", "LegalCopyright", "ProductName"})
        EXPECT_NE(v.string(table, entry), "<missing>") << entry;
    for (const auto& [name, value] : strings)
        EXPECT_EQ(v.string(table, name), value) << name;
}

::testing::AssertionResult same_picture(const host::Frame& got, const host::Frame& expected) {
    // Sizes are settled first because the loops below use got's bounds for both pictures.
    if (got.width != expected.width || got.height != expected.height)
        return ::testing::AssertionFailure()
               << "the picture is " << got.width << " x " << got.height << ", expected "
               << expected.width << " x " << expected.height;
    // Goes row by row, so the pixel reported is the leftmost one of the topmost row that differs.
    // Equal colours still differ if only one was drawn.
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            if (!(got.at(x, y) == expected.at(x, y)) ||
                got.drawn_at(x, y) != expected.drawn_at(x, y))
                return ::testing::AssertionFailure()
                       << "pixel " << x << "," << y << " is " << got.at(x, y)
                       << (got.drawn_at(x, y) ? "" : " (not drawn)") << ", expected "
                       << expected.at(x, y) << (expected.drawn_at(x, y) ? "" : " (not drawn)");
    return ::testing::AssertionSuccess();
}

std::string temp_path(const std::string& name) {
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    // GetTempPathA ends the folder with a backslash, so none is added.
    return std::string(dir) + "panelhost-test-" + std::to_string(GetCurrentProcessId()) + "-" +
           name;
}

std::string write_file(const std::string& name, const std::string& bytes) {
    std::string path = temp_path(name);
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string temp_dir(const std::string& name) {
    std::string path = temp_path(name);
    // Process ids are reused, so a folder of this name may be left from an earlier run.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

std::string panel_folder(const std::string& name, const std::vector<std::string>& modules) {
    std::string dir = temp_dir(name);
    std::filesystem::create_directories(dir + "/Gauges");
    for (const std::string& module : modules)
        std::filesystem::copy_file(module, dir + "/Gauges/" +
                                               std::filesystem::path(module).filename().string());
    return dir;
}

PanelhostRun panelhost(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    int code = host::run_panelhost(args, out, err);
    return {code, out.str(), err.str()};
}

} // namespace test

namespace test {

PanelhostRun panelhost_exe(const std::vector<std::string>& args) {
    static std::atomic<int> runs = 0; // tests run several side by side
    std::string stem = "exe-run-" + std::to_string(++runs);
    // The handles must be inheritable here and CreateProcessA must also be told to inherit, or the
    // child could not write to them.
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    auto open = [&](const std::string& name) {
        return CreateFileA(temp_path(stem + name).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                           &inherited, CREATE_ALWAYS, 0, nullptr);
    };
    HANDLE out = open(".out"), err = open(".err");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = err;
    // The program's own path goes first, since a program takes the first word of its command line
    // as its name.
    std::string line = host::command_line_of({PANELHOST_EXE}) + " " + host::command_line_of(args);
    PROCESS_INFORMATION info{};
    // Stays 255 if the process cannot be started.
    DWORD code = 255;
    if (CreateProcessA(PANELHOST_EXE, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &info)) {
        // Waits without a time limit; the exit code is final only once the process has ended.
        WaitForSingleObject(info.hProcess, INFINITE);
        GetExitCodeProcess(info.hProcess, &code);
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
    }
    CloseHandle(out);
    CloseHandle(err);
    auto text = [&](const std::string& name) {
        std::string bytes = read_file(temp_path(stem + name));
        std::string lines; // as the C runtime reads text: CR LF is a line end
        // Drops a CR only when an LF follows: "a\r\nb" becomes "a\nb", while a lone CR stays.
        for (size_t i = 0; i < bytes.size(); ++i)
            if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
                lines += bytes[i];
        return lines;
    };
    return {int(code), text(".out"), text(".err")};
}

host::Frame drawn(const std::string& module,
                  const std::vector<std::pair<std::string, uint32_t>>& named, double vertical_speed,
                  int frames) {
    host::PanelHost h;
    h.world().vertical_speed = vertical_speed;
    h.load(module);
    // Published after loading but before the first frame, so the gauge's first update can already
    // find them.
    for (const auto& [name, value] : named)
        h.world().named.publish(name, value);
    h.run_frames(frames);
    h.stop();
    return h.picture();
}

} // namespace test
