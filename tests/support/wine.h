#pragma once

#include <string>

// Wine now and then fails to bring a new process up and refuses the start
// with ERROR_INTERNAL_ERROR (1359), though nothing is wrong with the command
// line: the lanes run it without address randomisation, which was the cause
// seen (see the mingw toolchain files), and this guards against any other.
// Only the tests, and only under Wine, try such a start again; the launcher
// never does.
#ifdef _WIN32
#include <windows.h>

inline bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#else
inline bool UnderWine() { return false; }
#endif

inline constexpr int kWineRetries = 3;

inline bool IsWineTransientFailure(const std::string& printed) {
  return printed == "CreateProcess failed (1359).\n" && UnderWine();
}
