/*
 * Converts message attributes between JSON and optional C++ values, with one set of helpers for
 * each of Boost.JSON, nlohmann::json, simdjson's DOM and a plain string buffer. The per-attribute
 * lines included further down build on these helpers. A reader looks the key up, gives
 * std::nullopt for a missing or null one, and checks the type before taking the value; the
 * required-text readers reject both cases instead. A writer adds nothing for an empty optional.
 * Helpers report a bad key or value through fail, and dates go through parseDate and formatDate,
 * defined at the end because the on-demand baseline links to them too.
 */
#include "bench/json_baselines.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "bench/internal/baseline_checks.h"
#include "vornix/platform/any_value.h"
#include "vornix/platform/text.h"

namespace vornix::bench {
namespace {

using internal::fail;
using internal::formatDate;
using internal::parseDate;

// --- Boost.JSON --------------------------------------------------------------------------------

const boost::json::value* boostPresent(const boost::json::object& o, std::string_view key) {
  // The pointer returned points into `o`, so it holds only while the object lives and is not
  // changed.
  const boost::json::value* value = o.if_contains(key);
  return value == nullptr || value->is_null() ? nullptr : value;
}

std::string boostRequiredText(const boost::json::object& o, std::string_view key) {
  // Looks the key up directly, not through boostPresent, so that the two kinds of absence stay
  // apart: for key "id", {} fails with "id: missing" and {"id":null} with "id: null".
  const boost::json::value* value = o.if_contains(key);
  if (value == nullptr) {
    fail(key, "missing");
  }
  if (!value->is_string()) {
    fail(key, value->is_null() ? "null" : "expected text");
  }
  // get_string does not check the kind itself, so the is_string test above must come first.
  const boost::json::string& text = value->get_string();
  return std::string(text.data(), text.size());
}

std::optional<std::string> boostText(const boost::json::object& o, std::string_view key) {
  const boost::json::value* value = boostPresent(o, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    fail(key, "expected text");
  }
  const boost::json::string& text = value->get_string();
  return std::string(text.data(), text.size());
}

std::optional<bool> boostBool(const boost::json::object& o, std::string_view key) {
  const boost::json::value* value = boostPresent(o, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_bool()) {
    fail(key, "expected a boolean");
  }
  return value->get_bool();
}

std::optional<Date> boostDate(const boost::json::object& o, std::string_view key) {
  const boost::json::value* value = boostPresent(o, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    fail(key, "expected a date text");
  }
  // Boost.JSON's string is a type of its own, hence the view built from pointer and length;
  // parseDate is done with it before `value` can go away.
  const boost::json::string& text = value->get_string();
  return parseDate(key, std::string_view(text.data(), text.size()));
}

// Boost.JSON writes text bytes unchecked, so the writer checks them, as the library's does.
void boostPutText(boost::json::object& o, std::string_view key, std::string_view text) {
  if (!text::isValidUtf8(text)) {
    fail(key, "not UTF-8");
  }
  // emplace keeps the value already there when the key exists, so a key put twice holds its first
  // value. Keys are serialized in the order they are put, and the parity check compares that text
  // byte for byte.
  o.emplace(key, text);
}

void boostPut(boost::json::object& o, std::string_view key, const std::optional<std::string>& v) {
  if (v.has_value()) {
    boostPutText(o, key, *v);
  }
}

void boostPut(boost::json::object& o, std::string_view key, const std::optional<bool>& v) {
  if (v.has_value()) {
    o.emplace(key, *v);
  }
}

void boostPut(boost::json::object& o, std::string_view key, const std::optional<Date>& v) {
  if (v.has_value()) {
    // formatDate runs before emplace, so a date it rejects leaves the object without the key.
    o.emplace(key, formatDate(key, *v));
  }
}

// --- nlohmann::json ----------------------------------------------------------------------------

const nlohmann::json* nlohmannPresent(const nlohmann::json& j, const char* key) {
  // find gives end() for a JSON value that is not an object, so such a value reads as one with
  // every key missing.
  const auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::string> nlohmannText(const nlohmann::json& j, const char* key) {
  const nlohmann::json* value = nlohmannPresent(j, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    fail(key, "expected text");
  }
  // get_ref borrows the string inside the document, so the text is copied just once, into the
  // returned optional.
  return value->get_ref<const std::string&>();
}

std::optional<bool> nlohmannBool(const nlohmann::json& j, const char* key) {
  const nlohmann::json* value = nlohmannPresent(j, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_boolean()) {
    fail(key, "expected a boolean");
  }
  return value->get<bool>();
}

std::optional<Date> nlohmannDate(const nlohmann::json& j, const char* key) {
  const nlohmann::json* value = nlohmannPresent(j, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    fail(key, "expected a date text");
  }
  return parseDate(key, value->get_ref<const std::string&>());
}

void nlohmannPut(nlohmann::json& j, const char* key, const std::optional<std::string>& v) {
  if (v.has_value()) {
    // Unlike Boost.JSON's emplace, operator[] overwrites an existing key, and it turns a null `j`
    // into an object on the first put. The bytes are not checked here: dump() throws on invalid
    // UTF-8 by default.
    j[key] = *v;
  }
}

void nlohmannPut(nlohmann::json& j, const char* key, const std::optional<bool>& v) {
  if (v.has_value()) {
    j[key] = *v;
  }
}

void nlohmannPut(nlohmann::json& j, const char* key, const std::optional<Date>& v) {
  if (v.has_value()) {
    j[key] = formatDate(key, *v);
  }
}

// --- simdjson ----------------------------------------------------------------------------------

// The value under the key, or std::nullopt when the key is missing or holds null.
std::optional<simdjson::dom::element> simdPresent(simdjson::dom::object o, std::string_view key) {
  simdjson::dom::element value;
  const simdjson::error_code error = o[key].get(value);
  // Only NO_SUCH_FIELD counts as absent; any other lookup error is reported under the key, so that
  // it does not pass for a missing attribute.
  if (error == simdjson::NO_SUCH_FIELD) {
    return std::nullopt;
  }
  if (error != simdjson::SUCCESS) {
    fail(key, simdjson::error_message(error));
  }
  if (value.is_null()) {
    return std::nullopt;
  }
  return value;
}

std::string simdRequiredText(simdjson::dom::object o, std::string_view key) {
  simdjson::dom::element value;
  // The key is required, so every lookup error ends as "missing"; a null is found but fails
  // get_string below, where is_null picks the wording.
  if (o[key].get(value) != simdjson::SUCCESS) {
    fail(key, "missing");
  }
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) {
    fail(key, value.is_null() ? "null" : "expected text");
  }
  // The view points into the parser's buffers, which its next parse reuses, so the text has to be
  // copied out.
  return std::string(text);
}

std::optional<std::string> simdText(simdjson::dom::object o, std::string_view key) {
  const std::optional<simdjson::dom::element> value = simdPresent(o, key);
  if (!value.has_value()) {
    return std::nullopt;
  }
  std::string_view text;
  if (value->get_string().get(text) != simdjson::SUCCESS) {
    fail(key, "expected text");
  }
  return std::string(text);
}

std::optional<bool> simdBool(simdjson::dom::object o, std::string_view key) {
  const std::optional<simdjson::dom::element> value = simdPresent(o, key);
  if (!value.has_value()) {
    return std::nullopt;
  }
  bool flag = false;
  if (value->get_bool().get(flag) != simdjson::SUCCESS) {
    fail(key, "expected a boolean");
  }
  return flag;
}

std::optional<Date> simdDate(simdjson::dom::object o, std::string_view key) {
  const std::optional<simdjson::dom::element> value = simdPresent(o, key);
  if (!value.has_value()) {
    return std::nullopt;
  }
  std::string_view text;
  if (value->get_string().get(text) != simdjson::SUCCESS) {
    fail(key, "expected a date text");
  }
  return parseDate(key, text);
}

// --- the text writer -----------------------------------------------------------------------------

// Hand-written text writer into one buffer: the fastest form a writer without a library takes.
// Texts are checked with simdjson's UTF-8 validator, as ours are.
void handPutText(std::string& out, bool& first, std::string_view key, std::string_view text) {
  // Checked before anything is appended, so a rejected text leaves `out` and `first` as they were.
  if (!simdjson::validate_utf8(text.data(), text.size())) {
    fail(key, "not UTF-8");
  }
  // `first` belongs to the caller and spans one object: while true, key "id" gives "id": and
  // afterwards the same call would give ,"id": with the comma in front. The key is not escaped, so
  // it must hold no quote, backslash or control character.
  out.append(first ? "\"" : ",\"").append(key).append("\":");
  first = false;
  VornModels::appendJsonString(out, text);
}

void handPut(std::string& out, bool& first, std::string_view key,
             const std::optional<std::string>& v) {
  if (v.has_value()) {
    handPutText(out, first, key, *v);
  }
}

void handPut(std::string& out, bool& first, std::string_view key, const std::optional<bool>& v) {
  if (v.has_value()) {
    // The closing quote of the key, the colon and the literal go out in one piece, for example
    // "key":true with no quotes around the value.
    out.append(first ? "\"" : ",\"").append(key).append(*v ? "\":true" : "\":false");
    first = false;
  }
}

void handPut(std::string& out, bool& first, std::string_view key, const std::optional<Date>& v) {
  if (v.has_value()) {
    // The temporary string from formatDate lives until the whole call ends, so the view handed to
    // handPutText stays valid.
    handPutText(out, first, key, formatDate(key, *v));
  }
}

}  // namespace

// decodeMessageBoost, encodeMessageBoost, decodeMessageNlohmann, encodeMessageNlohmann,
// decodeMessageSimdjson and appendMessageText: one line per attribute, written from the schema
// by tools/recordgen/emit_baselines.py (bench/CMakeLists.txt).
#include "bench/message_json_baselines.inc"

std::vector<PlainMessage> decodeMessagesSimdjson(simdjson::dom::parser& parser,
                                                 const simdjson::padded_string& text) {
  simdjson::dom::element document;
  // The document is a view into `parser`, so the parser must not parse again until the loop below
  // has copied every message out. Errors at this level concern the whole text and name no key.
  if (const simdjson::error_code error = parser.parse(text).get(document);
      error != simdjson::SUCCESS) {
    throw std::runtime_error(simdjson::error_message(error));
  }
  simdjson::dom::array array;
  if (document.get_array().get(array) != simdjson::SUCCESS) {
    throw std::runtime_error("expected an array of messages");
  }
  std::vector<PlainMessage> messages;
  // Only a reservation: simdjson caps the count it reports at 0xFFFFFF, and a longer array would
  // still be decoded whole, the vector growing as needed.
  messages.reserve(array.size());
  for (const simdjson::dom::element element : array) {
    messages.push_back(decodeMessageSimdjson(element));
  }
  return messages;
}

#ifdef VORNIX_BENCH_WITHOUT_ONDEMAND
bool onDemandKernelRuns() noexcept { return false; }
std::vector<PlainMessage> decodeMessagesOnDemand(const simdjson::padded_string&) { return {}; }
#endif

namespace internal {

// Key "id" and problem "missing" give "id: missing". It never returns, which lets callers use a
// value straight after their check.
void fail(std::string_view key, std::string_view problem) {
  std::string message(key);
  message.append(": ").append(problem);
  throw std::runtime_error(message);
}

Date parseDate(std::string_view key, std::string_view text) {
  std::optional<Date> date = Date::parse(text);
  if (!date.has_value()) {
    fail(key, "not a date");
  }
  return *date;
}

// toRfc3339 gives no text for a date it cannot write; that becomes an exception here, so a writer
// never leaves out a date that is present.
std::string formatDate(std::string_view key, Date date) {
  std::optional<std::string> text = date.toRfc3339();
  if (!text.has_value()) {
    fail(key, "date outside the writable years");
  }
  // `*text` is not a plain local variable, so without std::move the string would be copied.
  return std::move(*text);
}

}  // namespace internal
}  // namespace vornix::bench
