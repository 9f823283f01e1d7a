// What a panel window's lines leave the simulator to guess at, said as
// warnings with their line numbers: gaps and repeats in the gauge numbers,
// gauges placed partly or wholly off the background, a window without a
// title, and a window a gauge toggles that the panel does not have.
#pragma once

#include <string>
#include <vector>

#include "panel/panel_config.h"
#include "panel/placed_gauge.h"

namespace host {

// "panel.cfg:12: ...", one a warning.
std::vector<std::string> lint_panel_window(const PanelConfig& config, const PanelWindow& window,
                                           const std::vector<const PlacedGauge*>& gauges,
                                           int background_width, int background_height);

} // namespace host
