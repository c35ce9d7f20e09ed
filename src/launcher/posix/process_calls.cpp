#include "process_calls.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "child_handles.h"
#include "command_line.h"
#include "error_codes.h"
#include "start_child.h"
#include "utf16.h"

namespace {

thread_local DWORD last_error = 0;

// Windows reports through the last error alone: whatever the stand-in's own
// calls (or, in shared memory, a child's) leave in errno is no concern of
// the caller's, who may be keeping a value of its own there across a call.
class CallersErrno {
 public:
  CallersErrno() = default;
  ~CallersErrno() { errno = value_; }
  CallersErrno(const CallersErrno&) = delete;
  CallersErrno& operator=(const CallersErrno&) = delete;

 private:
  int value_ = errno;
};

BOOL Fail(DWORD code) {
  last_error = code;
  return FALSE;
}

HANDLE HandleFromFd(int fd) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle is an opaque number
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd));
}

// The descriptor behind a handle, or -1 for what can be no handle of ours:
// handles are kept above the standard streams.
int FdFromHandle(HANDLE handle) {
  const auto value = reinterpret_cast<std::intptr_t>(handle);
  return value > STDERR_FILENO && value <= INT_MAX ? static_cast<int>(value) : -1;
}

// Windows refuses a longer command line, counting its terminating null.
constexpr std::size_t kMaxCommandLine = 32767;

// Starts the command line, already checked for what Windows refuses outright.
BOOL Start(std::u16string_view command_line, PROCESS_INFORMATION& information) {
  if (command_line.size() >= kMaxCommandLine) {
    return Fail(ERROR_FILENAME_EXCED_RANGE);
  }
  // Split first, as the child's wide C start-up does, then convert: quoting
  // may part a surrogate pair that its argument holds whole again. Never run
  // a program whose name or arguments were silently altered.
  const std::optional<std::string> program =
      Utf16ToUtf8(ProgramName(command_line), LoneSurrogate::kReject);
  if (!program) {
    return Fail(ERROR_NO_UNICODE_TRANSLATION);
  }
  if (program->empty()) {
    return Fail(ERROR_FILE_NOT_FOUND);
  }
  std::vector<std::string> arguments;
  for (const std::u16string& word : SplitCommandLine(command_line)) {
    std::optional<std::string> argument = Utf16ToUtf8(word, LoneSurrogate::kReject);
    if (!argument) {
      return Fail(ERROR_NO_UNICODE_TRANSLATION);
    }
    arguments.push_back(std::move(*argument));
  }

  ChildHandles handles{};
  pid_t pid = 0;
  if (const int error = StartChild(*program, arguments, handles, pid); error != 0) {
    return Fail(WindowsErrorFromErrno(error));
  }

  information.hProcess = HandleFromFd(handles.process);
  information.hThread = HandleFromFd(handles.thread);
  // A POSIX process has no first thread of its own id: the pid serves both.
  information.dwProcessId = static_cast<DWORD>(pid);
  information.dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

}  // namespace

// The command line is writable, as Windows declares it, though we never write it.
BOOL CreateProcessW(LPCWSTR lpApplicationName,
                    LPWSTR lpCommandLine,  // NOLINT(readability-non-const-parameter)
                    SECURITY_ATTRIBUTES* lpProcessAttributes,
                    SECURITY_ATTRIBUTES* lpThreadAttributes, BOOL bInheritHandles,
                    DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                    STARTUPINFOW* lpStartupInfo, PROCESS_INFORMATION* lpProcessInformation) {
  if (lpApplicationName != nullptr || lpCommandLine == nullptr || lpProcessAttributes != nullptr ||
      lpThreadAttributes != nullptr || bInheritHandles != FALSE || dwCreationFlags != 0 ||
      lpEnvironment != nullptr || lpCurrentDirectory != nullptr || lpStartupInfo == nullptr ||
      lpStartupInfo->cb != sizeof(STARTUPINFOW) || lpStartupInfo->dwFlags != 0 ||
      lpProcessInformation == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }

  const CallersErrno kept;
  // Windows answers a want of memory with an error, as every failure.
  try {
    return Start(lpCommandLine, *lpProcessInformation);
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  if (dwMilliseconds != INFINITE) {
    last_error = ERROR_INVALID_PARAMETER;
    return WAIT_FAILED;
  }
  const CallersErrno kept;
  // Waiting reaps the child, so no zombie is left behind.
  const int fd = FdFromHandle(hHandle);
  if (fd < 0 || WaitForChild(fd) != 0) {
    last_error = ERROR_INVALID_HANDLE;
    return WAIT_FAILED;
  }
  return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE hObject) {
  const CallersErrno kept;
  const int fd = FdFromHandle(hObject);
  if (fd < 0 || CloseChildHandle(fd) != 0) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  return TRUE;
}

DWORD GetLastError() { return last_error; }
