#pragma once

// s390x: the number in r1, the arguments in r2 to r5, the result in r2.
#if !defined(__s390x__)
#error "these are another architecture's instructions"
#endif
SALAM_CHILD_CODE inline long KernelInstruction(long number, long a, long b, long c, long d) {
  register long r1 asm("r1") = number;
  register long r2 asm("r2") = a;
  register long r3 asm("r3") = b;
  register long r4 asm("r4") = c;
  register long r5 asm("r5") = d;
  asm volatile("svc 0" : "+r"(r2) : "r"(r1), "r"(r3), "r"(r4), "r"(r5) : "memory");
  return r2;
}
