// Launch cost of RunCommandLine against glibc's posix_spawn plus waitpid of
// the same child: bare, which hands the child every inheritable descriptor,
// and with a closefrom action from 3, which keeps the promise ours keeps
// (the fair peer); std::system, which adds a shell, for the reader. Each
// round times the three in a rotating order, so that the machine's drift
// falls on all alike; the rounds come in five runs, and each ratio is the
// median over the runs of each run's median of paired ratios. The caller
// may hold some hundreds of megabytes first, to show whether a start grows
// with the size of the process that makes it; "refused" refuses
// close_range first, so that both children list their own table.
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher.h"
#include "syscall_filter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;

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

// One peer's figures: every time, and each run's median of paired ratios.
struct Figures {
  std::vector<double> times;
  std::vector<double> run_ratios;
  std::vector<double> ratios;  // the current run's

  void EndRun() {
    run_ratios.push_back(Median(ratios));
    ratios.clear();
  }
  std::string Ratio() const {
    char text[96];
    std::snprintf(text, sizeof text, "%.3f (runs %.3f to %.3f)", Median(run_ratios),
                  *std::min_element(run_ratios.begin(), run_ratios.end()),
                  *std::max_element(run_ratios.begin(), run_ratios.end()));
    return text;
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s CHILD ROUNDS [MEGABYTES_HELD [refused]]\n", argv[0]);
    return 2;
  }
  const std::string child = argv[1];
  const int rounds = std::max(std::atoi(argv[2]) / kRuns, 1);
  // Touched, so that every page is really the caller's.
  const std::vector<char> held(static_cast<std::size_t>(argc >= 4 ? std::atol(argv[3]) : 0) << 20,
                               1);
  const bool refused = argc == 5 && std::strcmp(argv[4], "refused") == 0;
  if (refused) {
    if (const std::string why = InstallRefusals({{SYS_close_range, ENOSYS}}, FilterScope::kProcess);
        !why.empty()) {
      std::printf("(not measured: %s)\n", why.c_str());
      return 0;
    }
  }

  std::u16string line(child.begin(), child.end());
  std::u16string name = u"launch_bench";
  WCHAR* wide_argv[] = {name.data(), line.data(), nullptr};
  char* child_argv[] = {argv[1], nullptr};
  posix_spawn_file_actions_t close_from_3;
  posix_spawn_file_actions_init(&close_from_3);
  posix_spawn_file_actions_addclosefrom_np(&close_from_3, STDERR_FILENO + 1);

  const auto spawn = [&](const posix_spawn_file_actions_t* actions) {
    pid_t pid = 0;
    posix_spawn(&pid, child.c_str(), actions, nullptr, child_argv, environ);
    waitpid(pid, nullptr, 0);
  };
  std::vector<double> launcher_times, system_times;
  Figures bare, fair;
  for (int run = 0; run < kRuns; ++run) {
    for (int round = 0; round < rounds; ++round) {
      double times[3] = {};
      for (int turn = 0; turn < 3; ++turn) {
        // Rotate which goes first, so none always finds the caches warm.
        switch (const int which = (round + turn) % 3; which) {
          case 0:
            times[0] = Microseconds([&] { RunCommandLine(2, wide_argv); });
            break;
          case 1:
            times[1] = Microseconds([&] { spawn(nullptr); });
            break;
          default:
            times[2] = Microseconds([&] { spawn(&close_from_3); });
            break;
        }
      }
      launcher_times.push_back(times[0]);
      bare.times.push_back(times[1]);
      bare.ratios.push_back(times[0] / times[1]);
      fair.times.push_back(times[2]);
      fair.ratios.push_back(times[0] / times[2]);
      if (round % 10 == 0) {
        system_times.push_back(Microseconds([&] { return std::system(child.c_str()); }));
      }
    }
    bare.EndRun();
    fair.EndRun();
  }
  posix_spawn_file_actions_destroy(&close_from_3);

  std::printf(
      "| launch (%d runs of %d, caller holding %zu MB%s) | microseconds | ratio of "
      "RunCommandLine to it |\n",
      kRuns, rounds, held.size() >> 20, refused ? ", close_range refused" : "");
  std::printf("|---|---|---|\n");
  std::printf("| posix_spawn + waitpid | %.1f | %s |\n", Median(bare.times), bare.Ratio().c_str());
  std::printf("| posix_spawn with a closefrom(3) action + waitpid | %.1f | %s |\n",
              Median(fair.times), fair.Ratio().c_str());
  std::printf("| RunCommandLine | %.1f | 1.00 |\n", Median(launcher_times));
  std::printf("| std::system | %.1f | %.2f |\n", Median(system_times),
              Median(launcher_times) / Median(system_times));
  return 0;
}
