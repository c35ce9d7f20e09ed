// The stand-in's calls outside the launcher's own use: values it refuses,
// handles it does not know, and the per-thread last error.
#include "process_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "case_name.h"

namespace {

struct Call {
  const char* name;
  std::function<BOOL(WCHAR*, STARTUPINFOW*, PROCESS_INFORMATION*)> call;
};

class RefusedArgumentTest : public ::testing::TestWithParam<Call> {};

TEST_P(RefusedArgumentTest, FailsWithInvalidParameterAndStartsNothing) {
  std::u16string line = u"/bin/true";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  EXPECT_EQ(GetParam().call(line.data(), &si, &pi), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(pi.hProcess, nullptr);
}

int some_value = 0;
const WCHAR kName[] = u"/bin/true";

// Attributes the stand-in never reads: only whether they are given counts.
SECURITY_ATTRIBUTES* SomeAttributes() {
  return reinterpret_cast<SECURITY_ATTRIBUTES*>(&some_value);
}

INSTANTIATE_TEST_SUITE_P(
    CreateProcessW, RefusedArgumentTest,
    ::testing::Values(Call{"ApplicationName",
                           [](WCHAR* l, STARTUPINFOW* s, PROCESS_INFORMATION* p) {
                             return CreateProcessW(kName, l, nullptr, nullptr, FALSE, 0, nullptr,
                                                   nullptr, s, p);
                           }},
                      // Each on its own: a check that refused only both together
                      // would pass a start that ignored either.
                      Call{"ProcessAttributes",
                           [](WCHAR* l, STARTUPINFOW* s, PROCESS_INFORMATION* p) {
                             return CreateProcessW(nullptr, l, SomeAttributes(), nullptr, FALSE, 0,
                                                   nullptr, nullptr, s, p);
                           }},
                      Call{"ThreadAttributes",
                           [](WCHAR* l, STARTUPINFOW* s, PROCESS_INFORMATION* p) {
                             return CreateProcessW(nullptr, l, nullptr, SomeAttributes(), FALSE, 0,
                                                   nullptr, nullptr, s, p);
                           }},
                      Call{"NullCommandLine",
                           [](WCHAR*, STARTUPINFOW* s, PROCESS_INFORMATION* p) {
                             return CreateProcessW(nullptr, nullptr, nullptr, nullptr, FALSE, 0,
                                                   nullptr, nullptr, s, p);
                           }},
                      Call{"InheritHandles",
                           [](WCHAR* l, STARTUPINFOW* s, PROCESS_INFORMATION* p) {
                             return CreateProcessW(nullptr, l, nullptr, nullptr, TRUE, 0, nullptr,
                                                   nullptr, s, p);
                           }},
                      Call{"CreationFlags",
                           [](WCHAR* l, STARTUPINFOW* s, PROCESS_INFORMATION* p) {
                             return CreateProcessW(nullptr, l, nullptr, nullptr, FALSE, 0x10,
                                                   nullptr, nullptr, s, p);
                           }},
                      Call{"Environment",
                           [](WCHAR* l, STARTUPINFOW* s, PROCESS_INFORMATION* p) {
                             return CreateProcessW(nullptr, l, nullptr, nullptr, FALSE, 0,
                                                   &some_value, nullptr, s, p);
                           }},
                      Call{"CurrentDirectory",
                           [](WCHAR* l, STARTUPINFOW* s, PROCESS_INFORMATION* p) {
                             return CreateProcessW(nullptr, l, nullptr, nullptr, FALSE, 0, nullptr,
                                                   u"/", s, p);
                           }},
                      Call{"StartupInfoSize",
                           [](WCHAR* l, STARTUPINFOW* s, PROCESS_INFORMATION* p) {
                             s->cb = 0;
                             return CreateProcessW(nullptr, l, nullptr, nullptr, FALSE, 0, nullptr,
                                                   nullptr, s, p);
                           }},
                      Call{"StartupOptions",
                           [](WCHAR* l, STARTUPINFOW* s, PROCESS_INFORMATION* p) {
                             s->dwFlags = 0x100;
                             return CreateProcessW(nullptr, l, nullptr, nullptr, FALSE, 0, nullptr,
                                                   nullptr, s, p);
                           }},
                      Call{"NoStartupInfo",
                           [](WCHAR* l, STARTUPINFOW*, PROCESS_INFORMATION* p) {
                             return CreateProcessW(nullptr, l, nullptr, nullptr, FALSE, 0, nullptr,
                                                   nullptr, nullptr, p);
                           }},
                      Call{"NoProcessInformation",
                           [](WCHAR* l, STARTUPINFOW* s, PROCESS_INFORMATION*) {
                             return CreateProcessW(nullptr, l, nullptr, nullptr, FALSE, 0, nullptr,
                                                   nullptr, s, nullptr);
                           }}),
    CaseName());

HANDLE FakeHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// A value that takes a handle's whole width, with an open descriptor's number
// in its low bits: a handle cut down to an int would reach that descriptor
// where a pointer is wider than an int, and where it is not, the value is a
// descriptor beyond any table.
std::intptr_t WideValue(int open_descriptor) {
  constexpr int kBits = std::numeric_limits<std::uintptr_t>::digits;
  return static_cast<std::intptr_t>(std::uintptr_t{1} << (kBits - 2) |
                                    static_cast<std::uintptr_t>(open_descriptor));
}

TEST(HandleTest, UnknownHandlesFailWithInvalidHandle) {
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  // Null, the standard streams, a descriptor never opened, a pointer-sized value.
  for (const std::intptr_t value :
       {std::intptr_t{0}, std::intptr_t{1}, std::intptr_t{2}, std::intptr_t{999999},
        std::intptr_t{-1}, WideValue(pipe_ends[0])}) {
    EXPECT_EQ(CloseHandle(FakeHandle(value)), FALSE) << value;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << value;
    EXPECT_EQ(WaitForSingleObject(FakeHandle(value), INFINITE), WAIT_FAILED) << value;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << value;
  }
  EXPECT_EQ(close(pipe_ends[0]), 0) << "the pointer-sized value closed the descriptor below it";
  close(pipe_ends[1]);
}

// Each failure sets its own code, whatever the last one was: the thread's
// last error is first set to another (a refused argument's, 87).
TEST(HandleTest, UnknownHandlesSetInvalidHandleWhateverTheLastErrorWas) {
  const auto refuse_an_argument = [] {
    std::u16string line = u"/bin/true";
    STARTUPINFOW si{};
    PROCESS_INFORMATION pi{};
    CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    return GetLastError();
  };
  for (const std::intptr_t value : {0L, 1L, 2L, 999999L, -1L, 1L << 40}) {
    ASSERT_EQ(refuse_an_argument(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForSingleObject(FakeHandle(value), INFINITE), WAIT_FAILED) << value;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << value;
    ASSERT_EQ(refuse_an_argument(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CloseHandle(FakeHandle(value)), FALSE) << value;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << value;
  }
}

// Starts /bin/true with the arguments the launcher passes: whether it
// started, with its handles in pi.
bool StartTrue(PROCESS_INFORMATION& pi) {
  std::u16string line = u"/bin/true";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi) != FALSE;
}

// A POSIX process has no thread of its own id, so both ids are the
// child's pid: a child of this process's, until it is reaped.
TEST(HandleTest, BothIdsAreTheChildsPid) {
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(StartTrue(pi));
  EXPECT_EQ(pi.dwThreadId, pi.dwProcessId);
  siginfo_t ended{};
  EXPECT_EQ(waitid(P_PID, pi.dwProcessId, &ended, WEXITED | WNOWAIT), 0)
      << pi.dwProcessId << " is no child of ours: " << std::strerror(errno);
  EXPECT_EQ(ended.si_pid, static_cast<pid_t>(pi.dwProcessId));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

// Once both handles are closed, nothing of the child is kept: a long-running
// caller's memory would otherwise grow with every start. Nothing is opened
// in between, so neither number is a handle again.
TEST(HandleTest, ClosedHandlesAreForgotten) {
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(StartTrue(pi));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  ASSERT_NE(CloseHandle(pi.hProcess), FALSE);
  ASSERT_NE(CloseHandle(pi.hThread), FALSE);
  for (const HANDLE closed : {pi.hProcess, pi.hThread}) {
    SCOPED_TRACE(reinterpret_cast<std::intptr_t>(closed));
    EXPECT_EQ(WaitForSingleObject(closed, INFINITE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

TEST(HandleTest, ProcessHandlesWorkOnceEach) {
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(StartTrue(pi));
  EXPECT_NE(pi.hProcess, pi.hThread);
  EXPECT_NE(pi.dwProcessId, 0U);
  // Either handle may be waited on, in any order, as often as wanted.
  EXPECT_EQ(WaitForSingleObject(pi.hThread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_NE(CloseHandle(pi.hProcess), FALSE);
  EXPECT_NE(CloseHandle(pi.hThread), FALSE);
  EXPECT_EQ(CloseHandle(pi.hProcess), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Windows reports through the last error alone: a start, made or failed,
// leaves the caller's errno as it was, even where the child's calls set it
// in the caller's memory, which it shares (the C library's sigaction refuses the
// signals it keeps for itself).
TEST(LastErrorTest, ErrnoIsTheCallersAfterAStart) {
  constexpr int kCallers = EDOM;
  for (const char* command_line : {"/bin/true", "/nonexistent/program", ""}) {
    std::u16string line(command_line, command_line + std::strlen(command_line));
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    errno = kCallers;
    const BOOL made = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     nullptr, &si, &pi);
    EXPECT_EQ(errno, kCallers) << "after the start of \"" << command_line << "\"";
    if (made != FALSE) {
      WaitForSingleObject(pi.hProcess, INFINITE);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  }
}

// Nor do a wait and a close touch errno, whatever the kernel answers them:
// here a wait for a child that this process has reaped itself, which the
// kernel no longer knows, and a second close of a handle.
TEST(LastErrorTest, ErrnoIsTheCallersAfterAWaitAndAClose) {
  constexpr int kCallers = EDOM;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(StartTrue(pi));
  siginfo_t ended{};
  ASSERT_EQ(waitid(P_PID, pi.dwProcessId, &ended, WEXITED), 0) << std::strerror(errno);
  errno = kCallers;
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(errno, kCallers) << "after the wait for a child reaped already";
  EXPECT_NE(CloseHandle(pi.hProcess), FALSE);
  EXPECT_NE(CloseHandle(pi.hThread), FALSE);
  errno = kCallers;
  EXPECT_EQ(CloseHandle(pi.hThread), FALSE);
  EXPECT_EQ(errno, kCallers) << "after a second close";
}

TEST(LastErrorTest, IsKeptPerThread) {
  CloseHandle(nullptr);
  ASSERT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  std::thread([] {
    EXPECT_EQ(GetLastError(), 0U);
    WaitForSingleObject(nullptr, 5);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }).join();
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
