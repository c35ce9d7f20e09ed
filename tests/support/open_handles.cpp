#include "open_handles.h"

#ifdef _WIN32
#include <windows.h>

long OpenHandleCount() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return static_cast<long>(count);
}
#else
#include <filesystem>
#include <iterator>

long OpenHandleCount() {
  // The directory listing holds one descriptor of its own while it counts.
  const std::filesystem::directory_iterator entries("/proc/self/fd");
  return static_cast<long>(std::distance(begin(entries), end(entries))) - 1;
}
#endif
