// The sorted-key compact JSON of any value. Whatever parses and fits the any-value wrapper
// either writes (or fails with AnyValueError for a non-finite number) as text that parses back
// to an equal value and writes the same text again; that text has no blanks outside strings and
// the keys of every object in strictly ascending byte order; and the same value built with its
// members in another order writes the same text.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/system/system_error.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "vornix/containers/json_container.h"
#include "vornix/platform/any_value.h"

namespace {

using vornix::fuzz::require;
namespace json = boost::json;

// Every object's keys, in the order the text gave them, ascend strictly.
bool keysAscend(const json::value& value) {
  if (const json::array* array = value.if_array()) {
    for (const json::value& element : *array) {
      if (!keysAscend(element)) {
        return false;
      }
    }
  } else if (const json::object* object = value.if_object()) {
    const json::key_value_pair* previous = nullptr;
    for (const json::key_value_pair& member : *object) {
      if (previous != nullptr && !(std::string_view(previous->key()) < member.key())) {
        return false;
      }
      if (!keysAscend(member.value())) {
        return false;
      }
      previous = &member;
    }
  }
  return true;
}

// No blank, tab or line break outside strings.
bool compact(std::string_view text) {
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      return false;
    }
  }
  return true;
}

// A copy whose arrays keep their order and whose objects list their members back to front.
json::value reversed(const json::value& value) {
  if (const json::array* array = value.if_array()) {
    json::array copy;
    for (const json::value& element : *array) {
      copy.push_back(reversed(element));
    }
    return copy;
  }
  if (const json::object* object = value.if_object()) {
    json::object copy;
    for (auto member = object->end(); member != object->begin();) {
      --member;
      copy.emplace(member->key(), reversed(member->value()));
    }
    return copy;
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::optional<VornModels::AnyValue> value;
  try {
    value.emplace(vornix::parseJson(input));
  } catch (const boost::system::system_error&) {
    return 0;  // not JSON, or deeper than the parser allows
  } catch (const VornModels::AnyValueError&) {
    return 0;  // deeper than the wrapper allows
  }
  std::string text;
  try {
    text = value->sortedCompactJson();
  } catch (const VornModels::AnyValueError&) {
    return 0;  // a number beyond the range of a double: no JSON text holds it
  }

  std::optional<VornModels::AnyValue> back;
  try {
    back.emplace(vornix::parseJson(text));
  } catch (const std::exception& error) {
    vornix::fuzz::fail("the written text parses back", text + "\n" + error.what());
  }
  require(*back == *value, "the written text parses back to an equal value", text);
  require(back->sortedCompactJson() == text, "an equal value writes the same text", text);
  require(compact(text), "the text has no blanks outside strings", text);
  require(keysAscend(back->json()), "object keys ascend", text);
  require(VornModels::AnyValue(reversed(value->json())).sortedCompactJson() == text,
          "member order does not change the text", text);
  return 0;
}
