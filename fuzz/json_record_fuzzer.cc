// JSON text to every record type. The first input line names the record type
// ("VornUserCore.App"), the rest is JSON text. Text that parses and decodes must re-encode, and
// the encoded object, written as JSON text and read back, must decode to an equal record that
// hashes alike and encodes to the same text; a key-value object must carry it unchanged too.
// Encoding writes exactly the coding keys that held a value in the input. Failing is allowed
// only with a parse error or the container's DecodingError. The same text twice in an array, read
// by decodeJsonArray, must give the same record twice, or the same failure, also when the reader
// gets the text in pieces; the text writer writes what compactJson makes of the encoded object.
#include <boost/json/serialize.hpp>
#include <boost/system/system_error.hpp>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "vornix/containers/json_container.h"
#include "vornix/containers/key_value_object.h"
#include "vornix/platform/any_value.h"

namespace {

using vornix::fuzz::require;

struct Entry {
  std::string_view typeName;
  void (*check)(const boost::json::object& input, std::string_view text);
  void (*checkNotJson)(std::string_view text);
};

// Text that parseJson refuses is refused by the record reader too, whichever of its paths reads
// it, with the same error when it is one line.
template <class Record>
void checkNotJson(std::string_view text) {
  if (text.find('\n') != std::string_view::npos ||
      text.find_first_not_of(" \t\r") == std::string_view::npos) {
    return;  // more than one line, or a blank line, which JSON lines skip
  }
  vornix::JsonRecordReader reader(text, Record::kRecordKeys, vornix::JsonTextForm::lines);
  try {
    Record record = vornix::internal::JsonRecordAccess::blank<Record>();
    while (reader.nextRecord(record)) {
    }
    vornix::fuzz::fail("the record reader refuses what parseJson refuses", text);
  } catch (const boost::system::system_error&) {
    // the parser's error: as expected
  } catch (const vornix::DecodingError&) {
    vornix::fuzz::fail("the record reader parses only what parseJson parses", text);
  }
}

// Every coding key that holds a value in `input` is in `encoded`, and nothing else is.
void checkKeys(const vornix::RecordKeys& keys, const boost::json::object& input,
               const boost::json::object& encoded, std::string_view detail) {
  std::size_t present = 0;
  for (const vornix::KeyInfo& key : keys.keys) {
    const boost::json::value* in = input.if_contains(key.text);
    const bool held = in != nullptr && !in->is_null();
    require(held == encoded.contains(key.text), "encoding writes exactly the keys given", detail);
    present += held ? 1 : 0;
  }
  require(present == encoded.size(), "encoding writes only coding keys", detail);
}

template <class Record>
void checkArrayReading(const std::optional<Record>& decoded, std::string_view text) {
  const std::string array = "[" + std::string(text) + ",\n" + std::string(text) + "]";
  try {
    const std::vector<Record> records = vornix::decodeJsonArray<Record>(array);
    require(decoded.has_value(), "the array reader fails where decoding the object fails", array);
    require(records.size() == 2 && records[0] == *decoded && records[1] == *decoded,
            "the array reader gives the record of each element", array);
  } catch (const vornix::DecodingError& error) {
    require(!decoded.has_value(), "the array reader decodes what decoding the object decodes",
            array + "\n" + error.what());
  } catch (const boost::system::system_error& error) {
    vornix::fuzz::fail("the array reader parses every element that parses alone",
                       array + "\n" + error.what());
  }
  // The same array read from a source five characters at a time.
  std::size_t offset = 0;
  vornix::JsonRecordReader reader(
      [&](char* buffer, std::size_t size) {
        const std::size_t count = std::min({size, std::size_t{5}, array.size() - offset});
        array.copy(buffer, count, offset);
        offset += count;
        return count;
      },
      Record::kRecordKeys, vornix::JsonTextForm::array);
  try {
    std::size_t count = 0;
    while (const vornix::KeyedDecodingContainer* object = reader.next()) {
      require(Record::decode(*object) == *decoded, "reading in pieces gives each record", array);
      ++count;
    }
    require(decoded.has_value() && count == 2, "reading in pieces reads both elements", array);
  } catch (const vornix::DecodingError& error) {
    require(!decoded.has_value(), "reading in pieces decodes what decoding the object decodes",
            array + "\n" + error.what());
  } catch (const boost::system::system_error& error) {
    vornix::fuzz::fail("reading in pieces parses what reading whole parses",
                       array + "\n" + error.what());
  }
}

template <class Record>
void checkRecord(const boost::json::object& input, std::string_view sourceText) {
  std::optional<Record> decoded;
  try {
    decoded.emplace(vornix::decodeJson<Record>(input));
  } catch (const vornix::DecodingError&) {
    // the container's own error: an allowed end
  }
  checkArrayReading(decoded, sourceText);
  if (!decoded) {
    return;
  }
  const boost::json::object encoded = vornix::encodeJson(*decoded);
  const std::string text = boost::json::serialize(encoded);
  require(vornix::encodeJsonText(*decoded) == VornModels::compactJson(encoded),
          "the text writer writes the compact JSON of the encoded object", text);
  checkKeys(codingKeyTable(typename Record::CodingKeys{}), input, encoded, text);

  std::optional<Record> again;
  try {
    again.emplace(vornix::decodeJson<Record>(vornix::parseJson(text)));
  } catch (const std::exception& error) {
    vornix::fuzz::fail("the encoded JSON text decodes again", text + "\n" + error.what());
  }
  require(*again == *decoded, "the JSON round trip gives an equal record", text);
  require(std::hash<Record>{}(*again) == std::hash<Record>{}(*decoded),
          "equal records hash alike", text);
  require(boost::json::serialize(vornix::encodeJson(*again)) == text,
          "the record read back encodes to the same text", text);

  vornix::KeyValueObject dictionary;
  vornix::KeyValueObjectEncoder toDictionary(dictionary);
  decoded->encode(toDictionary);
  require(Record::decode(vornix::KeyValueObjectDecoder(dictionary)) == *decoded,
          "the key-value object round trip gives an equal record", text);
}

const std::vector<Entry>& entries() {
  static const std::vector<Entry> all = vornix::fuzz::recordEntries<Entry>([](auto tag) {
    using Record = typename decltype(tag)::type;
    return Entry{Record::kTypeName, &checkRecord<Record>, &checkNotJson<Record>};
  });
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vornix::fuzz::ByteReader input(data, size);
  const Entry* named = vornix::fuzz::entryNamed(entries(), input);
  if (named == nullptr) {
    return 0;
  }
  const Entry& entry = *named;
  const std::string_view text = input.rest();
  boost::json::value parsed;
  try {
    parsed = vornix::parseJson(text);
  } catch (const boost::system::system_error&) {
    entry.checkNotJson(text);
    return 0;
  }
  if (!parsed.is_object()) {
    // A non-object is the container's type mismatch, naming the record type.
    try {
      (void)vornix::requireJsonObject(parsed, entry.typeName);
      vornix::fuzz::fail("a non-object is rejected");
    } catch (const vornix::DecodingError& error) {
      require(error.kind() == vornix::DecodingErrorKind::typeMismatch &&
                  error.recordType() == entry.typeName,
              "a non-object is a type mismatch naming the record type", error.what());
    }
    return 0;
  }
  entry.check(parsed.get_object(), text);
  return 0;
}
