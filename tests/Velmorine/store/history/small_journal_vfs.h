#pragma once

// A SQLite file layer that passes every call to the system's layer, except that a rollback
// journal may grow to only `room` bytes: a write past that fails as on a full volume. It counts
// the journals opened and the writes it refused. Registered as the process's default while it
// lives.
#include <sqlite3.h>

#include <cstdint>
#include <cstring>

namespace velmorine::store::testing {

class SmallJournalVfs {
 public:
  explicit SmallJournalVfs(int64_t room) {
    State& s = state();
    s.system = sqlite3_vfs_find(nullptr);
    s.room = room;
    s.journalsOpened = 0;
    s.refusedWrites = 0;
    s.methods = sqlite3_io_methods{};
    s.methods.iVersion = 1;
    s.methods.xClose = [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); };
    s.methods.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
      return real(f)->pMethods->xRead(real(f), b, n, o);
    };
    s.methods.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      if (reinterpret_cast<File*>(f)->journal && o + n > state().room) {
        ++state().refusedWrites;
        return SQLITE_FULL;
      }
      return real(f)->pMethods->xWrite(real(f), b, n, o);
    };
    s.methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
      return real(f)->pMethods->xTruncate(real(f), size);
    };
    s.methods.xSync = [](sqlite3_file* f, int flags) {
      return real(f)->pMethods->xSync(real(f), flags);
    };
    s.methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
      return real(f)->pMethods->xFileSize(real(f), size);
    };
    s.methods.xLock = [](sqlite3_file* f, int level) {
      return real(f)->pMethods->xLock(real(f), level);
    };
    s.methods.xUnlock = [](sqlite3_file* f, int level) {
      return real(f)->pMethods->xUnlock(real(f), level);
    };
    s.methods.xCheckReservedLock = [](sqlite3_file* f, int* out) {
      return real(f)->pMethods->xCheckReservedLock(real(f), out);
    };
    s.methods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
      return real(f)->pMethods->xFileControl(real(f), op, arg);
    };
    s.methods.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
    s.methods.xDeviceCharacteristics = [](sqlite3_file* f) {
      return real(f)->pMethods->xDeviceCharacteristics(real(f));
    };
    std::memcpy(&s.layer, s.system, sizeof s.layer);
    s.layer.pNext = nullptr;
    s.layer.zName = "small-journal";
    s.layer.szOsFile = static_cast<int>(sizeof(File)) + s.system->szOsFile;
    s.layer.xOpen = [](sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                       int* out) {
      State& state = SmallJournalVfs::state();
      auto* ours = reinterpret_cast<File*>(file);
      ours->system = reinterpret_cast<sqlite3_file*>(ours + 1);
      ours->journal = (flags & SQLITE_OPEN_MAIN_JOURNAL) != 0;
      if (ours->journal) ++state.journalsOpened;
      const int result = state.system->xOpen(state.system, name, ours->system, flags, out);
      // Without methods SQLite does not close the file; keep ours absent too.
      ours->base.pMethods = ours->system->pMethods != nullptr ? &state.methods : nullptr;
      return result;
    };
    sqlite3_vfs_register(&s.layer, 1);
  }
  ~SmallJournalVfs() {
    sqlite3_vfs_unregister(&state().layer);
    sqlite3_vfs_register(state().system, 1);
  }
  SmallJournalVfs(const SmallJournalVfs&) = delete;
  SmallJournalVfs& operator=(const SmallJournalVfs&) = delete;

  void setRoom(int64_t room) { state().room = room; }
  int64_t journalsOpened() const { return state().journalsOpened; }
  int64_t refusedWrites() const { return state().refusedWrites; }

 private:
  struct State {
    sqlite3_vfs* system = nullptr;
    sqlite3_vfs layer{};
    sqlite3_io_methods methods{};
    int64_t room = 0;
    int64_t journalsOpened = 0;
    int64_t refusedWrites = 0;
  };
  // The system's file lives right behind ours in the block SQLite allocates.
  struct File {
    sqlite3_file base;
    sqlite3_file* system;
    bool journal;
  };

  static State& state() {
    static State instance;
    return instance;
  }
  static sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->system; }
};

}  // namespace velmorine::store::testing
