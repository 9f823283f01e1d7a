// The live window's status strip: a few rows under the panel, each text
// wrapped at spaces to the strip's width and shown whole, the key help and
// the latest calls only when asked for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "drawing/picture.h"

namespace host {

// What the strip says, each part one text that wraps onto as many rows as
// it needs.
struct StripContent {
    std::string world;   // the vertical speed, the add-on, the windows, the frame rate
    std::string named;   // the named variables the gauges use, with their values; or ""
    std::string event;   // the last thing that happened
    std::string pointer; // what lies under the pointer
    std::vector<std::string> problems;
    std::string mode;                 // the mode and its keys, in brief
    std::string entry;                // a number being typed, with its prompt; or ""
    std::vector<std::string> placing; // place mode: the selection and the lint's findings of it
    // Names offered to pick from (the add-gauge palette), each shown whole,
    // and the picture of the first (Enter's), drawn beside them when it fits.
    std::vector<std::string> palette;
    std::shared_ptr<const Frame> palette_picture;
    std::vector<std::string> help;  // the keys, when asked for
    std::vector<std::string> calls; // the latest calls, when asked for
};

struct StripRow {
    std::string text;
    Rgb colour;
    // Drawn at the strip's right from this row down, over the rows reserved.
    std::shared_ptr<const Frame> picture;
    bool operator==(const StripRow&) const = default;
};

// The text size and row height the strip draws at, in pixels.
inline constexpr int strip_text_size = 2;
inline constexpr int strip_row_pitch = 9 * strip_text_size;
inline constexpr int strip_margin = 8;

// The rows of `content` in a strip `width` pixels wide.
std::vector<StripRow> strip_rows(const StripContent& content, int width);

// The text in rows of at most `width` characters, broken at spaces where it
// can be, every character kept.
std::vector<std::string> wrapped(const std::string& text, size_t width);

// The rows drawn into a frame of the strip's size.
Frame draw_strip(const std::vector<StripRow>& rows, int width, int height);

} // namespace host
