#pragma once

#include <string>
#include <string_view>

// The programs under test are built beside the test executables, and the
// tests run in that directory.
inline std::string LocalProgram(std::string_view name) {
#ifdef _WIN32
  return std::string(name) + ".exe";
#else
  return "./" + std::string(name);
#endif
}
