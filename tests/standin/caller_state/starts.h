#pragma once

// Starting the test child as the launcher starts it, and reading what came
// of the starts: what each child reported, and what the starts left in the
// process that made them.

#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "process_calls.h"

// Enough starts for a race with the child's end to show now and then, few
// enough to keep the suite to seconds on a slow machine. A child built with
// the sanitizers takes a hundred times longer to start, so those builds make
// fewer: the rows whose child ends first show a fault at every start anyway.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kStarts = 20;
#else
inline constexpr int kStarts = 200;
#endif
// With each child ending first a fault shows at every start: a few will do.
inline constexpr int kStartsChildEndingFirst = std::min(kStarts, 50);

std::u16string ToUtf16(std::string_view ascii);

// "call: " and the text of errno.
std::string Errno(const char* call);

// The test child, by a path that holds wherever the body runs.
std::u16string ChildLine(const std::filesystem::path& report, std::u16string_view mode);

// One start as the launcher makes it, with its wait and both closes. Returns
// 0 for a start reported made, else the code it failed with; what went wrong
// after a made start is added to missteps.
DWORD StartWaitAndClose(const std::u16string& command_line, std::string& missteps);

// Starts command_line with the arguments the launcher passes: TRUE with the
// child's handles in pi, else FALSE with the error for GetLastError.
BOOL StartAsTheLauncherDoes(std::u16string command_line, PROCESS_INFORMATION& pi);

std::string Contents(const std::filesystem::path& file);

long LinesIn(const std::filesystem::path& file);

// What the starts left in this process: descriptors beyond those it had
// before, and children, ended or not (a fresh process has none of its own).
std::string Leftovers(std::optional<long> descriptors_before);

// What a handle's descriptor is, as /proc names it: kProcessDescriptor for
// a process descriptor.
inline constexpr std::string_view kProcessDescriptor = "anon_inode:[pidfd]";
std::string DescriptorKind(HANDLE handle);

// What kind of descriptor a start's process handle is: a process
// descriptor (anon_inode:) where the system makes them, else a pipe.
std::string WhatHoldsAChild();

// In a pid namespace of its own, where this process is the first and may
// choose the next pid: a child of this process's own, forked with the pid
// given (that of a child already reaped), which lives until it is reaped
// here, or for a few seconds, so that a wait that took it for another
// ends too.
class ChildTakingPid {
 public:
  explicit ChildTakingPid(pid_t pid);
  ~ChildTakingPid();
  ChildTakingPid(const ChildTakingPid&) = delete;
  ChildTakingPid& operator=(const ChildTakingPid&) = delete;

  // What went wrong in making it; a verdict that starts with kSkipped where
  // the machine will not let this process choose the pid.
  const std::string& trouble() const { return trouble_; }

  // Lets it end and reaps it, as its owner: what went wrong, or "" (none
  // where someone else has reaped it).
  std::string EndAndReap();

 private:
  pid_t pid_ = -1;
  int ends_[2] = {-1, -1};
  std::string trouble_;
};

// Whether a vfork child's writes reach this process, as they do wherever
// the system shares its memory with the child; an emulator that makes vfork a
// fork (qemu's user mode, valgrind) gives the child a copy.
bool VforkSharesMemory();
