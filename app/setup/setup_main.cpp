#include <cstdio>

int main() {
  std::fputs("tarnley-setup: nothing to do yet\n", stderr);
  return 1;
}
