/*
 * Turns one argument into one child process, going from count check to start to wait, with each
 * failure printed rather than returned.
 */
#include "launcher.h"

#include <cstdio>

#include "console_text.h"

int RunCommandLine(int argc, WCHAR* argv[]) {
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};

  if (argc != 2) {
    // An entry-style caller with no arguments at all may pass a null name.
    const std::string name = argv[0] != nullptr ? ToConsoleText(argv[0]) : std::string();
    std::printf("Usage: %s [cmdline]\n", name.c_str());
    return 0;
  }

  // With no application name, the program comes from the line's first token; CreateProcessW may
  // write into that buffer, so it must be mutable.
  if (CreateProcessW(nullptr, argv[1], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) ==
      FALSE) {
    std::printf("CreateProcess failed (%d).\n", static_cast<int>(GetLastError()));
    return 0;
  }

  WaitForSingleObject(pi.hProcess, INFINITE);
  // Closed only after the wait, which needs the process handle.
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return 0;
}
