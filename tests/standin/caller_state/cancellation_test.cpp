// Threads cancelled before, during and after their starts: a start and a
// close are no cancellation points, and a cancelled wait loses nothing.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "fresh_process.h"
#include "open_handles.h"
#include "scratch_directory.h"
#include "starts.h"

namespace {

// A cancelled thread unwinds through the stand-in's wait. AddressSanitizer's
// runtime (GCC 12's) then checks its own locals against the stack that the
// unwound frames left poisoned, and aborts on its own check: the lanes
// without it run these cases.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnwindsCancelledThreads = false;
#else
constexpr bool kUnwindsCancelledThreads = true;
#endif

// Whether a thread cancelled while it waits inside a system call unwinds
// from the signal that cancels it, running the destructors of its frames
// as it goes: a cancelled wait gives its lock back that way. qemu 7.2's user
// mode, on this x86-64 machine, hands the unwinder a signal frame that it
// cannot walk, and the process dies of SIGSEGV; qemu-ppc64le's unwinds, but
// most often straight to the thread's end, past every destructor, so that a
// later wait for the same child waits for good on the lock left held. So do
// ten-line programs with nothing of ours. Asked of a copy of the test, which
// may die of it, in rounds enough that a machine that loses only some
// destructors loses one here.
bool UnwindsAThreadCancelledInACall() {
  const pid_t pid = fork();
  if (pid == 0) {
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
      struct Waiter {
        std::atomic<bool> waiting{false};
        bool unwound = false;
      } waiter;
      pthread_t thread{};
      if (pthread_create(
              &thread, nullptr,
              [](void* argument) -> void* {
                auto& own = *static_cast<Waiter*>(argument);
                struct Unwound {
                  Waiter& waiter;
                  ~Unwound() { waiter.unwound = true; }
                } unwound{own};
                own.waiting = true;
                for (;;) {
                  pause();
                }
              },
              &waiter) != 0) {
        _exit(1);
      }
      while (!waiter.waiting) {
        std::this_thread::yield();
      }
      // Long enough for the thread to be inside pause() even under an emulator.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      pthread_cancel(thread);
      pthread_join(thread, nullptr);
      if (!waiter.unwound) {
        _exit(1);
      }
    }
    _exit(0);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A thread that starts children, waits for them and closes their handles
// until it is cancelled, by itself before its first start or by another
// thread at any moment. Cancellation is on only across the start, the wait
// and the closes, so what the thread has recorded is always up to date when
// it ends.
struct StartingThread {
  std::u16string line;
  bool cancel_itself = false;
  long made = 0;
  long failed = 0;
  bool holds_handles = false;  // a made start not yet waited for and closed
  PROCESS_INFORMATION pi{};
};

void* StartUntilCancelled(void* argument) {
  auto& run = *static_cast<StartingThread*>(argument);
  int ignored = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
  if (run.cancel_itself) {
    pthread_cancel(pthread_self());
  }
  // Bounded, should the wait never act on a pending cancellation.
  for (int start = 0; start < 1000; ++start) {
    std::u16string line = run.line;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &ignored);
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &si, &pi);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
    if (started == FALSE) {
      ++run.failed;
      continue;
    }
    ++run.made;
    run.pi = pi;
    run.holds_handles = true;
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &ignored);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    run.holds_handles = false;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
  }
  return nullptr;
}

// Runs the thread until it is cancelled (after delay, when another thread
// cancels it), then checks what it left: handles still held must still
// wait and close, and every failure is one. Adds its made starts to made.
std::string CancelledStarts(StartingThread& run, std::chrono::microseconds delay, long& made) {
  pthread_t thread{};
  if (pthread_create(&thread, nullptr, StartUntilCancelled, &run) != 0) {
    return "pthread_create failed\n";
  }
  if (!run.cancel_itself) {
    std::this_thread::sleep_for(delay);
    pthread_cancel(thread);
  }
  void* result = nullptr;
  pthread_join(thread, &result);
  std::string verdict;
  if (result != PTHREAD_CANCELED) {
    verdict += "the thread was never cancelled\n";
  }
  if (run.failed != 0) {
    verdict += std::to_string(run.failed) + " starts failed\n";
  }
  if (run.holds_handles) {
    if (WaitForSingleObject(run.pi.hProcess, INFINITE) != WAIT_OBJECT_0) {
      verdict += "a wait after the cancelled one failed\n";
    }
    if (CloseHandle(run.pi.hProcess) == FALSE || CloseHandle(run.pi.hThread) == FALSE) {
      verdict += "a close after the cancelled wait failed\n";
    }
  }
  made += run.made;
  return verdict;
}

// A start is no cancellation point: it returns, with the right answer, to a
// thread whose cancellation is pending, and nothing of it acts on the
// cancellation, in the caller or in the child. The wait may, and a
// cancelled wait leaves both handles to be waited on and closed.
TEST(CancellationTest, APendingCancellationLetsTheStartReturnAndTheHandlesLive) {
  if (!kUnwindsCancelledThreads) {
    GTEST_SKIP() << "AddressSanitizer cannot unwind a cancelled thread";
  }
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path runs = dir.path() / "runs.txt";
  StartingThread run{ChildLine(runs, u"append"), true};
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    const std::optional<long> descriptors = OpenHandleCount();
    long made = 0;
    std::string verdict = CancelledStarts(run, {}, made);
    if (made != 1 || !run.holds_handles) {
      verdict += "the start made " + std::to_string(made) + " children before the wait\n";
    }
    if (const long ran = LinesIn(runs); ran != made) {
      verdict += std::to_string(made) + " starts were made and " + std::to_string(ran) + " ran\n";
    }
    return verdict + Leftovers(descriptors);
  });
}

// Nor is a close, as CloseHandle on Windows always returns: with a
// cancellation pending, both handles close and no descriptor stays open.
TEST(CancellationTest, APendingCancellationLetsTheClosesReturn) {
  if (!kUnwindsCancelledThreads) {
    GTEST_SKIP() << "AddressSanitizer cannot unwind a cancelled thread";
  }
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path runs = dir.path() / "runs.txt";
  StartingThread run{ChildLine(runs, u"append")};
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    const std::optional<long> descriptors = OpenHandleCount();
    std::u16string line = run.line;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                       &run.pi) == FALSE ||
        WaitForSingleObject(run.pi.hProcess, INFINITE) != WAIT_OBJECT_0) {
      return std::string("the start or its wait failed\n");
    }
    run.holds_handles = true;
    const auto close_both = [](void* argument) -> void* {
      auto& closing = *static_cast<StartingThread*>(argument);
      pthread_cancel(pthread_self());
      CloseHandle(closing.pi.hProcess);
      CloseHandle(closing.pi.hThread);
      closing.holds_handles = false;
      return nullptr;
    };
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, close_both, &run) != 0) {
      return std::string("pthread_create failed\n");
    }
    pthread_join(thread, nullptr);
    std::string verdict = run.holds_handles ? "a close acted on the cancellation\n" : "";
    return verdict + Leftovers(descriptors);
  });
}

TEST(CancellationTest, ACancellationAtAnyMomentLosesNoStart) {
  if (!kUnwindsCancelledThreads) {
    GTEST_SKIP() << "AddressSanitizer cannot unwind a cancelled thread";
  }
  if (!UnwindsAThreadCancelledInACall()) {
    GTEST_SKIP() << "this machine cannot unwind a thread cancelled inside a system call";
  }
  constexpr int kCancellations = 40;
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path runs = dir.path() / "runs.txt";
  const std::u16string line = ChildLine(runs, u"append");
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    const std::optional<long> descriptors = OpenHandleCount();
    std::mt19937 random(4711);
    std::uniform_int_distribution<int> delay_us(0, 3000);  // about two starts
    std::string verdict;
    long made = 0;
    for (int cancellation = 0; cancellation < kCancellations; ++cancellation) {
      StartingThread run{line};
      verdict += CancelledStarts(run, std::chrono::microseconds(delay_us(random)), made);
    }
    if (const long ran = LinesIn(runs); ran != made) {
      verdict += std::to_string(made) + " starts were made and " + std::to_string(ran) + " ran\n";
    }
    return verdict + Leftovers(descriptors);
  });
}

}  // namespace
