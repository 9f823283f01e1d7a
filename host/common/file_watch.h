// Whether files have changed since they were first looked at: what --watch
// reloads on. A rebuild writes a module in several steps, so a change counts
// once the files have stayed the same for two looks in a row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Each file's last write time and size, folded: 0 for a file that is not there.
std::vector<uint64_t> file_stamps(const std::vector<std::string>& paths);

class FileWatch {
  public:
    explicit FileWatch(std::vector<std::string> paths);
    // Looks again; true once a change has settled.
    bool changed();
    // The file as it is now is the one to compare with: a change this
    // process has just made itself.
    void accept(const std::string& path);

  private:
    std::vector<std::string> paths_;
    std::vector<uint64_t> first_, last_;
};

} // namespace host
