"""The header of one record: the readable class (coding keys, Fields, accessors, withX, the
declarations of what every record offers) and its attribute table, which the shared mechanics
of vornix/records/core/record_mechanics.h walk."""

from __future__ import annotations

from .cpp_text import (COLUMN, CPP_TYPE, TYPE_WORD, VALUE_TYPE, banner, comment_block,
                       field_name, field_required, fits, optional_type, public_parameters,
                       table_name, with_name, with_parameter)
from .schema import Attribute, Record, Schema


def table_comment(schema: Schema, record: Record) -> str:
    """What a header says of its table: the name and every flag of the table definition, which
    makeTableDefinition sets from the schema's local_only alone."""
    if record.local_only:
        sync = "local-only: its changes are never queued for upload, and no download fills it"
    else:
        sync = "synced: its local changes are queued for upload, and downloads fill it"
    return comment_block(
        f'Table "{table_name(schema, record)}", {sync}. Its other flags are the defaults: not '
        "insert-only, no indexes, no view name of its own, no metadata or old values tracked, "
        "empty updates not ignored, not direct.", "")


def schema_line(a: Attribute) -> str:
    """The accessor comment: the attribute's schema line in words."""
    requirement = "required" if a.required else "optional"
    parts = [f"{a.name}: {TYPE_WORD[a.type]}, {requirement}"]
    if not a.coded:
        parts.append("no coding key, never decoded or encoded")
    else:
        parts.append(f'key "{a.key}"')
        if a.name != "id":
            parts.append(f"column {a.column.upper()}")
    if a.decode == "text_or_json":
        parts.append("decoded by the text-or-JSON rule")
    if a.member != a.name:
        parts.append(f"accessor {a.member}() (the name {a.name} is a member of every record)")
    return "; ".join(parts)


def conventions_comment(r: Record) -> str:
    lines = []
    key_names = [a.name for a in r.key_order]
    if [a.name for a in r.attributes if a.name in key_names] != key_names:
        lines.append("Field order (initialiser, equality, hashing) differs from coding-key order "
                     "(decoding, encoding, columns).")
    if len(r.compared) != len(r.attributes):
        left_out = [a.name for a in r.attributes if a not in r.compared]
        lines.append(f"Equality and hashing leave out {', '.join(left_out)}.")
    if r.initializer.kind == "none":
        lines.append("Made by decoding only: there is no public initialiser.")
    for a in r.attributes:
        if a.member != a.name:
            lines.append(f"The attribute {a.name} is read with {a.member}(); {a.name}() is the "
                         f"record type's own member.")
    return comment_block(" ".join(lines), "") if lines else ""


def coding_keys(r: Record) -> str:
    entries = [f'{{"{a.key}", {COLUMN[a.column]}, {"true" if a.required else "false"}, '
               f'{VALUE_TYPE[a.type]}}},'
               for a in r.key_order]
    width = max(len(e) for e in entries) + 1
    cases = "".join(f"    {a.name},\n" for a in r.key_order)
    table = "".join(f"      {e.ljust(width)}// {a.name}\n" for e, a in zip(entries, r.key_order))
    typed = "".join(typed_key(a) for a in r.key_order)
    return (
        "  // The coded attributes in coding-key order. Each case's text is its key and column\n"
        "  // name; see vornix/records/core/coding_keys.h for rawValue, type, fromRawValue, ...\n"
        f"  enum class CodingKeys : std::uint8_t {{\n{cases}  }};\n"
        f"  static constexpr std::array<vornix::KeyInfo, {len(r.key_order)}> kCodingKeyTable = {{{{\n"
        f"{table}  }}}};\n"
        "  static constexpr vornix::RecordKeys kRecordKeys{kTypeName, kCodingKeyTable};\n"
        "  friend constexpr const vornix::RecordKeys& codingKeyTable(CodingKeys) noexcept {\n"
        "    return kRecordKeys;\n"
        "  }\n"
        "  // The coding keys with their attributes' value types, for typed queries\n"
        "  // (vornix/records/core/query.h): a value of another type does not compile.\n"
        f"  struct Keys {{\n{typed}  }};\n\n")


def typed_key(a: Attribute) -> str:
    head = f"    static constexpr vornix::TypedKey<CodingKeys, {CPP_TYPE[a.type]}> {a.name}{{"
    tail = f"CodingKeys::{a.name}}};\n"
    return head + tail if fits(head + tail) else f"{head}\n        {tail}"


def enumeration(e) -> str:
    doc = comment_block(e.doc, "  ") if e.doc else ""
    cases = "".join(f"    {name},\n" for name, _ in e.cases)
    raws = ", ".join(f'"{raw}"' for _, raw in e.cases)
    return (
        f"{doc}"
        "  // Cases in declaration order, with their raw texts (vornix::rawValue,\n"
        "  // vornix::fromRawValue, vornix::allCases in vornix/records/core/coding_keys.h).\n"
        f"  enum class {e.name} : std::uint8_t {{\n{cases}  }};\n"
        f"  static constexpr std::array<std::string_view, {len(e.cases)}> k{e.name}RawValues = {{\n"
        f"      {raws}}};\n"
        f"  friend constexpr std::span<const std::string_view> rawValueTable({e.name}) noexcept {{\n"
        f"    return k{e.name}RawValues;\n"
        "  }\n\n")


def example_fields(r: Record) -> str:
    """The required fields and the first optional text, as a designated initialiser."""
    params = public_parameters(r)
    shown = [a for a in params if field_required(r, a)]
    shown += [a for a in params if not field_required(r, a) and a.type == "text"][:1]
    return ", ".join(f'.{field_name(r, a)} = "..."' for a in params if a in shown)


def example_line(r: Record) -> str:
    example = f"  //   {r.name}({{{example_fields(r)}}})\n"
    if fits(example):
        return example
    head = f"  //   {r.name}({{"
    lines, line = [], head
    for part in example_fields(r).split(", "):
        if line != head and len(line) + len(part) + 2 > 100:
            lines.append(line.rstrip() + "\n")
            line = "  //" + " " * (len(head) - 4)
        line += part + ", "
    return "".join(lines) + line[:-2] + "})\n"


def constructor_declarations(r: Record) -> str:
    if r.initializer.kind == "none":
        return ""
    members = []
    for a in public_parameters(r):
        if field_required(r, a):
            members.append(f"    vornix::Required<std::string> {field_name(r, a)};\n")
        else:
            members.append(f"    std::optional<{CPP_TYPE[a.type]}> {field_name(r, a)} = std::nullopt;\n")
    notes = []
    if r.initializer.omit:
        verb = "starts" if len(r.initializer.omit) == 1 else "start"
        notes.append(f"{', '.join(r.initializer.omit)} {verb} absent")
    for attr, param in r.initializer.rename.items():
        notes.append(f"`{param}` sets {attr}")
    if r.initializer.required:
        notes.append(f"{', '.join(r.initializer.required)} are required")
    note = f" ({'; '.join(notes)})" if notes else ""
    comment = comment_block(
        f"Every attribute by name, in field order{note}, for designated initialisers: a "
        "misspelt or out-of-order field does not compile, a required one left out does not "
        "compile, an optional one left out is absent.", "  ")
    withs = "".join(f"  {r.name} {with_name(a)}({with_parameter(a)}) const;\n"
                    for a in r.attributes)
    equality = ("\n    // Exact, member by member; records compare texts by canonical equivalence.\n"
                "    friend bool operator==(const Fields&, const Fields&) = default;\n")
    return (f"{comment}{example_line(r)}  struct Fields {{\n{''.join(members)}{equality}  }};\n"
            f"  explicit {r.name}(Fields fields);\n\n"
            "  // A copy with one attribute changed, the others as they are.\n"
            f"{withs}\n")


def accessors(r: Record) -> str:
    changeable = {a.name for a in r.changeable}
    out = []
    for a in r.attributes:
        ret = f"const {optional_type(a)}&"
        out.append(comment_block(schema_line(a), "  "))
        accessor = f"  {ret} {a.member}() const noexcept {{ return {a.member}_; }}\n"
        if not fits(accessor):
            accessor = (f"  {ret} {a.member}() const noexcept {{\n"
                        f"    return {a.member}_;\n  }}\n")
        out.append(accessor)
        if a.name in changeable:
            setter = "set" + a.member[0].upper() + a.member[1:]
            out.append(f"  void {setter}({optional_type(a)} value) noexcept {{ "
                       f"{a.member}_ = std::move(value); }}\n")
    return "".join(out)


def table_name_comment(r: Record) -> str:
    return {
        "database_module": '"<schema>_<schemaLessTableName>", computed on each call.',
        "schema_less": "schemaLessTableName(), computed on each call.",
        "fixed": f'Always "{r.table_value}".',
        "suffix": f'"<schema>{r.table_value}", computed on each call.',
    }[r.table_rule]


def model_declarations(r: Record) -> str:
    out = [
        "\n  // Reads every key in coding-key order; the container's error ends decoding.\n"
        "  // Throws vornix::DecodingError.\n"
        f"  static {r.name} decode(const vornix::KeyedDecodingContainer& from);\n"
        "  // Writes id and every present attribute in coding-key order; absent ones are left out.\n"
        "  void encode(vornix::KeyedEncodingContainer& to) const;\n\n"
        "  // Texts by canonical equivalence, reals numerically, dates by instant.\n"
        f"  friend bool operator==(const {r.name}& a, const {r.name}& b);\n"
        "  // Throws std::bad_alloc only when a text that needs normalising finds no memory.\n"
        "  void hashInto(vornix::Hasher& hasher) const;\n\n"
        "  // The table definition, built once on first use; safe to read from any thread.\n"
        "  static const vornix::TableDefinition& table();\n"
        f"  // {table_name_comment(r)}\n"
        "  static std::string tableName();\n"
        f"  static std::string schema() {{ return vornix::schema<{r.name}>(); }}\n"
        "  static std::string schemaLessTableName() {\n"
        f"    return vornix::schemaLessTableName<{r.name}>();\n"
        "  }\n"
        "  vornix::KeyValueObject asDictionary() const;\n"
    ]
    if r.file_keys:
        keys = ", ".join(a.name for a in r.file_keys)
        out.append(
            f"\n  // File-id fields: {{{keys}}}, built anew on each call.\n"
            "  static std::unordered_set<CodingKeys> fileKeys();\n"
            "  static std::unordered_set<std::string> fileKeyStrings();\n"
            "  std::optional<std::string> stringValue(CodingKeys key) const noexcept;\n")
    return "".join(out)


def visitation(r: Record) -> str:
    return (
        "\n  // Calls visitor(name, key, value) for every attribute in field order: its name\n"
        "  // (\"organizationId\"), its coding key (std::nullopt for an attribute without one)\n"
        "  // and its value (const std::string& for id, const std::optional<T>& otherwise).\n"
        "  template <class Visitor>\n"
        f"  friend void forEachField(const {r.name}& record, Visitor&& visitor) {{\n"
        "    vornix::internal::visitFields(record, visitor);\n"
        "  }\n"
        "  // The record's compact JSON text, keys in coding-key order (vornix::printJson: never fails).\n"
        f"  friend std::ostream& operator<<(std::ostream& out, const {r.name}& record);\n")


def attribute_entry(r: Record, a: Attribute) -> str:
    """One entry of kAttributes, wrapped at the line width."""
    rules = []
    if a not in r.compared:
        rules.append("vornix::AttributeRule::notCompared")
    if a.decode == "text_or_json":
        rules.append("vornix::AttributeRule::textOrJson")
    if a.coded:
        head = "vornix::coded("
        args = [f"CodingKeys::{a.name}", f'"{a.name}"', f"&{r.name}::{a.member}_"]
    else:
        head = "vornix::uncoded<CodingKeys>("
        args = [f'"{a.name}"', f"&{r.name}::{a.member}_"]
    if rules:
        args.append(" | ".join(rules))
    indent = "      "
    line = f"{indent}{head}{', '.join(args)}),\n"
    if fits(line):
        return line
    out, current = [], f"{indent}{head}"
    for i, arg in enumerate(args):
        piece = arg + ("), " if i == len(args) - 1 else ", ")
        if current.strip() != head.strip() and len(current) + len(piece.rstrip()) > 100:
            out.append(current.rstrip() + "\n")
            current = indent + " " * len(head)
        current += piece
    return "".join(out) + current.rstrip() + "\n"


def attribute_table(r: Record) -> str:
    entries = "".join(attribute_entry(r, a) for a in r.attributes)
    return ("\n  // Every attribute in field order with its member, coding key and rules: decoding,\n"
            "  // encoding, equality, hashing and forEachField are written once over this table\n"
            "  // (vornix/records/core/record_mechanics.h).\n"
            "  friend struct vornix::internal::RecordAccess;\n"
            f"  static constexpr auto kAttributes = std::tuple{{\n{entries}  }};\n")


def traits(namespace: str, r: Record) -> str:
    q = f"{namespace}::{r.name}"
    out = [f"template <>\nstruct std::hash<{q}>\n    : vornix::HashByHasher<{q}> {{}};\n"]
    if r.table_rule in {"database_module", "suffix"}:
        out.append(f"template <>\ninline constexpr bool\n    vornix::kAdoptsDatabaseModuleStorable<{q}> = true;\n")
    if "CreatedAtProtocol" in r.interfaces:
        out.append(f"template <>\ninline constexpr bool\n    vornix::kAdoptsCreatedAtProtocol<{q}> = true;\n")
    if "OptionalEncodingReflectable" in r.interfaces:
        out.append(f"template <>\ninline constexpr bool\n    vornix::kAdoptsOptionalEncodingReflectable<{q}> = true;\n")
    return "".join(out)


def record_header(schema: Schema, r: Record, command: str) -> str:
    includes = ["<array>", "<cstddef>", "<cstdint>", "<functional>", "<iosfwd>", "<optional>",
                "<span>", "<string>", "<string_view>", "<tuple>"]
    if r.file_keys:
        includes.append("<unordered_set>")
    local_includes = ['"vornix/records/core/record.h"'] + [f'"{i}"' for i in r.includes]
    out = [banner(schema, r, command), "//\n", table_comment(schema, r), "#pragma once\n\n"]
    out += [f"#include {i}\n" for i in includes]
    out.append("\n")
    out += [f"#include {i}\n" for i in local_includes]
    out.append(f"\nnamespace {schema.namespace} {{\n\n")
    out.append(comment_block(r.doc, ""))
    out.append(conventions_comment(r))
    out.append(f"class {r.name} {{\n public:\n")
    out.append(f'  static constexpr std::string_view kTypeName = "{schema.namespace}.{r.name}";\n\n')
    out.append(coding_keys(r))
    out += [enumeration(e) for e in r.enums]
    out.append(constructor_declarations(r))
    out.append(accessors(r))
    out.append(model_declarations(r))
    out.append(visitation(r))
    if r.members:
        out.append(f"\n  // Hand-written in {r.hand_written}.\n")
        for m in r.members:
            if m.doc:
                out.append(comment_block(m.doc, "  "))
            out.append(f"  {m.decl};\n")
    out.append("\n private:\n")
    out.append("  // Reading JSON text straight into a record (vornix/containers/json_container.h): a\n"
               "  // record with every attribute absent, and one member's value read into it.\n"
               "  friend struct vornix::internal::JsonRecordAccess;\n"
               f"  {r.name}() = default;\n"
               "  bool readJsonMember(vornix::internal::FlatObjectReader& from, std::size_t codingKey);\n\n")
    out += [f"  {optional_type(a)} {a.member}_;\n" for a in r.attributes]
    out.append(attribute_table(r))
    out.append("};\n\n")
    out.append(f"}}  // namespace {schema.namespace}\n\n")
    out.append(traits(schema.namespace, r))
    return "".join(out)
