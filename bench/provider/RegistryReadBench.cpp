// The settings reads of the provider's start, one at a time: a value read
// through an open key and a key open-and-close, on their own (each sees
// every change made before it) and inside a read batch (one snapshot), against
// SQLite's own step of one prepared statement reading the same row from the
// same file, in the same run ("ratio": the registry call to the bare step).
// Instructions per call: run it under callgrind and divide the inclusive
// counts of RegQueryValueExA, RegOpenKeyExA and RegCloseKey by their calls
// (callgrind_annotate --tree=caller shows both).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/base/Paths.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryReadBatch.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kInstanceKey = "SOFTWARE\\Halvo\\HalvoTSP\\Instances\\001";
constexpr int kIterations = 2000;

// A fresh root holding the instance key with a few dozen settings.
bool PrepareRoot() {
  static bool prepared = false;
  if (prepared) return true;
  std::string pattern = "/tmp/halvo-registry-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) return false;
  setenv("HALVO_ROOT", pattern.c_str(), 1);
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kInstanceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0) {
    return false;
  }
  for (DWORD i = 0; i < 40; ++i) {
    const std::string name = "ParlowSetting" + std::to_string(i);
    RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), sizeof i);
  }
  RegCloseKey(key);
  prepared = true;
  return true;
}

// The bare step: the same row read by a statement prepared once, each in its
// own transaction or (batch) all in one.
double BareStepNs(int rounds, bool batch) {
  sqlite3* db = nullptr;
  const std::string path = halvo::RootPath("var/lib/halvo/registry.db");
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v3(db, "SELECT id FROM keys WHERE fold='001'", -1, 0, &s, nullptr);
  const int64_t key = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
  sqlite3_finalize(s);
  sqlite3_prepare_v3(db, "SELECT type, wide, data FROM vals WHERE key=?1 AND fold=?2", -1,
                     SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  const auto start = Clock::now();
  if (batch) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < rounds; ++i) {
    sqlite3_bind_int64(s, 1, key);
    sqlite3_bind_text(s, 2, "parlowsetting7", -1, SQLITE_STATIC);
    benchmark::DoNotOptimize(sqlite3_step(s));
    benchmark::DoNotOptimize(sqlite3_column_int64(s, 0));
    sqlite3_reset(s);
  }
  if (batch) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / rounds;
  sqlite3_finalize(s);
  sqlite3_close_v2(db);
  return ns;
}

void Report(benchmark::State& state, Clock::duration spent, int64_t calls) {
  const double ns = std::chrono::duration<double, std::nano>(spent).count() / double(calls);
  state.counters["ns_per_call"] = ns;
  const double bare = BareStepNs(kIterations, state.range(0) == 1);
  state.counters["bare_step_ns"] = bare;
  state.counters["ratio"] = bare > 0 ? ns / bare : 0;
}

// Arg: 0 on its own, 1 inside a read batch.
void BM_ValueRead(benchmark::State& state) {
  if (!PrepareRoot()) return state.SkipWithError("no registry");
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kInstanceKey, 0, KEY_READ, &key) != 0) return state.SkipWithError("no key");
  std::optional<halvo::registry::ReadBatch> batch;
  if (state.range(0) == 1) batch.emplace();
  Clock::duration spent{};
  int64_t calls = 0;
  for (auto _ : state) {
    DWORD value = 0, size = sizeof value, type = 0;
    const auto start = Clock::now();
    benchmark::DoNotOptimize(
        RegQueryValueExA(key, "ParlowSetting7", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size));
    spent += Clock::now() - start;
    ++calls;
  }
  batch.reset();
  RegCloseKey(key);
  Report(state, spent, calls);
}
BENCHMARK(BM_ValueRead)->Arg(0)->Arg(1)->Iterations(kIterations);

void BM_KeyOpenClose(benchmark::State& state) {
  if (!PrepareRoot()) return state.SkipWithError("no registry");
  std::optional<halvo::registry::ReadBatch> batch;
  if (state.range(0) == 1) batch.emplace();
  Clock::duration spent{};
  int64_t calls = 0;
  for (auto _ : state) {
    HKEY key = nullptr;
    const auto start = Clock::now();
    benchmark::DoNotOptimize(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kInstanceKey, 0, KEY_READ, &key));
    RegCloseKey(key);
    spent += Clock::now() - start;
    ++calls;
  }
  batch.reset();
  Report(state, spent, calls);
}
BENCHMARK(BM_KeyOpenClose)->Arg(0)->Arg(1)->Iterations(kIterations);

}  // namespace

BENCHMARK_MAIN();
