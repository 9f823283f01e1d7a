// The simulator's side of a gauge's element tree: the element-list services.
// At install it makes an image record for each static image, at update it
// fills each element's variables and asks its value callbacks, at plot it
// draws the tree into the gauge's picture.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "drawing/element_drawing.h"
#include "drawing/picture.h"
#include "framework/elements.h"

namespace host {

class ServiceContext;

// A value callback's answer that is not a number or is infinite: the
// picture takes it as 0, the simulator as whatever its arithmetic makes of it.
// The least and greatest values a moving image's axis callback answered
// (numbers only), as far as it has run.
struct AxisRange {
    double least = 0, greatest = 0;
    bool answered = false;
    void add(double v) {
        if (!std::isfinite(v))
            return;
        least = answered ? std::min(least, v) : v;
        greatest = answered ? std::max(greatest, v) : v;
        answered = true;
    }
};
struct MovingRange {
    AxisRange x, y;
};

struct NonFiniteValue {
    const ElementHeader* element;
    const char* callback; // "value callback", "x axis value callback", ...
    double value;
};

class ElementServices {
  public:
    explicit ElementServices(ServiceContext& context) : context_(context) {}

    // Each returns false when it was handed something else than the root.
    bool query_element_list(ElementHeader* root);
    bool install_element_list(ElementHeader* root, uint32_t install_value);
    bool initialize_element_list(ElementHeader* root);
    bool update_element_list(ElementHeader* root);
    bool generate_element_list(ElementHeader* root, uint32_t generate_value);
    bool plot_element_list(ElementHeader* root);
    bool kill_element_list(ElementHeader* root);

    bool installed() const { return installed_; }
    // The image record install made for a static image, or null.
    uint32_t* image_record(const ElementHeader* element) const;
    // The gauge as last plotted: the panel colour, and not `drawn`, where it
    // painted nothing.
    const Frame& picture() const { return picture_; }
    // The image an icon showed at the last plot, or nothing while it was
    // hidden or not plotted yet.
    std::optional<uint32_t> icon_image_shown(const ElementHeader* icon) const;
    // From the next plot on, the icon shows `image` whatever its callback
    // answers and whether or not the gauge hides it; nothing: as it answers.
    void force_icon_image(const ElementHeader* icon, std::optional<uint32_t> image);
    // The first such answer of each callback, in the order they came.
    const std::vector<NonFiniteValue>& non_finite_values() const { return non_finite_; }
    // What each moving image's axes answered, for a check of images that
    // cannot move as their values ask.
    const std::map<const ElementHeader*, MovingRange>& moving_ranges() const {
        return moving_ranges_;
    }

  private:
    bool is_root(ElementHeader* root, const char* service);

    ServiceContext& context_;
    // Made once per element and kept: the module may hold their addresses.
    std::vector<std::unique_ptr<std::array<uint32_t, 8>>> image_records_;
    std::map<const ElementHeader*, uint32_t*> image_record_of_;
    std::map<const ElementHeader*, ElementValues> values_;
    std::vector<NonFiniteValue> non_finite_;
    std::map<const ElementHeader*, MovingRange> moving_ranges_;
    std::map<const ElementHeader*, uint32_t> forced_images_, shown_images_;
    bool installed_ = false;
    Frame picture_;
};

// What a panel shows where a gauge draws nothing.
inline constexpr Rgb panel_colour{72, 78, 84};

} // namespace host
