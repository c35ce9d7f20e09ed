#pragma once

// 32-bit ARM, EABI: the number in r7, the arguments in r0 to r3, the
// result in r0. Thumb code may keep its frame pointer in r7, which the
// compiler then will not hand to an asm: the number goes in by way of ip
// (r12, free across any call), and r7 is given back after.
#if !defined(__arm__) || !defined(__ARM_EABI__)
#error "these are another architecture's instructions"
#endif
SALAM_CHILD_CODE inline long KernelInstruction(long number, long a, long b, long c, long d) {
  register long r0 asm("r0") = a;
  register long r1 asm("r1") = b;
  register long r2 asm("r2") = c;
  register long r3 asm("r3") = d;
  register long ip asm("ip") = number;
  asm volatile(
      "push {r7}\n\t"
      "mov r7, ip\n\t"
      "svc #0\n\t"
      "pop {r7}"
      : "+r"(r0), "+r"(ip)
      : "r"(r1), "r"(r2), "r"(r3)
      : "memory");
  return r0;
}
