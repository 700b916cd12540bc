/* The startup baseline: a statically linked hello-world. */
#include <stdio.h>

int main(void) {
  puts("hello, world");
  return 0;
}
