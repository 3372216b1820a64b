"""Checks that record headers stay light: including every record of a schema, or AnyValue, brings
in neither Boost.JSON nor SQLite nor any container adapter.

    check_light_headers.py CXX INCLUDE_DIR...

Asks the compiler for the headers each one includes (-M), so it costs one preprocessing each.
"""

from __future__ import annotations

import subprocess
import sys

HEADERS = [
    "vornix/records/erp/all_records.h",
    "vornix/records/user/all_records.h",
    "vornix/files/all_records.h",
    "vornix/platform/any_value.h",
]
FORBIDDEN = {"boost/json/": "Boost.JSON", "/sqlite3.h": "SQLite", "vornix/containers/": "a container"}


def main(argv: list[str]) -> int:
    compiler, include_dirs = argv[1], argv[2:]
    flags = [f"-I{d}" for d in include_dirs]
    failures = 0
    for header in HEADERS:
        result = subprocess.run(
            [compiler, "-std=c++20", "-M", "-x", "c++", *flags, "-"],
            input=f'#include "{header}"\n', capture_output=True, text=True, check=False)
        if result.returncode != 0:
            print(f"{header}: does not compile on its own:\n{result.stderr}")
            failures += 1
            continue
        included = result.stdout.replace("\\\n", " ").split()
        for pattern, what in FORBIDDEN.items():
            hits = [path for path in included if pattern in path]
            if hits:
                print(f"{header} pulls in {what}: {hits[0]}")
                failures += 1
    print(f"{len(HEADERS)} headers checked, {failures} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
