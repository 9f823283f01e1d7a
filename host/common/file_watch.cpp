/*
 * Folds each file's write time and size into one number and compares whole vectors of them. first_
 * holds the accepted state and last_ the previous look, both index for index with paths_.
 */
#include "common/file_watch.h"

#include <windows.h>

namespace host {

FileWatch::FileWatch(std::vector<std::string> paths) : paths_(std::move(paths)) {
    first_ = last_ = file_stamps(paths_);
}

std::vector<uint64_t> file_stamps(const std::vector<std::string>& paths) {
    std::vector<uint64_t> stamps;
    for (const std::string& path : paths) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        uint64_t stamp = 0;
        if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
            stamp = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 |
                     data.ftLastWriteTime.dwLowDateTime) ^
                    (uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow) * 0x9E3779B97F4A7C15u;
        stamps.push_back(stamp);
    }
    return stamps;
}

void FileWatch::accept(const std::string& path) {
    for (size_t i = 0; i < paths_.size(); ++i)
        if (paths_[i] == path)
            first_[i] = last_[i] = file_stamps({path})[0];
}

bool FileWatch::changed() {
    std::vector<uint64_t> now = file_stamps(paths_);
    bool settled = now == last_;
    last_ = now;
    // The look that first sees a new stamp gives false and the next equal one true; it stays true
    // until accept or another change.
    return settled && now != first_;
}

} // namespace host
