// The program of the small product that the modes tests install: prints what its library says.
#include <cstdio>

extern "C" const char* tzmodes_greeting();

int main() {
  std::puts(tzmodes_greeting());
  return 0;
}
