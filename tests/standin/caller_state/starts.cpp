/*
 * Starts programs through CreateProcessW and checks what each start left behind, for tests that
 * run in a fresh process. StartAsTheLauncherDoes makes the call; StartWaitAndClose and
 * WhatHoldsAChild build on it and see the child through to its end. Failures come back as codes or
 * text for the caller's verdict, not as assertions. ChildTakingPid stands apart: it forks
 * directly, to occupy a chosen pid until EndAndReap.
 */
#include "starts.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "calling_thread.h"
#include "fresh_process.h"
#include "local_program.h"
#include "open_handles.h"
#include "unreaped_child.h"

std::u16string ToUtf16(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

std::string Errno(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

// Quotes both paths, so spaces in them survive; mode goes in bare and must be a single word.
std::u16string ChildLine(const std::filesystem::path& report, std::u16string_view mode) {
  const std::string program = std::filesystem::absolute(LocalProgram("test_child")).string();
  std::u16string line = u"\"";
  line.append(ToUtf16(program)).append(u"\" \"").append(ToUtf16(report.string()));
  return line.append(u"\" ").append(mode);
}

// Takes the line by value because CreateProcessW may write into the buffer it is given.
BOOL StartAsTheLauncherDoes(std::u16string command_line, PROCESS_INFORMATION& pi) {
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  return CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi);
}

// Returns the start's error, or 0 once a child was made: a failed wait or close shows only in
// missteps.
DWORD StartWaitAndClose(const std::u16string& command_line, std::string& missteps) {
  PROCESS_INFORMATION pi{};
  if (StartAsTheLauncherDoes(command_line, pi) == FALSE) {
    return GetLastError();
  }
  if (WaitForSingleObject(pi.hProcess, INFINITE) != WAIT_OBJECT_0) {
    missteps += "a wait failed with " + std::to_string(GetLastError()) + "\n";
  }
  if (CloseHandle(pi.hProcess) == FALSE || CloseHandle(pi.hThread) == FALSE) {
    missteps += "a close failed with " + std::to_string(GetLastError()) + "\n";
  }
  return 0;
}

// A file that cannot be opened reads as empty, so a program that never ran counts as 0 lines in
// LinesIn.
std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

long LinesIn(const std::filesystem::path& file) {
  const std::string text = Contents(file);
  return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
}

std::string Leftovers(std::optional<long> descriptors_before) {
  std::string found;
  const std::optional<long> descriptors = OpenHandleCount();
  if (descriptors != descriptors_before) {
    found += "open descriptors: " + std::to_string(descriptors_before.value_or(-1)) + " before, " +
             std::to_string(descriptors.value_or(-1)) + " after\n";
  }
  siginfo_t info{};
  if (HasUnreapedChild()) {
    // With WNOHANG, waitid gives 0 when children exist but none has ended, and fails with ECHILD
    // when there are none.
    found += "a child was left unreaped\n";
  } else if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
    found += "a child is still running\n";
  }
  return found;
}

std::string DescriptorKind(HANDLE handle) {
  std::error_code error;
  return std::filesystem::read_symlink(
             "/proc/self/fd/" + std::to_string(reinterpret_cast<std::intptr_t>(handle)), error)
      .string();
}

std::string WhatHoldsAChild() {
  PROCESS_INFORMATION pi{};
  if (StartAsTheLauncherDoes(u"/bin/true", pi) == FALSE) {
    return "no child: the start failed with " + std::to_string(GetLastError());
  }
  const std::string target = DescriptorKind(pi.hProcess);
  // Drops the part that differs between two children: "pipe:[123]" becomes "pipe:".
  const std::string held = target.substr(0, target.find('['));
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return held;
}

ChildTakingPid::ChildTakingPid(pid_t pid) {
  if (pipe2(ends_, O_CLOEXEC) != 0) {
    trouble_ = Errno("pipe2");
    return;
  }
  // The kernel hands out the number after the last one: for 1234, 1233 is written. Another fork
  // may still come first, so pid_ is compared below.
  if (!(std::ofstream("/proc/sys/kernel/ns_last_pid") << pid - 1)) {
    trouble_ = std::string(kSkipped) + "ns_last_pid cannot be written here";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // While the child held its own copy of the write end, poll would never see the hang-up that
    // EndAndReap causes.
    close(ends_[1]);
    pollfd told{ends_[0], POLLIN, 0};
    poll(&told, 1, 3000);
    _exit(0);
  }
  close(ends_[0]);
  ends_[0] = -1;
  if (pid_ < 0) {
    trouble_ = Errno("fork");
  } else if (pid_ != pid) {
    trouble_ = "the new child got pid " + std::to_string(pid_) + ", not " + std::to_string(pid);
  }
}

ChildTakingPid::~ChildTakingPid() {
  for (const int end : ends_) {
    if (end >= 0) {
      close(end);
    }
  }
}

std::string ChildTakingPid::EndAndReap() {
  // Closing comes before the wait: it wakes the child, which would otherwise last out its 3000 ms.
  close(ends_[1]);
  ends_[1] = -1;
  if (pid_ > 0 && waitpid(pid_, nullptr, 0) != pid_) {
    return "its owner could not reap the child that took the pid: " + Errno("waitpid") + "\n";
  }
  return "";
}

bool VforkSharesMemory() {
  // Volatile, so that the parent reads again what the child may have written.
  volatile bool written = false;
  const pid_t pid = vfork();  // NOLINT: shared memory is what is probed
  if (pid == 0) {
    written = true;
    _exit(0);
  }
  RetryOnInterrupt([&] { return waitpid(pid, nullptr, 0); });
  return written;
}
