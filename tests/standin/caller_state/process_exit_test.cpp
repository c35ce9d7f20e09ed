// The calls go on working while the process exits: a thread still at work,
// or a library's clean-up, may start, wait or close after exit has destroyed
// the program's static objects.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "calling_thread.h"
#include "case_name.h"
#include "fresh_process.h"
#include "starts.h"

namespace {

// Calls made once exit has destroyed the program's objects, on handles of
// a child started before: what becomes of them, or "".
struct LateCalls {
  const char* name;
  std::string (*calls)(const PROCESS_INFORMATION& kept);
};

void PrintTo(const LateCalls& row, std::ostream* out) { *out << row.name; }

// Set only in the fresh process that exits: plain values, which exit leaves
// whole, as it does not the test's own row.
LateCalls late_calls{"", nullptr};
PROCESS_INFORMATION kept{};

// A destructor function runs once exit has destroyed every C++ object with
// static storage: where a library's clean-up runs, and a moment at which a
// thread still at work may call. The Windows calls work until the process
// is gone. It ends the process, with its own verdict.
[[gnu::destructor]] void MakeLateCalls() {
  if (late_calls.calls == nullptr) {
    return;
  }
  const std::string verdict = late_calls.calls(kept);
  if (!verdict.empty()) {
    RetryOnInterrupt([&] { return write(STDERR_FILENO, verdict.data(), verdict.size()); });
  }
  _exit(verdict.empty() ? 0 : 1);
}

class LateCallsTest : public ::testing::TestWithParam<LateCalls> {};

// The kept handles are still open as exit begins, so the stand-in has
// something of theirs to keep through it.
TEST_P(LateCallsTest, WorkWhileTheProcessExits) {
  EXPECT_HOLDS_IN_FRESH_PROCESS([] {
    if (StartAsTheLauncherDoes(u"/bin/true", kept) == FALSE) {
      return "the start failed with " + std::to_string(GetLastError());
    }
    late_calls = GetParam();
    // A failure, unless the late calls come and end the process first.
    std::exit(1);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Exit, LateCallsTest,
    ::testing::Values(
        LateCalls{"WaitAndCloseKeptHandles",
                  [](const PROCESS_INFORMATION& handles) {
                    std::string verdict;
                    if (WaitForSingleObject(handles.hProcess, INFINITE) != WAIT_OBJECT_0) {
                      verdict += "the wait failed with " + std::to_string(GetLastError()) + "\n";
                    }
                    if (CloseHandle(handles.hProcess) == FALSE ||
                        CloseHandle(handles.hThread) == FALSE) {
                      verdict += "a close failed with " + std::to_string(GetLastError()) + "\n";
                    }
                    return verdict;
                  }},
        LateCalls{"StartWaitAndClose",
                  [](const PROCESS_INFORMATION& /*handles*/) {
                    std::string verdict;
                    if (const DWORD error = StartWaitAndClose(u"/bin/true", verdict); error != 0) {
                      verdict += "the start failed with " + std::to_string(error);
                    }
                    return verdict;
                  }}),
    CaseName());

}  // namespace
