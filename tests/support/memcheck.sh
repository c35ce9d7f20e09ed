#!/usr/bin/env bash
# memcheck.sh PROGRAM [ARGS...]: runs PROGRAM under valgrind's memcheck and
# fails when memcheck finds a memory error in PROGRAM or in any copy of it
# that a fork made, when PROGRAM ends with a block definitely lost, or with a
# descriptor open that it did not inherit. A copy's leaks do not count: a
# copy of a threaded process has none of the other threads, and what only
# they pointed to reads as lost when the copy ends. Valgrind 3.19 only lists such
# descriptors (--track-fds=yes; --track-fds=error came later), so the list
# is read here. What PROGRAM starts runs natively from its exec on: valgrind
# does not follow it. VALGRIND names the valgrind to run, if not the first
# on PATH.
set -uo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/memcheck.XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/log

# Valgrind 3.19 reads mount's file system type as a string even when it is
# null, as it is for a change of propagation (mount(NULL, "/", NULL,
# MS_REC | MS_PRIVATE, NULL)), which the kernel takes.
cat >"$work/known.supp" <<'EOF'
{
   mount-changing-propagation-names-no-type
   Memcheck:Param
   mount(type)
   fun:mount
}
EOF

# Valgrind runs the C and C++ libraries' freeing of their own memory in
# every process that ends, even by _exit. A child that a start made as a
# copy of a threaded caller, and whose exec failed, would wait there forever
# for a lock that another thread held at the copy; natively, _exit frees
# nothing. Without it, what those libraries keep is still reachable, not
# lost.
#
# One log for every process: a copy made by fork writes to it too, each
# line led by the writer's pid. The program's own lines come first, before
# it can have forked. With nouserintercepts, a test that replaces operator
# new to count allocations keeps its own, rather than memcheck's standing in
# for it while its operator delete (inlined by the compiler) calls free().
"${VALGRIND:-valgrind}" --tool=memcheck --log-file="$log" --error-exitcode=99 \
  --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=none \
  --track-fds=yes --run-libc-freeres=no --run-cxx-freeres=no --suppressions="$work/known.supp" \
  --soname-synonyms=somalloc=nouserintercepts "$@"
status=$?
# No log: valgrind could not start the program, and has said why.
[ -f "$log" ] || exit "$status"

# One line for each process whose errors were counted ("errors PID"), for
# the program's lost blocks ("lost PID"), and for each descriptor the program
# left open that it did not have from its parent ("open PID N: what"). Each listed descriptor is followed by where
# it was opened, or by the line that says it was inherited.
findings=$(awk '
  function judge() { if (listed != "") print "open " top " " listed; listed = "" }
  match($0, /^==[0-9]+== /) {
    pid = substr($0, 3, RLENGTH - 5)
    text = substr($0, RLENGTH + 1)
    if (top == "") top = pid
    if (text ~ /^ERROR SUMMARY: [1-9]/) print "errors " pid
    if (pid != top) next
    if (text ~ /^ *definitely lost: [1-9]/) print "lost " pid
    if (listed != "" && text ~ /^ *<inherited from parent>/) listed = ""
    judge()
    if (text ~ /^Open file descriptor [0-9]+/) listed = substr(text, 22)
  }
  END { judge() }' "$log")

if [ -n "$findings" ]; then
  echo "memcheck: $(wc -l <<<"$findings") finding(s):" >&2
  sed 's/^/memcheck:   /' <<<"$findings" >&2
  # The whole report of each process named: its errors, and its descriptors.
  pids=$(cut -d ' ' -f 2 <<<"$findings" | sort -u | paste -sd '|')
  grep -E "^==($pids)== " "$log" >&2
  ((status != 0)) || status=1
fi
exit "$status"
