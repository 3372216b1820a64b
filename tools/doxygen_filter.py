"""Doxygen input filter: reads our plain comments as documentation.

    doxygen_filter.py FILE     (Doxygen's INPUT_FILTER; the result goes to standard output)

Our headers comment in plain `//` (see the style guide), which Doxygen would skip. This turns
- the comment that opens a header into the file's documentation (`@file`),
- a comment block that ends on the line right above a declaration into `///`,
- a comment after a declaration on its line into `///<`,
and leaves comments inside function bodies, and blocks followed by a blank line, as they are.
Line numbers stay the same, so Doxygen's warnings point at the real lines.
"""

from __future__ import annotations

import re
import sys

SCOPE = re.compile(r"\b(namespace|class|struct|union|enum)\b")
# Outside `code` spans, our prose writes placeholders (<preset>) and npm names (@scope/name) that
# Doxygen would read as HTML tags and commands.
CODE_SPAN = re.compile(r"(`[^`]*`)")
PLACEHOLDER = re.compile(r"<(/?[A-Za-z_][\w-]*)>")
COMMAND_LIKE = re.compile(r"@(?!file\b)(\w)")


def as_doc(line: str, marker: str) -> str:
    """The comment line with its `//` turned into `marker` and its prose escaped."""
    code, text = code_and_comment(line)
    parts = CODE_SPAN.split(text)
    for i in range(0, len(parts), 2):
        parts[i] = COMMAND_LIKE.sub(r"\\@\1", PLACEHOLDER.sub(r"\\<\1\\>", parts[i]))
    return code + marker + "".join(parts)


def code_and_comment(line: str) -> tuple[str, str | None]:
    """Splits a line at a `//` that is outside string and character literals."""
    quote = None
    i = 0
    while i < len(line):
        c = line[i]
        if quote:
            if c == "\\":
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'":
            quote = c
        elif line.startswith("//", i):
            return line[:i], line[i + 2:]
        i += 1
    return line, None


def main(path: str) -> None:
    lines = open(path, encoding="utf-8").read().split("\n")
    out = list(lines)
    braces: list[bool] = []  # True for namespace/class braces, False for bodies
    statement = ""  # code since the last ; { or }
    in_opening = True  # still in the comment that opens the file
    block: list[int] = []  # indexes of the comment lines just above
    for index, line in enumerate(lines):
        stripped = line.strip()
        at_scope = all(braces)
        if stripped.startswith("//"):
            if in_opening:
                out[index] = as_doc(line, "///")
                if index == 0:
                    # @file at the end of a line takes no name: this file.
                    out[index] += " @file"
            else:
                block.append(index)
            continue
        if in_opening:
            in_opening = False
        if stripped and not stripped.startswith("#") and at_scope:
            for comment_index in block:
                if not lines[comment_index].lstrip().startswith("///"):
                    out[comment_index] = as_doc(lines[comment_index], "///")
        block = []
        code, comment = code_and_comment(line)
        if comment is not None and at_scope and code.strip() and not comment.startswith("/"):
            out[index] = as_doc(f"{code}//{comment}", "///<")
        if stripped.startswith("#"):
            continue
        for c in code:
            if c == "{":
                # A namespace or class brace: the keyword with no parenthesis after it (a
                # function taking `class T` has one).
                match = None
                for match in SCOPE.finditer(statement):
                    pass
                braces.append(match is not None and "(" not in statement[match.start():])
                statement = ""
            elif c == "}":
                if braces:
                    braces.pop()
                statement = ""
            elif c == ";":
                statement = ""
            else:
                statement += c
        statement += " "
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
