// make fuzz-host: seeded mutants of the shipped modules through panelhost.exe,
// `check` and a `render` script each, in parallel. Every run must end in a
// clean answer: exit 0, 1 or 2 with the output that code promises, within
// its call limit and with the supervisor's memory in bounds. Prints counts
// by outcome; keeps every mutant that did otherwise in WORK/failures.
//
//   host_mutants.exe PANELHOST GAUGE_DIR WORK_DIR [--mutants N] [--seed S] [--jobs J]
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../harness_guard.h"
#include "../pe_patcher.h"
#include "module/pe_file.h"
#include "supervision/supervisor.h"

namespace {

// Worker threads draw mutant numbers from a shared counter, and each number fixes both the module
// and the random seed, so a mutant's bytes do not depend on which thread makes it. Mutator changes
// the bytes, run starts panelhost on them once for `check` and once for `render` while it watches
// time and memory, and outcome turns each result into a named answer or "" for a broken promise.
// The tallies, sample answers and failure reports are gathered under one mutex and printed once
// the threads have joined. Any failed run makes the exit code 1.
constexpr DWORD call_limit_ms = 2000;
// The 2000 ms above repeats the `--call-limit 2` that main passes to panelhost, so the two must
// change together. A run is killed after 2000 + 30000 = 32000 ms.
constexpr DWORD hang_after_ms = call_limit_ms + 30000; // Wine starting two processes, loaded
// 128 MiB, held against the larger of committed memory and working set of the process that run
// starts; that process's own children are not measured.
constexpr size_t supervisor_memory_bound = size_t(128) << 20;

// Filled before the threads start and only read by them afterwards. `pe` describes the untouched
// file, so section ranges taken from it keep the original layout even when an earlier mutation has
// moved or cut something.
struct Original {
    std::string name;
    std::string bytes;
    std::string click; // a point inside its click area, or ""
    host::PeFile pe;
};

// ---- Mutations ---------------------------------------------------------------

class Mutator {
  public:
    // Every choice is drawn from random_, so the same module and seed give the same mutant again.
    // The Original is kept by reference and must outlive this object.
    Mutator(const Original& o, uint64_t seed) : o_(o), m_(o.bytes), random_(seed) {}

    // Applies one to four mutations in turn to the same bytes, so a later one works on what an
    // earlier one left, and appends their descriptions to `how`.
    std::string mutate(std::string& how) {
        int count = 1 + pick(4);
        for (int i = 0; i < count; ++i)
            how += (i ? ", " : "") + one();
        return m_.bytes();
    }

  private:
    // Gives 0 to n - 1, so n must be at least 1. That is why word_in and rva_of_word_in first turn
    // away sections too small to choose from.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    uint32_t any() { return std::uniform_int_distribution<uint32_t>()(random_); }

    // Six ways with equal chance, all in unsigned arithmetic that wraps: an original of 0 less 1
    // becomes 0xFFFFFFFF.
    uint32_t interesting(uint32_t original) {
        // Values at the edges of 8, 16 and 32 bits, signed and unsigned, where size and offset
        // sums tend to go wrong: 0xFFFFFFF8 wraps to 0 once 8 is added.
        const uint32_t values[] = {0,          1,          0x7F,       0x80,    0xFF,
                                   0x7FFF,     0x8000,     0xFFFF,     0x10000, 0x7FFFFFFF,
                                   0x80000000, 0xFFFFFFFF, 0xFFFFFFF8, 0x1000,  0x200};
        switch (pick(6)) {
        case 0:
            return values[pick(int(std::size(values)))];
        case 1:
            return original + 1;
        case 2:
            return original - 1;
        case 3:
            return original ^ (1u << pick(32));
        case 4: // another address in the image
            return o_.pe.image_base + uint32_t(pick(int(o_.pe.size_of_image)));
        default:
            return any();
        }
    }

    // A place without four bytes left in the present file changes nothing and is reported as
    // "none". The test uses the current size because an earlier mutation may have cut the file.
    std::string set_word(size_t at, const char* where) {
        if (at + 4 > m_.size())
            return std::string(where) + ": none";
        uint32_t value = interesting(m_.word(at));
        m_.set_word(at, value);
        char text[96];
        std::snprintf(text, sizeof text, "%s word at 0x%zx = 0x%08x", where, at, value);
        return text;
    }

    // A random word of the section named, or of the headers when "".
    size_t word_in(const std::string& section) {
        // Headers of 0x400 bytes hold 256 words, so the offset is one of 0, 4 and so on up to
        // 0x3FC.
        if (section.empty())
            return size_t(pick(int(o_.pe.size_of_headers / 4))) * 4;
        const host::PeSection* s = o_.pe.section(section);
        // The file size stands for "no such word": set_word finds no four bytes there and leaves
        // the file alone.
        if (!s || s->raw_size < 4)
            return m_.size();
        return s->raw_offset + size_t(pick(int(s->raw_size / 4))) * 4;
    }

    // Returns 0 when the section is missing or too small. The last word is left out: a raw size of
    // 0x200 gives 127 choices, the highest at 0x1F8, so at least 8 bytes follow the address
    // returned.
    uint32_t rva_of_word_in(const std::string& section) {
        const host::PeSection* s = o_.pe.section(section);
        if (!s || s->raw_size < 8)
            return 0;
        return s->virtual_address + uint32_t(pick(int(s->raw_size / 4 - 1))) * 4;
    }

    // A change with a meaning to the loader or the checks, not a random word.
    std::string structured() {
        switch (pick(4)) {
        case 0: { // a TLS directory with a callback, built in the records
            uint32_t tls = rva_of_word_in(".data");
            // The address in the image must be turned into a place in the file before writing, and
            // all eight words, 32 bytes, must fit there.
            size_t at = m_.offset_of(tls);
            if (!tls || at == std::string::npos || at + 32 > m_.size())
                return "TLS callback: no room";
            // Half the callbacks point into the code and half anywhere. The image base is added
            // because a TLS directory holds absolute addresses, not offsets from the base.
            uint32_t callback = pick(2) ? o_.pe.image_base + rva_of_word_in(".text") : any();
            // The first six words are the directory. Its third word points to byte 28, the index
            // slot, and its fourth to byte 24, the callback list. The last word is zero and serves
            // twice, as the end of that list and as the index.
            uint32_t tls_words[8] = {
                0, 0, o_.pe.image_base + tls + 28, o_.pe.image_base + tls + 24, 0, 0, callback, 0};
            for (int i = 0; i < 8; ++i)
                m_.set_word(at + 4 * i, tls_words[i]);
            // The directory entry is an address followed by a size. The size is 24, the directory
            // alone without the callback list behind it.
            m_.set_word(m_.directory(IMAGE_DIRECTORY_ENTRY_TLS), tls);
            m_.set_word(m_.directory(IMAGE_DIRECTORY_ENTRY_TLS) + 4, 24);
            char text[80];
            std::snprintf(text, sizeof text, "TLS directory at rva 0x%x, callback 0x%08x", tls,
                          callback);
            return text;
        }
        case 1: { // an import descriptor's name or thunks moved onto other data
            size_t imports = m_.directory_data(IMAGE_DIRECTORY_ENTRY_IMPORT);
            // The word at byte 12 is the descriptor's name. It is zero in the descriptor that ends
            // the table, so zero in the first one means an empty table.
            if (imports == std::string::npos || !m_.word(imports + 12))
                return "import trick: no imports";
            const char* sections[] = {".text", ".data", ".rsrc", ".edata"};
            const char* onto = sections[pick(int(std::size(sections)))];
            int field = pick(3); // OriginalFirstThunk, Name, FirstThunk
            // Only the first descriptor is changed; 0, 12 and 16 are the byte offsets of the three
            // fields within it.
            size_t at = imports + (field == 0 ? 0 : field == 1 ? 12 : 16);
            // If the section chosen does not exist this is 0, which is written all the same and
            // clears the field.
            uint32_t rva = rva_of_word_in(onto);
            m_.set_word(at, rva);
            return std::string("import descriptor's ") +
                   (field == 0   ? "lookup table"
                    : field == 1 ? "name"
                                 : "address table") +
                   " moved into " + onto;
        }
        case 2: { // one section laid over another, in the image or in the file
            int count = m_.section_count();
            // Both picks may name the same section, which then stays where it is or moves up by at
            // most 0x70 bytes.
            int a = pick(count), b = pick(count);
            bool in_file = pick(2);
            size_t field = in_file ? offsetof(IMAGE_SECTION_HEADER, PointerToRawData)
                                   : offsetof(IMAGE_SECTION_HEADER, VirtualAddress);
            m_.set_word(m_.section_header(a) + field, m_.word(m_.section_header(b) + field) +
                                                          (pick(2) ? 0 : 0x10 * uint32_t(pick(8))));
            return "section " + std::to_string(a) + " laid over section " + std::to_string(b) +
                   (in_file ? " in the file" : " in the image");
        }
        default: { // a resource directory entry that leads back up its tree
            size_t root = m_.directory_data(IMAGE_DIRECTORY_ENTRY_RESOURCE);
            // A directory header takes 16 bytes and an entry 8, so 24 bytes is the smallest tree
            // that has an entry to change.
            if (root == std::string::npos || root + 24 > m_.size())
                return "resource loop: no resources";
            IMAGE_RESOURCE_DIRECTORY d;
            std::memcpy(&d, &m_.bytes()[root], sizeof d);
            // Named entries are stored directly before the numbered ones, so one index over the
            // sum reaches both kinds.
            int entries = d.NumberOfNamedEntries + d.NumberOfIdEntries;
            if (entries == 0)
                return "resource loop: no entries";
            size_t entry = root + sizeof d + 8 * size_t(pick(entries));
            // Down one level, and then back to the root or to that level.
            uint32_t target = m_.word(entry + 4);
            // The high bit of an entry's second word marks a subdirectory, and the other 31 bits
            // are its offset from the root, not from the entry. With the root at 0x800, a target
            // of 0x80000018 leads to 0x818.
            size_t level = root + (target & 0x7FFFFFFF);
            if (pick(2) && (target & 0x80000000) && level + sizeof d + 8 <= m_.size()) {
                // The subdirectory's first entry now carries the subdirectory's own offset, so a
                // walk without a depth limit or a record of visited places would never end.
                m_.set_word(level + sizeof d + 4, 0x80000000u | (target & 0x7FFFFFFF));
                return "resource directory entry at level 1 names its own directory";
            }
            // Offset 0 with the high bit set is the root directory itself.
            m_.set_word(entry + 4, 0x80000000u);
            return "resource directory entry names the root";
        }
        }
    }

    // Makes one of eight kinds of change with equal chance and returns its description. Where
    // there is nothing to change, several kinds say so or fall back to a simpler change.
    std::string one() {
        switch (pick(8)) {
        case 0: { // a byte anywhere
            size_t at = size_t(pick(int(m_.size())));
            uint8_t value = uint8_t(any());
            m_.bytes()[at] = char(value);
            char text[64];
            std::snprintf(text, sizeof text, "byte at 0x%zx = 0x%02x", at, value);
            return text;
        }
        case 1:
            return set_word(word_in(""), "header");
        case 2: { // a data directory entry, or a word of what it points to
            int index = pick(16);
            if (pick(2))
                return set_word(m_.directory(index) + 4 * pick(2), "directory entry");
            size_t data = m_.directory_data(index);
            // A directory that is absent or has size 0 offers no words of its own, so the entry's
            // address is changed instead.
            if (data == std::string::npos || !m_.word(m_.directory(index) + 4))
                return set_word(m_.directory(index), "directory entry");
            // The size recorded in the entry gives the number of words, at least one so that pick
            // has a range: 40 bytes give ten choices, 2 bytes give one.
            return set_word(data + 4 * size_t(pick(int(std::max<uint32_t>(
                                           1, m_.word(m_.directory(index) + 4) / 4)))),
                            "directory");
        }
        case 3:
            return set_word(word_in(".data"), "records");
        case 4:
            return set_word(word_in(".rsrc"), "resources");
        case 5: { // code: a byte, or an instruction that breaks the convention
            const host::PeSection* text = o_.pe.section(".text");
            // The smaller of the two sizes keeps the byte both present in the file and within the
            // section as loaded, not in the padding behind the code.
            size_t at =
                text->raw_offset + size_t(pick(int(std::min(text->virtual_size, text->raw_size))));
            const uint8_t nasty[] = {0x94, 0xFD, 0xCC, 0xC3, 0x5D, 0xF4, 0xEB,
                                     0x5B, 0x5E, 0x5F, 0xC9, 0x0F, 0xFF, 0x00};
            uint8_t value = pick(2) ? nasty[pick(int(std::size(nasty)))] : uint8_t(any());
            m_.bytes()[at] = char(value);
            // The jump distance counts from the end of the two-byte instruction, so 0xFE, which is
            // -2, leads back to its start. Code that gets there never returns, which puts the call
            // limit to work.
            if (value == 0xEB && at + 1 < m_.size())
                m_.bytes()[at + 1] = char(0xFE); // jmp to itself
            char line[64];
            std::snprintf(line, sizeof line, "code byte at 0x%zx = 0x%02x", at, value);
            return line;
        }
        case 6:
            return structured();
        default: { // the file cut short
            size_t keep = size_t(pick(int(m_.size())));
            // At least 64 bytes stay, the length of the DOS header, so the word at 0x3C that leads
            // to the PE header survives. A pick of 10 keeps 64 bytes, one of 5000 keeps 5000.
            m_.bytes().resize(std::max<size_t>(keep, 64));
            return "cut to " + std::to_string(m_.size()) + " bytes";
        }
        }
    }

    const Original& o_;
    test::PePatcher m_;
    std::mt19937_64 random_;
};

// ---- Runs -------------------------------------------------------------------

struct Run {
    // Set to 0xDEAD when the process could not be started and 0xBAD when it was killed. Both lie
    // above 2, so outcome never takes them for an answer.
    DWORD exit_code = 0;
    bool hung = false;
    size_t peak_memory = 0;
    std::string out, err;
};

// Makes CR LF into LF and keeps a lone CR, because outcome compares text and counts lines by LF. A
// file that cannot be opened reads as empty.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
            text += bytes[i];
    return text;
}

// Handles a child inherits exist only while this is held: another thread's
// child would otherwise inherit them and hold a file open.
std::mutex spawning;

// The handle is not inheritable, so a child started by another thread meanwhile cannot hold this
// file open, and the spawning lock is not needed here.
void write_file(const std::string& path, const std::string& bytes) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD wrote = 0;
    WriteFile(h, bytes.data(), DWORD(bytes.size()), &wrote, nullptr);
    CloseHandle(h);
}

// Sends the child's output to files rather than pipes: a pipe nobody drains would fill up and
// block the child during the polling below.
Run run(const std::string& panelhost, const std::vector<std::string>& args,
        const std::string& stem) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    auto open = [&](const std::string& name) {
        // Sharing for reading, writing and deletion lets the files be read and removed here even
        // if some process still has them open.
        return CreateFileA(name.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited,
                           CREATE_ALWAYS, 0, nullptr);
    };
    std::unique_lock<std::mutex> spawn(spawning);
    HANDLE out = open(stem + ".out"), err = open(stem + ".err");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::string line = host::command_line_of({panelhost}) + " " + host::command_line_of(args);
    PROCESS_INFORMATION info{};
    Run r;
    // The TRUE passes on every inheritable handle of this process, not just the two named in
    // startup, hence the lock around this call.
    bool started = CreateProcessA(panelhost.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                  nullptr, nullptr, &startup, &info);
    CloseHandle(out);
    CloseHandle(err);
    // Released before the wait; held any longer, it would make the jobs run one after another.
    spawn.unlock();
    if (!started) {
        r.exit_code = 0xDEAD;
    } else {
        DWORD start = GetTickCount();
        // Each 10 ms timeout is also the moment for one memory sample, and the highest sample is
        // kept.
        while (WaitForSingleObject(info.hProcess, 10) == WAIT_TIMEOUT) {
            PROCESS_MEMORY_COUNTERS memory{};
            memory.cb = sizeof memory;
            if (GetProcessMemoryInfo(info.hProcess, &memory, sizeof memory))
                r.peak_memory = std::max(
                    {r.peak_memory, size_t(memory.PagefileUsage), size_t(memory.WorkingSetSize)});
            // The unsigned difference stays right when the tick count wraps: a start of 0xFFFFFF00
            // and a present 0x100 give 0x200, or 512 ms.
            if (GetTickCount() - start > hang_after_ms) {
                r.hung = true;
                TerminateProcess(info.hProcess, 0xBAD);
                // Termination is not immediate, and until it is complete the exit code read below
                // would say that the process is still active.
                WaitForSingleObject(info.hProcess, 5000);
                break;
            }
        }
        GetExitCodeProcess(info.hProcess, &r.exit_code);
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
    }
    r.out = read_text(stem + ".out");
    r.err = read_text(stem + ".err");
    return r;
}

size_t lines_in(const std::string& text) {
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

// panelhost's own lines of stderr: Wine and the sound libraries beneath it
// may add lines of their own, which are no answer of panelhost's.
std::string own_lines(const std::string& err) {
    std::string own;
    size_t at = 0;
    while (at < err.size()) {
        size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        // The prefix has 11 characters. A matching line is kept with its line feed; a last line
        // without one is kept too, but lines_in does not count it.
        if (err.compare(at, 11, "panelhost: ") == 0)
            own += err.substr(at, end - at);
        at = end;
    }
    return own;
}

// The outcome's name, or "" for one that breaks panelhost's promise.
std::string outcome(const std::string& command, Run r, const std::string& picture) {
    // The run is passed by value, so this filter changes only the copy, and the failure report in
    // main still shows the full stderr.
    r.err = own_lines(r.err);
    if (r.hung || r.peak_memory > supervisor_memory_bound || r.exit_code > 2)
        return "";
    if (command == "check") {
        // The closing phrase with its line feed is 15 characters long, so in an output of 40
        // characters it has to start at 25.
        bool ends = r.out.size() > 0 && (r.out.rfind("no fault found\n") == r.out.size() - 15 ||
                                         r.out.find(" fault(s) found") != std::string::npos);
        if (r.exit_code == 0)
            return ends && r.err.empty() && r.out.find("FAULT") == std::string::npos ? "fine" : "";
        // Faults belong on stdout, with no line of panelhost's own on stderr. One output may hold
        // several of these phrases, and the order of the tests decides which one names the
        // outcome.
        if (r.exit_code == 1) {
            if (!ends || !r.err.empty())
                return "";
            if (r.out.find("FAULT: file offset") != std::string::npos)
                return "faulty: the file";
            if (r.out.find("the worker process died") != std::string::npos)
                return "faulty: the worker died";
            if (r.out.find("did not return within") != std::string::npos)
                return "faulty: the call limit";
            if (r.out.find("crashed:") != std::string::npos)
                return "faulty: a call crashed";
            return "faulty: a record or a call";
        }
        return lines_in(r.err) == 1 ? "bad input" : "";
    }
    // Success needs the picture to exist; its contents are not examined.
    if (r.exit_code == 0)
        return r.err.empty() && std::filesystem::exists(picture) ? "fine" : "";
    if (lines_in(r.err) != 1 || r.err.rfind("panelhost: ", 0) != 0)
        return "";
    if (r.exit_code == 2)
        return "bad input";
    if (r.err.find("the worker process died") != std::string::npos)
        return "faulty: the worker died";
    if (r.err.find("did not return within") != std::string::npos)
        return "faulty: the call limit";
    return "faulty";
}

} // namespace

int main(int argc, char** argv) {
    test::guard_harness("host_mutants", "mutants");
    if (argc < 4) {
        std::fprintf(stderr, "usage: host_mutants PANELHOST GAUGE_DIR WORK_DIR [--mutants N] "
                             "[--seed S] [--jobs J]\n");
        return 2;
    }
    std::string panelhost = argv[1], gauges = argv[2], work = argv[3];
    long mutants = 200, jobs = 8;
    bool examples = false;
    uint64_t seed = 1;
    // Options come in pairs. A last name without a value is ignored, and so is a pair with an
    // unknown name.
    for (int i = 4; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--mutants")
            mutants = std::stol(argv[i + 1]);
        else if (option == "--seed")
            seed = std::stoull(argv[i + 1]);
        else if (option == "--jobs")
            jobs = std::stol(argv[i + 1]);
        else if (option == "--examples") // the first answers of each outcome, to read
            examples = std::string(argv[i + 1]) == "yes";
    }
    // The whole work folder goes, with the failures kept by an earlier run, so it must not hold
    // anything else of use.
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work + "/failures");

    std::vector<Original> originals;
    for (auto [name, click] :
         {std::pair{"holdlamp", "18,11"}, {"climbtape", ""}, {"viewtoggle", "5,5"}}) {
        std::string path = gauges + "/" + name + ".gau";
        std::ifstream in(path, std::ios::binary);
        originals.push_back({name, std::string(std::istreambuf_iterator<char>(in), {}), click,
                             host::read_pe_file(path)});
    }
    test::harness_total = mutants;
    std::printf("host mutants: %ld mutants of %zu modules, seed %llu, %ld jobs\n", mutants,
                originals.size(), static_cast<unsigned long long>(seed), jobs);
    std::fflush(stdout);

    // Atomic because the workers take numbers from it without the lock. The tallies declared below
    // are touched only under `lock` until the threads are joined.
    std::atomic<long> next{0};
    std::mutex lock;
    std::map<std::string, long> counts;
    std::map<std::string, std::vector<std::string>> answers;
    long failures = 0, done = 0;
    auto worker = [&] {
        for (long i; (i = next++) < mutants;) {
            const Original& o = originals[size_t(i) % originals.size()];
            std::string how;
            // The factor keeps the runs of neighbouring seeds apart: mutant 5 of seed 1 uses
            // 1000008, while seed 2 begins at 2000006.
            std::string bytes = Mutator(o, seed * 1000003 + uint64_t(i)).mutate(how);
            std::string stem = work + "/" + o.name + "-" + std::to_string(i);
            write_file(stem + ".gau", bytes);
            // Two frames come first, then a click or a change of vertical speed, then one more
            // frame in which that input can take effect.
            std::vector<std::string> render = {"--call-limit", "2",     "render",
                                               stem + ".gau",  "--out", stem + ".png",
                                               "--frames",     "2"};
            if (!o.click.empty())
                render.insert(render.end(), {"--click", o.click});
            else
                render.insert(render.end(), {"--vertical-speed", "1500"});
            render.insert(render.end(), {"--frames", "1"});
            for (const auto& args :
                 {std::vector<std::string>{"--call-limit", "2", "check", stem + ".gau"}, render}) {
                // The words `--call-limit 2` take the first two places, so the command is third.
                // It also goes into the output names, which keeps the two runs' files apart.
                std::string command = args[2];
                Run r = run(panelhost, args, stem + "." + command);
                std::string what = outcome(command, r, stem + ".png");
                // Taken only after the run has ended, so jobs wait for each other just for the
                // bookkeeping and the failure report.
                std::lock_guard<std::mutex> guard(lock);
                if (what.empty()) {
                    ++failures;
                    std::string kept = work + "/failures/" + o.name + "-" + std::to_string(i);
                    write_file(kept + ".gau", bytes);
                    std::ofstream(kept + "." + command + ".txt")
                        << "mutations: " << how << "\nexit " << r.exit_code
                        << (r.hung ? " (hung)" : "") << ", supervisor memory "
                        << (r.peak_memory >> 20) << " MiB\n--- stdout\n"
                        << r.out << "--- stderr\n"
                        << r.err;
                    std::printf("FAILED: %s %s-%ld (%s): exit %lu%s, %zu MiB\n", command.c_str(),
                                o.name.c_str(), i, how.c_str(), r.exit_code, r.hung ? ", hung" : "",
                                r.peak_memory >> 20);
                    std::fflush(stdout);
                    what = "FAILED";
                }
                ++counts[command + ": " + what];
                auto& seen = answers[command + ": " + what];
                // For `check` the sample starts at the first FAULT. Without one, the substring
                // starts at the end of the output and is empty.
                std::string answer =
                    own_lines(r.err) + (command == "check"
                                            ? r.out.substr(r.out.rfind("FAULT") == std::string::npos
                                                               ? r.out.size()
                                                               : r.out.find("FAULT"))
                                            : "");
                if (seen.size() < 6)
                    seen.push_back(answer.substr(0, 300));
            }
            // With an error code, removing a file that is absent or still in use is passed over.
            // An exception leaving a thread's function would end the whole program.
            std::error_code ignored;
            for (const char* end :
                 {".png", ".gau", ".check.out", ".check.err", ".render.out", ".render.err"})
                std::filesystem::remove(stem + end, ignored);
            std::lock_guard<std::mutex> guard(lock);
            // Counted after both runs of a mutant, so the line printed when the harness dies gives
            // finished mutants only.
            test::harness_done = done + 1;
            if (++done % 1000 == 0) {
                std::printf("  %ld mutants done\n", done);
                std::fflush(stdout);
            }
        }
    };
    std::vector<std::thread> threads;
    for (long j = 0; j < jobs; ++j)
        threads.emplace_back(worker);
    for (auto& t : threads)
        t.join();
    for (const auto& [what, count] : counts) {
        std::printf("  %-34s %ld\n", what.c_str(), count);
        if (examples)
            for (const auto& answer : answers[what])
                std::printf("      %s\n", answer.c_str());
    }
    std::printf("%ld mutants, %ld runs, %ld failed (supervisor crash, hang or memory)\n", mutants,
                2 * mutants, failures);
    return failures ? 1 : 0;
}
