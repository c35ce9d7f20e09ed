// What a new child pays to close every descriptor above the standard
// streams: this build's sweep, planned and done as a start does it, with a
// few descriptors open and the highest at 1,000; then the sweep of a system
// that can neither close a range nor list its descriptors, which closes
// every number below the limit, at this machine's limit and at 1,048,576,
// a common container default. Each figure comes from a fresh fork, since a
// sweep leaves nothing to sweep again.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "descriptor_sweep.h"
#include "open_descriptors.h"

namespace {

// The median time of sweep, in microseconds, each run in its own child.
template <typename Sweep>
double MedianMicroseconds(int rounds, Sweep sweep) {
  // Shared with the children, and no descriptor, so the sweep leaves it be.
  auto* times =
      static_cast<double*>(mmap(nullptr, sizeof(double) * static_cast<std::size_t>(rounds),
                                PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (times == MAP_FAILED) {
    std::perror("mmap");
    std::exit(1);
  }
  for (int round = 0; round < rounds; ++round) {
    const pid_t pid = fork();
    if (pid == 0) {
      const auto start = std::chrono::steady_clock::now();
      sweep();
      times[round] =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
              .count();
      _exit(0);
    }
    waitpid(pid, nullptr, 0);
  }
  std::vector<double> sorted(times, times + rounds);
  munmap(times, sizeof(double) * static_cast<std::size_t>(rounds));
  std::nth_element(sorted.begin(), sorted.begin() + rounds / 2, sorted.end());
  return sorted[static_cast<std::size_t>(rounds / 2)];
}

}  // namespace

int main(int argc, char* argv[]) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  for (int open = 0; open < 8; ++open) {
    dup(STDERR_FILENO);
  }
  dup2(STDERR_FILENO, 1000);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);

  std::printf("| sweep (median of %d children) | descriptor limit | microseconds |\n", rounds);
  std::printf("|---|---|---|\n");
  std::printf("| this build's, 11 open, the highest 1,000 | %lu | %.1f |\n",
              static_cast<unsigned long>(limit.rlim_cur),
              MedianMicroseconds(rounds, [] { SweepDescriptors(PlanDescriptorSweep()); }));
  for (const long every : {static_cast<long>(limit.rlim_cur), 1048576L}) {
    std::printf("| none listed: every number below the limit | %ld | %.1f |\n", every,
                MedianMicroseconds(rounds / 10 + 1,
                                   [every] { CloseDescriptorsUpTo(static_cast<int>(every - 1)); }));
  }
  return 0;
}
