#include "vornix/containers/internal/value_description.h"

#include <utility>

namespace vornix::internal {
namespace {

// Long values are cut in messages so an error line stays readable.
constexpr std::size_t kQuotedLimit = 64;

std::string quoted(std::string_view text) {
  std::string out = "\"";
  out.append(text.substr(0, kQuotedLimit));
  if (text.size() > kQuotedLimit) {
    out.append("...");
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string expectedFound(std::string_view expected, std::string_view found) {
  std::string message = "expected ";
  message.append(expected).append(", found ").append(found);
  return message;
}

Date parseDateOrThrow(CodingKeyRef key, std::string_view text) {
  if (std::optional<Date> date = Date::parse(text)) {
    return *date;
  }
  throw DecodingError(DecodingErrorKind::dataCorrupted, key,
                      "expected an RFC 3339 date, found " + quoted(text));
}

std::string formatDateOrThrow(CodingKeyRef key, Date date) {
  if (std::optional<std::string> text = date.toRfc3339()) {
    return std::move(*text);
  }
  throw EncodingError(key, "the date lies outside the years 0000 to 9999");
}

VornModels::AnyValue makeAnyValueOrThrow(CodingKeyRef key, boost::json::value value) {
  try {
    return VornModels::AnyValue(std::move(value));
  } catch (const VornModels::AnyValueError& error) {
    throw DecodingError(DecodingErrorKind::dataCorrupted, key, error.what());
  }
}

}  // namespace vornix::internal
