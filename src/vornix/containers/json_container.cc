#include "vornix/containers/json_container.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value_stack.hpp>
#include <boost/system/system_error.hpp>

#include "vornix/containers/internal/value_description.h"
#include "vornix/platform/text.h"

namespace vornix {
namespace {

// Largest magnitude up to which every integer is exactly a double.
constexpr std::int64_t kMaxExactInteger = std::int64_t{1} << 53;

std::string_view jsonKindName(const boost::json::value& value) noexcept {
  switch (value.kind()) {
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

[[noreturn]] void throwMismatch(CodingKeyRef key, std::string_view expected,
                                const boost::json::value& found) {
  throw DecodingError(DecodingErrorKind::typeMismatch, key,
                      internal::expectedFound(expected, jsonKindName(found)));
}

// Builds values as boost::json::parser does, except for numbers with a fraction or an exponent:
// Boost.JSON 1.81 reads some of those one unit in the last place off, so a real written in
// shortest form would not read back as itself. Their text is read again with std::from_chars,
// which rounds correctly. A number beyond the range of a double keeps Boost's value (an infinity,
// or zero), which the decoders then reject or take as it is.
class PreciseNumberHandler {
 public:
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  boost::json::value_stack stack;

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_object_begin(boost::json::error_code&) { return true; }
  bool on_object_end(std::size_t n, boost::json::error_code&) {
    stack.push_object(n);
    return true;
  }
  bool on_array_begin(boost::json::error_code&) { return true; }
  bool on_array_end(std::size_t n, boost::json::error_code&) {
    stack.push_array(n);
    return true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    stack.push_chars(s);
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    stack.push_key(s);
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    stack.push_chars(s);
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    stack.push_string(s);
    return true;
  }
  bool on_number_part(boost::json::string_view s, boost::json::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, boost::json::string_view, boost::json::error_code&) {
    number_.clear();
    stack.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code&) {
    number_.clear();
    stack.push_uint64(u);
    return true;
  }
  bool on_double(double d, boost::json::string_view s, boost::json::error_code&) {
    // A whole text arrives in one part: read it where it is, without copying it.
    std::string_view text(s.data(), s.size());
    if (!number_.empty()) {
      number_.append(text);
      text = number_;
    }
    double exact = 0;
    const std::from_chars_result read =
        std::from_chars(text.data(), text.data() + text.size(), exact);
    stack.push_double(read.ec == std::errc() ? exact : d);
    number_.clear();
    return true;
  }
  bool on_bool(bool b, boost::json::error_code&) {
    stack.push_bool(b);
    return true;
  }
  bool on_null(boost::json::error_code&) {
    stack.push_null();
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

 private:
  std::string number_;  // the text of a number that arrived in parts
};

// Writes a member in place, in the object's storage; a key written twice keeps the last value.
template <class T>
void putMember(boost::json::object& target, std::string_view key, const T& value) {
  const auto [member, inserted] = target.emplace(key, value);
  if (!inserted) {
    member->value() = boost::json::value(value, target.storage());
  }
}

}  // namespace

const boost::json::value* JsonObjectDecoder::find(CodingKeyRef key) const noexcept {
  if (key.record->keys.size() > kIndexedKeys) {
    const auto found = object_.find(key.text());
    return found == object_.end() ? nullptr : &found->value();
  }
  if (indexed_ != key.record) {
    index(*key.record);
  }
  return members_[key.index];
}

void JsonObjectDecoder::index(const RecordKeys& record) const noexcept {
  const auto& keys = record.keys;
  std::fill_n(members_.begin(), keys.size(), nullptr);
  // Members mostly come in coding-key order, some keys left out (the backend writes its columns in
  // order, encodeJson writes key order), so the search for a member's key starts after the key of
  // the member before. Object keys are unique, and members under other keys are passed over.
  std::size_t hint = 0;
  for (const boost::json::key_value_pair& member : object_) {
    const std::string_view text = member.key();
    for (std::size_t step = 0; step < keys.size(); ++step) {
      const std::size_t candidate = (hint + step) % keys.size();
      if (keys[candidate].text == text) {
        members_[candidate] = &member.value();
        hint = candidate + 1;
        break;
      }
    }
  }
  indexed_ = &record;
}

const boost::json::value* JsonObjectDecoder::present(CodingKeyRef key) const noexcept {
  const boost::json::value* value = find(key);
  if (value == nullptr || value->is_null()) {
    return nullptr;
  }
  return value;
}

std::string JsonObjectDecoder::decodeText(CodingKeyRef key) const {
  const boost::json::value* value = find(key);
  if (value == nullptr) {
    throw DecodingError(DecodingErrorKind::keyNotFound, key, "the key is missing");
  }
  if (value->is_null()) {
    throw DecodingError(DecodingErrorKind::valueNotFound, key, "expected text, found null");
  }
  if (!value->is_string()) {
    throwMismatch(key, "text", *value);
  }
  const boost::json::string& text = value->get_string();
  return std::string(text.data(), text.size());
}

std::optional<std::string> JsonObjectDecoder::decodeTextIfPresent(CodingKeyRef key) const {
  const boost::json::value* value = present(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    throwMismatch(key, "text", *value);
  }
  const boost::json::string& text = value->get_string();
  return std::string(text.data(), text.size());
}

std::optional<bool> JsonObjectDecoder::decodeBoolIfPresent(CodingKeyRef key) const {
  const boost::json::value* value = present(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_bool()) {
    throwMismatch(key, "a boolean", *value);
  }
  return value->get_bool();
}

std::optional<std::int64_t> JsonObjectDecoder::decodeInt64IfPresent(CodingKeyRef key) const {
  const boost::json::value* value = present(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_int64()) {
    throwMismatch(key, "an integer", *value);
  }
  return value->get_int64();
}

std::optional<double> JsonObjectDecoder::decodeDoubleIfPresent(CodingKeyRef key) const {
  const boost::json::value* value = present(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  switch (value->kind()) {
    case boost::json::kind::double_:
      if (!std::isfinite(value->get_double())) {
        // Only a number beyond the range of a double parses to an infinity.
        throw DecodingError(DecodingErrorKind::typeMismatch, key,
                            "the number is beyond the range of a real number");
      }
      return value->get_double();
    case boost::json::kind::int64: {
      const std::int64_t number = value->get_int64();
      if (number >= -kMaxExactInteger && number <= kMaxExactInteger) {
        return static_cast<double>(number);
      }
      break;
    }
    case boost::json::kind::uint64: break;
    default: throwMismatch(key, "a real number", *value);
  }
  throw DecodingError(DecodingErrorKind::typeMismatch, key,
                      "the integer cannot be held exactly by a real number");
}

std::optional<Date> JsonObjectDecoder::decodeDateIfPresent(CodingKeyRef key) const {
  const boost::json::value* value = present(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    throwMismatch(key, "a date text", *value);
  }
  const boost::json::string& text = value->get_string();
  return internal::parseDateOrThrow(key, std::string_view(text.data(), text.size()));
}

std::optional<VornModels::AnyValue> JsonObjectDecoder::decodeAnyIfPresent(CodingKeyRef key) const {
  const boost::json::value* value = present(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  return internal::makeAnyValueOrThrow(key, *value);
}

void JsonObjectEncoder::encodeText(CodingKeyRef key, std::string_view value) {
  if (!text::isValidUtf8(value)) {
    // Boost.JSON would write the bytes as they are, and no JSON reader would take the text back.
    throw EncodingError(key, "JSON text must be UTF-8, and the value is not");
  }
  putMember(target_, key.text(), value);
}

void JsonObjectEncoder::encodeBool(CodingKeyRef key, bool value) {
  putMember(target_, key.text(), value);
}

void JsonObjectEncoder::encodeInt64(CodingKeyRef key, std::int64_t value) {
  putMember(target_, key.text(), value);
}

void JsonObjectEncoder::encodeDouble(CodingKeyRef key, double value) {
  if (!std::isfinite(value)) {
    throw EncodingError(key, "JSON cannot hold a real number that is not finite");
  }
  putMember(target_, key.text(), value);
}

void JsonObjectEncoder::encodeDate(CodingKeyRef key, Date value) {
  putMember(target_, key.text(), std::string_view(internal::formatDateOrThrow(key, value)));
}

void JsonObjectEncoder::encodeAny(CodingKeyRef key, const VornModels::AnyValue& value) {
  putMember(target_, key.text(), value.json());
}

namespace {

using PreciseParser = boost::json::basic_parser<PreciseNumberHandler>;

boost::json::parse_options recordParseOptions() {
  boost::json::parse_options options;
  // The record object, plus one level more than an any value may hold, so that too deep a value
  // reaches the any-value check and is reported under its key.
  options.max_depth = VornModels::AnyValue::kMaxDepth + 2;
  return options;
}

// Parses the value at the start of `text` into `storage`, for the handler's stack to release;
// returns how many characters it took. What follows the value is left to the caller.
std::size_t parseValue(PreciseParser& parser, std::string_view text,
                       boost::json::storage_ptr storage) {
  parser.reset();
  parser.handler().stack.reset(std::move(storage));
  boost::json::error_code error;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), error);
  if (error) {
    throw boost::system::system_error(error);
  }
  return used;
}

bool isJsonBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

boost::json::value parseJson(std::string_view text) {
  PreciseParser parser(recordParseOptions());
  if (parseValue(parser, text, {}) < text.size()) {
    throw boost::system::system_error(boost::json::error::extra_data);
  }
  return parser.handler().stack.release();
}

struct JsonArrayReader::Parser {
  PreciseParser parser{recordParseOptions()};
  // Elements live here; a record of the usual size fits, so reading one allocates nothing.
  alignas(std::max_align_t) unsigned char buffer[32 * 1024];
  boost::json::monotonic_resource memory{buffer, sizeof buffer};
  // Declared after its memory, so destroyed before it. Moved in by construction, which keeps the
  // value in that memory (an assignment would copy it into the assignee's storage).
  std::optional<boost::json::value> element;
};

JsonArrayReader::JsonArrayReader(std::string_view text)
    : text_(text), parser_(std::make_unique<Parser>()) {
  skipBlanks();
  if (position_ == text_.size() || text_[position_] != '[') {
    throw boost::system::system_error(boost::json::error::syntax);
  }
  ++position_;
  skipBlanks();
  if (position_ < text_.size() && text_[position_] == ']') {
    finish();
  }
}

JsonArrayReader::~JsonArrayReader() = default;

void JsonArrayReader::skipBlanks() noexcept {
  while (position_ < text_.size() && isJsonBlank(text_[position_])) {
    ++position_;
  }
}

void JsonArrayReader::finish() {
  ++position_;  // ']'
  skipBlanks();
  finished_ = true;
  if (position_ < text_.size()) {
    throw boost::system::system_error(boost::json::error::extra_data);
  }
}

const boost::json::value* JsonArrayReader::next() {
  if (failure_) {
    throw boost::system::system_error(failure_);
  }
  if (finished_) {
    return nullptr;
  }
  try {
    return readElement();
  } catch (const boost::system::system_error& error) {
    // Where the text went wrong stays wrong: later calls fail the same way.
    failure_ = error.code();
    throw;
  }
}

const boost::json::value* JsonArrayReader::readElement() {
  if (count_ > 0) {
    skipBlanks();
    if (position_ == text_.size()) {
      throw boost::system::system_error(boost::json::error::incomplete);
    }
    if (text_[position_] == ']') {
      finish();
      return nullptr;
    }
    if (text_[position_] != ',') {
      throw boost::system::system_error(boost::json::error::syntax);
    }
    ++position_;
  }
  Parser& p = *parser_;
  p.element.reset();
  p.memory.release();
  position_ += parseValue(p.parser, text_.substr(position_), boost::json::storage_ptr(&p.memory));
  p.element.emplace(p.parser.handler().stack.release());
  ++count_;
  return &*p.element;
}

const boost::json::object& requireJsonObject(const boost::json::value& value,
                                             std::string_view recordType) {
  if (!value.is_object()) {
    throw DecodingError(DecodingErrorKind::typeMismatch, std::string(recordType), std::string(),
                        internal::expectedFound("an object", jsonKindName(value)));
  }
  return value.get_object();
}

}  // namespace vornix
