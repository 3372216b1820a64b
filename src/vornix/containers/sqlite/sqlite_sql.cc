/*
 * Builds the SQL statements for a table definition by walking its columns in order and adding the
 * fixed "id" column to them. The insert and select texts share one column list, and the upsert
 * extends the insert text. Names go through quoteIdentifier wherever they stand as identifiers,
 * while values appear as named parameters for the caller to bind.
 */
#include "vornix/containers/sqlite/sqlite_sql.h"

namespace vornix {
namespace {

void appendColumnList(std::string& sql, const TableDefinition& table) {
  sql.append("\"id\"");
  for (const ColumnDefinition& column : table.columns) {
    sql.append(", ").append(quoteIdentifier(column.name));
  }
}

}  // namespace

std::string quoteIdentifier(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) {
    // A quote inside a quoted identifier is written twice, so a"b becomes "a""b" and does not end
    // the name early.
    if (c == '"') {
      quoted.push_back('"');
    }
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

std::string createTableSql(const TableDefinition& table) {
  std::string sql = "CREATE TABLE IF NOT EXISTS " + quoteIdentifier(table.name) +
                    " (\"id\" TEXT PRIMARY KEY NOT NULL";
  for (const ColumnDefinition& column : table.columns) {
    sql.append(", ").append(quoteIdentifier(column.name)).append(" ");
    sql.append(columnTypeName(column.type));
  }
  sql.append(")");
  return sql;
}

std::string insertSql(const TableDefinition& table) {
  std::string sql = "INSERT INTO " + quoteIdentifier(table.name) + " (";
  appendColumnList(sql, table);
  sql.append(") VALUES (:id");
  // The values must follow the same order as appendColumnList, since SQL matches them to the
  // columns by position.
  for (const ColumnDefinition& column : table.columns) {
    // Column names are the records' key texts: letters, digits and '_', valid parameter names.
    sql.append(", :").append(column.name);
  }
  sql.append(")");
  return sql;
}

std::string upsertSql(const TableDefinition& table) {
  std::string sql = insertSql(table);
  // DO UPDATE SET needs at least one assignment, so a table with only an id keeps its existing
  // row.
  if (table.columns.empty()) {
    return sql + " ON CONFLICT (\"id\") DO NOTHING";
  }
  sql.append(" ON CONFLICT (\"id\") DO UPDATE SET ");
  bool first = true;
  for (const ColumnDefinition& column : table.columns) {
    if (!first) {
      sql.append(", ");
    }
    first = false;
    const std::string name = quoteIdentifier(column.name);
    // The excluded prefix names the row that the insert tried to add.
    sql.append(name).append(" = excluded.").append(name);
  }
  return sql;
}

std::string updateSql(const TableDefinition& table) {
  std::string sql = "UPDATE " + quoteIdentifier(table.name) + " SET ";
  bool first = true;
  for (const ColumnDefinition& column : table.columns) {
    if (!first) {
      sql.append(", ");
    }
    first = false;
    sql.append(quoteIdentifier(column.name)).append(" = :").append(column.name);
  }
  // Here :id is the last parameter, while insertSql puts it first: with two columns it is number 3
  // here and number 1 there. Binding by name works for both.
  sql.append(" WHERE \"id\" = :id");
  return sql;
}

std::string selectAllSql(const TableDefinition& table) {
  std::string sql = "SELECT ";
  appendColumnList(sql, table);
  sql.append(" FROM ").append(quoteIdentifier(table.name));
  return sql;
}

}  // namespace vornix
