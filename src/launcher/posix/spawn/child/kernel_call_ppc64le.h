#pragma once

// 64-bit POWER, little-endian: the number in r0, the arguments in r3 to r6,
// the result in r3. The kernel says an error not by the result's sign but
// by cr0's summary-overflow bit, with the errno value itself in r3: negated
// here, as every other architecture answers. The kernel may change r0 and
// r4 to r12, the condition fields cr0, cr1 and cr5 to cr7, ctr and xer.
#if !defined(__powerpc64__) || !defined(__LITTLE_ENDIAN__)
#error "these are another architecture's instructions"
#endif
SALAM_CHILD_CODE inline long KernelInstruction(long number, long a, long b, long c, long d) {
  register long r0 asm("r0") = number;
  register long r3 asm("r3") = a;
  register long r4 asm("r4") = b;
  register long r5 asm("r5") = c;
  register long r6 asm("r6") = d;
  asm volatile(
      "sc\n\t"
      "bns+ 1f\n\t"
      "neg 3, 3\n"
      "1:"
      : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5), "+r"(r6)
      :
      : "r7", "r8", "r9", "r10", "r11", "r12", "cr0", "cr1", "cr5", "cr6", "cr7", "ctr", "xer",
        "memory");
  return r3;
}
