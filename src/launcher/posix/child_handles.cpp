#include "child_handles.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "process_fd.h"
#include "retry_on_interrupt.h"

namespace {

constexpr int kFirstHandle = STDERR_FILENO + 1;

// A child known by its pid alone. Both its handles share the record, so
// that once a wait has reaped the child no later wait asks for a pid that
// may by then be another child's.
struct PidChild {
  explicit PidChild(pid_t child) : pid(child) {}
  const pid_t pid;
  std::atomic<bool> reaped{false};
};

std::mutex pid_children_mutex;
std::map<int, std::shared_ptr<PidChild>> pid_children;  // by handle

std::shared_ptr<PidChild> PidChildOf(int handle) {
  const std::lock_guard<std::mutex> lock(pid_children_mutex);
  const auto found = pid_children.find(handle);
  return found == pid_children.end() ? nullptr : found->second;
}

// fd itself when it is above the standard streams, else a copy that is.
int AboveStandardStreams(int fd) {
  if (fd < 0 || fd >= kFirstHandle) {
    return fd;
  }
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kFirstHandle);
  const int error = errno;
  close(fd);
  errno = error;
  return moved;
}

}  // namespace

int OpenChildHandles(pid_t pid, ChildHandles& handles) {
  int process = OpenProcessFd(pid);
  const bool by_pid = process < 0 && (errno == ENOSYS || errno == EPERM);
  if (by_pid) {
    // Any descriptor will do: it only holds the handle's number.
    process = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  process = AboveStandardStreams(process);
  const int thread = process < 0 ? -1 : fcntl(process, F_DUPFD_CLOEXEC, kFirstHandle);
  if (thread < 0) {
    const int error = errno;
    if (process >= 0) {
      close(process);
    }
    return error;
  }
  if (by_pid) {
    const auto child = std::make_shared<PidChild>(pid);
    const std::lock_guard<std::mutex> lock(pid_children_mutex);
    pid_children[process] = child;
    pid_children[thread] = child;
  }
  handles = {process, thread};
  return 0;
}

int WaitForChild(int handle) {
  const std::shared_ptr<PidChild> child = PidChildOf(handle);
  if (child == nullptr) {
    const int error = WaitForProcessFd(handle);
    return error == ECHILD ? 0 : error;  // reaped through the other handle
  }
  if (!child->reaped) {
    if (RetryOnInterrupt([&] { return waitpid(child->pid, nullptr, 0); }) < 0 && errno != ECHILD) {
      return errno;
    }
    child->reaped = true;
  }
  return 0;
}

int CloseChildHandle(int handle) {
  {
    const std::lock_guard<std::mutex> lock(pid_children_mutex);
    pid_children.erase(handle);
  }
  // Not retried: a descriptor may be gone even when close reports EINTR.
  return close(handle) == 0 || errno != EBADF ? 0 : EBADF;
}
