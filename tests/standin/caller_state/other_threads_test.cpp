// Other threads of the caller's make processes of their own while starts
// are under way: neither holds the other up or hands it anything.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "calling_thread.h"
#include "fresh_process.h"
#include "local_program.h"
#include "open_handles.h"
#include "scratch_directory.h"
#include "starts.h"

namespace {

// Starts on several threads at once, so that they overlap: each child runs
// its own program with its own arguments, whatever the others do. Two
// children on one stack would overwrite each other's frames, and one
// would then run the other's line, another file, or crash.
TEST(ConcurrentStartTest, OverlappingStartsEachRunTheirOwnLine) {
  constexpr int kThreads = 4;
  constexpr int kStartsEach = kStarts / kThreads;
  const ScratchDirectory dir("caller-state");
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    const std::optional<long> descriptors = OpenHandleCount();
    std::vector<std::string> verdicts(kThreads);
    std::vector<std::thread> starters;
    for (int thread = 0; thread < kThreads; ++thread) {
      starters.emplace_back([&, thread] {
        for (int start = 0; start < kStartsEach; ++start) {
          const std::string mark = std::to_string(thread) + "-" + std::to_string(start);
          const std::filesystem::path report = dir.path() / (mark + ".txt");
          std::string& verdict = verdicts[static_cast<std::size_t>(thread)];
          if (const DWORD error =
                  StartWaitAndClose(ChildLine(report, ToUtf16("args " + mark)), verdict);
              error != 0) {
            verdict += "start " + mark + " failed with " + std::to_string(error) + "\n";
          } else if (const std::string got = Contents(report); got != mark + "\n") {
            verdict += "start " + mark + " reported \"" + got + "\"\n";
          }
        }
      });
    }
    std::string verdict;
    for (int thread = 0; thread < kThreads; ++thread) {
      starters[static_cast<std::size_t>(thread)].join();
      verdict += verdicts[static_cast<std::size_t>(thread)];
    }
    return verdict + Leftovers(descriptors);
  });
}

// Another thread of the caller's forks children of its own, which live on
// after each start: none of them may hold a start up. Should one do so, the
// start never returns, and CTest's time limit ends the case. Only shared
// memory keeps that promise: where the child's memory is copied, its
// failed exec comes back through a pipe, which such a copy holds open.
TEST(ConcurrentForkTest, ChildrenForkedByAnotherThreadHoldNoStartUp) {
  constexpr int kForkingStarts = 100;
  if (!VforkSharesMemory()) {
    GTEST_SKIP() << "vfork copies memory here, and a start then waits for another thread's forks";
  }
  EXPECT_HOLDS_IN_FRESH_PROCESS([] {
    const std::optional<long> descriptors = OpenHandleCount();
    std::mutex mutex;
    std::condition_variable changed;
    int begun = 0;
    bool done = false;
    std::thread forker([&] {
      std::vector<pid_t> workers;
      std::unique_lock<std::mutex> lock(mutex);
      for (int seen = 0; !done; seen = begun) {
        changed.wait(lock, [&] { return done || begun != seen; });
        lock.unlock();
        // Two forks for each start, made while it is under way.
        for (int fork_at = 0; fork_at < 2; ++fork_at) {
          const pid_t worker = fork();
          if (worker == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            pause();
            _exit(0);
          }
          if (worker > 0) {
            workers.push_back(worker);
          }
        }
        lock.lock();
      }
      lock.unlock();
      for (const pid_t worker : workers) {
        kill(worker, SIGKILL);
        waitpid(worker, nullptr, 0);
      }
    });

    std::string verdict;
    int made = 0;
    for (int start = 0; start < kForkingStarts; ++start) {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        ++begun;
      }
      changed.notify_one();
      made += StartWaitAndClose(u"/bin/true", verdict) == 0 ? 1 : 0;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    changed.notify_one();
    forker.join();
    if (made != kForkingStarts) {
      verdict += std::to_string(kForkingStarts - made) + " starts failed\n";
    }
    return verdict + Leftovers(descriptors);
  });
}

// Another thread of the caller's spawns programs of its own while starts
// are under way: whatever a start holds open for the while, it holds
// close-on-exec, so those programs get what they would get without it.
TEST(ConcurrentSpawnTest, ProgramsSpawnedByAnotherThreadGetNothingOfAStart) {
  constexpr int kSpawns = 200;
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path report = dir.path() / "fds.txt";
  const std::string child = std::filesystem::absolute(LocalProgram("test_child")).string();
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    const auto spawned_fds = [&] {
      std::error_code ignored;
      std::filesystem::remove(report, ignored);
      const std::string report_path = report.string();
      std::vector<char*> argv{const_cast<char*>(child.c_str()),
                              const_cast<char*>(report_path.c_str()), const_cast<char*>("fds"),
                              nullptr};
      pid_t pid = -1;
      if (posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return std::string("posix_spawn failed\n");
      }
      RetryOnInterrupt([&] { return waitpid(pid, nullptr, 0); });
      return Contents(report);
    };
    const std::string alone = spawned_fds();
    std::atomic<bool> done{false};
    std::string verdict;
    std::thread spawner([&] {
      for (int spawn = 0; spawn < kSpawns; ++spawn) {
        if (const std::string got = spawned_fds(); got != alone) {
          verdict += "a spawned program got descriptors:\n" + got + "rather than:\n" + alone;
          break;
        }
      }
      done = true;
    });
    std::string missteps;
    // Failing starts too: they hold what reports a failed exec.
    for (int start = 0; !done; ++start) {
      StartWaitAndClose(start % 2 == 0 ? u"/bin/true" : u"/no/such/program", missteps);
    }
    spawner.join();
    return verdict + missteps;
  });
}

}  // namespace
