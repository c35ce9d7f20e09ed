#pragma once

// 32-bit x86: the number in eax, the arguments in ebx, ecx, edx and esi,
// through the interrupt that every kernel that runs 32-bit code takes.
#if !defined(__i386__)
#error "these are another architecture's instructions"
#endif
SALAM_CHILD_CODE inline long KernelInstruction(long number, long a, long b, long c, long d) {
  long result = 0;
  asm volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b), "d"(c), "S"(d) : "memory");
  return result;
}
