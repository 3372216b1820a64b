"""Checks that no file of a library layer includes a header of a layer it does not link.

    check_layers.py LAYERS_FILE SRC_DIR GENERATED_DIR

LAYERS_FILE (written by tests/CMakeLists.txt) gives each library's folder, sources and link
libraries. A header belongs to the library that compiles its .cc twin, else to the library defined
in its folder (the nearest folder above it that has one). Tests (*_test.cc) link anything and are
not checked.
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"(vornix/[^"]+)"', re.MULTILINE)


def read_layers(path: Path) -> dict[str, dict]:
    layers: dict[str, dict] = {}
    current = None
    for line in path.read_text(encoding="utf-8").splitlines():
        field, _, value = line.partition(" ")
        items = [v for v in value.split(";") if v and not v.endswith("-NOTFOUND")]
        if field == "library":
            current = layers.setdefault(value, {"folder": None, "sources": [], "links": set()})
        elif field == "folder":
            current["folder"] = None if value.endswith("NOTFOUND") else Path(value)
        elif field == "sources":
            current["sources"] = [Path(v) for v in items]
        elif field == "links":
            current["links"] = {v.replace("::", "_") for v in items}
    return layers


def closure(layers: dict[str, dict], name: str) -> set[str]:
    seen, pending = set(), [name]
    while pending:
        item = pending.pop()
        if item in seen:
            continue
        seen.add(item)  # a target outside the layers (vornix_sqlite3) counts as linked too
        if item not in layers:
            continue
        pending.extend(layers[item]["links"])
    return seen


def main(argv: list[str]) -> int:
    layers = read_layers(Path(argv[1]))
    src, generated = Path(argv[2]).resolve(), Path(argv[3]).resolve()

    def relative(path: Path) -> str | None:
        for root in (src, generated):
            if path.is_relative_to(root):
                return path.relative_to(root).as_posix()
        return None

    owner: dict[str, str] = {}  # "vornix/x/y.h" -> library
    folders: dict[str, str] = {}  # "vornix/x" -> library defined there
    files: dict[str, set[Path]] = {name: set() for name in layers}
    for name, layer in layers.items():
        if layer["folder"] is not None:
            folders[relative(layer["folder"].resolve())] = name
        for source in layer["sources"]:
            source = source.resolve()
            rel = relative(source)
            if rel is None:
                continue
            files[name].add(source)
            header = source.with_suffix(".h")
            if header.exists():
                files[name].add(header)
                owner[relative(header)] = name

    def layer_of(header: str) -> str | None:
        if header in owner:
            return owner[header]
        folder = header.rsplit("/", 1)[0]
        while folder:
            if folder in folders:
                return folders[folder]
            folder = folder.rsplit("/", 1)[0] if "/" in folder else ""
        return None

    for root in (src, generated):
        for header in root.rglob("*.h"):
            rel = header.relative_to(root).as_posix()
            if rel not in owner and (name := layer_of(rel)) is not None:
                files[name].add(header)
                owner[rel] = name
    owner.setdefault("vornix/version.h", "vornix_platform")
    owner.setdefault("vornix/sqlite.h", "vornix_sqlite3")

    problems = []
    for name, paths in files.items():
        allowed = closure(layers, name)
        for path in sorted(paths):
            if path.name.endswith("_test.cc"):
                continue
            for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
                target = owner.get(included) or layer_of(included)
                if target is None:
                    problems.append(f"{relative(path)}: includes {included}, which no library holds")
                elif target not in allowed:
                    problems.append(f"{relative(path)} ({name}) includes {included} of {target}, "
                                    f"which {name} does not link")
    for problem in problems:
        print(problem)
    checked = sum(len(p) for p in files.values())
    print(f"{checked} files of {len(layers)} libraries checked, {len(problems)} wrong includes")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
