"""Each module's DOS header, as pefile and pescan read it: the usual stub
behind it, which says that the program cannot be run in DOS mode and ends
with error code 1, the header's fields describing exactly that program
(its size, its memory, where it starts), the PE header after it with its
16 data directories, the standard layout, and the headers at their floor:
the section table's end rounded up to 512.

dos_header_test.py MODULE...   (Debian's python3, which has pefile)
"""

import subprocess
import sys

import pefile

STUB = (b"\x0e\x1f\xba\x0e\x00\xb4\x09\xcd\x21\xb8\x01\x4c\xcd\x21"
        b"This program cannot be run in DOS mode.\r\r\n$")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


for path in sys.argv[1:]:
    pe = pefile.PE(path)
    data = pe.__data__
    dos = pe.DOS_HEADER
    start = dos.e_cparhdr * 16
    size = (dos.e_cp - 1) * 512 + (dos.e_cblp or 512)
    check(dos.e_magic == 0x5A4D and start == 0x40 and data[start:start + len(STUB)] == STUB,
          f"{path}: the stub at {start:#x} is not the usual one")
    check(size == start + len(STUB), f"{path}: the header describes a program of {size} bytes")
    check(dos.e_crlc == 0 and dos.e_cs == 0 and dos.e_ip == 0,
          f"{path}: the program does not start at its first byte, or has relocations")
    check(dos.e_ss == 0 and len(STUB) + dos.e_minalloc * 16 >= dos.e_sp > len(STUB),
          f"{path}: the stack at {dos.e_ss:#x}:{dos.e_sp:#x} is outside the program's memory")
    check(dos.e_lfanew >= size and dos.e_lfanew % 8 == 0,
          f"{path}: the PE header at {dos.e_lfanew:#x} overlaps the program")
    end = (dos.e_lfanew + 4 + 20 + pe.FILE_HEADER.SizeOfOptionalHeader +
           40 * pe.FILE_HEADER.NumberOfSections)
    floor = (end + 511) // 512 * 512
    check(pe.OPTIONAL_HEADER.NumberOfRvaAndSizes == 16 and
          pe.FILE_HEADER.SizeOfOptionalHeader == 224,
          f"{path}: {pe.OPTIONAL_HEADER.NumberOfRvaAndSizes} data directories in "
          f"{pe.FILE_HEADER.SizeOfOptionalHeader} bytes")
    check(pe.OPTIONAL_HEADER.SizeOfHeaders == floor and
          pe.sections[0].PointerToRawData == floor,
          f"{path}: headers of {pe.OPTIONAL_HEADER.SizeOfHeaders} bytes, their floor {floor}")
    check(pe.verify_checksum(), f"{path}: its CheckSum is wrong")
    check(sorted((e.ordinal, e.name) for e in pe.DIRECTORY_ENTRY_EXPORT.symbols) ==
          [(1, b"ImportTable"), (2, b"Linkage")], f"{path}: other exports")
    warnings = [w for w in pe.get_warnings() if "makes up" not in w]  # zero bytes: data
    check(not warnings, f"{path}: pefile warns: {warnings}")
    scan = subprocess.run(["pescan", "-v", path], capture_output=True, text=True).stdout
    stub_line = [line for line in scan.splitlines() if line.startswith("DOS stub:")]
    check(stub_line and stub_line[0].split(":", 1)[1].strip() == "normal",
          f"{path}: pescan says {stub_line}")

for f in failures:
    print(f, file=sys.stderr)
print(f"{len(sys.argv) - 1} modules' DOS headers read" if not failures else "")
sys.exit(1 if failures else 0)
