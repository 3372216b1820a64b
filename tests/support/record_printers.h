// GoogleTest printers for records: a failing expectation shows every attribute by name, in field
// order, including attributes without a coding key (which the JSON of operator<< leaves out):
//
//   VornUserCore.App {id: "a1", name: "Notes", updatedAt: 2024-05-01T12:34:56.000000Z}
//
// Absent attributes are left out. Include this header in a test that compares records.
#pragma once

#include <boost/json/serialize.hpp>
#include <boost/json/string_view.hpp>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "vornix/platform/date.h"

namespace vornix::testing {

template <class R>
concept PrintableRecord = requires(const R& record) {
  { R::kTypeName } -> std::convertible_to<std::string_view>;
  typename R::CodingKeys;
  forEachField(record, [](std::string_view, auto, const auto&) {});
};

inline void printFieldValue(std::ostream& out, const std::string& text) {
  out << boost::json::serialize(boost::json::string_view(text.data(), text.size()));
}
inline void printFieldValue(std::ostream& out, bool value) { out << (value ? "true" : "false"); }
inline void printFieldValue(std::ostream& out, std::int64_t value) { out << value; }
inline void printFieldValue(std::ostream& out, double value) { out << value; }
inline void printFieldValue(std::ostream& out, Date value) {
  out << value.toRfc3339().value_or(std::to_string(value.microsecondsSinceEpoch()) + " us");
}

template <PrintableRecord R>
void printRecord(const R& record, std::ostream* out) {
  *out << R::kTypeName << " {";
  bool first = true;
  forEachField(record, [&](std::string_view name, auto, const auto& value) {
    if constexpr (requires { value.has_value(); }) {
      if (!value.has_value()) {
        return;
      }
      *out << (first ? "" : ", ") << name << ": ";
      printFieldValue(*out, *value);
    } else {
      *out << (first ? "" : ", ") << name << ": ";
      printFieldValue(*out, value);
    }
    first = false;
  });
  *out << "}";
}

}  // namespace vornix::testing

// Found by argument-dependent lookup; more constrained than GoogleTest's own PrintTo.
namespace VornErpCore {
template <vornix::testing::PrintableRecord R>
void PrintTo(const R& record, std::ostream* out) {
  vornix::testing::printRecord(record, out);
}
}  // namespace VornErpCore
namespace VornUserCore {
template <vornix::testing::PrintableRecord R>
void PrintTo(const R& record, std::ostream* out) {
  vornix::testing::printRecord(record, out);
}
}  // namespace VornUserCore
namespace VornSample {
template <vornix::testing::PrintableRecord R>
void PrintTo(const R& record, std::ostream* out) {
  vornix::testing::printRecord(record, out);
}
}  // namespace VornSample
