// A gauge's records as the host finds them in its module and checks them
// before any of its code runs: ImportTable and Linkage by name, the gauge
// headers Linkage lists, the chosen gauge's element tree, and every bitmap
// that tree may draw. Everything the host later reads or writes of them
// has been checked here to lie where it may.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/elements.h"
#include "framework/mouse_rects.h"
#include "module/bitmap_resource.h"

namespace host {

// The longest gauge name and named variable name panelhost takes; a longer
// one is a fault of the module, never cut short without a word.
inline constexpr size_t longest_gauge_name = 255;
inline constexpr size_t longest_variable_name = 255;

class ModuleImage;

// One element of the tree, in the order the host walks it (each element
// before its children), with its depth below the root.
struct TreeNode {
    ElementHeader* element;
    int depth;
};

// The most elements a tree may hold; a tree that reaches one element twice
// (shared or in a cycle) is malformed.
inline constexpr size_t most_elements = 1024;

struct GaugeRecords {
    ImportEntry* import_table = nullptr;
    ModuleLinkage* linkage = nullptr;
    GaugeHeader* header = nullptr;        // the chosen gauge's
    std::vector<std::string> gauge_names; // every gauge Linkage lists, in order
    std::string gauge_name;               // the chosen one
    std::vector<TreeNode> tree;           // the chosen gauge's elements
    std::map<uint32_t, Bitmap> bitmaps;   // every bitmap the tree may draw

    ElementHeader* root() const { return tree.front().element; }
    const Bitmap& bitmap(uint32_t resource_id) const { return bitmaps.at(resource_id); }
    int width() const { return bitmap(root()->resource_id).width; }
    int height() const { return bitmap(root()->resource_id).height; }
    // The simulator variables the elements read.
    std::set<uint32_t> variables_read() const;
};

// Finds and checks the records of the gauge named `gauge_name` (the first
// Linkage lists when empty). Throws gauge_fault for a malformed record, and
// bad_input when the module is no gauge module or has no such gauge.
GaugeRecords read_gauge_records(const ModuleImage& image, const std::string& gauge_name);

// Every bitmap the element may draw, by resource id: an icon's images are
// icon_image_resource(resource_id, 0 .. image_count - 1).
std::vector<uint32_t> bitmaps_of(const ElementHeader& element);

// "static image", "icon", "moving image", or "element" for a type of no other kind.
const char* element_kind(uint32_t type);

// A MouseRect list, its grammar checked: the child areas it holds, or why
// it is malformed.
struct MouseAreas {
    std::vector<MouseRect*> areas;
    std::string malformed; // empty when the list is sound
};
MouseAreas read_mouse_rects(const ModuleImage& image, MouseRect* first);

// Whether the click area holds the point, in pixels of the gauge: the one
// hit test of the host.
bool area_holds(const MouseRect& area, int x, int y);
// The area holding the point, or null.
const MouseRect* area_at(const std::vector<MouseRect*>& areas, int x, int y);

} // namespace host
