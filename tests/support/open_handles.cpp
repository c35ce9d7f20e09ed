#include "open_handles.h"

#ifdef _WIN32
#include <windows.h>

std::optional<long> OpenHandleCount() {
  // A live process always holds some handles; a count of 0 means none is kept.
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) == FALSE || count == 0) {
    return std::nullopt;
  }
  return static_cast<long>(count);
}
#else
#include <filesystem>
#include <iterator>

std::optional<long> OpenHandleCount() {
  // The directory listing holds one descriptor of its own while it counts.
  const std::filesystem::directory_iterator entries("/proc/self/fd");
  return static_cast<long>(std::distance(begin(entries), end(entries))) - 1;
}
#endif
