// The host over a real local database, through the engine core and with plain tables: row sets
// read and observed, the URL cache, the schemas, connecting and disconnecting, the upload queue
// through the connector seam and downloads.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <unordered_set>

#include "integration/host_support.h"
#include "vornix/containers/sqlite_sql.h"
#include "vornix/host/schemas.h"
#include "vornix/host/url_cache.h"
#include "vornix/platform/async/sync_wait.h"
#include "vornix/records/erp/project.h"
#include "vornix/records/erp/thread.h"
#include "vornix/records/user/faq.h"
#include "vornix/files/file.h"
#include "vornix/sync/record_rows.h"

namespace vornix {
namespace {

using testing::HostTest;
using testing::queuedChanges;
using testing::RowSetRecorder;
using VornUserCore::Faq;
using VornErpCore::Project;

std::unordered_set<Faq> setOf(std::initializer_list<Faq> faqs) { return {faqs}; }

TEST_P(HostTest, OpensFilesWithReadersAndMemoryWithTheWriterOnly) {
  EXPECT_EQ(db_->mode(), GetParam());
  EXPECT_EQ(db_->readerCount(), 4u);
  EXPECT_EQ(open(":memory:")->readerCount(), 0u);
}

TEST_P(HostTest, ReadsTheWholeTableOrTheRowsOneColumnMatches) {
  const Faq why = testing::faq("q1", "why?", "billing");
  const Faq how = testing::faq("q2", "how?", "billing");
  const Faq what = testing::faq("q3", "what?", std::nullopt);
  writeFaqs({why, how, what});

  struct Case {
    const char* name;
    std::optional<ColumnFilter> filter;
    std::unordered_set<Faq> expected;
  };
  const Case kCases[] = {
      {"no filter", std::nullopt, setOf({why, how, what})},
      {"text", ColumnFilter{"module", std::string("billing")}, setOf({why, how})},
      {"null", ColumnFilter{"module", FilterNull{}}, setOf({what})},
      {"id", ColumnFilter{"id", std::string("q2")}, setOf({how})},
      {"no match", ColumnFilter{"module", std::string("'billing' OR 1=1")}, {}},
      {"number in a text column", ColumnFilter{"module", std::int64_t{1}}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TableRows<Faq> rows(db_, c.filter);
    EXPECT_EQ(syncWait(rows.readRows(ReadMode::localOnly)), c.expected);
  }
}

TEST_P(HostTest, FiltersIntegerAndRealColumnsByBoundNumbers) {
  const auto small = decodeJson<VornUserCore::File>(parseJson(R"({"id":"f1","file_size":10})"));
  const auto large = decodeJson<VornUserCore::File>(parseJson(R"({"id":"f2","file_size":4096})"));
  db_->write([&](sqlite3* c) { writeAll(c, std::vector{small, large}); });
  TableRows<VornUserCore::File> rows(db_, ColumnFilter{"file_size", std::int64_t{4096}});
  EXPECT_EQ(syncWait(rows.readRows(ReadMode::localOnly)),
            std::unordered_set<VornUserCore::File>{large});
  TableRows<VornUserCore::File> asReal(db_, ColumnFilter{"file_size", 10.0});
  EXPECT_EQ(syncWait(asReal.readRows(ReadMode::localOnly)),
            std::unordered_set<VornUserCore::File>{small});
}

TEST_P(HostTest, RefusesAFilterOnAColumnTheTableDoesNotHave) {
  try {
    TableRows<Faq> rows(db_, ColumnFilter{"modul", std::string("x")});
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "filter on table \"faq\": it has no column \"modul\"");
  }
}

TEST_P(HostTest, ForceRemoteWithoutAConnectorFailsAndNamesWhy) {
  TableRows<Faq> rows(db_);
  EXPECT_THROW(
      {
        try {
          syncWait(rows.readRows(ReadMode::forceRemote));
        } catch (const NoBackendConnectorError& e) {
          EXPECT_NE(std::string(e.what()).find("VornUserCore.Faq rows, ReadMode::forceRemote"),
                    std::string::npos)
              << e.what();
          throw;
        }
      },
      NoBackendConnectorError);
  auto withoutConnector = std::make_shared<SyncClient>(db_);
  TableRows<Faq> remote(db_, std::nullopt, withoutConnector);
  EXPECT_THROW(syncWait(remote.readRows(ReadMode::forceRemote)), NoBackendConnectorError);
}

TEST_P(HostTest, ARowThatDoesNotDecodeIsNamedByTableAndId) {
  writeFaqs({testing::faq("q1", "fine", std::nullopt)});
  corruptFaq("q2");
  TableRows<Faq> rows(db_);
  try {
    syncWait(rows.readRows(ReadMode::localOnly));
    FAIL() << "no error";
  } catch (const DecodingError& e) {
    EXPECT_EQ(e.key(), "created_at");
    EXPECT_NE(std::string(e.what()).find("table \"faq\", row 2 (id \"q2\")"), std::string::npos)
        << e.what();
  }
  RowSetRecorder<Faq> recorder(rows);
  EXPECT_TRUE(recorder.sets().empty());
  ASSERT_TRUE(recorder.failure().has_value());
  EXPECT_NE(recorder.failure()->find("(id \"q2\")"), std::string::npos);
}

// -- observing --------------------------------------------------------------------------------

TEST_P(HostTest, ObserverGetsTheSetOnSubscriptionAndAfterEachCommit) {
  const Faq why = testing::faq("q1", "why?", std::nullopt);
  writeFaqs({why});
  TableRows<Faq> rows(db_);
  RowSetRecorder<Faq> recorder(rows);
  ASSERT_EQ(recorder.sets(), std::vector{setOf({why})});

  const Faq how = testing::faq("q2", "how?", std::nullopt);
  writeFaqs({how});
  EXPECT_EQ(recorder.sets(), (std::vector{setOf({why}), setOf({why, how})}));
}

TEST_P(HostTest, ATransactionOfManyRowsIsOneChangeAndARollbackNone) {
  TableRows<Faq> rows(db_);
  RowSetRecorder<Faq> recorder(rows);
  const Faq a = testing::faq("a", "a", std::nullopt);
  const Faq b = testing::faq("b", "b", std::nullopt);
  const Faq c = testing::faq("c", "c", std::nullopt);
  writeFaqs({a, b, c});
  EXPECT_THROW(db_->write([&](sqlite3* connection) {
    writeAll(connection, std::vector{testing::faq("d", "d", std::nullopt)});
    throw std::runtime_error("changed my mind");
  }),
               std::runtime_error);
  EXPECT_EQ(recorder.sets(), (std::vector{setOf({}), setOf({a, b, c})}));
}

TEST_P(HostTest, OnlyChangesToTheObservedRowsAreGiven) {
  const Faq billing = testing::faq("q1", "why?", "billing");
  writeFaqs({billing});
  TableRows<Faq> rows(db_, ColumnFilter{"module", std::string("billing")});
  RowSetRecorder<Faq> recorder(rows);
  writeFaqs({testing::faq("q2", "other", "setup")});  // same table, outside the filter
  db_->write([](sqlite3* connection) {
    writeAll(connection, std::vector{decodeJson<Project>(parseJson(R"({"id":"p1"})"))});
  });
  EXPECT_EQ(recorder.sets(), std::vector{setOf({billing})});
}

TEST_P(HostTest, NothingArrivesAfterCancel) {
  TableRows<Faq> rows(db_);
  RowSetRecorder<Faq> recorder(rows);
  recorder.cancel();
  writeFaqs({testing::faq("q1", "why?", std::nullopt)});
  EXPECT_EQ(recorder.sets().size(), 1u);
}

TEST_P(HostTest, ACommitOfAnotherConnectionIsNoticed) {
  TableRows<Faq> rows(db_);
  RowSetRecorder<Faq> recorder(rows);
  EXPECT_FALSE(db_->checkExternalChanges());
  {
    // Another process would do the same: its own connection to the file.
    auto other = testing::openSyncDatabase(GetParam(), path_);
    writeAll(other->get(), std::vector{testing::faq("q1", "why?", std::nullopt)});
  }
  EXPECT_TRUE(db_->checkExternalChanges());
  EXPECT_EQ(recorder.sets(),
            (std::vector{setOf({}), setOf({testing::faq("q1", "why?", std::nullopt)})}));
}

TEST_P(HostTest, TheWatchingThreadNoticesAnotherConnectionsCommit) {
  auto watched = openWatched(std::chrono::milliseconds(5));
  TableRows<Faq> rows(watched);
  RowSetRecorder<Faq> recorder(rows);
  {
    auto other = testing::openSyncDatabase(GetParam(), path_);
    writeAll(other->get(), std::vector{testing::faq("q1", "why?", std::nullopt)});
  }
  EXPECT_TRUE(recorder.waitForSets(2)) << "no set after the other connection's commit";
}

// -- URL cache --------------------------------------------------------------------------------

TEST_P(HostTest, CachesURLsUntilTheyExpire) {
  Date now = *Date::parse("2025-01-01T12:00:00Z");
  URLCache cache(db_, [&] { return now; });
  const Date inAMinute = *Date::parse("2025-01-01T12:01:00Z");
  cache.cacheURL("avatar", "https://www.example.com/a?sig=1", inAMinute);
  cache.cacheURL("logo", "https://www.example.com/logo", std::nullopt);
  EXPECT_EQ(cache.cachedURL("avatar"), "https://www.example.com/a?sig=1");
  EXPECT_EQ(cache.cachedURL("nothing"), std::nullopt);

  cache.cacheURL("avatar", "https://www.example.com/a?sig=2", inAMinute);
  EXPECT_EQ(cache.cachedURL("avatar"), "https://www.example.com/a?sig=2");

  now = inAMinute;  // expiry is exclusive
  EXPECT_EQ(cache.cachedURL("avatar"), std::nullopt);
  EXPECT_EQ(cache.cachedURL("logo"), "https://www.example.com/logo");

  cache.cacheURL("other", "https://www.example.com/o", std::nullopt);  // forgets expired ones
  EXPECT_EQ(testing::count(db_, "SELECT count(*) FROM \"vornix_url_cache\""), 2);
  cache.removeCachedURL("logo");
  EXPECT_EQ(cache.cachedURL("logo"), std::nullopt);
  cache.removeCachedURL("logo");  // removing what is not there is fine
}

TEST_P(HostTest, URLCacheIsNeitherQueuedNorClearedByTheEngine) {
  URLCache cache(db_);
  cache.cacheURL("avatar", "https://www.example.com/a", std::nullopt);
  EXPECT_TRUE(queuedChanges(db_).empty());
  SyncClient sync(db_);
  syncWait(sync.connect(VornSchema::user().tables()));
  syncWait(sync.disconnect(LocalRows::erase));
  EXPECT_EQ(cache.cachedURL("avatar"), "https://www.example.com/a");
}

TEST_P(HostTest, URLCacheRefusesAnExpiryItCannotStore) {
  URLCache cache(db_);
  EXPECT_THROW(cache.cacheURL("k", "u", Date::fromMicrosecondsSinceEpoch(-70'000'000'000'000'000)),
               std::invalid_argument);
}

// -- schemas, connect and disconnect ----------------------------------------------------------

TEST(VornSchemaTest, TheTwoDomainsWithAVersionThatFollowsTheirTables) {
  EXPECT_EQ(VornSchema::erp().name(), "vorn_erp_core");
  EXPECT_EQ(VornSchema::erp().tables().size(), 15u);
  EXPECT_EQ(VornSchema::user().name(), "vorn_user_core");
  EXPECT_EQ(VornSchema::user().tables().size(), 26u);
  EXPECT_NE(VornSchema::erp().version(), VornSchema::user().version());

  const std::vector<TableDefinition> base = VornSchema::user().tables();
  const std::int64_t version = schemaVersion(base);
  EXPECT_GE(version, 0);
  EXPECT_EQ(VornSchema("copy", base).version(), version);

  struct Change {
    const char* name;
    void (*apply)(std::vector<TableDefinition>&);
  };
  const Change kChanges[] = {
      {"a column more", [](auto& t) { t[0].columns.push_back({"extra", ColumnType::text}); }},
      {"a column's type", [](auto& t) { t[0].columns[0].type = ColumnType::real; }},
      {"a column renamed", [](auto& t) { t[0].columns[0].name += "_2"; }},
      {"local only", [](auto& t) { t[0].localOnly = !t[0].localOnly; }},
      {"direct", [](auto& t) { t[0].direct = true; }},
      {"a table less", [](auto& t) { t.pop_back(); }},
      {"tables reordered", [](auto& t) { std::swap(t[0], t[1]); }},
  };
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    std::vector<TableDefinition> changed = base;
    change.apply(changed);
    EXPECT_NE(schemaVersion(changed), version);
  }
}

TEST_P(HostTest, ConnectAddsASchemaBesideTheOneConnectedBefore) {
  auto db = open(folder_.path("connect.db"));
  SyncClient sync(db);
  EXPECT_FALSE(sync.isConnected());
  syncWait(sync.connect(VornSchema::erp().tables()));
  db->write([](sqlite3* c) {
    writeAll(c, std::vector{decodeJson<Project>(parseJson(R"({"id":"p1"})"))});
  });
  syncWait(sync.connect(VornSchema::user().tables()));
  EXPECT_TRUE(sync.isConnected());
  EXPECT_EQ(sync.connectedTables().size(), 41u);
  EXPECT_EQ(syncWait(TableRows<Project>(db).readRows(ReadMode::localOnly)).size(), 1u);
  EXPECT_TRUE(syncWait(TableRows<Faq>(db).readRows(ReadMode::localOnly)).empty());
}

// One schema per domain, each through its own client or its own applyTables: connecting one
// never removes the other's tables.
TEST_P(HostTest, EachDomainConnectedApartKeepsTheOthersTables) {
  const Project project = decodeJson<Project>(parseJson(R"({"id":"p1"})"));
  const auto connectApart = [](const std::shared_ptr<LocalDatabase>& db) {
    SyncClient erp(db);
    SyncClient user(db);
    syncWait(erp.connect(VornSchema::erp().tables()));
    syncWait(user.connect(VornSchema::user().tables()));
  };
  const auto applyApart = [](const std::shared_ptr<LocalDatabase>& db) {
    db->applyTables(VornSchema::erp().tables());
    db->applyTables(VornSchema::user().tables());
  };
  const std::pair<const char*, void (*)(const std::shared_ptr<LocalDatabase>&)> kWays[] = {
      {"two sync clients", connectApart}, {"applyTables per domain", applyApart}};
  for (const auto& [name, connect] : kWays) {
    SCOPED_TRACE(name);
    auto db = LocalDatabase::open(folder_.path(std::string(name) + ".db"), options_);
    connect(db);
    db->write([&](sqlite3* c) { writeAll(c, std::vector{project}); });
    EXPECT_EQ(syncWait(TableRows<Project>(db).readRows(ReadMode::localOnly)),
              std::unordered_set<Project>{project});
    TableRows<VornErpCore::Thread> threads(db);
    EXPECT_TRUE(syncWait(threads.readRows(ReadMode::localOnly)).empty());
    EXPECT_TRUE(syncWait(TableRows<Faq>(db).readRows(ReadMode::localOnly)).empty());
  }
}

TEST_P(HostTest, WaitForFirstSyncNeedsAConnectorAndAConnection) {
  SyncClient alone(db_);
  syncWait(alone.connect(VornSchema::user().tables()));
  try {
    syncWait(alone.waitForFirstSync());
    FAIL() << "no error";
  } catch (const NoBackendConnectorError& e) {
    EXPECT_NE(std::string(e.what()).find("waitForFirstSync on " + path_ + ": no backend connector"),
              std::string::npos)
        << e.what();
  }
  SyncClient unconnected(db_, std::make_shared<RecordingConnector>());
  EXPECT_THROW(syncWait(unconnected.waitForFirstSync()), NotConnectedError);
}

TEST_P(HostTest, WaitForFirstSyncAppliesOneDownloadAndTheDatabaseRemembersIt) {
  SyncClient sync(db_, connector_);
  syncWait(sync.connect(VornSchema::user().tables()));
  EXPECT_FALSE(sync.hasSynced());
  connector_->addDownload({{{"faq", "q1", boost::json::object{{"question", "from the backend"}}}}});
  syncWait(sync.waitForFirstSync());
  EXPECT_TRUE(sync.hasSynced());
  syncWait(sync.waitForFirstSync());
  EXPECT_EQ(connector_->fetchCount(), 1u);
  EXPECT_EQ(syncWait(TableRows<Faq>(db_).readRows(ReadMode::localOnly)),
            setOf({testing::faq("q1", "from the backend", std::nullopt)}));
  EXPECT_TRUE(queuedChanges(db_).empty());  // a download is queued for no upload
  if (GetParam() == StorageMode::engineCore) {
    // The engine recorded the completed sync in the file: a new client sees it.
    SyncClient later(open(path_), connector_);
    EXPECT_TRUE(later.hasSynced());
  }
}

TEST_P(HostTest, DisconnectKeepingRowsKeepsRowsAndQueue) {
  SyncClient sync(db_, connector_);
  syncWait(sync.connect(VornSchema::user().tables()));
  writeFaqs({testing::faq("q1", "why?", std::nullopt)});
  const std::size_t queued = queuedChanges(db_).size();
  syncWait(sync.disconnect(LocalRows::keep));
  EXPECT_FALSE(sync.isConnected());
  EXPECT_EQ(syncWait(TableRows<Faq>(db_).readRows(ReadMode::localOnly)).size(), 1u);
  EXPECT_EQ(queuedChanges(db_).size(), queued);
  EXPECT_THROW(syncWait(sync.upload()), NotConnectedError);
}

TEST_P(HostTest, DisconnectErasingRowsDropsThemAndTheirUploadsButKeepsLocalOnlyTables) {
  SyncClient sync(db_, connector_);
  syncWait(sync.connect(VornSchema::user().tables()));
  syncWait(sync.connect(VornSchema::erp().tables()));
  writeFaqs({testing::faq("q1", "why?", std::nullopt)});
  db_->write([](sqlite3* c) {
    writeAll(c, std::vector{decodeJson<Project>(parseJson(R"({"id":"p1"})"))});
  });
  TableRows<Faq> faqs(db_);
  RowSetRecorder<Faq> recorder(faqs);
  syncWait(sync.disconnect(LocalRows::erase));
  EXPECT_TRUE(syncWait(faqs.readRows(ReadMode::localOnly)).empty());
  EXPECT_TRUE(queuedChanges(db_).empty());
  EXPECT_EQ(syncWait(TableRows<Project>(db_).readRows(ReadMode::localOnly)).size(), 1u);
  EXPECT_EQ(recorder.sets().back(), setOf({}));
}

// -- upload and download through the connector ------------------------------------------------

// Plain tables have no upload queue: these run through the engine core only.
class EngineHostTest : public HostTest {};

TEST_P(HostTest, UploadWithoutAConnectorFails) {
  SyncClient sync(db_);
  syncWait(sync.connect(VornSchema::user().tables()));
  EXPECT_THROW(syncWait(sync.upload()), NoBackendConnectorError);
}

TEST_P(HostTest, ForceRemoteAppliesADownloadFirstAndObserversSeeIt) {
  auto sync = std::make_shared<SyncClient>(db_, connector_);
  syncWait(sync->connect(VornSchema::user().tables()));
  TableRows<Faq> rows(db_, std::nullopt, sync);
  RowSetRecorder<Faq> recorder(rows);
  connector_->addDownload(
      {{{"faq", "q1", boost::json::object{{"question", "from the backend"}}}}});
  const auto read = syncWait(rows.readRows(ReadMode::forceRemote));
  const Faq expected = testing::faq("q1", "from the backend", std::nullopt);
  EXPECT_EQ(read, setOf({expected}));
  EXPECT_EQ(recorder.sets(), (std::vector{setOf({}), setOf({expected})}));
  EXPECT_TRUE(sync->hasSynced());
  EXPECT_EQ(connector_->fetchCount(), 1u);
}

TEST_P(HostTest, ADownloadWithABadRowIsAppliedNotAtAll) {
  struct Case {
    const char* name;
    DownloadedRow bad;
    const char* message;
  };
  const Case kCases[] = {
      {"unknown table", {"faqs", "q9", boost::json::object{}}, "table \"faqs\", id \"q9\": no record type"},
      {"wrong type", {"faq", "q9", boost::json::object{{"question", 1}}}, "table \"faq\", id \"q9\": VornUserCore.Faq, key \"question\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Download download{{{"faq", "q1", boost::json::object{{"question", "ok"}}}, c.bad}};
    try {
      applyDownload(*db_, download);
      FAIL() << "no error";
    } catch (const DownloadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_TRUE(syncWait(TableRows<Faq>(db_).readRows(ReadMode::localOnly)).empty());
  }
}

TEST_P(EngineHostTest, UploadSendsTheQueueInOrderAsTypedOperationsAndRemovesWhatWasConfirmed) {
  SyncClient sync(db_, connector_);
  syncWait(sync.connect(VornSchema::user().tables()));
  writeFaqs({testing::faq("q1", "why?", "billing")});
  writeFaqs({testing::faq("q1", "why not?", "billing"), testing::faq("q2", "how?", std::nullopt)});
  db_->write([](sqlite3* c) { executeSql(c, "DELETE FROM \"faq\" WHERE \"id\" = 'q2'"); });

  connector_->refuseNextUpload("backend is down");
  EXPECT_THROW(syncWait(sync.upload()), UploadRefused);
  const std::vector<QueuedChange> queued = queuedChanges(db_);
  ASSERT_EQ(queued.size(), 4u);

  EXPECT_EQ(syncWait(sync.upload()), 4u);
  EXPECT_TRUE(queuedChanges(db_).empty());
  const auto uploads = connector_->uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const std::vector<QueuedChange>& sent = uploads[0];
  ASSERT_EQ(sent.size(), 4u);
  struct Expected {
    const char* op;
    const char* id;
    const char* record;
  };
  const Expected kExpected[] = {
      {"PUT", "q1", R"({"id":"q1","module":"billing","question":"why?"})"},
      {"PATCH", "q1", R"({"id":"q1","question":"why not?"})"},
      {"PUT", "q2", R"({"id":"q2","question":"how?"})"},
      {"DELETE", "q2", "{}"},
  };
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].id, queued[i].id);
    EXPECT_EQ(sent[i].op, kExpected[i].op);
    EXPECT_EQ(sent[i].type->typeName, "VornUserCore.Faq");
    EXPECT_EQ(sent[i].rowId, kExpected[i].id);
    EXPECT_EQ(sent[i].record, parseJson(kExpected[i].record).as_object());
  }
  EXPECT_LT(sent[0].transactionId, sent[1].transactionId);
  EXPECT_EQ(sent[1].transactionId, sent[2].transactionId);
  EXPECT_EQ(queuedRecord<Faq>(sent[0]), testing::faq("q1", "why?", "billing"));
  EXPECT_THROW(queuedRecord<Project>(sent[0]), std::logic_error);
  EXPECT_EQ(syncWait(sync.upload()), 0u);
  EXPECT_EQ(connector_->uploads().size(), 1u);
}

TEST_P(EngineHostTest, ADownloadWaitsUntilLocalChangesAreUploaded) {
  auto sync = std::make_shared<SyncClient>(db_, connector_);
  syncWait(sync->connect(VornSchema::user().tables()));
  writeFaqs({testing::faq("mine", "made here", std::nullopt)});
  const Download download{{{"faq", "q1", boost::json::object{{"question", "from the backend"}}}}};
  connector_->addDownload(download);
  try {
    syncWait(sync->download());
    FAIL() << "no error";
  } catch (const DownloadError& e) {
    EXPECT_NE(std::string(e.what()).find("while 1 local changes wait for upload"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(syncWait(sync->upload()), 1u);
  connector_->addDownload(download);
  syncWait(sync->download());
  // The backend's checkpoint is the truth once the upload is done: it did not return "mine".
  EXPECT_EQ(syncWait(TableRows<Faq>(db_).readRows(ReadMode::localOnly)),
            setOf({testing::faq("q1", "from the backend", std::nullopt)}));
}

INSTANTIATE_TEST_SUITE_P(BothModes, HostTest,
                         ::testing::Values(StorageMode::engineCore, StorageMode::plainTables),
                         testing::storageModeTestName);
INSTANTIATE_TEST_SUITE_P(EngineCore, EngineHostTest, ::testing::Values(StorageMode::engineCore),
                         testing::storageModeTestName);

}  // namespace
}  // namespace vornix
