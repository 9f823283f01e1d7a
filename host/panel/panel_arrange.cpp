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

int whole(double units) {
    return int(std::lround(units));
}

} // namespace

void PanelEditor::align(Edge edge) {
    if (selection_.size() < 2)
        return void(said_ = "aligning needs two gauges or more selected (Shift-click)");
    std::vector<EditedLine> edited = lines();
    double target = edge == Edge::left || edge == Edge::top ? 1e9 : -1e9;
    for (size_t i : selection_) {
        Box b = box_of(i);
        double at = edge == Edge::left    ? b.x
                    : edge == Edge::right ? b.right()
                    : edge == Edge::top   ? b.y
                                          : b.bottom();
        target =
            edge == Edge::left || edge == Edge::top ? std::min(target, at) : std::max(target, at);
    }
    for (size_t i : selection_) {
        Box b = box_of(i);
        GaugePlacement& p = edited[i].place;
        if (edge == Edge::left)
            p.x = whole(target);
        else if (edge == Edge::right)
            p.x = whole(target - b.width);
        else if (edge == Edge::top)
            p.y = whole(target);
        else
            p.y = whole(target - b.height);
    }
    const char* names[] = {"left", "right", "top", "bottom"};
    step(std::move(edited), selection_, std::string("aligned ") + names[int(edge)]);
}

void PanelEditor::same_size(bool width, bool height) {
    if (selection_.size() < 2)
        return void(said_ = "the same size needs two gauges or more selected (Shift-click)");
    std::vector<EditedLine> edited = lines();
    Box first = box_of(first_selected_);
    for (size_t i : selection_) {
        GaugePlacement& p = edited[i].place;
        Box b = box_of(i);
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

void PanelEditor::distribute(bool across) {
    if (selection_.size() < 3)
        return void(said_ = "distributing needs three gauges or more selected (Shift-click)");
    std::vector<size_t> order(selection_.begin(), selection_.end());
    auto start = [&](size_t i) { return across ? box_of(i).x : box_of(i).y; };
    auto size = [&](size_t i) { return across ? box_of(i).width : box_of(i).height; };
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return start(a) < start(b); });
    double total = 0;
    for (size_t i : order)
        total += size(i);
    double span = start(order.back()) + size(order.back()) - start(order.front());
    double gap = (span - total) / double(order.size() - 1);
    std::vector<EditedLine> edited = lines();
    double at = start(order.front());
    for (size_t i : order) {
        (across ? edited[i].place.x : edited[i].place.y) = whole(at);
        at += size(i) + gap;
    }
    step(std::move(edited), selection_,
         std::string("distributed ") + (across ? "across" : "down") + " with even gaps");
}

void PanelEditor::duplicate() {
    if (selection_.empty())
        return void(said_ = "nothing selected to duplicate: click a gauge first");
    std::vector<EditedLine> edited = lines();
    std::set<size_t> copies;
    int offset = grid_ > 0 ? grid_ : 10;
    for (size_t i : selection_) {
        EditedLine copy = edited[i];
        copy.from.reset();
        copy.place.x += offset;
        copy.place.y += offset;
        copies.insert(edited.size());
        edited.push_back(copy);
    }
    step(std::move(edited), copies, "duplicated");
}

void PanelEditor::remove() {
    if (selection_.empty())
        return void(said_ = "nothing selected to delete: click a gauge first");
    std::vector<EditedLine> edited;
    for (EditedLine& l : lines())
        if (!selection_.count(*l.from))
            edited.push_back(std::move(l));
    size_t removed = selection_.size();
    step(std::move(edited), {},
         "deleted " + std::to_string(removed) + (removed == 1 ? " line" : " lines") +
             "; the lines after it numbered on without gaps");
}

void PanelEditor::add(const std::string& module, const std::string& gauge, int x, int y) {
    // The module's file name in the file's own code page; the gauge's name
    // as the module holds it, which the simulator compares byte for byte.
    std::string name;
    try {
        name = in_code_page_of(session_.config(), module, "the module's name");
    } catch (const HostError& e) {
        return void(said_ = "added " + module + "!" + excerpt(gauge) + ": not done: " + e.what());
    }
    std::vector<EditedLine> edited = lines();
    edited.push_back({std::nullopt, name, gauge, {x, y, std::nullopt, std::nullopt}, ""});
    size_t added = edited.size() - 1;
    step(std::move(edited), {added}, "added " + module + "!" + excerpt(gauge));
}

} // namespace host
