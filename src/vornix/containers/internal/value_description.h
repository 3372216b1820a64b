// Shared pieces of the shipped containers: error sentences and the date and any-value
// conversions that every container performs the same way.
#pragma once

#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "vornix/records/core/coding_error.h"
#include "vornix/platform/any_value.h"
#include "vornix/platform/date.h"

namespace vornix::internal {

// "expected an integer, found text"
std::string expectedFound(std::string_view expected, std::string_view found);

// Parses a date text; DecodingError(dataCorrupted) quoting the text when it is no date.
Date parseDateOrThrow(CodingKeyRef key, std::string_view text);
// Whether RFC 3339 text with a four-digit year can hold the date; decoding rejects others, which
// could not be encoded again.
bool isWritableDate(Date date) noexcept;

// The date as RFC 3339 text; EncodingError when it cannot be written in that form.
std::string formatDateOrThrow(CodingKeyRef key, Date date);
// The same, written into `buffer` without allocating; gives the text.
std::string_view writeDateOrThrow(CodingKeyRef key, Date date,
                                  char (&buffer)[Date::kRfc3339Size]);

// Wraps a value; DecodingError(dataCorrupted) when it nests too deeply.
VornModels::AnyValue makeAnyValueOrThrow(CodingKeyRef key, boost::json::value value);

}  // namespace vornix::internal
