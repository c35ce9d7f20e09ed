// A thread with a descriptor table of its own (unshare(CLONE_FILES)) gets
// handles of the same numbers as the process's table: each stands for the
// child its own table started, and no start, wait or close in one table
// touches the other's.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "case_name.h"
#include "fresh_process.h"
#include "open_handles.h"
#include "scratch_directory.h"
#include "starts.h"

namespace {

// A thread that unshares its table first, then runs each task given to it
// there, one at a time, while the giver waits.
class OwnTableThread {
 public:
  OwnTableThread() : thread_([this] { Serve(); }) {}
  ~OwnTableThread() {
    Run(nullptr);
    thread_.join();
  }
  OwnTableThread(const OwnTableThread&) = delete;
  OwnTableThread& operator=(const OwnTableThread&) = delete;

  // Why the thread has no table of its own, or "".
  std::string Refused() {
    std::string refused;
    Run([&] { refused = refused_; });
    return refused;
  }

  void Run(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(mutex_);
    task_ = std::move(task);
    given_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !given_; });
  }

 private:
  void Serve() {
    refused_ = unshare(CLONE_FILES) == 0 ? "" : Errno("unshare(CLONE_FILES)");
    for (bool more = true; more;) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return given_; });
      more = task_ != nullptr;
      if (more) {
        task_();
      }
      given_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> task_;
  bool given_ = false;
  std::string refused_;
  std::thread thread_;
};

// Whether pid names a process at all, running or a zombie.
bool Exists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// One table's child: its handles there, and how to run something there.
struct TableChild {
  const char* table;
  const char* report;
  std::function<void(const std::function<void()>&)> in_its_table;
  PROCESS_INFORMATION pi{};
};

// Ends the child, waits on its process handle in its table and closes both
// handles there: the wait must reap it, and leave the other table's child,
// where it still runs, running.
std::string EndWaitAndClose(TableChild& ending, const TableChild* running) {
  const auto pid = static_cast<pid_t>(ending.pi.dwProcessId);
  kill(pid, SIGKILL);
  std::string verdict;
  ending.in_its_table([&] {
    if (WaitForSingleObject(ending.pi.hProcess, INFINITE) != WAIT_OBJECT_0) {
      verdict += "the wait failed with " + std::to_string(GetLastError()) + "\n";
    }
    if (Exists(pid)) {
      verdict += "the wait left its child unreaped\n";
    }
    if (running != nullptr && !Exists(static_cast<pid_t>(running->pi.dwProcessId))) {
      verdict += "the wait reaped the other table's child\n";
    }
    if (CloseHandle(ending.pi.hProcess) == FALSE || CloseHandle(ending.pi.hThread) == FALSE) {
      verdict += "a close failed with " + std::to_string(GetLastError()) + "\n";
    }
  });
  return verdict.empty() ? "" : std::string("in ") + ending.table + "'s table: " + verdict;
}

struct WaitOrder {
  const char* name;
  bool own_table_first;
};

void PrintTo(const WaitOrder& row, std::ostream* out) { *out << row.name; }

class TwoTablesTest : public ::testing::TestWithParam<WaitOrder> {};

// Both tables start a child, and get the same handles; each child lives
// until the case ends it. One table's wait and closes come first: they
// must not be for the other's child, nor leave the other's handles without
// their child.
TEST_P(TwoTablesTest, EachTablesHandlesStandForItsOwnChild) {
  const ScratchDirectory dir("own-table");
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    const std::optional<long> descriptors = OpenHandleCount();
    OwnTableThread own;
    if (const std::string refused = own.Refused(); !refused.empty()) {
      return std::string(kSkipped) + refused;
    }
    TableChild process{"the process", "process.txt",
                       [](const std::function<void()>& task) { task(); }};
    TableChild thread{"the thread", "thread.txt",
                      [&own](const std::function<void()>& task) { own.Run(task); }};
    std::string verdict;
    for (TableChild* child : {&process, &thread}) {
      const std::u16string line = ChildLine(dir.path() / child->report, u"sleep 5000");
      child->in_its_table([&] {
        if (StartAsTheLauncherDoes(line, child->pi) == FALSE) {
          verdict += std::string("the start in ") + child->table + "'s table failed with " +
                     std::to_string(GetLastError()) + "\n";
        }
      });
    }
    if (!verdict.empty()) {
      return verdict;
    }
    if (process.pi.hProcess != thread.pi.hProcess) {
      verdict += "the tables' handles differ, " +
                 std::to_string(reinterpret_cast<std::intptr_t>(process.pi.hProcess)) + " and " +
                 std::to_string(reinterpret_cast<std::intptr_t>(thread.pi.hProcess)) +
                 ": the case shows nothing\n";
    }
    TableChild& first = GetParam().own_table_first ? thread : process;
    TableChild& second = GetParam().own_table_first ? process : thread;
    verdict += EndWaitAndClose(first, &second);
    verdict += EndWaitAndClose(second, nullptr);
    return verdict + Leftovers(descriptors);
  });
}

INSTANTIATE_TEST_SUITE_P(OwnTable, TwoTablesTest,
                         ::testing::Values(WaitOrder{"ItsOwnTableFirst", true},
                                           WaitOrder{"TheProcessTableFirst", false}),
                         CaseName());

}  // namespace
