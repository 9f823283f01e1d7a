// What panelhost install added to an aircraft, kept beside its panel.cfg
// for uninstall: exactly what each install into the file added (each
// gauge line's bytes and window, a window section and its title as they
// were written, each module and bitmap by name, size and content), and
// the file before the first install and after the last. A text file of
// one field a line, every name and text in hex; every field is checked on
// reading, and a record that is damaged, cut short or another package's
// is refused whole.
//
//   panelhost install record 2
//   package 636f636b7069742d676175676573       the package's whole name
//   original 5b57696e...                         panel.cfg before the first install
//                                                (- when it changed between installs)
//   installed 5b57696e...                        and after the last
//   install 0                                    an install, into window 0:
//   module 686f6c64...2e676175 6144 0f1e2d3c4b5a6978 -   a module copied in
//   line 0 67617567653033...                     a gauge line it added
//   section 3 0d0a5b57...                        the section it added
//   title 3 57696e...                            its title line
//   bitmap 77696e...2e626d70 8278 ...            its bitmap
//   end
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "editing/line_diff.h"

namespace host {

// A file install wrote: its name in its folder, and what it holds.
struct InstalledFile {
    std::string name;
    uint64_t size = 0;
    uint64_t hash = 0;       // content_hash of its bytes
    std::string kept_old_as; // the name the file it replaced went to, or ""

    bool holds(const Bytes& bytes) const;
};

// Text install wrote into a window: a gauge line (its bytes, no line end),
// or a section or title as inserted (line ends included).
struct InstalledText {
    int window = 0;
    std::string text;
};

struct InstallEntry {
    int window = 0; // the window its gauge lines went into
    std::vector<InstalledFile> modules;
    std::vector<InstalledText> lines;
    std::optional<InstalledText> section, title;
    std::optional<InstalledFile> bitmap;
};

struct InstallRecord {
    std::string package;
    // The file before the first install, while it can be given back: none
    // once it changed between two installs.
    std::optional<Bytes> original;
    Bytes installed; // and after the last
    std::vector<InstallEntry> installs;
    // Written by a release before this record's form: it holds the two
    // files alone, and the marks in the lines tell the rest.
    bool legacy = false;
};

// A 64-bit FNV-1a of the bytes: enough to tell install's own file from
// another's, which no one makes to look like it.
uint64_t content_hash(const Bytes& bytes);

// panel.cfg.NAME.installed: NAME the package's name where a file name can
// hold it all, else its safe part and a hash of the whole, so two names
// never share one.
std::string install_record_path(const std::string& config, const std::string& package);

// The record at `path`: none when there is no file; throws bad_input, in
// one line, for one that is damaged or another package's.
std::optional<InstallRecord> read_install_record(const std::string& path,
                                                 const std::string& package);

std::string install_record_text(const InstallRecord& record);

} // namespace host
