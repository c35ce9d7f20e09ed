// The draws of a random caller-state trial: the tables its caller's state
// and its command lines are drawn from, with the code each line must come to.
#include "drawn_trial.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace random_caller_state {
namespace {

// A row of a table drawn by weight.
template <typename Row, std::size_t N>
const Row& Pick(Draws& draws, const Row (&rows)[N]) {
  int total = 0;
  for (const Row& row : rows) {
    total += row.weight;
  }
  int at = draws.Below(total);
  for (const Row& row : rows) {
    if (at < row.weight) {
      return row;
    }
    at -= row.weight;
  }
  return rows[N - 1];
}

// ---------------------------------------------------------------------------
// The caller's state: its traits, and the tables they are drawn from

template <typename Choice>
struct Way {
  Choice choice;
  const char* text;
  int weight;
};

template <typename Choice, std::size_t N>
const char* TextOf(const Way<Choice> (&ways)[N], Choice choice) {
  for (const Way<Choice>& way : ways) {
    if (way.choice == choice) {
      return way.text;
    }
  }
  return "?";
}

const Way<Sigchld> kSigchldWays[] = {
    {Sigchld::kDefault, "SIGCHLD at its default", 1},
    {Sigchld::kIgnored, "SIGCHLD ignored", 1},
    {Sigchld::kNoChildWait, "SIGCHLD with SA_NOCLDWAIT", 1},
    {Sigchld::kHandlerReaps, "a SIGCHLD handler that reaps every child", 1},
    {Sigchld::kThreadWaits, "a thread that reaps every child with wait()", 1},
};

const Way<Disposition> kDispositions[] = {
    {Disposition::kDefault, "default", 2},
    {Disposition::kIgnored, "ignored", 1},
    {Disposition::kCaught, "caught", 1},
};

// The soft limit of 3 leaves no number above the standard streams at all.
const Way<Pressure> kPressures[] = {
    {Pressure::kNone, "the descriptor limit as it was", 6},
    {Pressure::kLimitBelowHigh, "a soft descriptor limit of 64", 2},
    {Pressure::kLimitBelowAll, "a soft descriptor limit of 3", 1},
    {Pressure::kNearlyFull, "a soft descriptor limit of 64 with the table filled", 3},
};

// A pids cgroup's limit, reached, refuses every new process and thread of
// the caller's: the kernel has then already handed out the child's process
// descriptor, and takes it back. A seccomp filter refuses the starting
// thread's alone, before the kernel does anything.
const Way<ProcessLimit> kProcessLimits[] = {
    {ProcessLimit::kNone, "", 14},
    {ProcessLimit::kThreadFiltered, "a starting thread that can make no process (seccomp)", 1},
    {ProcessLimit::kPidsGroup, "a pids cgroup's limit reached while starting", 1},
};

// What a sandbox answers a call that it does not allow: ENOSYS, as a kernel
// that lacks the call; EPERM, the default of systemd's SystemCallFilter= and
// of older container runtimes; EINVAL, as a kernel that lacks a flag.
const Way<int> kAnswers[] = {
    {0, "allowed", 1},
    {ENOSYS, "ENOSYS", 1},
    {EPERM, "EPERM", 1},
    {EINVAL, "EINVAL", 1},
};

const char* const kSandboxedCallNames[kSandboxedCalls] = {"clone with CLONE_PIDFD", "close_range",
                                                          "waitid on a process descriptor"};

// A program that sandboxes itself binds every thread (TSYNC); one whose
// library installs a filter from the thread it runs on binds that thread.
const Way<FilterScope> kFilterScopes[] = {
    {FilterScope::kProcess, "for the whole process", 1},
    {FilterScope::kCallingThread, "for the starting thread alone", 1},
};

// PATH, when set, names some of these in a drawn order: each but the last
// two is passed over by a search.
const Way<PathEntry> kPathEntries[] = {
    {PathEntry::kThroughFile, "a file's path as a directory", 1},
    {PathEntry::kTooLong, "a directory name too long for the system", 1},
    {PathEntry::kMissing, "a missing directory", 1},
    {PathEntry::kChildDir, "the child's directory", 1},
    {PathEntry::kProgramsDir, "the directory of sal-denied, sal-text and sal-dir", 1},
};

// The signals whose handling a trial draws, beside SIGCHLD. SIGALRM is left
// out: it ends a trial that hangs.
const NamedSignal kDrawnSignals[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},
    {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGPIPE, "SIGPIPE"},
    {SIGTERM, "SIGTERM"}, {SIGXFSZ, "SIGXFSZ"}, {SIGWINCH, "SIGWINCH"},
};

// The traits a caller's state has or has not, each with its odds: one in N.
struct Trait {
  bool CallerState::*has;
  const char* text;
  int one_in;
};

const Trait kTraits[] = {
    {&CallerState::low_fds, "a pipe's ends inheritable near 3", 2},
    {&CallerState::high_fd, "a directory inheritable near 1000", 2},
    {&CallerState::no_standard_streams, "no standard streams", 4},
    {&CallerState::no_dev, "an empty /dev", 4},
    {&CallerState::path_unset, "PATH unset", 4},
    {&CallerState::forking_thread, "a thread that forks", 4},
    {&CallerState::second_starter, "a second thread that starts processes", 4},
    {&CallerState::opening_thread,
     "a thread that opens and closes descriptors without close-on-exec all the while", 4},
    {&CallerState::cancels, "cancellations pending at starts", 4},
};

// A copy that makes a start allocates. AddressSanitizer's allocator (GCC
// 12's runtime) keeps locks that fork() does not take, so that a copy of a
// threaded process may wait for good in its first allocation: there the
// forking thread's copies never start.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCopiesMayAllocate = false;
#else
constexpr bool kCopiesMayAllocate = true;
#endif

CallerState DrawState(Draws& draws, const Fixtures& fixtures) {
  CallerState state;
  for (const Trait& trait : kTraits) {
    state.*trait.has = draws.OneIn(trait.one_in);
  }
  state.sigchld = Pick(draws, kSigchldWays).choice;
  state.sigchld_restarts = draws.OneIn(2);
  for (const NamedSignal& signal : kDrawnSignals) {
    const Disposition disposition = Pick(draws, kDispositions).choice;
    const bool blocked = draws.OneIn(4);
    const bool pending = blocked && disposition != Disposition::kIgnored && draws.OneIn(2);
    if (disposition != Disposition::kDefault || blocked) {
      state.signals.push_back({signal, disposition, blocked, pending});
    }
  }
  state.low_at = 3 + draws.Below(6);
  state.high_at = 990 + draws.Below(30);
  state.pressure = Pick(draws, kPressures).choice;
  state.process_limit = Pick(draws, kProcessLimits).choice;
  // From a full table up across the counts at which a start lacks room for
  // its handles and pipes, then for its process descriptor alone, to one
  // with room for both.
  state.free_left = draws.Below(7);
  for (const Way<PathEntry>& entry : kPathEntries) {
    if (draws.OneIn(2)) {
      state.path.insert(state.path.begin() + draws.Below(static_cast<int>(state.path.size()) + 1),
                        entry.choice);
    }
  }
  if (state.path.empty()) {
    state.path.push_back(PathEntry::kChildDir);
  }
  for (int& answer : state.sandbox.answers) {
    answer = Pick(draws, kAnswers).choice;
  }
  state.sandbox.scope = Pick(draws, kFilterScopes).choice;
  // Drawn whatever the machine allows, so that a trial is the same trial anywhere.
  state.no_dev = state.no_dev && fixtures.dev_can_be_hidden;
  for (std::size_t call = 0; call < kSandboxedCalls; ++call) {
    state.sandbox.answers.at(call) =
        fixtures.refusable.at(call) ? state.sandbox.answers.at(call) : 0;
  }
  if (state.sigchld == Sigchld::kHandlerReaps && !fixtures.reaper_beside_threads) {
    state.sigchld = Sigchld::kDefault;
  }
  if ((state.process_limit == ProcessLimit::kThreadFiltered &&
       !fixtures.processes_can_be_refused) ||
      (state.process_limit == ProcessLimit::kPidsGroup && fixtures.pids_group.empty())) {
    state.process_limit = ProcessLimit::kNone;
  }
  // Under a pids limit no other thread may make a process: one that ended
  // would leave room for a start.
  if (state.process_limit == ProcessLimit::kPidsGroup) {
    state.forking_thread = false;
    state.second_starter = false;
  }
  // A copy that goes on without exec, as a prefork server's, whatever the
  // caller's threads held at the fork; a thread with a table of its own,
  // whose handles have the numbers of the process's.
  state.copies_start = state.forking_thread && draws.OneIn(2) && kCopiesMayAllocate;
  state.own_table = state.second_starter && draws.OneIn(2);
  return state;
}

}  // namespace

std::string PathValue(const CallerState& state, const Fixtures& fixtures) {
  std::string value;
  for (const PathEntry entry : state.path) {
    value += value.empty() ? "" : ":";
    switch (entry) {
      case PathEntry::kThroughFile:
        value += (fixtures.programs / "sal-text").string();
        break;
      case PathEntry::kTooLong:
        value += "/" + std::string(5000, 'd');
        break;
      case PathEntry::kMissing:
        value += fixtures.missing.string();
        break;
      case PathEntry::kChildDir:
        value += fixtures.child.parent_path().string();
        break;
      case PathEntry::kProgramsDir:
        value += fixtures.programs.string();
        break;
    }
  }
  return value;
}

std::string Describe(const CallerState& state) {
  std::ostringstream out;
  out << TextOf(kSigchldWays, state.sigchld);
  if (state.sigchld == Sigchld::kHandlerReaps) {
    out << (state.sigchld_restarts ? " (SA_RESTART)" : " (no SA_RESTART)");
  }
  for (const SignalHandling& handling : state.signals) {
    out << "; " << handling.signal.name << ' ' << TextOf(kDispositions, handling.disposition)
        << (handling.blocked ? ", blocked" : "") << (handling.pending ? " and pending" : "");
  }
  for (const Trait& trait : kTraits) {
    if (state.*trait.has) {
      out << "; " << trait.text;
      if (trait.has == &CallerState::low_fds) {
        out << " (from " << state.low_at << ")";
      } else if (trait.has == &CallerState::high_fd) {
        out << " (at " << state.high_at << ")";
      } else if (trait.has == &CallerState::forking_thread && state.copies_start) {
        out << ", whose copies each start a child and wait for it";
      } else if (trait.has == &CallerState::second_starter && state.own_table) {
        out << ", in a descriptor table of its own";
      }
    }
  }
  if (state.process_limit != ProcessLimit::kNone) {
    out << "; " << TextOf(kProcessLimits, state.process_limit);
  }
  out << "; " << TextOf(kPressures, state.pressure);
  if (state.pressure == Pressure::kNearlyFull) {
    out << " but " << state.free_left << " above the standard streams";
  }
  if (const std::optional<std::size_t> after = state.pressure_lifted_after) {
    out << ", lifted after " << *after << (*after == 1 ? " start" : " starts");
  }
  if (!state.path_unset) {
    out << "; PATH: ";
    for (std::size_t at = 0; at < state.path.size(); ++at) {
      out << (at == 0 ? "" : ", then ") << TextOf(kPathEntries, state.path[at]);
    }
  }
  if (const Sandbox& sandbox = state.sandbox; sandbox.Refuses()) {
    out << "; a seccomp filter " << TextOf(kFilterScopes, sandbox.scope) << ", ";
    if (sandbox.after == 0) {
      out << "before the first start";
    } else {
      out << "after " << sandbox.after << (sandbox.after == 1 ? " start" : " starts");
    }
    for (std::size_t call = 0; call < kSandboxedCalls; ++call) {
      out << (call == 0 ? ": " : ", ") << kSandboxedCallNames[call] << ' '
          << TextOf(kAnswers, sandbox.answers[call]);
    }
  }
  return out.str();
}

bool Sandbox::Refuses() const {
  return std::any_of(answers.begin(), answers.end(), [](int answer) { return answer != 0; });
}

// ---------------------------------------------------------------------------
// The kinds of command line, and what each must come to

namespace {

std::u16string Utf16(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

// Built by appending: GCC 12 takes a literal + string for an overlapping copy.
std::u16string Joined(std::initializer_list<std::u16string_view> pieces) {
  std::u16string joined;
  for (const std::u16string_view piece : pieces) {
    joined.append(piece);
  }
  return joined;
}

std::u16string Quoted(const std::filesystem::path& file) {
  return Joined({u"\"", Utf16(file.string()), u"\""});
}

// The arguments after the program's name: where the child reports, and what.
std::u16string ToReport(const std::filesystem::path& report) {
  return Joined({u" \"", Utf16(report.string()), u"\" inherited"});
}

// A bare name, found as execvp finds it: passed over in PATH entries where it
// is missing, that run through a file or are too long, or where it is denied;
// the first that is no program ends the search.
DWORD Searched(std::string_view name, const CallerState& state) {
  if (state.path_unset) {
    return ERROR_FILE_NOT_FOUND;  // the system's default search has none of ours
  }
  bool denied = false;
  for (const PathEntry entry : state.path) {
    if (entry == PathEntry::kChildDir && name == "test_child") {
      return kRuns;
    }
    if (entry == PathEntry::kProgramsDir) {
      if (name == "sal-text") {
        return ERROR_BAD_EXE_FORMAT;
      }
      denied = denied || name == "sal-denied" || name == "sal-dir";
    }
  }
  return denied ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
}

constexpr Kind kKinds[] = {
    {"the child", 6,
     [](const Fixtures& f, const std::u16string& to_report, Draws& draws) {
       std::u16string line =
           (draws.OneIn(2) ? Quoted(f.child) : Utf16(f.child.string())) + to_report;
       if (draws.OneIn(8)) {  // long, but not too long
         line.append(1, u' ').append(draws.Below(std::size_t{30000}), u'p');
       }
       return line;
     },
     [](const CallerState&) { return kRuns; }, false},
    {"the child by name", 2,
     [](const Fixtures&, const std::u16string& to_report, Draws&) {
       return u"test_child" + to_report;
     },
     [](const CallerState& state) { return Searched("test_child", state); }, false},
    {"a missing program", 1,
     [](const Fixtures& f, const std::u16string& to_report, Draws&) {
       return Quoted(f.missing) + to_report;
     },
     [](const CallerState&) { return ERROR_FILE_NOT_FOUND; }, false},
    {"a missing name", 1,
     [](const Fixtures&, const std::u16string& to_report, Draws&) {
       return u"sal-missing" + to_report;
     },
     [](const CallerState& state) { return Searched("sal-missing", state); }, false},
    {"a path through a file", 1,
     [](const Fixtures& f, const std::u16string& to_report, Draws&) {
       return Quoted(f.programs / "sal-text" / "below") + to_report;
     },
     [](const CallerState&) { return ERROR_PATH_NOT_FOUND; }, false},
    {"a directory", 1,
     [](const Fixtures& f, const std::u16string& to_report, Draws&) {
       return Quoted(f.programs / "sal-dir") + to_report;
     },
     [](const CallerState&) { return ERROR_ACCESS_DENIED; }, false},
    {"a directory by name", 1,
     [](const Fixtures&, const std::u16string& to_report, Draws&) {
       return u"sal-dir" + to_report;
     },
     [](const CallerState& state) { return Searched("sal-dir", state); }, false},
    {"a program without execute permission", 1,
     [](const Fixtures& f, const std::u16string& to_report, Draws&) {
       return Quoted(f.programs / "sal-denied") + to_report;
     },
     [](const CallerState&) { return ERROR_ACCESS_DENIED; }, false},
    {"a program without execute permission by name", 1,
     [](const Fixtures&, const std::u16string& to_report, Draws&) {
       return u"sal-denied" + to_report;
     },
     [](const CallerState& state) { return Searched("sal-denied", state); }, false},
    {"a text file with execute permission", 1,
     [](const Fixtures& f, const std::u16string& to_report, Draws&) {
       return Quoted(f.programs / "sal-text") + to_report;
     },
     [](const CallerState&) { return ERROR_BAD_EXE_FORMAT; }, false},
    {"a text file with execute permission by name", 1,
     [](const Fixtures&, const std::u16string& to_report, Draws&) {
       return u"sal-text" + to_report;
     },
     [](const CallerState& state) { return Searched("sal-text", state); }, false},
    {"a program open for writing", 1,
     [](const Fixtures& f, const std::u16string& to_report, Draws&) {
       return Quoted(f.busy) + to_report;
     },
     [](const CallerState&) { return ERROR_SHARING_VIOLATION; }, false},
    // ELOOP has no closer Windows code.
    {"a symbolic link to itself", 1,
     [](const Fixtures& f, const std::u16string& to_report, Draws&) {
       return Quoted(f.loop) + to_report;
     },
     [](const CallerState&) { return ERROR_GEN_FAILURE; }, false},
    {"a line of 32,767 characters or more", 1,
     [](const Fixtures& f, const std::u16string& to_report, Draws& draws) {
       std::u16string line = Quoted(f.child) + to_report + u" ";
       line.resize(32767 + draws.Below(std::size_t{100}), u'x');
       return line;
     },
     [](const CallerState&) { return ERROR_FILENAME_EXCED_RANGE; }, true},
    {"a lone surrogate", 1,
     [](const Fixtures& f, const std::u16string& to_report, Draws& draws) {
       const auto lone =
           static_cast<char16_t>((draws.OneIn(2) ? 0xD800 : 0xDC00) + draws.Below(0x400));
       switch (draws.Below(3)) {
         case 0:  // in the program's name
           return Joined({u"\"", Utf16(f.child.string()), {&lone, 1}, u"\"", to_report});
         case 1:  // in an argument
           return Joined({Quoted(f.child), to_report, u" a", {&lone, 1}, u"z"});
         default:  // last of all
           return Joined({Quoted(f.child), to_report, u" ", {&lone, 1}});
       }
     },
     [](const CallerState&) { return ERROR_NO_UNICODE_TRANSLATION; }, true},
    {"an empty or blank line", 1,
     [](const Fixtures&, const std::u16string&, Draws& draws) {
       const char16_t* const lines[] = {u"", u" ", u"\t", u"  \t "};
       return std::u16string(lines[draws.Below(std::size_t{4})]);
     },
     [](const CallerState&) { return ERROR_FILE_NOT_FOUND; }, true},
};

}  // namespace

const Kind& kTheChild = kKinds[0];

// What a start may answer in the trial's state, given the numbers free above
// the standard streams when the starts began. Its two handles need two, so
// with fewer it fails for want of descriptors; how many more it holds for a
// moment (a process descriptor, a pipe for the child's report) is the
// stand-in's own affair, so only a table with plenty of room must never
// refuse one. Another thread's start may hold as many meanwhile, and a thread
// that opens descriptors one more.
constexpr long kPlentyOfRoom = 16;

Allowed AllowedFor(const Kind& kind, const CallerState& state, long free_numbers, bool limited) {
  const DWORD outcome = kind.outcome(state);
  if (kind.told_by_the_line) {
    return {outcome, false};
  }
  if (free_numbers < 2) {
    return {ERROR_TOO_MANY_OPEN_FILES, false};
  }
  const bool may_lack = free_numbers < (state.second_starter ? 2 : 1) * kPlentyOfRoom +
                                           (state.opening_thread ? 1 : 0);
  return {limited ? ERROR_NOT_ENOUGH_MEMORY : outcome, may_lack};
}

// ---------------------------------------------------------------------------
// A trial's plan: the state and every start, drawn in the test's own process

TrialPlan DrawTrial(std::uint64_t seed, std::uint64_t index, const Fixtures& fixtures) {
  Draws draws(seed, index);
  TrialPlan plan{seed, index, DrawState(draws, fixtures), {}, {}, {}};
  // Built by appending, as Joined is: GCC 12 takes a literal + string here
  // for an overlapping copy.
  std::string prefix = "t";
  prefix.append(std::to_string(index)).append("-");
  const std::filesystem::path reports = fixtures.reports / prefix;
  plan.control = reports.string() + "control";
  const int count = 4 + draws.Below(13);
  // The filter comes before the first start, as in a program that sandboxes
  // itself at start-up, or after some, as in one that does once it has
  // initialised (the stand-in's probes of the kernel then lie behind it). A
  // later filter for the whole process is the starting thread's to install,
  // and would spread that thread's own refusal of new processes to all.
  Sandbox& sandbox = plan.state.sandbox;
  sandbox.after = draws.OneIn(2) ? 0 : 1 + draws.Below(static_cast<std::size_t>(count - 1));
  if (plan.state.process_limit == ProcessLimit::kThreadFiltered &&
      sandbox.scope == FilterScope::kProcess) {
    sandbox.after = 0;
  }
  for (int at = 0; at < count; ++at) {
    const Kind* kind = &Pick(draws, kKinds);
    if (kind->outcome(plan.state) == ERROR_SHARING_VIOLATION && !fixtures.busy_is_refused) {
      kind = &kTheChild;
    }
    StartPlan start{kind, {}, reports.string() + std::to_string(at), false, false, false};
    start.line = kind->line(fixtures, ToReport(start.report), draws);
    start.cancel_pending = plan.state.cancels && draws.OneIn(2);
    start.wait_on_thread = draws.OneIn(4);
    start.wait_twice = draws.OneIn(4);
    plan.starts.push_back(std::move(start));
  }
  const int others = plan.state.second_starter ? 2 + draws.Below(5) : 0;
  for (int at = 0; at < others; ++at) {
    const std::filesystem::path report = reports.string() + "b" + std::to_string(at);
    plan.others.push_back({&kTheChild, Quoted(fixtures.child) + ToReport(report), report, false,
                           draws.OneIn(4), draws.OneIn(4)});
  }
  // A caller short of descriptors for a few starts, that then raises its
  // limit again: no start made short of them may change how the later ones
  // go. Of a trial's 4 or more starts, at least one comes after the lift.
  if (plan.state.pressure != Pressure::kNone && draws.OneIn(2)) {
    plan.state.pressure_lifted_after = 1 + draws.Below(std::size_t{3});
  }
  return plan;
}

}  // namespace random_caller_state
