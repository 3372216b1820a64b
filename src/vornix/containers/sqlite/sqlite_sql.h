// SQL text for a table definition: identifiers are always quoted and values are always bound
// parameters named after their column (":file_size"), so no input text ever becomes SQL.
//
//   sqlite3_exec(db, vornix::createTableSql(VornUserCore::File::table()).c_str(), ...);
//   // INSERT INTO "files"("id","organization_id",...) VALUES (:id,:organization_id,...)
//   std::string insert = vornix::insertSql(VornUserCore::File::table());
#pragma once

#include <string>
#include <string_view>

#include "vornix/records/core/table_definition.h"

namespace vornix {

// "name" with every '"' doubled.
std::string quoteIdentifier(std::string_view name);

// CREATE TABLE IF NOT EXISTS "<name>" ("id" TEXT PRIMARY KEY NOT NULL, "<column>" <TYPE>, ...)
std::string createTableSql(const TableDefinition& table);

// INSERT INTO "<name>"("id", ...) VALUES (:id, ...), every column of the definition.
std::string insertSql(const TableDefinition& table);

// insertSql, and where the id exists already every column set to the new values instead:
// ... ON CONFLICT ("id") DO UPDATE SET "<column>" = excluded."<column>", ... (tables only: a view
// takes no ON CONFLICT).
std::string upsertSql(const TableDefinition& table);

// UPDATE "<name>" SET "<column>" = :<column>, ... WHERE "id" = :id
std::string updateSql(const TableDefinition& table);

// SELECT "id", "<column>", ... FROM "<name>", rows in the order SQLite gives them.
std::string selectAllSql(const TableDefinition& table);

}  // namespace vornix
