/* The least a C program can do to greet and read a number: the yardstick for
   the program's start-up cost. */
#include <stdio.h>

int main(void) {
  int i;
  fputs("Salam dunya\n", stdout);
  return scanf("%d", &i) == 1 ? 0 : 0;
}
