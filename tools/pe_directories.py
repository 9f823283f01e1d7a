#!/usr/bin/env python3
"""pe_directories.py MODULE LINK_MAP

Points a gauge module's export and import directory entries at the tables
cmake/gauge_module.ld places inside .data: GNU ld sets them only for
sections of their own. The tables' bounds come from the link map's
__gauge_exports_* and __gauge_imports_* symbols. A module without imports
keeps an import directory of zero.
"""

import re
import struct
import sys

EXPORT, IMPORT = 0, 1
END_RECORD = 20  # the import directory's all-zero end record


def symbols(map_path):
    found = {}
    pattern = re.compile(r"^\s+0x([0-9a-f]+)\s+(__gauge_\w+__)\s+=")
    with open(map_path) as f:
        for line in f:
            m = pattern.match(line)
            if m:
                found[m.group(2)] = int(m.group(1), 16)
    return found


def main():
    module, link_map = sys.argv[1:3]
    at = symbols(link_map)
    data = bytearray(open(module, "rb").read())
    nt = struct.unpack_from("<I", data, 0x3C)[0]
    optional = nt + 4 + 20
    if struct.unpack_from("<H", data, optional)[0] != 0x10B:
        sys.exit(f"{module}: not a 32-bit PE image")
    image_base = struct.unpack_from("<I", data, optional + 28)[0]
    directories = optional + 96

    def point(index, start, end, extra=0):
        size = end - start
        entry = (start - image_base, size + extra) if size else (0, 0)
        struct.pack_into("<II", data, directories + 8 * index, *entry)

    point(EXPORT, at["__gauge_exports_start__"], at["__gauge_exports_end__"])
    point(IMPORT, at["__gauge_imports_start__"], at["__gauge_imports_end__"], END_RECORD)
    open(module, "wb").write(data)


if __name__ == "__main__":
    main()
