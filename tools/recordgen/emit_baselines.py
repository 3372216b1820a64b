"""The benchmark suite's hand-written baselines, written from a record's schema entry.

The suite compares the library with the code a user would otherwise write by hand for one record:
straight-line Boost.JSON, nlohmann::json, simdjson and raw SQLite code, one line per attribute. So
that an attribute is declared once, those per-attribute lines are written here, as fragments that
the hand-written baseline files include (the helpers they call stay hand-written in bench/):

  kind      file (below bench/ in the output folder)  included by
  json      <record>_json_baselines.inc               bench/json_baselines.cc: Boost.JSON,
                                                      nlohmann::json, simdjson DOM, text writer
  ondemand  <record>_ondemand_baseline.inc            bench/ondemand_baseline.cc
  sqlite    <record>_sqlite_baselines.inc             bench/sqlite_baselines.cc: row reading and
                                                      parameter binding, positions computed
  hash      <record>_bytewise_hash.inc                bench/equality_benchmark.cc: the byte-wise
                                                      hash of the compared fields
  plain     <record>_plain.inc                        bench/bench_data.cc: record to plain struct
  sources   <record>_sources.h, <record>_sources.inc  bench/bench_data.{h,cc}: the date texts of
                                                      the sources and the source JSON object

Run from tools/ (CMake does, bench/CMakeLists.txt):
  python3 -m recordgen.emit_baselines --source-root .. --out DIR --schema SCHEMA \
      --record NAME --kinds json,ondemand,sqlite,plain,sources
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

from .emit_cpp import GeneratedFile
from .output import write_files
from .cpp_text import banner, file_stem
from .schema import Attribute, Record, SchemaError, load_schema

# The value kinds each baseline has hand-written helpers for; another kind is an error that says
# which helper to add.
JSON_KINDS = {"text", "bool", "date"}
SQLITE_KINDS = {"text", "bool", "date"}

class BaselineError(Exception):
    def __init__(self, messages: list[str]):
        super().__init__("\n".join(messages))
        self.messages = messages


class _Record:
    """The attribute lists each fragment walks, and the C++ names of a record's plain form."""

    def __init__(self, schema_path: str, namespace: str, record: Record):
        self.schema_path = schema_path
        self.r = record
        self.type_name = f"{namespace}.{record.name}"
        self.plain = f"Plain{record.name}"
        self.cpp = f"{namespace}::{record.name}"
        self.snake = file_stem(record)
        self.coded_fields = [a for a in record.attributes if a.coded]  # field order
        self.keys = record.key_order  # coding-key order, id first
        self.optional_keys = [a for a in self.keys if not a.required]
        self.dates = [a for a in self.keys if a.type == "date"]

    def where(self, a: Attribute | None = None) -> str:
        return f"{self.schema_path}: {self.r.name}" + (f".{a.name}" if a else "")

    def check_plain(self, what: str) -> None:
        """The record's plain form is its generated Fields with every attribute."""
        if not self.r.initializer.is_plain:
            raise BaselineError([f"{self.where()}: {what} is the record's Fields, which needs the "
                                 "plain memberwise initialiser (no initializer = \"none\", "
                                 "init_omit, init_rename or init_required)"])

    def check(self, kinds: set[str], what: str) -> None:
        """Fields as above, and every attribute's kind has a helper in the hand-written
        baseline."""
        self.check_plain(what)
        problems = []
        for a in self.r.attributes:
            if a.decode != "plain":
                problems.append(f"{self.where(a)}: no helper for the {a.decode} decoding rule "
                                f"in {what}")
            elif a.type not in kinds:
                problems.append(f"{self.where(a)}: no helper for {a.type} values in {what}; "
                                "add one beside the others of its kind")
        if problems:
            raise BaselineError(problems)


def _position(attributes: list[Attribute], a: Attribute) -> int:
    return next(i for i, other in enumerate(attributes) if other is a)


def _designated(attributes: list[Attribute], value) -> str:
    """The members of a braced initialiser of the plain struct: `.member = value(attribute),`."""
    return "".join(f"      .{a.member} = {value(a)},\n" for a in attributes)


# --- JSON: Boost.JSON, nlohmann::json, simdjson's DOM, the text writer --------------------------

_JSON_READ = {"text": "Text", "bool": "Bool", "date": "Date"}


def _json(rec: _Record) -> str:
    rec.check(JSON_KINDS, "the JSON baselines")
    r, plain = rec.r, rec.plain
    def read(library: str):
        return lambda a: (f'{library}{"RequiredText" if a.required else _JSON_READ[a.type]}'
                          f'(o, "{a.key}")')

    boost_fields = _designated(rec.coded_fields, read("boost"))
    simd_fields = _designated(rec.coded_fields, read("simd"))
    boost_puts = "".join(
        f'  boostPutText(o, "{a.key}", *m.{a.member});\n' if a.required else
        f'  boostPut(o, "{a.key}", m.{a.member});\n' for a in rec.keys)
    nlohmann_reads = "".join(
        f'  m.{a.member} = nlohmann{_JSON_READ[a.type]}(j, "{a.key}");\n'
        for a in rec.optional_keys)
    nlohmann_puts = "".join(
        f'  j["{a.key}"] = *m.{a.member};\n' if a.required else
        f'  nlohmannPut(j, "{a.key}", m.{a.member});\n' for a in rec.keys)
    hand_puts = "".join(
        f'  handPutText(out, first, "{a.key}", *m.{a.member});\n' if a.required else
        f'  handPut(out, first, "{a.key}", m.{a.member});\n' for a in rec.keys)
    id_ = rec.keys[0]
    return f"""\
{plain} decode{r.name}Boost(const boost::json::value& value) {{
  if (!value.is_object()) {{
    throw std::runtime_error("{rec.type_name}: expected an object");
  }}
  const boost::json::object& o = value.get_object();
  // Braced initialisers run in order, so the first failure is that of the first key.
  return {plain}{{
{boost_fields}  }};
}}

boost::json::object encode{r.name}Boost(const {plain}& m) {{
  boost::json::object o;
  o.reserve({len(rec.keys)});  // every key, as the library's encoder reserves
{boost_puts}  return o;
}}

{plain} decode{r.name}Nlohmann(const nlohmann::json& j) {{
  if (!j.is_object()) {{
    throw std::runtime_error("{rec.type_name}: expected an object");
  }}
  const auto id = j.find("{id_.key}");
  if (id == j.end()) {{
    fail("{id_.key}", "missing");
  }}
  if (!id->is_string()) {{
    fail("{id_.key}", id->is_null() ? "null" : "expected text");
  }}
  {plain} m{{.{id_.member} = id->get_ref<const std::string&>()}};
{nlohmann_reads}  return m;
}}

nlohmann::json encode{r.name}Nlohmann(const {plain}& m) {{
  nlohmann::json j = nlohmann::json::object();
{nlohmann_puts}  return j;
}}

{plain} decode{r.name}Simdjson(simdjson::dom::element element) {{
  simdjson::dom::object o;
  if (element.get_object().get(o) != simdjson::SUCCESS) {{
    throw std::runtime_error("{rec.type_name}: expected an object");
  }}
  return {plain}{{
{simd_fields}  }};
}}

void append{r.name}Text(std::string& out, const {plain}& m) {{
  bool first = true;
  out.push_back('{{');
{hand_puts}  out.push_back('}}');
}}
"""


# --- simdjson on demand --------------------------------------------------------------------------

def _ondemand(rec: _Record) -> str:
    rec.check(JSON_KINDS, "the on-demand baseline")
    optional = rec.optional_keys
    if len(optional) > 64:
        raise BaselineError([f"{rec.where()}: the on-demand baseline keeps one bit per optional "
                             f"attribute in a 64-bit mask; {len(optional)} do not fit"])
    mask = "std::uint32_t" if len(optional) <= 32 else "std::uint64_t"
    id_ = rec.keys[0]
    branches = []
    for bit, a in enumerate(optional):
        if a.type == "text":
            step = f"text(v, key, m.{a.member}), set({bit});"
        else:
            step = f"m.{a.member} = onDemand{_JSON_READ[a.type]}(v, key), set({bit});"
        branches.append(f'    }} else if (key == "{a.key}") {{\n      {step}\n')
    # Three clears a line, as they would be written by hand.
    clears = [f"clear({bit}, m.{a.member})" for bit, a in enumerate(optional)]
    clear_lines = "".join("    " + ", ".join(clears[i:i + 3]) + ";\n"
                          for i in range(0, len(clears), 3))
    return f"""\
// One pass over each object's members, dispatching on the key, as hand-written on-demand code
// does (looking each key up would search the object once per key). A key given twice keeps its
// last value, as in the other decoders. Over a message that holds an earlier one (`Reuse`),
// texts are assigned into the ones it has, and what the object leaves out is made absent after.
template <bool Reuse>
void read{rec.r.name}(ondemand::object& object, {rec.plain}& m) {{
  {mask} seen = 0;  // bits of the optional attributes the object sets, in key order
  const auto set = [&](int bit) {{
    if constexpr (Reuse) {{
      seen |= {mask}{{1}} << bit;
    }}
  }};
  const auto text = [&](ondemand::value& v, std::string_view key, std::optional<std::string>& to) {{
    if constexpr (Reuse) {{
      onDemandTextInto(v, key, to);
    }} else {{
      to = onDemandText(v, key);
    }}
  }};
  bool hasId = false;
  for (auto member : object) {{
    ondemand::field field;
    std::string_view key;
    if (std::move(member).get(field) != simdjson::SUCCESS ||
        field.unescaped_key().get(key) != simdjson::SUCCESS) {{
      throw std::runtime_error("{rec.type_name}: not valid JSON");
    }}
    ondemand::value v = field.value();
    if (key == "{id_.key}") {{
      const std::optional<std::string_view> id = onDemandString(v, key, "expected text");
      if (!id.has_value()) {{
        fail(key, "null");
      }}
      // Required<> reads only as const; the message is not, so its id is assigned into in
      // place, keeping its storage as ours keeps the record's.
      const_cast<std::string&>(static_cast<const std::string&>(m.{id_.member})).assign(*id);
      hasId = true;
{"".join(branches)}    }}
  }}
  if (!hasId) {{
    fail("{id_.key}", "missing");
  }}
  if constexpr (Reuse) {{
    const auto clear = [&](int bit, auto& attribute) {{
      if ((seen >> bit & 1) == 0) {{
        attribute.reset();
      }}
    }};
{clear_lines}  }}
}}
"""


# --- raw SQLite ----------------------------------------------------------------------------------

_SQLITE_READ = {"text": "text", "bool": "boolean", "date": "date"}


def _sqlite(rec: _Record) -> str:
    rec.check(SQLITE_KINDS, "the SQLite baseline")
    r, plain = rec.r, rec.plain
    # Columns and parameters follow the table definition: id, then every other coding key in
    # coding-key order (selectAllSql and insertSql).
    reads = _designated(rec.coded_fields, lambda a: (
        f'{"requiredText" if a.required else _SQLITE_READ[a.type]}(s, {_position(rec.keys, a)})'))

    def binds(date_source: str) -> str:
        return "".join(
            f"  bindText(s, {i + 1}, *m.{a.member});\n" if a.required else
            f"  bind(s, {i + 1}, {date_source}.{a.member});\n" if a.type == "date" else
            f"  bind(s, {i + 1}, m.{a.member});\n" for i, a in enumerate(rec.keys))

    date_list = ", ".join(str(_position(rec.keys, a) + 1) for a in rec.dates) or "none"
    return f"""\
// One row of the SELECT as the plain struct: columns by position, in coding-key order.
{plain} read{r.name}Row(sqlite3_stmt* s) {{
  return {plain}{{
{reads}  }};
}}

// Binds parameters 1 to {len(rec.keys)}, in coding-key order.
void bind{r.name}(sqlite3_stmt* s, const {plain}& m) {{
{binds("m")}}}

// The same, with the date parameters ({date_list}) bound from the texts of the sources.
void bind{r.name}Source(sqlite3_stmt* s, const {plain}& m, const {r.name}DateTexts& texts) {{
{binds("texts")}}}
"""


# --- the byte-wise hash --------------------------------------------------------------------------

HASH_KINDS = {"text", "bool", "date"}


def _hash(rec: _Record) -> str:
    rec.check(HASH_KINDS, "the byte-wise hash")
    feeds = "".join(f"  hashBytes(hasher, *p.{a.member});\n" if a.required else
                    f"  hashBytes(hasher, p.{a.member});\n" for a in rec.r.compared)
    return f"""\
// Every compared field in field order, as the record hashes itself.
std::uint64_t bytewiseHash(const {rec.plain}& p) noexcept {{
  Hasher hasher;
{feeds}  return hasher.finalize();
}}
"""


# --- the suite's data ----------------------------------------------------------------------------

def _plain(rec: _Record) -> str:
    rec.check_plain("the suite's plain struct")
    fields = _designated(rec.r.attributes, lambda a: f"record.{a.member}()")
    return f"""\
// The record's values as its plain struct.
{rec.plain} plainFields(const {rec.cpp}& record) {{
  return {rec.plain}{{
{fields}  }};
}}
"""


def _sources_header(rec: _Record) -> str:
    members = "".join(f"  std::optional<std::string> {a.member};\n" for a in rec.dates)
    return f"""\
#pragma once

#include <optional>
#include <string>

namespace vornix::bench {{

// The text of each date attribute of a {rec.r.name} as its source holds it, in one of several
// forms.
struct {rec.r.name}DateTexts {{
{members}}};

}}  // namespace vornix::bench
"""


def _sources(rec: _Record) -> str:
    rec.check_plain("the suite's sources")
    puts = "".join(
        f'  o.put("{a.key}", std::optional<std::string>(m.{a.member}));\n' if a.required else
        f'  o.put("{a.key}", dates.{a.member});\n' if a.type == "date" else
        f'  o.put("{a.key}", m.{a.member});\n' for a in rec.keys)
    return f"""\
// The record as its source holds it: every coding key in coding-key order, dates as their source
// texts; SourceObject decides how an absent one is written.
boost::json::object sourceObject(const {rec.plain}& m, const {rec.r.name}DateTexts& dates,
                                 Random& random, std::size_t& nulls) {{
  SourceObject o(random, nulls);
{puts}  return o.take();
}}
"""


# Each kind: the files it writes (suffix after the record's snake-case name) and their text.
_EMITTERS = {
    "json": [("_json_baselines.inc", _json)],
    "ondemand": [("_ondemand_baseline.inc", _ondemand)],
    "sqlite": [("_sqlite_baselines.inc", _sqlite)],
    "hash": [("_bytewise_hash.inc", _hash)],
    "plain": [("_plain.inc", _plain)],
    "sources": [("_sources.h", _sources_header), ("_sources.inc", _sources)],
}


def emit(schema, record_name: str, kinds: list[str], command: str) -> list[GeneratedFile]:
    """The fragments of `kinds` for one record of the schema; BaselineError names what the
    hand-written helpers cannot take."""
    record = next((r for r in schema.records if r.name == record_name), None)
    if record is None:
        raise BaselineError([f"{schema.path}: no record named {record_name}"])
    unknown = [k for k in kinds if k not in _EMITTERS]
    if unknown:
        raise BaselineError([f"unknown kind {k!r} (known: {', '.join(_EMITTERS)})"
                             for k in unknown])
    rec = _Record(schema.path, schema.namespace, record)
    text = banner(schema, record, command, generator="tools/recordgen/emit_baselines.py")
    return [GeneratedFile(f"bench/{rec.snake}{suffix}", text + write(rec))
            for kind in kinds for suffix, write in _EMITTERS[kind]]


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="recordgen.emit_baselines", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source-root", required=True, type=Path)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--kinds", required=True,
                        help="comma-separated: " + ", ".join(_EMITTERS))
    parser.add_argument("--list-outputs", action="store_true",
                        help="print the files that would be written, one per line, and stop")
    try:
        args = parser.parse_args(argv)
    except SystemExit as exit_:
        return 2 if exit_.code else 0
    command = (f"PYTHONPATH=tools python3 -m recordgen.emit_baselines --source-root . "
               f"--out build/<preset>/generated --schema {args.schema} --record {args.record} "
               f"--kinds {args.kinds}")
    try:
        schema = load_schema(args.source_root, args.schema)
        files = emit(schema, args.record, args.kinds.split(","), command)
    except (SchemaError, BaselineError) as error:
        for message in error.messages:
            print(f"error: {message}", file=sys.stderr)
        return 1
    write_files(files, args.out, args.list_outputs)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
