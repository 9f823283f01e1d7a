// The two kinds of failure panelhost reports, each as one line.
#pragma once

#include <stdexcept>

namespace host {

// The gauge module did something wrong (panelhost exits 1).
class HostError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A bad command line, a file that is missing or not what it should be, a
// value out of range (panelhost exits 2).
class InputError : public HostError {
  public:
    using HostError::HostError;
};

} // namespace host
