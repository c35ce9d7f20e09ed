#pragma once

// Caller states in which a thread of the test's own deals with some system
// calls of the calling thread (a seccomp listener): holds them for a while,
// or answers them with an error, as a busy machine or a sandbox would.

#include <linux/filter.h>
#include <linux/seccomp.h>

#include <functional>
#include <vector>

#include "made_state.h"

// Holds every call of the calling thread that filter hands to user space
// while a thread of ours deals with it (on_notice), then lets it go on as
// made, or fails it with the errno value that on_notice gives. The state's
// undo ends that thread.
MadeState WithNoticedCalls(std::vector<sock_filter> filter,
                           std::function<int(const seccomp_notif&)> on_notice);

// The same for one system call, every use of it by the calling thread.
MadeState WithNoticedCall(long call, std::function<int(const seccomp_notif&)> on_notice);

// Makes every pidfd_open of the calling thread wait until the process it
// names has ended, as when the caller loses the processor just after a start
// for as long as the child runs: whatever the stand-in does between the start
// and its handles then meets a child that ran to its end, and one that a
// caller's SIGCHLD disposition or waiter may already have reaped. Where the
// stand-in holds children by pid, or the kernel already refuses pidfd_open
// (the fallback's filter, whose refusal takes precedence), nothing is held
// and the state is the same as without. A stand-in whose process descriptor
// comes with the child never looks it up afterwards, so nothing is held
// there either: these rows catch a start that would.
MadeState WithChildEndingFirst();

// Every listing of open descriptors is refused for want of descriptors, as
// when another thread holds the last free ones for as long as a listing
// lasts; whatever else this thread opens is opened as made.
MadeState WithListingRefused();
