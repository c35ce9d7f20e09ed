// preloaded_caller STARTS: a caller into which a wrapper of execve or of
// the child's other calls was preloaded (LD_PRELOAD). It starts /bin/true STARTS times as the
// launcher does, then prints what the wrapper did to it, and ends with 0 when it did nothing: it
// ran in none of the children before their exec, where they borrow this process's memory, so the
// environment holds no mark of it, its count in this memory is still 0, and the file that
// SALAM_WRAPPER_RUNS names, if any, is still empty (wrapper_runs.h). A wrapper that was not loaded
// fails it too.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "process_calls.h"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s STARTS\n", argv[0]);
    return 2;
  }
  const auto* runs = static_cast<const int*>(dlsym(RTLD_DEFAULT, "salam_exec_wrapper_runs"));
  if (runs == nullptr) {
    std::puts("no wrapper was loaded");
    return 1;
  }
  // The wrapper is loaded; the children need no copy of it, whose loading
  // a foreign /bin/true under emulation would only complain of.
  unsetenv("LD_PRELOAD");
  std::string verdict;
  const int starts = std::atoi(argv[1]);
  for (int start = 0; start < starts; ++start) {
    std::u16string line = u"/bin/true";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                       &pi) == FALSE) {
      verdict += "a start failed with " + std::to_string(GetLastError()) + "\n";
      continue;
    }
    if (WaitForSingleObject(pi.hProcess, INFINITE) != WAIT_OBJECT_0) {
      verdict += "a wait failed with " + std::to_string(GetLastError()) + "\n";
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  if (std::getenv("SALAM_EXEC_WRAPPED") != nullptr) {
    verdict += "the wrapper set a variable in the caller's environment\n";
  }
  if (*runs != 0) {
    verdict += "the wrapper ran " + std::to_string(*runs) +
               " times in a child, in the caller's memory, in " + std::to_string(starts) +
               " starts\n";
  }
  if (const char* runs_file = std::getenv("SALAM_WRAPPER_RUNS"); runs_file != nullptr) {
    struct stat noted {};
    if (stat(runs_file, &noted) == 0 && noted.st_size != 0) {
      verdict += "the wrapper ran " + std::to_string(noted.st_size) +
                 " times in a child before its exec, in " + std::to_string(starts) + " starts\n";
    }
  }
  std::fputs(verdict.c_str(), stdout);
  return verdict.empty() ? 0 : 1;
}
