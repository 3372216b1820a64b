#!/usr/bin/env bash
# Preprocessed lines of a file that includes one header, for a few headers a user starts from:
# what the compiler parses before it reaches the user's own code.
#
#   bench/header_lines.sh [BUILD_DIR]      # default: build/gcc (for the generated headers)
#
# Prints one line per header: lines after preprocessing, and whether Boost.JSON or sqlite3.h
# came with it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/gcc}"
cxx="${CXX:-g++}"
headers=(
  vornix/records/erp/message.h
  vornix/records/user/device.h
  vornix/files/file.h
  vornix/records/erp/all_records.h
  vornix/records/user/all_records.h
  vornix/platform/any_value.h
  vornix/containers/json_container.h
  vornix/sync/record_rows.h
)
printf '%-36s %9s  %s\n' header lines "pulls in"
for header in "${headers[@]}"; do
  text="$(printf '#include "%s"\n' "$header" |
          "$cxx" -std=c++20 -E -x c++ -I"$root/src" -I"$build/generated" - )"
  lines="$(wc -l <<<"$text")"
  pulls=()
  grep -q 'boost/json/' <<<"$text" && pulls+=("Boost.JSON")
  grep -q '/sqlite3\.h"' <<<"$text" && pulls+=("sqlite3.h")
  printf '%-36s %9d  %s\n' "$header" "$lines" "${pulls[*]:--}"
done
