#!/usr/bin/env python3
"""gauge_link.py LINKER ARGS...

Runs a gauge module's link and turns the build's traps into one line each,
naming the source file, the function and what it calls, and what to write
instead:

- What the code calls but no module links (a helper of the compiler's
  runtime such as a 64-bit division or memcpy, snprintf, operator new, the
  standard library's classes, the destructor of a global object or of a
  function-local static): the link fails on it with an undefined reference.
- A dynamic initialiser or destructor (.ctors, .dtors, .init_array,
  .fini_array): the linker script drops them, since a module runs no C
  runtime start-up, so the global would silently stay unconstructed. The
  link map lists what was dropped; a non-empty one fails the build, and the
  module just written is removed so that the next build links again.
"""

import os
import re
import shutil
import subprocess
import sys

# What each undefined symbol a module may call is, and what to write instead.
RUNTIME_HELPERS = {
    "__udivdi3": ("a 64-bit unsigned division", "divide in 32 bits, or by a constant power of two"),
    "__divdi3": ("a 64-bit division", "divide in 32 bits, or by a constant power of two"),
    "__umoddi3": ("a 64-bit unsigned remainder", "take the remainder in 32 bits"),
    "__moddi3": ("a 64-bit remainder", "take the remainder in 32 bits"),
    "__muldi3": ("a 64-bit multiplication", "multiply in 32 bits"),
    "__fixdfdi": ("a conversion of a double to a 64-bit integer", "convert through a 32-bit integer"),
    "__fixunsdfdi": ("a conversion of a double to a 64-bit integer",
                     "convert through a 32-bit integer"),
    "__floatdidf": ("a conversion of a 64-bit integer to a double", "convert through a 32-bit integer"),
    "__chkstk": ("a stack probe, for a local of 4 KiB or more",
                 "keep locals under 4 KiB, or make the buffer module data"),
    "___chkstk_ms": ("a stack probe, for a local of 4 KiB or more",
                     "keep locals under 4 KiB, or make the buffer module data"),
    "_alloca": ("a stack probe, for a local of 4 KiB or more",
                "keep locals under 4 KiB, or make the buffer module data"),
    "memcpy": ("the C runtime's copy of memory (a struct copy, or a copy loop the compiler made "
               "into one)", "copy with copy_bytes of framework/bytes.h"),
    "memmove": ("the C runtime's move of memory", "copy with copy_bytes of framework/bytes.h"),
    "memset": ("the C runtime's fill of memory (a zeroed array or struct the compiler made into "
               "one)", "fill with fill_bytes of framework/bytes.h"),
    "memcmp": ("the C runtime's comparison of memory", "compare with a loop of your own"),
    "strlen": ("the C runtime's string length", "keep the length beside the string"),
    "__cxa_pure_virtual": ("a pure virtual function's trap", "give the function a body"),
    "__gxx_personality_v0": ("C++ exception handling", "build without exceptions; report by a result"),
    "_Unwind_Resume": ("C++ exception handling", "build without exceptions; report by a result"),
    "__cxa_guard_acquire": ("a function-local static with a dynamic initialiser",
                            "make the static constinit"),
}
PRINTING = {"snprintf", "_snprintf", "vsnprintf", "sprintf", "printf", "__mingw_vsnprintf",
            "__mingw_snprintf", "__mingw_sprintf", "__mingw_printf", "__mingw_vsprintf"}
ALLOCATION = {"_Znwj": "operator new", "_Znaj": "operator new[]", "_ZdlPv": "operator delete",
              "_ZdlPvj": "operator delete", "_ZdaPv": "operator delete[]",
              "_ZdaPvj": "operator delete[]"}
DROPPED = (".ctors", ".dtors", ".init_array", ".fini_array")
NO_RUNTIME = "a gauge module links no C runtime"


def source_of(obj):
    """dynamic.cpp for CMakeFiles/x.dir/objects.a(dynamic.cpp.obj): the file a
    developer wrote."""
    m = re.search(r"\(([^()]+)\)$", obj)
    name = os.path.basename(m.group(1) if m else obj)
    return re.sub(r"\.(obj|o)$", "", name)


def unprefixed(symbol):
    """The symbol as C or C++ names it: i386 PE puts an underscore before
    each, and a stdcall routine's name ends with @ and its arguments' bytes."""
    symbol = symbol[6:] if symbol.startswith("__imp_") else symbol
    symbol = symbol[1:] if symbol.startswith("_") else symbol
    return re.sub(r"@\d+$", "", symbol)


def demangled(symbols):
    """Each (unprefixed) symbol as C++ writes it, by c++filt."""
    symbols = list(dict.fromkeys(symbols))
    tool = shutil.which("i686-w64-mingw32-c++filt") or shutil.which("c++filt")
    if not tool or not symbols:
        return {s: s for s in symbols}
    done = subprocess.run([tool, "--no-strip-underscore"], input="\n".join(symbols),
                          capture_output=True, text=True)
    names = done.stdout.splitlines()
    return dict(zip(symbols, names)) if len(names) == len(symbols) else {s: s for s in symbols}


def functions_calling(obj):
    """unprefixed symbol -> the unprefixed function whose code calls it, from
    the object's relocations (objdump -dr)."""
    m = re.match(r"^(.*?)\(([^()]+)\)$", obj)
    archive, member = (m.group(1), m.group(2)) if m else (obj, None)
    tool = shutil.which("i686-w64-mingw32-objdump") or shutil.which("objdump")
    if not tool or not os.path.exists(archive):
        return {}
    done = subprocess.run([tool, "-dr", archive], capture_output=True, text=True, errors="replace")
    calls, current, in_member = {}, None, member is None
    for line in done.stdout.splitlines():
        if member and "file format" in line:
            in_member = line.split(":")[0].strip() == member
            continue
        if not in_member:
            continue
        label = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if label:
            current = unprefixed(label.group(1))
            continue
        reloc = re.search(r"\s(?:dir32|DISP32|R_386_\w+)\s+(\S+)$", line)
        if reloc and current:
            calls.setdefault(unprefixed(reloc.group(1)), current)
    return calls


def undefined_references(output):
    """(object, unprefixed symbol) for each undefined reference reported."""
    pattern = re.compile(r"^(?:.*?ld[^:]*: )?(.*?):(?:[^:]*:)?\(\.[^)]*\): undefined reference to "
                         r"[`'](.+?)'$", re.M)
    return list(dict.fromkeys((obj, unprefixed(s)) for obj, s in pattern.findall(output)))


def runs_before_or_after(function):
    """Whether the compiler wrote the function to construct or destroy a
    global: a module runs neither."""
    return function.startswith(("_GLOBAL__sub_I", "_GLOBAL__sub_D", "_tcf_", "__tcf_",
                                "_static_initialization", "__static_initialization"))


def trap_lines(name, references):
    """One line for each thing a module cannot link, by object: a global
    object's construction or destruction as one, the standard library's
    classes as one, every other call on its own."""
    lines = []
    by_object = {}
    for obj, symbol in references:
        by_object.setdefault(obj, []).append(symbol)
    for obj, symbols in by_object.items():
        source = source_of(obj)
        calling = functions_calling(obj)
        names = demangled(symbols + list(calling.values()))
        callers = {s: calling.get(s, "") for s in symbols}

        def called_from(symbol):
            function = callers[symbol]
            return f", in {names.get(function, function).split('(')[0]}" if function else ""

        globals_ = [s for s in symbols if runs_before_or_after(callers[s])]
        if globals_:
            calls = ", ".join(dict.fromkeys(names[s].split("(")[0] for s in globals_))
            lines.append(f"{name}: {source}: a global object is built or destroyed by code that "
                         f"calls {calls}, which only a C runtime's start and end would run: "
                         f"{NO_RUNTIME}; make it constinit with a trivial destructor (text: a fixed "
                         f"char array, not a std::string)")
        library = [s for s in symbols if s not in globals_ and names[s].startswith("std::")]
        if library:
            classes = ", ".join(dict.fromkeys(
                re.sub(r"std::__cxx11::", "std::", names[s]).split("(")[0].rsplit("::", 1)[0]
                for s in library))
            lines.append(f"{name}: {source}{called_from(library[0])}: uses {classes} of the "
                         f"standard library, which allocates and needs its runtime: {NO_RUNTIME}; "
                         f"keep text in a fixed char array of module data")
        for symbol in symbols:
            if symbol in globals_ or symbol in library or (library and callers[symbol]):
                continue  # said with the global or the class it comes from
            caller = called_from(symbol)
            if symbol in PRINTING or symbol.lstrip("_") in {p.lstrip("_") for p in PRINTING}:
                what, fix = ("the C library's formatted printing (snprintf and its kin)",
                             "write the digits with a loop of your own")
                caller = "" if callers[symbol].lstrip("_").startswith(("Z8snprintf", "Z9vsnprintf")) else caller
                symbol_name = "snprintf"
            elif symbol in ALLOCATION:
                what, fix = ("which allocates", "a module allocates nothing: keep it in "
                             "module data")
                symbol_name = ALLOCATION[symbol]
            elif symbol in ("atexit", "__cxa_atexit"):
                what, fix = ("the destructor of a function-local static", "make the static "
                             "constinit with a trivial destructor, or move it to module data")
                symbol_name = symbol
            else:
                known = RUNTIME_HELPERS.get(symbol) or RUNTIME_HELPERS.get("_" + symbol)
                what, fix = known or ("which no module links", "write it without the runtime")
                symbol_name = names[symbol]
            lines.append(f"{name}: {source}{caller}: calls {symbol_name}, {what}: {NO_RUNTIME}; "
                         f"{fix}")
    return list(dict.fromkeys(lines))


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
        references = undefined_references(run.stdout + run.stderr)
        if not references:
            sys.stdout.write(run.stdout)
            sys.stderr.write(run.stderr)
            return run.returncode
        for line in trap_lines(name, references):
            print(line, file=sys.stderr)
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
