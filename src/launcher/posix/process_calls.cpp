#include "process_calls.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "error_codes.h"
#include "utf16.h"

namespace {

thread_local DWORD last_error = 0;

BOOL Fail(DWORD code) {
  last_error = code;
  return FALSE;
}

// Handles are descriptors kept above the standard streams: a handle is never
// null, and closing a stray handle can never close a standard stream.
constexpr int kFirstHandle = 3;

HANDLE HandleFromFd(int fd) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle is an opaque number
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd));
}

int FdFromHandle(HANDLE handle) {
  const auto value = reinterpret_cast<std::intptr_t>(handle);
  return value >= kFirstHandle && value <= INT_MAX ? static_cast<int>(value) : -1;
}

int DuplicateAsHandle(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, kFirstHandle); }

int OpenProcessHandle(pid_t pid) {
  // Through syscall(): glibc 2.36 declares pidfd_open without C linkage.
  const auto fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0 || fd >= kFirstHandle) {
    return fd;
  }
  const int moved = DuplicateAsHandle(fd);
  const int error = errno;
  close(fd);
  errno = error;
  return moved;
}

// Windows refuses a longer command line, counting its terminating null.
constexpr std::size_t kMaxCommandLine = 32767;

// Starts program, found as execvp finds it, with words as its argument
// vector. Returns 0 or the errno value of the failure.
int Spawn(const std::string& program, const std::vector<std::string>& words, pid_t& pid) {
  // The exec family takes writable strings but never writes them.
  std::vector<char*> argv(words.size() + 1, nullptr);
  std::transform(words.begin(), words.end(), argv.begin(),
                 [](const std::string& word) { return const_cast<char*>(word.c_str()); });

  // Ordinary programs expect to die when their reader goes away, so a caller
  // that ignores SIGPIPE or SIGXFSZ does not pass that on. Every other
  // disposition, and the signal mask, pass on unchanged.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);

  posix_spawn_file_actions_t actions;
  int error = posix_spawn_file_actions_init(&actions);
  if (error != 0) {
    return error;
  }
  posix_spawnattr_t attributes;
  error = posix_spawnattr_init(&attributes);
  if (error == 0) {
    // Handle inheritance is off: the child gets the standard streams and no
    // other descriptor, whether or not it was opened close-on-exec.
    error = posix_spawn_file_actions_addclosefrom_np(&actions, kFirstHandle);
    if (error == 0) {
      error = posix_spawnattr_setsigdefault(&attributes, &defaults);
    }
    if (error == 0) {
      error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    }
    if (error == 0) {
      error = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    }
    posix_spawnattr_destroy(&attributes);
  }
  posix_spawn_file_actions_destroy(&actions);
  return error;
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

  const std::u16string_view command_line(lpCommandLine);
  if (command_line.size() >= kMaxCommandLine) {
    return Fail(ERROR_FILENAME_EXCED_RANGE);
  }
  // Never run a program whose name or arguments were silently altered.
  const std::optional<std::string> line = Utf16ToUtf8(command_line, LoneSurrogate::kReject);
  if (!line) {
    return Fail(ERROR_NO_UNICODE_TRANSLATION);
  }
  const std::string program = ProgramName(*line);
  if (program.empty()) {
    return Fail(ERROR_FILE_NOT_FOUND);
  }

  pid_t pid = 0;
  if (const int error = Spawn(program, SplitCommandLine(*line), pid); error != 0) {
    return Fail(WindowsErrorFromErrno(error));
  }

  const int process = OpenProcessHandle(pid);
  const int thread = process < 0 ? -1 : DuplicateAsHandle(process);
  if (thread < 0) {
    // Without handles the caller could neither wait for the child nor reap
    // it: undo the start, so that a failure means nothing was created.
    const int error = errno;
    if (process >= 0) {
      close(process);
    }
    kill(pid, SIGKILL);
    TEMP_FAILURE_RETRY(waitpid(pid, nullptr, 0));
    return Fail(WindowsErrorFromErrno(error));
  }

  lpProcessInformation->hProcess = HandleFromFd(process);
  lpProcessInformation->hThread = HandleFromFd(thread);
  // On Linux the first thread's id is the process id.
  lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
  lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  if (dwMilliseconds != INFINITE) {
    last_error = ERROR_INVALID_PARAMETER;
    return WAIT_FAILED;
  }
  const int fd = FdFromHandle(hHandle);
  // Waiting reaps the child, so no zombie is left behind. Both handles name
  // the same process, so a wait on the second finds it already reaped.
  siginfo_t info{};
  if (fd < 0 || (TEMP_FAILURE_RETRY(waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED)) < 0 &&
                 errno != ECHILD)) {
    last_error = ERROR_INVALID_HANDLE;
    return WAIT_FAILED;
  }
  return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE hObject) {
  const int fd = FdFromHandle(hObject);
  // Linux releases the descriptor even when close reports EINTR or EIO.
  if (fd < 0 || (close(fd) < 0 && errno == EBADF)) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  return TRUE;
}

DWORD GetLastError() { return last_error; }
