#include "vornix/containers/internal/json_decoding.h"

#include <charconv>

#include <boost/json/error.hpp>
#include <boost/system/system_error.hpp>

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
  return "an unknown value";
}

boost::json::parse_options recordParseOptions() {
  boost::json::parse_options options;
  options.max_depth = VornModels::AnyValue::kMaxDepth + 2;
  return options;
}

double preciseReal(double boostValue, std::string_view text, std::string& parts) {
  if (!parts.empty()) {
    parts.append(text);
    text = parts;
  }
  double exact = 0;
  const std::from_chars_result read =
      std::from_chars(text.data(), text.data() + text.size(), exact);
  parts.clear();
  // A number beyond the range of a double keeps Boost's value (an infinity, or zero), which the
  // decoders then reject or take as it is.
  return read.ec == std::errc() ? exact : boostValue;
}

void throwMismatch(CodingKeyRef key, std::string_view expected, boost::json::kind found) {
  throw DecodingError(DecodingErrorKind::typeMismatch, key,
                      expectedFound(expected, jsonKindName(found)));
}

JsonArrayCursor::JsonArrayCursor(std::string_view text) : text_(text) {
  skipBlanks();
  if (position_ == text_.size() || text_[position_] != '[') {
    fail(boost::json::error::syntax);
  }
  ++position_;
}

bool JsonArrayCursor::nextElement() {
  if (failure_) {
    throw boost::system::system_error(failure_);
  }
  if (finished_) {
    return false;
  }
  skipBlanks();
  if (position_ == text_.size()) {
    fail(boost::json::error::incomplete);
  }
  if (text_[position_] == ']') {
    ++position_;
    skipBlanks();
    finished_ = true;
    if (position_ < text_.size()) {
      fail(boost::json::error::extra_data);
    }
    return false;
  }
  if (count_ > 0) {
    if (text_[position_] != ',') {
      fail(boost::json::error::syntax);
    }
    ++position_;
    skipBlanks();
  }
  ++count_;
  return true;
}

void JsonArrayCursor::consumed(std::size_t used, const boost::system::error_code& error) {
  position_ += used;
  if (error) {
    failure_ = error;
    throw boost::system::system_error(error);
  }
}

void JsonArrayCursor::fail(boost::json::error error) {
  failure_ = boost::json::make_error_code(error);
  throw boost::system::system_error(failure_);
}

void JsonArrayCursor::skipBlanks() noexcept {
  while (position_ < text_.size()) {
    const char c = text_[position_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      break;
    }
    ++position_;
  }
}

}  // namespace vornix::internal
