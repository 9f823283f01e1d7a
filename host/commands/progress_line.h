// One line on a terminal that a long run rewrites as it goes; nothing
// anywhere else, so logs and test output stay clean.
#pragma once

#include <ostream>
#include <string>

namespace host {

class ProgressLine {
  public:
    // `terminal`: stderr ends on a terminal, here or, for a worker, at its
    // supervisor.
    ProgressLine(std::ostream& err, bool quiet, bool terminal)
        : err_(err), shown_(!quiet && terminal) {}
    void show(const std::string& what, long long done, long long total) {
        if (!shown_)
            return;
        err_ << "\rpanelhost: " << what << " " << done << " of " << total << "   " << std::flush;
        if (done == total)
            err_ << "\n";
    }

  private:
    std::ostream& err_;
    bool shown_;
};

} // namespace host
