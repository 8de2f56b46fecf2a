#include <cstdio>

int main(int argc, char** argv) {
  (void)argv;
  std::puts("pelmora-cli: commands are being built");
  return argc > 1 ? 2 : 0;
}
