#include "vornix/containers/internal/flat_object_reader.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "vornix/containers/internal/json_decoding.h"
#include "vornix/containers/internal/value_description.h"
#include "vornix/platform/text.h"

namespace vornix::internal {

bool FlatObjectReader::validUtf8(std::string_view text) noexcept {
  return text::isValidUtf8(text);
}

// A key that is none of the coding keys: plain ASCII only (escapes and other characters are the
// general parser's).
bool FlatObjectReader::readUnknownKey(std::string_view& key) noexcept {
  const char* const start = at_;
  while (at_ != end_ && *at_ != '"') {
    const auto byte = static_cast<unsigned char>(*at_);
    if (byte < 0x20 || byte == '\\' || byte >= 0x80) {
      return false;
    }
    ++at_;
  }
  if (at_ == end_) {
    return false;
  }
  key = std::string_view(start, static_cast<std::size_t>(at_ - start));
  ++at_;
  return true;
}

bool FlatObjectReader::scanBool(bool& flag) noexcept {
  if (passLiteral("true")) {
    flag = true;
    return true;
  }
  if (passLiteral("false")) {
    flag = false;
    return true;
  }
  return false;
}

// Integers of up to 18 digits (other than -0) are int64, numbers with a fraction or an exponent
// reals, read with correct rounding; the rest (-0, longer integers, reals beyond a double's
// range, exponents of more than four digits, numbers of more than 64 characters) are left to the
// general parser, which decides their kind or refuses them.
bool FlatObjectReader::scanNumber(ParsedValue& number) {
  constexpr std::ptrdiff_t kLongestNumber = 64;
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const auto passDigits = [&] {
    const char* const start = at_;
    while (at_ != end_ && isDigit(*at_)) {
      ++at_;
    }
    return at_ != start;
  };
  const char* const start = at_;
  const bool negative = *at_ == '-';
  if (negative) {
    ++at_;
  }
  const char* const digits = at_;
  if (at_ == end_ || !isDigit(*at_)) {
    return false;
  }
  if (*at_ == '0') {
    ++at_;
  } else {
    passDigits();
  }
  const auto integerDigits = static_cast<std::size_t>(at_ - digits);
  bool integer = true;
  if (at_ != end_ && *at_ == '.') {
    integer = false;
    ++at_;
    if (!passDigits()) {
      return false;
    }
  }
  if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
    integer = false;
    ++at_;
    if (at_ != end_ && (*at_ == '+' || *at_ == '-')) {
      ++at_;
    }
    const char* const exponent = at_;
    // The general parser refuses an exponent too large for its counter; one of more than four
    // digits is left to it.
    if (!passDigits() || at_ - exponent > 4) {
      return false;
    }
  }
  if (at_ == end_) {
    return false;  // the number may go on in text not yet read
  }
  if (at_ - start > kLongestNumber) {
    return false;  // far longer than any double needs: the general parser's
  }
  if (integer) {
    if (integerDigits > 18) {
      return false;
    }
    std::int64_t value = 0;
    for (const char* digit = digits; digit != at_; ++digit) {
      value = value * 10 + (*digit - '0');
    }
    if (negative && value == 0) {
      return false;
    }
    number.kind = boost::json::kind::int64;
    number.integer = negative ? -value : value;
    return true;
  }
  double real = 0;
  const std::from_chars_result read = std::from_chars(start, at_, real);
  if (read.ec != std::errc() || read.ptr != at_ || !std::isfinite(real)) {
    return false;
  }
  number.kind = boost::json::kind::double_;
  number.real = real;
  return true;
}

bool FlatObjectReader::read(ParsedValue& value) {
  switch (*at_) {
    case '"': value.kind = boost::json::kind::string; return scanText(value.text);
    case 't':
    case 'f': value.kind = boost::json::kind::bool_; return scanBool(value.boolean);
    case 'n': value.kind = boost::json::kind::null; return passNull();
    default: return scanNumber(value);
  }
}

bool FlatObjectReader::read(std::optional<bool>& flag) {
  if (passNull()) {
    flag.reset();
    return true;
  }
  bool found = false;
  if (!scanBool(found)) {
    return false;
  }
  flag = found;
  return true;
}

bool FlatObjectReader::read(std::optional<std::int64_t>& number) {
  if (passNull()) {
    number.reset();
    return true;
  }
  ParsedValue found;
  if (!scanNumber(found) || found.kind != boost::json::kind::int64) {
    return false;
  }
  number = found.integer;
  return true;
}

bool FlatObjectReader::read(std::optional<double>& number) {
  if (passNull()) {
    number.reset();
    return true;
  }
  ParsedValue found;
  if (!scanNumber(found)) {
    return false;
  }
  if (found.kind == boost::json::kind::double_) {
    number = found.real;
    return true;
  }
  if (found.integer < -kMaxExactInteger || found.integer > kMaxExactInteger) {
    return false;
  }
  number = static_cast<double>(found.integer);
  return true;
}

bool FlatObjectReader::read(std::optional<Date>& date) {
  if (passNull()) {
    date.reset();
    return true;
  }
  std::string_view text;
  if (!scanText(text)) {
    return false;
  }
  const std::optional<Date> parsed = Date::parse(text);
  if (!parsed || !isWritableDate(*parsed)) {
    return false;
  }
  date = parsed;
  return true;
}

}  // namespace vornix::internal
