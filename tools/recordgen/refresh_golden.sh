#!/usr/bin/env bash
# Rewrites the golden files of the generator test from the test-only schema. Review the diff:
# it is exactly what the generator change does to generated code.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$(mktemp -d)"
(cd "$root/tools" && python3 -m recordgen --source-root "$root" --out "$out" tests/schemas/sample.toml)
(cd "$root/tools" && python3 -m recordgen --record-list tests/schemas/all_record_types.h \
   --list-namespace VornSample --source-root "$root" --out "$out" tests/schemas/sample.toml)
mkdir -p "$root/tests/schemas/golden"
rm -f "$root/tests/schemas/golden/"*
cp "$out"/tests/schemas/* "$root/tests/schemas/golden/"
rm -rf "$out"
echo "golden files refreshed in tests/schemas/golden"
