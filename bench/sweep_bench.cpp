// What a new child pays to close every descriptor above the standard
// streams: this build's sweep, planned as a start plans it, with a few
// descriptors open, then with one more at 1,000; the sweep by the table's
// own listing, with 10, 100 and 1,000 open; then the sweep that closes
// every number, as a system or sandbox that can neither close a range nor
// list descriptors leaves it, up to this machine's hard limit and to
// 1,048,576 (a common container default); and what it answers for
// 1,073,741,816 (what a container gets whose runtime asks systemd for no
// limit). Each round
// opens the descriptors anew, since a sweep leaves nothing to sweep again;
// only the sweep is timed.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "caller_descriptors.h"
#include "descriptor_sweep.h"
#include "own_descriptors.h"

namespace {

// Opens copies of standard error: count from 3 up, and one at highest.
void OpenDescriptors(int count, int highest) {
  for (int open = 0; open < count; ++open) {
    dup(STDERR_FILENO);
  }
  if (highest > 0) {
    dup2(STDERR_FILENO, highest);
  }
}

// The median time of sweep in microseconds, over rounds.
template <typename Sweep>
double MedianMicroseconds(int rounds, int count, int highest, Sweep sweep) {
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    OpenDescriptors(count, highest);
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
  // Room for the rows' descriptors, as a caller that holds them has.
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 1100);
  setrlimit(RLIMIT_NOFILE, &limit);
  const auto hard = static_cast<long>(limit.rlim_max);

  std::printf("| sweep (median of %d) | open above the standard streams | microseconds |\n",
              rounds);
  std::printf("|---|---|---|\n");
  const auto row = [](const char* what, const char* open, double microseconds) {
    std::printf("| %s | %s | %.1f |\n", what, open, microseconds);
  };
  const auto this_build = [] {
    static_cast<void>(SweepDescriptors({HighestPossibleDescriptor(), true}));
  };
  row("this build's", "8", MedianMicroseconds(rounds, 8, 0, this_build));
  row("this build's", "8, and one at 1,000", MedianMicroseconds(rounds, 8, 1000, this_build));
  for (const int count : {10, 100, 1000}) {
    const auto listed = [] { static_cast<void>(CloseListed({HighestPossibleDescriptor(), true})); };
    row("the table's own listing", std::to_string(count).c_str(),
        MedianMicroseconds(rounds, count, 0, listed));
  }
  for (const long last : {hard, 1048576L}) {
    const std::string what = "every number up to a hard limit of " + std::to_string(last);
    row(what.c_str(), "8", MedianMicroseconds(rounds / 10 + 1, 8, 0, [last] {
          static_cast<void>(CloseEveryNumber(static_cast<int>(last - 1)));
        }));
  }
  // Beyond the kernel's own ceiling the numbers are not closed: the sweep
  // says so at once, and a start with no other way fails.
  const int beyond = CloseEveryNumber(1073741816 - 1);
  std::printf("| every number up to a hard limit of 1073741816 | 8 | not taken (%s) |\n",
              beyond == -EMFILE ? "EMFILE" : std::to_string(beyond).c_str());
  return 0;
}
