// Launch cost of RunCommandLine against raw posix_spawn plus waitpid of the
// same child, measured in pairs and interleaved so that the machine's drift
// falls on both alike; std::system, which adds a shell, for the reader. The
// caller may hold some hundreds of megabytes first, to show whether a start
// grows with the size of the process that makes it.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Launch>
double Microseconds(Launch launch) {
  const auto start = Clock::now();
  launch();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2),
                   values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s CHILD ROUNDS [MEGABYTES_HELD]\n", argv[0]);
    return 2;
  }
  const std::string child = argv[1];
  const int rounds = std::atoi(argv[2]);
  // Touched, so that every page is really the caller's.
  const std::vector<char> held(static_cast<std::size_t>(argc == 4 ? std::atol(argv[3]) : 0) << 20,
                               1);

  std::u16string line(child.begin(), child.end());
  std::u16string name = u"launch_bench";
  WCHAR* wide_argv[] = {name.data(), line.data(), nullptr};
  char* child_argv[] = {argv[1], nullptr};

  std::vector<double> launcher, spawn, ratios, system;
  for (int round = 0; round < rounds; ++round) {
    const auto run_launcher = [&] { RunCommandLine(2, wide_argv); };
    const auto run_spawn = [&] {
      pid_t pid = 0;
      posix_spawn(&pid, child.c_str(), nullptr, nullptr, child_argv, environ);
      waitpid(pid, nullptr, 0);
    };
    // Alternate which goes first, so neither always finds the caches warm.
    double a = 0;
    double b = 0;
    if (round % 2 == 0) {
      a = Microseconds(run_launcher);
      b = Microseconds(run_spawn);
    } else {
      b = Microseconds(run_spawn);
      a = Microseconds(run_launcher);
    }
    launcher.push_back(a);
    spawn.push_back(b);
    ratios.push_back(a / b);
    if (round % 10 == 0) {
      system.push_back(Microseconds([&] { return std::system(child.c_str()); }));
    }
  }

  std::printf(
      "| launch (median of %d, caller holding %zu MB) | microseconds | ratio to posix_spawn |\n",
      rounds, held.size() >> 20);
  std::printf("|---|---|---|\n");
  std::printf("| posix_spawn + waitpid | %.1f | 1.00 |\n", Median(spawn));
  std::printf("| RunCommandLine | %.1f | %.3f (median of paired ratios) |\n", Median(launcher),
              Median(ratios));
  std::printf("| std::system | %.1f | %.2f |\n", Median(system), Median(system) / Median(spawn));
  return 0;
}
