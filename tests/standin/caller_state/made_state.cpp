/*
 * Changes this process's mounts, descriptors, limits or system call filter, and pairs the change
 * with an undo where one is possible. InState drives a state: it counts descriptors, sets up, runs
 * the starts, undoes, and only then looks for leftovers. A refused state carries its reason in
 * refused, and its undo is not called.
 */
#include "made_state.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include "fresh_process.h"
#include "open_handles.h"
#include "starts.h"

MadeState Refused(const char* call) { return {Errno(call)}; }

MadeState Together(const std::vector<std::function<MadeState()>>& states) {
  auto made = std::make_shared<std::vector<MadeState>>();
  // The undo shares the list, so it also covers states added later. If the third of three is
  // refused, the second is undone, then the first.
  const auto undo = [made] {
    for (auto state = made->rbegin(); state != made->rend(); ++state) {
      state->undo();
    }
  };
  for (const auto& set_up : states) {
    MadeState state = set_up();
    if (!state.refused.empty()) {
      undo();
      return state;
    }
    made->push_back(std::move(state));
  }
  return {"", undo};
}

std::string InState(const std::function<MadeState()>& set_up,
                    const std::function<std::string()>& starts) {
  const std::optional<long> descriptors = OpenHandleCount();
  const MadeState setup = set_up();
  if (!setup.refused.empty()) {
    return std::string(kSkipped) + setup.refused;
  }
  const std::string verdict = starts();
  setup.undo();
  return verdict + Leftovers(descriptors);
}

MadeState WithEmptied(const char* dir) {
  if (unshare(CLONE_NEWNS) != 0) {
    return Refused("unshare(CLONE_NEWNS)");
  }
  // Without private propagation, the tmpfs mounted next could also appear in the namespace this
  // one was copied from.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return Refused("mount / private");
  }
  if (mount("none", dir, "tmpfs", 0, nullptr) != 0) {
    return Refused("mount tmpfs");
  }
  // Keeps the pointer, not the text: dir must stay valid until the undo.
  return {"", [dir] { umount(dir); }};
}

MadeState WithoutStandardStreams() {
  for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
    close(fd);
  }
  return {"", [] {
            for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
              // open gives the lowest free number, so three opens refill 0, 1 and 2.
              open("/", O_RDONLY | O_DIRECTORY);
            }
          }};
}

MadeState WithRefusals(const std::vector<Refusal>& refusals, FilterScope scope) {
  // An installed filter cannot be removed, so the undo stays the default, which does nothing.
  return {InstallRefusals(refusals, scope)};
}

MadeState WithCallsFailing(const std::vector<long>& calls, int error) {
  std::vector<Refusal> refusals;
  for (const long call : calls) {
    refusals.push_back({call, error});
  }
  return WithRefusals(refusals);
}

MadeState WithSoftLimit(rlim_t soft) {
  rlimit old_limit{};
  getrlimit(RLIMIT_NOFILE, &old_limit);
  rlimit lowered = old_limit;
  lowered.rlim_cur = soft;
  if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) {
    return Refused("setrlimit");
  }
  return {"", [old_limit] { setrlimit(RLIMIT_NOFILE, &old_limit); }};
}

MadeState WithFreeDescriptors(int free) {
  rlimit old_limit{};
  if (getrlimit(RLIMIT_NOFILE, &old_limit) != 0) {
    return Refused("getrlimit");
  }
  rlimit low = old_limit;
  low.rlim_cur = std::min<rlim_t>(64, old_limit.rlim_max);
  if (setrlimit(RLIMIT_NOFILE, &low) != 0) {
    return Refused("setrlimit");
  }
  auto fillers = std::make_shared<std::vector<int>>();
  const int first = open("/", O_RDONLY | O_DIRECTORY);
  if (first < 0) {
    return Refused("open /");
  }
  fillers->push_back(first);
  for (int fd = dup(first); fd >= 0; fd = dup(first)) {
    fillers->push_back(fd);
  }
  if (errno != EMFILE) {
    return Refused("dup");
  }
  // With only 0 to 2 open before and a limit of 64, the fillers are 3 to 63; free = 2 gives back
  // 63 and 62. free must not exceed the number of fillers.
  for (int at = 0; at < free; ++at) {
    close(fillers->back());
    fillers->pop_back();
  }
  return {"", [fillers, old_limit] {
            for (const int fd : *fillers) {
              close(fd);
            }
            setrlimit(RLIMIT_NOFILE, &old_limit);
          }};
}

MadeState WithInheritable(int fd) {
  if (const int flags = fcntl(fd, F_GETFD); flags >= 0) {
    fcntl(fd, F_SETFD, 0);
    return {"", [fd, flags] { fcntl(fd, F_SETFD, flags); }};
  }
  const int opened = open("/", O_RDONLY | O_DIRECTORY);
  if (opened < 0 || dup2(opened, fd) != fd) {
    return Refused("dup2");
  }
  // If fd was the lowest free number, open itself returned it, and closing it would lose the
  // descriptor just made.
  if (opened != fd) {
    close(opened);
  }
  return {"", [fd] { close(fd); }};
}
