/*
 * Turns a record's keyed encode calls into JSON text written straight to the stream, with no tree
 * of the object built first. Each encode method has beginMember write the separator and key, then
 * appends the value. The finish call must come last, since nothing else writes the closing brace.
 */
#include "vornix/containers/json_printer.h"

#include <boost/json/serialize.hpp>
#include <boost/json/string_view.hpp>

#include <charconv>
#include <cmath>
#include <ostream>

namespace vornix {
namespace {

void writeString(std::ostream& out, std::string_view text) {
  out << boost::json::serialize(boost::json::string_view(text.data(), text.size()));
}

}  // namespace

void JsonTextPrinter::beginMember(CodingKeyRef key) {
  // The first member opens the object, later ones follow a comma: {"a":1 and then ,"b":2.
  out_ << (open_ ? ',' : '{');
  open_ = true;
  writeString(out_, key.text());
  out_ << ':';
}

void JsonTextPrinter::encodeText(CodingKeyRef key, std::string_view value) {
  beginMember(key);
  writeString(out_, value);
}

void JsonTextPrinter::encodeBool(CodingKeyRef key, bool value) {
  beginMember(key);
  out_ << (value ? "true" : "false");
}

void JsonTextPrinter::encodeInt64(CodingKeyRef key, std::int64_t value) {
  beginMember(key);
  out_ << value;
}

void JsonTextPrinter::encodeDouble(CodingKeyRef key, double value) {
  beginMember(key);
  if (std::isnan(value)) {
    out_ << "NaN";
  } else if (std::isinf(value)) {
    out_ << (value > 0 ? "Infinity" : "-Infinity");
  } else {
    // The shortest text that reads back as the same double.
    char buffer[32];
    // The longest shortest form, such as -2.2250738585072014e-308, takes 24 characters, so the
    // buffer suffices and result.ec needs no check.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.write(buffer, result.ptr - buffer);
  }
}

void JsonTextPrinter::encodeDate(CodingKeyRef key, Date value) {
  beginMember(key);
  if (const std::optional<std::string> text = value.toRfc3339()) {
    writeString(out_, *text);
  } else {
    out_ << value.microsecondsSinceEpoch();
  }
}

void JsonTextPrinter::encodeAny(CodingKeyRef key, const VornModels::AnyValue& value) {
  beginMember(key);
  out_ << boost::json::serialize(value.json());
}

void JsonTextPrinter::finish() {
  out_ << (open_ ? "}" : "{}");
  // A member encoded after this opens a new object.
  open_ = false;
}

}  // namespace vornix
