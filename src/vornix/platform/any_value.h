// AnyValue wraps whatever value a keyed container holds under a key (text, number, boolean,
// array, object or null) for the attributes that accept any of them. It keeps the value as an
// immutable boost::json::value that copies share, limits how deeply arrays and objects nest, and
// writes the value as compact JSON with every object's keys sorted, so the same value always
// gives the same text. This header only declares boost::json::value: code that builds or reads
// the held value includes Boost.JSON itself, code that only passes records around does not.
//
//   VornModels::AnyValue value(boost::json::parse(R"({"name":"text","icon":"image"})"));
//   value.sortedCompactJson();  // {"icon":"image","name":"text"}
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace boost::json {
class value;
}  // namespace boost::json

namespace VornModels {

// A value the wrapper cannot take (nested too deeply) or cannot write as JSON (a non-finite
// number).
class AnyValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AnyValue {
 public:
  // Arrays and objects nested deeper than this are rejected.
  static constexpr std::size_t kMaxDepth = 64;

  // Null.
  AnyValue() = default;

  // Throws AnyValueError when arrays and objects nest deeper than kMaxDepth. The depth is
  // checked without recursion, and a rejected value is taken apart without recursion too, so an
  // untrusted, absurdly deep value cannot overflow the stack here.
  explicit AnyValue(boost::json::value value);

  // The held value; a null AnyValue gives a shared null value.
  const boost::json::value& json() const noexcept;

  bool isNull() const noexcept;
  bool isText() const noexcept;
  // Precondition: isText().
  std::string_view text() const;

  // Compact JSON (no blanks) with the members of every object in ascending byte order of their
  // keys. Doubles are written in shortest round-trip form and always carry a '.' or an exponent,
  // so they read back as doubles (2.0 is "2.0", -0.0 is "-0.0"); integers as integers. Strings
  // escape '"', '\\' and control characters; other bytes, '/' and non-ASCII included, are
  // written as they are. Throws AnyValueError for a non-finite double.
  std::string sortedCompactJson() const;

  // Structural equality: object members in any order, 2 == 2u, 2 != 2.0.
  friend bool operator==(const AnyValue& a, const AnyValue& b) noexcept;

 private:
  std::shared_ptr<const boost::json::value> value_;  // empty for null
};

// Compact JSON of a value with object members in their stored order (an encoded record keeps its
// coding-key order) and numbers written as sortedCompactJson writes them ("0.25", not "2.5E-1").
// Throws AnyValueError for a non-finite double or a value nested more than kMaxDepth + 1 levels.
std::string compactJson(const boost::json::value& value);

// The pieces compactJson writes, appended to `out`: a value (as compactJson, without its depth
// check: the caller's value nests at most kMaxDepth + 1 levels), a text as a JSON string
// (escaping '"', '\\' and control characters; the bytes are not checked), and a finite real.
void appendCompactJson(std::string& out, const boost::json::value& value);
void appendJsonString(std::string& out, std::string_view text);
void appendJsonReal(std::string& out, double number);

}  // namespace VornModels
