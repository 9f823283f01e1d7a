// Element records: the tree of images that the simulator draws for a gauge,
// and the records they point to (child lists, failure lists, variables).
#pragma once

#include "gauge_header.h"

enum ElementType : uint32_t {
    element_static_image = 0,
    element_icon = 4,
    element_moving_image = 5,
};

// Bits of ElementHeader::image_flags.
inline constexpr uint32_t image_transparent = 0x1; // pure black is not drawn
inline constexpr uint32_t image_draw_option_2 = 0x2;
inline constexpr uint32_t image_draw_option_4 = 0x4;
inline constexpr uint32_t image_hidden = 0x40000000;

#pragma pack(push, 4)

// Fields a module sets are given in the file; the others are 0 there and
// the simulator's to fill once install_element_list has the tree.
struct ElementHeader {
    ElementType element_type;
    uint32_t resource_id; // bitmap resource drawn by the element (an icon's first)
    int32_t position_x;   // the top-left corner in the gauge's picture, in pixels
    int32_t position_y;
    int32_t previous_position_x;        // the simulator's
    int32_t previous_position_y;        // the simulator's
    int32_t offset_x;                   // the simulator's
    int32_t offset_y;                   // the simulator's
    GaugeHeader* gauge_header;          // the gauge the element belongs to
    ElementHeader* previous_element;    // the simulator's
    ElementHeader** child_list;         // zero-ended list of element addresses, or nullptr
    struct FailureRecord* failure_list; // or nullptr
    // image_* bits; a module may set and clear image_hidden in gauge_update.
    uint32_t image_flags;
    uint32_t special_instrumentation_flags; // 0
    uint32_t reserved;                      // 0
};
static_assert(sizeof(ElementHeader) == 60);
static_assert(offsetof(ElementHeader, element_type) == 0);
static_assert(offsetof(ElementHeader, resource_id) == 4);
static_assert(offsetof(ElementHeader, position_x) == 8);
static_assert(offsetof(ElementHeader, position_y) == 12);
static_assert(offsetof(ElementHeader, previous_position_x) == 16);
static_assert(offsetof(ElementHeader, previous_position_y) == 20);
static_assert(offsetof(ElementHeader, offset_x) == 24);
static_assert(offsetof(ElementHeader, offset_y) == 28);
static_assert(offsetof(ElementHeader, gauge_header) == 32);
static_assert(offsetof(ElementHeader, previous_element) == 36);
static_assert(offsetof(ElementHeader, child_list) == 40);
static_assert(offsetof(ElementHeader, failure_list) == 44);
static_assert(offsetof(ElementHeader, image_flags) == 48);
static_assert(offsetof(ElementHeader, special_instrumentation_flags) == 52);
static_assert(offsetof(ElementHeader, reserved) == 56);

// The 64-bit floats of these three sit at offsets that are not multiples of 8.

// The cell through which the simulator hands the module a variable's value.
struct ModuleVariable {
    uint32_t variable_id; // the simulator's variable code; 0 for none
    void* value_pointer;  // filled by the simulator or lookup_named_variable
    uint32_t value_kind;
    double value; // stored by the simulator before the value callback runs
    double previous_value;
};
static_assert(sizeof(ModuleVariable) == 28);
static_assert(offsetof(ModuleVariable, variable_id) == 0);
static_assert(offsetof(ModuleVariable, value_pointer) == 4);
static_assert(offsetof(ModuleVariable, value_kind) == 8);
static_assert(offsetof(ModuleVariable, value) == 12);
static_assert(offsetof(ModuleVariable, previous_value) == 20);

using ValueCallback = double(__stdcall*)(ModuleVariable* variable);

// One axis of a moving image: the callback's value between the two bounds
// places the image between its two ends (see the guide for panelhost's
// reading). A zero variable_id asks the simulator for no variable.
struct AxisBlock {
    ModuleVariable variable;
    ValueCallback value_callback;
    double first_bound;
    double second_bound;
    uint32_t reserved; // 0
};
static_assert(sizeof(AxisBlock) == 52);
static_assert(offsetof(AxisBlock, variable) == 0);
static_assert(offsetof(AxisBlock, value_callback) == 28);
static_assert(offsetof(AxisBlock, first_bound) == 32);
static_assert(offsetof(AxisBlock, second_bound) == 40);
static_assert(offsetof(AxisBlock, reserved) == 48);

struct MovingImageElement {
    ElementHeader header;
    AxisBlock x_axis;
    AxisBlock y_axis;
    uint32_t host_area[21]; // the simulator's; 0 in the file
};
static_assert(sizeof(MovingImageElement) == 248);
static_assert(offsetof(MovingImageElement, x_axis) == 60);
static_assert(offsetof(MovingImageElement, x_axis.first_bound) == 92);
static_assert(offsetof(MovingImageElement, x_axis.second_bound) == 100);
static_assert(offsetof(MovingImageElement, y_axis) == 112);
static_assert(offsetof(MovingImageElement, y_axis.first_bound) == 144);
static_assert(offsetof(MovingImageElement, y_axis.second_bound) == 152);
static_assert(offsetof(MovingImageElement, host_area) == 164);

// The root of every gauge: its bitmap's size is the gauge's picture.
struct StaticImageElement {
    ElementHeader header;
    // The simulator's image record, as 32-bit words: nullptr in the file,
    // filled by install_element_list (the mouse areas are installed with it).
    uint32_t* image_reference;
    uint32_t host_area[4]; // the simulator's; 0 in the file
};
static_assert(sizeof(StaticImageElement) == 80);
static_assert(offsetof(StaticImageElement, image_reference) == 60);
static_assert(offsetof(StaticImageElement, host_area) == 64);

struct IconElement {
    ElementHeader header;
    ModuleVariable variable;
    ValueCallback value_callback; // its value picks which of the images shows
    uint32_t host_area[5];        // the simulator's; 0 in the file
    uint32_t image_count;         // images in the series, bitmaps resource_id + 3 * i
    uint32_t host_area_tail[5];   // the simulator's; 0 in the file
};
static_assert(sizeof(IconElement) == 136);
static_assert(offsetof(IconElement, variable) == 60);
static_assert(offsetof(IconElement, value_callback) == 88);
static_assert(offsetof(IconElement, host_area) == 92);
static_assert(offsetof(IconElement, image_count) == 112);
static_assert(offsetof(IconElement, host_area_tail) == 116);

struct FailureRecord {
    uint32_t failure_key; // 0 ends the list
    uint32_t failure_action;
};
static_assert(sizeof(FailureRecord) == 8);

// Laid down as six words so that it reads as one entry and an all-zero end
// whether the simulator steps through it in 8 or in 12 bytes.
struct FailureList {
    FailureRecord entry;
    uint32_t end[4];
};
static_assert(sizeof(FailureList) == 24);

inline constexpr FailureList standard_failure_list = {{1, 3}, {0, 0, 0, 0}};

// A child list of `count` elements and the zero word that ends it.
template <std::size_t count> using ChildListOf = ElementHeader * [count + 1];
using ChildList = ChildListOf<1>;
static_assert(sizeof(ChildList) == 8);
static_assert(sizeof(ChildListOf<4>) == 20);

#pragma pack(pop)

// The header words a module gives values to; the other seven stay 0.
// position_x and position_y place the element's top-left corner in the
// gauge's picture, in pixels; the shipped gauges place every element at 0, 0.
constexpr ElementHeader element_header_at(ElementType type, uint32_t resource_id,
                                          int32_t position_x, int32_t position_y,
                                          GaugeHeader* header, ElementHeader** child_list,
                                          FailureRecord* failure_list, uint32_t image_flags) {
    return ElementHeader{type,   resource_id, position_x, position_y,   0,           0, 0, 0,
                         header, nullptr,     child_list, failure_list, image_flags, 0, 0};
}

// An element at the picture's top-left corner.
constexpr ElementHeader element_header(ElementType type, uint32_t resource_id, GaugeHeader* header,
                                       ElementHeader** child_list, FailureRecord* failure_list,
                                       uint32_t image_flags) {
    return element_header_at(type, resource_id, 0, 0, header, child_list, failure_list,
                             image_flags);
}

// An icon's series of images: image i of the icon whose header names
// `first_resource_id` is bitmap first_resource_id + 3 * i. The ids in
// between are left unused. This is how these gauges number their resources
// and how panelhost reads an icon; a module keeps to it so that its looks
// can be checked and drawn here.
inline constexpr uint32_t icon_image_spacing = 3;
constexpr uint32_t icon_image_resource(uint32_t first_resource_id, uint32_t image_index) {
    return first_resource_id + icon_image_spacing * image_index;
}

// An icon of `image_count` images whose value callback picks the image: its
// value rounded and held to 0 .. image_count - 1 is the image's index.
constexpr IconElement icon_element(ElementHeader header, ValueCallback value_callback,
                                   uint32_t image_count) {
    return IconElement{header, {}, value_callback, {}, image_count, {}};
}

// One axis of a moving image: the simulator variable `variable_id` (0 for
// none) is stored in the record before `value_callback` is called, and
// the callback's value between the two bounds places the image between
// its two ends. Size the image as the picture plus the travel: at the
// first bound it lies with its top-left on the picture's, at the second
// it has moved (image size - picture size) pixels against the axis, so an
// image no larger than the picture along an axis never moves on it (check
// says so of one whose values vary).
constexpr AxisBlock moving_axis(uint32_t variable_id, ValueCallback value_callback,
                                double first_bound, double second_bound) {
    return AxisBlock{
        {variable_id, nullptr, 0, 0.0, 0.0}, value_callback, first_bound, second_bound, 0};
}
constexpr MovingImageElement moving_image_element(ElementHeader header, AxisBlock x_axis,
                                                  AxisBlock y_axis) {
    return MovingImageElement{header, x_axis, y_axis, {}};
}
