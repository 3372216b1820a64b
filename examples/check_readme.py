"""Checks that every README example is, line for line, the marked part of its example program.

usage: check_readme.py README... EXAMPLE...

The READMEs are the arguments ending in `.md` (the top-level one and the layers' own, where an
example sits beside its layer's reference); each example must stand whole in one of them.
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
    readmes = [arg for arg in argv if arg.endswith(".md")]
    texts = [Path(readme).read_text(encoding="utf-8") for readme in readmes]
    status = 0
    for example in (Path(arg) for arg in argv if not arg.endswith(".md")):
        text = "\n".join(snippet(example)) + "\n"
        if not any(text in readme for readme in texts):
            print(f"{', '.join(readmes)}: none holds the example of {example} as it stands:\n{text}")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
