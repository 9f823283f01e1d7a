// What a panel.cfg leaves the simulator to guess at, said as warnings with
// their line numbers.
#pragma once

#include <string>
#include <vector>

#include "panel/panel_config.h"
#include "panel/placed_gauge.h"

namespace host {

// What the file as a whole leaves to guess at: its lines in no window that
// could not be read, a title of no window, one title for two windows, one
// ident for two sections. (No [Window Titles] at all is no finding: the
// windows are shown untitled.) "panel.cfg:12: ...", one a warning.
std::vector<std::string> lint_panel_file(const PanelConfig& config);

// A window's: its malformed lines, the gauge numbers, each drawn gauge off
// the background, over another, or smaller than its own picture, no title,
// no background, and a click that toggles a window the file does not have.
std::vector<std::string> lint_panel_window(const PanelConfig& config, const PanelWindow& window,
                                           const std::vector<const PlacedGauge*>& gauges,
                                           int background_width, int background_height);

} // namespace host
