// Cost of a trace line that the mask filters out, and of one that is written
// to a rotating trace file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "provider/trace/OVQFile.h"
#include "provider/trace/OVQScope.h"

namespace {

std::string BenchDir() {
  const char* base = getenv("HALVO_TEST_TMP");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tracebench-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const char* made = mkdtemp(buffer.data());
  return made != nullptr ? made : "/tmp";
}

void ConfigureRoot(unsigned mask) {
  OVQBase* root = GetOVQRootInstance();
  root->SetMask(mask);
  root->SetCategoryMask(mask & 0xFFFF);
  root->SetLevelMask(mask >> 16);
  root->SetTimestamps(true);
  root->SetCategoryCheck(true);
  root->Enable(true);
}

// Detailed and Error enabled for category 1; the line is "Special" and so filtered.
void BM_FilteredLine(benchmark::State& state) {
  ConfigureRoot(0x410001);
  OVQScope scope("CBench::Filtered()", halvo::trace::kCategoryGeneral);
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(scope.Trace(halvo::trace::kLevelSpecial, "value %d %s", ++i, "text"));
}
BENCHMARK(BM_FilteredLine);

// Same, but for a scope whose category is not enabled.
void BM_FilteredCategory(benchmark::State& state) {
  ConfigureRoot(0x410001);
  OVQScope scope("CBench::Filtered()", 0x400);
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(scope.Trace(halvo::trace::kLevelDetailed, "value %d", ++i));
}
BENCHMARK(BM_FilteredCategory);

// A whole scope (entry and exit) whose lines are all filtered.
void BM_FilteredScope(benchmark::State& state) {
  ConfigureRoot(0x410001);
  for (auto _ : state) {
    OVQScope scope("CBench::FilteredScope()", 0x400);
    benchmark::DoNotOptimize(&scope);
  }
}
BENCHMARK(BM_FilteredScope);

// An enabled line written through the root to a rotating file (10 files of 1 MB).
void BM_EnabledLineToRotatingFile(benchmark::State& state) {
  std::string dir = BenchDir();
  std::string path = dir + "/Tsp001Debug.txt";
  OVQFile* file = new OVQFile(path.c_str(), nullptr, 0);
  file->SetFileParams(10, 10000, 1);
  OVQBase* root = GetOVQRootInstance();
  root->SetAppName("HalvoTSP001.tsp");
  root->Add(file);
  ConfigureRoot(0x410001);
  OVQScope scope("CBench::Enabled()", halvo::trace::kCategoryGeneral);
  int i = 0;
  for (auto _ : state) scope.Trace(halvo::trace::kLevelDetailed, "value %d of a typical trace line [0x%08X]", ++i, 0xBEEFu);
  state.SetItemsProcessed(state.iterations());
  root->Remove(file);
  delete file;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_EnabledLineToRotatingFile);

}  // namespace

BENCHMARK_MAIN();
