#pragma once

// What the caller hands a new child, and the one way in to the child's code
// (child/): everything there shares the caller's memory, before the
// exec, and calls nothing but its own functions.

// Marks the code that runs in the child before its exec. On a stack of its
// own, which AddressSanitizer does not know and would take for a stack
// switch: the child's few steps stay unchecked. Nor may any instrumentation
// call out of them into code that is not the child's.
#define SALAM_CHILD_CODE \
  __attribute__((no_sanitize_address, no_instrument_function, no_profile_instrument_function))

// What the child's sweep of descriptors needs from the caller.
struct DescriptorSweep {
  int last;  // the highest descriptor the hard limit allows
  // Whether an earlier child has shown that it shares the
  // caller's memory: the child then lists its own table, by an absolute
  // name, before it asks for open numbers.
  bool list_first;
  // Where memory is not known shared: the system's /proc, opened by the
  // caller, from which the child opens its listing by a relative name. An
  // emulator takes its own lock to look up an absolute name, which the copy
  // of a threaded emulator may find held for good; a relative one it looks
  // up without. -1 where the caller has none (the child then lists first
  // only where memory is shared).
  int proc = -1;
  // The start's own descriptors, close-on-exec, which the child closes
  // before it lists its table: the listing then has a free slot even in a
  // table that was full. -1 where there is none.
  int start[4] = {-1, -1, -1, -1};
};

// Everything a new child needs to become the program, made before the child
// exists: the child shares the caller's memory, so it may neither
// allocate nor write anything of the caller's but its mark and its error.
struct ChildPlan {
  const char* const* files;  // every file to try, in order, then null
  bool searched;             // the files come from a search of PATH
  char* const* argv;
  char* const* envp;
  DescriptorSweep sweep;
  int report;          // the child's end of the exec report (exec_report.h)
  bool shares_memory;  // set by the child: what it writes reaches the caller
  bool execing;        // set by the child: it has come as far as its exec
  int error;           // set by the child: why no file could be run
};

// In the child: becomes the program, or sends its error and ends. Writes
// nothing but its own stack, its mark and that error.
[[noreturn]] SALAM_CHILD_CODE void BecomeProgram(ChildPlan& plan);

// The same, where the child starts as a function of clone's: plan is the
// ChildPlan.
SALAM_CHILD_CODE int ChildEntry(void* plan);
