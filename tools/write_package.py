#!/usr/bin/env python3
"""write_package.py SAMPLE_PANEL_CFG NAME VERSION OUT MODULE...

The release's package.cfg, which panelhost install reads: the modules (as
the zip holds them, in Gauges\\), the gauge lines of the sample panel's
main window with their places, and the window their clicks toggle (the
sample's section with an ident, its title and its bitmap, in the zip's
"Sample panel" folder). Written from the sample panel, so that the two
never differ.
"""

import pathlib
import re
import sys


def sections(text):
    """Each section's name and its lines, comments and blanks left out."""
    found, name = {}, None
    for raw in text.splitlines():
        line = re.split(r"//|;", raw, maxsplit=1)[0].strip()
        if not line:
            continue
        if line.startswith("["):
            name = line.strip("[]").strip()
            found[name] = []
        elif name is not None:
            key, _, value = line.partition("=")
            found[name].append((key.strip(), value.strip()))
    return found


def main():
    sample, name, version, out, *modules = sys.argv[1:]
    found = sections(pathlib.Path(sample).read_text(encoding="utf-8"))
    main_window = found["Window00"]
    toggled = [(n, lines) for n, lines in found.items()
               if n.lower().startswith("window") and n != "Window00" and
               any(k == "ident" and v.isdigit() for k, v in lines)]
    out_lines = ["// What panelhost install adds to an aircraft, and panelhost uninstall takes",
                 "// out again. Written by the build from the sample panel: not to be edited.",
                 "[Package]", f"name={name}", f"version={version}", "[Modules]"]
    out_lines += [f"module=Gauges\\{pathlib.Path(m).name}" for m in modules]
    out_lines += ["[Gauges]"] + [f"gauge={v}" for k, v in main_window if k.startswith("gauge")]
    for section, lines in toggled[:1]:
        titles = dict(found.get("Window Titles", []))
        out_lines += ["[Window]", f"title={titles.get(section, section)}"]
        for key, value in lines:
            if key == "file":
                out_lines.append(f"bitmap=Sample panel\\{value}")
        out_lines += [f"{k}={v}" for k, v in lines if k not in ("file", "ident")]
        out_lines += [f"ident={v}" for k, v in lines if k == "ident"]
    pathlib.Path(out).write_bytes(("\r\n".join(out_lines) + "\r\n").encode())


if __name__ == "__main__":
    main()
