#pragma once

// Caller states that a case makes in its fresh process before its starts,
// and undoes after them.

#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

#include "syscall_filter.h"

// A caller state made in the fresh process. refused, when set, says why the
// machine would not allow it; undo ends what would otherwise be counted as
// left behind by the starts (a thread, descriptors that fill the table).
struct MadeState {
  std::string refused;
  std::function<void()> undo = [] {};
};

// Refused for the reason errno gives.
MadeState Refused(const char* call);

// Several states made in order, and undone in the reverse order.
MadeState Together(const std::vector<std::function<MadeState()>>& states);

// In the fresh process: makes the state, runs starts, undoes the state, and
// gives what starts returned with what they left behind; a skip where the
// machine would not allow the state.
std::string InState(const std::function<MadeState()>& set_up,
                    const std::function<std::string()>& starts);

// An empty tmpfs over dir, in a mount namespace of this process's own; the
// undo takes it away again.
MadeState WithEmptied(const char* dir);

// A daemon's way: no standard streams at all. The handles must still come
// above them, and the child start all the same.
MadeState WithoutStandardStreams();

// Every later call that refusals name fails as they say, as a sandbox or an
// exhausted limit would make it fail, for the rest of this thread or process.
MadeState WithRefusals(const std::vector<Refusal>& refusals,
                       FilterScope scope = FilterScope::kCallingThread);

// Every later call of the given system calls by this thread fails with error.
MadeState WithCallsFailing(const std::vector<long>& calls, int error);

// A soft descriptor limit lowered below descriptors that are already open.
MadeState WithSoftLimit(rlim_t soft);

// A descriptor table with exactly `free` slots left below the soft limit,
// lowered so that filling the table is quick. The fillers are not
// close-on-exec, as a careless caller's would not be.
MadeState WithFreeDescriptors(int free);

// Descriptor fd open without close-on-exec, for a start to keep from its
// child: a copy of / where fd is free, else what is there with its flag
// cleared until the undo.
MadeState WithInheritable(int fd);
