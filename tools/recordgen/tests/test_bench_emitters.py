"""The benchmark baselines' fragments and the fuzzers' dictionary, written from schemas: positions
and key order come from the schema, and what the hand-written helpers cannot take is an error that
names the record and attribute."""

from __future__ import annotations

import tempfile
import textwrap
import unittest
from pathlib import Path

from recordgen.emit_baselines import BaselineError, emit
from recordgen.emit_fuzz_dict import dictionary
from recordgen.schema import load_schema

# Field order id, note, flag, seenAt, hidden, updatedAt; coding-key order id, flag, updatedAt,
# note, seenAt; `hidden` has no coding key.
REORDERED = """
[[records]]
name = "Note"
doc = "A note."
attributes = [
  { name = "id", type = "text" },
  { name = "note", type = "text" },
  { name = "flag", type = "bool", key = "isFlagged" },
  { name = "seenAt", type = "date" },
  { name = "hidden", type = "text", coded = false },
  { name = "updatedAt", type = "date" },
]
key_order = ["id", "flag", "updatedAt", "note", "seenAt"]
"""


def load(folder: Path, body: str, name: str = "schema.toml"):
    path = folder / "src" / "sample" / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text('namespace = "Sample"\n' + textwrap.dedent(body), encoding="utf-8")
    return load_schema(folder, f"src/sample/{name}")


def fragments(body: str, kinds: list[str], record: str = "Note") -> dict[str, str]:
    with tempfile.TemporaryDirectory() as tmp:
        files = emit(load(Path(tmp), body), record, kinds, "command")
    return {f.path: f.text for f in files}


class Positions(unittest.TestCase):
    def test_columns_and_parameters_follow_coding_key_order_and_skip_uncoded_attributes(self):
        text = fragments(REORDERED, ["sqlite"])["bench/note_sqlite_baselines.inc"]
        # Designated initialisers stay in field order; the column is the key's position.
        self.assertIn("      .id = requiredText(s, 0),\n"
                      "      .note = text(s, 3),\n"
                      "      .flag = boolean(s, 1),\n"
                      "      .seenAt = date(s, 4),\n"
                      "      .updatedAt = date(s, 2),\n  };", text)
        self.assertIn("  bindText(s, 1, *m.id);\n"
                      "  bind(s, 2, m.flag);\n"
                      "  bind(s, 3, m.updatedAt);\n"
                      "  bind(s, 4, m.note);\n"
                      "  bind(s, 5, m.seenAt);\n}", text)
        self.assertIn("  bind(s, 3, texts.updatedAt);\n", text)
        self.assertIn("  bind(s, 5, texts.seenAt);\n", text)
        self.assertIn("date parameters (3, 5)", text)
        self.assertNotIn("hidden", text)

    def test_json_reads_in_field_order_and_writes_in_coding_key_order(self):
        text = fragments(REORDERED, ["json"])["bench/note_json_baselines.inc"]
        self.assertIn('      .flag = boostBool(o, "isFlagged"),\n'
                      '      .seenAt = boostDate(o, "seen_at"),\n', text)
        self.assertIn('  boostPutText(o, "id", *m.id);\n'
                      '  boostPut(o, "isFlagged", m.flag);\n'
                      '  boostPut(o, "updated_at", m.updatedAt);\n'
                      '  boostPut(o, "note", m.note);\n', text)
        self.assertIn("o.reserve(5);", text)
        self.assertNotIn("hidden", text)

    def test_on_demand_bits_are_the_optional_keys_in_coding_key_order(self):
        text = fragments(REORDERED, ["ondemand"])["bench/note_ondemand_baseline.inc"]
        self.assertIn('key == "isFlagged") {\n      m.flag = onDemandBool(v, key), set(0);', text)
        self.assertIn('key == "note") {\n      text(v, key, m.note), set(2);', text)
        self.assertIn("    clear(0, m.flag), clear(1, m.updatedAt), clear(2, m.note);\n"
                      "    clear(3, m.seenAt);\n", text)
        self.assertIn("std::uint32_t seen", text)

    def test_more_than_32_optional_attributes_take_a_64_bit_mask(self):
        many = ",\n".join(f'  {{ name = "text{i}", type = "text" }}' for i in range(40))
        body = (f'[[records]]\nname = "Note"\ndoc = "A note."\nattributes = [\n'
                f'  {{ name = "id", type = "text" }},\n{many},\n'
                f'  {{ name = "updatedAt", type = "date" }},\n]\n')
        text = fragments(body, ["ondemand"])["bench/note_ondemand_baseline.inc"]
        self.assertIn("std::uint64_t seen = 0;", text)
        self.assertIn("seen |= std::uint64_t{1} << bit;", text)

    def test_the_plain_struct_takes_every_attribute_and_the_source_every_coding_key(self):
        files = fragments(REORDERED, ["plain", "sources"])
        self.assertIn("      .hidden = record.hidden(),\n", files["bench/note_plain.inc"])
        self.assertIn("struct NoteDateTexts {\n"
                      "  std::optional<std::string> updatedAt;\n"
                      "  std::optional<std::string> seenAt;\n};", files["bench/note_sources.h"])
        self.assertIn('  o.put("id", std::optional<std::string>(m.id));\n'
                      '  o.put("isFlagged", m.flag);\n'
                      '  o.put("updated_at", dates.updatedAt);\n', files["bench/note_sources.inc"])

    def test_the_byte_wise_hash_feeds_the_compared_fields_in_field_order(self):
        compared = REORDERED + 'compare = ["seenAt", "id", "note"]\n'
        text = fragments(compared, ["hash"])["bench/note_bytewise_hash.inc"]
        self.assertIn("  Hasher hasher;\n"
                      "  hashBytes(hasher, *p.id);\n"
                      "  hashBytes(hasher, p.note);\n"
                      "  hashBytes(hasher, p.seenAt);\n"
                      "  return hasher.finalize();", text)


class Refusals(unittest.TestCase):
    # (what, an attribute after id and updatedAt, settings of the record, kinds, message fragment)
    CASES = [
        ("int64 in JSON", '{ name = "count", type = "int64" }', "", ["json"],
         "src/sample/schema.toml: Note.count: no helper for int64 values in the JSON baselines"),
        ("double in SQLite", '{ name = "price", type = "double" }', "", ["sqlite"],
         "Note.price: no helper for double values in the SQLite baseline"),
        ("text or JSON", '{ name = "body", type = "text", decode = "text_or_json" }', "",
         ["ondemand"],
         "Note.body: no helper for the text_or_json decoding rule in the on-demand baseline"),
        ("no initialiser", '{ name = "body", type = "text" }', 'initializer = "none"', ["plain"],
         "Note: the suite's plain struct is the record's Fields, which needs the plain memberwise"),
    ]

    def test_what_the_helpers_cannot_take_is_refused_naming_record_and_attribute(self):
        for what, extra, settings, kinds, fragment in self.CASES:
            body = (f'[[records]]\nname = "Note"\ndoc = "A note."\n{settings}\nattributes = [\n'
                    f'  {{ name = "id", type = "text" }},\n  {{ name = "updatedAt", type = "date" }},\n'
                    f'  {extra},\n]\n')
            with self.subTest(what):
                with self.assertRaises(BaselineError) as raised:
                    fragments(body, kinds)
                self.assertIn(fragment, "\n".join(raised.exception.messages))

    def test_an_unknown_record_or_kind_is_refused(self):
        with self.assertRaisesRegex(BaselineError, "no record named Nothing"):
            fragments(REORDERED, ["json"], record="Nothing")
        with self.assertRaisesRegex(BaselineError, "unknown kind 'xml'"):
            fragments(REORDERED, ["xml"])


class FuzzDictionary(unittest.TestCase):
    def test_every_coding_key_of_the_schemas_once_in_byte_order_after_the_tokens(self):
        other = """
        [[records]]
        name = "Tag"
        doc = "A tag."
        attributes = [{ name = "id", type = "text" }, { name = "note", type = "text" },
                      { name = "createdAt", type = "date", key = "createdAt" },
                      { name = "updatedAt", type = "date" }]
        """
        with tempfile.TemporaryDirectory() as tmp:
            schemas = [load(Path(tmp), REORDERED), load(Path(tmp), other, "other.toml")]
        text = dictionary("tokens.dict", '# tokens\n"{"\n', schemas)
        entries = [line for line in text.splitlines() if not line.startswith("#")]
        self.assertEqual(entries, ['"{"', '"\\"createdAt\\":"', '"\\"id\\":"',
                                   '"\\"isFlagged\\":"', '"\\"note\\":"', '"\\"seen_at\\":"',
                                   '"\\"updated_at\\":"'])


if __name__ == "__main__":
    unittest.main()
