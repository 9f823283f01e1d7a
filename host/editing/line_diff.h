// Text files compared line by line, each line with its own line end (CR LF,
// LF or CR): the changes from one version to another, the changes of two
// versions of one file put together, and a unified diff to show them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

using Bytes = std::vector<uint8_t>;

// Lines [base_begin, base_end) of the old version replaced by lines
// [new_begin, new_end) of the new, 0-based.
struct LineChange {
    size_t base_begin, base_end, new_begin, new_end;
};

// The changes from `base` to `next`, in order; none when they are equal.
// Throws bad_input when they differ in more lines than a merge is wise
// for (a file rewritten rather than edited).
std::vector<LineChange> line_changes(const Bytes& base, const Bytes& next);

// `ours` and `theirs`, both changed from `base`, as one: what either changed
// where the other did not, each change once where both made it. Where both
// changed the same lines otherwise, or added lines at one place, nothing is
// made, and `clashes` gets the 1-based numbers of those lines in `theirs`.
//
// With `keep_ours`, one choice for each clash in their order (a clash is
// one of their changes that meets ours), the clashes are settled: where a
// choice is true our lines stay, else theirs are taken and ours there go.
// Too few choices make nothing, as without them.
std::optional<Bytes> merged(const Bytes& base, const Bytes& ours, const Bytes& theirs,
                            std::vector<int>& clashes,
                            const std::vector<bool>* keep_ours = nullptr);

// The changes from `base` to `theirs` that meet a change from `base` to
// `ours` otherwise than as the same change: the clashes merged meets, in
// its order.
std::vector<LineChange> clashing_changes(const Bytes& base, const Bytes& ours, const Bytes& theirs);

// `old_bytes` to `new_bytes` as a unified diff with three lines of context,
// under the names given; empty when they are equal.
std::string unified_diff(const Bytes& old_bytes, const Bytes& new_bytes,
                         const std::string& old_name, const std::string& new_name);

} // namespace host
