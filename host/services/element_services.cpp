/*
 * Does the simulator's part of running a gauge's element tree. A service call is logged first and
 * refused with a fault when its argument is not the checked root; the work then walks the host's
 * own node list. Install hands out image records, update stores the callbacks' answers in values_,
 * and plot draws from those stored answers, so a picture shows what the last update left.
 */
#include "services/element_services.h"

#include <algorithm>
#include <cmath>

#include "common/names.h"

#include "calls/call_log.h"
#include "module/gauge_records.h"
#include "module/module_image.h"
#include "services/service_context.h"
#include "world/simulated_world.h"

namespace host {

bool ElementServices::is_root(ElementHeader* root, const char* service) {
    ElementHeader* expected = context_.records().root();
    if (root == expected)
        return true;
    context_.fault(std::string(service) + " got " + context_.image().where(root) +
                   ", not the root element " + context_.image().where(expected));
    return false;
}

uint32_t* ElementServices::image_record(const ElementHeader* element) const {
    auto it = image_record_of_.find(element);
    return it == image_record_of_.end() ? nullptr : it->second;
}

bool ElementServices::query_element_list(ElementHeader* root) {
    context_.log_service("query_element_list", {word(root)});
    return is_root(root, "query_element_list");
}

bool ElementServices::install_element_list(ElementHeader* root, uint32_t install_value) {
    context_.log_service("install_element_list", {word(root), install_value});
    if (!is_root(root, "install_element_list"))
        return false;
    for (const TreeNode& node : context_.records().tree) {
        ElementHeader* e = node.element;
        if (e->element_type != element_static_image)
            continue;
        // Null for an element not seen before; the new record's address is written back through
        // this reference. A second install finds it set and reuses the record, so an address the
        // module kept stays valid. The six words after the first two stay zero.
        auto& record = image_record_of_[e];
        if (!record) {
            image_records_.push_back(std::make_unique<std::array<uint32_t, 8>>());
            record = image_records_.back()->data();
            record[0] = 0x474d4948; // "HIMG"
            record[1] = e->resource_id;
        }
        reinterpret_cast<StaticImageElement*>(e)->image_reference = record;
    }
    installed_ = true;
    return true;
}

bool ElementServices::initialize_element_list(ElementHeader* root) {
    context_.log_service("initialize_element_list", {word(root)});
    return is_root(root, "initialize_element_list");
}

bool ElementServices::update_element_list(ElementHeader* root) {
    context_.log_service("update_element_list", {word(root)});
    if (!is_root(root, "update_element_list"))
        return false;
    const SimulatedWorld& world = context_.world();
    // The variable is filled from the world before the callback runs, since the callback is handed
    // that record. A non-finite answer is noted once per element and callback but still returned
    // unchanged. Callback names are compared by address, so `which` must come from the same
    // literal each time.
    auto ask = [&](const ElementHeader* e, const char* which, ValueCallback callback,
                   ModuleVariable& variable) {
        variable.value = world.variable(variable.variable_id);
        double value = context_.call_value_callback(callback, &variable, e, which);
        if (!std::isfinite(value) &&
            std::none_of(non_finite_.begin(), non_finite_.end(), [&](const NonFiniteValue& n) {
                return n.element == e && n.callback == which;
            }))
            non_finite_.push_back({e, which, value});
        return value;
    };
    context_.deepen_log(1);
    for (const TreeNode& node : context_.records().tree) {
        ElementHeader* e = node.element;
        auto& values = values_[e];
        if (e->element_type == element_icon) {
            auto* icon = reinterpret_cast<IconElement*>(e);
            values.icon = ask(e, "value callback", icon->value_callback, icon->variable);
        } else if (e->element_type == element_moving_image) {
            auto* moving = reinterpret_cast<MovingImageElement*>(e);
            values.x = ask(e, "x axis value callback", moving->x_axis.value_callback,
                           moving->x_axis.variable);
            values.y = ask(e, "y axis value callback", moving->y_axis.value_callback,
                           moving->y_axis.variable);
            // Kept across updates, so the range spans the whole run: answers of 3, NaN and -2
            // leave least -2 and greatest 3.
            MovingRange& range = moving_ranges_[e];
            range.x.add(values.x);
            range.y.add(values.y);
        }
    }
    context_.deepen_log(-1);
    return true;
}

bool ElementServices::generate_element_list(ElementHeader* root, uint32_t generate_value) {
    context_.log_service("generate_element_list", {word(root), generate_value});
    return is_root(root, "generate_element_list");
}

bool ElementServices::plot_element_list(ElementHeader* root) {
    context_.log_service("plot_element_list", {word(root)});
    if (!is_root(root, "plot_element_list"))
        return false;
    const GaugeRecords& records = context_.records();
    Frame frame(records.width(), records.height(), panel_colour, false);
    // Emptied first, so an icon hidden in this plot does not keep the image of an earlier one.
    shown_images_.clear();
    for (const TreeNode& node : records.tree) { // each element before its children
        const ElementHeader* e = node.element;
        ElementValues values = values_[e];
        if (e->element_type != element_icon) {
            draw_element(*e, values, records.bitmaps, frame);
            continue;
        }
        // A copy, because forcing clears the hidden flag and the module's own record must not
        // change. `values` is a copy too: with 2 forced over a stored answer of 5, this plot uses
        // 2, and once the force is lifted the stored 5 and the gauge's own flag count again.
        IconElement icon = *reinterpret_cast<const IconElement*>(e);
        if (auto forced = forced_images_.find(e); forced != forced_images_.end()) {
            values.icon = forced->second;
            icon.header.image_flags &= ~image_hidden;
        }
        if (!(icon.header.image_flags & image_hidden))
            shown_images_[e] = icon_image_index(icon, values.icon);
        draw_element(icon.header, values, records.bitmaps, frame);
    }
    // Replaced once the whole tree is drawn, so until then picture() still gives the previous
    // plot.
    picture_ = std::move(frame);
    return true;
}

std::optional<uint32_t> ElementServices::icon_image_shown(const ElementHeader* icon) const {
    auto it = shown_images_.find(icon);
    return it == shown_images_.end() ? std::nullopt : std::optional(it->second);
}

void ElementServices::force_icon_image(const ElementHeader* icon, std::optional<uint32_t> image) {
    // Tests for presence, not value: image 0 can be forced like another.
    if (image)
        forced_images_[icon] = *image;
    else
        forced_images_.erase(icon);
}

bool ElementServices::kill_element_list(ElementHeader* root) {
    context_.log_service("kill_element_list", {word(root)});
    if (!is_root(root, "kill_element_list"))
        return false;
    // The fault does not stop the kill. The image records are kept as well, as the module may
    // still hold their addresses.
    if (context_.mouse_rects_registered())
        context_.fault("kill_element_list while the mouse rectangles are still registered");
    installed_ = false;
    return true;
}

} // namespace host
