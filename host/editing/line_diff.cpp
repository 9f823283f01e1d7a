/*
 * Compares texts line by line and builds three-way merges and unified diffs from the result.
 * split_lines cuts the bytes into views, kept_lines finds the lines two versions share, and
 * changes_between turns the gaps between those into LineChange records, on which the public
 * functions all work. The records hold zero-based, half-open line ranges, in rising order and
 * without overlap; an empty base range is an insertion, an empty new range a deletion. The views
 * point into the caller's Bytes, which must outlive them.
 */
#include "editing/line_diff.h"

#include <algorithm>
#include <string_view>

#include "common/host_error.h"

namespace host {

namespace {

// The file's lines, each with its line end.
std::vector<std::string_view> split_lines(const Bytes& bytes) {
    // Joined together, the lines give back exactly the input bytes, which merged relies on. As the
    // line end is part of a line, a change from CRLF to LF alone makes the line a different one.
    // Empty input gives no lines.
    std::vector<std::string_view> lines;
    const char* text = reinterpret_cast<const char*>(bytes.data());
    size_t start = 0;
    for (size_t at = 0; at < bytes.size(); ++at) {
        if (bytes[at] != '\r' && bytes[at] != '\n')
            continue;
        // CRLF is one line end: "a\r\nb" gives "a\r\n" and "b", while a CR with no LF after it
        // ends a line by itself.
        if (bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n')
            ++at;
        lines.emplace_back(text + start, at + 1 - start);
        start = at + 1;
    }
    if (start < bytes.size())
        lines.emplace_back(text + start, bytes.size() - start);
    return lines;
}

using Lines = std::vector<std::string_view>;

// Beyond this many lines changed, the two are different files, not edits.
constexpr long most_differences = 2000;

// The pairs of equal lines a shortest edit keeps (Myers' algorithm), after
// the lines both begin and end with.
std::vector<std::pair<size_t, size_t>> kept_lines(const Lines& a, const Lines& b) {
    size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
        ++prefix;
    size_t suffix = 0;
    // Bounded by what the prefix left over, so that no line is counted in both. For the lines x, x
    // against x the prefix takes one and the suffix none.
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    long n = long(a.size() - prefix - suffix), m = long(b.size() - prefix - suffix);
    auto A = [&](long i) { return a[prefix + size_t(i)]; };
    auto B = [&](long j) { return b[prefix + size_t(j)]; };
    // Differences are single lines removed or added, so a replaced line counts as two and 1000
    // replaced lines already reach the limit. The search cannot need more than n + m rounds, so it
    // can fail only where n + m is above most_differences.
    long limit = std::min(n + m, most_differences);
    // v holds, for each diagonal k = x - y, the furthest x reached. One slot more at either end
    // lets k - 1 and k + 1 be read at the edges, and the zero in at(1) starts round 0 at x = 0.
    std::vector<long> v(size_t(2 * limit + 3), 0);
    auto at = [&](long k) -> long& { return v[size_t(k + limit + 1)]; };
    std::vector<std::vector<long>> trace; // v over [-d, d] after each round d
    long found = -1;
    for (long d = 0; d <= limit && found < 0; ++d) {
        for (long k = -d; k <= d; k += 2) {
            // Step down from k + 1 (a line of b added, x unchanged) or right from k - 1 (a line of
            // a removed, x one more), whichever starts further along; a tie goes to the removal.
            // The loop below then follows equal lines at no cost.
            long x = k == -d || (k != d && at(k - 1) < at(k + 1)) ? at(k + 1) : at(k - 1) + 1;
            long y = x - k;
            while (x < n && y < m && A(x) == B(y))
                ++x, ++y;
            at(k) = x;
            if (x >= n && y >= m)
                found = d;
        }
        // Round d can have touched only the diagonals -d to d, so 2d + 1 values are enough to walk
        // back by. Over 2000 rounds that comes to some 4 million values.
        trace.emplace_back(v.begin() + (limit + 1 - d), v.begin() + (limit + 1 + d + 1));
    }
    if (found < 0)
        throw bad_input("the two versions differ in more than " + std::to_string(most_differences) +
                        " lines");
    std::vector<std::pair<size_t, size_t>> kept;
    // From here the pairs are gathered from the end of the files to the start: suffix, middle,
    // prefix. One reverse at the end puts them in rising order.
    for (size_t i = 0; i < suffix; ++i)
        kept.push_back({a.size() - 1 - i, b.size() - 1 - i});
    long x = n, y = m;
    for (long d = found; d > 0; --d) {
        const std::vector<long>& previous = trace[size_t(d - 1)];
        auto before = [&](long k) { return previous[size_t(k + d - 1)]; };
        long k = x - y;
        // The same choice as in the forward search, made on the row of the round before, so the
        // walk back retraces the path found. The tests for k == -d and k == d come first because
        // that row has no entry beyond its own edges.
        long from_k = k == -d || (k != d && before(k - 1) < before(k + 1)) ? k + 1 : k - 1;
        long from_x = before(from_k), from_y = from_x - from_k;
        // Where the run of equal lines began: right after the round's single edit, which moves x
        // only if it removed a line. The lines from there to x are kept ones.
        long snake_x = from_k == k + 1 ? from_x : from_x + 1;
        while (x > snake_x) {
            --x, --y;
            kept.push_back({prefix + size_t(x), prefix + size_t(y)});
        }
        x = from_x, y = from_y;
    }
    // What remains is the run of round 0 on diagonal 0, where x equals y, so both reach zero
    // together.
    while (x > 0) {
        --x, --y;
        kept.push_back({prefix + size_t(x), prefix + size_t(y)});
    }
    for (size_t i = prefix; i-- > 0;)
        kept.push_back({i, i});
    std::reverse(kept.begin(), kept.end());
    return kept;
}

std::vector<LineChange> changes_between(const Lines& a, const Lines& b) {
    std::vector<LineChange> changes;
    size_t i = 0, j = 0;
    // Lines replaced one for one are a change each: a merge or a clash
    // then meets the lines it touches, not their neighbours'.
    auto gap = [&](size_t to_i, size_t to_j) {
        // Two lines replaced by two at base 4 give [4,5) and [5,6); two replaced by three stay one
        // change, as nothing tells which line became which. Where nothing lies between two kept
        // lines both counts are zero and nothing is added.
        if (to_i - i == to_j - j)
            for (size_t k = 0; k < to_i - i; ++k)
                changes.push_back({i + k, i + k + 1, j + k, j + k + 1});
        else if (to_i > i || to_j > j)
            changes.push_back({i, to_i, j, to_j});
    };
    for (auto [ki, kj] : kept_lines(a, b)) {
        gap(ki, kj);
        i = ki + 1;
        j = kj + 1;
    }
    // The lines after the last kept pair, or the whole of both files when no line is kept.
    gap(a.size(), b.size());
    return changes;
}

bool clash(const LineChange& a, const LineChange& b) {
    bool a_inserts = a.base_begin == a.base_end, b_inserts = b.base_begin == b.base_end;
    // The overlap test below is false for two empty ranges, so insertions are compared by place:
    // two at the same spot clash, as their order would be a guess.
    if (a_inserts && b_inserts)
        return a.base_begin == b.base_begin;
    // An insertion clashes with a replaced range only strictly inside it. At 4 it clashes with
    // [3,6); at 3 or at 6 it merely touches the edge, and both changes can be made.
    return a.base_begin < b.base_end && b.base_begin < a.base_end;
}

bool same_change(const LineChange& a, const Lines& a_lines, const LineChange& b,
                 const Lines& b_lines) {
    // The new lines are compared by their text, since earlier changes may have shifted them to
    // different places in the two versions.
    return a.base_begin == b.base_begin && a.base_end == b.base_end &&
           std::equal(a_lines.begin() + long(a.new_begin), a_lines.begin() + long(a.new_end),
                      b_lines.begin() + long(b.new_begin), b_lines.begin() + long(b.new_end));
}

} // namespace

std::vector<LineChange> line_changes(const Bytes& base, const Bytes& next) {
    return changes_between(split_lines(base), split_lines(next));
}

// Each change of theirs is weighed against all of ours: with no clash it is taken, when ours is
// the same change ours stands for both, and a real clash goes to `keep_ours`. A clash with no
// answer there makes the result nullopt, with the line numbers it has in `theirs`, counted from 1,
// added to `clashes`.
std::optional<Bytes> merged(const Bytes& base, const Bytes& ours, const Bytes& theirs,
                            std::vector<int>& clashes, const std::vector<bool>* keep_ours) {
    Lines b = split_lines(base), o = split_lines(ours), t = split_lines(theirs);
    std::vector<LineChange> our_changes = changes_between(b, o);
    std::vector<LineChange> their_changes = changes_between(b, t);
    // new_begin and new_end mean nothing without the version they index, so each change carries
    // its lines; the pointer also tells ours from theirs further down.
    struct Taken {
        LineChange change;
        const Lines* lines;
    };
    std::vector<bool> ours_dropped(our_changes.size(), false);
    std::vector<Taken> theirs_taken;
    size_t settled = 0; // clashes met so far
    bool unsettled = false;
    for (const LineChange& theirs_change : their_changes) {
        bool keep = true, clashed = false;
        std::vector<size_t> met;
        for (size_t i = 0; i < our_changes.size(); ++i) {
            const LineChange& c = our_changes[i];
            if (!clash(c, theirs_change))
                continue;
            keep = false;
            if (same_change(c, o, theirs_change, t))
                continue; // made on both sides: taken once
            clashed = true;
            met.push_back(i);
        }
        if (clashed) {
            // Answers are used in the order of their clashing changes, one for each change of
            // theirs however many of ours it meets. That is the order clashing_changes returns
            // them in. A null or too short `keep_ours` leaves the remaining clashes unsettled.
            if (keep_ours && settled < keep_ours->size()) {
                if (!(*keep_ours)[settled]) {
                    // Theirs taken; our changes there go.
                    for (size_t i : met)
                        ours_dropped[i] = true;
                    keep = true;
                }
            } else {
                unsettled = true;
                if (theirs_change.new_begin == theirs_change.new_end)
                    clashes.push_back(int(theirs_change.new_begin) + 1);
                for (size_t line = theirs_change.new_begin; line < theirs_change.new_end; ++line)
                    clashes.push_back(int(line) + 1);
            }
            ++settled;
        }
        if (keep)
            theirs_taken.push_back({theirs_change, &t});
    }
    if (unsettled) {
        // Neighbouring changes can name the same line, a deletion and what follows it for one.
        std::sort(clashes.begin(), clashes.end());
        clashes.erase(std::unique(clashes.begin(), clashes.end()), clashes.end());
        return std::nullopt;
    }
    std::vector<Taken> taken;
    for (size_t i = 0; i < our_changes.size(); ++i)
        if (!ours_dropped[i])
            taken.push_back({our_changes[i], &o});
    // A change of theirs taken over ours may meet another of ours that
    // stays: both cannot be made.
    for (const Taken& th : theirs_taken)
        for (const Taken& ou : taken)
            if (ou.lines == &o && clash(ou.change, th.change) &&
                !same_change(ou.change, o, th.change, t))
                return std::nullopt;
    for (const Taken& th : theirs_taken) {
        // Our remaining changes that still clash with this one are the same change, so adding
        // theirs would write the lines twice. Theirs added earlier in the loop are passed over by
        // the test on `lines`.
        bool made_by_us = std::any_of(taken.begin(), taken.end(), [&](const Taken& ou) {
            return ou.lines == &o && clash(ou.change, th.change);
        });
        if (!made_by_us)
            taken.push_back(th);
    }
    // The copying below only moves forward and needs this order. With equal starts the shorter
    // range goes first: an insertion at 3 must come before a replacement of [3,4), or `copied`
    // would fall back from 4 to 3 and the replaced base line would be written after all.
    std::stable_sort(taken.begin(), taken.end(), [](const Taken& x, const Taken& y) {
        return x.change.base_begin != y.change.base_begin
                   ? x.change.base_begin < y.change.base_begin
                   : x.change.base_end < y.change.base_end;
    });
    Bytes out;
    size_t copied = 0;
    auto put = [&](std::string_view line) { out.insert(out.end(), line.begin(), line.end()); };
    // With base a b c d, ours replacing b and theirs inserting after c, this writes a, our line, c
    // and their line; d comes from the loop after it.
    for (const Taken& c : taken) {
        for (; copied < c.change.base_begin; ++copied)
            put(b[copied]);
        for (size_t i = c.change.new_begin; i < c.change.new_end; ++i)
            put((*c.lines)[i]);
        copied = c.change.base_end;
    }
    for (; copied < b.size(); ++copied)
        put(b[copied]);
    return out;
}

// Uses the same test and order as merged, so entry i of the result is the clash that
// (*keep_ours)[i] settles there.
std::vector<LineChange> clashing_changes(const Bytes& base, const Bytes& ours,
                                         const Bytes& theirs) {
    Lines b = split_lines(base), o = split_lines(ours), t = split_lines(theirs);
    std::vector<LineChange> our_changes = changes_between(b, o);
    std::vector<LineChange> found;
    for (const LineChange& theirs_change : changes_between(b, t))
        if (std::any_of(our_changes.begin(), our_changes.end(), [&](const LineChange& c) {
                return clash(c, theirs_change) && !same_change(c, o, theirs_change, t);
            }))
            found.push_back(theirs_change);
    return found;
}

std::string unified_diff(const Bytes& old_bytes, const Bytes& new_bytes,
                         const std::string& old_name, const std::string& new_name) {
    Lines a = split_lines(old_bytes), b = split_lines(new_bytes);
    std::vector<LineChange> changes = changes_between(a, b);
    if (changes.empty())
        return "";
    constexpr size_t context = 3;
    std::string out = "--- " + old_name + "\n+++ " + new_name + "\n";
    // Each line with its own line end, so that patch gives back the same
    // bytes; one without is marked as diff marks it.
    auto line = [&](char mark, std::string_view text) {
        out += mark;
        out += text;
        // (A line of a lone CR is one patch does not split.)
        if (text.empty() || text.back() != '\n')
            out += "\n\\ No newline at end of file\n";
    };
    for (size_t first = 0; first < changes.size();) {
        // The changes whose contexts touch, in one hunk.
        size_t last = first;
        // Up to six unchanged lines between two changes join them, since three lines of context
        // from each side would meet. After [10,11) a change at 17 shares the hunk and one at 18
        // starts another.
        while (last + 1 < changes.size() &&
               changes[last + 1].base_begin - changes[last].base_end <= 2 * context)
            ++last;
        size_t a_begin = changes[first].base_begin - std::min(context, changes[first].base_begin);
        // The context lines are the same in both files, so the new side starts as many lines
        // before its change as the old side does. For base 10 and new 12 the hunk starts at 7 and
        // 9.
        size_t b_begin = changes[first].new_begin - (changes[first].base_begin - a_begin);
        size_t a_end = std::min(a.size(), changes[last].base_end + context);
        size_t b_end = changes[last].new_end + (a_end - changes[last].base_end);
        auto range = [](size_t begin, size_t end) {
            size_t count = end - begin;
            // Hunk headers count lines from 1, but an empty range names the line before it: [7,14)
            // is "8,7", [4,5) is "5", and an empty file is "0,0".
            return std::to_string(count ? begin + 1 : begin) +
                   (count == 1 ? "" : "," + std::to_string(count));
        };
        out += "@@ -" + range(a_begin, a_end) + " +" + range(b_begin, b_end) + " @@\n";
        size_t i = a_begin;
        // Lines replaced one for one are a change each, so such a run comes out as - and + lines
        // in turn, not as two blocks.
        for (size_t c = first; c <= last; ++c) {
            for (; i < changes[c].base_begin; ++i)
                line(' ', a[i]);
            for (size_t k = changes[c].base_begin; k < changes[c].base_end; ++k)
                line('-', a[k]);
            for (size_t k = changes[c].new_begin; k < changes[c].new_end; ++k)
                line('+', b[k]);
            i = changes[c].base_end;
        }
        for (; i < a_end; ++i)
            line(' ', a[i]);
        first = last + 1;
    }
    return out;
}

} // namespace host
