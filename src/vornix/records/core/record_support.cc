/*
 * Turns an attribute that may arrive as text or as another JSON value into text, and formats a
 * coding key for display.
 */
#include "vornix/records/core/record_support.h"

namespace vornix {

std::optional<std::string> decodeTextOrJsonIfPresent(const KeyedDecodingContainer& from,
                                                     CodingKeyRef key) {
  std::optional<VornModels::AnyValue> value = from.decodeAnyIfPresent(key);
  if (!value.has_value() || value->isNull()) {
    return std::nullopt;
  }
  // Text has to return before the JSON step, which would put quotes around it.
  if (value->isText()) {
    return std::string(value->text());
  }
  try {
    return value->sortedCompactJson();
  } catch (const VornModels::AnyValueError& error) {
    throw DecodingError(DecodingErrorKind::dataCorrupted, key, error.what());
  }
}

std::string codingKeyDescription(CodingKeyRef key) {
  std::string text = "CodingKeys(stringValue: \"";
  text.append(key.text()).append("\", intValue: nil)");
  return text;
}

}  // namespace vornix
