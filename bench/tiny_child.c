/* The smallest child there is: it only ends. Linked statically, so that a
   launch measures process creation rather than dynamic loading. */
int main(void) { return 0; }
