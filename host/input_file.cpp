/*
 * Checks an input path and reads the file whole, throwing bad_input with the path in the message
 * for each refusal. The size is checked before the read and counted again as blocks arrive.
 */
#include "input_file.h"

#include <filesystem>
#include <fstream>

#include "host_error.h"

namespace host {

void check_input_file(const std::string& path, uint64_t limit, const char* kind) {
    std::error_code error;
    // The error_code form, so that a failure becomes the message below and not a filesystem_error.
    auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status))
        throw bad_input(path + ": cannot open the file");
    if (std::filesystem::is_directory(status))
        throw bad_input(path + ": a folder, not " + kind);
    // Kinds are sorted out before file_size(), which has a meaning only for regular files.
    if (!std::filesystem::is_regular_file(status))
        throw bad_input(path + ": not a regular file (a device or a pipe?), not " + kind);
    uint64_t size = std::filesystem::file_size(path, error);
    if (error)
        throw bad_input(path + ": cannot open the file");
    // A file of exactly `limit` bytes passes.
    if (size > limit)
        throw bad_input(path + ": " + std::to_string(size) + " bytes, more than the " +
                         std::to_string(limit >> 20) + " MiB " + kind + " may have");
}

std::vector<uint8_t> read_input_file(const std::string& path, uint64_t limit, const char* kind) {
    check_input_file(path, limit, kind);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw bad_input(path + ": cannot open the file");
    std::vector<uint8_t> bytes;
    char buffer[65536];
    // The size was looked at, but a file can grow while it is read.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        // The last read usually comes up short and fails, yet its bytes count: 70000 bytes arrive
        // as 65536 and then 4464.
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        if (bytes.size() > limit)
            throw bad_input(path + ": more than the " + std::to_string(limit >> 20) + " MiB " +
                             kind + " may have");
    }
    return bytes;
}

} // namespace host
