// A designer's edits of a panel window's gauge lines, over a running
// PanelSession and in the panel's units: select, move, resize from a
// corner, nudge, exact numbers, align, same size, distribute, duplicate,
// delete, add; each step one undoable change of the panel.cfg's bytes
// (EditHistory), which the session then runs. No window is needed: the
// live view hands it points in the window's pixels.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "editing/edit_history.h"
#include "panel/panel_config_edit.h"
#include "panel/panel_session.h"
#include "panel/snapping.h"

namespace host {

// What an alignment lines up: an edge, or the centres across (centre) or
// down (middle).
enum class Edge { left, right, top, bottom, centre, middle };
// What it lines them up with: the selection's extreme (its centre for the
// centres), the first gauge selected, or the panel.
enum class AlignTo { selection, first_selected, panel };
// How distributing spaces the selection: even gaps between edges, even
// steps between centres, or a gap of so many units.
enum class Spacing { gaps, centres, fixed_gap };

// A module of the gauges folder and the gauges it holds, or why it cannot
// be read.
struct ModuleGauges {
    std::string module; // its file name less ".gau"
    std::vector<std::string> gauges;
    std::string problem;
};

class PanelEditor {
  public:
    // Edits the session's window; `history` (a reload's) when it follows
    // the file as the session read it.
    explicit PanelEditor(PanelSession& session, std::optional<EditHistory> history = {});

    // What is selected: indices of the window's lines, in line order.
    const std::set<size_t>& selection() const { return selection_; }
    void select(std::set<size_t> lines);
    // The pointer's reach, in the window's pixels: how near a corner a
    // press resizes, and how near an edge or centre a placement snaps.
    void set_reach(double pixels) { reach_pixels_ = pixels; }
    void set_grid(int units) { grid_ = units; }

    // The pointer pressed, dragged and let go, at points of the window in
    // its pixels: on a corner of a gauge it resizes that gauge (by the
    // pointer's travel since the press; `keep_proportions` while Shift is
    // held), on a gauge it moves the selection (Shift adds the gauge to it
    // or takes it out), elsewhere it drags a box that selects what it
    // touches (Shift: as well).
    void press(double x, double y, bool shift);
    // `snap` false (Alt held): the placement follows the pointer to the
    // unit, snapping to no grid, edge or centre.
    void drag_to(double x, double y, bool keep_proportions = false, bool snap = true);
    void release();
    void cancel_drag();
    bool dragging() const { return drag_.has_value(); }
    // The dragged box, in the panel's units.
    std::optional<Box> box() const;
    // The lines a placement snapped to, in the panel's units.
    const std::vector<Guide>& guides() const { return guides_; }

    // Each a step on the selection; what it did is said().
    void nudge(int dx, int dy);
    void set_numbers(std::optional<int> x, std::optional<int> y, std::optional<int> width,
                     std::optional<int> height);
    void align(Edge edge, AlignTo to = AlignTo::selection);
    void same_size(bool width, bool height); // as the first gauge selected
    // across: along x; else along y. The first and last stay where they are
    // (with a fixed gap, the first alone).
    void distribute(bool across, Spacing spacing = Spacing::gaps, int gap = 0);
    void duplicate();
    void remove();
    // A new line of the module's gauge at x, y units, its own size.
    void add(const std::string& module, const std::string& gauge, int x, int y);
    // The lines copied (from this window or another), added as they were
    // placed, and selected.
    void paste(const std::vector<EditedLine>& copied);
    // The selected lines, to paste.
    std::vector<EditedLine> copy() const;
    // The window's own settings, each a step as the others: KEY=VALUE of
    // file, size_mm, position, visible, ident ("" removes it), and its title.
    void set_setting(const std::string& key, const std::string& value);
    void set_title(const std::string& title);
    bool undo();
    bool redo();

    // The modules of the gauges folder, each with its gauges.
    std::vector<ModuleGauges> available() const;

    // A reload's history whose edits clash with what changed on disk: each
    // clash (the disk's lines there) waits to be settled, the first first,
    // the edits shown meanwhile; a save is refused until then.
    const std::vector<LineChange>& clashes() const { return clashes_; }
    // The first clash settled: our lines kept there, or the disk's taken.
    // Once every clash is, the disk's changes are taken in with them.
    void settle_clash(bool keep_ours);
    // "line 6 (and 2 more clashes)": the clash to settle next, or "".
    std::string clash_words() const;

    const EditHistory& history() const { return history_; }
    bool unsaved() const { return history_.unsaved(); }
    // Saves into the panel.cfg (its backup the file as the session found
    // it, written once: `backup_written`); says what it did, and why not.
    // Whether it wrote the file.
    bool save(bool& backup_written);

    // The last thing done, or why it was not.
    const std::string& said() const { return said_; }
    // The selected lines' places, and what the lint finds of them.
    std::string selection_words() const;
    std::vector<std::string> findings() const;

  private:
    struct Drag {
        enum Kind { move, resize, box } kind = move;
        bool shift = false;
        double from_x = 0, from_y = 0; // the press, in units
        double to_x = 0, to_y = 0;     // the pointer now
        size_t resized = 0;
        bool left = false, top = false; // the corner a resize holds
        std::map<size_t, GaugePlacement> before;
        std::map<size_t, Box> boxes; // as the press found them
        std::map<size_t, GaugePlacement> shown;
    };
    Box box_of(size_t index) const;
    std::vector<Box> others(const std::set<size_t>& moving) const;
    void step(std::vector<EditedLine> lines, std::set<size_t> selected, const std::string& what);
    // A step of the file's bytes as `edit` makes them, the selection kept.
    template <typename Edit> void bytes_step(Edit edit, const std::string& what);
    void show(const Bytes& bytes);
    std::vector<EditedLine> lines() const;
    double units(double pixels) const;
    double pixels(double units) const;

    PanelSession& session_;
    EditHistory history_;
    Bytes on_disk_; // the file as the session read it, while clashes wait
    std::vector<LineChange> clashes_;
    std::vector<bool> settled_; // keep ours, for each clash settled so far
    std::set<size_t> selection_;
    size_t first_selected_ = 0;
    double reach_pixels_ = 6;
    int grid_ = 0;
    std::optional<Drag> drag_;
    std::vector<Guide> guides_;
    std::string said_;
};

} // namespace host
