#!/usr/bin/env python3
"""The host's includes against the layers docs/architecture.md draws: a file
includes from its own layer and those below it, and every layer is drawn."""
import pathlib
import re
import sys


def layers(doc):
    """Each layer's row, the top row 0, from the doc's table of layers."""
    text = doc.read_text(encoding="utf-8")
    table = text.split("<!-- layers: the rows below, the top first -->", 1)[1]
    table = table.split("<!-- end of layers -->", 1)[0]
    rows = {}
    for number, line in enumerate(l for l in table.splitlines() if l.strip() and "```" not in l):
        for name in line.split():
            if not (name.endswith("/") or name.endswith(".cpp")):
                break
            rows[name] = number
    return rows


def main():
    root = pathlib.Path(sys.argv[1])
    rows = layers(root / "docs" / "architecture.md")
    wrong = []
    for path in sorted((root / "host").rglob("*")):
        if path.suffix not in (".h", ".cpp", ".S"):
            continue
        relative = path.relative_to(root / "host")
        layer = relative.name if len(relative.parts) == 1 else relative.parts[0] + "/"
        if layer not in rows:
            wrong.append(f"host/{relative}: its layer {layer} is not in the doc's table")
            continue
        text = path.read_text(encoding="utf-8")
        for number, line in enumerate(text.splitlines(), 1):
            included = re.match(r'\s*#\s*include\s+"([^"/]+/)', line)
            if not included or included.group(1) == layer:
                continue
            target = included.group(1)
            if target not in rows:
                wrong.append(f"host/{relative}:{number}: includes from {target}, "
                             "which the doc's table does not draw")
            elif rows[target] <= rows[layer]:
                where = "beside" if rows[target] == rows[layer] else "above"
                wrong.append(f"host/{relative}:{number}: {layer} includes from {target}, "
                             f"drawn {where} it")
    for line in wrong:
        print(line)
    print(f"{len(wrong)} includes against the layers" if wrong else "the includes keep the layers")
    sys.exit(1 if wrong else 0)


if __name__ == "__main__":
    main()
