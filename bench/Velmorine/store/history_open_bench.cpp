// Opening a history file made before free pages were given back, as the program does at every
// start: a 1 GiB file, which is opened as it is, and the largest file whose conversion the
// opening still makes (its rows rewritten, ConversationHistory::kQuickConversionBytes). The files
// are built in a temporary folder (TMPDIR, else /tmp; about 1.1 GiB at most) and removed after.
// Before, the opening rewrote any older file: 6.8 s for 1 GiB, with as much again free on disk.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "Velmorine/store/history/conversation_history.h"
#include "bench/support/bench_folder.h"

namespace {

using velmorine::store::ConversationHistory;

constexpr int64_t kRowBytes = 64 << 10;

using velmorine::bench::BenchFolder;

void exec(sqlite3* database, const std::string& sql) {
  if (sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

// A version-1 history without incremental vacuum holding `bytes` of transfer rows.
void buildOlderHistory(const std::filesystem::path& file, int64_t bytes) {
  std::filesystem::remove(file);
  sqlite3* database = nullptr;
  if (sqlite3_open(file.c_str(), &database) != SQLITE_OK) std::abort();
  exec(database, "PRAGMA synchronous=OFF");
  exec(database,
       "CREATE TABLE records(seq INTEGER PRIMARY KEY AUTOINCREMENT,kind TEXT NOT NULL,peer TEXT "
       "NOT NULL,id TEXT NOT NULL,payload BLOB NOT NULL,unsettled INTEGER NOT NULL,receipt "
       "BLOB,UNIQUE(kind,peer,id));"
       "CREATE INDEX peer_order ON records(peer,seq);"
       "CREATE INDEX unfinished ON records(unsettled,seq);"
       "CREATE TABLE metadata(name TEXT PRIMARY KEY,payload BLOB NOT NULL);"
       "CREATE TABLE epochs(peer TEXT PRIMARY KEY,generation INTEGER NOT NULL);"
       "PRAGMA user_version=1;");
  exec(database, "BEGIN");
  for (int64_t row = 0; row < bytes / kRowBytes; ++row) {
    char id[48];
    std::snprintf(id, sizeof id, "17e40000-0000-4000-8000-%012llx",
                  static_cast<unsigned long long>(row));
    exec(database, std::string("INSERT INTO records(kind,peer,id,payload,unsettled) VALUES("
                               "'transfer','9eee0000-0000-4000-8000-000000000001','") +
                       id + "',randomblob(" + std::to_string(kRowBytes) + "),0)");
  }
  exec(database, "COMMIT");
  sqlite3_close(database);
}

// The 1 GiB file stays older however often it is opened: the opening does not convert it.
void BM_OpenOlder1GiBHistory(benchmark::State& state) {
  BenchFolder folder;
  const auto file = folder.file("conversation-history-v2.sqlite");
  buildOlderHistory(file, int64_t{1} << 30);
  // The tables added since version 1 are made once, by the first opening, as for any older file.
  { ConversationHistory first(file); }
  for (auto _ : state) {
    ConversationHistory history(file);
    state.counters["converted"] = history.queryInteger("PRAGMA auto_vacuum", {}) == 2 ? 1.0 : 0.0;
  }
  state.counters["fileMiB"] = static_cast<double>(std::filesystem::file_size(file)) / (1 << 20);
}
BENCHMARK(BM_OpenOlder1GiBHistory)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// The longest an opening still waits: a fresh copy of the largest file it converts, each time.
void BM_OpenAndConvertLargestQuickHistory(benchmark::State& state) {
  BenchFolder folder;
  const auto older = folder.file("older.sqlite");
  const auto file = folder.file("conversation-history-v2.sqlite");
  // Rows just under the bound, with room for the schema's pages.
  buildOlderHistory(older, ConversationHistory::kQuickConversionBytes - (1 << 20));
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(older, file, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    ConversationHistory history(file);
    state.counters["converted"] = history.queryInteger("PRAGMA auto_vacuum", {}) == 2 ? 1.0 : 0.0;
  }
}
BENCHMARK(BM_OpenAndConvertLargestQuickHistory)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
