// What a start costs where the child has no listing of its table and no
// call that closes a range, against one that lists: close_range refused by
// a filter throughout, and /proc covered for every other start, so that
// the child closes every number up to this machine's hard limit.
// Measured in pairs and interleaved, as launch_bench measures. Needs the
// right to make a mount namespace (root).
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>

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

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2),
                   values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CHILD ROUNDS\n", argv[0]);
    return 2;
  }
  const std::string child = argv[1];
  const int rounds = std::atoi(argv[2]);
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::printf("(not measured: no mount namespace of its own here: %s)\n", std::strerror(errno));
    return 0;
  }
  if (const std::string refused = InstallRefusals({{SYS_close_range, EPERM}}); !refused.empty()) {
    std::printf("(not measured: %s)\n", refused.c_str());
    return 0;
  }
  std::u16string line(child.begin(), child.end());
  std::u16string name = u"unlisted_launch_bench";
  WCHAR* wide_argv[] = {name.data(), line.data(), nullptr};
  // A first start shows that memory is shared, so that the child lists first.
  RunCommandLine(2, wide_argv);

  std::vector<double> listed, unlisted, ratios;
  const auto time = [&](bool covered) {
    if (covered && mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
      std::perror("mount");
      std::exit(1);
    }
    const auto start = Clock::now();
    RunCommandLine(2, wide_argv);
    const double microseconds =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (covered) {
      umount("/proc");
    }
    return microseconds;
  };
  for (int round = 0; round < rounds; ++round) {
    double a = 0;
    double b = 0;
    if (round % 2 == 0) {
      a = time(false);
      b = time(true);
    } else {
      b = time(true);
      a = time(false);
    }
    listed.push_back(a);
    unlisted.push_back(b);
    ratios.push_back(b / a);
  }
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  std::printf("| launch, close_range refused (median of %d) | microseconds | ratio |\n", rounds);
  std::printf("|---|---|---|\n");
  std::printf("| the child lists its table | %.1f | 1.00 |\n", Median(listed));
  std::printf(
      "| no /proc: the child closes every number up to %llu | %.1f | %.3f (median of paired "
      "ratios) |\n",
      static_cast<unsigned long long>(limit.rlim_max), Median(unlisted), Median(ratios));
  return 0;
}
