/*
 * Gives parser kinds the wording used in decoding errors, limits how deep a record may nest, and
 * reads reals again with std::from_chars, so that a double written in shortest form comes back as
 * itself.
 */
#include "vornix/containers/internal/json_decoding.h"

#include <charconv>


namespace vornix::internal {

std::string_view jsonKindName(boost::json::kind kind) noexcept {
  switch (kind) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "a boolean";
    case boost::json::kind::int64: return "an integer";
    case boost::json::kind::uint64: return "an integer beyond the 64-bit signed range";
    case boost::json::kind::double_: return "a real number";
    case boost::json::kind::string: return "text";
    case boost::json::kind::array: return "an array";
    case boost::json::kind::object: return "an object";
  }
  // Reached only by a value that is none of the enumerators.
  return "an unknown value";
}

boost::json::parse_options recordParseOptions() {
  boost::json::parse_options options;
  options.max_depth = VornModels::AnyValue::kMaxDepth + 2;
  return options;
}

double preciseReal(double boostValue, std::string_view text, std::string& parts) {
  // Holds something only when the number came in pieces, `text` being the last: "1.2" here and
  // "5e3" there are read as "1.25e3".
  if (!parts.empty()) {
    parts.append(text);
    text = parts;
  }
  double exact = 0;
  const std::from_chars_result read =
      std::from_chars(text.data(), text.data() + text.size(), exact);
  // Cleared only after the read, since `text` may view this buffer; digits left here would be put
  // before the next number's.
  parts.clear();
  // A number beyond the range of a double keeps Boost's value (an infinity, or zero), which the
  // decoders then reject or take as it is.
  return read.ec == std::errc() ? exact : boostValue;
}

void throwMismatch(CodingKeyRef key, std::string_view expected, boost::json::kind found) {
  throw DecodingError(DecodingErrorKind::typeMismatch, key,
                      expectedFound(expected, jsonKindName(found)));
}

void throwUnknownKey(const RecordKeys& keys, std::string_view key) {
  throw DecodingError(DecodingErrorKind::dataCorrupted, std::string(keys.recordType),
                      std::string(key),
                      "the record type has no such key (unknown keys are refused)");
}

}  // namespace vornix::internal
