/*
 * Installs a seccomp filter on the calling thread and answers the calls it hands over from a
 * supervisor thread in the same process. The two meet through a promise: the supervisor starts
 * first and blocks until the filter's listener descriptor, or -1, is delivered. From then on each
 * notice goes to on_notice, whose result decides whether the held call continues or fails. The
 * undo stops the supervisor through a pipe, but the filter itself stays on the thread.
 */
#include "noticed_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "calling_thread.h"
#include "starts.h"

MadeState WithNoticedCalls(std::vector<sock_filter> filter,
                           std::function<int(const seccomp_notif&)> on_notice) {
  int stop[2];
  if (pipe2(stop, O_CLOEXEC) != 0) {
    return Refused("pipe");
  }
  auto listener = std::make_shared<std::promise<int>>();
  // Started before the filter is installed: a later thread would inherit it, and its own filtered
  // calls would wait for an answer only it can give.
  auto supervisor = std::make_shared<std::thread>(
      [stop_fd = stop[0], listening = listener->get_future(), on_notice]() mutable {
        const int notices = listening.get();
        for (;;) {
          pollfd ready[] = {{notices, POLLIN, 0}, {stop_fd, POLLIN, 0}};
          // Closing the pipe's write end raises POLLHUP here, which poll reports without being
          // asked.
          if (notices < 0 || poll(ready, 2, -1) < 0 || ready[1].revents != 0 ||
              (ready[0].revents & POLLIN) == 0) {
            return;
          }
          seccomp_notif notice{};
          if (ioctl(notices, SECCOMP_IOCTL_NOTIF_RECV, &notice) != 0) {
            continue;
          }
          seccomp_notif_resp answer{};
          answer.id = notice.id;
          // The kernel takes a negated errno: EMFILE becomes -EMFILE with no flag, while 0 needs
          // the continue flag to let the call run.
          answer.error = -on_notice(notice);
          answer.flags = answer.error == 0 ? SECCOMP_USER_NOTIF_FLAG_CONTINUE : 0;
          ioctl(notices, SECCOMP_IOCTL_NOTIF_SEND, &answer);
        }
      });
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  const int notices = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
                          ? static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                                     SECCOMP_FILTER_FLAG_NEW_LISTENER, &program))
                          : -1;
  const std::string refused = notices < 0 ? Errno("seccomp listener") : "";
  // Delivered on failure too, else the supervisor would wait forever and the undo's join with it.
  listener->set_value(notices);
  auto undo = [supervisor, stop_write = stop[1], stop_read = stop[0], notices] {
    close(stop_write);
    supervisor->join();
    close(stop_read);
    if (notices >= 0) {
      close(notices);
    }
  };
  if (!refused.empty()) {
    // Joins the supervisor, since destroying a joinable std::thread terminates the process.
    undo();
    return {refused};
  }
  return {"", undo};
}

MadeState WithNoticedCall(long call, std::function<int(const seccomp_notif&)> on_notice) {
  return WithNoticedCalls(
      {
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned int>(call), 0, 1),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      },
      std::move(on_notice));
}

MadeState WithChildEndingFirst() {
  return WithNoticedCall(SYS_pidfd_open, [](const seccomp_notif& notice) {
    // Waits without reaping, and without a descriptor, which a full table
    // would refuse: returns once the child has ended or been reaped.
    siginfo_t ended{};
    RetryOnInterrupt([&] {
      return waitid(P_PID, static_cast<id_t>(notice.data.args[0]), &ended, WEXITED | WNOWAIT);
    });
    return 0;
  });
}

MadeState WithListingRefused() {
  // A notice carries a thread id, which equals getpid() only for the main thread.
  return WithNoticedCall(SYS_openat, [caller = getpid()](const seccomp_notif& notice) {
    // Only this thread's path is in our memory: the children that
    // inherit the filter have memory of their own.
    if (static_cast<pid_t>(notice.pid) != caller) {
      return 0;
    }
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the call's argument is an address of ours
    const std::string_view path(reinterpret_cast<const char*>(notice.data.args[1]));
    // Whole paths are compared, so opening /proc/self/fd/3 still goes through.
    return path == "/proc/thread-self/fd" || path == "/proc/self/fd" || path == "/dev/fd" ? EMFILE
                                                                                          : 0;
  });
}
