// Descriptors that the caller holds without close-on-exec reach no child,
// whichever thread holds them and in whichever table.
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <string>
#include <thread>

#include "fresh_process.h"
#include "made_state.h"
#include "scratch_directory.h"
#include "starts.h"

namespace {

// A thread may keep a descriptor table of its own (unshare(CLONE_FILES)),
// which its children copy rather than the process's: nothing that thread
// holds without close-on-exec reaches them, at any number.
TEST(OwnDescriptorTableTest, NoDescriptorOfTheStartingThreadReachesTheChild) {
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path report = dir.path() / "fds.txt";
  const std::u16string line = ChildLine(report, u"fds");
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    std::string verdict;
    std::thread starter([&] {
      if (unshare(CLONE_FILES) != 0) {
        verdict = std::string(kSkipped) + Errno("unshare(CLONE_FILES)");
        return;
      }
      // In this thread's table only; they go with it.
      for (const int fd : {100, 1000}) {
        if (const MadeState state = WithInheritable(fd); !state.refused.empty()) {
          verdict = std::string(kSkipped) + state.refused;
          return;
        }
      }
      if (const DWORD error = StartWaitAndClose(line, verdict); error != 0) {
        verdict += "the start failed with " + std::to_string(error) + "\n";
      } else if (const std::string inherited = Contents(report); !inherited.empty()) {
        verdict += "the child got descriptors:\n" + inherited;
      }
    });
    starter.join();
    return verdict;
  });
}

}  // namespace
