// A disk that can fill up, for tests of what a full disk does to a write, a commit or a sync: a
// SQLite VFS over the default one that, while full, fails every write that would make a file
// longer with SQLITE_FULL, as SQLite's own VFS reports ENOSPC. Writes within a file's present
// length go through, as they do on a real full disk, so a commit fails only when the WAL or the
// database must grow for it, wherever in SQLite (or in the engine core) that happens.
//
//   testing::FullDiskVfs disk;                 // the default VFS while it lives
//   auto db = LocalDatabase::open(path, ...);  // opened meanwhile: its files go through it
//   disk.fill(true);
//   EXPECT_THROW(db->write(...), SqliteError);
//   disk.fill(false);
//
// Connections opened before it was made keep the VFS they opened with; those opened through it
// may outlive it, and then write as on any disk. One lives at a time. fill() and
// refusedWrites() may be called from any thread.
#pragma once

namespace vornix::testing {

class FullDiskVfs {
 public:
  FullDiskVfs();   // makes the VFS SQLite's default; std::logic_error while another lives
  ~FullDiskVfs();  // gives the default back to the one before, with room on the disk again
  FullDiskVfs(const FullDiskVfs&) = delete;
  FullDiskVfs& operator=(const FullDiskVfs&) = delete;

  void fill(bool full);
  // The writes failed for want of room since this object was made.
  int refusedWrites() const;
};

}  // namespace vornix::testing
