#include "support/full_disk_vfs.h"

#include <atomic>
#include <cstddef>
#include <stdexcept>

#include "vornix/sqlite.h"

namespace vornix::testing {
namespace {

// The VFS and what it knows, for the whole process: connections opened through it may outlive
// the FullDiskVfs that made it the default, and still call it.
struct Disk {
  sqlite3_vfs* base = nullptr;
  sqlite3_vfs vfs{};
  std::atomic<bool> full{false};
  std::atomic<int> refused{0};
  std::atomic<bool> inUse{false};
};

Disk& disk() {
  static Disk* const made = new Disk;  // never destroyed: a connection may close at exit
  return *made;
}

// A file opened through the VFS: ours in front, the base VFS's file right behind it.
struct FullDiskFile {
  sqlite3_file file;  // first, so SQLite's pointer to it is a pointer to this
  sqlite3_file* base;
};

sqlite3_file* baseOf(sqlite3_file* file) { return reinterpret_cast<FullDiskFile*>(file)->base; }

// Whether the disk has no room now for a file to grow from `size` to `wanted` bytes.
bool refuses(sqlite3_file* base, sqlite3_int64 wanted) {
  if (!disk().full.load()) {
    return false;
  }
  sqlite3_int64 size = 0;
  if (base->pMethods->xFileSize(base, &size) != SQLITE_OK || wanted <= size) {
    return false;
  }
  ++disk().refused;
  return true;
}

int write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  if (refuses(baseOf(f), offset + amount)) {
    return SQLITE_FULL;
  }
  return baseOf(f)->pMethods->xWrite(baseOf(f), data, amount, offset);
}
int fileControl(sqlite3_file* f, int op, void* argument) {
  // SQLite grows the database ahead of a checkpoint by a size hint, which writes past the end.
  if (op == SQLITE_FCNTL_SIZE_HINT &&
      refuses(baseOf(f), *static_cast<sqlite3_int64*>(argument))) {
    return SQLITE_FULL;
  }
  return baseOf(f)->pMethods->xFileControl(baseOf(f), op, argument);
}

// Every other call goes to the base file as it is.
int close(sqlite3_file* f) { return baseOf(f)->pMethods->xClose(baseOf(f)); }
int read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
  return baseOf(f)->pMethods->xRead(baseOf(f), data, amount, offset);
}
int truncate(sqlite3_file* f, sqlite3_int64 size) {
  return baseOf(f)->pMethods->xTruncate(baseOf(f), size);
}
int sync(sqlite3_file* f, int flags) { return baseOf(f)->pMethods->xSync(baseOf(f), flags); }
int fileSize(sqlite3_file* f, sqlite3_int64* size) {
  return baseOf(f)->pMethods->xFileSize(baseOf(f), size);
}
int lock(sqlite3_file* f, int level) { return baseOf(f)->pMethods->xLock(baseOf(f), level); }
int unlock(sqlite3_file* f, int level) { return baseOf(f)->pMethods->xUnlock(baseOf(f), level); }
int checkReservedLock(sqlite3_file* f, int* out) {
  return baseOf(f)->pMethods->xCheckReservedLock(baseOf(f), out);
}
int sectorSize(sqlite3_file* f) { return baseOf(f)->pMethods->xSectorSize(baseOf(f)); }
int deviceCharacteristics(sqlite3_file* f) {
  return baseOf(f)->pMethods->xDeviceCharacteristics(baseOf(f));
}
int shmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return baseOf(f)->pMethods->xShmMap(baseOf(f), region, size, extend, out);
}
int shmLock(sqlite3_file* f, int offset, int n, int flags) {
  return baseOf(f)->pMethods->xShmLock(baseOf(f), offset, n, flags);
}
void shmBarrier(sqlite3_file* f) { baseOf(f)->pMethods->xShmBarrier(baseOf(f)); }
int shmUnmap(sqlite3_file* f, int deleteFlag) {
  return baseOf(f)->pMethods->xShmUnmap(baseOf(f), deleteFlag);
}
int fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return baseOf(f)->pMethods->xFetch(baseOf(f), offset, amount, out);
}
int unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return baseOf(f)->pMethods->xUnfetch(baseOf(f), offset, page);
}

// The methods for a base file of each iVersion (1 to 3): the same calls, as many as it has.
constexpr sqlite3_io_methods methodsOfVersion(int version) {
  return {version,
          close,
          read,
          write,
          truncate,
          sync,
          fileSize,
          lock,
          unlock,
          checkReservedLock,
          fileControl,
          sectorSize,
          deviceCharacteristics,
          version >= 2 ? shmMap : nullptr,
          version >= 2 ? shmLock : nullptr,
          version >= 2 ? shmBarrier : nullptr,
          version >= 2 ? shmUnmap : nullptr,
          version >= 3 ? fetch : nullptr,
          version >= 3 ? unfetch : nullptr};
}
constexpr sqlite3_io_methods kMethods[] = {methodsOfVersion(1), methodsOfVersion(2),
                                           methodsOfVersion(3)};

int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  sqlite3_vfs* const base = disk().base;
  auto& ours = *reinterpret_cast<FullDiskFile*>(file);
  // Right behind ours; sizeof keeps it as aligned as the block SQLite gave.
  ours.base = reinterpret_cast<sqlite3_file*>(reinterpret_cast<std::byte*>(file) +
                                              sizeof(FullDiskFile));
  ours.file.pMethods = nullptr;
  const int result = base->xOpen(base, name, ours.base, flags, outFlags);
  // SQLite closes a file whose methods are set, also when the open failed.
  if (ours.base->pMethods != nullptr) {
    const int version = ours.base->pMethods->iVersion;
    ours.file.pMethods = &kMethods[(version < 1 ? 1 : version > 3 ? 3 : version) - 1];
  }
  return result;
}

}  // namespace

FullDiskVfs::FullDiskVfs() {
  Disk& d = disk();
  if (d.inUse.exchange(true)) {
    throw std::logic_error("FullDiskVfs: another one lives");
  }
  if (d.base == nullptr) {
    d.base = sqlite3_vfs_find(nullptr);
    if (d.base == nullptr) {
      d.inUse = false;
      throw std::runtime_error("FullDiskVfs: SQLite has no default VFS");
    }
    // The base's other calls get our VFS; of them only xOpen reads the VFS's own fields, and
    // open() above passes the base's.
    d.vfs = *d.base;
    d.vfs.szOsFile = static_cast<int>(sizeof(FullDiskFile)) + d.base->szOsFile;
    d.vfs.zName = "vornix-test-full-disk";
    d.vfs.pNext = nullptr;
    d.vfs.xOpen = &open;
  }
  d.full = false;
  d.refused = 0;
  sqlite3_vfs_register(&d.vfs, 1);
}

FullDiskVfs::~FullDiskVfs() {
  Disk& d = disk();
  d.full = false;
  sqlite3_vfs_register(d.base, 1);  // ours stays registered, for the files still open through it
  d.inUse = false;
}

void FullDiskVfs::fill(bool full) { disk().full = full; }

int FullDiskVfs::refusedWrites() const { return disk().refused.load(); }

}  // namespace vornix::testing
