#pragma once

#include <cstddef>

// The stack a clone child runs on until its exec. Mapping one afresh costs
// more than the rest of the caller's part of a start: the mapping, its
// first page faults and the unmapping. So one stack is kept between starts,
// and each start takes it for itself alone; a start that finds it taken (by
// a start on another thread) maps its own. At most one stack is ever kept,
// however many starts the caller makes, and a child leaves nothing on it
// that the next one reads.
class ChildStack {
 public:
  // Ample for the child's few frames; glibc's posix_spawn gives its own
  // child about half as much.
  static constexpr std::size_t kSize = std::size_t{64} << 10;

  ChildStack();
  ~ChildStack();
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;

  // The stack's highest address, where a child's stack starts since it
  // grows down; null where no stack could be mapped (errno set).
  void* top() const;

 private:
  void* base_;
};
