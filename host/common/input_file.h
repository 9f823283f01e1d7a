// Reading other people's files: regular files only (a device, a pipe or a
// folder never blocks or streams for ever), their size known before a byte
// is read, and every read bounded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The whole file, of at most `limit` bytes; `kind` names it in the errors
// ("a gauge module"). Throws bad_input.
std::vector<uint8_t> read_input_file(const std::string& path, uint64_t limit, const char* kind);

// Throws bad_input unless `path` is a regular file of at most `limit` bytes.
void check_input_file(const std::string& path, uint64_t limit, const char* kind);

} // namespace host
