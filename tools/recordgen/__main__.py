"""Command line: python3 -m recordgen [--list-outputs] --source-root DIR --out DIR SCHEMA...
       python3 -m recordgen --record-list HEADER --list-namespace NS --source-root DIR --out DIR SCHEMA...

The second form writes only HEADER (below --out): one list of every record of the schemas.

Run with tools/ on the module path: from the repository root
`PYTHONPATH=tools python3 -m recordgen ...`, or from tools/ itself (CMake does). Exit codes: see
ExitCode.
"""

from __future__ import annotations

import argparse
import enum
import sys
from pathlib import Path

from .emit_cpp import GeneratedFile, emit, record_list_header
from .output import write_files
from .schema import SchemaError, load_schema


class ExitCode(enum.IntEnum):
    OK = 0
    SCHEMA_ERROR = 1
    USAGE_ERROR = 2


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="recordgen", description=__doc__)
    parser.add_argument("--source-root", required=True, type=Path)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--list-outputs", action="store_true",
                        help="print the files that would be written, one per line, and stop")
    parser.add_argument("--record-list", metavar="HEADER",
                        help="write only this header: the list of every record of the schemas")
    parser.add_argument("--list-namespace", default="vornix",
                        help="namespace of the record list (default vornix)")
    parser.add_argument("schemas", nargs="+")
    try:
        args = parser.parse_args(argv)
    except SystemExit as exit_:
        return ExitCode.USAGE_ERROR if exit_.code else ExitCode.OK

    status = ExitCode.OK
    schemas = []
    for relative in args.schemas:
        try:
            schemas.append(load_schema(args.source_root, relative))
        except SchemaError as error:
            for message in error.messages:
                print(f"error: {message}", file=sys.stderr)
            status = ExitCode.SCHEMA_ERROR
    if status != ExitCode.OK:
        return status
    if args.record_list:
        command = (f"PYTHONPATH=tools python3 -m recordgen --record-list {args.record_list} "
                   f"--list-namespace {args.list_namespace} --source-root . "
                   f"--out build/<preset>/generated "
                   + " ".join(args.schemas))
        files = [GeneratedFile(args.record_list,
                               record_list_header(schemas, args.list_namespace, command))]
    else:
        files = []
        for schema in schemas:
            command = (f"PYTHONPATH=tools python3 -m recordgen --source-root . "
                       f"--out build/<preset>/generated {schema.path}")
            files += emit(schema, command)
    write_files(files, args.out, args.list_outputs)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
