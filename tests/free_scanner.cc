// Test tool for glibc: preloaded into a child process, it looks into every block that the child
// frees, just before it is freed, for any of the needles named in FREE_SCANNER_NEEDLES (one per
// line), and appends one line per find to the file FREE_SCANNER_REPORT. It allocates nothing.
#include <fcntl.h>
#include <malloc.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>

extern "C" void __libc_free(void* p);

namespace {

struct needle {
  const char* text;
  std::size_t size;
};

char needle_bytes[1 << 16];
needle needles[16];
int needle_count = 0;
int report_fd = -1;

__attribute__((constructor)) void start_scanning() {
  const char* listed = std::getenv("FREE_SCANNER_NEEDLES");
  const char* report = std::getenv("FREE_SCANNER_REPORT");
  if (listed == nullptr || report == nullptr) return;
  report_fd = ::open(report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (report_fd < 0) return;
  std::size_t size = ::strnlen(listed, sizeof needle_bytes - 1);
  ::memcpy(needle_bytes, listed, size);
  char* p = needle_bytes;
  char* const end = needle_bytes + size;
  while (p < end && needle_count < 16) {
    char* line_end = static_cast<char*>(::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (line_end == nullptr) line_end = end;
    if (line_end > p) needles[needle_count++] = {p, static_cast<std::size_t>(line_end - p)};
    p = line_end + 1;
  }
}

}  // namespace

extern "C" void free(void* p) {
  if (p != nullptr && report_fd >= 0) {
    const std::size_t size = ::malloc_usable_size(p);
    for (int i = 0; i < needle_count; ++i) {
      if (::memmem(p, size, needles[i].text, needles[i].size) == nullptr) continue;
      ssize_t ignored = ::write(report_fd, needles[i].text, needles[i].size);
      ignored = ::write(report_fd, "\n", 1);
      static_cast<void>(ignored);
    }
  }
  __libc_free(p);
}
