#include "cli/commands.h"

#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>
#include <vector>

#include "cli/json_input.h"
#include "vornix/containers/json_container.h"
#include "vornix/platform/any_value.h"
#include "vornix/records/erp/project.h"
#include "vornix/records/erp/project_tree.h"
#include "vornix/sync/engine_schema.h"
#include "vornix/sync/record_registry.h"
#include "vornix/sync/record_rows.h"
#include "vornix/sync/sync_database.h"

namespace vornix::cli {
namespace {

// An import this long shows a progress line (on a terminal), updated every this many records.
constexpr std::size_t kProgressEvery = 10000;

// A failure already reported on the error stream; the command ends with exit code 1.
struct Reported {};

class Reporter {
 public:
  Reporter(std::ostream& err, std::string_view command) : err_(err), command_(command) {}

  std::ostream& error() { return err_ << "vornix " << command_ << ": "; }
  [[noreturn]] void fail(std::string_view message) {
    error() << message << "\n";
    throw Reported{};
  }

 private:
  std::ostream& err_;
  std::string_view command_;
};

const RecordType& recordTypeNamed(const std::string& name, Reporter& report) {
  if (const RecordType* type = allRecordTypes().find(name)) {
    return *type;
  }
  report.fail("unknown record type \"" + name +
              "\": give a qualified type name (VornErpCore.Project) or a table name "
              "(vorn_erp_core_projects); `vornix schema` lists the tables");
}

SyncDatabase openDatabase(const DatabaseArguments& database, bool create, bool plainTables) {
  return SyncDatabase(database.path, SyncDatabaseOptions{.engineCore = database.engineCore,
                                                         .plainTables = plainTables,
                                                         .create = create,
                                                         .schema = allRecordTypes().types()});
}

// The commands that read or write rows need the type's table; say how to make it.
void requireTable(const SyncDatabase& db, const RecordType& type, Reporter& report) {
  if (!db.hasTable(type.tableName())) {
    report.fail(db.path() + " has no table \"" + type.tableName() + "\": run `vornix init " +
                db.path() + "` first");
  }
}

std::string readAllText(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string inputName(const std::string& file) { return file == "-" ? "<stdin>" : file; }

// The text of the "id" member when it is one, for messages about a record that failed later.
std::string idOf(const boost::json::value& value) {
  if (const auto* object = value.if_object()) {
    if (const auto* id = object->if_contains("id"); id != nullptr && id->is_string()) {
      return std::string(id->get_string());
    }
  }
  return {};
}

// The record decoded from `from` as one compact JSON object, keys in coding-key order.
std::string transcodeToJson(const RecordType& type, const KeyedDecodingContainer& from) {
  boost::json::object object;
  JsonObjectEncoder encoder(object);
  type.transcode(from, encoder);
  return VornModels::compactJson(object);
}

// Decodes every row of the type's table, calling `visit` with it. A row that does not decode or
// encode is reported with the database, table, row number and id, and ends the walk.
template <class Visit>
void visitRows(SyncDatabase& db, const RecordType& type, Reporter& report, Visit visit) {
  try {
    forEachRow(db.get(), type.table(), [&](const KeyedDecodingContainer& row) { visit(row); });
  } catch (const DecodingError& e) {
    report.fail(db.path() + ": " + e.what());
  } catch (const EncodingError& e) {
    report.fail(db.path() + ": " + e.what());
  }
}

template <class Body>
int run(std::ostream& err, std::string_view command, Body body) {
  Reporter report(err, command);
  try {
    body(report);
    return 0;
  } catch (const Reported&) {
    return 1;
  } catch (const std::exception& e) {
    report.error() << e.what() << "\n";
    return 1;
  }
}

}  // namespace

int schemaCommand(Streams& streams) {
  return run(streams.err, "schema",
             [&](Reporter&) { streams.out << engineSchemaJson(allRecordTypes().types()) << "\n"; });
}

int initCommand(const DatabaseArguments& database, bool plainTables, Streams& streams) {
  return run(streams.err, "init", [&](Reporter&) {
    SyncDatabase db = openDatabase(database, /*create=*/true, plainTables);
    db.applySchema(allRecordTypes().types());
    streams.out << database.path << ": " << allRecordTypes().size() << " tables, ";
    if (db.mode() == StorageMode::engineCore) {
      streams.out << "through the engine core " << db.engineVersion() << "\n";
    } else {
      streams.out << "as plain SQLite tables (no engine core)\n";
    }
  });
}

int importCommand(const DatabaseArguments& database, const std::string& typeName,
                  const std::string& file, Streams& streams) {
  return run(streams.err, "import", [&](Reporter& report) {
    const RecordType& type = recordTypeNamed(typeName, report);
    std::string text;
    if (file == "-") {
      text = readAllText(streams.in);
    } else {
      std::ifstream in(file, std::ios::binary);
      if (!in) {
        report.fail(file + ": cannot open");
      }
      text = readAllText(in);
    }
    const std::string name = inputName(file);

    SyncDatabase db = openDatabase(database, /*create=*/false, /*plainTables=*/false);
    requireTable(db, type, report);
    Transaction transaction(db.database());
    RecordWriter writer(db.get(), type);
    std::size_t count = 0;
    readJsonInput(text, [&](const JsonInputItem& item) {
      const std::string where = name + ":" + std::to_string(item.line) + ": ";
      if (!item.value) {
        report.fail(where + std::string(type.typeName) + ": " + item.error);
      }
      try {
        writer.writeDecoded(JsonObjectDecoder(requireJsonObject(*item.value, type.typeName)));
      } catch (const DecodingError& e) {
        report.fail(where + e.what());
      } catch (const EncodingError& e) {
        report.fail(where + e.what());
      } catch (const SqliteError& e) {
        report.fail(where + std::string(type.typeName) + ", id \"" + idOf(*item.value) +
                    "\": " + e.what());
      }
      ++count;
      if (streams.errIsTerminal && count % kProgressEvery == 0) {
        streams.err << "\rvornix import: " << count << " records" << std::flush;
      }
      return true;
    });
    if (streams.errIsTerminal && count >= kProgressEvery) {
      streams.err << "\n";
    }
    transaction.commit();
    streams.out << name << ": imported " << count << " " << type.typeName << " records into "
                << type.tableName() << " (" << storageModeName(db.mode()) << ")\n";
  });
}

int exportCommand(const DatabaseArguments& database, const std::string& typeName,
                  Streams& streams) {
  return run(streams.err, "export", [&](Reporter& report) {
    const RecordType& type = recordTypeNamed(typeName, report);
    SyncDatabase db = openDatabase(database, /*create=*/false, /*plainTables=*/false);
    requireTable(db, type, report);
    visitRows(db, type, report, [&](const KeyedDecodingContainer& row) {
      streams.out << transcodeToJson(type, row) << "\n";
    });
  });
}

int decodeCommand(const std::string& typeName, bool keepGoing, Streams& streams) {
  return run(streams.err, "decode", [&](Reporter& report) {
    const RecordType& type = recordTypeNamed(typeName, report);
    const std::string text = readAllText(streams.in);
    std::size_t total = 0;
    std::size_t failed = 0;
    readJsonInput(text, [&](const JsonInputItem& item) {
      ++total;
      const std::string where = "<stdin>:" + std::to_string(item.line) + ": ";
      try {
        if (!item.value) {
          report.error() << where << type.typeName << ": " << item.error << "\n";
        } else {
          const JsonObjectDecoder object(requireJsonObject(*item.value, type.typeName));
          streams.out << transcodeToJson(type, object) << "\n";
          return true;
        }
      } catch (const DecodingError& e) {
        report.error() << where << e.what() << "\n";
      } catch (const EncodingError& e) {
        report.error() << where << e.what() << "\n";
      }
      ++failed;
      return keepGoing;
    });
    if (failed > 0) {
      if (keepGoing) {
        report.error() << failed << " of " << total << " lines failed\n";
      }
      throw Reported{};
    }
  });
}

int treeCommand(const DatabaseArguments& database, const std::string& projectId, Streams& streams) {
  return run(streams.err, "tree", [&](Reporter& report) {
    using VornErpCore::Project;
    const RecordType type = recordTypeOf<Project>();
    SyncDatabase db = openDatabase(database, /*create=*/false, /*plainTables=*/false);
    requireTable(db, type, report);
    std::vector<Project> projects;
    visitRows(db, type, report,
              [&](const KeyedDecodingContainer& row) { projects.push_back(Project::decode(row)); });
    for (const Project& project : VornErpCore::allChildren(projects, projectId)) {
      streams.out << project.id() << "\t" << project.name().value_or("") << "\n";
    }
  });
}

}  // namespace vornix::cli
