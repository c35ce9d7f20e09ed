// A start made on a thread with the least stack that a thread may have.
#include <gtest/gtest.h>
#include <pthread.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "fresh_process.h"
#include "open_handles.h"
#include "scratch_directory.h"
#include "starts.h"

namespace {

struct Starts {
  std::u16string line;
  std::string verdict;
};

void* StartTwice(void* starts) {
  auto& [line, verdict] = *static_cast<Starts*>(starts);
  for (int start = 0; start < 2; ++start) {
    if (const DWORD error = StartWaitAndClose(line, verdict); error != 0) {
      verdict += "start " + std::to_string(start) + " failed with " + std::to_string(error) + "\n";
    }
  }
  return nullptr;
}

// A helper thread given PTHREAD_STACK_MIN makes the process's first start,
// then a later one. Only the first opens the caller's /proc for its child,
// by a name made from the working directory's, which takes a path's room
// on the stack: it must still fit such a thread, as a later start does.
// The fresh process is a copy of a program that has made no start, unless
// a row runs the whole program (both starts here are then later ones).
TEST(LeastStackTest, TheFirstStartRunsOnAThreadWithTheLeastStack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's frames need more than the least stack";
#endif
  const ScratchDirectory dir("least-stack");
  const std::filesystem::path runs = dir.path() / "runs.txt";
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    const std::optional<long> descriptors = OpenHandleCount();
    Starts starts{ChildLine(runs, u"append"), ""};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_t thread{};
    const int error = pthread_attr_setstacksize(&attributes, PTHREAD_STACK_MIN);
    const int not_made =
        error != 0 ? error : pthread_create(&thread, &attributes, StartTwice, &starts);
    pthread_attr_destroy(&attributes);
    if (not_made != 0) {
      return "no thread with the least stack: " + std::string(std::strerror(not_made));
    }
    pthread_join(thread, nullptr);
    if (const long ran = LinesIn(runs); ran != 2) {
      starts.verdict += "the program ran " + std::to_string(ran) + " times, not twice\n";
    }
    return starts.verdict + Leftovers(descriptors);
  });
}

}  // namespace
