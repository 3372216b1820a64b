"""Compiles one source again, as the build compiles it, with one case macro defined, and passes
only when the compiler refuses it with a message that matches the expected pattern.

usage: expect_compile_failure.py COMPILE_COMMANDS SOURCE CASE PATTERN
"""

import json
import re
import shlex
import subprocess
import sys
from pathlib import Path


def main(argv: list[str]) -> int:
    commands_file, source, case, pattern = argv
    entries = json.loads(Path(commands_file).read_text(encoding="utf-8"))
    entry = next((e for e in entries if Path(e["file"]) == Path(source)), None)
    if entry is None:
        print(f"{source} is not in {commands_file}")
        return 1
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    command = []
    skip = False
    for word in words:
        if skip:
            skip = False
        elif word in ("-o", "-MF", "-MT"):
            skip = True
        elif word != "-MD":
            command.append(word)
    command += ["-fsyntax-only", f"-DVORNIX_COMPILE_FAIL_{case}"]
    result = subprocess.run(command, cwd=entry["directory"], capture_output=True, text=True)
    output = result.stdout + result.stderr
    if result.returncode == 0:
        print(f"case {case}: compiled, but must not")
        return 1
    if not re.search(pattern, output):
        print(f"case {case}: refused, but without a message matching {pattern!r}:\n{output}")
        return 1
    print(f"case {case}: refused as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
