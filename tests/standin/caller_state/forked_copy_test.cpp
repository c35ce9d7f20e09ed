// Copies of the caller that fork() makes while its threads start and wait,
// and that go on without an exec, as a prefork server's workers and a test
// runner's forked cases do: whatever those threads held at the fork, a copy
// makes a start of its own, and waits for it, as any process would; and a
// wait of the copy's on a handle that it got from the caller returns at
// once, the child being none of the copy's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fresh_process.h"
#include "open_handles.h"
#include "starts.h"

namespace {

// The most threads that start and wait beside the copies.
constexpr int kMostThreads = 4;

// Enough copies that most are made while a thread waits, and some while a
// thread is inside a start.
constexpr int kCopies = kStarts / 2;

// What a copy must do in a second: the spawning of a test runner's case
// takes far less, even under an emulator.
constexpr auto kCopyTime = std::chrono::seconds(1);

// In the copy: a wait on the handle inherited, if any, which may be gone
// from the copy's table (a thread closed it as the copy was made) but must
// not wait; then a start of its own, waited for and closed. Its exit status
// says what went wrong.
[[noreturn]] void GoOnInTheCopy(HANDLE inherited) {
  if (inherited != nullptr && WaitForSingleObject(inherited, INFINITE) != WAIT_OBJECT_0 &&
      GetLastError() != ERROR_INVALID_HANDLE) {
    _exit(1);
  }
  std::string missteps;
  if (StartWaitAndClose(u"/bin/true", missteps) != 0) {
    _exit(2);
  }
  _exit(missteps.empty() ? 0 : 3);
}

// Why the copy failed, from how it ended: "" where it did all it had to
// within its time. One that did not is killed.
std::string CopyOutcome(pid_t copy) {
  const auto deadline = std::chrono::steady_clock::now() + kCopyTime;
  int status = 0;
  while (waitpid(copy, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(copy, SIGKILL);
      waitpid(copy, nullptr, 0);
      return "made no start within a second";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!WIFEXITED(status)) {
    return "died of signal " + std::to_string(WTERMSIG(status));
  }
  switch (WEXITSTATUS(status)) {
    case 0:
      return "";
    case 1:
      return "its wait on an inherited handle failed otherwise than with 6";
    case 2:
      return "its start failed";
    default:
      return "its wait or a close failed";
  }
}

class ForkedCopyTest : public ::testing::TestWithParam<int> {};

TEST_P(ForkedCopyTest, EveryCopyMakesItsStartWithinASecond) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator keeps locks that fork() does not take: a copy "
                  "of a threaded process may wait for good in its first allocation";
#endif
  const int threads = GetParam();
  EXPECT_HOLDS_IN_FRESH_PROCESS([threads] {
    const std::optional<long> descriptors = OpenHandleCount();
    std::atomic<bool> stop{false};
    // Each thread's process handle while it waits on it, else 0.
    std::array<std::atomic<std::intptr_t>, kMostThreads> waited_on{};
    std::vector<std::string> missteps(static_cast<std::size_t>(threads));
    std::vector<std::thread> starters;
    for (int thread = 0; thread < threads; ++thread) {
      starters.emplace_back([&, thread] {
        const auto at = static_cast<std::size_t>(thread);
        while (!stop) {
          PROCESS_INFORMATION pi{};
          if (StartAsTheLauncherDoes(u"/bin/true", pi) == FALSE) {
            missteps[at] += "a start failed with " + std::to_string(GetLastError()) + "\n";
            continue;
          }
          waited_on[at] = reinterpret_cast<std::intptr_t>(pi.hProcess);
          const DWORD waited = WaitForSingleObject(pi.hProcess, INFINITE);
          waited_on[at] = 0;
          if (waited != WAIT_OBJECT_0 || CloseHandle(pi.hProcess) == FALSE ||
              CloseHandle(pi.hThread) == FALSE) {
            missteps[at] +=
                "a wait or a close failed with " + std::to_string(GetLastError()) + "\n";
          }
        }
      });
    }
    std::string verdict;
    for (int copy = 0; copy < kCopies && verdict.empty(); ++copy) {
      const pid_t pid = fork();
      if (pid == 0) {
        // As the thread left it at the fork.
        GoOnInTheCopy(
            reinterpret_cast<HANDLE>(waited_on[static_cast<std::size_t>(copy % threads)].load()));
      }
      if (pid < 0) {
        verdict += Errno("fork") + "\n";
        break;
      }
      if (const std::string outcome = CopyOutcome(pid); !outcome.empty()) {
        verdict += "copy " + std::to_string(copy) + " of " + std::to_string(kCopies) + " " +
                   outcome + "\n";
      }
    }
    stop = true;
    for (std::thread& starter : starters) {
      starter.join();
    }
    for (const std::string& thread_missteps : missteps) {
      verdict += thread_missteps;
    }
    return verdict + Leftovers(descriptors);
  });
}

INSTANTIATE_TEST_SUITE_P(OtherThreads, ForkedCopyTest, ::testing::Range(1, kMostThreads + 1),
                         [](const ::testing::TestParamInfo<int>& row) {
                           return std::to_string(row.param) +
                                  (row.param == 1 ? "Thread" : "Threads");
                         });

}  // namespace
