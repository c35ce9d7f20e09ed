#pragma once

// 64-bit RISC-V: the number in a7, the arguments in a0 to a3, the result in
// a0.
#if !defined(__riscv) || __riscv_xlen != 64
#error "these are another architecture's instructions"
#endif
SALAM_CHILD_CODE inline long KernelInstruction(long number, long a, long b, long c, long d) {
  register long a7 asm("a7") = number;
  register long a0 asm("a0") = a;
  register long a1 asm("a1") = b;
  register long a2 asm("a2") = c;
  register long a3 asm("a3") = d;
  asm volatile("ecall" : "+r"(a0) : "r"(a7), "r"(a1), "r"(a2), "r"(a3) : "memory");
  return a0;
}
