// Changes to a user's files made as one: every step is checked before any
// is carried out, then each is carried out in turn, and should one fail,
// every step already done is put back, so that no command leaves half of
// its change behind. A step never writes, moves or removes through a link,
// never takes a name that is there, and removes only a file that still
// holds what the plan expects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editing/line_diff.h"

namespace host {

// A plain name of a file in a folder: no folder part, drive, device, "."
// or ".."; throws bad_input naming `what` otherwise.
void require_plain_file_name(const std::string& name, const std::string& what);

// `path` less its extension, and its extension with the dot ("" for none).
std::pair<std::string, std::string> stem_and_extension(const std::string& path);

// The first of `stem` + `extension`, `stem` + "-2" + `extension`, ... that
// names nothing (nor a name the plan is to take: `taken`).
std::string free_name(const std::string& stem, const std::string& extension,
                      const std::vector<std::string>& taken = {});

class FilePlan {
  public:
    FilePlan();
    ~FilePlan();
    FilePlan(FilePlan&&) noexcept;
    FilePlan& operator=(FilePlan&&) noexcept;

    // A new file where nothing is, in a folder that takes it.
    void create(const std::string& path, Bytes bytes, const std::string& what);
    // The file at `path` moved to `keep_as`, which must be free, and a new
    // one of `bytes` written in its place.
    void replace_keeping(const std::string& path, Bytes bytes, const std::string& keep_as,
                         const std::string& what);
    // A file of panelhost's own written whole (made, or its bytes replaced);
    // undone, its old bytes come back.
    void write_own(const std::string& path, Bytes bytes, const std::string& what);
    // The file at `path` removed, when it is a regular file, no link, and
    // still `holds` what the plan expects.
    void remove(const std::string& path, std::function<bool(const Bytes&)> holds,
                const std::string& what);
    // The file at `path`, still holding what `holds` expects, removed, and
    // `kept` (the file it once replaced) moved back in its place.
    void put_back(const std::string& path, std::function<bool(const Bytes&)> holds,
                  const std::string& kept, const std::string& what);
    // `from` moved to `to`, which must be free.
    void move(const std::string& from, const std::string& to, const std::string& what);
    // A step of the caller's.
    struct Step {
        std::function<void()> check, carry_out, undo, commit;
    };
    void custom(Step step);

    bool empty() const { return steps_.empty(); }
    // Every step's check; throws bad_input at the first that fails.
    void check() const;
    // check(), then each step, as one change an interrupt lets finish;
    // `done_words` ("installed ... into ...") say what it changed once
    // done. A step that fails puts back every step done before it, then
    // throws bad_input ("...; nothing changed", or what could not be put
    // back).
    void carry_out(const std::string& done_words);

  private:
    std::vector<Step> steps_;
};

} // namespace host
