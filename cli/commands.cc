#include "cli/commands.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>
#include <boost/system/system_error.hpp>

#include "cli/input_source.h"
#include "cli/tool_command.h"
#include "vornix/containers/json_container.h"
#include "vornix/host/sync_client.h"
#include "vornix/platform/any_value.h"
#include "vornix/platform/text.h"
#include "vornix/records/erp/project.h"
#include "vornix/records/erp/project_tree.h"
#include "vornix/sync/engine_core.h"
#include "vornix/sync/engine_download.h"
#include "vornix/sync/engine_schema.h"
#include "vornix/sync/record_registry.h"
#include "vornix/sync/record_rows.h"
#include "vornix/sync/sync_database.h"
#include "vornix/sync/upload_queue.h"
#include "vornix/version.h"

namespace vornix::cli {
namespace {

// An import this long shows a progress line (on a terminal), updated every this many records.
constexpr std::size_t kProgressEvery = 10000;

// Exit code of wrong usage that only the command can tell, such as an unknown record type.
constexpr int kUsageError = 2;

// A failure already reported on the error stream; the command ends with `exitCode`.
struct Reported {
  int exitCode = 1;
};

class Reporter {
 public:
  Reporter(std::ostream& err, std::string_view command) : err_(err), command_(command) {}

  std::ostream& error() { return err_ << "vornix " << command_ << ": "; }
  [[noreturn]] void fail(std::string_view message, int exitCode = 1) {
    error() << message << "\n";
    throw Reported{exitCode};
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
              "(vorn_erp_core_projects); `vornix schema` lists the tables",
              kUsageError);
}

SyncDatabase openDatabase(const DatabaseArguments& database, bool create, bool plainTables) {
  return SyncDatabase(database.path, SyncDatabaseOptions{.engineCore = database.engineCore,
                                                         .plainTables = plainTables,
                                                         .create = create,
                                                         .schema = allRecordTypes().types(),
                                                         .busyTimeout = database.busyTimeout});
}

// Every command but init works on a database that init set up: one check for all of them, right
// after opening, so that each says the same of a file without our tables (an empty one, or
// someone else's).
void requireInitialised(const SyncDatabase& db, Reporter& report) {
  const auto types = allRecordTypes().types();
  if (std::none_of(types.begin(), types.end(),
                   [&](const RecordType& type) { return db.hasTable(type.tableName()); })) {
    report.fail(db.path() + " has no table of the record types: run `vornix init " + db.path() +
                "` first");
  }
}

// True for a lock that another connection held past the busy timeout.
bool isLocked(const SqliteError& error) {
  const int code = error.code() & 0xff;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// Where each imported record goes: written through the table (and through the engine's views
// queued for upload), or collected as one download that the engine applies at the end.
class ImportSink {
 public:
  ImportSink(SyncDatabase& db, const RecordType& type, ImportAs as)
      : type_(type), writer_(db.get(), type) {
    if (as == ImportAs::downloaded && db.mode() == StorageMode::engineCore) {
      download_.emplace(db.get());
    }
  }

  void write(const KeyedDecodingContainer& from) {
    if (download_) {
      download_->put(type_, from);
    } else {
      writer_.writeDecoded(from);
    }
  }

  // Applies the download, if there is one; throws EngineCoreError when the engine refuses it.
  void finish() {
    if (download_) {
      download_->apply();
    }
  }

  // True when the rows are collected as one download, applied as it grows and at the end.
  bool downloads() const noexcept { return download_.has_value(); }

  std::string_view description() const {
    return download_ ? "as downloaded rows, queued for no upload" : "";
  }

 private:
  const RecordType& type_;
  RecordWriter writer_;
  std::optional<EngineDownload> download_;
};

// The commands that read or write rows need the type's table; say how to make it.
void requireTable(const SyncDatabase& db, const RecordType& type, Reporter& report) {
  if (!db.hasTable(type.tableName())) {
    report.fail(db.path() + " has no table \"" + type.tableName() + "\": run `vornix init " +
                db.path() + "` first");
  }
}

// The id of an object that failed after decoding, for the message; empty when it has none.
std::string idOf(const RecordType& type, const KeyedDecodingContainer& object) {
  try {
    return object.decodeTextIfPresent(type.idKey()).value_or("");
  } catch (const DecodingError&) {
    return {};
  }
}

bool hasKey(const RecordType& type, std::string_view key) {
  const auto& own = type.keys->keys;
  return std::any_of(own.begin(), own.end(), [&](const KeyInfo& info) { return info.text == key; });
}

// The tables to suggest for an object with `keys` besides "id": up to three, those that have the
// most of them first and, among equals, the closest fit (the fewest keys of their own), then in
// registry order. A table needs two of them: "id" and one other key tell no table apart.
std::vector<std::string> tablesLike(std::span<const std::string_view> keys) {
  constexpr std::size_t kSuggested = 3;
  constexpr std::size_t kFewestShared = 2;
  struct Candidate {
    std::size_t shared;
    std::size_t own;
    std::string table;
  };
  std::vector<Candidate> candidates;
  for (const RecordType& candidate : allRecordTypes().types()) {
    const auto shared = static_cast<std::size_t>(std::count_if(
        keys.begin(), keys.end(), [&](std::string_view key) { return hasKey(candidate, key); }));
    if (shared >= kFewestShared) {
      candidates.push_back(Candidate{shared, candidate.keys->keys.size(), candidate.tableName()});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.shared != b.shared ? a.shared > b.shared : a.own < b.own;
  });
  std::vector<std::string> tables;
  for (std::size_t i = 0; i < std::min(kSuggested, candidates.size()); ++i) {
    tables.push_back(std::move(candidates[i].table));
  }
  return tables;
}

// True when some record type has `key`.
bool anyTypeHas(std::string_view key) {
  const auto types = allRecordTypes().types();
  return std::any_of(types.begin(), types.end(),
                     [&](const RecordType& type) { return hasKey(type, key); });
}

// An object that holds keys besides "id" but none of its type's is taken for a record of another
// table: the message names the tables it may belong to. Objects holding only an id are valid.
std::optional<std::string> anotherTablesObject(const RecordType& type,
                                               const JsonRecordReader& reader) {
  const std::span<const std::string_view> unknown = reader.unknownKeys();
  if (unknown.empty() || reader.knownKeyCount() > 1) {
    return std::nullopt;
  }
  std::string message = std::string(type.typeName) + ": the object has no key of the type besides " +
                        "\"id\", only";
  for (std::size_t i = 0; i < unknown.size(); ++i) {
    message += (i == 0 ? " \"" : ", \"") + std::string(unknown[i]) + "\"";
  }
  if (std::none_of(unknown.begin(), unknown.end(), anyTypeHas)) {
    return message + ", which no record type has";
  }
  const std::vector<std::string> tables = tablesLike(unknown);
  if (tables.empty()) {
    return message;
  }
  message += "; did you mean ";
  for (std::size_t i = 0; i < tables.size(); ++i) {
    message += (i == 0 ? "" : i + 1 == tables.size() ? " or " : ", ") + tables[i];
  }
  return message + "?";
}

// The keys of an input that its record type does not have, counted for the summary at the end.
class UnknownKeyTally {
 public:
  explicit UnknownKeyTally(const RecordType& type) : type_(type) {}

  void add(const JsonRecordReader& reader) {
    if (reader.unknownKeys().empty()) {
      return;
    }
    ++objects_;
    for (const std::string_view key : reader.unknownKeys()) {
      const auto counted = counts_.find(key);
      if (counted != counts_.end()) {
        ++counted->second;
      } else if (counts_.size() < kMaxKeys) {
        counts_.emplace(std::string(key), 1);
      } else {
        ++otherKeys_;
      }
    }
  }

  // One line on the error stream when some object had unknown keys.
  void summarize(Reporter& report, const std::string& input, std::size_t objects) const {
    if (objects_ == 0) {
      return;
    }
    std::string list;
    for (const auto& [key, count] : counts_) {
      list += (list.empty() ? "\"" : ", \"") + key + "\" (" + std::to_string(count) + ")";
    }
    if (otherKeys_ > 0) {
      list += " and " + std::to_string(otherKeys_) + " more";
    }
    report.error() << input << ": " << objects_ << " of " << objects << " objects had keys that "
                   << type_.typeName << " does not have, which were ignored: " << list
                   << " (--strict refuses them)\n";
  }

 private:
  static constexpr std::size_t kMaxKeys = 20;  // distinct keys named; the rest are counted

  const RecordType& type_;
  std::size_t objects_ = 0;
  std::size_t otherKeys_ = 0;
  std::map<std::string, std::size_t, std::less<>> counts_;
};

JsonDecodingOptions decodingOptions(const InputOptions& input) {
  return JsonDecodingOptions{.unknownKeys = input.strict ? UnknownKeys::reject : UnknownKeys::ignore,
                             .maxRecordBytes = input.maxRecordBytes};
}

// A record past the reader's limit, as the input's FILE:LINE: message says it.
std::string tooLong(const std::string& input, const RecordType& type,
                    const JsonRecordTooLongError& error) {
  return input + ":" + std::to_string(error.line()) + ": " + std::string(type.typeName) +
         ": the record is longer than the limit of " + std::to_string(error.limit()) +
         " bytes (--max-record-bytes sets it)";
}

std::string syntaxError(const boost::system::system_error& error) {
  return "not valid JSON: " + error.code().message();
}

// Appends the record decoded from `from` as one compact JSON object and a newline, keys in
// coding-key order.
void appendTranscoded(std::string& out, const RecordType& type, const KeyedDecodingContainer& from) {
  appendJsonObjectText(out, [&](JsonTextEncoder& encoder) { type.transcode(from, encoder); });
  out.push_back('\n');
}

// Output collected in one buffer and written in large pieces.
class BufferedOutput {
 public:
  explicit BufferedOutput(std::ostream& out) : out_(out) {}
  ~BufferedOutput() { flush(); }
  BufferedOutput(const BufferedOutput&) = delete;
  BufferedOutput& operator=(const BufferedOutput&) = delete;

  std::string& text() noexcept { return text_; }
  // Writes the buffer once it holds a large piece.
  void written() {
    if (text_.size() >= kPiece) {
      flush();
    }
  }
  void flush() {
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
  }

 private:
  static constexpr std::size_t kPiece = 64 * 1024;
  std::ostream& out_;
  std::string text_;
};

// Runs `body` over what the database holds; a value that does not decode or encode fails the
// command with the database's path before the error's own place (table, row, id, key).
template <class Body>
void namingDatabase(const SyncDatabase& db, Reporter& report, Body body) {
  try {
    body();
  } catch (const DecodingError& e) {
    report.fail(db.path() + ": " + e.what());
  } catch (const EncodingError& e) {
    report.fail(db.path() + ": " + e.what());
  }
}

// Decodes every row of the type's table, calling `visit` with it. A row that does not decode or
// encode is reported with the database, table, row number and id, and ends the walk.
template <class Visit>
void visitRows(SyncDatabase& db, const RecordType& type, Reporter& report, Visit visit) {
  namingDatabase(db, report, [&] {
    forEachRow(db.get(), type.table(), [&](const KeyedDecodingContainer& row) { visit(row); });
  });
}

// Flushes `out`; false when anything written to it was lost. errno says why when the flush itself
// failed; a write that failed earlier has left no reason behind.
bool flushOutput(std::ostream& out) {
  errno = 0;
  const bool synced = out.rdbuf() == nullptr || out.rdbuf()->pubsync() != -1;
  return synced && !out.fail();
}

// Runs a command's body and gives its exit code. Every exception ends as a message, and output
// that did not reach its destination (a full disk) fails the command as well.
template <class Body>
int run(Streams& streams, std::string_view command, Body body) {
  Reporter report(streams.err, command);
  int exitCode = 0;
  try {
    body(report);
  } catch (const Reported& reported) {
    exitCode = reported.exitCode;
  } catch (const std::exception& e) {
    report.error() << e.what() << "\n";
    exitCode = 1;
  } catch (...) {
    report.error() << "unexpected exception\n";
    exitCode = 1;
  }
  if (!flushOutput(streams.out)) {
    const int reason = errno;
    std::ostream& message = report.error() << "cannot write standard output";
    if (reason != 0) {
      message << ": " << std::generic_category().message(reason);
    }
    message << "\n";
    exitCode = exitCode == 0 ? 1 : exitCode;
  }
  return exitCode;
}

// run() for a command on a database: a lock that outlasted the busy timeout is reported as such.
template <class Body>
int runOnDatabase(const DatabaseArguments& database, Streams& streams, std::string_view command,
                  Body body) {
  return run(streams, command, [&](Reporter& report) {
    try {
      body(report);
    } catch (const SqliteError& e) {
      if (!isLocked(e)) {
        throw;
      }
      const std::string what = e.what();
      report.fail((what.starts_with(database.path + ": ") ? what : database.path + ": " + what) +
                  ": another connection held the database for longer than the busy timeout (" +
                  std::to_string(database.busyTimeout.count()) +
                  " ms); nothing was changed. Try again, or wait longer with --busy-timeout MS");
    }
  });
}

// One queued change as `pending` prints it: queue id, op, type, row id, the record as written
// or the attributes set, and the keys cleared.
boost::json::object queuedChangeJson(const QueuedChange& change) {
  boost::json::object line{{"queue_id", change.id},
                           {"op", change.op},
                           {"type", change.type->typeName},
                           {"id", change.rowId}};
  if (change.op != "DELETE") {
    line["record"] = change.record;
  }
  if (!change.cleared.empty()) {
    boost::json::array cleared;
    for (const std::string& key : change.cleared) {
      cleared.emplace_back(key);
    }
    line["cleared"] = std::move(cleared);
  }
  return line;
}

}  // namespace

int schemaCommand(Streams& streams) {
  return run(streams, "schema",
             [&](Reporter&) { streams.out << engineSchemaJson(allRecordTypes().types()) << "\n"; });
}

std::string versionText(const std::optional<FoundEngineCore>& core) {
  std::string text = "vornix " + std::string(version()) + "\nSQLite " + sqlite3_libversion() +
                     "\nengine core ";
  if (!core) {
    return text + "none found: " + std::string(kNoEngineCoreHelp);
  }
  const std::string where = " (" + core->path + ", " + std::string(engineCoreSourceName(core->source)) + ")";
  try {
    SqliteDatabase scratch(":memory:");
    return text + loadEngineCore(scratch.get(), core->path, ":memory:") + where;
  } catch (const std::exception& error) {
    return text + "not loaded" + where + ": " + error.what();
  }
}

int initCommand(const DatabaseArguments& database, bool plainTables, Streams& streams) {
  return runOnDatabase(database, streams, "init", [&](Reporter& report) {
    if (!database.engineCore && !plainTables) {
      report.fail(database.path + ": no engine core found; " + std::string(kNoEngineCoreHelp));
    }
    SyncDatabase db = openDatabase(database, /*create=*/true, plainTables);
    db.applySchema(allRecordTypes().types());
    streams.out << database.path << ": " << allRecordTypes().size() << " tables, ";
    if (db.mode() == StorageMode::engineCore) {
      streams.out << "through the engine core " << db.engineVersion() << " on SQLite "
                  << sqlite3_libversion() << "\n";
    } else {
      streams.out << "as plain SQLite tables (no engine core)\n";
    }
  });
}

int importCommand(const DatabaseArguments& database, const std::string& typeName,
                  const std::string& file, Streams& streams, ImportAs as,
                  const InputOptions& options) {
  return runOnDatabase(database, streams, "import", [&](Reporter& report) {
    const RecordType& type = recordTypeNamed(typeName, report);
    InputSource input = InputSource::open(file, streams.in);
    const std::string& name = input.name();

    SyncDatabase db = openDatabase(database, /*create=*/false, /*plainTables=*/false);
    requireInitialised(db, report);
    requireTable(db, type, report);
    if (as == ImportAs::downloaded && db.mode() == StorageMode::engineCore &&
        type.table().localOnly) {
      report.fail("table \"" + type.tableName() +
                  "\" is local-only: the engine takes no downloaded rows for it (import it as "
                  "local-changes)");
    }
    SqliteTransaction transaction(db.database());
    ImportSink sink(db, type, as);
    JsonRecordReader reader(input.reader(), *type.keys, JsonTextForm::detect,
                            decodingOptions(options));
    UnknownKeyTally tally(type);
    std::size_t count = 0;
    // A failure of the database itself (a full disk, the engine refusing a download) ends the
    // import with that first error; the transaction rolls back with it.
    const auto databaseFailed = [&](const std::exception& e) {
      report.fail(db.path() + ": " + e.what() + "; nothing was imported");
    };
    while (true) {
      const KeyedDecodingContainer* object = nullptr;
      const auto where = [&] { return name + ":" + std::to_string(reader.line()) + ": "; };
      try {
        object = reader.next();
        if (object == nullptr) {
          break;
        }
        sink.write(*object);
        if (const auto problem = anotherTablesObject(type, reader)) {
          report.fail(where() + *problem + " (nothing was written)");
        }
      } catch (const boost::system::system_error& e) {
        report.fail(where() + std::string(type.typeName) + ": " + syntaxError(e));
      } catch (const JsonRecordTooLongError& e) {
        report.fail(tooLong(name, type, e) + "; nothing was imported");
      } catch (const DecodingError& e) {
        report.fail(where() + e.what());
      } catch (const EncodingError& e) {
        report.fail(where() + e.what());
      } catch (const SqliteError& e) {
        if (isLocked(e)) {
          throw;
        }
        if (sink.downloads()) {
          databaseFailed(e);  // a large download is applied as it grows: not this row's
        }
        report.fail(where() + std::string(type.typeName) + ", id \"" + idOf(type, *object) +
                    "\": " + db.path() + ": " + e.what() + "; nothing was imported");
      } catch (const EngineCoreError& e) {
        databaseFailed(e);
      }
      tally.add(reader);
      ++count;
      if (streams.errIsTerminal && count % kProgressEvery == 0) {
        streams.err << "\rvornix import: " << count << " records" << std::flush;
      }
    }
    if (streams.errIsTerminal && count >= kProgressEvery) {
      streams.err << "\n";
    }
    try {
      sink.finish();
      transaction.commit();
    } catch (const EngineCoreError& e) {
      databaseFailed(e);
    } catch (const SqliteError& e) {
      if (isLocked(e)) {
        throw;
      }
      databaseFailed(e);
    }
    streams.out << name << ": imported " << count << " " << type.typeName << " records into "
                << type.tableName() << " (" << storageModeName(db.mode());
    if (!sink.description().empty()) {
      streams.out << ", " << sink.description();
    }
    streams.out << ")\n";
    tally.summarize(report, name, count);
  });
}

// The id of a row as its record type decodes it ("?" when it has none).
std::string rowIdOf(const RecordType& type, const KeyedDecodingContainer& row) {
  const RecordKeys& keys = *type.keys;
  for (std::size_t i = 0; i < keys.keys.size(); ++i) {
    if (keys.keys[i].text == "id") {
      try {
        return row.decodeText(CodingKeyRef{&keys, i});
      } catch (const DecodingError&) {
        break;
      }
    }
  }
  return "?";
}

int exportCommand(const DatabaseArguments& database, const std::string& typeName,
                  Streams& streams) {
  return runOnDatabase(database, streams, "export", [&](Reporter& report) {
    const RecordType& type = recordTypeNamed(typeName, report);
    SyncDatabase db = openDatabase(database, /*create=*/false, /*plainTables=*/false);
    requireInitialised(db, report);
    requireTable(db, type, report);
    BufferedOutput out(streams.out);
    // A row holding what JSON text cannot (an infinite real the sync service sent, a text that
    // is not UTF-8) is left out and named; the others are still exported, and the command fails
    // at the end.
    std::size_t leftOut = 0;
    std::size_t rowNumber = 0;  // counted as the walk names rows: from 1, in read order
    visitRows(db, type, report, [&](const KeyedDecodingContainer& row) {
      ++rowNumber;
      const std::size_t lineStart = out.text().size();
      try {
        appendTranscoded(out.text(), type, row);
      } catch (const EncodingError& e) {
        out.text().resize(lineStart);
        report.error() << db.path() << ": table \"" << type.tableName() << "\", row "
                       << rowNumber << " (id \"" << rowIdOf(type, row) << "\"): " << e.what()
                       << "; the row is left out\n";
        ++leftOut;
        return;
      }
      out.written();
    });
    if (leftOut > 0) {
      out.flush();
      report.fail(db.path() + ": " + std::to_string(leftOut) +
                  " rows of table \"" + type.tableName() + "\" could not be written as JSON");
    }
  });
}

int decodeCommand(const std::string& typeName, bool keepGoing, Streams& streams,
                  const std::vector<std::string>& files, const InputOptions& options) {
  return run(streams, "decode", [&](Reporter& report) {
    const RecordType& type = recordTypeNamed(typeName, report);
    std::size_t total = 0;
    std::size_t failed = 0;
    for (const std::string& file : files.empty() ? std::vector<std::string>{"-"} : files) {
      InputSource input = InputSource::open(file, streams.in);
      JsonRecordReader reader(input.reader(), *type.keys, JsonTextForm::detect,
                              decodingOptions(options));
      UnknownKeyTally tally(type);
      bool goOn = true;
      std::size_t decoded = 0;
      while (goOn) {
        const auto where = [&] { return input.name() + ":" + std::to_string(reader.line()) + ": "; };
        try {
          const KeyedDecodingContainer* object = reader.next();
          if (object == nullptr) {
            break;
          }
          std::string text;
          appendTranscoded(text, type, *object);
          if (const auto problem = anotherTablesObject(type, reader)) {
            report.error() << where() << *problem << "\n";
          } else {
            streams.out << text;
            tally.add(reader);
            ++decoded;
            continue;
          }
        } catch (const boost::system::system_error& e) {
          report.error() << where() << type.typeName << ": " << syntaxError(e) << "\n";
          // After a syntax error only JSON lines go on, line by line.
          goOn = reader.form() == JsonTextForm::lines;
        } catch (const JsonRecordTooLongError& e) {
          report.error() << tooLong(input.name(), type, e) << "\n";
          goOn = false;  // the rest of the record is not read
        } catch (const DecodingError& e) {
          report.error() << where() << e.what() << "\n";
        } catch (const EncodingError& e) {
          report.error() << where() << e.what() << "\n";
        }
        ++failed;
        goOn = goOn && keepGoing;
      }
      total += reader.count();
      tally.summarize(report, input.name(), decoded);
      if (failed > 0 && !keepGoing) {
        break;
      }
    }
    if (failed > 0) {
      if (keepGoing) {
        report.error() << failed << " of " << total << " lines failed\n";
      }
      throw Reported{};
    }
  });
}

int pendingCommand(const DatabaseArguments& database, Streams& streams) {
  return runOnDatabase(database, streams, "pending", [&](Reporter& report) {
    SyncDatabase db = openDatabase(database, /*create=*/false, /*plainTables=*/false);
    requireInitialised(db, report);
    namingDatabase(db, report, [&] {
      forEachQueuedChange(db.get(), [&](const QueuedChange& change) {
        streams.out << VornModels::compactJson(queuedChangeJson(change)) << "\n";
      });
    });
  });
}

int treeCommand(const DatabaseArguments& database, const std::string& projectId, bool indent,
                Streams& streams) {
  return runOnDatabase(database, streams, "tree", [&](Reporter& report) {
    using VornErpCore::Project;
    const RecordType type = recordTypeOf<Project>();
    SyncDatabase db = openDatabase(database, /*create=*/false, /*plainTables=*/false);
    requireInitialised(db, report);
    requireTable(db, type, report);
    std::vector<Project> projects;
    visitRows(db, type, report,
              [&](const KeyedDecodingContainer& row) { projects.push_back(Project::decode(row)); });
    if (!projectId.empty() && std::none_of(projects.begin(), projects.end(), [&](const Project& p) {
          return text::canonicallyEqual(p.id(), projectId);
        })) {
      report.fail(db.path() + ": no project has the id \"" + projectId +
                  "\" (\"\" walks from the roots)");
    }
    const auto print = [&](const Project& project, std::size_t depth) {
      streams.out << std::string(2 * (depth - 1), ' ') << project.id() << "\t"
                  << project.name().value_or("") << "\n";
    };
    if (indent) {
      for (const VornErpCore::ProjectTreeEntry& entry :
           VornErpCore::projectTree(projects, projectId)) {
        print(*entry.project, entry.depth);
      }
    } else {
      for (const Project& project : VornErpCore::allChildren(projects, projectId)) {
        print(project, 1);
      }
    }
  });
}

int uploadCommand(const DatabaseArguments& database, bool dryRun, Streams& streams) {
  return runOnDatabase(database, streams, "upload", [&](Reporter& report) {
    if (!dryRun) {
      report.fail("the tool has no backend to send to; --dry-run shows what an upload would send",
                  2);
    }
    SyncDatabase db = openDatabase(database, /*create=*/false, /*plainTables=*/false);
    requireInitialised(db, report);
    if (!hasUploadQueue(db.get())) {
      report.error() << db.path() << " has plain tables, which queue nothing for upload\n";
      return;
    }
    // The changes as SyncClient::upload hands them to a connector: oldest first, one call a
    // local transaction (an entry without a transaction id is one of its own).
    std::size_t count = 0;
    std::size_t call = 0;
    std::optional<std::int64_t> lastTransaction;
    namingDatabase(db, report, [&] {
      forEachQueuedChange(db.get(), [&](const QueuedChange& change) {
        if (call == 0 || !change.transactionId || change.transactionId != lastTransaction) {
          ++call;
        }
        lastTransaction = change.transactionId;
        boost::json::object line{{"batch", call},
                                 {"transaction_id", change.transactionId
                                                        ? boost::json::value(*change.transactionId)
                                                        : boost::json::value(nullptr)}};
        for (const auto& [key, value] : queuedChangeJson(change)) {
          line[key] = value;
        }
        streams.out << VornModels::compactJson(line) << "\n";
        ++count;
      });
    });
    report.error() << count << " queued changes would be sent; nothing was sent\n";
  });
}

// How each command above reads its command line. Every options struct is held by the run
// function, since CLI11 writes into it while parsing.

ToolCommand addSchemaCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand("schema",
                                         "Print the sync engine's schema JSON of all "
                                         "record types");
  return {command, nullptr,
          [](const ToolContext& context) { return schemaCommand(context.streams); }};
}

ToolCommand addInitCommand(CLI::App& app) {
  struct Options {
    DatabaseOptions database;
    bool plainTables = false;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "init", "Create or update the local database with the tables of all record types");
  addDatabaseOptions(*command, options->database);
  command->add_flag("--plain-tables", options->plainTables,
                    "Create plain SQLite tables even when an engine core is available");
  return {command, &options->database.engineCore, [options](const ToolContext& context) {
            return initCommand(options->database.arguments(context), options->plainTables,
                               context.streams);
          }};
}

ToolCommand addImportCommand(CLI::App& app) {
  struct Options {
    DatabaseOptions database;
    std::string type;
    std::string file;
    std::string as = "local-changes";
    InputOptions input;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "import",
      "Write JSON records into a table: objects one per line, or one JSON array. All in one "
      "transaction: the first record that fails is reported and nothing is written");
  addDatabaseOptions(*command, options->database);
  command->add_option("TYPE", options->type, kTypeHelp)->required();
  command->add_option("FILE", options->file, "The JSON input; - for standard input")->required();
  command
      ->add_option("--as", options->as,
                   "Where the records come from. local-changes (the default): records made on "
                   "the device, written through the engine's views and queued for upload. "
                   "downloaded: a snapshot of backend data, applied as the engine applies a "
                   "download and queued for nothing (refused while local changes wait for "
                   "upload). Plain tables queue nothing either way")
      ->check(CLI::IsMember({"local-changes", "downloaded"}))
      ->capture_default_str();
  command->add_flag("--strict", options->input.strict,
                    "Refuse a key that TYPE does not have (by default such keys are ignored and "
                    "named at the end)");
  addMaxRecordBytes(*command, options->input.maxRecordBytes);
  return {command, &options->database.engineCore, [options](const ToolContext& context) {
            return importCommand(
                options->database.arguments(context), options->type, options->file, context.streams,
                options->as == "downloaded" ? ImportAs::downloaded : ImportAs::localChanges,
                options->input);
          }};
}

ToolCommand addExportCommand(CLI::App& app) {
  struct Options {
    DatabaseOptions database;
    std::string type;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "export",
      "Print every row of a table as a JSON object, one per line, keys in coding-key "
      "order, absent attributes left out");
  addDatabaseOptions(*command, options->database);
  command->add_option("TYPE", options->type, kTypeHelp)->required();
  return {command, &options->database.engineCore, [options](const ToolContext& context) {
            return exportCommand(options->database.arguments(context), options->type,
                                 context.streams);
          }};
}

ToolCommand addDecodeCommand(CLI::App& app) {
  struct Options {
    std::string type;
    std::vector<std::string> files;
    bool keepGoing = false;
    InputOptions input;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "decode",
      "Validate backend payloads: decode each JSON object of the files (objects one per line, "
      "or one JSON array) as TYPE and print it re-encoded; stop at the first bad line");
  command->add_option("TYPE", options->type, kTypeHelp)->required();
  command->add_option("FILE", options->files, "The JSON input; - or none for standard input");
  command->add_flag("--keep-going", options->keepGoing,
                    "Report every bad line instead of stopping");
  command->add_flag("--strict", options->input.strict, "Refuse a key that TYPE does not have");
  addMaxRecordBytes(*command, options->input.maxRecordBytes);
  return {command, nullptr, [options](const ToolContext& context) {
            return decodeCommand(options->type, options->keepGoing, context.streams, options->files,
                                 options->input);
          }};
}

ToolCommand addTreeCommand(CLI::App& app) {
  struct Options {
    DatabaseOptions database;
    std::string projectId;
    bool indent = false;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command =
      app.add_subcommand("tree",
                         "Print the projects below a project id in the order of allChildren, one "
                         "\"id<TAB>name\" per line; an id that no project has fails");
  addDatabaseOptions(*command, options->database);
  command->add_option("PROJECT_ID", options->projectId, "The id to walk from (\"\" for the roots)")
      ->required();
  command->add_flag(
      "--indent", options->indent,
      "Print each project followed by its own subtree, indented two spaces per level");
  return {command, &options->database.engineCore, [options](const ToolContext& context) {
            return treeCommand(options->database.arguments(context), options->projectId,
                               options->indent, context.streams);
          }};
}

ToolCommand addPendingCommand(CLI::App& app) {
  auto database = std::make_shared<DatabaseOptions>();
  CLI::App* command = app.add_subcommand(
      "pending",
      "Print the engine's upload queue: one JSON object per queued write, oldest first, with the "
      "record as written (PUT), the attributes it set (PATCH, with \"cleared\" for those set to "
      "null) or none (DELETE)");
  addDatabaseOptions(*command, *database);
  return {command, &database->engineCore, [database](const ToolContext& context) {
            return pendingCommand(database->arguments(context), context.streams);
          }};
}

ToolCommand addUploadCommand(CLI::App& app) {
  struct Options {
    DatabaseOptions database;
    bool dryRun = false;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "upload",
      "Show what an upload to the backend would send: the engine's queued operations, one JSON "
      "object per line in queue order. Nothing is sent: the tool has no backend connection");
  addDatabaseOptions(*command, options->database);
  command->add_flag("--dry-run", options->dryRun,
                    "Print the operations instead of sending them (required)");
  return {command, &options->database.engineCore, [options](const ToolContext& context) {
            return uploadCommand(options->database.arguments(context), options->dryRun,
                                 context.streams);
          }};
}

}  // namespace vornix::cli
