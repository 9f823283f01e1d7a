/*
 * Turns an InstallRecord into text and back, and holds the hash and file name that go with it.
 * install_record_text writes the fields in the order RecordReader expects, so the two must change
 * together. RecordReader walks the text once, line by line, with a shared position and line count.
 * Its checks all end in fail, which throws, so a caller gets a whole record or none. The older
 * form takes a branch of its own and comes back with no installs, for the caller to fill in.
 */
#include "panel/install_record.h"

#include <charconv>
#include <cstdio>

#include "common/hex_text.h"
#include "common/host_error.h"
#include "common/input_file.h"
#include "common/names.h"
#include "common/output_file.h"
#include "editing/file_plan.h"
#include "panel/panel_config.h"

namespace host {

namespace {

// The first line is compared whole with these two marks, so the older one being the start of the
// newer one confuses nothing.
constexpr char mark[] = "panelhost install record 2";
constexpr char legacy_mark[] = "panelhost install record";
// A record holds the panel.cfg twice, in hex, and a little more.
constexpr uint64_t largest_record = 4 * largest_panel_config + (uint64_t(1) << 20);

// Sixteen digits with leading zeros, the one length number takes in base 16: 0x1a becomes
// 000000000000001a. With the closing zero that is 17 of the 20 characters.
std::string hash_text(uint64_t hash) {
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string text_of_bytes(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Holds its own copies of the path and the text, so it may be built on a temporary string, as
// read_install_record does. One reader reads one record: the position moves forward only.
class RecordReader {
  public:
    RecordReader(const std::string& path, const std::string& text) : path_(path), text_(text) {}

    InstallRecord read(const std::string& package) {
        InstallRecord r;
        std::string first = next_line();
        if (first == legacy_mark)
            return read_legacy(package);
        if (first != mark)
            fail("it is not a record panelhost install wrote");
        r.package = text_field(expect("package"));
        if (r.package != package)
            fail("it is the record of another package, '" + excerpt(printable(r.package)) + "'");
        // A lone - stands for no original, and leaves the optional unset. It can't be taken for
        // content, as content is in hex.
        if (std::string original = expect("original"); original != "-")
            r.original = bytes_of(text_field(original));
        r.installed = bytes_of(text_field(expect("installed")));
        bool ended = false;
        while (!ended) {
            auto [key, fields] = split(next_line());
            if (key == "end") {
                if (!fields.empty())
                    fail("'end' with more after it");
                ended = true;
            } else if (key == "install") {
                // This case comes before the test for no installs, so every later case can use
                // installs.back().
                need(fields, 1);
                r.installs.push_back({window_field(fields[0]), {}, {}, {}, {}, {}});
            } else if (r.installs.empty()) {
                fail("'" + excerpt(printable(key)) + "' before any install");
            } else if (key == "module") {
                need(fields, 4);
                InstalledFile f = file_fields(fields);
                // The fourth field is the name the replaced module was kept under, checked like
                // any other file name since uninstall joins it to the gauges folder.
                if (fields[3] != "-") {
                    f.kept_old_as = text_of_hex(fields[3]);
                    plain(f.kept_old_as);
                }
                r.installs.back().modules.push_back(f);
            } else if (key == "bitmap") {
                need(fields, 3);
                if (r.installs.back().bitmap)
                    fail("a second bitmap for one install");
                r.installs.back().bitmap = file_fields(fields);
            } else if (key == "line" || key == "section" || key == "title") {
                need(fields, 2);
                InstalledText t{window_field(fields[0]), text_of_hex(fields[1])};
                // An empty text would match at any place in a panel.cfg, as it has no line that
                // could differ.
                if (t.text.empty())
                    fail("an empty " + key);
                InstallEntry& e = r.installs.back();
                if (key == "line")
                    e.lines.push_back(t);
                else if ((key == "section" ? e.section : e.title).has_value())
                    fail("a second " + key + " for one install");
                else
                    (key == "section" ? e.section : e.title) = t;
            } else {
                fail("'" + excerpt(printable(key)) + "' is no field of a record");
            }
        }
        // Bytes after 'end' mean two writes ran together or a foreign edit, so the record is
        // refused and not half believed.
        if (at_ < text_.size())
            fail("more after its end");
        if (r.installs.empty())
            fail("no install in it");
        return r;
    }

  private:
    [[noreturn]] void fail(const std::string& why) const {
        throw bad_input(path_ + ": line " + std::to_string(line_) + ": " + why +
                        "; this record of what install added is damaged, so uninstall cannot "
                        "trust it: move it away, and uninstall takes out the lines marked as "
                        "this package's instead");
    }

    // Only \n ends a line, so a \r stays in the last field and fails there. The count goes up once
    // the line is taken, so fail names the line last read.
    std::string next_line() {
        if (at_ >= text_.size())
            fail("cut short before its 'end'");
        size_t end = text_.find('\n', at_);
        if (end == std::string::npos)
            fail("cut short: its last line has no line end");
        std::string line = text_.substr(at_, end - at_);
        at_ = end + 1;
        ++line_;
        return line;
    }

    std::pair<std::string, std::vector<std::string>> split(const std::string& line) const {
        std::vector<std::string> words(1);
        for (char c : line)
            if (c == ' ')
                words.emplace_back();
            else
                words.back() += c;
        std::string key = words.front();
        words.erase(words.begin());
        for (const std::string& w : words)
            if (w.empty())
                fail("two spaces in a row");
        return {key, words};
    }

    // For the fixed fields at the head of a record, which must come in this order with exactly one
    // value each.
    std::string expect(const std::string& key) {
        auto [found, fields] = split(next_line());
        if (found != key || fields.size() != 1)
            fail("'" + key + "' expected");
        return fields[0];
    }

    void need(const std::vector<std::string>& fields, size_t count) const {
        if (fields.size() != count)
            fail(std::to_string(fields.size()) + " fields where " + std::to_string(count) +
                 " belong");
    }

    std::string text_of_hex(const std::string& hex) const {
        std::optional<Bytes> bytes = bytes_of_hex(hex);
        if (!bytes)
            fail("'" + excerpt(hex) + "' is not hexadecimal bytes");
        return text_of_bytes(*bytes);
    }
    std::string text_field(const std::string& hex) const { return text_of_hex(hex); }

    // Takes only the one spelling the writer gives: the whole text is used up, a hash has 16
    // digits, and a decimal has no leading zero, so 0 and 10 pass while 007 and an empty field do
    // not. A value past 64 bits sets the error.
    uint64_t number(const std::string& text, int base) const {
        uint64_t n = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n, base);
        if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
            (base == 16 && text.size() != 16) || (base == 10 && text.size() > 1 && text[0] == '0'))
            fail("'" + excerpt(text) + "' is not a number of the record's");
        return n;
    }

    // Turns the name check's own error into fail's, so the user learns which line of the record is
    // at fault.
    void plain(const std::string& name) const {
        try {
            require_plain_file_name(name, "a file's name");
        } catch (const HostError& e) {
            fail(e.what());
        }
    }

    int window_field(const std::string& text) const {
        uint64_t n = number(text, 10);
        if (n > 99)
            fail("window " + text + " is past the windows a panel.cfg has (0 to 99)");
        return int(n);
    }

    // Reads the first three fields, name, size and hash, and leaves a fourth to the caller. The
    // caller must have checked the count with need first.
    InstalledFile file_fields(const std::vector<std::string>& fields) const {
        InstalledFile f;
        f.name = text_of_hex(fields[0]);
        plain(f.name);
        f.size = number(fields[1], 10);
        f.hash = number(fields[2], 16);
        return f;
    }

    // The older form has no package field and no 'end', so the name is taken from the caller and
    // the text must stop after the second field. The installs stay empty, and legacy tells the
    // caller to work them out from the marks.
    InstallRecord read_legacy(const std::string& package) {
        InstallRecord r;
        r.package = package;
        r.legacy = true;
        std::string original = expect("original");
        std::string installed = expect("installed");
        r.original = bytes_of(text_of_hex(original));
        r.installed = bytes_of(text_of_hex(installed));
        if (at_ < text_.size())
            fail("more after its last field");
        return r;
    }

    std::string path_, text_;
    size_t at_ = 0;
    int line_ = 0;
};

} // namespace

// The size is compared first, so a file of another length is never hashed.
bool InstalledFile::holds(const Bytes& bytes) const {
    return bytes.size() == size && content_hash(bytes) == hash;
}

// The exclusive or comes before the multiplication, as FNV-1a has it, and the product wraps at 64
// bits. No bytes at all give the starting value. Records on disk hold these hashes, so with
// another function uninstall would no longer know its own files.
uint64_t content_hash(const Bytes& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string install_record_path(const std::string& config, const std::string& package) {
    // The hash's first eight hex digits are added only when the name had to be changed to fit a
    // file name. The record also holds the whole name, and read compares it.
    std::string part = file_name_part(package);
    if (part != package)
        part += "-" + hash_text(content_hash(bytes_of(package))).substr(0, 8);
    return config + "." + part + ".installed";
}

// Only a missing path means there is no record. A folder or other kind of thing at the path
// throws, so it is not mistaken for a first install.
std::optional<InstallRecord> read_install_record(const std::string& path,
                                                 const std::string& package) {
    PathKind kind = path_kind(path);
    if (kind == PathKind::missing)
        return std::nullopt;
    if (kind != PathKind::regular)
        throw bad_input(path + ": " + path_kind_words(kind) +
                        ", where install keeps its record of what it added");
    Bytes bytes = read_own_file(path, largest_record, "an install record");
    return RecordReader(path, text_of_bytes(bytes)).read(package);
}

// Always writes the current form, whatever legacy says. Names and texts go out in hex, so a space
// or line end inside one can't break the line it stands on. The modules, lines, section, title and
// bitmap follow the install line they belong to, as the reader adds each to the last install.
std::string install_record_text(const InstallRecord& r) {
    auto hex = [](const std::string& text) { return hex_text(bytes_of(text)); };
    std::string out = std::string(mark) + "\npackage " + hex(r.package) + "\noriginal " +
                      (r.original ? hex_text(*r.original) : "-") + "\ninstalled " +
                      hex_text(r.installed) + "\n";
    auto file = [&](const InstalledFile& f) {
        return hex(f.name) + " " + std::to_string(f.size) + " " + hash_text(f.hash);
    };
    for (const InstallEntry& e : r.installs) {
        out += "install " + std::to_string(e.window) + "\n";
        for (const InstalledFile& m : e.modules)
            out += "module " + file(m) + " " + (m.kept_old_as.empty() ? "-" : hex(m.kept_old_as)) +
                   "\n";
        for (const InstalledText& l : e.lines)
            out += "line " + std::to_string(l.window) + " " + hex(l.text) + "\n";
        if (e.section)
            out +=
                "section " + std::to_string(e.section->window) + " " + hex(e.section->text) + "\n";
        if (e.title)
            out += "title " + std::to_string(e.title->window) + " " + hex(e.title->text) + "\n";
        if (e.bitmap)
            out += "bitmap " + file(*e.bitmap) + "\n";
    }
    return out + "end\n";
}

} // namespace host
