#pragma once

#include <type_traits>

// One call of the kernel's, by its number, made by the child's own
// instructions rather than through a function of the C library's, which a
// preloaded library or an auditor could wrap. One file an architecture,
// CMake choosing the one whose instructions its compiler takes
// (kernel_call_*.h); elsewhere the child makes the C library's calls.
#include SALAM_KERNEL_CALL

// An argument as the kernel takes it, in a register: a number, or an
// address.
template <typename Argument>
SALAM_CHILD_CODE inline long KernelArgument(Argument argument) {
  if constexpr (std::is_pointer_v<Argument> || std::is_null_pointer_v<Argument>) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the kernel takes addresses so
    return reinterpret_cast<long>(argument);
  } else {
    return static_cast<long>(argument);
  }
}

// What the call returns: the kernel answers an error as its negated errno
// value, from -4095 up. errno is left alone: it is the C library's. The
// arguments not given are zero, each passed on its own: an array of them
// is one that some compilers fill by a call of memset.
SALAM_CHILD_CODE inline long KernelCallOf(long number, long a = 0, long b = 0, long c = 0,
                                          long d = 0) {
  return KernelInstruction(number, a, b, c, d);
}

template <typename... Arguments>
SALAM_CHILD_CODE inline long KernelCall(long number, Arguments... arguments) {
  static_assert(sizeof...(arguments) <= 4, "the child's calls take at most four arguments");
  return KernelCallOf(number, KernelArgument(arguments)...);
}
