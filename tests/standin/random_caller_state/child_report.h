#pragma once

// What a child of the random caller-state run says of how it started: the
// descriptors, blocked signals and ignored signals it found. Read both by the
// setup, for the control child spawned with posix_spawn, and by the verdicts,
// for the children of the starts.

#include <filesystem>
#include <set>
#include <string>

namespace random_caller_state {

struct ChildReport {
  int runs = 0;
  std::string fds;
  std::string blocked;
  std::string ignored;
};

ChildReport ReadReport(const std::filesystem::path& file);

// The numbers in one of the report's lists.
std::set<int> Numbers(const std::string& list);

}  // namespace random_caller_state
