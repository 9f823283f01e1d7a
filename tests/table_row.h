// The trace of a table row in a test: its index and what it holds.
#pragma once

#include <sstream>
#include <string>

namespace test {

// "row 3: 1000".
template <class T> std::string row(size_t index, const T& inputs) {
    std::ostringstream s;
    s << "row " << index << ": " << inputs;
    return s.str();
}

} // namespace test
