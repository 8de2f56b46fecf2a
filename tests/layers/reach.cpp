// Compiled by the layer tests (tests/CMakeLists.txt) with one library's include path only:
// PELMORA_REACH names the header it tries to reach.
#include PELMORA_REACH

int main() {
  return 0;
}
