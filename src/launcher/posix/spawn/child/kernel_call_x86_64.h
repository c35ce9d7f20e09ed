#pragma once

// x86-64: the number in rax, the arguments in rdi, rsi, rdx and r10; the
// instruction clobbers rcx and r11.
#if !defined(__x86_64__)
#error "these are another architecture's instructions"
#endif
SALAM_CHILD_CODE inline long KernelInstruction(long number, long a, long b, long c, long d) {
  long result = 0;
  register long fourth asm("r10") = d;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(fourth)
               : "rcx", "r11", "memory");
  return result;
}
