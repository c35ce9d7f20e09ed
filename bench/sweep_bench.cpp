// What a new child pays to close every descriptor above the standard
// streams: this build's sweep, planned and done as a start does it, with a
// few descriptors open, then with one more at 1,000; then the sweep of a
// system that can neither close a range nor list its descriptors, which
// closes every number below the limit, at this machine's limit and at
// 1,048,576, a common container default. Each round opens the descriptors
// anew, since a sweep leaves nothing to sweep again; only the sweep is timed.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "descriptor_sweep.h"
#include "open_descriptors.h"

namespace {

// Opens copies of standard error: eight from 3 up, and one at highest.
void OpenDescriptors(int highest) {
  for (int open = 0; open < 8; ++open) {
    dup(STDERR_FILENO);
  }
  if (highest > 0) {
    dup2(STDERR_FILENO, highest);
  }
}

// The median time of sweep in microseconds, over rounds.
template <typename Sweep>
double MedianMicroseconds(int rounds, int highest, Sweep sweep) {
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    OpenDescriptors(highest);
    const auto start = std::chrono::steady_clock::now();
    sweep();
    times.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::nth_element(times.begin(), times.begin() + rounds / 2, times.end());
  return times[static_cast<std::size_t>(rounds / 2)];
}

}  // namespace

int main(int argc, char* argv[]) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const auto limit_now = static_cast<long>(limit.rlim_cur);

  std::printf("| sweep (median of %d) | descriptor limit | microseconds |\n", rounds);
  std::printf("|---|---|---|\n");
  const auto row = [](const char* what, long every, double microseconds) {
    std::printf("| %s | %ld | %.1f |\n", what, every, microseconds);
  };
  const auto this_build = [] {
    DescriptorSweep sweep;
    if (PlanDescriptorSweep(sweep) == 0) {
      SweepDescriptors(sweep);
    }
  };
  row("this build's, 8 open above the standard streams", limit_now,
      MedianMicroseconds(rounds, 0, this_build));
  row("this build's, one more open at 1,000", limit_now,
      MedianMicroseconds(rounds, 1000, this_build));
  for (const long every : {limit_now, 1048576L}) {
    row("none listed: every number below the limit", every,
        MedianMicroseconds(rounds / 10 + 1, 0, [every] {
          CloseListed(DescriptorSweep{false, {}, static_cast<int>(every - 1)});
        }));
  }
  return 0;
}
