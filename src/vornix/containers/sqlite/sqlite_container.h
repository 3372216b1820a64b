// Keyed containers over SQLite statements: records read from the current row of a SELECT and
// written through the bound parameters of an INSERT or UPDATE.
//
//   SqliteRowDecoder row(select);                 // one decoder per statement
//   while (sqlite3_step(select) == SQLITE_ROW) {
//     records.push_back(VornUserCore::File::decode(row));
//   }
//
// The decoder finds each key's column by name once per statement (on the first row of a record
// type), not once per row. Values are read strictly by storage class:
// - text: TEXT only; a number is no text.
// - boolean: INTEGER 0 or 1, or TEXT "1", "0", "true", "false" (the sync engine hands booleans in
//   text columns as "1"/"0"). Written as INTEGER 0/1, which reads back the same from either kind
//   of column.
// - integer: INTEGER only; a REAL is a type mismatch even when it has no fraction.
// - real: REAL, or an INTEGER that a double holds exactly.
// - date: TEXT in one of the forms `Date::parse` reads, within the years 0000-9999 in UTC (an
//   instant outside them could not be written back: data corrupted); written as RFC 3339 UTC text.
// A missing column reads like a missing key and NULL like null.
//
// The encoder binds the parameter named ":<key>" (e.g. ":file_size") for each written key; keys
// that are not written keep the binding they had, so call `clearBindings()` (or
// sqlite3_clear_bindings) before each record to write NULL for absent attributes. Texts are
// bound from copies the encoder keeps, one buffer per parameter reused from record to record
// (SQLite's own copy, SQLITE_TRANSIENT, allocates and frees for every value): step the statement
// while the encoder lives.
//
// Neither type owns the statement, and neither is safe to share between threads (nor is the
// statement).
#pragma once

#include "vornix/sqlite.h"

#include <string>
#include <vector>

#include "vornix/records/core/keyed_container.h"

namespace vornix {

class SqliteRowDecoder final : public KeyedDecodingContainer {
 public:
  explicit SqliteRowDecoder(sqlite3_stmt* statement) noexcept : statement_(statement) {}

  std::string decodeText(CodingKeyRef key) const override;
  std::optional<std::string> decodeValue(CodingKeyRef key, ValueTag<std::string>) const override;
  std::optional<bool> decodeValue(CodingKeyRef key, ValueTag<bool>) const override;
  std::optional<std::int64_t> decodeValue(CodingKeyRef key, ValueTag<std::int64_t>) const override;
  std::optional<double> decodeValue(CodingKeyRef key, ValueTag<double>) const override;
  std::optional<Date> decodeValue(CodingKeyRef key, ValueTag<Date>) const override;
  std::optional<VornModels::AnyValue> decodeValue(CodingKeyRef key,
                                                  ValueTag<VornModels::AnyValue>) const override;

 private:
  static constexpr int kNoColumn = -1;

  // A key's column and the storage class of its value in the current row.
  struct ColumnValue {
    int column;
    int type;  // SQLITE_NULL also when the statement has no column for the key
  };

  // The mapping of columnOf, kept out of line so that the lookup of every value stays small.
  void mapColumns(const RecordKeys& record) const;
  int columnOf(CodingKeyRef key) const;
  // Asks SQLite for the storage class once per value: every sqlite3_column_* call takes the
  // connection's mutex, so asking twice costs about as much as reading the value.
  ColumnValue valueOf(CodingKeyRef key) const;
  // The column of a key whose value is not NULL and of `storageClass`, or kNoColumn; a value of
  // another storage class is a type mismatch ("expected <expected>, found a REAL value").
  int columnHolding(CodingKeyRef key, int storageClass, std::string_view expected) const;
  std::string_view textAt(int column) const noexcept;

  sqlite3_stmt* statement_;
  // Column index per coding key of `mappedRecord_`, built on first use.
  mutable const RecordKeys* mappedRecord_ = nullptr;
  mutable std::vector<int> columns_;
};

class SqliteRowEncoder final : public KeyedEncodingContainer {
 public:
  explicit SqliteRowEncoder(sqlite3_stmt* statement) noexcept : statement_(statement) {}
  // The statement holds pointers into texts_: a copy would not own what it binds.
  SqliteRowEncoder(const SqliteRowEncoder&) = delete;
  SqliteRowEncoder& operator=(const SqliteRowEncoder&) = delete;
  SqliteRowEncoder(SqliteRowEncoder&&) noexcept = default;  // texts_ keeps its buffers
  SqliteRowEncoder& operator=(SqliteRowEncoder&&) = delete;
  ~SqliteRowEncoder() override = default;

  // Sets every parameter to NULL; call before encoding the next record.
  void clearBindings() noexcept;

  void encodeValue(CodingKeyRef key, ValueTag<std::string>, std::string_view value) override;
  void encodeValue(CodingKeyRef key, ValueTag<bool>, bool value) override;
  void encodeValue(CodingKeyRef key, ValueTag<std::int64_t>, std::int64_t value) override;
  void encodeValue(CodingKeyRef key, ValueTag<double>, double value) override;
  void encodeValue(CodingKeyRef key, ValueTag<Date>, Date value) override;
  void encodeValue(CodingKeyRef key, ValueTag<VornModels::AnyValue>,
                   const VornModels::AnyValue& value) override;

 private:
  static constexpr int kNoParameter = 0;

  void mapParameters(const RecordKeys& record);
  [[noreturn]] static void throwNoParameter(CodingKeyRef key);
  int parameterOf(CodingKeyRef key);
  void check(CodingKeyRef key, int resultCode) const;
  // Copies `value` into the parameter's buffer and binds it there (SQLITE_STATIC).
  void bindText(CodingKeyRef key, int parameter, std::string_view value);

  sqlite3_stmt* statement_;
  mutable const RecordKeys* mappedRecord_ = nullptr;
  mutable std::vector<int> parameters_;
  // The bound copy of each parameter's text, by parameter index - 1; sized once per statement,
  // never resized, so what the statement points into stays put.
  std::vector<std::string> texts_;
};

}  // namespace vornix
