"""The source of one record: the initialiser and withX copies, written out per attribute, and one
call per mechanic into the templates of vornix/records/core/record_mechanics.h, which walk the
record's attribute table."""

from __future__ import annotations

from .cpp_text import (banner, field_name, field_required, fits, header_path,
                       public_parameters, with_name, with_parameter)
from .schema import Record, Schema


def constructor_definitions(r: Record) -> str:
    if r.initializer.kind != "memberwise":
        return ""
    public = {a.name for a in public_parameters(r)}
    inits = []
    for a in r.attributes:
        if a.name not in public:
            continue  # left out of the initialiser: starts absent
        value = f"std::move(fields.{field_name(r, a)})"
        inits.append(f"{a.member}_({'*' if field_required(r, a) else ''}{value})")
    joined = ",\n      ".join(inits)
    omitted = [a.name for a in r.attributes if a.name not in public]
    note = (f"// {', '.join(omitted)} {'is' if len(omitted) == 1 else 'are'} not in Fields and "
            f"{'starts' if len(omitted) == 1 else 'start'} absent.\n") if omitted else ""
    out = [f"{note}{r.name}::{r.name}(Fields fields)\n    : {joined} {{}}\n\n"]
    for a in r.attributes:
        call = f"  return vornix::internal::copyWith(*this, &{r.name}::{a.member}_, "
        value = f"std::move({a.member}));\n"
        if not fits(call + value):
            call = call.rstrip() + "\n" + " " * len("  return vornix::internal::copyWith(")
        out.append(f"{r.name} {r.name}::{with_name(a)}({with_parameter(a)}) const {{\n"
                   f"{call}{value}}}\n\n")
    return "".join(out)


def mechanics(r: Record) -> str:
    """Every mechanic that the attribute table drives, one call each."""
    n = r.name
    return (f"{n} {n}::decode(const vornix::KeyedDecodingContainer& from) {{\n"
            f"  return vornix::internal::decodeRecord<{n}>(from);\n}}\n\n"
            f"bool {n}::readJsonMember(vornix::internal::FlatObjectReader& from,\n"
            f"{' ' * (len(n) + 22)}std::size_t codingKey) {{\n"
            "  return vornix::internal::readJsonMember(*this, from, codingKey);\n}\n\n"
            f"void {n}::encode(vornix::KeyedEncodingContainer& to) const {{\n"
            "  vornix::internal::encodeRecord(*this, to);\n}\n\n"
            f"bool operator==(const {n}& a, const {n}& b) {{\n"
            "  return vornix::internal::recordsEqual(a, b);\n}\n\n"
            f"void {n}::hashInto(vornix::Hasher& hasher) const {{\n"
            "  vornix::internal::hashRecord(*this, hasher);\n}\n\n"
            f"vornix::KeyValueObject {n}::asDictionary() const {{\n"
            "  return vornix::asDictionary(*this);\n}\n\n"
            f"std::ostream& operator<<(std::ostream& out, const {n}& record) {{\n"
            "  return vornix::printJson(out, record);\n}\n\n")


def table_definitions(r: Record) -> str:
    name_expr = {
        "database_module": f"vornix::databaseModuleTableName<{r.name}>()",
        "schema_less": f"vornix::schemaLessTableName<{r.name}>()",
        "fixed": f'"{r.table_value}"',
        "suffix": f'vornix::schema<{r.name}>() + "{r.table_value}"',
    }[r.table_rule]
    local = "true" if r.local_only else "false"
    return (f"const vornix::TableDefinition& {r.name}::table() {{\n"
            "  // A function-local static: built by the first caller, the others wait.\n"
            "  static const vornix::TableDefinition definition = vornix::makeTableDefinition(\n"
            f"      tableName(), vornix::allExceptId<CodingKeys>(), /*localOnly=*/{local});\n"
            "  return definition;\n}\n\n"
            f"std::string {r.name}::tableName() {{\n  return {name_expr};\n}}\n\n")


def file_key_definitions(r: Record) -> str:
    if not r.file_keys:
        return ""
    n = r.name
    keys = ", ".join(f"CodingKeys::{a.name}" for a in r.file_keys)
    return (f"std::unordered_set<{n}::CodingKeys> {n}::fileKeys() {{\n"
            f"  return {{{keys}}};\n}}\n\n"
            f"std::unordered_set<std::string> {n}::fileKeyStrings() {{\n"
            f"  return vornix::fileKeyStrings<{n}>();\n}}\n\n"
            f"std::optional<std::string> {n}::stringValue(CodingKeys key) const noexcept {{\n"
            "  return vornix::stringValue(*this, key);\n}\n\n")


def record_source(schema: Schema, r: Record, command: str) -> str:
    local_includes = ['"vornix/containers/internal/flat_object_reader.h"',
                      '"vornix/containers/json_container.h"',
                      '"vornix/containers/key_value_object.h"']
    if r.file_keys:
        local_includes.append('"vornix/files/file_representing.h"')
    local_includes.append('"vornix/records/core/record_mechanics.h"')
    return "".join([
        banner(schema, r, command), "\n",
        f'#include "{header_path(schema, r)}"\n\n#include <ostream>\n#include <utility>\n\n',
        "".join(f"#include {i}\n" for i in local_includes), "\n",
        f"namespace {schema.namespace} {{\n\n",
        constructor_definitions(r),
        mechanics(r),
        table_definitions(r),
        file_key_definitions(r),
        f"}}  // namespace {schema.namespace}\n"])
