// columnsAreCodingKeysButId: a record type's table holds one column per coding key but id, named
// by the key's text and typed by its column type, in coding-key order. Checked against the
// record's key table, so that a test of one table states only what is its own (name, flags, the
// columns it is about) and an attribute added to the schema needs no count changed in it.
//
//   EXPECT_TRUE(vornix::testing::columnsAreCodingKeysButId(File::table(), File::kRecordKeys));
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "vornix/records/core/column_type.h"
#include "vornix/records/core/table_definition.h"

namespace vornix::testing {

inline ::testing::AssertionResult columnsAreCodingKeysButId(const TableDefinition& table,
                                                           const RecordKeys& keys) {
  if (keys.keys.empty() || keys.keys.front().text != "id") {
    return ::testing::AssertionFailure() << keys.recordType << ": the first coding key is not id";
  }
  if (table.columns.size() + 1 != keys.keys.size()) {
    return ::testing::AssertionFailure() << table.name << ": " << table.columns.size()
                                         << " columns for " << keys.keys.size()
                                         << " coding keys of " << keys.recordType;
  }
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    const KeyInfo& key = keys.keys[i + 1];
    if (table.columns[i].name != key.text || table.columns[i].type != key.columnType) {
      return ::testing::AssertionFailure()
             << table.name << ": column " << i << " is " << table.columns[i].name
             << ", not the coding key " << key.text << " of " << keys.recordType
             << " with its column type";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vornix::testing
