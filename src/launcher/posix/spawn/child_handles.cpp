#include "child_handles.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "caller_descriptors.h"
#include "calling_thread.h"
#include "new_process.h"

namespace {

constexpr int kFirstHandle = STDERR_FILENO + 1;

// Both handles of a child share its record.
struct Child {
  // One wait at a time: once a wait has reaped the child, no later wait may
  // ask for its pid, which may by then be another child's.
  std::mutex mutex;
  pid_t pid = 0;  // 0 while reserved
  bool held_by_fd = false;
  bool reaped = false;
};

std::mutex children_mutex;
std::map<int, std::shared_ptr<Child>> children;  // by handle

std::shared_ptr<Child> ChildOf(int handle) {
  const std::lock_guard<std::mutex> lock(children_mutex);
  const auto found = children.find(handle);
  return found == children.end() ? nullptr : found->second;
}

// fd itself when it is above the standard streams, else a copy that is; -1
// with errno set when no copy can be made.
int AboveStandardStreams(int fd) {
  if (fd >= kFirstHandle) {
    return fd;
  }
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kFirstHandle);
  // At a descriptor limit of 3 or less, fcntl calls the number asked for
  // invalid: there is no descriptor above the standard streams to be had,
  // which is a full table all the same.
  const int error = errno == EINVAL ? EMFILE : errno;
  close(fd);
  errno = error;
  return moved;
}

}  // namespace

int ReserveChildHandles(ChildHandles& handles) {
  // Two close-on-exec descriptors that need no file system: until the
  // start, they only hold the handles' numbers.
  int fds[2];
  if (const int error = CloseOnExecPipe(fds); error != 0) {
    return error;
  }
  handles.process = AboveStandardStreams(fds[0]);
  const int process_error = errno;
  handles.thread = AboveStandardStreams(fds[1]);
  if (handles.process < 0 || handles.thread < 0) {
    const int error = handles.process < 0 ? process_error : errno;
    for (const int fd : {handles.process, handles.thread}) {
      if (fd >= 0) {
        close(fd);
      }
    }
    return error;
  }
  try {
    const auto child = std::make_shared<Child>();
    const std::lock_guard<std::mutex> lock(children_mutex);
    children[handles.process] = child;
    children[handles.thread] = child;
  } catch (const std::bad_alloc&) {
    CloseChildHandle(handles.process);
    CloseChildHandle(handles.thread);
    return ENOMEM;
  }
  return 0;
}

void AdoptChild(const ChildHandles& handles, pid_t pid, bool held_by_fd) {
  const std::shared_ptr<Child> child = ChildOf(handles.process);
  const std::lock_guard<std::mutex> lock(child->mutex);
  child->pid = pid;
  child->held_by_fd = held_by_fd;
}

int WaitForChild(int handle) {
  const std::shared_ptr<Child> child = ChildOf(handle);
  if (child == nullptr) {
    return EBADF;
  }
  const std::lock_guard<std::mutex> lock(child->mutex);
  if (child->pid == 0) {
    return EBADF;
  }
  if (child->reaped) {
    return 0;
  }
  // A kernel that makes process descriptors need not take waits on them
  // (Linux 5.2 and 5.3 answer EINVAL), and a sandbox may refuse such a wait
  // however it likes (EPERM, ENOSYS), perhaps only from some moment on: on
  // any answer but ECHILD the child, still unreaped, is waited for by pid.
  int error = child->held_by_fd ? WaitForProcessFd(handle) : EINVAL;
  if (error != 0 && error != ECHILD) {
    error = RetryOnInterrupt([&] { return waitpid(child->pid, nullptr, 0); }) < 0 ? errno : 0;
  }
  // ECHILD: someone else reaped it (a caller that ignores SIGCHLD, or one
  // whose own waits take every child), so it has ended all the same.
  if (error != 0 && error != ECHILD) {
    return error;
  }
  child->reaped = true;
  return 0;
}

int CloseChildHandle(int handle) {
  // close is a cancellation point: acted on there, it would leave the
  // descriptor open and its record gone.
  const CancellationOff no_cancellation;
  {
    const std::lock_guard<std::mutex> lock(children_mutex);
    children.erase(handle);
  }
  // Not retried: a descriptor may be gone even when close reports EINTR.
  return close(handle) == 0 || errno != EBADF ? 0 : EBADF;
}
