// PanelEditor's steps that arrange the selection against itself (align,
// the same size, distribute) and change the window's lines (duplicate,
// delete, add).
#include <algorithm>
#include <cmath>

#include "common/host_error.h"
#include "common/names.h"
#include "panel/panel_editor.h"

namespace host {

namespace {

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int whole(double units) {
    return int(std::lround(units));
}

} // namespace

// Finds one target line for the whole selection, then shifts each gauge by the distance from its
// own line to the target. Sizes stay as they are. With too few gauges selected it sets said_ and
// takes no step.
void PanelEditor::align(Edge edge, AlignTo to) {
    size_t least = to == AlignTo::panel ? 1 : 2;
    if (selection_.size() < least)
        return void(said_ = least == 1
                                ? "nothing selected to align: click a gauge first"
                                : "aligning needs two gauges or more selected (Shift-click)");
    bool along_x = edge == Edge::left || edge == Edge::right || edge == Edge::centre;
    // Where a box's aligned line lies, and where its place then goes.
    auto line_of = [&](const Box& b) {
        switch (edge) {
        case Edge::left:
            return b.x;
        case Edge::right:
            return b.right();
        case Edge::top:
            return b.y;
        case Edge::bottom:
            return b.bottom();
        case Edge::centre:
            return b.x + b.width / 2;
        case Edge::middle:
            return b.y + b.height / 2;
        }
        return 0.0;
    };
    double target = 0;
    if (to == AlignTo::panel) {
        // The panel as a box at the origin, its size put through units() so that line_of() can
        // treat it like a gauge's box.
        Box panel{0, 0, units(session_.width()), units(session_.height())};
        target = line_of(panel);
    } else if (to == AlignTo::first_selected) {
        // The first selected gauge is its own target, so its shift is zero.
        target = line_of(box_of(first_selected_));
    } else if (edge == Edge::centre || edge == Edge::middle) {
        // The centre of the selection's bounds.
        double low = 1e9, high = -1e9;
        // Boxes spanning 0 to 10 and 20 to 60 have bounds 0 and 60, so the target is 30, not the
        // 22.5 that averaging their centres would give.
        for (size_t i : selection_) {
            Box b = box_of(i);
            low = std::min(low, along_x ? b.x : b.y);
            high = std::max(high, along_x ? b.right() : b.bottom());
        }
        target = (low + high) / 2;
    } else {
        // Left and top go to the least line of the selection, right and bottom to the greatest;
        // the start values lie far outside so that the first box replaces them.
        bool lowest = edge == Edge::left || edge == Edge::top;
        target = lowest ? 1e9 : -1e9;
        for (size_t i : selection_)
            target = lowest ? std::min(target, line_of(box_of(i)))
                            : std::max(target, line_of(box_of(i)));
    }
    std::vector<EditedLine> edited = lines();
    for (size_t i : selection_) {
        Box b = box_of(i);
        int& at = along_x ? edited[i].place.x : edited[i].place.y;
        // A box at 20, 30 wide, has its right edge at 50; for a target of 80 it goes to 20 + 80 -
        // 50 = 50. Rounding waits until here, so centre lines on half units are not rounded twice.
        at = whole((along_x ? b.x : b.y) + target - line_of(b));
    }
    // Both tables are indexed by the enumerators' values, so their order must follow Edge and
    // AlignTo.
    const char* edges[] = {"left", "right", "top", "bottom", "centres across", "middles down"};
    const char* with[] = {"", " to the first selected", " to the panel"};
    step(std::move(edited), selection_, std::string("aligned ") + edges[int(edge)] + with[int(to)]);
}

void PanelEditor::same_size(bool width, bool height) {
    if (selection_.size() < 2)
        return void(said_ = "the same size needs two gauges or more selected (Shift-click)");
    std::vector<EditedLine> edited = lines();
    Box first = box_of(first_selected_);
    for (size_t i : selection_) {
        GaugePlacement& p = edited[i].place;
        Box b = box_of(i);
        // The dimension not asked for is kept, or written from the box when the line gives none. A
        // gauge line can hold a height only after a width, so matching heights alone still needs a
        // width on the line.
        p.width = width ? whole(first.width) : p.width.value_or(whole(b.width));
        p.height = height ? whole(first.height) : p.height.value_or(whole(b.height));
    }
    step(std::move(edited), selection_,
         std::string("the same ") +
             (width && height ? "size"
              : width         ? "width"
                              : "height") +
             " as line " + std::to_string(session_.window()->gauges[first_selected_].line));
}

void PanelEditor::distribute(bool across, Spacing spacing, int gap) {
    // The first and last gauges are the fixed ends when the spacing is worked out from the
    // selection, so a third is needed to have something to move. A given gap has one fixed end,
    // and two are enough.
    size_t least = spacing == Spacing::fixed_gap ? 2 : 3;
    if (selection_.size() < least)
        return void(said_ = least == 2
                                ? "a fixed gap needs two gauges or more selected (Shift-click)"
                                : "distributing needs three gauges or more selected (Shift-click)");
    std::vector<size_t> order(selection_.begin(), selection_.end());
    auto start = [&](size_t i) { return across ? box_of(i).x : box_of(i).y; };
    auto size = [&](size_t i) { return across ? box_of(i).width : box_of(i).height; };
    // Gauges are spaced in the order they lie on the panel; those with the same start keep the
    // selection's order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return start(a) < start(b); });
    std::vector<EditedLine> edited = lines();
    auto place = [&](size_t i, double at) {
        (across ? edited[i].place.x : edited[i].place.y) = whole(at);
    };
    std::string how;
    if (spacing == Spacing::centres) {
        double first = start(order.front()) + size(order.front()) / 2;
        double last = start(order.back()) + size(order.back()) / 2;
        // Centres at 10 and 70 with three gauges give a stride of 30. The middle one's centre goes
        // to 40, so at 20 wide it is placed at 30.
        double stride = (last - first) / double(order.size() - 1);
        for (size_t k = 0; k < order.size(); ++k)
            place(order[k], first + stride * double(k) - size(order[k]) / 2);
        how = "with even steps between centres";
    } else {
        double step_gap = gap;
        if (spacing == Spacing::gaps) {
            double total = 0;
            for (size_t i : order)
                total += size(i);
            double span = start(order.back()) + size(order.back()) - start(order.front());
            // Widths 20, 30 and 10 between 0 and 100 leave 40 for two gaps, so 20 each, and the
            // gauges start at 0, 40 and 90. When the widths add up to more than the span, the gap
            // is negative and the gauges overlap evenly.
            step_gap = (span - total) / double(order.size() - 1);
            how = "with even gaps";
        } else {
            how = "with gaps of " + std::to_string(gap) + " units";
        }
        // Stays unrounded from gauge to gauge; only the placed value is rounded, so rounding
        // errors do not add up along the row.
        double at = start(order.front());
        for (size_t i : order) {
            place(i, at);
            at += size(i) + step_gap;
        }
    }
    step(std::move(edited), selection_,
         std::string("distributed ") + (across ? "across " : "down ") + how);
}

void PanelEditor::duplicate() {
    if (selection_.empty())
        return void(said_ = "nothing selected to duplicate: click a gauge first");
    std::vector<EditedLine> edited = lines();
    std::set<size_t> copies;
    // The copies move by one grid step when there is a grid, otherwise by 10, so they do not lie
    // exactly over their originals.
    int offset = grid_ > 0 ? grid_ : 10;
    for (size_t i : selection_) {
        EditedLine copy = edited[i];
        copy.from.reset();
        copy.place.x += offset;
        copy.place.y += offset;
        // The size before the push is the index the copy gets. Copies go at the end, so the
        // indices in selection_ still hold while the loop runs, and the copies become the new
        // selection.
        copies.insert(edited.size());
        edited.push_back(copy);
    }
    step(std::move(edited), copies, "duplicated");
}

void PanelEditor::remove() {
    if (selection_.empty())
        return void(said_ = "nothing selected to delete: click a gauge first");
    std::vector<EditedLine> edited;
    // Each line from lines() must carry its `from`, which is dereferenced here without a test and
    // compared with the selected indices.
    for (EditedLine& l : lines())
        if (!selection_.count(*l.from))
            edited.push_back(std::move(l));
    size_t removed = selection_.size();
    step(std::move(edited), {},
         "deleted " + std::to_string(removed) + (removed == 1 ? " line" : " lines") +
             "; the lines after it numbered on without gaps");
}

std::vector<EditedLine> PanelEditor::copy() const {
    std::vector<EditedLine> all = lines(), copied;
    for (size_t i : selection_) {
        copied.push_back(all[i]);
        // Without `from` the copy has no tie to the line it was taken from, so it can be pasted
        // after that line is gone.
        copied.back().from.reset();
    }
    return copied;
}

void PanelEditor::paste(const std::vector<EditedLine>& copied) {
    if (copied.empty())
        return void(said_ = "nothing copied to paste: Ctrl+C copies the selection");
    std::vector<EditedLine> edited = lines();
    std::set<size_t> pasted;
    for (EditedLine line : copied) {
        // Cleared again because the caller supplies these lines; one with a `from` would pass for
        // a line already in the window.
        line.from.reset();
        pasted.insert(edited.size());
        edited.push_back(std::move(line));
    }
    step(std::move(edited), pasted,
         "pasted " + std::to_string(copied.size()) + (copied.size() == 1 ? " gauge" : " gauges"));
}

void PanelEditor::add(const std::string& module, const std::string& gauge, int x, int y) {
    // The module's file name in the file's own code page; the gauge's name
    // as the module holds it, which the simulator compares byte for byte.
    std::string name;
    try {
        // A name the file's code page cannot hold ends in said_, with no step taken, and not in an
        // exception.
        name = in_code_page_of(session_.config(), module, "the module's name");
    } catch (const HostError& e) {
        return void(said_ = "added " + module + "!" + excerpt(gauge) + ": not done: " + e.what());
    }
    std::vector<EditedLine> edited = lines();
    // No width or height is given, so the line will hold just the position.
    edited.push_back({std::nullopt, name, gauge, {x, y, std::nullopt, std::nullopt}, ""});
    size_t added = edited.size() - 1;
    step(std::move(edited), {added}, "added " + module + "!" + excerpt(gauge));
}

} // namespace host
