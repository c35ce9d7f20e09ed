// Starts refused before or at the program's exec, for want of descriptors,
// processes or memory, or because there is no program to run: each reports
// the code Windows gives, ran nothing and left nothing. Each case sets its
// state up in a fresh process.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <string>

#include "case_name.h"
#include "fresh_process.h"
#include "made_state.h"
#include "open_handles.h"
#include "process_making_calls.h"
#include "scratch_directory.h"
#include "starts.h"

// Allocations that may still be made before one fails, while a test counts
// them down; -1 when every allocation is made. Counting stops at the failure.
std::atomic<long> allocations_left{-1};

void* operator new(std::size_t size) {
  long left = allocations_left.load();
  while (left >= 0 && !allocations_left.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 0) {
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}

// The compiler cannot tell that this new is malloc's (GCC 11 and later ask;
// GCC 10 knows no such warning).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

// Starts refused before or at the program's exec: each must leave nothing.
struct FailedStart {
  const char* name;
  std::function<std::u16string(const std::filesystem::path& dir)> command_line;
  std::function<MadeState()> set_up;
  DWORD error;
};

void PrintTo(const FailedStart& start, std::ostream* out) { *out << start.name; }

class FailedStartTest : public ::testing::TestWithParam<FailedStart> {};

TEST_P(FailedStartTest, RunsNothingAndLeavesNothing) {
  const FailedStart& start = GetParam();
  const ScratchDirectory dir("failed-start");
  std::ofstream(dir.path() / "text") << "just text\n";
  std::filesystem::permissions(dir.path() / "text", std::filesystem::perms::owner_all);
  const std::u16string line = start.command_line(dir.path());

  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    return InState(start.set_up, [&] {
      std::string verdict;
      const DWORD error = StartWaitAndClose(line, verdict);
      if (error != start.error) {
        verdict += "the start gave " + std::to_string(error) + ", not " +
                   std::to_string(start.error) + "\n";
      }
      if (const long ran = LinesIn(dir.path() / "runs.txt"); ran != 0) {
        verdict += "the program ran " + std::to_string(ran) + " times\n";
      }
      return verdict;
    });
  });
}

INSTANTIATE_TEST_SUITE_P(
    Exec, FailedStartTest,
    ::testing::Values(
        FailedStart{
            "MissingProgram",
            [](const std::filesystem::path& dir) { return ToUtf16((dir / "missing").string()); },
            [] { return MadeState{}; }, ERROR_FILE_NOT_FOUND},
        FailedStart{
            "FileThatIsNoProgram",
            [](const std::filesystem::path& dir) { return ToUtf16((dir / "text").string()); },
            [] { return MadeState{}; }, ERROR_BAD_EXE_FORMAT},
        FailedStart{
            "FullDescriptorTable",
            [](const std::filesystem::path& dir) { return ChildLine(dir / "runs.txt", u"append"); },
            [] { return WithFreeDescriptors(0); }, ERROR_TOO_MANY_OPEN_FILES},
        // As when RLIMIT_NPROC is spent, which root would pass by.
        FailedStart{
            "NoProcessLeft",
            [](const std::filesystem::path& dir) { return ChildLine(dir / "runs.txt", u"append"); },
            [] { return WithCallsFailing(ProcessMakingCalls(), EAGAIN); }, ERROR_NOT_ENOUGH_MEMORY},
        // A limit of 3 with the standard streams closed: the handles' pipe
        // comes at 0 and 1, and no number above 2 is to be had.
        FailedStart{
            "NoDescriptorAboveTheStandardStreams",
            [](const std::filesystem::path& dir) { return ChildLine(dir / "runs.txt", u"append"); },
            [] {
              return Together({WithoutStandardStreams, [] { return WithSoftLimit(3); }});
            },
            ERROR_TOO_MANY_OPEN_FILES}),
    CaseName());

// A start that cannot allocate what it needs fails as Windows fails it, with
// ERROR_NOT_ENOUGH_MEMORY, and, like any failed start, leaves nothing behind.
// Each allocation of the start fails in turn, until one start needs no more.
TEST(OutOfMemoryTest, EachFailedAllocationFailsTheStartAndLeavesNothing) {
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path runs = dir.path() / "runs.txt";
  const std::u16string command_line = ChildLine(runs, u"append");

  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    const std::optional<long> descriptors = OpenHandleCount();
    std::string verdict;
    long made = 0;
    for (long allocation = 0;; ++allocation) {
      std::u16string line = command_line;
      STARTUPINFOW si{};
      si.cb = sizeof(si);
      PROCESS_INFORMATION pi{};
      BOOL started = FALSE;
      bool threw = false;
      allocations_left = allocation;
      try {
        started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &si, &pi);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      const bool every_allocation_made = allocations_left.exchange(-1) >= 0;
      const std::string at = "allocation " + std::to_string(allocation) + ": ";
      if (threw) {
        verdict += at + "CreateProcessW threw std::bad_alloc\n";
      } else if (started == FALSE && GetLastError() != ERROR_NOT_ENOUGH_MEMORY) {
        verdict += at + "the start failed with " + std::to_string(GetLastError()) + "\n";
      } else if (started != FALSE) {
        ++made;
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
      }
      if (const std::string left = Leftovers(descriptors); !left.empty()) {
        verdict += at + left;
      }
      if (every_allocation_made) {
        break;
      }
    }
    if (const long ran = LinesIn(runs); ran != made) {
      verdict += std::to_string(made) + " starts were made and " + std::to_string(ran) + " ran\n";
    }
    return verdict;
  });
}

}  // namespace
