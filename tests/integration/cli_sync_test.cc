// `vornix sync` against the test sync service run as a child process: downloads, uploads
// through the upload command, tokens from the token command, refusals, signals and usage.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "integration/integration_support.h"
#include "integration/sync_service_process.h"
#include "support/piped_child.h"
#include "vornix/containers/sqlite/sqlite_handle.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace vornix {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// A file that cannot be opened reads as empty text, so an upload command that never ran looks like
// one that wrote nothing.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Blank lines are dropped, so the sizes compared in the tests count lines with content.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) {
      result.push_back(line);
    }
  }
  return result;
}

// A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
// quote added and the quoting opened again: `it's` becomes `'it'\''s'`.
std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// An exitCode of -1 stands for a run that a signal ended, whether sent by the test or by wait() at
// its timeout.
struct ToolRun {
  int exitCode;
  std::string out;
  std::string err;
};

// The tool as a child process: stdin from /dev/null, stdout and stderr into files, the test's
// environment with VORNIX_SYNC_TOKEN replaced by `token` (or removed).
class Tool {
 public:
  // The output files have fixed names in `folder`, so two tools must not run in the same folder at
  // once, and a later run overwrites the output of an earlier one.
  Tool(const testing::TemporaryFolder& folder, const std::vector<std::string>& args,
       const std::optional<std::string>& token = std::nullopt)
      : out_(folder.path("tool.out")), err_(folder.path("tool.err")) {
    std::vector<std::string> argv = {VORNIX_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> environment;
    // The inherited token is dropped even when none is given, so a variable set in the developer's
    // shell cannot stand in for the token a test leaves out.
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!std::string_view(*entry).starts_with("VORNIX_SYNC_TOKEN=")) {
        environment.emplace_back(*entry);
      }
    }
    if (token) {
      environment.push_back("VORNIX_SYNC_TOKEN=" + *token);
    }
    const std::vector<char*> argp = testing::nullTerminated(argv);
    const std::vector<char*> envp = testing::nullTerminated(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A tool that reads its input gets the end of file at once instead of waiting on the terminal
    // of the test run.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int spawned = posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error instead of setting errno. The destructor does not run for a
    // constructor that throws, so no process id is signalled after a failed start.
    if (spawned != 0) {
      throw std::runtime_error("cannot start the tool");
    }
  }
  // Ends a tool that is still running when a failed ASSERT leaves the test early. The waitpid
  // collects the child, so no zombie remains; after wait() pid_ is -1 and nothing is done.
  ~Tool() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  // To be called before wait(), which sets pid_ to -1: kill() takes that as every process it may
  // signal.
  void signal(int number) const { kill(pid_, number); }

  // The run once the tool has ended; a tool still running after `timeout` is killed and the
  // exit code is -1.
  ToolRun wait(std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child runs. It has no timeout of its own, hence the
    // polling every 20 ms against a steady clock, which changes to the system time do not move.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        // Waits without WNOHANG this time, so the process is gone and its output files are final
        // before they are read.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return ToolRun{-1, readFile(out_), readFile(err_)};
      }
      std::this_thread::sleep_for(20ms);
    }
    pid_ = -1;
    // WEXITSTATUS has a meaning only for a normal exit, so WIFEXITED is asked first.
    return ToolRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out_), readFile(err_)};
  }

 private:
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
};

// The form in which the tests hand a row to the service, for the first data as well as for later
// changes.
boost::json::object row(const std::string& table, const std::string& id, boost::json::object data) {
  return {{"table", table}, {"id", id}, {"data", std::move(data)}};
}

class CliSyncTest : public ::testing::Test {
 protected:
  // The check for the core comes first, so nothing is started where the tests cannot run. `init`
  // then creates the file before any test opens it. "token-a" is the token the service starts
  // with; tests that need a token's name in the request log replace it.
  void SetUp() override {
    VORNIX_REQUIRE_ENGINE_CORE_OR_RETURN();
    service_.emplace(std::vector<std::string>{"--token", "token-a"});
    db_ = folder_.path("local.db");
    ASSERT_EQ(run({"init", db_}).exitCode, 0);
  }

  // Waits with the default timeout of 30 s; a longer run has to build its Tool itself, as the test
  // of killed syncs does.
  ToolRun run(const std::vector<std::string>& args,
              const std::optional<std::string>& token = std::nullopt) const {
    return Tool(folder_, args, token).wait();
  }

  std::vector<std::string> syncArgs(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"sync", db_, "--endpoint", service_->url()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // The rows of `table` as `vornix export` prints them, parsed.
  std::vector<boost::json::value> exported(const std::string& table) const {
    const ToolRun exported = run({"export", db_, table});
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. A test that expects export to fail calls run() directly.
    EXPECT_EQ(exported.exitCode, 0) << exported.err;
    std::vector<boost::json::value> rows;
    for (const std::string& line : lines(exported.out)) {
      rows.push_back(boost::json::parse(line));
    }
    return rows;
  }

  // Run through `sh`, so the file needs no execute permission. The temporary stream is closed at
  // the end of its statement, so the text is on file before the command is returned.
  std::string script(const std::string& name, const std::string& text) const {
    std::ofstream(folder_.path(name)) << text;
    return "sh " + shellQuoted(folder_.path(name));
  }

  // Waits until the service has seen a stream request whose token is the one named `name`.
  bool waitForStreamWith(const std::string& name, std::chrono::milliseconds timeout = 20s) {
    // The log is looked at before the clock, so a timeout of 0 still means one look.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const boost::json::value requests = service_->get("/test/requests");
      for (const boost::json::value& request : requests.at("requests").as_array()) {
        // The status is part of the match: a request with this token that the service refused does
        // not count.
        if (request.at("path") == "/sync/stream" && request.at("status") == 200 &&
            request.at("authorization").at("token") == name.c_str()) {
          return true;
        }
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(50ms);
    }
  }

  // Declared first and so destroyed last: the service is gone before the folder is removed.
  testing::TemporaryFolder folder_;
  std::optional<testing::SyncServiceProcess> service_;
  std::string db_;
};

// The first run takes its token from a command, the second from the environment, so both ways are
// used for a sync that succeeds.
TEST_F(CliSyncTest, OnceAppliesEveryBucketAndASecondRunTheChangesSince) {
  // Replaces the starting token by the same text under the name "a", which the look into the
  // request log below needs.
  service_->post("/test/tokens",
                 {{"tokens", {{{"token", "token-a"}, {"expires_in", nullptr}, {"name", "a"}}}},
                  {"replace", true}});
  service_->post(
      "/test/data",
      {{"buckets",
        {{"global",
          {row("faq", "q1", {{"module", "billing"}, {"question", "Why?"}}),
           row("faq", "q2", {{"module", "setup"}, {"question", "How?"}, {"answer", "So."}})}},
         {"first", {{"priority", 1},
                    {"rows", {row("urls", "u1", {{"url", "https://a.example"}, {"name", "A"}})}}}}}}});
  // The command prints a newline after the token, which must not become part of it.
  const ToolRun first = run(syncArgs({"--token-command", "printf 'token-a\\n'", "--once"}));
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr(db_ + ": synced with " + service_->url()));
  // q1 was given no answer, and its exported object has no such key rather than a null.
  EXPECT_EQ(exported("faq"),
            (std::vector<boost::json::value>{
                boost::json::parse(R"({"id":"q1","module":"billing","question":"Why?"})"),
                boost::json::parse(R"({"id":"q2","module":"setup","question":"How?","answer":"So."})")}));
  EXPECT_EQ(exported("urls"), (std::vector<boost::json::value>{boost::json::parse(
                                  R"({"id":"u1","url":"https://a.example","name":"A"})")}));
  // The tool has ended, so its request is already in the log and a single look is enough.
  EXPECT_TRUE(waitForStreamWith("a", 0ms));

  // The file records a sync now: the next --once waits for a checkpoint of its own.
  service_->post("/test/changes",
                 {{"bucket", "global"},
                  {"puts", {row("faq", "q3", {{"module", "billing"}, {"question", "New?"}})}},
                  {"removes", {{{"table", "faq"}, {"id", "q1"}}}}});
  // A stream slower than the tool's poll: the stored sync must not pass for this run's.
  service_->post("/test/faults", {{"kind", "stall"}, {"seconds", 1}, {"after_lines", 0}});
  const ToolRun second = run(syncArgs({"--once"}), "token-a");
  ASSERT_EQ(second.exitCode, 0) << second.err;
  const std::vector<boost::json::value> faqs = exported("faq");
  // Two rows, less the removed q1, plus q3, make two again, so the ids below are what tells a new
  // sync from the stored one, which would show q1 and q2.
  ASSERT_EQ(faqs.size(), 2u);
  EXPECT_EQ(faqs[0].at("id"), "q2");
  EXPECT_EQ(faqs[1].at("id"), "q3");
}

TEST_F(CliSyncTest, UploadCommandGetsEachTransactionAsTheQueueHoldsItAndEmptiesIt) {
  service_->post("/test/data",
                 {{"buckets", {{"global", {row("faq", "q1", {{"module", "billing"}}),
                                           row("urls", "u1", {{"name", "A"}})}}}}});
  // Brings q1 and u1 into the file first, so that the UPDATE and DELETE below have rows to act on.
  ASSERT_EQ(run(syncArgs({"--once"}), "token-a").exitCode, 0);
  {
    // The block closes this connection before the tool opens the same file.
    const auto db = testing::openDatabase(StorageMode::engineCore, db_);
    // A date as the backend's text: the upload gets it as written, not re-encoded.
    executeSql(db->get(),
               "INSERT INTO faq (id, module, created_at) VALUES ('q-new', 'billing', "
               "'2024-05-01T12:34:56Z')");
    // The explicit transaction is what puts both writes into one upload; outside it each statement
    // would be a transaction of its own, as the INSERT above is.
    executeSql(db->get(), "BEGIN; UPDATE faq SET answer = 'Yes.' WHERE id = 'q1'; "
                         "DELETE FROM urls WHERE id = 'u1'; COMMIT");
  }
  const std::string uploads = folder_.path("uploads.jsonl");
  // `cat` copies its standard input to the file, so the file shows exactly what the tool hands to
  // the command, one line for each transaction.
  const ToolRun synced = run(
      syncArgs({"--once", "--upload-command", "cat >> " + shellQuoted(uploads)}), "token-a");
  ASSERT_EQ(synced.exitCode, 0) << synced.err;
  EXPECT_THAT(synced.out, HasSubstr("0 local writes queued"));

  const std::vector<std::string> sent = lines(readFile(uploads));
  ASSERT_EQ(sent.size(), 2u) << readFile(uploads);
  EXPECT_THAT(sent[0], HasSubstr(R"("created_at":"2024-05-01T12:34:56Z")"));
  const boost::json::value first = boost::json::parse(sent[0]);
  const boost::json::value second = boost::json::parse(sent[1]);
  // The PUT has just the columns the INSERT named, the PATCH below just the one that was changed,
  // and the DELETE no "data" at all.
  EXPECT_EQ(first.at("operations"), boost::json::parse(R"([{"op":"PUT","type":"faq","id":"q-new",
      "data":{"module":"billing","created_at":"2024-05-01T12:34:56Z"}}])"));
  EXPECT_EQ(second.at("operations"), boost::json::parse(R"([
      {"op":"PATCH","type":"faq","id":"q1","data":{"answer":"Yes."}},
      {"op":"DELETE","type":"urls","id":"u1"}])"));
  ASSERT_TRUE(first.at("transaction").is_int64());
  // The ids themselves are the engine's affair; what the test relies on is that the earlier
  // transaction has the smaller one.
  EXPECT_LT(first.at("transaction").as_int64(), second.at("transaction").as_int64());

  const ToolRun pending = run({"pending", db_});
  EXPECT_EQ(pending.exitCode, 0);
  EXPECT_EQ(pending.out, "");
}

// A failed upload must neither end a --once run nor lose the write: the run still exits with 0,
// and the failure shows on stderr.
TEST_F(CliSyncTest, AFailedUploadIsTriedAgainUntilTheCommandTakesIt) {
  service_->post("/test/data", {{"buckets", {{"global", boost::json::array{}}}}});
  {
    const auto db = testing::openDatabase(StorageMode::engineCore, db_);
    executeSql(db->get(), "INSERT INTO faq (id, question) VALUES ('q-local', 'Mine?')");
  }
  const std::string marker = folder_.path("failed-once");
  const std::string uploads = folder_.path("uploads.jsonl");
  // The first call finds no marker, creates it and exits with 3 before reading its input; the next
  // finds the marker and appends. What is in the uploads file therefore comes from a retry.
  const std::string upload = script(
      "upload.sh", "if [ ! -e " + shellQuoted(marker) + " ]; then : > " + shellQuoted(marker) +
                       "; exit 3; fi\ncat >> " + shellQuoted(uploads) + "\n");
  const ToolRun synced = run(syncArgs({"--once", "--upload-command", upload}), "token-a");
  ASSERT_EQ(synced.exitCode, 0) << synced.err;
  EXPECT_THAT(synced.err, HasSubstr("the upload command exited with status 3"));
  const std::vector<std::string> sent = lines(readFile(uploads));
  // One line and not two: the refused attempt left nothing in the file, and after the accepted one
  // the write is not sent again.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(boost::json::parse(sent[0]).at("operations").at(0).at("id"), "q-local");
  EXPECT_EQ(run({"pending", db_}).out, "");
}

// The first token runs out while the sync is live, so a second stream under the other name shows
// that the tool asked its command again and went on by itself.
TEST_F(CliSyncTest, TheTokenCommandRunsAgainWhenTheServiceWantsAFreshToken) {
  service_->post("/test/config", {{"keepalive", 0.2}, {"expiry_grace", 0.3}});
  service_->post("/test/tokens",
                 {{"tokens",
                   {{{"token", "token-1"}, {"expires_in", 2}, {"name", "first"}},
                    {{"token", "token-2"}, {"expires_in", nullptr}, {"name", "second"}}}},
                  {"replace", true}});
  service_->post("/test/data", {{"buckets", {{"global", {row("faq", "q1", {{"module", "m"}})}}}}});
  const std::string runs = folder_.path("runs");
  // The script adds a line to `runs` and then prints token-N, where N is the number of lines:
  // token-1 on the first call, token-2 on the second. `tr` takes out the spaces that some versions
  // of `wc` put before the number.
  const std::string tokenCommand =
      script("token.sh", "echo run >> " + shellQuoted(runs) + "\necho token-$(wc -l < " +
                             shellQuoted(runs) + " | tr -d ' ')\n");
  Tool live(folder_, syncArgs({"--token-command", tokenCommand}));
  ASSERT_TRUE(waitForStreamWith("first"));
  // The tool is still running here, so its stderr is read from the file for the failure message
  // instead of from a ToolRun.
  ASSERT_TRUE(waitForStreamWith("second")) << readFile(folder_.path("tool.err"));
  live.signal(SIGINT);
  const ToolRun stopped = live.wait(5s);
  EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
  // One run of the command for each of the two tokens; a further run would have printed token-3,
  // which the service was never given.
  EXPECT_EQ(lines(readFile(runs)).size(), 2u);
  // The text is part of both tokens, but also of `--token-command`, so a message that names this
  // option would fail here too.
  EXPECT_THAT(stopped.err, Not(HasSubstr("token-")));
}

TEST_F(CliSyncTest, ALiveSyncStopsPromptlyOnSigintOrSigterm) {
  service_->post("/test/tokens",
                 {{"tokens", {{{"token", "token-a"}, {"expires_in", nullptr}, {"name", "a"}}}},
                  {"replace", true}});
  service_->post("/test/data", {{"buckets", {{"global", {row("faq", "q1", {{"module", "m"}})}}}}});
  // Both passes use the same database, so the second starts from a file that has already synced.
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    service_->get("/test/requests");
    Tool live(folder_, syncArgs({}), "token-a");
    ASSERT_TRUE(waitForStreamWith("a"));
    std::this_thread::sleep_for(200ms);  // live now: the stream stays open
    // Taken before the signal is sent, so the measured time covers the whole stop. A stop between
    // 2 and 5 seconds fails on the time below; after 5 seconds wait() kills the tool and the exit
    // code is -1.
    const auto sent = std::chrono::steady_clock::now();
    live.signal(signal);
    const ToolRun stopped = live.wait(5s);
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s);
    EXPECT_THAT(stopped.out, HasSubstr("stopped syncing with " + service_->url()));
  }
}

// A wrong token would be refused again on a retry, so the run has to end with 1 instead of trying
// on.
TEST_F(CliSyncTest, RefusedOrMissingTokensFailOnceNamingDatabaseAndEndpointNotTheToken) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::optional<std::string> environmentToken;
    std::string message;
  };
  // The third command prints a token and then fails: its status decides, and what it printed must
  // not show up in the message. The fourth prints just spaces and a newline, which count as no
  // token.
  const std::vector<Case> cases = {
      {"token command", {"--token-command", "echo wrong-secret-token"}, std::nullopt,
       "refused the credentials (401)"},
      {"fixed token", {}, "wrong-secret-token", "refused the credentials (401)"},
      {"failing token command", {"--token-command", "echo wrong-secret-token; exit 5"},
       std::nullopt, "the token command exited with status 5"},
      {"empty token", {"--token-command", "printf '  \\n'"}, std::nullopt,
       "the token command printed no token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.emplace_back("--once");
    // Where a case has no environmentToken, the variable is removed for the tool, so the command
    // is the only source of a token.
    const ToolRun refused = run(syncArgs(args), c.environmentToken);
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    EXPECT_THAT(refused.err, HasSubstr(c.message));
    EXPECT_THAT(refused.err, HasSubstr(db_));
    EXPECT_THAT(refused.err, HasSubstr(service_->url()));
    // Both streams are searched, since a token in ordinary output would be as much of a leak as
    // one in an error.
    EXPECT_THAT(refused.err + refused.out, Not(HasSubstr("wrong-secret-token")));
  }
}

// Exit code 2 is for a command line that is wrong in itself, 1 for a correct one whose database
// cannot be synced.
TEST_F(CliSyncTest, WrongUsageExitsTwoAndDatabasesThatCannotSyncOne) {
  // Made without the engine although the core is available, for the case of a database that has no
  // upload queue to sync from.
  const std::string plain = folder_.path("plain.db");
  ASSERT_EQ(run({"init", plain, "--plain-tables"}).exitCode, 0);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  const std::string url = service_->url();
  // run() is given no token below, so the variable is unset and the third case has no token from
  // either source. The last case names a file that was never created.
  const std::vector<Case> cases = {
      {{"sync", db_, "--token-command", "echo token-a"}, 2, "--endpoint is required"},
      {{"sync", "--endpoint", url, "--token-command", "echo token-a"}, 2, "DB is required"},
      {{"sync", db_, "--endpoint", url}, 2, "give --token-command CMD or set VORNIX_SYNC_TOKEN"},
      {{"sync", db_, "--endpoint", "ftp://127.0.0.1", "--token-command", "echo token-a"}, 2,
       "--endpoint must be an http:// or https:// URL"},
      {{"sync", db_, "--endpoint", url, "--token-command", "echo token-a", "--forever"}, 2,
       "--forever"},
      {{"sync", plain, "--endpoint", url, "--token-command", "echo token-a", "--once"}, 1,
       "plain tables, which cannot sync"},
      {{"sync", folder_.path("missing.db"), "--endpoint", url, "--token-command", "echo token-a",
        "--once"},
       1, "missing.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ToolRun failed = run(c.args);
    EXPECT_EQ(failed.exitCode, c.exitCode) << failed.err;
    EXPECT_THAT(failed.err, HasSubstr(c.message));
  }
}

// kill -9 at moments spread over a first sync of many rows: each time the file is whole, the
// queued local write is there once, and a later sync completes.
TEST_F(CliSyncTest, AKilledSyncLeavesAWholeFileAndTheNextSyncCompletes) {
  // Enough rows that the sync takes a while and the kills can fall in the middle of it.
  constexpr int kRows = 20000;
  service_->post("/test/data", {{"generate", {{"table", "files"}, {"rows", kRows}}}});
  {
    const auto db = testing::openDatabase(StorageMode::engineCore, db_);
    executeSql(db->get(), "INSERT INTO faq (id, question) VALUES ('q-local', 'Mine?')");
  }
  const std::string uploads = folder_.path("uploads.jsonl");
  const std::string upload = script("upload.sh", "cat >> " + shellQuoted(uploads) + "\n");
  // The file is not reset between the passes: each sync goes on from what the killed one before it
  // left.
  for (const int delay : {50, 150, 300, 600}) {
    SCOPED_TRACE(delay);
    {
      Tool syncing(folder_, syncArgs({}), "token-a");  // no upload command: the write stays
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      syncing.signal(SIGKILL);
      // Collects the killed process, so it no longer holds locks on the file when the checks open
      // it. Its result is not looked at, as a killed run has no exit code.
      syncing.wait();
    }
    const auto db = testing::openDatabase(StorageMode::engineCore, db_);
    // SQLite answers with the single row "ok" when it finds nothing wrong, and with descriptions
    // of the problems otherwise.
    SqliteStatement check(db->get(), "PRAGMA integrity_check");
    ASSERT_TRUE(check.step());
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0)), "ok");
    SqliteStatement queued(db->get(), "SELECT count(*) FROM \"ps_crud\"");
    ASSERT_TRUE(queued.step());
    // A count of 0 would mean that the kill lost the local write, 2 that a restart queued it
    // again.
    EXPECT_EQ(sqlite3_column_int64(queued.get(), 0), 1) << "the queued write must stay, once";
  }
  // Built directly, because run() would kill this sync after 30 s.
  const ToolRun synced =
      Tool(folder_, syncArgs({"--once", "--upload-command", upload}), "token-a").wait(120s);
  ASSERT_EQ(synced.exitCode, 0) << synced.err;
  // The exact number shows that rows applied before a kill are neither missing nor there twice.
  EXPECT_EQ(exported("files").size(), std::size_t{kRows});
  // The killed runs had no upload command, so this one line comes from the last run and the write
  // was sent once.
  EXPECT_EQ(lines(readFile(uploads)).size(), 1u);
  EXPECT_EQ(run({"pending", db_}).out, "");
}

// The real service's recorded first sync, with the values JSON text cannot hold: NaN arrives as
// no value, -0 as 0.0, and the row with Infinity is named and left out of `export` while every
// other row of its table is written.
TEST_F(CliSyncTest, ExportOfARecordedSyncLeavesOutOnlyTheRowJsonCannotHold) {
  service_->post("/test/faults", {{"kind", "replay"},
                                  {"file", VORNIX_SYNC_CAPTURES_DIR "/first-sync.ndjson"},
                                  {"then", "keep_open"}});
  const ToolRun synced = run(syncArgs({"--once"}), "token-a");
  ASSERT_EQ(synced.exitCode, 0) << synced.err;
  // Goes through run() and not exported(), which expects an exit code of 0; here 1 is right
  // although most of the table is printed.
  const ToolRun exported = run({"export", db_, "colors"});
  EXPECT_EQ(exported.exitCode, 1);
  EXPECT_THAT(exported.err, HasSubstr("(id \"c-inf\"): VornUserCore.Color, key "
                                      "\"transparency\": cannot encode"));
  std::map<std::string, boost::json::object> rows;
  // Keyed by id, so the checks below do not depend on the order of the export.
  for (const std::string& line : lines(exported.out)) {
    boost::json::object row = boost::json::parse(line).as_object();
    rows[std::string(row.at("id").as_string())] = row;
  }
  EXPECT_FALSE(rows.contains("c-inf"));
  // ASSERT, because operator[] on a missing id would add an empty object, and that would pass the
  // next check as well.
  ASSERT_TRUE(rows.contains("c-nan"));
  EXPECT_FALSE(rows["c-nan"].contains("transparency"));
  ASSERT_TRUE(rows.contains("c-negzero"));
  EXPECT_EQ(rows["c-negzero"].at("transparency"), 0.0);
  // More than the two rows checked above, so ordinary rows of the table have been written too.
  EXPECT_GT(rows.size(), 2u);
}

}  // namespace
}  // namespace vornix
