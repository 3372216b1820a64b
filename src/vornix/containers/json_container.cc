#include "vornix/containers/json_container.h"

#include <cmath>
#include <optional>
#include <string>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value_stack.hpp>
#include <boost/system/system_error.hpp>

#include "vornix/containers/internal/json_decoding.h"
#include "vornix/containers/internal/value_description.h"
#include "vornix/platform/text.h"

namespace vornix {
namespace {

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
    stack.push_double(internal::preciseReal(d, std::string_view(s.data(), s.size()), number_));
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
    internal::indexMembers(
        *key.record, object_,
        [](const boost::json::key_value_pair& member) { return std::string_view(member.key()); },
        [](const boost::json::key_value_pair& member) { return &member.value(); }, members_.data());
    indexed_ = key.record;
  }
  return members_[key.index];
}

std::string JsonObjectDecoder::decodeText(CodingKeyRef key) const {
  return internal::requiredText(key, find(key));
}

std::optional<std::string> JsonObjectDecoder::decodeTextIfPresent(CodingKeyRef key) const {
  return internal::optionalText(key, find(key));
}

std::optional<bool> JsonObjectDecoder::decodeBoolIfPresent(CodingKeyRef key) const {
  return internal::optionalBool(key, find(key));
}

std::optional<std::int64_t> JsonObjectDecoder::decodeInt64IfPresent(CodingKeyRef key) const {
  return internal::optionalInt64(key, find(key));
}

std::optional<double> JsonObjectDecoder::decodeDoubleIfPresent(CodingKeyRef key) const {
  return internal::optionalReal(key, find(key));
}

std::optional<Date> JsonObjectDecoder::decodeDateIfPresent(CodingKeyRef key) const {
  return internal::optionalDate(key, find(key));
}

std::optional<VornModels::AnyValue> JsonObjectDecoder::decodeAnyIfPresent(CodingKeyRef key) const {
  return internal::optionalAny(key, find(key));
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

// Parses the value at the start of `text` into `storage`, for the handler's stack to release;
// returns how many characters it took. What follows the value is left to the caller.
std::size_t parseValue(PreciseParser& parser, std::string_view text,
                       boost::json::storage_ptr storage, boost::json::error_code& error) {
  parser.reset();
  parser.handler().stack.reset(std::move(storage));
  return parser.write_some(false, text.data(), text.size(), error);
}

}  // namespace

boost::json::value parseJsonPrefix(std::string_view text, std::size_t& used,
                                   boost::json::error_code& error) {
  PreciseParser parser(internal::recordParseOptions());
  used = parseValue(parser, text, {}, error);
  return error ? boost::json::value() : parser.handler().stack.release();
}

boost::json::value parseJson(std::string_view text) {
  std::size_t used = 0;
  boost::json::error_code error;
  boost::json::value value = parseJsonPrefix(text, used, error);
  if (!error && used < text.size()) {
    error = boost::json::error::extra_data;
  }
  if (error) {
    throw boost::system::system_error(error);
  }
  return value;
}

struct JsonArrayReader::State {
  explicit State(std::string_view text) : cursor(text) {}

  internal::JsonArrayCursor cursor;
  PreciseParser parser{internal::recordParseOptions()};
  // Elements live here; a record of the usual size fits, so reading one allocates nothing.
  alignas(std::max_align_t) unsigned char buffer[32 * 1024];
  boost::json::monotonic_resource memory{buffer, sizeof buffer};
  // Declared after its memory, so destroyed before it. Moved in by construction, which keeps the
  // value in that memory (an assignment would copy it into the assignee's storage).
  std::optional<boost::json::value> element;
};

JsonArrayReader::JsonArrayReader(std::string_view text) : state_(std::make_unique<State>(text)) {}

JsonArrayReader::~JsonArrayReader() = default;

std::size_t JsonArrayReader::count() const noexcept { return state_->cursor.count(); }

const boost::json::value* JsonArrayReader::next() {
  State& s = *state_;
  if (!s.cursor.nextElement()) {
    return nullptr;
  }
  s.element.reset();
  s.memory.release();
  boost::json::error_code error;
  const std::size_t used =
      parseValue(s.parser, s.cursor.rest(), boost::json::storage_ptr(&s.memory), error);
  s.cursor.consumed(used, error);
  s.element.emplace(s.parser.handler().stack.release());
  return &*s.element;
}

const boost::json::object& requireJsonObject(const boost::json::value& value,
                                             std::string_view recordType) {
  if (!value.is_object()) {
    throw DecodingError(DecodingErrorKind::typeMismatch, std::string(recordType), std::string(),
                        internal::expectedFound("an object", internal::jsonKindName(value.kind())));
  }
  return value.get_object();
}

}  // namespace vornix
