#pragma once

#include "descriptor_sweep.h"

// Everything a new child needs to become the program, made before the child
// exists: the child runs in the caller's lent memory, so it may neither
// allocate nor write anything of the caller's but its own error.
struct ChildPlan {
  const char* const* files;  // every file to try, in order, then null
  bool searched;             // the files come from a search of PATH
  char* const* argv;
  DescriptorSweep sweep;
  int error;  // set by the child: why no file could be run
};

// In the child: becomes the program, or sets plan.error and ends. Makes only
// async-signal-safe calls and writes nothing but its own stack and that
// error.
[[noreturn]] void BecomeProgram(ChildPlan& plan);
