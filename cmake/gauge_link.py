#!/usr/bin/env python3
"""gauge_link.py LINKER ARGS...

Runs a gauge module's link and turns the build's two traps into one line
each, naming the object and what to write instead:

- A helper of the compiler's runtime that the code calls but no module
  links (a 64-bit division, a stack probe, memcpy, atexit, ...): the link
  fails on it with an undefined reference.
- A dynamic initialiser or destructor (.ctors, .dtors, .init_array,
  .fini_array): the linker script drops them, since a module runs no C
  runtime start-up, so the global would silently stay unconstructed. The
  link map lists what was dropped; a non-empty one fails the build, and the
  module just written is removed so that the next build links again.
"""

import os
import re
import subprocess
import sys

RUNTIME_HELPERS = {
    "__udivdi3": "a 64-bit unsigned division",
    "__divdi3": "a 64-bit division",
    "__umoddi3": "a 64-bit unsigned remainder",
    "__moddi3": "a 64-bit remainder",
    "__muldi3": "a 64-bit multiplication",
    "__fixdfdi": "a conversion of a double to a 64-bit integer",
    "__fixunsdfdi": "a conversion of a double to a 64-bit integer",
    "__floatdidf": "a conversion of a 64-bit integer to a double",
    "__chkstk": "a stack probe (a local of 4 KiB or more)",
    "___chkstk_ms": "a stack probe (a local of 4 KiB or more)",
    "_alloca": "a stack probe (a local of 4 KiB or more)",
    "memcpy": "memcpy (a struct copy or a copy loop the compiler turned into one)",
    "memmove": "memmove",
    "memset": "memset (a zeroed array or struct the compiler turned into one)",
    "memcmp": "memcmp",
    "strlen": "strlen",
    "atexit": "atexit (a global with a destructor)",
    "__cxa_atexit": "atexit (a global with a destructor)",
    "__cxa_pure_virtual": "a pure virtual function's trap",
    "__gxx_personality_v0": "C++ exception handling",
    "_Unwind_Resume": "C++ exception handling",
    "__cxa_guard_acquire": "a function-local static with a dynamic initialiser",
    "_Znwj": "operator new",
    "_ZdlPv": "operator delete",
    "_ZdlPvj": "operator delete",
}
REMEDY = {
    "division": "divide in 32 bits, or by a constant power of two",
    "remainder": "take the remainder in 32 bits",
    "multiplication": "multiply in 32 bits",
    "conversion": "convert through a 32-bit integer",
    "stack probe": "keep locals under 4 KiB, or make the buffer module data",
    "mem": "copy or fill with a loop of your own (framework: copy_bytes)",
    "strlen": "keep the length beside the string",
    "atexit": "make the global constinit with a trivial destructor",
    "virtual": "give the function a body",
    "exception": "build without exceptions; report by a result",
    "static": "make the static constinit",
    "operator": "use module data; a module allocates nothing",
}
DROPPED = (".ctors", ".dtors", ".init_array", ".fini_array")


def source_of(obj):
    """dynamic.cpp for CMakeFiles/x.dir/objects.a(dynamic.cpp.obj): the file a
    developer wrote."""
    m = re.search(r"\(([^()]+)\)$", obj)
    name = os.path.basename(m.group(1) if m else obj)
    return re.sub(r"\.(obj|o)$", "", name)


def remedy(what):
    for key, text in REMEDY.items():
        if key in what:
            return text
    return "write it without the runtime"


def undefined_helpers(output):
    found = []
    pattern = re.compile(r"^(?:.*?ld[^:]*: )?(.*?):(?:[^:]*:)?\(\.[^)]*\): undefined reference to "
                         r"[`'](\S+?)'", re.M)
    for obj, symbol in pattern.findall(output):
        name = symbol.lstrip("_") if symbol.startswith("__imp_") else symbol
        for helper, what in RUNTIME_HELPERS.items():
            if name == helper or name.lstrip("_") == helper.lstrip("_"):
                found.append((obj, symbol, what))
                break
    return found


def dropped_initialisers(link_map):
    """(file, section) for each non-empty dropped constructor or destructor."""
    found = []
    with open(link_map, errors="replace") as f:
        text = f.read()
    start = text.find("Discarded input sections")
    end = text.find("Memory Configuration", start)
    lines = text[start:end].splitlines()
    for i, line in enumerate(lines):
        parts = line.split()
        if not parts or not parts[0].startswith(DROPPED):
            continue
        rest = parts[1:] if len(parts) > 1 else (lines[i + 1].split() if i + 1 < len(lines) else [])
        if len(rest) >= 3 and int(rest[1], 16) > 0:
            found.append((rest[2], parts[0]))
    return found


def main():
    command = sys.argv[1:]
    # The module and its link map, from the link's own arguments.
    module = command[command.index("-o") + 1]
    link_map = next(a.split(",", 2)[2] for a in command if a.startswith("-Wl,-Map,"))
    run = subprocess.run(command, capture_output=True, text=True, errors="replace")
    name = os.path.basename(module)
    if run.returncode != 0:
        helpers = undefined_helpers(run.stdout + run.stderr)
        if not helpers:
            sys.stdout.write(run.stdout)
            sys.stderr.write(run.stderr)
            return run.returncode
        for obj, symbol, what in dict.fromkeys(helpers):
            print(f"{name}: {source_of(obj)} calls {symbol}, {what}: a gauge module links no C runtime; "
                  f"{remedy(what)}", file=sys.stderr)
        return 1
    sys.stdout.write(run.stdout)
    sys.stderr.write(run.stderr)
    dropped = dropped_initialisers(link_map)
    if dropped:
        for obj, section in dict.fromkeys(dropped):
            kind = "destructor" if section.startswith((".dtors", ".fini")) else "dynamic initialiser"
            print(f"{name}: {source_of(obj)} has a {kind} ({section}), which no module runs: the global would "
                  f"stay unconstructed; make it constinit or constexpr", file=sys.stderr)
        if os.path.exists(module):
            os.remove(module)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
