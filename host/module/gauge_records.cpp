/*
 * Walks a gauge module's records in memory and refuses the module at the first one that breaks a
 * rule. read_gauge_records runs three steps in a fixed order: exports finds the two named tables,
 * linkage checks the listed headers and picks one gauge, and element goes down from that gauge's
 * root cell, collecting nodes and bitmaps in the GaugeRecords they share. Pointers found in the
 * records are tested with ModuleImage before they are followed, so later steps rest on earlier
 * ones. Mouse rectangle lists are checked apart, by read_mouse_rects, which reports a malformed
 * list in its result instead of throwing.
 */
#include "module/gauge_records.h"

#include <algorithm>

#include "common/host_error.h"
#include "common/names.h"
#include "module/module_image.h"

namespace host {

namespace {

// The longest list the host follows in a record: child lists, failure
// lists, Linkage's gauge headers, mouse rectangles.
constexpr int longest_list = 64;
// Depth counts from 0 at the root, so an element at depth 8 passes and one at depth 9 is refused;
// this also bounds the recursion of element.
constexpr int deepest_tree = 8;
// One more than longest_gauge_name, so that a name cut off here still comes out too long and
// linkage refuses it.
constexpr size_t longest_name = 256;

// The order must match the callbacks array in header, which passes its index here.
const char* routine_name(int i) {
    static const char* const names[] = {"gauge_query",  "gauge_install",  "gauge_initialize",
                                        "gauge_update", "gauge_generate", "gauge_draw",
                                        "gauge_kill"};
    return names[i];
}

// Keeps references to the image and the records, so both must outlive it. The methods fill the
// records as they go; when one throws, read_gauge_records drops them half filled.
class RecordCheck {
  public:
    RecordCheck(const ModuleImage& image, GaugeRecords& records)
        : image_(image), r_(records), path_(image.file().path) {}

    [[noreturn]] void bad(const std::string& what) const { throw gauge_fault(path_ + ": " + what); }

    void exports();
    void linkage(const std::string& gauge_name);
    void header(GaugeHeader* h);
    void element(ElementHeader* e, int depth, const void* pointed_from);

  private:
    void element_fields(ElementHeader* e);
    void element_bitmaps(ElementHeader* e);
    void element_lists(ElementHeader* e, int depth);
    [[noreturn]] void bad_field(ElementHeader* e, const std::string& field,
                                const std::string& what) const {
        bad("malformed element tree: element at " + image_.where(e) + ", field " + field + ": " +
            what);
    }

    bool routine(const void* p) const { return image_.executable(p); }
    // The module's text as panelhost shows and matches it, control
    // characters escaped.
    std::string text_at(const char* p) const {
        // Tests each byte before reading it, so a name without a terminator ends where readable
        // memory does, or at 256 characters.
        std::string text;
        for (; image_.readable(p) && *p && text.size() < longest_name; ++p)
            text += *p;
        return printable(text);
    }
    void in_module(const void* record, const void* field_value, const char* field, size_t size) {
        if (!image_.readable(field_value, size))
            bad("malformed element tree: record at " + image_.where(record) + ", field " + field +
                " = " + image_.where(field_value) + " does not point into the module");
    }

    const ModuleImage& image_;
    GaugeRecords& r_;
    std::string path_;
    std::set<const ElementHeader*> seen_;
};

// The simulator finds both records by name.
void RecordCheck::exports() {
    // A missing export means the file is no gauge module at all, hence bad_input; once both are
    // found, a fault in them is a gauge_fault.
    auto by_name = [&](const char* name) {
        void* p = image_.export_address(name);
        if (!p)
            throw bad_input(path_ + ": no export named " + name + "; not a gauge module");
        return p;
    };
    r_.import_table = static_cast<ImportEntry*>(by_name("ImportTable"));
    r_.linkage = static_cast<ModuleLinkage*>(by_name("Linkage"));
    if (!image_.readable(r_.import_table, sizeof(ImportTableRecord)) ||
        !image_.readable(r_.linkage, sizeof(ModuleLinkage)))
        bad("ImportTable or Linkage lies outside the module's readable data");
    if (!image_.writable(&r_.import_table[0].table, sizeof(PanelServices*)))
        bad("ImportTable is not writable, and the simulator writes into it");
    if (r_.import_table[0].code != import_code_panel_services)
        bad("ImportTable entry 0 asks for table code " + hex(r_.import_table[0].code) +
            ", expected 0x0000000f (panel services)");
}

void RecordCheck::linkage(const std::string& gauge_name) {
    ModuleLinkage* l = r_.linkage;
    if (l->linkage_code != module_linkage_code)
        bad("wrong linkage code " + hex(l->linkage_code) + ", expected 0x00000013");
    if (!routine(reinterpret_cast<void*>(l->module_init)) ||
        !routine(reinterpret_cast<void*>(l->module_deinit)))
        bad("Linkage: module_init or module_deinit lies outside the module");
    // The header list runs on past the record's two words in a module of
    // several gauges, up to its zero word.
    std::vector<GaugeHeader*> headers;
    for (GaugeHeader** h = l->gauge_headers;; ++h) {
        // Readability is tested before the word is read. The zero word may stand at index 64 at
        // the latest, so at most 64 headers pass.
        if (!image_.readable(h, 4) || h - l->gauge_headers > longest_list)
            bad("Linkage: the gauge header list has no zero word within the module");
        if (!*h)
            break;
        // Every listed header is checked, not just the chosen gauge's, so a fault in another gauge
        // also refuses the module. This must come before text_at, which reads the name through the
        // header.
        header(*h);
        headers.push_back(*h);
        std::string name = text_at((*h)->gauge_name);
        if (name.size() > longest_gauge_name)
            bad("gauge header " + image_.where(*h) + ": a gauge name longer than " +
                std::to_string(longest_gauge_name) + " characters (\"" + name.substr(0, 40) +
                "...\"), more than a panel.cfg gauge line and panelhost take");
        r_.gauge_names.push_back(name);
    }
    if (headers.empty())
        bad("Linkage lists no gauge header");
    // With no name asked for, the first header stays chosen. A name is compared with the escaped
    // ones from text_at, and of two gauges with the same name the first wins.
    size_t chosen = 0;
    if (!gauge_name.empty()) {
        auto named = std::find(r_.gauge_names.begin(), r_.gauge_names.end(), gauge_name);
        if (named == r_.gauge_names.end()) {
            std::string known;
            for (const auto& n : r_.gauge_names)
                known += (known.empty() ? "\"" : ", \"") + n + "\"";
            throw bad_input(path_ + ": no gauge named \"" + excerpt(gauge_name) + "\"; it holds " +
                            known);
        }
        chosen = named - r_.gauge_names.begin();
    }
    r_.header = headers[chosen];
    r_.gauge_name = r_.gauge_names[chosen];
}

void RecordCheck::header(GaugeHeader* h) {
    if (!image_.readable(h, sizeof(GaugeHeader)))
        bad("Linkage: gauge header " + image_.where(h) + " lies outside the module");
    if (h->header_version != gauge_header_version)
        bad("gauge header version " + std::to_string(h->header_version) + ", expected 610");
    const void* callbacks[] = {
        reinterpret_cast<void*>(h->gauge_query),      reinterpret_cast<void*>(h->gauge_install),
        reinterpret_cast<void*>(h->gauge_initialize), reinterpret_cast<void*>(h->gauge_update),
        reinterpret_cast<void*>(h->gauge_generate),   reinterpret_cast<void*>(h->gauge_draw),
        reinterpret_cast<void*>(h->gauge_kill)};
    for (int i = 0; i < 7; ++i)
        if (!routine(callbacks[i]))
            bad(std::string("gauge header: ") + routine_name(i) + " " + image_.where(callbacks[i]) +
                " is not a routine of the module");
    // One byte of the name is enough here, since text_at tests the rest as it reads; root_cell
    // needs its one word, which read_gauge_records follows.
    if (!image_.readable(h->gauge_name, 1) || !image_.readable(h->root_cell, 4))
        bad("gauge header: gauge_name or root_cell lies outside the module");
}

// Checks one element, adds it to the tree and goes on to its children, depth first. The order
// matters: the common header must be readable before its type is read, and the type known before
// the whole record can be measured.
void RecordCheck::element(ElementHeader* e, int depth, const void* pointed_from) {
    in_module(pointed_from, e, depth ? "child element" : "root_cell", sizeof(ElementHeader));
    if (depth > deepest_tree)
        bad_field(e, "child_list",
                  "the tree is deeper than " + std::to_string(deepest_tree) + " levels");
    if (!seen_.insert(e).second)
        bad_field(e, "child_list", "the element is reached twice: the tree shares it or loops");
    // Tested before adding: the 1024th element passes, the 1025th does not.
    if (r_.tree.size() == most_elements)
        bad_field(e, "child_list",
                  "the tree holds more than " + std::to_string(most_elements) + " elements");
    size_t size = e->element_type == element_static_image   ? sizeof(StaticImageElement)
                  : e->element_type == element_icon         ? sizeof(IconElement)
                  : e->element_type == element_moving_image ? sizeof(MovingImageElement)
                                                            : 0;
    if (!size)
        bad_field(e, "element_type", std::to_string(e->element_type) + " is not 0, 4 or 5");
    // The first check covered only the common ElementHeader; now that the type is known, the whole
    // record is tested before element_fields reads the rest.
    in_module(e, e, "element_type", size);
    // linkage has set r_.header by now, so an element that belongs to another gauge of the module
    // is refused here.
    if (e->gauge_header != r_.header)
        bad_field(e, "gauge_header",
                  image_.where(e->gauge_header) + " is not the gauge's header " +
                      image_.where(r_.header));
    // GaugeRecords takes the gauge's width and height from the bitmap under the root's own
    // resource_id, the id that bitmaps_of lists for a static image.
    if (depth == 0 && e->element_type != element_static_image)
        bad_field(e, "element_type", "the root element must be a static image");
    r_.tree.push_back({e, depth});
    element_fields(e);
    element_bitmaps(e);
    element_lists(e, depth);
}

// The type's own fields, and what of them the host writes (the simulator's
// part of the element).
void RecordCheck::element_fields(ElementHeader* e) {
    auto writable = [&](const void* field, size_t bytes, const char* name) {
        if (!image_.writable(field, bytes))
            bad_field(e, name,
                      "lies in memory the module cannot have written, and the "
                      "simulator writes it");
    };
    if (e->element_type == element_icon) {
        auto* icon = reinterpret_cast<IconElement*>(e);
        // This range must hold before element_bitmaps runs, as bitmaps_of loops image_count times:
        // 64 images pass, 0 and 65 do not.
        if (icon->image_count == 0 || icon->image_count > longest_list)
            bad_field(e, "image_count", std::to_string(icon->image_count) + " images");
        if (!routine(reinterpret_cast<void*>(icon->value_callback)))
            bad_field(e, "value_callback",
                      image_.where(reinterpret_cast<void*>(icon->value_callback)) +
                          " is not a routine of the module");
        writable(&icon->variable, sizeof(ModuleVariable), "variable");
    } else if (e->element_type == element_moving_image) {
        auto* moving = reinterpret_cast<MovingImageElement*>(e);
        for (AxisBlock* axis : {&moving->x_axis, &moving->y_axis}) {
            if (!routine(reinterpret_cast<void*>(axis->value_callback)))
                bad_field(e, "value_callback", "an axis callback is not a routine of the module");
            if (!(axis->first_bound != axis->second_bound))
                bad_field(e, "first_bound", "an axis whose two bounds are equal");
            writable(&axis->variable, sizeof(ModuleVariable), "variable");
        }
    } else {
        writable(&reinterpret_cast<StaticImageElement*>(e)->image_reference, 4, "image_reference");
    }
}

void RecordCheck::element_bitmaps(ElementHeader* e) {
    for (uint32_t id : bitmaps_of(*e)) {
        // An id already loaded for another element is not loaded again; the map holds one Bitmap
        // per id.
        if (r_.bitmaps.count(id))
            continue;
        std::string error;
        auto bmp = load_bitmap_resource(image_.handle(), id, error);
        if (!bmp)
            bad_field(e, "resource_id", error);
        r_.bitmaps.emplace(id, std::move(*bmp));
    }
}

void RecordCheck::element_lists(ElementHeader* e, int depth) {
    if (e->failure_list) {
        in_module(e, e->failure_list, "failure_list", sizeof(FailureRecord));
        int n = 0;
        // Each record is tested before its failure_key is read: the first one above, the next at
        // the end of each round. A list of 64 entries and an end record passes, a 65th entry does
        // not.
        for (FailureRecord* f = e->failure_list; f->failure_key; ++f) {
            if (++n > longest_list)
                bad_field(e, "failure_list",
                          "no end record within " + std::to_string(longest_list) + " entries");
            in_module(e, f + 1, "failure_list", sizeof(FailureRecord));
        }
    }
    // Null means no children. As in the failure list, the word after c is tested before the loop
    // steps on to it.
    if (e->child_list) {
        in_module(e, e->child_list, "child_list", 4);
        int n = 0;
        for (ElementHeader** c = e->child_list; *c; ++c) {
            if (++n > longest_list)
                bad_field(e, "child_list",
                          "no end word within " + std::to_string(longest_list) + " entries");
            in_module(e, c + 1, "child_list", 4);
            element(*c, depth + 1, c);
        }
    }
}

} // namespace

std::set<uint32_t> GaugeRecords::variables_read() const {
    // A set, so a variable that several elements or both axes use comes once; static images add
    // none.
    std::set<uint32_t> ids;
    for (const TreeNode& node : tree) {
        ElementHeader* e = node.element;
        if (e->element_type == element_icon) {
            ids.insert(reinterpret_cast<IconElement*>(e)->variable.variable_id);
        } else if (e->element_type == element_moving_image) {
            auto* moving = reinterpret_cast<MovingImageElement*>(e);
            ids.insert(moving->x_axis.variable.variable_id);
            ids.insert(moving->y_axis.variable.variable_id);
        }
    }
    return ids;
}

std::vector<uint32_t> bitmaps_of(const ElementHeader& e) {
    if (e.element_type != element_icon)
        return {e.resource_id};
    // The cast needs a whole IconElement in memory and an image_count in range; for elements of
    // the tree, RecordCheck has tested both. An image_count of 3 gives the ids of images 0, 1 and
    // 2.
    const auto& icon = reinterpret_cast<const IconElement&>(e);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < icon.image_count; ++i)
        ids.push_back(icon_image_resource(e.resource_id, i));
    return ids;
}

GaugeRecords read_gauge_records(const ModuleImage& image, const std::string& gauge_name) {
    GaugeRecords records;
    RecordCheck check(image, records);
    check.exports();
    check.linkage(gauge_name);
    check.element(*records.header->root_cell, 0, records.header->root_cell);
    return records;
}

// The accepted form is one parent, one or more children, the parent's end and, right after it, the
// list's end.
MouseAreas read_mouse_rects(const ModuleImage& image, MouseRect* first) {
    MouseAreas result;
    auto bad = [&](MouseRect* r, const std::string& what) {
        // Drops the areas gathered so far, so a malformed list does not come back half filled.
        result.areas.clear();
        result.malformed = "malformed mouse rectangle list at " + image.where(first) +
                           ": record at " + image.where(r) + " " + what;
        return result;
    };
    if (!image.readable(first, sizeof(MouseRect)))
        return bad(first, "does not lie in the module");
    if (first->kind != mouse_rect_parent)
        return bad(first, "has kind " + std::to_string(first->kind) + ", expected 1 (parent)");
    MouseRect* r = first + 1;
    for (;; ++r) {
        // The parent is at index 0 and its end may stand at index 64 at the latest, which leaves
        // room for 63 children.
        if (!image.readable(r, sizeof(MouseRect)) || r - first > longest_list)
            return bad(r, "runs past the module before the end of the list");
        if (r->kind != mouse_rect_child)
            break;
        if (!image.executable(reinterpret_cast<void*>(r->callback)))
            return bad(r, "has callback " + image.where(reinterpret_cast<void*>(r->callback)) +
                              ", not a routine of the module");
        if (r->box_width <= 0 || r->box_height <= 0)
            return bad(r, "has an empty box");
        result.areas.push_back(r);
    }
    if (r->kind != mouse_rect_end_of_parent)
        return bad(r, "has kind " + std::to_string(r->kind) + ", expected 3 (end of parent)");
    ++r;
    // The end of the list must follow at once, so a second parent group is refused.
    if (!image.readable(r, sizeof(MouseRect)) || r->kind != mouse_rect_end_of_list)
        return bad(r, "is not the end of the list (kind 0)");
    if (result.areas.empty())
        return bad(first, "has no child area");
    return result;
}

bool area_holds(const MouseRect& r, int x, int y) {
    // The left and top edges belong to the area, the right and bottom ones do not: box_x 10 with
    // box_width 5 holds x from 10 to 14. The subtraction is done in 64 bits because the distance
    // can exceed an int when box_x is far below zero.
    return x >= r.box_x && int64_t(x) - r.box_x < r.box_width && y >= r.box_y &&
           int64_t(y) - r.box_y < r.box_height;
}

const MouseRect* area_at(const std::vector<MouseRect*>& areas, int x, int y) {
    // List order decides: where areas overlap, the first one wins.
    for (const MouseRect* r : areas)
        if (area_holds(*r, x, y))
            return r;
    return nullptr;
}

const char* element_kind(uint32_t type) {
    switch (type) {
    case element_static_image:
        return "static image";
    case element_icon:
        return "icon";
    case element_moving_image:
        return "moving image";
    }
    return "element";
}

} // namespace host
