#!/usr/bin/env python3
"""finish_module.py MODULE LINK_MAP [CXXFILT]

The post-link step of every gauge module, in the order the file needs them:

1. The export and import directory entries pointed at the tables that
   cmake/gauge_module.ld places inside .data: GNU ld sets them only for
   sections of their own. The bounds come from the link map's
   __gauge_exports_* and __gauge_imports_* symbols; a module without
   imports keeps an import directory of zero.
2. The headers at their floor: GNU ld writes a DOS header describing a
   DOS program of 1104 bytes, which DOS would run on into the PE header,
   and pads the headers past it. The DOS header is written anew for the
   usual 57-byte stub behind it (it says "This program cannot be run in DOS
   mode." and ends with error code 1), the PE header follows at 0x80 with
   the optional header's 16 data directories, the layout every linker of
   the simulator's day wrote and every loader of it was tested with, and
   the headers end at the next 512 bytes after the section table; every
   section's raw data moves down to meet them.
3. .rsrc read-only: the resource image is data the module only reads.
4. The optional header's CheckSum, computed last, over the finished file.

Then, beside the module and never in it, MODULE.symbols: its routines by
name (demangled by CXXFILT when given), from the link map's .text, for
panelhost to name a callback or the place of a fault by its routine. Its
second line holds the module's size and CRC-32, so that a map left beside
a module built since is not believed.
"""

import re
import struct
import subprocess
import sys
import zlib

EXPORT, IMPORT = 0, 1
END_RECORD = 20  # the import directory's all-zero end record
DOS_HEADER = 0x40
# The DOS stub linkers put behind the DOS header: push cs; pop ds; mov dx,
# the message; mov ah, 9; int 21h (the message); mov ax, 4C01h; int 21h
# (end, error code 1).
DOS_STUB = (b"\x0e\x1f\xba\x0e\x00\xb4\x09\xcd\x21\xb8\x01\x4c\xcd\x21"
            b"This program cannot be run in DOS mode.\r\r\n$")
PE_HEADER = 0x80  # after the stub, 8-aligned
DIRECTORIES = 16  # the optional header's, all of them
FILE_ALIGNMENT = 512
SECTION_HEADER = 40
MEM_WRITE = 0x80000000


def symbols(map_path):
    found = {}
    pattern = re.compile(r"^\s+0x([0-9a-f]+)\s+(__gauge_\w+__)\s+=")
    with open(map_path) as f:
        for line in f:
            m = pattern.match(line)
            if m:
                found[m.group(2)] = int(m.group(1), 16)
    return found


class Layout:
    """Offsets of the headers' fields in the file as it stands."""

    def __init__(self, data):
        self.nt = struct.unpack_from("<I", data, 0x3C)[0]
        self.sections = struct.unpack_from("<H", data, self.nt + 6)[0]
        optional_size = struct.unpack_from("<H", data, self.nt + 20)[0]
        self.optional = self.nt + 24
        self.section_table = self.optional + optional_size
        self.end = self.section_table + SECTION_HEADER * self.sections
        self.size_of_headers = self.optional + 60
        self.checksum = self.optional + 64
        self.directories = self.optional + 96

    def section(self, i):
        return self.section_table + SECTION_HEADER * i


def point_directories(data, layout, at):
    image_base = struct.unpack_from("<I", data, layout.optional + 28)[0]

    def point(index, start, end, extra=0):
        size = end - start
        entry = (start - image_base, size + extra) if size else (0, 0)
        struct.pack_into("<II", data, layout.directories + 8 * index, *entry)

    point(EXPORT, at["__gauge_exports_start__"], at["__gauge_exports_end__"])
    point(IMPORT, at["__gauge_imports_start__"], at["__gauge_imports_end__"], END_RECORD)


def dos_header():
    """The DOS header of exactly the stub behind it: a 121-byte program whose
    code starts at its first byte, with 128 bytes beyond it for its stack."""
    program = DOS_HEADER + len(DOS_STUB)
    stack_paragraphs = (0xB8 - len(DOS_STUB) + 15) // 16
    header = struct.pack("<2s13H8s2H20sI", b"MZ",
                         program % 512,         # bytes in the last 512-byte page
                         (program + 511) // 512,  # pages
                         0,                     # relocations
                         DOS_HEADER // 16,      # the header, in paragraphs
                         stack_paragraphs,      # least memory beyond the program
                         0xFFFF,                # most
                         0, 0xB8,               # ss:sp, in the program
                         0,                     # checksum
                         0, 0,                  # cs:ip
                         DOS_HEADER,            # the relocation table's offset (none)
                         0,                     # overlay
                         bytes(8), 0, 0, bytes(20), PE_HEADER)
    assert len(header) == DOS_HEADER
    return header


def compact_headers(data, layout):
    """The DOS header and stub, then the PE header with its 16 data
    directories, rounded up to the file alignment; the sections moved down
    to meet them."""
    old_size = struct.unpack_from("<I", data, layout.size_of_headers)[0]
    directories = struct.unpack_from("<I", data, layout.optional + 92)[0]
    if directories != DIRECTORIES:
        sys.exit(f"finish_module: the linker wrote {directories} data directories, not 16")
    headers = data[layout.nt:layout.end]
    size = (PE_HEADER + len(headers) + FILE_ALIGNMENT - 1) // FILE_ALIGNMENT * FILE_ALIGNMENT
    if size > old_size:
        sys.exit(f"finish_module: {len(headers)} bytes of PE headers do not fit in {old_size}")
    shift = old_size - size
    new = bytearray(dos_header()) + DOS_STUB
    new += bytes(PE_HEADER - len(new)) + headers
    new += bytes(size - len(new))
    moved = Layout(new)
    struct.pack_into("<I", new, moved.size_of_headers, size)
    for i in range(moved.sections):
        raw = moved.section(i) + 20
        pointer = struct.unpack_from("<I", new, raw)[0]
        if pointer:
            struct.pack_into("<I", new, raw, pointer - shift)
    return new + data[old_size:], moved


def resources_read_only(data, layout):
    for i in range(layout.sections):
        at = layout.section(i)
        if data[at:at + 8].rstrip(b"\0") == b".rsrc":
            flags = struct.unpack_from("<I", data, at + 36)[0]
            struct.pack_into("<I", data, at + 36, flags & ~MEM_WRITE)


def pe_checksum(data, checksum_offset):
    """CheckSumMappedFile's sum: 16-bit words with their carries folded back,
    the CheckSum field read as zero, plus the file's length."""
    total = 0
    words = struct.unpack_from(f"<{len(data) // 2}H", data)
    skip = checksum_offset // 2
    for i, word in enumerate(words):
        if i not in (skip, skip + 1):
            total += word
            total = (total & 0xFFFF) + (total >> 16)
    if len(data) % 2:
        total += data[-1]
        total = (total & 0xFFFF) + (total >> 16)
    return ((total & 0xFFFF) + (total >> 16)) + len(data)


def routines(map_path, image_base, cxxfilt):
    """(start rva, end rva, name) of each routine of the link map's .text."""
    starts = {}
    text_start = text_end = None
    in_text = False
    with open(map_path) as f:
        for line in f:
            section = re.match(r"^(\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)", line)
            if section:
                in_text = section.group(1) == ".text"
                if in_text:
                    text_start = int(section.group(2), 16)
                    text_end = text_start + int(section.group(3), 16)
                continue
            symbol = re.match(r"^\s+0x([0-9a-f]+)\s+([A-Za-z_.$?@][\w.$?@]*)\s*$", line)
            if in_text and symbol:
                address = int(symbol.group(1), 16)
                if text_start <= address < text_end:
                    starts.setdefault(address, symbol.group(2))
    if text_start is None:
        return []
    addresses = sorted(starts)
    # i686 symbols: a leading underscore, and stdcall's @N behind.
    plain = [re.sub(r"@\d+$", "", starts[a])[1:] if starts[a].startswith("_")
             else starts[a] for a in addresses]
    names = plain
    if cxxfilt:
        try:
            done = subprocess.run([cxxfilt, "-n"], input="\n".join(plain) + "\n", capture_output=True,
                                  text=True, check=True)
            names = done.stdout.splitlines()
        except (OSError, subprocess.CalledProcessError):
            names = plain
        if len(names) != len(plain):
            names = plain
    result = []
    for i, address in enumerate(addresses):
        end = addresses[i + 1] if i + 1 < len(addresses) else text_end
        result.append((address - image_base, end - image_base, without_parameters(names[i])))
    return result


def without_parameters(name):
    """holdlamp::holding_click(void*, unsigned int) -> holdlamp::holding_click"""
    if not name.endswith(")"):
        return name
    depth = 0
    for i in range(len(name) - 1, -1, -1):
        depth += {")": 1, "(": -1}.get(name[i], 0)
        if depth == 0:
            return name[:i] or name
    return name


def write_symbols(module, data, link_map, cxxfilt):
    image_base = struct.unpack_from("<I", data, Layout(data).optional + 28)[0]
    lines = ["gauge-kit symbols 1", f"module {len(data)} {zlib.crc32(data):08x}"]
    lines += [f"{start:08x} {end:08x} {name}"
              for start, end, name in routines(link_map, image_base, cxxfilt)]
    with open(module + ".symbols", "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def main():
    module, link_map = sys.argv[1:3]
    cxxfilt = sys.argv[3] if len(sys.argv) > 3 else None
    data = bytearray(open(module, "rb").read())
    layout = Layout(data)
    if struct.unpack_from("<H", data, layout.optional)[0] != 0x10B:
        sys.exit(f"{module}: not a 32-bit PE image")
    point_directories(data, layout, symbols(link_map))
    floor = (PE_HEADER + layout.end - layout.nt + FILE_ALIGNMENT - 1) // FILE_ALIGNMENT * \
        FILE_ALIGNMENT
    if data[:DOS_HEADER] != dos_header() or \
            data[DOS_HEADER:DOS_HEADER + len(DOS_STUB)] != DOS_STUB or layout.nt != PE_HEADER or \
            struct.unpack_from("<I", data, layout.size_of_headers)[0] != floor:
        data, layout = compact_headers(data, layout)
    resources_read_only(data, layout)
    struct.pack_into("<I", data, layout.checksum, 0)
    struct.pack_into("<I", data, layout.checksum, pe_checksum(data, layout.checksum))
    open(module, "wb").write(data)
    write_symbols(module, data, link_map, cxxfilt)


if __name__ == "__main__":
    main()
