#include "memory/freed_block.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <vector>

namespace mem {
namespace {

constexpr unsigned char kMark = 0xa5;

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// Fresh anonymous pages, none of them written yet, unmapped when it goes.
class mapped_pages {
 public:
  explicit mapped_pages(std::size_t pages) : size_(pages * kPage) {
    void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) base_ = static_cast<unsigned char*>(p);
#if defined(MADV_NOHUGEPAGE)
    // Written pages stay single pages, so that writing one does not bring in its neighbours.
    if (base_ != nullptr) ::madvise(base_, size_, MADV_NOHUGEPAGE);
#endif
  }
  ~mapped_pages() {
    if (base_ != nullptr) ::munmap(base_, size_);
  }
  mapped_pages(const mapped_pages&) = delete;
  mapped_pages& operator=(const mapped_pages&) = delete;

  unsigned char* base() const { return base_; }
  std::size_t size() const { return size_; }

 private:
  const std::size_t size_;
  unsigned char* base_ = nullptr;
};

// How many bytes of [p, p + n) differ from `value`.
std::size_t count_other_than(const unsigned char* p, std::size_t n, unsigned char value) {
  return static_cast<std::size_t>(
      std::count_if(p, p + n, [&](unsigned char c) { return c != value; }));
}

// Blocks of marked bytes that lie a page into a marked mapping, starting `begin` bytes and ending
// `end` bytes past a page boundary: every byte of the block is overwritten, and not one byte of
// the mapping around it.
TEST(overwrite_freed_block, overwrites_every_byte_of_the_block_and_none_around_it) {
  const struct {
    const char* name;
    std::size_t begin;
    std::size_t end;
  } cases[] = {
      {"below the large-block size", 100, 100 + 262143},
      {"whole pages", 0, 64 * kPage},  // with 4 KiB pages, the least that counts as large
      {"ending on a page boundary", 100, 65 * kPage},
      {"starting on a page boundary", 0, 64 * kPage + 300},
      {"parts of pages at both ends", 100, 64 * kPage + 300},
      {"one byte of a page at both ends", kPage - 1, 65 * kPage + 1},
      {"the pages of one call to mincore", 0, 4096 * kPage},
      {"more pages than one call to mincore covers", 100, 4099 * kPage + 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mapped_pages mapping(c.end / kPage + 3);
    ASSERT_NE(mapping.base(), nullptr);
    std::fill_n(mapping.base(), mapping.size(), kMark);
    unsigned char* const block = mapping.base() + kPage + c.begin;
    const std::size_t n = c.end - c.begin;
    unsigned char* const after = block + n;

    overwrite_freed_block(block, n);

    EXPECT_EQ(count_other_than(block, n, 0), 0u);
    EXPECT_EQ(block[-1], kMark);
    EXPECT_EQ(after[0], kMark);
    EXPECT_EQ(count_other_than(mapping.base(), kPage + c.begin, kMark), 0u) << "before the block";
    EXPECT_EQ(count_other_than(after, mapping.base() + mapping.size() - after, kMark), 0u)
        << "after the block";
  }
}

// A large block most of whose pages were never written: those stay out of memory, and the
// written ones are overwritten.
TEST(overwrite_freed_block, leaves_the_pages_not_in_memory_out) {
  mapped_pages mapping(66);
  ASSERT_NE(mapping.base(), nullptr);
  unsigned char* const block = mapping.base() + kPage + 100;
  const std::size_t n = 64 * kPage;
  // Pages 0, 10 and 63 of the block, which lie over two pages of the mapping each.
  for (const std::size_t i : {0, 10, 63}) std::fill_n(block + i * kPage, kPage, kMark);
  const std::set<std::size_t> written = {1, 2, 11, 12, 64, 65};

  overwrite_freed_block(block, n);

#if defined(__APPLE__)
  std::vector<char> in_memory(mapping.size() / kPage);
#else
  std::vector<unsigned char> in_memory(mapping.size() / kPage);
#endif
  ASSERT_EQ(::mincore(reinterpret_cast<char*>(mapping.base()), mapping.size(), in_memory.data()),
            0);
  for (std::size_t i = 0; i < in_memory.size(); ++i) {
    EXPECT_EQ((in_memory[i] & 1) != 0, written.count(i) == 1) << "page " << i << " of the mapping";
  }
  EXPECT_EQ(count_other_than(block, n, 0), 0u);
}

}  // namespace
}  // namespace mem
