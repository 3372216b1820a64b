// JsonTextPrinter: a keyed encoding container that writes what a record encodes as one compact
// JSON object to a stream, in the order the keys are written. It backs every record's
// operator<< (`std::cout << project` prints {"id":"p1","name":"Garden"}), so it never fails on a
// value JSON cannot hold: a real that is not finite is written as NaN, Infinity or -Infinity,
// and a date outside the years 0000-9999 as its microseconds since the epoch.
#pragma once

#include <iosfwd>

#include "vornix/records/core/keyed_container.h"

namespace vornix {

class JsonTextPrinter final : public KeyedEncodingContainer {
 public:
  explicit JsonTextPrinter(std::ostream& out) noexcept : out_(out) {}

  void encodeText(CodingKeyRef key, std::string_view value) override;
  void encodeBool(CodingKeyRef key, bool value) override;
  void encodeInt64(CodingKeyRef key, std::int64_t value) override;
  void encodeDouble(CodingKeyRef key, double value) override;
  void encodeDate(CodingKeyRef key, Date value) override;
  void encodeAny(CodingKeyRef key, const VornModels::AnyValue& value) override;

  // Closes the object ("{}" when nothing was written).
  void finish();

 private:
  void beginMember(CodingKeyRef key);

  std::ostream& out_;
  bool open_ = false;
};

// Prints the record's encoding through a JsonTextPrinter.
template <class Record>
std::ostream& printJson(std::ostream& out, const Record& record) {
  JsonTextPrinter printer(out);
  record.encode(printer);
  printer.finish();
  return out;
}

}  // namespace vornix
