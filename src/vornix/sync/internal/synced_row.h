// The decoder of a row of a synced table as the engine core stores it: the JSON object of the
// row's columns (the `data` of `ps_data__<table>`), with the row's id. The JSON decoder's rules
// apply, so every value keeps its JSON type, with two allowances for what writers other than
// the backend put there:
// - a boolean also reads from the numbers 0 and 1 (the views store a bound integer or, from the
//   engine's JavaScript SDK, a bound real 1.0) and the texts "1", "0", "true", "false" (a
//   boolean in a text column), as the SQLite row decoder reads them;
// - an integer also reads from a real without a fraction up to 2^53 in magnitude, where the real
//   names exactly one integer (JavaScript binds every number as a real: 12 is stored as 12.0).
//   A fraction (1.5) or a larger real stays a type mismatch.
// The sync service sends float8 values JSON cannot hold as bare tokens: NaN reads as absent (as
// the engine's views give it: NULL), Infinity and -Infinity as the infinite reals.
#pragma once

#include <string_view>

#include <boost/json/object.hpp>

#include "vornix/containers/json_container.h"

namespace vornix::internal {

class SyncedRowDecoder final : public KeyedDecodingContainer {
 public:
  // Throws DecodingError (data corrupted, naming `recordType`) when `data` is not a JSON object.
  SyncedRowDecoder(std::string_view recordType, std::string_view id, std::string_view data);
  SyncedRowDecoder(const SyncedRowDecoder&) = delete;  // the JSON decoder refers to object_
  SyncedRowDecoder& operator=(const SyncedRowDecoder&) = delete;

  std::string decodeText(CodingKeyRef key) const override { return json_.decodeText(key); }
  std::optional<std::string> decodeValue(CodingKeyRef key, ValueTag<std::string>) const override {
    return json_.decodeTextIfPresent(key);
  }
  std::optional<bool> decodeValue(CodingKeyRef key, ValueTag<bool>) const override;
  std::optional<std::int64_t> decodeValue(CodingKeyRef key, ValueTag<std::int64_t>) const override;
  std::optional<double> decodeValue(CodingKeyRef key, ValueTag<double>) const override;
  std::optional<Date> decodeValue(CodingKeyRef key, ValueTag<Date>) const override {
    return json_.decodeDateIfPresent(key);
  }
  std::optional<VornModels::AnyValue> decodeValue(CodingKeyRef key,
                                                  ValueTag<VornModels::AnyValue>) const override {
    return json_.decodeAnyIfPresent(key);
  }

 private:
  boost::json::object object_;
  JsonObjectDecoder json_{object_};
};

}  // namespace vornix::internal
