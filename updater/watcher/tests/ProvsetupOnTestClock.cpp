// Provsetup on a test clock, for tests of its time-driven behaviour:
// provsetup-on-test-clock MOVED_FILE [Provsetup's arguments...]. A thread
// moves the clock to the end of each timed wait as the wait begins, so that
// retries take no real time; the time moved in all is written to
// MOVED_FILE. The exit status is Provsetup's.
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "platform/timers/TestClock.h"
#include "updater/watcher/ProvsetupProgram.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: provsetup-on-test-clock MOVED_FILE [ARGUMENTS...]\n";
    return 2;
  }
  int code = 0;
  uint64_t moved = 0;
  {
    halvo::timers::TestClock clock;
    const uint64_t start = clock.NowMs();
    std::atomic<bool> done{false};
    std::thread mover([&] {
      while (!done) {
        if (!clock.AwaitWaits(1, std::chrono::milliseconds(100))) continue;
        const auto deadlines = clock.WaitDeadlines();
        if (!deadlines.empty()) clock.AdvanceTo(deadlines.front());
      }
    });
    std::vector<char*> args = {argv[0]};
    for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    code = halvo::updater::ProvsetupMain(static_cast<int>(args.size() - 1), args.data());
    done = true;
    mover.join();
    moved = clock.NowMs() - start;
  }
  std::ofstream(argv[1]) << moved;
  return code;
}
