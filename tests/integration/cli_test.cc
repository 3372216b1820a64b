// The `vornix` tool as a user runs it: exit codes, output and the errors on standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "cli/commands.h"
#include "integration/integration_support.h"
#include "vornix/containers/sqlite/sqlite_handle.h"
#include "vornix/sync/engine_core.h"

namespace vornix {
namespace {

using ::testing::HasSubstr;

struct ToolRun {
  int exitCode;
  std::string out;
  std::string err;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

class CliTest : public ::testing::TestWithParam<StorageMode> {
 protected:
  void SetUp() override {
    if (GetParam() == StorageMode::engineCore) {
      VORNIX_REQUIRE_ENGINE_CORE_OR_RETURN();
    }
  }

  // Runs the tool with `args` and `input` on standard input. Standard output goes to a file whose
  // text the result holds, or to `device` (then the result's `out` stays empty); `environment`
  // goes before the command (`env -u NAME`, ...).
  ToolRun run(const std::vector<std::string>& args, std::string_view input = {},
              const std::string& device = {}, const std::string& environment = {}) const {
    writeFile(folder_.path("stdin"), input);
    return runWithStdin(args, "<" + shellQuoted(folder_.path("stdin")), device, environment);
  }

  // Runs the tool with standard input as the shell redirection `redirect` sets it.
  ToolRun runWithStdin(const std::vector<std::string>& args, const std::string& redirect,
                       const std::string& device = {}, const std::string& environment = {}) const {
    const std::string out = device.empty() ? folder_.path("stdout") : device;
    std::string command = environment + " " + shellQuoted(tool_);
    for (const std::string& arg : args) {
      command += " " + shellQuoted(arg);
    }
    command += " " + redirect + " >" + shellQuoted(out) + " 2>" +
               shellQuoted(folder_.path("stderr"));
    const int status = std::system(command.c_str());
    return ToolRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                   device.empty() ? readFile(out) : std::string(),
                   readFile(folder_.path("stderr"))};
  }

  // A database set up by `init` in the test's mode.
  std::string initDatabase() const {
    const std::string db = folder_.path("local.db");
    std::vector<std::string> args = {"init", db};
    if (GetParam() == StorageMode::plainTables) {
      args.emplace_back("--plain-tables");
    }
    const ToolRun init = run(args);
    EXPECT_EQ(init.exitCode, 0) << init.err;
    EXPECT_THAT(init.out,
                HasSubstr(GetParam() == StorageMode::engineCore ? "through the engine core 0.5.3"
                                                                : "as plain SQLite tables"));
    return db;
  }

  std::string file(const std::string& name, std::string_view text) const {
    writeFile(folder_.path(name), text);
    return folder_.path(name);
  }

  testing::TemporaryFolder folder_;
  std::string tool_ = VORNIX_TOOL;  // the executable that run() starts
};

INSTANTIATE_TEST_SUITE_P(BothModes, CliTest,
                         ::testing::Values(StorageMode::engineCore, StorageMode::plainTables),
                         testing::storageModeTestName);

TEST_P(CliTest, ImportOfEveryExampleFileExportsWhatDecodePrints) {
  const std::string db = initDatabase();
  for (const RecordType& type : allRecordTypes().types()) {
    SCOPED_TRACE(type.tableName());
    const std::string example = testing::exampleFile(type.tableName());
    const ToolRun import = run({"import", db, std::string(type.typeName), example});
    ASSERT_EQ(import.exitCode, 0) << import.err;
    const ToolRun decoded = run({"decode", type.tableName()}, readFile(example));
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    const ToolRun exported = run({"export", db, type.tableName()});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_EQ(exported.out, decoded.out);
  }
  // The example project tree, in the order of the walk.
  const ToolRun tree = run({"tree", db, "prj-company"});
  EXPECT_EQ(tree.exitCode, 0) << tree.err;
  EXPECT_EQ(tree.out,
            "prj-launch\tProduct launch\nprj-hiring\tHiring\nprj-website\tWebsite\n"
            "prj-press\tPress kit\nprj-copy\tLanding page copy\nprj-interviews\tInterviews\n");
}

TEST_P(CliTest, ImportWithABadRowReportsItsLineAndWritesNothing) {
  const std::string db = initDatabase();
  ASSERT_EQ(run({"import", db, "faq", "-"}, R"({"id":"q0","question":"kept?"})").exitCode, 0);
  const ToolRun before = run({"export", db, "faq"});

  const std::string input = file("faq.jsonl",
                                 "{\"id\":\"q1\",\"question\":\"a\"}\n"
                                 "\n"
                                 "{\"id\":\"q0\",\"question\":\"changed\"}\n"
                                 "{\"id\":\"q2\",\"question\":7}\n"
                                 "{\"id\":\"q3\"}\n");
  const ToolRun import = run({"import", db, "VornUserCore.Faq", input});
  EXPECT_EQ(import.exitCode, 1);
  EXPECT_THAT(import.err,
              HasSubstr(input + ":4: VornUserCore.Faq, key \"question\": type mismatch"));
  EXPECT_EQ(run({"export", db, "faq"}).out, before.out);
  if (GetParam() == StorageMode::engineCore) {
    // Nor did anything of it reach the upload queue: one PUT, from the first import.
    SqliteDatabase raw(db, SQLITE_OPEN_READONLY);
    SqliteStatement queue(raw, "SELECT group_concat(data, '|') FROM ps_crud");
    ASSERT_TRUE(queue.step());
    EXPECT_EQ(
        boost::json::parse(reinterpret_cast<const char*>(sqlite3_column_text(queue.get(), 0))),
        boost::json::parse(R"({"op":"PUT","type":"faq","id":"q0","data":{"question":"kept?"}})"));
  }
}

TEST_P(CliTest, ImportReportsInputThatIsNotJsonByLine) {
  const std::string db = initDatabase();
  const ToolRun lines = run({"import", db, "faq", "-"}, "{\"id\":\"q1\"}\n{\"id\":\n");
  EXPECT_EQ(lines.exitCode, 1);
  EXPECT_THAT(lines.err, HasSubstr("<stdin>:2: VornUserCore.Faq: not valid JSON"));
  const ToolRun array = run({"import", db, "faq", "-"}, "[\n{\"id\":\"q1\"},\n\"q2\"\n]");
  EXPECT_EQ(array.exitCode, 1);
  EXPECT_THAT(array.err, HasSubstr("<stdin>:3: VornUserCore.Faq: type mismatch"));
  EXPECT_EQ(run({"export", db, "faq"}).out, "");
}

TEST_P(CliTest, ExportNamesTheRowAndKeyThatDoNotDecode) {
  const std::string db = initDatabase();
  ASSERT_EQ(run({"import", db, "files", "-"}, R"({"id":"f1"})").exitCode, 0);
  testing::openDatabase(GetParam(), db)
      ->database()
      .execute(R"(INSERT INTO "files"("id", "created_at") VALUES ('f2', 'yesterday'))");
  const ToolRun exported = run({"export", db, "files"});
  EXPECT_EQ(exported.exitCode, 1);
  EXPECT_EQ(exported.out, "{\"id\":\"f1\"}\n");
  EXPECT_THAT(exported.err,
              HasSubstr(db + ": table \"files\", row 2 (id \"f2\"): VornUserCore.File, "
                             "key \"created_at\": data corrupted"));
}

// The upload queue as an upload would send it: typed operations in queue order, nothing sent.
TEST_P(CliTest, UploadDryRunShowsTheQueueAndSendsNothing) {
  const std::string db = initDatabase();
  ASSERT_EQ(run({"import", db, "faq", "-"}, "{\"id\":\"q1\",\"question\":\"why?\"}\n").exitCode, 0);
  ASSERT_EQ(run({"import", db, "faq", "-"}, "{\"id\":\"q1\",\"question\":\"how?\"}\n").exitCode, 0);
  const ToolRun refused = run({"upload", db});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_THAT(refused.err, HasSubstr("--dry-run shows what an upload would send"));

  const ToolRun first = run({"upload", db, "--dry-run"});
  EXPECT_EQ(first.exitCode, 0) << first.err;
  if (GetParam() == StorageMode::plainTables) {
    EXPECT_EQ(first.out, "");
    EXPECT_THAT(first.err, HasSubstr("plain tables, which queue nothing"));
    return;
  }
  EXPECT_EQ(first.out,
            "{\"batch\":1,\"transaction_id\":1,\"queue_id\":1,\"op\":\"PUT\","
            "\"type\":\"VornUserCore.Faq\",\"id\":\"q1\",\"record\":{\"id\":\"q1\",\"question\":\"why?\"}}\n"
            "{\"batch\":2,\"transaction_id\":2,\"queue_id\":2,\"op\":\"PATCH\","
            "\"type\":\"VornUserCore.Faq\",\"id\":\"q1\",\"record\":{\"id\":\"q1\",\"question\":\"how?\"}}\n");
  EXPECT_THAT(first.err, HasSubstr("2 queued changes would be sent; nothing was sent"));
  EXPECT_EQ(run({"upload", db, "--dry-run"}).out, first.out);
}

TEST_P(CliTest, CommandsOnADatabaseWithoutInitFailAndLeaveItAlone) {
  const std::string missing = folder_.path("missing.db");
  const ToolRun exported = run({"export", missing, "faq"});
  EXPECT_EQ(exported.exitCode, 1);
  EXPECT_THAT(exported.err, HasSubstr("missing.db"));
  EXPECT_FALSE(std::ifstream(missing).good());

  // An empty file, and one holding only a table of someone else's: every command says the same.
  const std::string empty = folder_.path("empty.db");
  const std::string foreign = folder_.path("foreign.db");
  { SqliteDatabase create(empty); }
  SqliteDatabase(foreign).execute("CREATE TABLE \"notes\"(\"text\" TEXT)");
  for (const std::string& db : {empty, foreign}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"import", db, "faq", "-"},
          {"import", db, "faq", "-", "--as", "downloaded"},
          {"export", db, "faq"},
          {"tree", db, ""},
          {"pending", db},
          {"upload", db, "--dry-run"}}) {
      SCOPED_TRACE(db + " " + args[0]);
      const ToolRun result = run(args, "{\"id\":\"q1\"}");
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "vornix " + args[0] + ": " + db +
                                " has no table of the record types: run `vornix init " + db +
                                "` first\n");
    }
  }
  for (const auto& [db, tables] : {std::pair{empty, 0}, std::pair{foreign, 1}}) {
    SqliteDatabase untouched(db, SQLITE_OPEN_READONLY);
    SqliteStatement count(untouched, "SELECT count(*) FROM sqlite_master");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(sqlite3_column_int(count.get(), 0), tables);
  }
}

// Queries a database file without the engine core; every value as text ("NULL" for null).
std::vector<std::string> column(const std::string& path, const std::string& sql) {
  SqliteDatabase raw(path, SQLITE_OPEN_READONLY);
  SqliteStatement statement(raw, sql);
  std::vector<std::string> values;
  while (statement.step()) {
    const unsigned char* text = sqlite3_column_text(statement.get(), 0);
    values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
  }
  return values;
}

TEST_P(CliTest, ImportAsDownloadedQueuesNothingAndPendingListsLocalChanges) {
  const std::string db = initDatabase();
  const bool engine = GetParam() == StorageMode::engineCore;
  const ToolRun downloaded = run({"import", db, "faq", "-", "--as", "downloaded"},
                                 "{\"id\":\"q1\",\"question\":\"from the backend\"}\n");
  ASSERT_EQ(downloaded.exitCode, 0) << downloaded.err;
  EXPECT_THAT(downloaded.out,
              HasSubstr(engine ? "(engine core, as downloaded rows, queued for no upload)"
                               : "(plain tables)"));
  EXPECT_EQ(run({"pending", db}).out, "");
  if (engine) {
    // The engine recorded a completed sync.
    EXPECT_EQ(column(db, "SELECT count(*) FROM \"ps_sync_state\"").at(0), "1");
  }

  ASSERT_EQ(run({"import", db, "faq", "-"}, "{\"id\":\"q2\",\"question\":\"mine\"}\n").exitCode, 0);
  ASSERT_EQ(run({"import", db, "faq", "-"},
                "{\"id\":\"q2\",\"answer\":\"yes\",\"created_at\":\"2024-05-01 12:00:00\"}\n")
                .exitCode,
            0);
  EXPECT_EQ(run({"export", db, "faq"}).out,
            "{\"id\":\"q1\",\"question\":\"from the backend\"}\n"
            "{\"id\":\"q2\",\"answer\":\"yes\",\"created_at\":\"2024-05-01T12:00:00.000000Z\"}\n");
  const ToolRun pending = run({"pending", db});
  ASSERT_EQ(pending.exitCode, 0) << pending.err;
  if (!engine) {
    EXPECT_EQ(pending.out, "");  // plain tables queue nothing
    return;
  }
  testing::openDatabase(GetParam(), db)
      ->database()
      .execute("DELETE FROM \"faq\" WHERE \"id\" = 'q2'");
  EXPECT_EQ(
      run({"pending", db}).out,
      R"({"queue_id":1,"op":"PUT","type":"VornUserCore.Faq","id":"q2","record":{"id":"q2","question":"mine"}})"
      "\n"
      R"({"queue_id":2,"op":"PATCH","type":"VornUserCore.Faq","id":"q2","record":{"id":"q2","answer":"yes","created_at":"2024-05-01T12:00:00.000000Z"},"cleared":["question"]})"
      "\n"
      R"({"queue_id":3,"op":"DELETE","type":"VornUserCore.Faq","id":"q2"})"
      "\n");

  // While local changes wait for upload the engine applies no download: nothing is imported.
  const ToolRun refused = run({"import", db, "faq", "-", "--as", "downloaded"},
                              "{\"id\":\"q3\",\"question\":\"later\"}\n");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err,
              HasSubstr(db + ": the engine applies no downloaded rows while 3 local "
                             "changes wait for upload in ps_crud; nothing was imported"));
  EXPECT_EQ(run({"export", db, "faq"}).out, "{\"id\":\"q1\",\"question\":\"from the backend\"}\n");

  // An entry that is not what the engine writes is named.
  for (const auto& [data, error] : std::vector<std::pair<std::string, std::string>>{
           {R"({"op":"PUT","type":"nope","id":"x"})", "table \"nope\" is no record type's"},
           {R"({"op":"PUT","type":"faq","id":"x","data":{"question":5}})",
            "(PUT VornUserCore.Faq \"x\"): VornUserCore.Faq, key \"question\": type mismatch"},
           {"{", "not valid JSON"}}) {
    SCOPED_TRACE(data);
    SqliteDatabase raw(db);
    SqliteStatement corrupt(raw, "UPDATE \"ps_crud\" SET \"data\" = ?1 WHERE \"id\" = 1");
    sqlite3_bind_text(corrupt.get(), 1, data.c_str(), -1, SQLITE_TRANSIENT);
    corrupt.stepDone();
    const ToolRun broken = run({"pending", db});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_THAT(broken.err, HasSubstr(db + ": "));
    EXPECT_THAT(broken.err, HasSubstr("upload queue entry 1"));
    EXPECT_THAT(broken.err, HasSubstr(error));
  }

  const ToolRun localOnly =
      run({"import", db, "themes", "-", "--as", "downloaded"}, "{\"id\":\"t1\"}");
  EXPECT_EQ(localOnly.exitCode, 1);
  EXPECT_THAT(localOnly.err, HasSubstr("table \"themes\" is local-only"));
}

// Several downloads in turn: each keeps the rows of the ones before (the checkpoint names every
// bucket), and a large one goes in several data lines and checkpoints.
TEST_P(CliTest, DownloadsAccumulate) {
  const std::string db = initDatabase();
  std::string many;
  for (int i = 0; i < 20500; ++i) {
    many += "{\"id\":\"m" + std::to_string(i) + "\",\"mode\":\"dark\"}\n";
  }
  ASSERT_EQ(run({"import", db, "modes", "-", "--as", "downloaded"}, many).exitCode, 0);
  ASSERT_EQ(run({"import", db, "faq", "-", "--as", "downloaded"}, "{\"id\":\"q1\"}").exitCode, 0);
  ASSERT_EQ(
      run({"import", db, "modes", "-", "--as", "downloaded"}, "{\"id\":\"m0\",\"mode\":\"light\"}")
          .exitCode,
      0);
  const ToolRun modes = run({"export", db, "modes"});
  EXPECT_EQ(std::count(modes.out.begin(), modes.out.end(), '\n'), 20500);
  EXPECT_THAT(modes.out, HasSubstr("{\"id\":\"m0\",\"mode\":\"light\"}\n"));
  EXPECT_EQ(run({"export", db, "faq"}).out, "{\"id\":\"q1\"}\n");
  EXPECT_EQ(run({"pending", db}).out, "");
  const ToolRun empty = run({"import", db, "faq", "-", "--as", "downloaded"}, "");
  EXPECT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_EQ(run({"export", db, "faq"}).out, "{\"id\":\"q1\"}\n");
}

// A second writer waits for the first one's lock up to its busy timeout; past it, it fails
// clearly and changes nothing.
TEST_P(CliTest, LocksWaitUpToTheBusyTimeout) {
  const std::string db = initDatabase();
  {
    SqliteDatabase holder(db);
    holder.execute("BEGIN IMMEDIATE");
    const ToolRun locked =
        run({"import", db, "faq", "-", "--busy-timeout", "100"}, "{\"id\":\"q1\"}");
    EXPECT_EQ(locked.exitCode, 1);
    EXPECT_THAT(locked.err, HasSubstr(db + ": "));
    EXPECT_THAT(locked.err, HasSubstr("database is locked"));
    EXPECT_THAT(locked.err, HasSubstr("busy timeout (100 ms); nothing was changed"));

    // Held for a moment only: the default timeout waits it out.
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      holder.execute("ROLLBACK");
    });
    const ToolRun waited = run({"import", db, "faq", "-"}, "{\"id\":\"q2\"}");
    release.join();
    EXPECT_EQ(waited.exitCode, 0) << waited.err;
  }
  EXPECT_EQ(run({"export", db, "faq"}).out, "{\"id\":\"q2\"}\n");
}

// Reads take no write lock: they go on beside another connection's write transaction. A lock
// that keeps readers out too (a commit under way) fails them after the busy timeout, as a write
// fails beside a write transaction, each with the busy error and within a bounded time.
TEST_P(CliTest, ReadsGoOnBesideAWriteLockAndEveryCommandWaitsTheBusyTimeoutAtMost) {
  const std::string db = initDatabase();
  ASSERT_EQ(run({"import", db, "vorn_erp_core_projects", "-"}, "{\"id\":\"p1\",\"name\":\"a\"}")
                .exitCode,
            0);
  SqliteDatabase holder(db);
  holder.execute("BEGIN IMMEDIATE");
  const std::vector<std::string> kReads[] = {
      {"export", db, "vorn_erp_core_projects"}, {"tree", db, ""}, {"pending", db}};
  for (const std::vector<std::string>& args : kReads) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> waiting = args;
    waiting.insert(waiting.end(), {"--busy-timeout", "100"});
    const ToolRun read = run(waiting);
    EXPECT_EQ(read.exitCode, 0) << read.err;
  }
  EXPECT_EQ(run({"tree", db, ""}).out, "p1\ta\n");

  const auto failsBusy = [&](std::vector<std::string> args) {
    SCOPED_TRACE(args[0]);
    args.insert(args.end(), {"--busy-timeout", "100"});
    const auto start = std::chrono::steady_clock::now();
    const ToolRun result = run(args, "{\"id\":\"q1\"}");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr(db + ": "));
    EXPECT_THAT(result.err, HasSubstr("database is locked"));
    EXPECT_THAT(result.err, HasSubstr("busy timeout (100 ms); nothing was changed"));
  };
  failsBusy({"import", db, "faq", "-"});
  failsBusy({"init", db});
  holder.execute("ROLLBACK");
  holder.execute("BEGIN EXCLUSIVE");
  failsBusy({"export", db, "faq"});
  failsBusy({"pending", db});
  holder.execute("ROLLBACK");
}

// Two imports at once: both complete, each in one piece.
TEST_P(CliTest, ConcurrentImportsNeitherLoseNorInterleaveRows) {
  const std::string db = initDatabase();
  std::string a;
  std::string b;
  for (int i = 0; i < 2000; ++i) {
    a += "{\"id\":\"a" + std::to_string(i) + "\"}\n";
    b += "{\"id\":\"b" + std::to_string(i) + "\"}\n";
  }
  const std::string fileA = file("a.jsonl", a);
  const std::string fileB = file("b.jsonl", b);
  std::string command;
  for (const std::string& input : {fileA, fileB}) {
    command += shellQuoted(VORNIX_TOOL) + " import " + shellQuoted(db) + " faq " +
               shellQuoted(input) + " >/dev/null 2>>" + shellQuoted(folder_.path("both.err")) +
               " & ";
  }
  command += "wait";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(readFile(folder_.path("both.err")), "");
  const ToolRun exported = run({"export", db, "faq"});
  std::string order;  // the first letter of each id, runs collapsed
  std::istringstream lines(exported.out);
  std::string line;
  std::size_t count = 0;
  while (std::getline(lines, line)) {
    ++count;
    const char letter = line.at(7);
    if (order.empty() || order.back() != letter) {
      order += letter;
    }
  }
  EXPECT_EQ(count, 4000u);
  EXPECT_TRUE(order == "ab" || order == "ba") << order;
}

// Errors name the database, table and row, the file, and the setting to give.
TEST_P(CliTest, ErrorsNameWhereTheyHappened) {
  const std::string db = initDatabase();
  // A text that is not UTF-8, stored by another tool.
  testing::openDatabase(GetParam(), db)
      ->database()
      .execute(
          R"(INSERT INTO "files"("id", "original_filename") VALUES ('f9', CAST(X'61FF62' AS TEXT)))");
  const ToolRun exported = run({"export", db, "files"});
  EXPECT_EQ(exported.exitCode, 1);
  EXPECT_THAT(exported.err,
              HasSubstr(db + ": table \"files\", row 1 (id \"f9\"): VornUserCore.File"));

  const std::string junk = file("junk.db", std::string(4096, 'j'));
  const ToolRun notADatabase = run({"export", junk, "faq"});
  EXPECT_EQ(notADatabase.exitCode, 1);
  EXPECT_THAT(notADatabase.err, HasSubstr(junk + ": "));
  EXPECT_THAT(notADatabase.err, HasSubstr("file is not a database"));

  const std::string junkCore = file("not-a-library.so", "junk");
  const ToolRun badCore = run({"init", folder_.path("new.db"), "--engine-core", junkCore});
  EXPECT_EQ(badCore.exitCode, 1);
  EXPECT_THAT(badCore.err, HasSubstr("engine core " + junkCore + ": cannot load it as a library"));
  EXPECT_THAT(badCore.err, ::testing::Not(HasSubstr("not-a-library.so.so")));

  if (GetParam() == StorageMode::engineCore) {
    // The built tool always finds the core its build fetched: no core at all, in-process.
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    cli::Streams streams{in, out, err, false};
    const ToolRun noCore{cli::exportCommand({db, std::nullopt}, "faq", streams), out.str(),
                         err.str()};
    EXPECT_EQ(noCore.exitCode, 1);
    EXPECT_THAT(noCore.err, HasSubstr(db + " is set up by the engine core, and no core was given"));
    EXPECT_THAT(noCore.err, HasSubstr("--engine-core PATH"));
    EXPECT_THAT(noCore.err, HasSubstr("VORNIX_ENGINE_CORE"));
  }
}

// Keys the type does not have are ignored and named at the end, or refused with --strict; a file
// of another table is refused, naming the table its keys belong to.
TEST_P(CliTest, ImportNamesUnknownKeysAndRefusesAnotherTablesFile) {
  const std::string db = initDatabase();
  const std::string input = file("files.jsonl",
                                 "{\"id\":\"f1\",\"fiel_size\":12,\"mime_type\":\"x\"}\n"
                                 "{\"id\":\"f2\"}\n");
  const ToolRun strict = run({"import", db, "files", input, "--strict"});
  EXPECT_EQ(strict.exitCode, 1);
  EXPECT_THAT(strict.err,
              HasSubstr(input + ":1: VornUserCore.File, key \"fiel_size\": data corrupted"));
  EXPECT_EQ(run({"export", db, "files"}).out, "");

  const ToolRun lenient = run({"import", db, "files", input});
  EXPECT_EQ(lenient.exitCode, 0) << lenient.err;
  EXPECT_THAT(lenient.err, HasSubstr(input + ": 1 of 2 objects had keys that VornUserCore.File "
                                             "does not have, which were ignored: \"fiel_size\" (1)"));
  EXPECT_EQ(run({"export", db, "files"}).out,
            "{\"id\":\"f1\",\"mime_type\":\"x\"}\n{\"id\":\"f2\"}\n");

  const std::string projects = testing::exampleFile("vorn_erp_core_projects");
  const ToolRun wrong = run({"import", db, "VornUserCore.File", projects});
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_THAT(wrong.err, HasSubstr(projects + ":5: VornUserCore.File: the object has no key of "
                                              "the type besides \"id\", only \"name\""));
  EXPECT_THAT(wrong.err, HasSubstr("did you mean vorn_erp_core_projects?"));
  EXPECT_EQ(run({"export", db, "files"}).out,
            "{\"id\":\"f1\",\"mime_type\":\"x\"}\n{\"id\":\"f2\"}\n");

  const ToolRun idsOnly = run({"import", db, "files", "-"}, "{\"id\":\"f3\"}\n");
  EXPECT_EQ(idsOnly.exitCode, 0) << idsOnly.err;
  EXPECT_EQ(idsOnly.err, "");
}

// An object of another table: at most three tables are suggested, those with the most of its
// keys first and the closest fit among equals; none where no table has two of its keys.
TEST(CliRefusalTest, DidYouMeanRanksTablesByTheKeysTheyShareWithTheObject) {
  struct Case {
    const char* name;
    const char* object;  // refused as a VornUserCore.RolePermissions, which has none of its keys
    const char* ending;  // what the message ends with
  };
  const Case kCases[] = {
      {"OneTableHasTwo", R"({"id":"x","name":"n","parent_id":"p"})",
       "; did you mean vorn_erp_core_projects?"},
      {"MostSharedKeysFirst", R"({"id":"x","user_id":"u","project_id":"p","role":"r"})",
       "; did you mean vorn_erp_core_project_users, vorn_erp_core_threads or "
       "vorn_erp_core_messages?"},
      // Four tables have both keys: the three with the fewest keys of their own.
      {"AtMostThreeClosestFitsFirst", R"({"id":"x","display_name":"d","icon_file_id":"f"})",
       "; did you mean vorn_erp_core_erp_modules, vorn_erp_core_model_providers or "
       "vorn_erp_core_features?"},
      // Three shared keys outrank a closer fit that shares two.
      {"CountBeforeFit", R"({"id":"x","key":"k","display_name":"d","description":"t"})",
       "; did you mean vorn_erp_core_features, vorn_erp_core_parameters or "
       "vorn_erp_core_feature_actions?"},
      {"NoTableHasTwo", R"({"id":"x","name":"n","colour":"c"})", R"(only "name", "colour")"},
      {"NoTableHasAny", R"({"id":"x","colour":"c"})", R"(only "colour", which no record type has)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.object);
    std::ostringstream out;
    std::ostringstream err;
    cli::Streams streams{in, out, err, false};
    EXPECT_EQ(cli::decodeCommand("VornUserCore.RolePermissions", false, streams), 1);
    const std::string message = err.str();
    ASSERT_THAT(message, HasSubstr("VornUserCore.RolePermissions: the object has no key of the "
                                   "type besides \"id\", only"));
    EXPECT_THAT(message, ::testing::EndsWith(std::string(c.ending) + "\n"));
  }
}

// The tests below need the engine core: they set a file up in both modes.
class CliEngineTest : public CliTest {};
INSTANTIATE_TEST_SUITE_P(EngineCore, CliEngineTest, ::testing::Values(StorageMode::engineCore),
                         testing::storageModeTestName);

// `init --plain-tables` and `init` through the core on one new file at once, many times: one
// mode wins and the other joins it or fails naming the engine; the file is never in both, and a
// later init works.
TEST_P(CliEngineTest, InitsOfBothModesRacingOnANewFileLeaveItInOne) {
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const std::string db = folder_.path("race" + std::to_string(round) + ".db");
    const std::string plainErr = folder_.path("plain.err");
    const std::string command =
        "(" + shellQuoted(VORNIX_TOOL) + " init " + shellQuoted(db) + " --plain-tables >/dev/null 2>" +
        shellQuoted(plainErr) + "; echo $? >" + shellQuoted(folder_.path("plain.code")) + ") & " +
        shellQuoted(VORNIX_TOOL) + " init " + shellQuoted(db) + " >/dev/null; engine=$?; wait; " +
        "exit $engine";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const bool engine = column(db, "SELECT count(*) FROM sqlite_master WHERE name = 'ps_migration'")
                            .at(0) == "1";
    EXPECT_EQ(column(db, "SELECT type FROM sqlite_master WHERE name = 'faq'"),
              std::vector<std::string>{engine ? "view" : "table"});
    if (readFile(folder_.path("plain.code")) != "0\n") {
      EXPECT_TRUE(engine);
      // Found when opening, or when about to make its tables.
      EXPECT_THAT(readFile(plainErr),
                  ::testing::AnyOf(HasSubstr(db + " is set up by the engine core"),
                                   HasSubstr(db + " was set up by the engine core")));
    }
    const ToolRun again = run({"init", db});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    const ToolRun import = run({"import", db, "faq", "-"}, "{\"id\":\"q1\"}");
    EXPECT_EQ(import.exitCode, 0) << import.err;
    EXPECT_EQ(run({"pending", db}).out.empty(), !engine);
  }
}

// A file that earlier versions left in both modes (the engine's tables beside plain record
// tables) is refused by every command on a database, and left as it is.
TEST_P(CliEngineTest, EveryCommandRefusesAFileInBothModes) {
  const std::string db = folder_.path("both.db");
  ASSERT_EQ(run({"init", db, "--plain-tables"}).exitCode, 0);
  {
    SqliteDatabase raw(db);
    loadEngineCore(raw.get(), *testing::availableEngineCore(), db);
  }
  const std::string before = readFile(db);
  const std::vector<std::string> kCommands[] = {
      {"init", db},
      {"init", db, "--plain-tables"},
      {"import", db, "faq", "-"},
      {"import", db, "faq", "-", "--as", "downloaded"},
      {"export", db, "faq"},
      {"tree", db, ""},
      {"pending", db},
      {"upload", db, "--dry-run"},
  };
  for (const std::vector<std::string>& args : kCommands) {
    SCOPED_TRACE(args[0] + (args.size() > 3 ? " " + args.back() : ""));
    const ToolRun result = run(args, "{\"id\":\"q1\"}");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, HasSubstr(db + " holds both the engine core's tables and plain "
                                           "tables (\""));
    EXPECT_THAT(result.err, HasSubstr("Nothing was changed"));
  }
  EXPECT_EQ(readFile(db), before);
}

// The tests below do not depend on the storage mode.
class CliCommandTest : public CliTest {};
INSTANTIATE_TEST_SUITE_P(NoDatabase, CliCommandTest, ::testing::Values(StorageMode::plainTables));

TEST_P(CliCommandTest, SchemaIsJsonWithEveryTable) {
  const ToolRun schema = run({"schema"});
  ASSERT_EQ(schema.exitCode, 0) << schema.err;
  const boost::json::value json = boost::json::parse(schema.out);
  ASSERT_TRUE(json.at("tables").is_array());
  EXPECT_EQ(json.at("tables").as_array().size(), 41u);
}

TEST_P(CliCommandTest, DecodeNamesTheLineAndKeyOfAWrongType) {
  const ToolRun decoded =
      run({"decode", "VornUserCore.File"},
          "{\"id\":\"f1\",\"file_size\":5}\n{\"id\":\"f2\",\"file_size\":\"big\"}\n"
          "{\"id\":\"f3\"}\n");
  EXPECT_EQ(decoded.exitCode, 1);
  EXPECT_EQ(decoded.out, "{\"id\":\"f1\",\"file_size\":5}\n");
  EXPECT_THAT(decoded.err, HasSubstr("<stdin>:2: VornUserCore.File, key \"file_size\": type "
                                     "mismatch"));
}

TEST_P(CliCommandTest, DecodeKeepGoingReportsEveryBadLine) {
  const ToolRun decoded =
      run({"decode", "files", "--keep-going"},
          "{\"file_size\":1}\n{\"id\":\"f2\"}\n{\"id\":\"f3\",\"created_at\":\"soon\"}\n");
  EXPECT_EQ(decoded.exitCode, 1);
  EXPECT_EQ(decoded.out, "{\"id\":\"f2\"}\n");
  EXPECT_THAT(decoded.err, HasSubstr("<stdin>:1: VornUserCore.File, key \"id\": key not found"));
  EXPECT_THAT(decoded.err, HasSubstr("<stdin>:3: VornUserCore.File, key \"created_at\": data "
                                     "corrupted"));
  EXPECT_THAT(decoded.err, HasSubstr("2 of 3 lines failed"));
}

TEST_P(CliCommandTest, DecodeReadsTheFilesItIsGiven) {
  const std::string first = file("a.jsonl", "{\"id\":\"f1\"}\n");
  const std::string second = file("b.json", "[{\"id\":\"f2\"},\n{\"id\":7}]");
  const ToolRun decoded = run({"decode", "files", "--keep-going", first, "-", second},
                              "{\"id\":\"f3\",\"zz\":1,\"file_size\":2}");
  EXPECT_EQ(decoded.exitCode, 1);
  EXPECT_EQ(decoded.out, "{\"id\":\"f1\"}\n{\"id\":\"f3\",\"file_size\":2}\n{\"id\":\"f2\"}\n");
  EXPECT_THAT(decoded.err, HasSubstr("<stdin>: 1 of 1 objects had keys that VornUserCore.File "
                                     "does not have, which were ignored: \"zz\" (1)"));
  EXPECT_THAT(decoded.err, HasSubstr(second + ":2: VornUserCore.File, key \"id\": type mismatch"));
  EXPECT_THAT(decoded.err, HasSubstr("1 of 4 lines failed"));
  const ToolRun strict = run({"decode", "files", "--strict"}, "{\"id\":\"f3\",\"zz\":1}");
  EXPECT_EQ(strict.exitCode, 1);
  EXPECT_THAT(strict.err, HasSubstr("<stdin>:1: VornUserCore.File, key \"zz\": data corrupted"));
}

// A record longer than --max-record-bytes is refused as soon as it passes the limit, naming the
// line and the limit: a 2 GB file of zeros without a newline (sparse, so cheap) fails at once,
// as does an array element that goes on and on; import imports nothing.
TEST_P(CliCommandTest, ARecordLongerThanTheLimitIsRefusedAsItPassesIt) {
  const std::string db = initDatabase();
  const std::string zeros = folder_.path("zeros.jsonl");
  ASSERT_EQ(truncate(file("zeros.jsonl", "").c_str(), off_t{2} << 30), 0);
  const std::string array =
      file("array.json", "[{\"id\":\"a\"},\n{\"id\":\"" + std::string(200'000, 'x'));
  struct Case {
    std::string input;
    int line;
  };
  for (const Case& c : {Case{zeros, 1}, Case{array, 2}}) {
    for (const std::string command : {"import", "decode"}) {
      SCOPED_TRACE(command + " " + c.input);
      std::vector<std::string> args = {command};
      if (command == "import") {
        args.push_back(db);
      }
      args.insert(args.end(), {"faq", c.input, "--max-record-bytes", "100000"});
      const auto start = std::chrono::steady_clock::now();
      const ToolRun result = run(args);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_THAT(result.err, HasSubstr(c.input + ":" + std::to_string(c.line) +
                                        ": VornUserCore.Faq: the record is longer than the "
                                        "limit of 100000 bytes (--max-record-bytes sets it)"));
    }
  }
  EXPECT_EQ(run({"export", db, "faq"}).out, "");
  const ToolRun zero = run({"decode", "faq", "--max-record-bytes", "0"});
  EXPECT_EQ(zero.exitCode, 2);
}

// Input that cannot be read is an error naming the file and the system's reason, never an empty
// input.
TEST_P(CliCommandTest, InputThatCannotBeReadIsAnError) {
  const std::string db = initDatabase();
  struct Case {
    std::string file;
    std::string redirect;
    std::string error;
  };
  const Case kCases[] = {
      {folder_.path("missing.jsonl"), "</dev/null",
       folder_.path("missing.jsonl") + ": cannot open: No such file or directory"},
      {folder_.path(""), "</dev/null", folder_.path("") + ": cannot read: Is a directory"},
      {"-", "<&-", "<stdin>: cannot read: Bad file descriptor"},
      {"-", "<" + shellQuoted(folder_.path("")), "<stdin>: cannot read: Is a directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file + " " + c.redirect);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"import", db, "files", c.file}, {"decode", "files", c.file}}) {
      SCOPED_TRACE(args[0]);
      const ToolRun result = runWithStdin(args, c.redirect);
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_THAT(result.err, HasSubstr(c.error));
      EXPECT_EQ(result.out, "");
    }
  }
}

TEST_P(CliCommandTest, UnknownTypesAndWrongUsageFail) {
  const std::string db = initDatabase();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"decode", "VornUserCore.Nothing"},
        {"import", db, "VornUserCore.Nothing", "-"},
        {"export", db, "VornUserCore.Nothing"}}) {
    SCOPED_TRACE(args[0]);
    const ToolRun unknown = run(args, "{}");
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_THAT(unknown.err,
                HasSubstr("vornix " + args[0] + ": unknown record type \"VornUserCore.Nothing\""));
  }
  EXPECT_EQ(run({}).exitCode, 2);
  EXPECT_EQ(run({"export", "only-a-db"}).exitCode, 2);
  EXPECT_EQ(run({"frobnicate"}).exitCode, 2);
}

TEST_P(CliCommandTest, EveryCommandHasHelp) {
  for (const char* command : {"schema", "init", "import", "export", "decode", "tree", "upload"}) {
    SCOPED_TRACE(command);
    const ToolRun help = run({command, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.out, HasSubstr(std::string("Usage: vornix ") + command));
  }
  EXPECT_EQ(run({"--help"}).exitCode, 0);
}

// Output that is lost, an id that names no project and the indented tree.
TEST_P(CliCommandTest, OutputThatCannotBeWrittenFailsTheCommand) {
  if (!std::ifstream("/dev/full").good()) {
    GTEST_SKIP() << "no /dev/full";
  }
  const std::string db = initDatabase();
  ASSERT_EQ(run({"import", db, "faq", "-"}, R"({"id":"q1","question":"why?"})").exitCode, 0);
  ASSERT_EQ(
      run({"import", db, "vorn_erp_core_projects", "-"}, R"({"id":"p1","name":"Top"})").exitCode,
      0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"schema"},
                                               {"export", db, "faq"},
                                               {"decode", "faq"},
                                               {"tree", db, ""},
                                               {"import", db, "faq", "-"},
                                               {"init", db, "--plain-tables"}}) {
    SCOPED_TRACE(args[0]);
    const ToolRun full = run(args, R"({"id":"q1","question":"why?"})", "/dev/full");
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_THAT(full.err, HasSubstr("vornix " + args[0] + ": cannot write standard output"));
  }
}

TEST_P(CliCommandTest, TreeOfAnIdThatIsNoProjectFails) {
  const std::string db = initDatabase();
  const ToolRun empty = run({"tree", db, ""});
  EXPECT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_EQ(empty.out, "");

  ASSERT_EQ(run({"import", db, "vorn_erp_core_projects", "-"},
                "{\"id\":\"p1\"}\n{\"id\":\"caf\u00e9\"}\n")
                .exitCode,
            0);
  // A project without children; ids match by canonical equivalence, so a decomposed é finds it.
  for (const char* leafId : {"p1", "cafe\u0301"}) {
    SCOPED_TRACE(leafId);
    const ToolRun leaf = run({"tree", db, leafId});
    EXPECT_EQ(leaf.exitCode, 0) << leaf.err;
    EXPECT_EQ(leaf.out, "");
  }
  const ToolRun missing = run({"tree", db, "p2", "--indent"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_THAT(missing.err, HasSubstr("vornix tree: " + db + ": no project has the id \"p2\""));
}

TEST_P(CliCommandTest, TreeIndentPrintsEachProjectAboveItsSubtree) {
  const std::string db = initDatabase();
  // A; B, C under A; D, G under B; E under D; F under C. X and Y are each other's parent, S its
  // own.
  const ToolRun import = run({"import", db, "vorn_erp_core_projects", "-"},
                             "{\"id\":\"a\",\"name\":\"A\"}\n"
                             "{\"id\":\"b\",\"name\":\"B\",\"parent_id\":\"a\"}\n"
                             "{\"id\":\"c\",\"name\":\"C\",\"parent_id\":\"a\"}\n"
                             "{\"id\":\"d\",\"name\":\"D\",\"parent_id\":\"b\"}\n"
                             "{\"id\":\"e\",\"name\":\"E\",\"parent_id\":\"d\"}\n"
                             "{\"id\":\"f\",\"name\":\"F\",\"parent_id\":\"c\"}\n"
                             "{\"id\":\"g\",\"name\":\"G\",\"parent_id\":\"b\"}\n"
                             "{\"id\":\"x\",\"name\":\"X\",\"parent_id\":\"y\"}\n"
                             "{\"id\":\"y\",\"name\":\"Y\",\"parent_id\":\"x\"}\n"
                             "{\"id\":\"s\",\"name\":\"S\",\"parent_id\":\"s\"}\n");
  ASSERT_EQ(import.exitCode, 0) << import.err;
  struct Case {
    const char* from;
    const char* flat;
    const char* indented;
  };
  const Case kCases[] = {
      {"a", "b\tB\nc\tC\nd\tD\ng\tG\ne\tE\nf\tF\n",
       "b\tB\n  d\tD\n    e\tE\n  g\tG\nc\tC\n  f\tF\n"},
      {"", "a\tA\nb\tB\nc\tC\nd\tD\ng\tG\ne\tE\nf\tF\n",
       "a\tA\n  b\tB\n    d\tD\n      e\tE\n    g\tG\n  c\tC\n    f\tF\n"},
      {"x", "y\tY\nx\tX\n", "y\tY\n  x\tX\n"},  // x closes the cycle: listed, not walked again
      {"s", "s\tS\n", "s\tS\n"},
      {"e", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.from);
    const ToolRun flat = run({"tree", db, c.from});
    EXPECT_EQ(flat.exitCode, 0) << flat.err;
    EXPECT_EQ(flat.out, c.flat);
    const ToolRun indented = run({"tree", db, c.from, "--indent"});
    EXPECT_EQ(indented.exitCode, 0) << indented.err;
    EXPECT_EQ(indented.out, c.indented);
  }
}

// Parent ids in the decomposed form of their parents' precomposed ids (and the other way round)
// name those parents: the indented tree nests each child under its parent. Flan's parent,
// brûlée, is no project: brulée without the circumflex is another text.
TEST_P(CliCommandTest, TreeIndentMatchesParentIdsByCanonicalEquivalence) {
  const std::string db = initDatabase();
  const ToolRun import = run({"import", db, "vorn_erp_core_projects", "-"},
                             "{\"id\":\"caf\u00e9\",\"name\":\"Top\"}\n"
                             "{\"id\":\"cr\u00e8me\",\"name\":\"Mid\",\"parent_id\":\"cafe\u0301\"}\n"
                             "{\"id\":\"brule\u0301e\",\"name\":\"Low\",\"parent_id\":\"cre\u0300me\"}\n"
                             "{\"id\":\"tarte\",\"name\":\"Mid2\",\"parent_id\":\"cafe\u0301\"}\n"
                             "{\"id\":\"flan\",\"name\":\"Low2\",\"parent_id\":\"br\u00fbl\u00e9e\"}\n");
  ASSERT_EQ(import.exitCode, 0) << import.err;
  const ToolRun indented = run({"tree", db, "", "--indent"});
  EXPECT_EQ(indented.exitCode, 0) << indented.err;
  EXPECT_EQ(indented.out,
            "caf\u00e9\tTop\n"
            "  cr\u00e8me\tMid\n"
            "    brule\u0301e\tLow\n"
            "  tarte\tMid2\n");
  const ToolRun fromDecomposed = run({"tree", db, "cafe\u0301", "--indent"});
  EXPECT_EQ(fromDecomposed.exitCode, 0) << fromDecomposed.err;
  EXPECT_EQ(fromDecomposed.out, "cr\u00e8me\tMid\n  brule\u0301e\tLow\n" "tarte\tMid2\n");
}

// Every connection opened while one of these lives cannot grow its database past `pages`: a
// full disk, for the command that opens its own connection.
class FullDisk {
 public:
  explicit FullDisk(long pages) {
    limit_ = pages;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&limit));
  }
  ~FullDisk() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&limit)); }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  static int limit(sqlite3* db, const char**, const struct sqlite3_api_routines*) {
    const std::string pragma = "PRAGMA max_page_count = " + std::to_string(limit_);
    return sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
  }
  static inline long limit_ = 0;
};

// The disk fills up during an import: the full disk is the error reported, naming the database,
// and nothing is imported, whichever way the rows go in. With the engine core the limit must not
// land on the core's own upload-queue write: a full disk there crashes inside core 0.5.3 (see
// "A full disk during an import" in cli/README.md), and about half the limits near this one do.
TEST_P(CliTest, AFullDiskDuringAnImportIsTheErrorReported) {
  const std::string db = initDatabase();
  std::string rows;
  for (int i = 0; i < 3000; ++i) {
    rows += "{\"id\":\"q" + std::to_string(i) + "\",\"question\":\"a question that takes room\"}\n";
  }
  const std::string input = file("faq.jsonl", rows);
  const long pages = std::stol(column(db, "PRAGMA page_count").at(0));
  const cli::DatabaseArguments arguments{
      db, GetParam() == StorageMode::engineCore ? testing::availableEngineCore() : std::nullopt};
  for (const cli::ImportAs as : {cli::ImportAs::localChanges, cli::ImportAs::downloaded}) {
    SCOPED_TRACE(as == cli::ImportAs::downloaded ? "downloaded" : "local changes");
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    cli::Streams streams{in, out, err, false};
    {
      const FullDisk full(pages + 8);
      EXPECT_EQ(cli::importCommand(arguments, "faq", input, streams, as), 1);
    }
    EXPECT_EQ(out.str(), "");
    EXPECT_THAT(err.str(), HasSubstr(db + ": "));
    EXPECT_THAT(err.str(), HasSubstr("database or disk is full"));
    EXPECT_THAT(err.str(), HasSubstr("nothing was imported"));
    EXPECT_EQ(run({"export", db, "faq"}).out, "");
  }
}

// A file that an app's host has opened is in WAL mode: every command works in it, and none
// moves it back.
TEST_P(CliTest, EveryCommandWorksInAFileInWalMode) {
  const std::string db = initDatabase();
  SqliteDatabase(db).execute("PRAGMA journal_mode = WAL");
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  const Case kCases[] = {
      {{"import", db, "vorn_erp_core_projects", "-"}, "{\"id\":\"p1\",\"name\":\"a\"}"},
      {{"import", db, "faq", "-", "--as", "downloaded"}, "{\"id\":\"q1\"}"},
      {{"export", db, "vorn_erp_core_projects"}, ""},
      {{"tree", db, ""}, ""},
      {{"pending", db}, ""},
      {{"upload", db, "--dry-run"}, ""},
      {{"init", db}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = c.args;
    if (c.args[0] == "init" && GetParam() == StorageMode::plainTables) {
      args.emplace_back("--plain-tables");
    }
    const ToolRun result = run(args, c.input);
    EXPECT_EQ(result.exitCode, 0) << result.err;
  }
  EXPECT_EQ(run({"tree", db, ""}).out, "p1\ta\n");
  EXPECT_EQ(run({"export", db, "faq"}).out, "{\"id\":\"q1\"}\n");
  EXPECT_EQ(column(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

std::uintmax_t sizeOf(const std::string& path) {
  std::error_code missing;
  const std::uintmax_t size = std::filesystem::file_size(path, missing);
  return missing ? 0 : size;
}

// kill -9 in the middle of an import, once its uncommitted pages have reached the file (the
// rollback journal that `init` leaves) or its log (WAL, as the host leaves a file): the next
// command finds every row of the import committed before and none of the killed one, the file
// is whole and in the journal mode it had, and the import run again completes.
TEST_P(CliTest, AKilledImportLeavesOnlyCommittedRowsAndARunAgainCompletes) {
  const std::string db = folder_.path("local.db");
  const std::string pidFile = folder_.path("import.pid");
  const std::string padding(500, 'x');  // rows large enough to fill the page cache soon
  // A dying reader must not end the test with SIGPIPE.
  struct sigaction ignorePipe = {};
  ignorePipe.sa_handler = SIG_IGN;
  struct sigaction previous = {};
  sigaction(SIGPIPE, &ignorePipe, &previous);
  for (const std::string journal : {"delete", "wal"}) {
    SCOPED_TRACE(journal);
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      std::filesystem::remove(db + suffix);
    }
    initDatabase();
    SqliteDatabase(db).execute("PRAGMA journal_mode = " + journal);
    ASSERT_EQ(run({"import", db, "faq", "-"}, "{\"id\":\"c1\"}\n{\"id\":\"c2\"}\n").exitCode, 0);
    const std::uintmax_t committedSize = sizeOf(db);

    FILE* importing =
        popen(("echo $$ >" + shellQuoted(pidFile) + "; exec " + shellQuoted(tool_) + " import " +
               shellQuoted(db) + " faq - >/dev/null 2>&1")
                  .c_str(),
              "w");
    ASSERT_NE(importing, nullptr);
    std::string written;
    constexpr std::uintmax_t kSpilled = 1 << 20;
    const auto spilled = [&] {
      return sizeOf(db) > committedSize + kSpilled || sizeOf(db + "-wal") > kSpilled;
    };
    for (int row = 0; row < 1000000 && !spilled(); ++row) {
      const std::string line =
          "{\"id\":\"k" + std::to_string(row) + "\",\"question\":\"" + padding + "\"}\n";
      written += line;
      std::fputs(line.c_str(), importing);
      if (row % 200 == 0) {
        std::fflush(importing);
      }
    }
    ASSERT_TRUE(spilled()) << "the import never wrote to the file";
    const pid_t pid = std::stoi(readFile(pidFile));
    kill(pid, SIGKILL);
    const int status = pclose(importing);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    EXPECT_EQ(run({"export", db, "faq"}).out, "{\"id\":\"c1\"}\n{\"id\":\"c2\"}\n");
    EXPECT_EQ(column(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(column(db, "PRAGMA journal_mode"), std::vector<std::string>{journal});
    if (GetParam() == StorageMode::engineCore) {
      EXPECT_EQ(column(db, "SELECT count(*) FROM \"ps_crud\""), std::vector<std::string>{"2"});
    }

    const ToolRun again = run({"import", db, "faq", file("rows.jsonl", written)});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(splitLines(run({"export", db, "faq"}).out).size(),
              2 + static_cast<std::size_t>(std::count(written.begin(), written.end(), '\n')));
    EXPECT_EQ(column(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  }
  sigaction(SIGPIPE, &previous, nullptr);
}

// An output stream whose writes throw something that is no std::exception.
class ThrowingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override { throw 42; }
  std::streamsize xsputn(const char*, std::streamsize) override { throw 42; }
};

TEST(CliFailureTest, AnyExceptionInACommandIsReportedAsAFailure) {
  ThrowingBuffer buffer;
  std::ostream out(&buffer);
  out.exceptions(std::ios::badbit);
  std::istringstream in;
  std::ostringstream err;
  cli::Streams streams{in, out, err, false};
  EXPECT_EQ(cli::schemaCommand(streams), 1);
  EXPECT_THAT(err.str(), HasSubstr("vornix schema: unexpected exception"));
}

// Where the tool finds its engine core: --engine-core, then VORNIX_ENGINE_CORE, then the copy
// installed beside the tool (bin/../lib/vornix/), then the one the build fetched.
class CliEngineCoreLookupTest : public CliTest {};
INSTANTIATE_TEST_SUITE_P(EngineCore, CliEngineCoreLookupTest,
                         ::testing::Values(StorageMode::engineCore), testing::storageModeTestName);

TEST_P(CliEngineCoreLookupTest, VersionNamesTheCoreItWouldUseAndWhereItFoundIt) {
  const std::string built = *testing::availableEngineCore();
  // The tool and a copy of the core laid out as an installed package.
  std::filesystem::create_directories(folder_.path("prefix/bin"));
  std::filesystem::create_directories(folder_.path("prefix/lib/vornix"));
  const std::string installedTool = folder_.path("prefix/bin/vornix");
  const std::string installedCore = folder_.path("prefix/lib/vornix/libpowersync.so");
  std::filesystem::copy_file(VORNIX_TOOL, installedTool);
  std::filesystem::copy_file(built, installedCore);
  const std::string flagCore = folder_.path("flag-core.so");
  const std::string environmentCore = folder_.path("environment-core.so");
  std::filesystem::copy_file(built, flagCore);
  std::filesystem::copy_file(built, environmentCore);
  const std::string unset = "env -u VORNIX_ENGINE_CORE";
  const std::string withEnvironment = "env VORNIX_ENGINE_CORE=" + shellQuoted(environmentCore);

  struct Case {
    const char* name;
    std::string tool;
    std::string environment;
    std::vector<std::string> args;
    std::string expected;  // the third line, after "engine core "
  };
  const std::vector<Case> cases = {
      {"the build's", VORNIX_TOOL, unset, {"--version"}, "(" + built + ", fetched by the build)"},
      {"the variable over the build's", VORNIX_TOOL, withEnvironment, {"--version"},
       "(" + environmentCore + ", from VORNIX_ENGINE_CORE)"},
      {"the flag over the variable", VORNIX_TOOL, withEnvironment,
       {"--engine-core", flagCore, "--version"}, "(" + flagCore + ", from --engine-core)"},
      {"the flag after --version too", VORNIX_TOOL, withEnvironment,
       {"--version", "--engine-core", flagCore}, "(" + flagCore + ", from --engine-core)"},
      {"the installed one over the build's", installedTool, unset, {"--version"},
       "(" + installedCore + ", installed with the tool)"},
      {"the variable over the installed one", installedTool, withEnvironment, {"--version"},
       "(" + environmentCore + ", from VORNIX_ENGINE_CORE)"},
      {"a variable naming no file", VORNIX_TOOL, "env VORNIX_ENGINE_CORE=/nowhere/core.so",
       {"--version"},
       "not loaded (/nowhere/core.so, from VORNIX_ENGINE_CORE): engine core /nowhere/core.so: no "
       "such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tool_ = c.tool;
    const ToolRun version = run(c.args, {}, {}, c.environment);
    EXPECT_EQ(version.exitCode, 0) << version.err;
    const std::vector<std::string> lines = splitLines(version.out);
    ASSERT_EQ(lines.size(), 3u) << version.out;
    EXPECT_EQ(lines[1], std::string("SQLite ") + sqliteVersion());
    EXPECT_THAT(lines[2], HasSubstr(c.expected));
    if (!c.expected.starts_with("not loaded")) {
      EXPECT_THAT(lines[2], ::testing::StartsWith("engine core 0.5.3/"));
    }
  }

  // The installed tool sets a new database up through its installed core.
  tool_ = installedTool;
  const ToolRun init = run({"init", folder_.path("installed.db")}, {}, {}, unset);
  EXPECT_EQ(init.exitCode, 0) << init.err;
  EXPECT_THAT(init.out, HasSubstr("through the engine core 0.5.3"));
}

// With no core anywhere, --version says what to do and init makes plain tables only when asked.
TEST(CliNoEngineCoreTest, VersionSaysWhatToDoAndInitFailsUnlessPlainTablesAreAsked) {
  const std::string version = cli::versionText(std::nullopt);
  EXPECT_THAT(version, HasSubstr("\nengine core none found: give one with --engine-core PATH or "
                                 "VORNIX_ENGINE_CORE"));
  EXPECT_THAT(version, HasSubstr("--plain-tables"));

  testing::TemporaryFolder folder;
  for (const bool plainTables : {false, true}) {
    SCOPED_TRACE(plainTables);
    const std::string db = folder.path(plainTables ? "plain.db" : "refused.db");
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    cli::Streams streams{in, out, err, false};
    const int exitCode = cli::initCommand({db, std::nullopt}, plainTables, streams);
    if (plainTables) {
      EXPECT_EQ(exitCode, 0) << err.str();
      EXPECT_THAT(out.str(), HasSubstr("as plain SQLite tables"));
    } else {
      EXPECT_EQ(exitCode, 1);
      EXPECT_THAT(err.str(), HasSubstr("vornix init: " + db + ": no engine core found; give one "
                                       "with --engine-core PATH"));
      EXPECT_THAT(err.str(), HasSubstr("`vornix init --plain-tables` makes plain SQLite tables"));
      EXPECT_EQ(out.str(), "");
      EXPECT_FALSE(std::filesystem::exists(db)) << "the database was made all the same";
    }
  }
}

// A large import on a terminal shows its progress on the error stream; elsewhere it stays quiet.
TEST(CliProgressTest, LargeImportsShowProgressOnlyOnATerminal) {
  testing::TemporaryFolder folder;
  const std::string db = folder.path("local.db");
  std::istringstream none;
  std::ostringstream ignored;
  cli::Streams quiet{none, ignored, ignored, false};
  ASSERT_EQ(cli::initCommand({db, std::nullopt}, true, quiet), 0);

  std::string input;
  for (int i = 0; i < 20001; ++i) {
    input += "{\"id\":\"m" + std::to_string(i) + "\",\"mode\":\"dark\"}\n";
  }
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal);
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    cli::Streams streams{in, out, err, terminal};
    EXPECT_EQ(cli::importCommand({db, std::nullopt}, "modes", "-", streams), 0);
    EXPECT_EQ(err.str(),
              terminal ? "\rvornix import: 10000 records\rvornix import: 20000 records\n" : "");
    EXPECT_THAT(out.str(), HasSubstr("imported 20001 VornUserCore.Mode records into modes"));
  }
}

}  // namespace
}  // namespace vornix
