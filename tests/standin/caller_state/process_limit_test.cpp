// A process limit (a pids cgroup at its limit, as a container's) refuses
// starts; a refusal must look like any failed start, and change nothing
// for the starts after the limit is gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "fresh_process.h"
#include "made_state.h"
#include "open_handles.h"
#include "scratch_directory.h"
#include "starts.h"

namespace {

// Where this process's cgroup of the pids controller lies: v1's own
// hierarchy, else v2's, where the controller must be on for its children.
std::optional<std::filesystem::path> PidsCgroup() {
  std::string v1_mount;
  std::string v2_mount;
  std::ifstream mounts("/proc/self/mounts");
  for (std::string device, dir, type, options, rest;
       mounts >> device >> dir >> type >> options && std::getline(mounts, rest);) {
    if (type == "cgroup" && ("," + options + ",").find(",pids,") != std::string::npos) {
      v1_mount = dir;
    } else if (type == "cgroup2") {
      v2_mount = dir;
    }
  }
  std::ifstream own("/proc/self/cgroup");
  for (std::string line; std::getline(own, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      continue;
    }
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::filesystem::path path = line.substr(second + 1);
    const bool v1_pids = ("," + controllers + ",").find(",pids,") != std::string::npos;
    const bool v2_only = controllers.empty() && v1_mount.empty();
    const std::string mount = v1_pids ? v1_mount : v2_only ? v2_mount : "";
    if (mount.empty()) {
      continue;
    }
    const std::filesystem::path cgroup = std::filesystem::path(mount) / path.relative_path();
    if (controllers.empty()) {
      std::ofstream(cgroup / "cgroup.subtree_control") << "+pids";
      std::ifstream enabled(cgroup / "cgroup.subtree_control");
      const std::string on{std::istreambuf_iterator<char>(enabled), {}};
      if (on.find("pids") == std::string::npos) {
        continue;
      }
    }
    return cgroup;
  }
  return std::nullopt;
}

bool WriteTo(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file);
  out << text << std::flush;
  return out.good();
}

// This process in a pids cgroup of its own that lets it have no more tasks
// than it has now, as a container's process limit does once it is reached.
// Only root may make one; the undo moves the process back.
MadeState WithNoTaskLeft() {
  const std::optional<std::filesystem::path> parent = PidsCgroup();
  if (!parent) {
    return {"no pids cgroup to make a limit in"};
  }
  const std::filesystem::path own = *parent / ("salam-test-" + std::to_string(getpid()));
  std::error_code error;
  std::filesystem::create_directory(own, error);
  if (error) {
    return {"cannot make a pids cgroup: " + error.message()};
  }
  const std::string pid = std::to_string(getpid());
  if (!WriteTo(own / "cgroup.procs", pid)) {
    std::filesystem::remove(own, error);
    return {"cannot move into a pids cgroup"};
  }
  std::ifstream current(own / "pids.current");
  std::string tasks;
  current >> tasks;
  WriteTo(own / "pids.max", tasks);
  return {"", [parent = *parent, own, pid] {
            WriteTo(parent / "cgroup.procs", pid);
            std::error_code ignored;
            std::filesystem::remove(own, ignored);
          }};
}

// A process-count limit refuses the start: it fails with 8 on every means,
// runs nothing, and touches no descriptor that it did not make. The kernel
// writes the number of a process descriptor before it refuses the child,
// and then takes the descriptor back; meanwhile another thread of the
// caller's keeps opening descriptors, which may be given that number. Once
// the limit is gone, children are held as they were before it: a refusal
// for want of processes says nothing of the system's process descriptors.
TEST(ProcessLimitTest, ARefusedStartFailsWith8AndTouchesNoOtherDescriptor) {
  constexpr int kRefusedStarts = 1000;
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path runs = dir.path() / "runs.txt";
  const std::u16string line = ChildLine(runs, u"append");
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    const std::optional<long> descriptors = OpenHandleCount();
    std::atomic<bool> stop{false};
    std::atomic<long> closed_under_it{0};
    std::thread opener([&] {
      while (!stop) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && close(fd) != 0 && errno == EBADF) {
          ++closed_under_it;
        }
      }
    });
    const std::string held_before = WhatHoldsAChild();
    const MadeState limit = WithNoTaskLeft();
    std::map<DWORD, int> results;
    std::string verdict;
    if (limit.refused.empty()) {
      for (int start = 0; start < kRefusedStarts; ++start) {
        ++results[StartWaitAndClose(line, verdict)];
      }
      limit.undo();
    }
    if (const std::string held_after = WhatHoldsAChild(); held_after != held_before) {
      verdict += "a child was held by " + held_before + " before the refusals, and by " +
                 held_after + " after them\n";
    }
    stop = true;
    opener.join();
    if (!limit.refused.empty()) {
      return std::string(kSkipped) + limit.refused;
    }
    for (const auto& [code, count] : results) {
      if (code != ERROR_NOT_ENOUGH_MEMORY) {
        verdict += std::to_string(count) + " starts gave " + std::to_string(code) + ", not 8\n";
      }
    }
    if (closed_under_it != 0) {
      verdict += "another thread's descriptor was closed under it " +
                 std::to_string(closed_under_it.load()) + " times\n";
    }
    if (const long ran = LinesIn(runs); ran != 0) {
      verdict += "the program ran " + std::to_string(ran) + " times\n";
    }
    return verdict + Leftovers(descriptors);
  });
}

}  // namespace
