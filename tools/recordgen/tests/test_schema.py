"""Schema validation: a bad schema stops generation with a message naming record and attribute;
the test-only schema generates exactly the checked-in golden files."""

from __future__ import annotations

import io
import tempfile
import textwrap
import unittest
from contextlib import redirect_stderr
from pathlib import Path

from recordgen.__main__ import ExitCode, main
from recordgen.emit_cpp import emit
from recordgen.schema import SchemaError, camel_case_to_snake_case, load_schema

REPO = Path(__file__).resolve().parents[3]
GOLDEN = REPO / "tests" / "schemas" / "golden"

GOOD_RECORD = """
[[records]]
name = "Note"
doc = "A note."
attributes = [
  { name = "id", type = "text" },
  { name = "updatedAt", type = "date" },
]
"""

# (what is wrong, record entry or schema text, expected message fragment)
BAD_SCHEMAS = [
    ("unknown type", """
[[records]]
name = "Note"
doc = "A note."
attributes = [{ name = "id", type = "text" }, { name = "title", type = "txt" },
              { name = "updatedAt", type = "date" }]
""", 'Note.title: unknown type "txt"'),
    ("id not first", """
[[records]]
name = "Note"
doc = "A note."
attributes = [{ name = "title", type = "text" }, { name = "id", type = "text" },
              { name = "updatedAt", type = "date" }]
""", "Note.id: the first attribute must be"),
    ("duplicate key", """
[[records]]
name = "Note"
doc = "A note."
attributes = [{ name = "id", type = "text" }, { name = "userId", type = "text" },
              { name = "userID", type = "text", key = "user_id" }, { name = "updatedAt", type = "date" }]
""", 'Note.userID: key "user_id" is already the key of userId'),
    ("unknown setting", """
[[records]]
name = "Note"
doc = "A note."
lokal_only = true
attributes = [{ name = "id", type = "text" }, { name = "updatedAt", type = "date" }]
""", 'Note: unknown setting "lokal_only"'),
    ("key order incomplete", """
[[records]]
name = "Note"
doc = "A note."
key_order = ["id"]
attributes = [{ name = "id", type = "text" }, { name = "updatedAt", type = "date" }]
""", "Note.key_order: must list every coded attribute exactly once"),
    ("text_or_json on a boolean", """
[[records]]
name = "Note"
doc = "A note."
attributes = [{ name = "id", type = "text" }, { name = "flag", type = "bool", decode = "text_or_json" },
              { name = "updatedAt", type = "date" }]
""", "Note.flag: the text_or_json rule applies to text attributes only"),
    ("bad column type", """
[[records]]
name = "Note"
doc = "A note."
attributes = [{ name = "id", type = "text" }, { name = "flag", type = "bool", column = "blob" },
              { name = "updatedAt", type = "date" }]
""", 'Note.flag: unknown column type "blob"'),
    ("file key not coded", """
[[records]]
name = "Note"
doc = "A note."
file_keys = ["picture"]
changeable = ["picture"]
attributes = [{ name = "id", type = "text" }, { name = "picture", type = "text", coded = false },
              { name = "updatedAt", type = "date" }]
""", "Note.picture: a file key must be a coded text attribute"),
    ("keyword", """
[[records]]
name = "Note"
doc = "A note."
attributes = [{ name = "id", type = "text" }, { name = "default", type = "text" },
              { name = "updatedAt", type = "date" }]
""", 'Note.default: "default" is a C++ keyword'),
    ("omitted but not changeable", """
[[records]]
name = "Note"
doc = "A note."
init_omit = ["title"]
attributes = [{ name = "id", type = "text" }, { name = "title", type = "text" },
              { name = "updatedAt", type = "date" }]
""", "Note.title: an attribute left out of the initialiser must be changeable"),
    ("missing doc", """
[[records]]
name = "Note"
attributes = [{ name = "id", type = "text" }, { name = "updatedAt", type = "date" }]
""", "Note: doc: every record needs a short description"),
    ("twice", GOOD_RECORD + GOOD_RECORD, "Note: record declared twice"),
]


def write_schema(folder: Path, body: str) -> str:
    path = folder / "src" / "vornix" / "bad" / "schema.toml"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text('namespace = "Bad"\n' + textwrap.dedent(body), encoding="utf-8")
    return "src/vornix/bad/schema.toml"


class BadSchemas(unittest.TestCase):
    def test_each_bad_schema_is_rejected_with_a_message_naming_record_and_attribute(self):
        for what, body, fragment in BAD_SCHEMAS:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                relative = write_schema(Path(tmp), body)
                stderr = io.StringIO()
                with redirect_stderr(stderr):
                    status = main(["--source-root", tmp, "--out", str(Path(tmp) / "out"), relative])
                self.assertEqual(status, ExitCode.SCHEMA_ERROR)
                self.assertIn(f"{relative}: {fragment}", stderr.getvalue())
                self.assertFalse((Path(tmp) / "out").exists(), "nothing is written on error")

    def test_all_errors_are_reported_together(self):
        with tempfile.TemporaryDirectory() as tmp:
            relative = write_schema(Path(tmp), BAD_SCHEMAS[0][1] + BAD_SCHEMAS[3][1].replace("Note", "Other"))
            with self.assertRaises(SchemaError) as caught:
                load_schema(Path(tmp), relative)
            self.assertEqual(len(caught.exception.messages), 2)


class SnakeCase(unittest.TestCase):
    def test_word_boundaries(self):
        for name, expected in [("featureActionId", "feature_action_id"), ("deviceID", "device_id"),
                               ("appleIDFA", "apple_idfa"), ("nameUS", "name_us"), ("isRTL", "is_rtl"),
                               ("bcp47", "bcp47"), ("id", "id")]:
            self.assertEqual(camel_case_to_snake_case(name), expected)


class Golden(unittest.TestCase):
    def test_sample_schema_generates_the_checked_in_files(self):
        schema = load_schema(REPO, "tests/schemas/sample.toml")
        command = (
            "PYTHONPATH=tools python3 -m recordgen --source-root . --out build/<preset>/generated "
            "tests/schemas/sample.toml")
        for generated in emit(schema, command):
            golden = GOLDEN / Path(generated.path).name
            with self.subTest(generated.path):
                self.assertTrue(golden.exists(), f"missing {golden}; refresh with: tools/recordgen/refresh_golden.sh")
                self.assertEqual(generated.text, golden.read_text(encoding="utf-8"),
                                 f"{golden.name} is out of date; refresh with: tools/recordgen/refresh_golden.sh")

    def test_record_list_of_the_sample_schema_is_the_checked_in_file(self):
        with tempfile.TemporaryDirectory() as out:
            status = main(["--record-list", "tests/schemas/all_record_types.h", "--list-namespace",
                           "VornSample", "--source-root", str(REPO), "--out", out,
                           "tests/schemas/sample.toml"])
            self.assertEqual(status, ExitCode.OK)
            text = (Path(out) / "tests/schemas/all_record_types.h").read_text(encoding="utf-8")
        golden = GOLDEN / "all_record_types.h"
        self.assertEqual(text, golden.read_text(encoding="utf-8"),
                         f"{golden.name} is out of date; refresh with: tools/recordgen/refresh_golden.sh")


if __name__ == "__main__":
    unittest.main()
