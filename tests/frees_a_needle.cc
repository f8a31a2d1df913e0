// Test tool: frees a block that still holds the first needle of FREE_SCANNER_NEEDLES, so that a
// test can see the scanner find what it looks for.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main() {
  const char* needles = std::getenv("FREE_SCANNER_NEEDLES");
  if (needles == nullptr) return 1;
  char* copy = ::strdup(needles);
  if (copy == nullptr) return 1;
  std::fputs(copy, stdout);
  std::free(copy);
  return 0;
}
