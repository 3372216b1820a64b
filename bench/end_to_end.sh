#!/usr/bin/env bash
# End-to-end runs of the `vornix` tool on generated messages, beside the sqlite3 shell doing the
# same work: import JSON lines into the messages table (plain tables and through the engine core)
# and export it again, each timed with GNU time (wall seconds, peak resident memory).
#
#   bash bench/end_to_end.sh [SIZES...]      # default: 100000 1000000; add 10000000 for 10M
#
# Up to a million messages the input is a file, read by both tools; above, the import reads it
# from a pipe (generate_messages | vornix import DB TYPE -), so ten million messages (6.5 GB)
# never reach the disk, and only vornix is timed (its wall time then includes the generator's
# start, about a second). The sqlite3 shell runs at the sizes listed in SHELL_SIZES (default
# 100000 1000000). Builds the bench preset first if needed.
# The engine core (ENGINE_CORE, default build/engine-core/libpowersync.so) runs at ENGINE_SIZES
# (default 100000 1000000). Prints a Markdown table; WORK (default build/end-to-end) holds the
# databases and is emptied between runs.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
sizes=("${@:-100000 1000000}")
read -r -a sizes <<<"${sizes[*]}"
read -r -a shell_sizes <<<"${SHELL_SIZES:-100000 1000000}"
read -r -a engine_sizes <<<"${ENGINE_SIZES:-100000 1000000}"
engine_core="${ENGINE_CORE:-$root/build/engine-core/libpowersync.so}"
work="${WORK:-$root/build/end-to-end}"
vornix="$root/build/bench/cli/vornix"
generate="$root/build/bench/bench/generate_messages"
table=vorn_erp_core_messages

if [[ ! -x "$vornix" || ! -x "$generate" ]]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j "$(nproc)" >/dev/null
fi
mkdir -p "$work"

contains() {
  local wanted="$1"
  shift
  for item in "$@"; do [[ "$item" == "$wanted" ]] && return 0; done
  return 1
}

# Runs a command under GNU time; prints "<seconds> <peak KB>".
timed() {
  local report="$work/time.txt"
  /usr/bin/time -f "%e %M" -o "$report" "$@" >/dev/null
  cat "$report"
}

row() {  # what, size, seconds, peak KB
  local rate
  rate=$(awk -v n="$2" -v s="$3" 'BEGIN { printf "%.1fk", n / s / 1000 }')
  printf '| %s | %s | %s s | %s/s | %s MB |\n' "$1" "$2" "$3" "$rate" \
    "$(awk -v k="$4" 'BEGIN { printf "%.1f", k / 1024 }')"
}

fresh_database() {  # path, mode flag
  rm -f "$1" "$1-journal" "$1-wal" "$1-shm"
  if [[ "$2" == engine ]]; then
    "$vornix" init "$1" --engine-core "$engine_core" >/dev/null
  else
    "$vornix" init "$1" --plain-tables >/dev/null
  fi
}

columns() {  # the table's columns in order, from the database
  sqlite3 "$1" "SELECT group_concat(name, ' ') FROM pragma_table_info('$table')"
}

echo "| Work | Records | Wall | Records/s | Peak RSS |"
echo "|---|---|---|---|---|"
for size in "${sizes[@]}"; do
  input="$work/messages.jsonl"
  if ((size <= 1000000)); then
    "$generate" "$size" >"$input"
    import=("$vornix" import "$work/plain.db" "$table" "$input")
  else
    rm -f "$input"
    import=(bash -c "'$generate' $size | /usr/bin/time -f '%e %M' -o '$work/piped.txt' \
      '$vornix' import '$work/plain.db' $table -")
  fi
  db="$work/plain.db"
  fresh_database "$db" plain
  read -r seconds kb < <(timed "${import[@]}")
  if [[ ! -f "$input" ]]; then
    read -r seconds kb <"$work/piped.txt"
  fi
  row "\`vornix import\`, plain tables" "$size" "$seconds" "$kb"
  read -r seconds kb < <(timed "$vornix" export "$db" "$table")
  row "\`vornix export\`, plain tables" "$size" "$seconds" "$kb"

  if contains "$size" "${shell_sizes[@]}" && [[ -f "$input" ]]; then
    read -r -a cols < <(columns "$db")
    extract="" object=""
    for c in "${cols[@]}"; do
      extract+="${extract:+, }json_extract(line, '\$.$c')"
      object+="${object:+, }'$c', \"$c\""
    done
    shell_db="$work/shell.db"
    fresh_database "$shell_db" plain
    cat >"$work/import.sql" <<SQL
CREATE TEMP TABLE lines(line TEXT);
.mode ascii
.separator "\037" "\n"
.import '$input' lines
BEGIN;
INSERT INTO "$table" SELECT $extract FROM lines;
COMMIT;
SQL
    read -r seconds kb < <(timed sqlite3 "$shell_db" ".read '$work/import.sql'")
    row "sqlite3 shell: \`.import\` + \`INSERT ... SELECT json_extract\` (no checks)" "$size" \
      "$seconds" "$kb"
    read -r seconds kb < <(timed sqlite3 "$shell_db" \
      "SELECT json_object($object) FROM \"$table\"")
    row "sqlite3 shell: \`SELECT json_object(...)\` export" "$size" "$seconds" "$kb"
    rm -f "$shell_db"
  fi

  if contains "$size" "${engine_sizes[@]}" && [[ -f "$engine_core" && -f "$input" ]]; then
    db="$work/engine.db"
    fresh_database "$db" engine
    read -r seconds kb < <(timed "$vornix" import "$db" "$table" "$input" \
      --engine-core "$engine_core")
    row "\`vornix import\`, engine core" "$size" "$seconds" "$kb"
    read -r seconds kb < <(timed "$vornix" export "$db" "$table" --engine-core "$engine_core")
    row "\`vornix export\`, engine core" "$size" "$seconds" "$kb"
    rm -f "$db"
  fi
  rm -f "$work/plain.db" "$input"
done
