/*
 * Reads typed values from the current row of a SQLite statement and binds typed values to a
 * statement's parameters. Both directions first turn a record's coding keys into column or
 * parameter numbers by name, cache that table, and rebuild it when a key of another record type
 * arrives. Reads then check the storage class before fetching a value, and writes turn SQLite
 * result codes into EncodingError. The caller steps, resets and finalizes the statement, which
 * must outlive the decoder or encoder using it.
 */
#include "vornix/containers/sqlite/sqlite_container.h"

#include <cmath>
#include <string>

#include "vornix/containers/internal/value_description.h"

namespace vornix {
namespace {

// A double has 53 significant bits, so each integer up to 2^53 = 9007199254740992 in magnitude has
// its own double. The next one, 9007199254740993, would round to 9007199254740992.
constexpr std::int64_t kMaxExactInteger = std::int64_t{1} << 53;

std::string_view storageClassName(int type) noexcept {
  switch (type) {
    case SQLITE_INTEGER: return "an INTEGER value";
    case SQLITE_FLOAT: return "a REAL value";
    case SQLITE_TEXT: return "a TEXT value";
    case SQLITE_BLOB: return "a BLOB value";
    case SQLITE_NULL: return "NULL";
  }
  return "an unknown value";
}

}  // namespace

// Builds a table from key index to column number. With keys id, name and a statement returning
// name, id, columns_ becomes {1, 0}; keys without a column stay at kNoColumn, and columns without
// a key are ignored.
void SqliteRowDecoder::mapColumns(const RecordKeys& record) const {
  // Map this record type's keys to the statement's columns once.
  columns_.assign(record.keys.size(), kNoColumn);
  const int count = sqlite3_column_count(statement_);
  for (int column = 0; column < count; ++column) {
    const char* name = sqlite3_column_name(statement_, column);
    // SQLite returns null here when it runs out of memory, and a string_view must not be built
    // from a null pointer.
    if (name == nullptr) {
      continue;
    }
    const std::string_view columnName(name);
    for (std::size_t index = 0; index < columns_.size(); ++index) {
      // The kNoColumn test makes the first column win when a join returns two columns of the same
      // name.
      if (columns_[index] == kNoColumn && record.keys[index].text == columnName) {
        columns_[index] = column;
        break;
      }
    }
  }
  mappedRecord_ = &record;
}

int SqliteRowDecoder::columnOf(CodingKeyRef key) const {
  // Record types are told apart by the address of their RecordKeys, not by content. Alternating
  // between two types on one statement therefore rebuilds the table at each switch.
  if (mappedRecord_ != key.record) [[unlikely]] {
    mapColumns(*key.record);
  }
  return columns_[key.index];
}

SqliteRowDecoder::ColumnValue SqliteRowDecoder::valueOf(CodingKeyRef key) const {
  const int column = columnOf(key);
  if (column == kNoColumn) {
    // A missing column is reported as SQLITE_NULL so that callers need one test for absence. They
    // must make it before using the column, which is -1 here.
    return ColumnValue{kNoColumn, SQLITE_NULL};
  }
  return ColumnValue{column, sqlite3_column_type(statement_, column)};
}

// The view points into memory owned by SQLite and ends with the next step, reset or finalize of
// the statement, so callers copy or parse it at once.
std::string_view SqliteRowDecoder::textAt(int column) const noexcept {
  // sqlite3_column_text before sqlite3_column_bytes, as SQLite asks.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  // Taking the length from SQLite instead of searching for a terminator keeps text with embedded
  // zero bytes whole.
  const int size = sqlite3_column_bytes(statement_, column);
  return data == nullptr ? std::string_view() : std::string_view(data, static_cast<std::size_t>(size));
}

std::string SqliteRowDecoder::decodeText(CodingKeyRef key) const {
  // Uses columnOf() instead of valueOf(), which would merge a missing column with NULL; required
  // text reports these as different errors.
  const int column = columnOf(key);
  if (column == kNoColumn) {
    throw DecodingError(DecodingErrorKind::keyNotFound, key, "the row has no such column");
  }
  const int type = sqlite3_column_type(statement_, column);
  if (type == SQLITE_NULL) {
    throw DecodingError(DecodingErrorKind::valueNotFound, key, "expected text, found NULL");
  }
  if (type != SQLITE_TEXT) {
    throw DecodingError(DecodingErrorKind::typeMismatch, key,
                        internal::expectedFound("text", storageClassName(type)));
  }
  return std::string(textAt(column));
}

int SqliteRowDecoder::columnHolding(CodingKeyRef key, int storageClass,
                                    std::string_view expected) const {
  const auto [column, type] = valueOf(key);
  // Covers a missing column as well, since valueOf() gives it the same type. The caller turns
  // kNoColumn into an empty optional.
  if (type == SQLITE_NULL) {
    return kNoColumn;
  }
  if (type != storageClass) {
    throw DecodingError(DecodingErrorKind::typeMismatch, key,
                        internal::expectedFound(expected, storageClassName(type)));
  }
  return column;
}

std::optional<std::string> SqliteRowDecoder::decodeValue(CodingKeyRef key,
                                                         ValueTag<std::string>) const {
  const int column = columnHolding(key, SQLITE_TEXT, "text");
  if (column == kNoColumn) {
    return std::nullopt;
  }
  return std::string(textAt(column));
}

std::optional<bool> SqliteRowDecoder::decodeValue(CodingKeyRef key, ValueTag<bool>) const {
  const auto [column, type] = valueOf(key);
  if (type == SQLITE_NULL) {
    return std::nullopt;
  }
  if (type == SQLITE_INTEGER) {
    const sqlite3_int64 number = sqlite3_column_int64(statement_, column);
    // Other integers are refused instead of counting as true, so a 2 in the column raises an
    // error.
    if (number == 0 || number == 1) {
      return number == 1;
    }
    throw DecodingError(DecodingErrorKind::typeMismatch, key,
                        "expected a boolean (0 or 1), found the integer " + std::to_string(number));
  }
  if (type == SQLITE_TEXT) {
    const std::string_view text = textAt(column);
    // The comparison is exact and case-sensitive: "TRUE" or " 1" ends in the type mismatch below.
    if (text == "1" || text == "true") {
      return true;
    }
    if (text == "0" || text == "false") {
      return false;
    }
    throw DecodingError(DecodingErrorKind::typeMismatch, key,
                        "expected a boolean (\"1\", \"0\", \"true\" or \"false\"), found other text");
  }
  throw DecodingError(DecodingErrorKind::typeMismatch, key,
                      internal::expectedFound("a boolean", storageClassName(type)));
}

std::optional<std::int64_t> SqliteRowDecoder::decodeValue(CodingKeyRef key,
                                                          ValueTag<std::int64_t>) const {
  const int column = columnHolding(key, SQLITE_INTEGER, "an integer");
  if (column == kNoColumn) {
    return std::nullopt;
  }
  return std::int64_t{sqlite3_column_int64(statement_, column)};
}

std::optional<double> SqliteRowDecoder::decodeValue(CodingKeyRef key, ValueTag<double>) const {
  const auto [column, type] = valueOf(key);
  if (type == SQLITE_NULL) {
    return std::nullopt;
  }
  if (type == SQLITE_FLOAT) {
    return sqlite3_column_double(statement_, column);
  }
  // SQLite may hold a whole number as INTEGER, so 3 is accepted and read as 3.0, but only within
  // the range where the conversion loses nothing.
  if (type == SQLITE_INTEGER) {
    const sqlite3_int64 number = sqlite3_column_int64(statement_, column);
    if (number >= -kMaxExactInteger && number <= kMaxExactInteger) {
      return static_cast<double>(number);
    }
    throw DecodingError(DecodingErrorKind::typeMismatch, key,
                        "the integer cannot be held exactly by a real number");
  }
  throw DecodingError(DecodingErrorKind::typeMismatch, key,
                      internal::expectedFound("a real number", storageClassName(type)));
}

std::optional<Date> SqliteRowDecoder::decodeValue(CodingKeyRef key, ValueTag<Date>) const {
  const int column = columnHolding(key, SQLITE_TEXT, "a date text");
  if (column == kNoColumn) {
    return std::nullopt;
  }
  return internal::parseDateOrThrow(key, textAt(column));
}

std::optional<VornModels::AnyValue> SqliteRowDecoder::decodeValue(
    CodingKeyRef key, ValueTag<VornModels::AnyValue>) const {
  const auto [column, type] = valueOf(key);
  if (type == SQLITE_NULL) {
    return std::nullopt;
  }
  switch (type) {
    case SQLITE_TEXT: {
      const std::string_view text = textAt(column);
      // Text is wrapped as a JSON string, not parsed. An array that the encoder stored as the text
      // [1,2] comes back as a string with those characters, and a JSON true written as 1 comes
      // back as an integer.
      return VornModels::AnyValue(boost::json::value(boost::json::string(text)));
    }
    case SQLITE_INTEGER:
      return VornModels::AnyValue(
          boost::json::value(std::int64_t{sqlite3_column_int64(statement_, column)}));
    case SQLITE_FLOAT:
      return VornModels::AnyValue(boost::json::value(sqlite3_column_double(statement_, column)));
    // Only a BLOB gets here among SQLite's storage classes, as NULL has already returned.
    default:
      throw DecodingError(DecodingErrorKind::typeMismatch, key,
                          internal::expectedFound("a value", storageClassName(type)));
  }
}

// Clears bindings without resetting the statement. After a step, sqlite3_reset must come first,
// because SQLite refuses to bind to a statement that is still running.
void SqliteRowEncoder::clearBindings() noexcept { sqlite3_clear_bindings(statement_); }

void SqliteRowEncoder::mapParameters(const RecordKeys& record) {
  // Sized on the first mapping only. A later record type must not resize it, since moving the
  // strings could invalidate text that is already bound.
  if (texts_.empty()) {
    texts_.resize(static_cast<std::size_t>(sqlite3_bind_parameter_count(statement_)));
  }
  parameters_.assign(record.keys.size(), kNoParameter);
  std::string name(1, ':');
  for (std::size_t index = 0; index < parameters_.size(); ++index) {
    // Cuts the name back to its colon so one buffer serves each key: file_size gives :file_size.
    name.resize(1);
    name.append(record.keys[index].text);
    // SQLite returns 0 for an unknown name, which equals kNoParameter. The error is raised only
    // when that key is written, so a statement may leave out keys the record never encodes.
    parameters_[index] = sqlite3_bind_parameter_index(statement_, name.c_str());
  }
  mappedRecord_ = &record;
}

void SqliteRowEncoder::throwNoParameter(CodingKeyRef key) {
  throw EncodingError(key, "the statement has no parameter :" + std::string(key.text()));
}

int SqliteRowEncoder::parameterOf(CodingKeyRef key) {
  if (mappedRecord_ != key.record) [[unlikely]] {
    mapParameters(*key.record);
  }
  const int parameter = parameters_[key.index];
  if (parameter == kNoParameter) [[unlikely]] {
    throwNoParameter(key);
  }
  return parameter;
}

void SqliteRowEncoder::check(CodingKeyRef key, int resultCode) const {
  if (resultCode != SQLITE_OK) {
    throw EncodingError(key, std::string("SQLite could not bind the value: ") +
                                 sqlite3_errstr(resultCode));
  }
}

void SqliteRowEncoder::bindText(CodingKeyRef key, int parameter, std::string_view value) {
  // SQLite numbers parameters from 1, so parameter 3 uses texts_[2].
  std::string& text = texts_[static_cast<std::size_t>(parameter - 1)];
  text.assign(value);
  // The assign above may have freed the memory this parameter was bound to, so the new bind must
  // follow directly. Binding from the std::string also keeps empty text as '' where a view with a
  // null pointer would bind NULL.
  check(key, sqlite3_bind_text64(statement_, parameter, text.data(), text.size(), SQLITE_STATIC,
                                 SQLITE_UTF8));
}

void SqliteRowEncoder::encodeValue(CodingKeyRef key, ValueTag<std::string>,
                                   std::string_view value) {
  bindText(key, parameterOf(key), value);
}

void SqliteRowEncoder::encodeValue(CodingKeyRef key, ValueTag<bool>, bool value) {
  check(key, sqlite3_bind_int(statement_, parameterOf(key), value ? 1 : 0));
}

void SqliteRowEncoder::encodeValue(CodingKeyRef key, ValueTag<std::int64_t>, std::int64_t value) {
  check(key, sqlite3_bind_int64(statement_, parameterOf(key), value));
}

void SqliteRowEncoder::encodeValue(CodingKeyRef key, ValueTag<double>, double value) {
  if (std::isnan(value)) {
    // SQLite stores NaN as NULL, which would read back as absent.
    throw EncodingError(key, "SQLite cannot hold a real number that is not a number");
  }
  check(key, sqlite3_bind_double(statement_, parameterOf(key), value));
}

void SqliteRowEncoder::encodeValue(CodingKeyRef key, ValueTag<Date>, Date value) {
  char buffer[Date::kRfc3339Size];
  const std::string_view text = internal::writeDateOrThrow(key, value, buffer);
  // The characters were written for a buffer local to this call, so the copy made by bindText() is
  // what lets the binding outlast it.
  bindText(key, parameterOf(key), text);
}

void SqliteRowEncoder::encodeValue(CodingKeyRef key, ValueTag<VornModels::AnyValue>,
                                   const VornModels::AnyValue& value) {
  const boost::json::value& json = value.json();
  // Resolved before the switch, so a missing parameter is an error for a JSON null too.
  const int parameter = parameterOf(key);
  switch (json.kind()) {
    case boost::json::kind::null:
      // Binds NULL explicitly, because skipping the call would leave the previous record's value
      // in place.
      check(key, sqlite3_bind_null(statement_, parameter));
      return;
    case boost::json::kind::bool_:
      check(key, sqlite3_bind_int(statement_, parameter, json.get_bool() ? 1 : 0));
      return;
    case boost::json::kind::int64:
      check(key, sqlite3_bind_int64(statement_, parameter, json.get_int64()));
      return;
    case boost::json::kind::double_:
      encodeDouble(key, json.get_double());
      return;
    case boost::json::kind::string: {
      const boost::json::string& text = json.get_string();
      bindText(key, parameter, text);
      return;
    }
    // The choice goes by JSON kind, not by size: a 5 held as uint64 is bound as the TEXT 5, not as
    // an INTEGER.
    case boost::json::kind::uint64:
    case boost::json::kind::array:
    case boost::json::kind::object: {
      // Values SQLite has no storage class for are stored as their JSON text.
      std::string text;
      try {
        // Conversion failures are rethrown as EncodingError so that the caller learns which key
        // failed.
        text = value.sortedCompactJson();
      } catch (const VornModels::AnyValueError& error) {
        throw EncodingError(key, error.what());
      }
      bindText(key, parameter, text);
      return;
    }
  }
}

}  // namespace vornix
