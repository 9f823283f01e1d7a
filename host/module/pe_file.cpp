/*
 * Reads a PE file into a PeFile, recording what is wrong with it as problems with file offsets,
 * and answers questions about the result. read_pe_file() returns a kept copy while the file's
 * stamp is unchanged; otherwise read_pe_file_now() goes through headers, section table,
 * directories and entry point in that order, because each stage relies on fields the earlier ones
 * filled in. A stage that cannot vouch for the frame ends the reading, and the PeFile comes back
 * with what was gathered. Exceptions are kept for files that cannot be read as PE at all, and for
 * require_32_bit_dll(), which callers run themselves.
 */
#include "module/pe_file.h"

#include <cctype>
#include <map>
#include <mutex>

#include "common/host_error.h"
#include "common/input_file.h"
#include "module/pe_checks.h"

namespace host {

using namespace pe;

namespace {

// Headers, sections, alignment: the frame every later check relies on.
// Returns false when the rest cannot be read.
bool check_layout(Checker& c, PeFile& pe, uint64_t sections_at, uint16_t section_count) {
    // Cleared by faults that would mislead the directory checks, which are then skipped. The loop
    // still goes on, so one reading reports the faults of all sections.
    bool sane = true;
    if (!power_of_two(pe.section_alignment) || !power_of_two(pe.file_alignment) ||
        pe.file_alignment > pe.section_alignment) {
        c.problem(sections_at, "section alignment " + std::to_string(pe.section_alignment) +
                                   " and file alignment " + std::to_string(pe.file_alignment) +
                                   " are not powers of two, the first the larger");
        sane = false;
    }
    // The sum is done in 64 bits, so a large section table offset cannot wrap round and seem to
    // fit.
    if (pe.size_of_headers > pe.file_size || pe.size_of_headers > pe.size_of_image ||
        sections_at + uint64_t(section_count) * sizeof(IMAGE_SECTION_HEADER) > pe.size_of_headers) {
        c.problem(sections_at, "the headers (" + std::to_string(pe.size_of_headers) +
                                   " bytes) do not hold the section table, or exceed the file");
        sane = false;
    }
    // Sections must come in ascending order, starting after the headers' last aligned page: with
    // headers of 0x400 bytes and an alignment of 0x1000, the first may start at 0x1000.
    uint64_t previous_end = align_up(pe.size_of_headers, pe.section_alignment);
    for (size_t i = 0; i < pe.sections.size(); ++i) {
        const PeSection& s = pe.sections[i];
        uint64_t at = sections_at + i * sizeof(IMAGE_SECTION_HEADER);
        std::string name = "section " + std::to_string(i + 1) + " (" + s.name + ")";
        uint64_t end = uint64_t(s.virtual_address) + align_up(s.extent(), pe.section_alignment);
        // A zero alignment was reported above without returning, so it must be kept out of the
        // division here. Misalignment is recorded but leaves sane alone, as rvas can still be
        // mapped to file bytes.
        if (pe.section_alignment && s.virtual_address % pe.section_alignment)
            c.problem(at, name + " is not aligned to the section alignment");
        if (s.virtual_address < previous_end) {
            c.problem(at, name + " at rva " + hex(s.virtual_address) +
                              " overlaps what comes before it");
            sane = false;
        }
        if (end > pe.size_of_image) {
            c.problem(at, name + " reaches rva " + hex(end) + ", past the image's size " +
                              hex(pe.size_of_image));
            sane = false;
        }
        // A section with no raw data takes nothing from the file, so its raw offset is not looked
        // at.
        if (s.raw_size && uint64_t(s.raw_offset) + s.raw_size > pe.file_size) {
            c.problem(at, name + "'s raw data runs past the end of the file");
            sane = false;
        }
        // The maximum matters when a section lies inside an earlier one: its smaller end must not
        // hide an overlap with the next.
        previous_end = std::max<uint64_t>(previous_end, end);
    }
    return sane;
}

} // namespace

// Write permission counts as read permission too, since x86 pages have no write-only state.
bool PeSection::readable() const {
    return characteristics & (IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE);
}
bool PeSection::writable() const {
    return characteristics & IMAGE_SCN_MEM_WRITE;
}
bool PeSection::executable() const {
    return characteristics & (IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_CNT_CODE);
}
// A virtual size of zero means the raw size is the section's length in memory. Layout, lookups and
// the image's regions all use this one rule.
uint32_t PeSection::extent() const {
    return virtual_size ? virtual_size : raw_size;
}

// Adds the file up as little-endian 16-bit words, leaving out the two words of the CheckSum field
// itself, then adds the file's size. A last odd byte counts as a word with a zero high byte: 01 02
// 03, with the field elsewhere, gives 0x0201 + 0x0003 + 3 = 0x0207.
uint32_t pe_checksum(const uint8_t* bytes, uint64_t size, uint64_t checksum_offset) {
    uint64_t sum = 0;
    for (uint64_t i = 0; i < size; i += 2) {
        if (i == checksum_offset || i == checksum_offset + 2)
            continue;
        sum += bytes[i] | (i + 1 < size ? bytes[i + 1] << 8 : 0);
        // Carries out of the low 16 bits are added back in at the bottom, so 0x1FFFE becomes
        // 0xFFFF. The sum depends on this folding, not just on keeping the value small.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return uint32_t(((sum & 0xFFFF) + (sum >> 16)) + size);
}

// Adds up the headers and the sections' virtual sizes, each rounded up to 512 bytes. Headers
// ending at 672 and one section of 100 bytes give 1024 + 512 = 1536.
uint64_t PeFile::content_floor() const {
    auto rounded = [](uint64_t n) { return (n + 511) / 512 * 512; };
    uint64_t floor = rounded(headers_end);
    for (const PeSection& s : sections)
        floor += rounded(s.virtual_size);
    return floor;
}

namespace {

// DLLs of a C or C++ runtime, by the start of their names, lower case.
constexpr const char* runtime_dll_prefixes[] = {
    "msvcrt", "msvcr",    "msvcp",     "ucrtbase",      "vcruntime", "api-ms-win-crt-",
    "crtdll", "libgcc_s", "libstdc++", "libwinpthread", "cygwin1"};

// Sections whose code a C runtime's DLL entry runs: a module with no runtime
// never runs them.
constexpr const char* initialiser_sections[] = {".ctors", ".dtors", ".init_array", ".fini_array",
                                                ".CRT"};

// Takes its own copy of the name to lower the case in place, since import tables spell DLL names
// in any case: "MSVCR90.dll" matches the prefix "msvcr".
bool is_runtime_dll(std::string dll) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a byte above 0x7F gives where char is signed.
    for (char& c : dll)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* prefix : runtime_dll_prefixes)
        if (dll.rfind(prefix, 0) == 0)
            return true;
    return false;
}

} // namespace

// Remarks that do not stop a load: they are kept apart from problems, the list ModuleImage refuses
// a module for.
std::vector<std::string> PeFile::notes() const {
    std::vector<std::string> found;
    for (const PeImport& i : imports)
        if (is_runtime_dll(i.dll))
            found.push_back("the module imports " + i.dll +
                            ", a C runtime, which the simulator's machines may not have: a "
                            "gauge needs none");
    for (const char* name : initialiser_sections)
        if (section(name))
            found.push_back(std::string("the module carries ") + name +
                            ", initialisers that only a C runtime's DLL entry runs");
    // A CheckSum of zero means the linker left it unset, so there is nothing to compare.
    if (checksum != 0 && checksum != computed_checksum)
        found.push_back("the header's CheckSum " + hex(checksum) + " is not the file's, " +
                        hex(computed_checksum) + " (a step after the link changed the file)");
    // Uses the count as the header states it, not the one read_headers() clamps for the checks.
    // The usual size is 96 fixed bytes plus 16 directories of 8, which is 224.
    if (directory_count != IMAGE_NUMBEROF_DIRECTORY_ENTRIES ||
        optional_header_size != sizeof(IMAGE_OPTIONAL_HEADER32))
        found.push_back("the optional header has " + std::to_string(directory_count) +
                        " data directories in " + std::to_string(optional_header_size) +
                        " bytes, where every linker of the simulator's day wrote 16 in 224: the "
                        "loaders of Windows 95, 98 and NT 4 were only ever given that layout");
    if (const PeSection* resources = section(".rsrc"); resources && resources->writable())
        found.push_back("the resources (.rsrc) are writable; they are data the module only reads");
    return found;
}

std::string PeProblem::describe() const {
    char at[40];
    // The longest text is 14 characters of prefix, 16 hex digits, ": " and the terminator: 33
    // bytes.
    std::snprintf(at, sizeof at,
                  "file offset 0x%08llx: ", static_cast<unsigned long long>(file_offset));
    return at + what;
}

bool PeFile::is_dll() const {
    return characteristics & IMAGE_FILE_DLL;
}

bool PeFile::is_32_bit_x86() const {
    return machine == IMAGE_FILE_MACHINE_I386 && optional_magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC;
}

// The first section of that name wins. The pointer leads into this PeFile's own vector, so it must
// not outlive the object or a change to its sections.
const PeSection* PeFile::section(const std::string& name) const {
    for (const auto& s : sections)
        if (s.name == name)
            return &s;
    return nullptr;
}

// Goes by the unrounded extent, so the padding up to the next aligned page belongs to no section
// here, although Image counts it as mapped. A section at 0x1000 with extent 0x234 holds 0x1233 but
// not 0x1234.
const PeSection* PeFile::section_holding(uint32_t rva) const {
    for (const auto& s : sections)
        if (rva >= s.virtual_address && rva - s.virtual_address < s.extent())
            return &s;
    return nullptr;
}

const PeExport* PeFile::export_named(const std::string& name) const {
    for (const auto& e : exports)
        if (e.name == name)
            return &e;
    return nullptr;
}

std::string PeFile::describe_machine() const {
    switch (machine) {
    case IMAGE_FILE_MACHINE_I386:
        return "32-bit x86";
    case IMAGE_FILE_MACHINE_AMD64:
        return "64-bit x86-64";
    case IMAGE_FILE_MACHINE_ARM64:
        return "64-bit ARM";
    default:
        return "machine type " + std::to_string(machine);
    }
}

namespace {

// Where the headers lie in the file, once read.
struct Headers {
    IMAGE_FILE_HEADER file{};
    IMAGE_OPTIONAL_HEADER32 optional{};
    // All are offsets in the file. With e_lfanew at 0x80 and a 224-byte optional header they are
    // 0x84, 0x98, 0xF8 and 0x178.
    uint64_t file_at = 0, optional_at = 0, directories_at = 0, sections_at = 0;
};

// The DOS, file and optional headers. Returns false where nothing more can
// be read (what is wrong is in the problems), and throws bad_input for a
// file that is no PE file at all.
bool read_headers(const std::vector<uint8_t>& bytes, Checker& c, PeFile& pe, Headers& h) {
    const Image& image = c.image();
    IMAGE_DOS_HEADER dos;
    uint32_t signature = 0;
    // The order of the tests matters: e_lfanew means something only once the DOS header was read,
    // and a negative one must be refused before it is used as an unsigned offset.
    if (!image.read_file(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
        !image.read_file(dos.e_lfanew, signature) || signature != IMAGE_NT_SIGNATURE)
        throw bad_input(pe.path + ": not a Windows PE file");
    h.file_at = uint64_t(dos.e_lfanew) + 4;
    if (!image.read_file(h.file_at, h.file))
        throw bad_input(pe.path + ": a PE file cut short in its first header");
    pe.machine = h.file.Machine;
    pe.characteristics = h.file.Characteristics;
    h.optional_at = h.file_at + sizeof h.file;
    image.read_file(h.optional_at, pe.optional_magic);
    // No problem is recorded here, so an empty problem list does not show that the file is a
    // 32-bit DLL. A caller has to run require_32_bit_dll() as well, as ModuleImage does before it
    // looks at the problems.
    if (!pe.is_32_bit_x86() || !pe.is_dll())
        return false; // what it is instead is for the caller to say

    IMAGE_OPTIONAL_HEADER32& oh = h.optional;
    size_t fixed_part = offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
    // The stated size may be shorter or longer than the structure. No more than the structure
    // holds is copied, and directories beyond a short header stay zero because Headers starts out
    // zeroed.
    size_t size = std::min<size_t>(h.file.SizeOfOptionalHeader, sizeof oh);
    if (h.file.SizeOfOptionalHeader < fixed_part || !image.file_has(h.optional_at, size)) {
        c.problem(h.optional_at, "the PE optional header is cut short (a truncated file?)");
        return false;
    }
    std::memcpy(&oh, bytes.data() + h.optional_at, size);
    // Kept before the clamp below, so that notes() can report the number the file really states.
    pe.directory_count = oh.NumberOfRvaAndSizes;
    pe.optional_header_size = h.file.SizeOfOptionalHeader;
    pe.headers_end = uint32_t(h.optional_at + h.file.SizeOfOptionalHeader +
                              uint64_t(h.file.NumberOfSections) * sizeof(IMAGE_SECTION_HEADER));
    // How many whole directory entries the header has room for: a size of 120 leaves (120 - 96) /
    // 8 = 3. Clamping the count to this makes Checker::directory() treat the others as absent
    // instead of taking section table bytes for them.
    uint32_t in_header = (h.file.SizeOfOptionalHeader - fixed_part) / sizeof(IMAGE_DATA_DIRECTORY);
    oh.NumberOfRvaAndSizes = std::min<uint32_t>({oh.NumberOfRvaAndSizes, in_header, 16});
    h.directories_at = h.optional_at + fixed_part;
    // The section table follows the optional header's stated size, not the size of the structure,
    // so an unusual header length moves it.
    h.sections_at = h.optional_at + h.file.SizeOfOptionalHeader;
    pe.subsystem = oh.Subsystem;
    pe.major_os_version = oh.MajorOperatingSystemVersion;
    pe.minor_os_version = oh.MinorOperatingSystemVersion;
    pe.major_subsystem_version = oh.MajorSubsystemVersion;
    pe.minor_subsystem_version = oh.MinorSubsystemVersion;
    pe.file_alignment = oh.FileAlignment;
    pe.section_alignment = oh.SectionAlignment;
    pe.size_of_headers = oh.SizeOfHeaders;
    pe.image_base = oh.ImageBase;
    pe.size_of_image = oh.SizeOfImage;
    pe.entry_point_rva = oh.AddressOfEntryPoint;
    pe.tls_directory_size = oh.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS].Size;
    pe.relocation_directory_size = oh.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size;
    pe.checksum = oh.CheckSum;
    pe.computed_checksum = pe_checksum(bytes.data(), bytes.size(),
                                       h.optional_at + offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum));
    // Recorded without ending the reading, since rvas do not depend on the image base.
    if (oh.ImageBase % 0x10000)
        c.problem(h.optional_at + offsetof(IMAGE_OPTIONAL_HEADER32, ImageBase),
                  "image base " + hex(oh.ImageBase) + " is not a multiple of 64 KiB");
    return true;
}

// Fills pe.sections, which check_layout() and the rva lookups then use. False means the
// directories must not be followed: the count is out of range, the table is cut short, or the
// layout does not hold together.
bool read_section_table(Checker& c, PeFile& pe, const Headers& h) {
    uint16_t count = h.file.NumberOfSections;
    if (count == 0 || count > most_sections) {
        c.problem(h.file_at + offsetof(IMAGE_FILE_HEADER, NumberOfSections),
                  std::to_string(count) + " sections");
        return false;
    }
    for (unsigned i = 0; i < count; ++i) {
        IMAGE_SECTION_HEADER sh;
        if (!c.image().read_file(h.sections_at + i * sizeof sh, sh)) {
            c.problem(h.sections_at + i * sizeof sh,
                      "the section table is cut short by the end of the file");
            return false;
        }
        // A section name of exactly eight characters has no terminator in the file; the ninth,
        // zeroed byte supplies it.
        char name[9] = {};
        std::memcpy(name, sh.Name, 8);
        pe.sections.push_back({name, sh.VirtualAddress, sh.Misc.VirtualSize, sh.PointerToRawData,
                               sh.SizeOfRawData, sh.Characteristics});
    }
    return check_layout(c, pe, h.sections_at, count);
}

void check_directories(Checker& c, const Headers& h) {
    const std::pair<int, const char*> followed[] = {
        {IMAGE_DIRECTORY_ENTRY_EXPORT, "export"},
        {IMAGE_DIRECTORY_ENTRY_IMPORT, "import"},
        {IMAGE_DIRECTORY_ENTRY_RESOURCE, "resource"},
        {IMAGE_DIRECTORY_ENTRY_BASERELOC, "relocation"},
        {IMAGE_DIRECTORY_ENTRY_TLS, "TLS"},
        {IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG, "load configuration"},
        {IMAGE_DIRECTORY_ENTRY_SECURITY, "security"},
        {IMAGE_DIRECTORY_ENTRY_IAT, "import address"},
        {IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT, "bound import"},
        {IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT, "delay import"},
        {IMAGE_DIRECTORY_ENTRY_DEBUG, "debug"},
        {IMAGE_DIRECTORY_ENTRY_COM_DESCRIPTOR, ".NET"},
    };
    // Every directory listed has its bounds checked by Checker::directory(), which records the
    // problem itself. The ones with no branch below, such as debug or bound import, get no further
    // check. The security directory never gets past the test, as its address is a file offset.
    for (auto [index, name] : followed) {
        auto dir = c.directory(h.optional, index, h.directories_at, name);
        if (!dir)
            continue;
        if (index == IMAGE_DIRECTORY_ENTRY_EXPORT)
            c.check_exports(*dir);
        else if (index == IMAGE_DIRECTORY_ENTRY_IMPORT)
            c.check_imports(*dir);
        else if (index == IMAGE_DIRECTORY_ENTRY_RESOURCE)
            c.check_resources(*dir);
        else if (index == IMAGE_DIRECTORY_ENTRY_BASERELOC)
            c.check_relocations(*dir);
        else if (index == IMAGE_DIRECTORY_ENTRY_TLS)
            c.check_tls(*dir);
        else if (index == IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG)
            c.check_load_config(*dir);
    }
}

// The entry point in code, and the records where the simulator can write.
void check_entry_and_records(Checker& c, const PeFile& pe, const Headers& h) {
    // Zero means the DLL has no entry point, which is allowed.
    if (pe.entry_point_rva) {
        const PeSection* s = pe.section_holding(pe.entry_point_rva);
        if (!s || !s->executable())
            c.problem(h.optional_at + offsetof(IMAGE_OPTIONAL_HEADER32, AddressOfEntryPoint),
                      "the entry point " + hex(pe.entry_point_rva) + " is not code of the module");
    }
    // Each name is paired with the bytes it must have. A module that does not export one is not
    // faulted for it. With a section at 0x3000 of extent 0x20, Linkage at 0x3010 would end at
    // 0x3030, past 0x3020, and is reported.
    for (const auto& [name, size] : {std::pair{"ImportTable", 16u}, {"Linkage", 32u}}) {
        const PeExport* e = pe.export_named(name);
        const PeSection* s = e ? pe.section_holding(e->rva) : nullptr;
        if (!e || !s)
            continue;
        if (!s->readable() || !s->writable() ||
            uint64_t(e->rva) + size > uint64_t(s->virtual_address) + s->extent())
            c.problem(c.image().file_offset(e->rva),
                      std::string(name) + " lies in " + s->name +
                          (s->readable() && s->writable() ? ", not wholly"
                                                          : ", a section that is not readable "
                                                            "and writable"));
    }
}

} // namespace

namespace {

PeFile read_pe_file_now(const std::string& path, std::optional<FileStamp>& stamp) {
    std::vector<uint8_t> bytes =
        read_input_file(path, largest_module_file, "a gauge module", stamp);
    PeFile pe;
    pe.path = path;
    pe.file_size = bytes.size();
    // The checker keeps references to both bytes and pe, so problems it finds land straight in pe,
    // and both must stay in place until the checks are done.
    Checker c(bytes, pe);
    Headers h;
    if (read_headers(bytes, c, pe, h) && read_section_table(c, pe, h)) {
        check_directories(c, h);
        check_entry_and_records(c, pe, h);
    }
    // Moved only after the last check, since the checker reads from this vector. Copies of the
    // PeFile share the bytes through the pointer, which keeps copying cheap and lets
    // ModuleSymbols::beside() recognise the same reading.
    pe.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    return pe;
}

} // namespace

PeFile read_pe_file(const std::string& path) {
    // A command loads a module afresh for each stage of its check, each
    // look of a preview: the file is read and checked once while it stays
    // the same file, unchanged.
    // (Read on the thread that loads modules' libraries ahead too.)
    static std::mutex lock;
    static std::map<std::string, std::pair<FileStamp, PeFile>> read_before;
    std::optional<std::pair<FileStamp, PeFile>> before;
    {
        // The entry is copied out under the lock, so the file can be looked at without holding it
        // and another thread may replace the entry meanwhile.
        std::lock_guard<std::mutex> held(lock);
        if (auto it = read_before.find(path); it != read_before.end())
            before = it->second;
    }
    if (before)
        if (std::optional<FileStamp> now = input_stamp(path); now && *now == before->first)
            return before->second;
    std::optional<FileStamp> stamp;
    PeFile pe = read_pe_file_now(path, stamp);
    // Without a stamp a later change could not be noticed, so the result is not kept and its
    // identity is not set here. The identity goes in before the copy is stored, so kept copies
    // carry it too. If two threads read the same path, the later one replaces the entry, with its
    // own matching stamp.
    if (stamp) {
        pe.identity = stamp->identity;
        std::lock_guard<std::mutex> held(lock);
        read_before[path] = {*stamp, pe};
    }
    return pe;
}

// The machine is tested first, so a 64-bit program is reported by its machine type and not as a
// program.
void require_32_bit_dll(const PeFile& pe) {
    if (!pe.is_32_bit_x86())
        throw bad_input(pe.path + ": a " + pe.describe_machine() +
                        " file; gauge modules are 32-bit x86 DLLs");
    if (!pe.is_dll())
        throw bad_input(pe.path + ": a program, not a DLL");
}

} // namespace host
