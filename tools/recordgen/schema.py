"""Loading and validation of record schema files.

A schema file (TOML) declares the records of one namespace. Every problem is collected first and
reported together, each as `path: Record.attribute: message`, so one run shows all of them.
"""

from __future__ import annotations

import re
import tomllib
from dataclasses import dataclass, field
from pathlib import Path

VALUE_TYPES = {"text", "bool", "int64", "double", "date"}
COLUMN_TYPES = {"text", "integer", "real"}
DEFAULT_COLUMN = {"text": "text", "date": "text", "bool": "integer", "int64": "integer",
                  "double": "real"}
DECODE_RULES = {"plain", "text_or_json"}
INTERFACES = {"CreatedAtProtocol", "OptionalEncodingReflectable"}
TABLE_NAMING = {"database_module", "schema_less"}

# Members every record has; an attribute of the same name gets an `Attribute` suffix on its
# accessor, field and initialiser parameter (its coding key keeps the attribute's name).
RECORD_MEMBERS = {"tableName", "table", "schema", "schemaLessTableName", "decode", "encode",
                  "hashInto", "asDictionary", "fileKeys", "fileKeyStrings", "stringValue",
                  "kTypeName", "CodingKeys", "forEachField"}
# Names the generated bodies use for their own parameters.
RESERVED_LOCALS = {"from", "to", "hasher", "a", "b", "other"}
CPP_KEYWORDS = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break",
    "case", "catch", "char", "class", "compl", "concept", "const", "consteval", "constexpr",
    "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype",
    "default", "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export",
    "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable",
    "namespace", "new", "noexcept", "not", "not_eq", "nullptr", "operator", "or", "or_eq",
    "private", "protected", "public", "register", "reinterpret_cast", "requires", "return",
    "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct", "switch",
    "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename",
    "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor",
    "xor_eq"}

IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
LOWER_CAMEL = re.compile(r"^[a-z][A-Za-z0-9]*$")
UPPER_CAMEL = re.compile(r"^[A-Z][A-Za-z0-9]*$")


def camel_case_to_snake_case(text: str) -> str:
    """The same rule as vornix::camelCaseToSnakeCase: an upper-case letter after a lower-case
    letter or a digit starts a word; a run of upper-case letters is one word."""
    out = []
    previous = ""
    for c in text:
        if c.isupper():
            if previous.islower() or previous.isdigit():
                out.append("_")
            out.append(c.lower())
        else:
            out.append(c)
        previous = c
    return "".join(out)


@dataclass
class Attribute:
    name: str
    type: str
    key: str
    column: str
    coded: bool = True
    decode: str = "plain"
    doc: str = ""
    member: str = ""  # accessor, field and parameter name

    @property
    def required(self) -> bool:
        return self.name == "id"


@dataclass
class Enumeration:
    name: str
    doc: str
    cases: list[tuple[str, str]]  # (case name, raw value)


@dataclass
class Member:
    decl: str
    doc: str


@dataclass
class Initializer:
    kind: str = "memberwise"  # "memberwise" or "none"
    rename: dict[str, str] = field(default_factory=dict)
    omit: list[str] = field(default_factory=list)
    required: list[str] = field(default_factory=list)

    @property
    def is_plain(self) -> bool:
        return self.kind == "memberwise" and not self.rename and not self.omit and not self.required


@dataclass
class Record:
    name: str
    doc: str
    attributes: list[Attribute]  # field order
    key_order: list[Attribute]  # coding-key order, coded attributes only
    compared: list[Attribute]  # field order
    changeable: list[Attribute]
    initializer: Initializer
    table_rule: str  # "database_module", "schema_less", "fixed" or "suffix"
    table_value: str
    local_only: bool
    file_keys: list[Attribute]
    interfaces: list[str]
    enums: list[Enumeration]
    members: list[Member]
    hand_written: str  # file with the hand-written members, shown in comments
    includes: list[str]  # headers the hand-written members' declarations need


@dataclass
class Schema:
    path: str  # as given, relative to the source root
    namespace: str
    out_dir: str  # folder below src/, e.g. "vornix/records/user"
    records: list[Record]


class SchemaError(Exception):
    def __init__(self, messages: list[str]):
        super().__init__("\n".join(messages))
        self.messages = messages


class _Collector:
    def __init__(self, path: str):
        self.path = path
        self.messages: list[str] = []

    def error(self, where: str, message: str) -> None:
        self.messages.append(f"{self.path}: {where}: {message}")


def _check_keys(c: _Collector, where: str, table: dict, allowed: set[str]) -> None:
    for key in table:
        if key not in allowed:
            c.error(where, f'unknown setting "{key}"')


def _names(c: _Collector, where: str, value, what: str) -> list[str]:
    if value is None:
        return []
    if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
        c.error(where, f"{what} must be a list of attribute names")
        return []
    return value


def _lookup(c: _Collector, where: str, names: list[str], by_name: dict[str, Attribute],
            what: str) -> list[Attribute]:
    found = []
    for n in names:
        if n not in by_name:
            c.error(where, f'{what} names unknown attribute "{n}"')
        else:
            found.append(by_name[n])
    return found


def _attribute(c: _Collector, record: str, index: int, raw) -> Attribute | None:
    where = f"{record}.#{index + 1}"
    if not isinstance(raw, dict):
        c.error(where, "an attribute must be an inline table such as { name = \"id\", type = \"text\" }")
        return None
    name = raw.get("name")
    if not isinstance(name, str) or not LOWER_CAMEL.match(name):
        c.error(where, f'attribute name {name!r} is not a lowerCamelCase identifier')
        return None
    where = f"{record}.{name}"
    _check_keys(c, where, raw, {"name", "type", "key", "column", "coded", "decode", "doc"})
    type_ = raw.get("type")
    if type_ not in VALUE_TYPES:
        c.error(where, f'unknown type "{type_}" (expected one of {", ".join(sorted(VALUE_TYPES))})')
        return None
    if name in CPP_KEYWORDS:
        c.error(where, f'"{name}" is a C++ keyword')
    if name in RESERVED_LOCALS:
        c.error(where, f'"{name}" is reserved for generated code')
    key = raw.get("key", camel_case_to_snake_case(name))
    if not isinstance(key, str) or not key:
        c.error(where, "key must be a non-empty text")
        key = name
    elif not IDENTIFIER.match(key):
        c.error(where, f'key "{key}" must consist of letters, digits and "_"')
    column = raw.get("column", DEFAULT_COLUMN[type_])
    if column not in COLUMN_TYPES:
        c.error(where, f'unknown column type "{column}" (expected text, integer or real)')
    coded = raw.get("coded", True)
    if not isinstance(coded, bool):
        c.error(where, "coded must be true or false")
        coded = True
    decode = raw.get("decode", "plain")
    if decode not in DECODE_RULES:
        c.error(where, f'unknown decoding rule "{decode}"')
    elif decode == "text_or_json" and type_ != "text":
        c.error(where, "the text_or_json rule applies to text attributes only")
    doc = raw.get("doc", "")
    member = name + "Attribute" if name in RECORD_MEMBERS else name
    return Attribute(name=name, type=type_, key=key, column=column, coded=coded, decode=decode,
                     doc=doc, member=member)


def _enumerations(c: _Collector, record: str, raw) -> list[Enumeration]:
    enums = []
    if raw is None:
        return enums
    if not isinstance(raw, list):
        c.error(record, "enums must be a list of tables")
        return enums
    for entry in raw:
        name = entry.get("name") if isinstance(entry, dict) else None
        if not isinstance(name, str) or not UPPER_CAMEL.match(name):
            c.error(record, f"enumeration name {name!r} is not an UpperCamelCase identifier")
            continue
        where = f"{record}.{name}"
        _check_keys(c, where, entry, {"name", "doc", "cases"})
        cases = []
        seen_raw = set()
        for case in entry.get("cases", []):
            if not (isinstance(case, list) and len(case) == 2 and all(isinstance(x, str) for x in case)):
                c.error(where, 'each case must be ["caseName", "raw value"]')
                continue
            case_name, raw_value = case
            if not LOWER_CAMEL.match(case_name) or case_name in CPP_KEYWORDS:
                c.error(where, f'case name "{case_name}" is not a usable lowerCamelCase identifier')
            if raw_value in seen_raw:
                c.error(where, f'raw value "{raw_value}" is used twice')
            seen_raw.add(raw_value)
            cases.append((case_name, raw_value))
        if not cases:
            c.error(where, "an enumeration needs at least one case")
        enums.append(Enumeration(name=name, doc=entry.get("doc", ""), cases=cases))
    return enums


def _attributes(c: _Collector, name: str, raw_attributes) -> tuple[list[Attribute], dict[str, Attribute]]:
    attributes = [a for i, r in enumerate(raw_attributes) if (a := _attribute(c, name, i, r))]
    by_name: dict[str, Attribute] = {}
    for a in attributes:
        if a.name in by_name:
            c.error(f"{name}.{a.name}", "attribute declared twice")
        by_name[a.name] = a
    if not attributes or attributes[0].name != "id" or attributes[0].type != "text":
        c.error(f"{name}.id", 'the first attribute must be { name = "id", type = "text" }')
    elif not attributes[0].coded:
        c.error(f"{name}.id", "id always has a coding key")
    if "updatedAt" not in by_name:
        c.error(f"{name}.updatedAt", "every record has an updatedAt date (UpdatedAtProtocol)")
    elif by_name["updatedAt"].type != "date":
        c.error(f"{name}.updatedAt", "updatedAt must be a date")
    return attributes, by_name


def _attribute_list(c: _Collector, name: str, raw: dict, setting: str,
                    by_name: dict[str, Attribute]) -> list[Attribute]:
    """The attributes a setting such as compare or file_keys names, in its order."""
    where = f"{name}.{setting}"
    return _lookup(c, where, _names(c, where, raw.get(setting), setting), by_name, setting)


def _key_order(c: _Collector, name: str, raw: dict, attributes: list[Attribute],
               by_name: dict[str, Attribute]) -> list[Attribute]:
    coded = [a for a in attributes if a.coded]
    key_order = coded
    if "key_order" in raw:
        key_order = _attribute_list(c, name, raw, "key_order", by_name)
        if sorted(a.name for a in key_order) != sorted(a.name for a in coded):
            c.error(f"{name}.key_order", "must list every coded attribute exactly once")
        elif key_order and key_order[0].name != "id":
            c.error(f"{name}.key_order", "id must come first")
    keys_seen: dict[str, str] = {}
    for a in coded:
        if a.key in keys_seen:
            c.error(f"{name}.{a.name}", f'key "{a.key}" is already the key of {keys_seen[a.key]}')
        keys_seen[a.key] = a.name
    return key_order


def _compared(c: _Collector, name: str, raw: dict, attributes: list[Attribute],
              by_name: dict[str, Attribute]) -> list[Attribute]:
    if "compare" not in raw:
        return attributes
    chosen = {a.name for a in _attribute_list(c, name, raw, "compare", by_name)}
    if "id" not in chosen:
        c.error(f"{name}.compare", "equality must compare id")
    return [a for a in attributes if a.name in chosen]


def _initializer(c: _Collector, name: str, raw: dict, by_name: dict[str, Attribute],
                 changeable: list[Attribute]) -> Initializer:
    init = Initializer(kind=raw.get("initializer", "memberwise"))
    if init.kind not in {"memberwise", "none"}:
        c.error(f"{name}.initializer", f'unknown initializer "{init.kind}" (memberwise or none)')
    rename = raw.get("init_rename", {})
    if not isinstance(rename, dict):
        c.error(f"{name}.init_rename", "must be a table of attribute = parameter name")
        rename = {}
    for attr, param in rename.items():
        if attr not in by_name:
            c.error(f"{name}.init_rename", f'names unknown attribute "{attr}"')
        if not isinstance(param, str) or not LOWER_CAMEL.match(param):
            c.error(f"{name}.{attr}", f"parameter name {param!r} is not a lowerCamelCase identifier")
    init.rename = dict(rename)
    init.omit = [a.name for a in _attribute_list(c, name, raw, "init_omit", by_name)]
    init.required = [a.name for a in _attribute_list(c, name, raw, "init_required", by_name)]
    for n in init.omit + init.required:
        if n == "id":
            c.error(f"{name}.id", "id is always a required initialiser argument")
    for n in init.omit:
        if n not in {a.name for a in changeable}:
            c.error(f"{name}.{n}", "an attribute left out of the initialiser must be changeable")
    if init.kind == "none" and (init.rename or init.omit or init.required):
        c.error(f"{name}.initializer", "a record without initialiser takes no init_* settings")
    return init


def _table(c: _Collector, name: str, raw: dict, default_rule: str) -> tuple[str, str, bool]:
    """The table-name rule, its value and whether the table is local-only."""
    if "table_name" in raw and "table_name_suffix" in raw:
        c.error(f"{name}.table_name", "give table_name or table_name_suffix, not both")
    if "table_name" in raw:
        table_rule, table_value = "fixed", raw["table_name"]
    elif "table_name_suffix" in raw:
        table_rule, table_value = "suffix", raw["table_name_suffix"]
    else:
        table_rule, table_value = default_rule, ""
    if table_rule in {"fixed", "suffix"} and (not isinstance(table_value, str) or not table_value):
        c.error(f"{name}.table_name", "must be a non-empty text")
    local_only = raw.get("local_only", False)
    if not isinstance(local_only, bool):
        c.error(f"{name}.local_only", "must be true or false")
    return table_rule, table_value, local_only


def _interfaces(c: _Collector, name: str, raw: dict, by_name: dict[str, Attribute]) -> list[str]:
    interfaces = raw.get("interfaces", [])
    for i in interfaces:
        if i not in INTERFACES:
            c.error(f"{name}.interfaces", f'unknown interface "{i}" (known: {", ".join(sorted(INTERFACES))})')
    if "CreatedAtProtocol" in interfaces and "createdAt" not in by_name:
        c.error(f"{name}.interfaces", "CreatedAtProtocol needs a createdAt attribute")
    return list(interfaces)


def _members(c: _Collector, name: str, raw: dict) -> tuple[list[Member], str, list[str]]:
    """The hand-written members, the file that defines them and the headers they need."""
    members = []
    for m in raw.get("members", []):
        if not isinstance(m, dict) or not isinstance(m.get("decl"), str):
            c.error(f"{name}.members", 'each member must be { decl = "...", doc = "..." }')
            continue
        members.append(Member(decl=m["decl"].rstrip(";"), doc=m.get("doc", "")))
    hand_written = raw.get("hand_written", "")
    includes = raw.get("includes", [])
    if not isinstance(includes, list) or not all(isinstance(i, str) and i for i in includes):
        c.error(f"{name}.includes", 'must be a list of header paths such as "vornix/platform/device_type.h"')
        includes = []
    if members and not hand_written:
        c.error(f"{name}.hand_written", "records with members name the file that defines them")
    return members, hand_written, includes


def _record(c: _Collector, raw: dict, default_rule: str) -> Record | None:
    name = raw.get("name")
    if not isinstance(name, str) or not UPPER_CAMEL.match(name):
        c.error("record", f"record name {name!r} is not an UpperCamelCase identifier")
        return None
    _check_keys(c, name, raw, {
        "name", "doc", "attributes", "key_order", "compare", "changeable", "initializer",
        "init_rename", "init_omit", "init_required", "table_name", "table_name_suffix",
        "local_only", "file_keys", "interfaces", "enums", "members", "hand_written", "includes"})
    doc = raw.get("doc", "")
    if not isinstance(doc, str) or not doc.strip():
        c.error(name, "doc: every record needs a short description")
    raw_attributes = raw.get("attributes")
    if not isinstance(raw_attributes, list) or not raw_attributes:
        c.error(name, "attributes: a record needs at least the attribute id")
        return None
    attributes, by_name = _attributes(c, name, raw_attributes)
    key_order = _key_order(c, name, raw, attributes, by_name)
    compared = _compared(c, name, raw, attributes, by_name)
    changeable = _attribute_list(c, name, raw, "changeable", by_name)
    for a in changeable:
        if a.required:
            c.error(f"{name}.{a.name}", "id cannot be changeable")
    init = _initializer(c, name, raw, by_name, changeable)
    table_rule, table_value, local_only = _table(c, name, raw, default_rule)
    file_keys = _attribute_list(c, name, raw, "file_keys", by_name)
    for a in file_keys:
        if not a.coded or a.type != "text":
            c.error(f"{name}.{a.name}", "a file key must be a coded text attribute")
    interfaces = _interfaces(c, name, raw, by_name)
    members, hand_written, includes = _members(c, name, raw)
    return Record(name=name, doc=doc.strip(), attributes=attributes, key_order=key_order,
                  compared=compared, changeable=changeable, initializer=init,
                  table_rule=table_rule, table_value=table_value, local_only=local_only,
                  file_keys=file_keys, interfaces=interfaces,
                  enums=_enumerations(c, name, raw.get("enums")), members=members,
                  hand_written=hand_written, includes=includes)


def load_schema(source_root: Path, relative_path: str) -> Schema:
    c = _Collector(relative_path)
    path = source_root / relative_path
    try:
        data = tomllib.loads(path.read_text(encoding="utf-8"))
    except FileNotFoundError:
        raise SchemaError([f"{relative_path}: file not found"])
    except tomllib.TOMLDecodeError as error:
        raise SchemaError([f"{relative_path}: not valid TOML: {error}"])
    _check_keys(c, "schema", data, {"namespace", "table_naming", "records"})
    namespace = data.get("namespace")
    if not isinstance(namespace, str) or not UPPER_CAMEL.match(namespace):
        c.error("schema", f"namespace {namespace!r} is not an UpperCamelCase identifier")
        namespace = "Invalid"
    rule = data.get("table_naming", "schema_less")
    if rule not in TABLE_NAMING:
        c.error("schema", f'unknown table_naming "{rule}" (database_module or schema_less)')
    raw_records = data.get("records")
    if not isinstance(raw_records, list) or not raw_records:
        c.error("schema", "declare at least one [[records]] entry")
        raw_records = []
    records = [r for raw in raw_records if (r := _record(c, raw, rule))]
    names = [r.name for r in records]
    for n in set(names):
        if names.count(n) > 1:
            c.error(n, "record declared twice")
    if c.messages:
        raise SchemaError(c.messages)
    rel = Path(relative_path)
    parts = rel.parent.parts
    out_dir = str(Path(*parts[1:])) if parts and parts[0] == "src" else str(rel.parent)
    return Schema(path=relative_path, namespace=namespace, out_dir=out_dir, records=records)
