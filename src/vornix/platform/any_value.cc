/*
 * Holds a JSON value immutable and writes it as compact text. The AnyValue constructor passes its
 * argument through acceptDepth, which measures the nesting without recursion and dismantles a
 * value that is too deep before throwing. Copies share the accepted value, and the accessors reach
 * it through json(). Writing goes through appendJson, which does recurse and so relies on a depth
 * bound set beforehand, and which leaves strings to appendEscaped and numbers to appendInteger and
 * appendDouble. These helpers append to the caller's string, so a throw midway leaves the text
 * written so far in it.
 */
#include "vornix/platform/any_value.h"

#include <algorithm>
#include <array>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "vornix/platform/internal/json_string_scan.h"

namespace VornModels {
namespace {

namespace json = boost::json;

// True when arrays and objects nest at most `limit` levels deep. Walks the value with a fixed
// stack of `limit` frames instead of recursing.
bool nestsAtMost(const json::value& root, std::size_t limit) noexcept {
  // A scalar counts as zero levels, so it passes even with a limit of 0.
  if (!root.is_structured()) {
    return true;
  }
  if (limit == 0) {
    return false;
  }
  struct Frame {
    const json::value* container;
    std::size_t next;
  };
  std::array<Frame, AnyValue::kMaxDepth> frames;
  std::size_t depth = 0;
  frames[depth++] = Frame{&root, 0};
  while (depth != 0) {
    Frame& frame = frames[depth - 1];
    const json::value* child = nullptr;
    if (const json::array* array = frame.container->if_array()) {
      if (frame.next < array->size()) {
        child = &(*array)[frame.next];
      }
    } else {
      const json::object& object = frame.container->get_object();
      if (frame.next < object.size()) {
        child = &(object.begin() + static_cast<std::ptrdiff_t>(frame.next))->value();
      }
    }
    // No child is left, so this container is done and the walk returns to its parent. An empty
    // container gets here on its first visit.
    if (child == nullptr) {
      --depth;
      continue;
    }
    // Advanced before descending, so that the parent goes on with the next sibling once the
    // child's frame is popped.
    ++frame.next;
    if (child->is_structured()) {
      // `depth` counts the containers open now, so a container found here would be one level too
      // many. With limit 2, the third array of [[[]]] is refused, while [[],[]] passes because
      // siblings reuse one level.
      if (depth == limit) {
        return false;
      }
      frames[depth++] = Frame{child, 0};
    }
  }
  return true;
}

// Moves the children of arrays and objects out level by level, so that each value is destroyed
// with no nested containers left in it. boost::json destroys nested values recursively.
void dismantle(json::value& root) {
  std::vector<json::value> pending;
  auto release = [&pending](json::value& value) {
    if (json::array* array = value.if_array()) {
      for (json::value& element : *array) {
        // Scalars stay behind for clear() to destroy. A moved-from element is left null, so
        // clear() meets no nesting.
        if (element.is_structured()) {
          pending.push_back(std::move(element));
        }
      }
      array->clear();
    } else if (json::object* object = value.if_object()) {
      for (json::key_value_pair& member : *object) {
        if (member.value().is_structured()) {
          pending.push_back(std::move(member.value()));
        }
      }
      object->clear();
    }
  };
  release(root);
  while (!pending.empty()) {
    // Taken out of `pending` before release() runs, because release() pushes to the same vector
    // and may reallocate it, which would invalidate a reference to its last element.
    json::value value = std::move(pending.back());
    pending.pop_back();
    release(value);
  }
}

// Length of the leading run that can be copied unescaped; the full size means nothing is left to
// escape. `highBits` is there only because the scan takes it, and its value is not read.
std::size_t plainPrefix(std::string_view text) noexcept {
  std::uint64_t highBits = 0;
  return vornix::internal::jsonPlainPrefix(text.data(), text.size(), highBits);
}

// Alternates between copying a plain run and escaping the one byte that ended it. For a, newline,
// b it copies "a", writes \n, then copies "b" and stops because the run reaches the end. Empty
// text stops in the first round and gives just the two quotes.
void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  while (true) {
    const std::size_t plain = plainPrefix(text);
    out.append(text.data(), plain);
    if (plain == text.size()) {
      break;
    }
    // Unsigned, so that the shift and mask below give indexes from 0 to 15 into kHex.
    const auto byte = static_cast<unsigned char>(text[plain]);
    text.remove_prefix(plain + 1);
    switch (byte) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
        break;
    }
  }
  out.push_back('"');
}

template <class Number>
void appendInteger(std::string& out, Number number) {
  // The longest 64-bit integers, -9223372036854775808 and 18446744073709551615, take 20
  // characters, so the conversion cannot run out of room and its error code needs no check.
  char buffer[24];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

void appendDouble(std::string& out, double number) {
  // Checked first because to_chars would write "nan" or "inf", which JSON does not have. Nothing
  // has been appended yet when this throws.
  if (!std::isfinite(number)) {
    throw AnyValueError("a non-finite number (NaN or infinity) cannot be written as JSON");
  }
  char buffer[32];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, number);
  const std::string_view written(buffer, static_cast<std::size_t>(result.ptr - buffer));
  out.append(written);
  // Shortest form drops the fraction of a whole number: 2.0 comes out as "2" and would read back
  // as an integer, so it becomes "2.0". "1e+300" already has an exponent and stays as it is.
  if (written.find_first_of(".e") == std::string_view::npos) {
    out.append(".0");
  }
}

enum class MemberOrder { sorted, asStored };

// Depth is bounded by the callers (the constructor's kMaxDepth check), so recursion is safe here.
void appendJson(std::string& out, const json::value& value, MemberOrder order) {
  switch (value.kind()) {
    case json::kind::null:
      out.append("null");
      return;
    case json::kind::bool_:
      out.append(value.get_bool() ? "true" : "false");
      return;
    case json::kind::int64:
      appendInteger(out, value.get_int64());
      return;
    case json::kind::uint64:
      appendInteger(out, value.get_uint64());
      return;
    case json::kind::double_:
      appendDouble(out, value.get_double());
      return;
    case json::kind::string:
      appendEscaped(out, value.get_string());
      return;
    case json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const json::value& element : value.get_array()) {
        if (!first) {
          out.push_back(',');
        }
        first = false;
        appendJson(out, element, order);
      }
      out.push_back(']');
      return;
    }
    case json::kind::object: {
      const json::object& object = value.get_object();
      // Pointers are sorted instead of the members, since the value is const and may be shared by
      // several AnyValues.
      std::vector<const json::key_value_pair*> members;
      members.reserve(object.size());
      for (const json::key_value_pair& member : object) {
        members.push_back(&member);
      }
      if (order == MemberOrder::sorted) {
        // string_view compares bytes as unsigned, so UTF-8 keys sort by code point.
        std::sort(members.begin(), members.end(),
                  [](const json::key_value_pair* a, const json::key_value_pair* b) {
                    // Keys are unique within an object, so no two compare equal and the unstable
                    // sort still gives a single order.
                    return std::string_view(a->key()) < std::string_view(b->key());
                  });
      }
      out.push_back('{');
      bool first = true;
      for (const json::key_value_pair* member : members) {
        if (!first) {
          out.push_back(',');
        }
        first = false;
        appendEscaped(out, member->key());
        out.push_back(':');
        appendJson(out, member->value(), order);
      }
      out.push_back('}');
      return;
    }
  }
}

// Hands the value on when it nests at most kMaxDepth levels deep; otherwise takes it apart and
// throws. Moving keeps the value's own memory resource.
json::value acceptDepth(json::value& value) {
  if (!nestsAtMost(value, AnyValue::kMaxDepth)) {
    // Must come before the throw: the caller still owns the value, and unwinding would otherwise
    // destroy it recursively.
    dismantle(value);
    throw AnyValueError("the value nests arrays and objects more than " +
                        std::to_string(AnyValue::kMaxDepth) + " levels deep");
  }
  return std::move(value);
}

}  // namespace

AnyValue::AnyValue(boost::json::value value) {
  json::value accepted = acceptDepth(value);
  // A JSON null is stored as an empty pointer, the same state as a default-constructed AnyValue.
  if (!accepted.is_null()) {
    value_ = std::make_shared<const json::value>(std::move(accepted));
  }
}

// The reference points into the shared value, so it is valid only while some AnyValue sharing that
// value lives. The static null has no such limit.
const boost::json::value& AnyValue::json() const noexcept {
  static const json::value null;
  return value_ ? *value_ : null;
}

bool AnyValue::isNull() const noexcept { return json().is_null(); }

bool AnyValue::isText() const noexcept { return json().is_string(); }

// A view into the shared string, not a copy, with the same lifetime as the reference from json().
std::string_view AnyValue::text() const { return json().get_string(); }

std::string AnyValue::sortedCompactJson() const {
  std::string out;
  appendJson(out, json(), MemberOrder::sorted);
  return out;
}

// Going through json() lets an empty pointer compare as an ordinary JSON null.
bool operator==(const AnyValue& a, const AnyValue& b) noexcept { return a.json() == b.json(); }

void appendCompactJson(std::string& out, const boost::json::value& value) {
  appendJson(out, value, MemberOrder::asStored);
}

void appendJsonString(std::string& out, std::string_view text) { appendEscaped(out, text); }

void appendJsonReal(std::string& out, double number) { appendDouble(out, number); }

std::string compactJson(const boost::json::value& value) {
  if (!nestsAtMost(value, AnyValue::kMaxDepth + 1)) {
    throw AnyValueError("the value nests arrays and objects more than " +
                        std::to_string(AnyValue::kMaxDepth + 1) + " levels deep");
  }
  std::string out;
  appendJson(out, value, MemberOrder::asStored);
  return out;
}

}  // namespace VornModels
