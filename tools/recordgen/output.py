"""Writing generated files: each below the output folder, rewritten only when its text changed."""

from __future__ import annotations

from pathlib import Path


def write_files(files, out: Path, list_only: bool = False) -> None:
    """Writes each file (`.path` below `out`, `.text`), or with `list_only` prints its path."""
    for generated in files:
        target = out / generated.path
        if list_only:
            print(target.as_posix())
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        # Rewrite only on change, so dependants are not rebuilt needlessly.
        if not target.exists() or target.read_text(encoding="utf-8") != generated.text:
            target.write_text(generated.text, encoding="utf-8")
