// A host's sync session written as a value type, and a schema description, show that the sync
// and session contracts can be implemented and are used through their interfaces.
#include "vornix/contracts/sync_contracts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vornix/contracts/notification_name.h"
#include "vornix/files/file.h"
#include "vornix/platform/async/sync_wait.h"

namespace vornix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A schema of one table, whose definition comes from the record type; the first test expects this
// name and version back.
class FilesSchema final : public VornSchemaRepresentable {
 public:
  std::string name() const override { return "vorn_user_core"; }
  std::vector<TableDefinition> tables() const override { return {VornUserCore::File::table()}; }
  std::int64_t version() const override { return 3; }
};

// Keeps what a real session would keep on the device and the backend in plain members; a posted
// notification is recorded by name.
class FakeSession final : public PowerSyncSchemasConnecting,
                          public PowerSyncSchemaDisconnecting,
                          public AnonymousSignInManaging,
                          public SignOutLocalDeviceManaging,
                          public ClaimsMonitoring {
 public:
  // Being a coroutine, it records nothing until the task is awaited. Each table leaves one made-up
  // row, such as `files/row-1`, for a later `disconnect` to keep or erase.
  Task<void> connect(std::vector<TableDefinition> tables) override {
    for (TableDefinition& table : tables) {
      connectedTables_.push_back(table.name);
      localRows_.push_back(table.name + "/row-1");
    }
    co_return;
  }
  Task<void> waitForFirstSync() override {
    // Nothing is waited for here: the flag turns true when `connect` has already recorded a table,
    // so `connect` must run first.
    firstSyncDone_ = !connectedTables_.empty();
    co_return;
  }
  Task<void> disconnect(LocalRows localRows) override {
    connectedTables_.clear();
    // The table list is cleared in both cases and the rows just for `erase`, which is the
    // difference the first test looks for.
    if (localRows == LocalRows::erase) {
      localRows_.clear();
    }
    co_return;
  }
  Task<std::string> signInAnonymously() override {
    // A user who is already signed in is given again without a report. For a new one, both members
    // are set before `changed()`, so a callback that reads the claims sees the finished state.
    if (!userId_) {
      userId_ = "anon-1";
      anonymous_ = true;
      changed();
    }
    co_return *userId_;
  }
  Task<void> signOutLocalDevice() override {
    // The claims are cleared before the callback runs, so it already sees a signed-out session;
    // the notification is recorded after that.
    userId_.reset();
    anonymous_ = false;
    changed();
    posted_.push_back(NotificationName::didSignOutLocalDevice().rawValue());
    co_return;
  }
  void startMonitoring(std::function<void()> onChange) override { onChange_ = std::move(onChange); }
  void stopMonitoring() override { onChange_ = nullptr; }
  std::optional<std::string> userId() const override { return userId_; }
  std::optional<std::string> organizationId() const override { return std::nullopt; }
  std::optional<std::string> role() const override { return std::nullopt; }
  bool isAnonymous() const override { return anonymous_; }

  const std::vector<std::string>& connectedTables() const { return connectedTables_; }
  const std::vector<std::string>& localRows() const { return localRows_; }
  bool firstSyncDone() const { return firstSyncDone_; }
  const std::vector<std::string>& posted() const { return posted_; }

 private:
  void changed() {
    // The function is empty before `startMonitoring` and after `stopMonitoring`, and calling an
    // empty `std::function` throws `std::bad_function_call`.
    if (onChange_) {
      onChange_();
    }
  }

  std::vector<std::string> connectedTables_;
  std::vector<std::string> localRows_;
  bool firstSyncDone_ = false;
  std::optional<std::string> userId_;
  bool anonymous_ = false;
  std::function<void()> onChange_;
  std::vector<std::string> posted_;
};

// Copying works because the interfaces keep their copy operations protected, within reach of a
// derived class; deleting them in one interface would stop the build here.
static_assert(std::is_copy_constructible_v<FakeSession> && std::is_copy_assignable_v<FakeSession>,
              "the sync and session contracts are open to value types");

TEST(SyncContracts, ConnectsTheTablesASchemaDescribesAndDisconnects) {
  const FilesSchema filesSchema;
  const VornSchemaRepresentable& schema = filesSchema;
  EXPECT_EQ(schema.name(), "vorn_user_core");
  EXPECT_EQ(schema.version(), 3);

  // Each pass gets its own session, so rows kept by the `keep` pass can't reach the `erase` pass.
  for (LocalRows localRows : {LocalRows::keep, LocalRows::erase}) {
    SCOPED_TRACE(localRows == LocalRows::keep ? "keep" : "erase");
    FakeSession session;
    PowerSyncSchemasConnecting& connecting = session;
    PowerSyncSchemaDisconnecting& disconnecting = session;

    // The task owns its argument: the table list is gone before the task runs.
    Task<void> connect = connecting.connect(schema.tables());
    // The task exists but has not run, so the list is still empty. The coroutine works on
    // `session` through `this`, so the session must outlive the task.
    EXPECT_THAT(session.connectedTables(), IsEmpty()) << "a task starts only when awaited";
    syncWait(std::move(connect));
    EXPECT_THAT(session.connectedTables(), ElementsAre("files"));
    syncWait(connecting.waitForFirstSync());
    EXPECT_TRUE(session.firstSyncDone());

    syncWait(disconnecting.disconnect(localRows));
    EXPECT_THAT(session.connectedTables(), IsEmpty());
    // After `keep`, `files/row-1` remains and both sides are false; after `erase`, the rows are
    // gone and both are true.
    EXPECT_EQ(session.localRows().empty(), localRows == LocalRows::erase);
  }
}

TEST(SyncContracts, AnonymousSignInAndLocalSignOutAreSeenByTheClaimsMonitor) {
  FakeSession session;
  AnonymousSignInManaging& signIn = session;
  SignOutLocalDeviceManaging& signOut = session;
  ClaimsMonitoring& claims = session;
  int changes = 0;
  // The callback holds a reference to the local counter, so it must not run once `changes` is
  // gone.
  claims.startMonitoring([&changes] { ++changes; });

  EXPECT_EQ(syncWait(signIn.signInAnonymously()), "anon-1");
  EXPECT_EQ(syncWait(signIn.signInAnonymously()), "anon-1");
  EXPECT_EQ(claims.userId(), "anon-1");
  EXPECT_TRUE(claims.isAnonymous());
  // Two sign-ins give one change: the second finds `anon-1` already set and skips the callback.
  EXPECT_EQ(changes, 1);

  // Stopping before the sign-out leaves that change without a callback, so the count stays at 1
  // while the claims are still cleared and the notification is still recorded.
  claims.stopMonitoring();
  syncWait(signOut.signOutLocalDevice());
  EXPECT_EQ(claims.userId(), std::nullopt);
  EXPECT_FALSE(claims.isAnonymous());
  EXPECT_EQ(changes, 1) << "no change is reported after stopMonitoring";
  EXPECT_THAT(session.posted(), ElementsAre("com.vornix.didSignOutLocalDevice"));
}

}  // namespace
}  // namespace vornix
