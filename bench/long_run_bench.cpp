// What a start costs as its caller runs longer: the time of a start, the
// caller's open descriptors and its resident memory, after 10 starts and
// on to 100,000 (or as many as asked). Anything a start kept for the next
// (a stack, a record) would show here as a growth of one or the other.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "launcher.h"
#include "open_handles.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each figure is the median of this many starts.
constexpr int kSample = 200;

std::string ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return line.substr(line.find_first_not_of(" \t", 6));
    }
  }
  return "?";
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s CHILD [STARTS]\n", argv[0]);
    return 2;
  }
  const long last = argc == 3 ? std::atol(argv[2]) : 100000;
  const std::string child = argv[1];
  std::u16string line(child.begin(), child.end());
  std::u16string name = u"long_run_bench";
  WCHAR* wide_argv[] = {name.data(), line.data(), nullptr};

  std::printf(
      "| starts before | microseconds a start (median of %d) | open descriptors | resident |\n",
      kSample);
  std::printf("|---|---|---|---|\n");
  long made = 0;
  for (long checkpoint = 10; checkpoint <= last; checkpoint *= 10) {
    for (; made < checkpoint; ++made) {
      RunCommandLine(2, wide_argv);
    }
    std::vector<double> times;
    for (int start = 0; start < kSample; ++start) {
      const auto begin = Clock::now();
      RunCommandLine(2, wide_argv);
      times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    made += kSample;
    std::nth_element(times.begin(), times.begin() + kSample / 2, times.end());
    std::printf("| %ld | %.1f | %ld | %s |\n", checkpoint, times[kSample / 2],
                OpenHandleCount().value_or(-1), ResidentKiB().c_str());
  }
  return 0;
}
