#pragma once

// Marks the code that runs in the child before its exec: on a stack of its
// own, which AddressSanitizer does not know and would take for a stack
// switch. The child's few steps stay unchecked.
#define SALAM_CHILD_CODE __attribute__((no_sanitize_address))

// What the child's sweep of descriptors needs from the caller.
struct DescriptorSweep {
  int last;  // the highest descriptor the hard limit allows
  // Whether the child may list its table. Not where a start has shown that
  // the system copies the child's memory (qemu's user mode): a copy of a
  // threaded emulator may hold a lock of its own for good, which an open
  // in the child then waits on, and the start with it.
  bool may_list = true;
  // The start's own descriptors, close-on-exec, which the child closes
  // before it lists its table: the listing then has a free slot even in a
  // table that was full. -1 where there is none.
  int start[4] = {-1, -1, -1, -1};
};

// Everything a new child needs to become the program, made before the child
// exists: the child runs in the caller's lent memory, so it may neither
// allocate nor write anything of the caller's but its mark and its error.
struct ChildPlan {
  const char* const* files;  // every file to try, in order, then null
  bool searched;             // the files come from a search of PATH
  char* const* argv;
  DescriptorSweep sweep;
  int report;    // the child's end of the exec report (exec_report.h)
  bool lent;     // set by the child: what it writes reaches the caller
  bool execing;  // set by the child: it has come as far as its exec
  int error;     // set by the child: why no file could be run
};

// In the child: becomes the program, or sends its error and ends. Makes only
// async-signal-safe calls and writes nothing but its own stack, its mark
// and that error.
[[noreturn]] SALAM_CHILD_CODE void BecomeProgram(ChildPlan& plan);
