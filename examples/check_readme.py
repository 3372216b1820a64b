"""Checks that every README example is, line for line, the marked part of its example program.

usage: check_readme.py README EXAMPLE...
"""

import sys
from pathlib import Path

BEGIN = "// --- README example begins"
END = "// --- README example ends"


def snippet(path: Path) -> list[str]:
    lines = path.read_text(encoding="utf-8").splitlines()
    begin = next(i for i, line in enumerate(lines) if line.strip() == BEGIN)
    end = next(i for i, line in enumerate(lines) if line.strip() == END)
    body = lines[begin + 1:end]
    indent = min(len(l) - len(l.lstrip()) for l in body if l.strip())
    return [l[indent:] for l in body]


def main(argv: list[str]) -> int:
    readme = Path(argv[0]).read_text(encoding="utf-8")
    status = 0
    for example in map(Path, argv[1:]):
        text = "\n".join(snippet(example)) + "\n"
        if text not in readme:
            print(f"{argv[0]} does not hold the example of {example} as it stands:\n{text}")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
