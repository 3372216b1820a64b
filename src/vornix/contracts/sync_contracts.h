// The contracts through which the host app and the feature modules run the sync and session
// lifecycle: connecting the sync engine to the schemas of the local database and disconnecting
// it, signing in anonymously, signing this device out, watching the claims of the signed-in
// session and describing a schema. The host implements them; this library implements and calls
// none. A value type or a reference type may implement any of them.
//
//   class HostSync : public vornix::PowerSyncSchemasConnecting { ... };
//   const vornix::VornSchemaRepresentable& schema = ...;  // a module's schema
//   vornix::syncWait(sync.connect(schema.tables()));
//   vornix::syncWait(sync.waitForFirstSync());
//
// Asynchronous requirements return a lazy Task: nothing happens until it is awaited. Their
// parameters are taken by value, so the task may outlive the caller's arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vornix/platform/async/task.h"
#include "vornix/records/core/table_definition.h"

namespace vornix {

// Connects the sync engine to the backend for a set of tables of the local database.
class PowerSyncSchemasConnecting {
 public:
  virtual ~PowerSyncSchemasConnecting() = default;

  // Opens the local database with these tables (creating missing ones) and starts syncing them.
  virtual Task<void> connect(std::vector<TableDefinition> tables) = 0;
  // Finishes once the first complete download after `connect` has reached the local database.
  virtual Task<void> waitForFirstSync() = 0;

 protected:
  PowerSyncSchemasConnecting() = default;
  PowerSyncSchemasConnecting(const PowerSyncSchemasConnecting&) = default;
  PowerSyncSchemasConnecting& operator=(const PowerSyncSchemasConnecting&) = default;
};

// What happens to the synced rows on this device when the sync engine disconnects.
enum class LocalRows { keep, erase };

// Stops the sync engine.
class PowerSyncSchemaDisconnecting {
 public:
  virtual ~PowerSyncSchemaDisconnecting() = default;

  // Disconnects from the backend, then keeps or erases the local rows; pending uploads of erased
  // rows are dropped.
  virtual Task<void> disconnect(LocalRows localRows) = 0;

 protected:
  PowerSyncSchemaDisconnecting() = default;
  PowerSyncSchemaDisconnecting(const PowerSyncSchemaDisconnecting&) = default;
  PowerSyncSchemaDisconnecting& operator=(const PowerSyncSchemaDisconnecting&) = default;
};

// Gives a person who has not signed up a session of their own.
class AnonymousSignInManaging {
 public:
  virtual ~AnonymousSignInManaging() = default;

  // Signs in as a new anonymous user, or the one this device already has, and gives its user id.
  virtual Task<std::string> signInAnonymously() = 0;

 protected:
  AnonymousSignInManaging() = default;
  AnonymousSignInManaging(const AnonymousSignInManaging&) = default;
  AnonymousSignInManaging& operator=(const AnonymousSignInManaging&) = default;
};

// Ends the session of this device only; the user's other devices stay signed in.
class SignOutLocalDeviceManaging {
 public:
  virtual ~SignOutLocalDeviceManaging() = default;

  // Revokes this device's session on the backend and forgets its tokens; the host then posts
  // NotificationName::didSignOutLocalDevice().
  virtual Task<void> signOutLocalDevice() = 0;

 protected:
  SignOutLocalDeviceManaging() = default;
  SignOutLocalDeviceManaging(const SignOutLocalDeviceManaging&) = default;
  SignOutLocalDeviceManaging& operator=(const SignOutLocalDeviceManaging&) = default;
};

// Watches the claims of the signed-in session's access token as it is refreshed or replaced.
class ClaimsMonitoring {
 public:
  virtual ~ClaimsMonitoring() = default;

  // Starts watching; `onChange` runs after each change of the claims below, on the thread that
  // saw the change. A second start replaces the callback.
  virtual void startMonitoring(std::function<void()> onChange) = 0;
  // Stops watching; once it returns, `onChange` is not called again.
  virtual void stopMonitoring() = 0;
  // The user the token belongs to; absent when signed out.
  virtual std::optional<std::string> userId() const = 0;
  // The organization the session acts for; absent when none is chosen.
  virtual std::optional<std::string> organizationId() const = 0;
  // The user's role in that organization, as the backend names it.
  virtual std::optional<std::string> role() const = 0;
  // True when the session came from an anonymous sign-in.
  virtual bool isAnonymous() const = 0;

 protected:
  ClaimsMonitoring() = default;
  ClaimsMonitoring(const ClaimsMonitoring&) = default;
  ClaimsMonitoring& operator=(const ClaimsMonitoring&) = default;
};

// Describes one schema of the local database: the tables a module brings along.
class VornSchemaRepresentable {
 public:
  virtual ~VornSchemaRepresentable() = default;

  // The schema's name, the prefix of its tables' names ("vorn_erp_core").
  virtual std::string name() const = 0;
  // The definitions of the schema's tables, to hand to PowerSyncSchemasConnecting::connect.
  virtual std::vector<TableDefinition> tables() const = 0;
  // Raised whenever the tables change, so the host knows the local database needs migrating.
  virtual std::int64_t version() const = 0;

 protected:
  VornSchemaRepresentable() = default;
  VornSchemaRepresentable(const VornSchemaRepresentable&) = default;
  VornSchemaRepresentable& operator=(const VornSchemaRepresentable&) = default;
};

}  // namespace vornix
