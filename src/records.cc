#include "records.h"

#include <algorithm>

namespace resolver {

void text_map::put(std::string_view key, std::string_view value) {
  if (sorted_ && !entries_.empty() && !(entries_.back().key < key)) sorted_ = false;
  entries_.push_back({key, value});
}

std::span<const text_map::entry> text_map::entries() const {
  if (!sorted_) {
    // std::string_view compares bytes as unsigned, as the host expects. The stable sort keeps
    // puts of one key in order, so the last of each run is the one that stays.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const entry& a, const entry& b) { return a.key < b.key; });
    auto out = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (std::next(it) != entries_.end() && std::next(it)->key == it->key) continue;
      *out++ = *it;
    }
    entries_.erase(out, entries_.end());
    sorted_ = true;
  }
  return entries_;
}

}  // namespace resolver
