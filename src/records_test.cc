/*
 * Tests text_map and text_store: compile-time checks that put() refuses a temporary string as key
 * or value, and runtime checks of sorted output, last-put-wins replacement, the empty map and the
 * fixed addresses of kept texts.
 */
#include "records.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace resolver {
namespace {

// A map views what it is handed, so a key or value that dies with the call must not compile.
template <class Key, class Value>
concept can_put = requires(text_map& m, Key&& key, Value&& value) {
  // Forwarding keeps each argument's value category, so a temporary string reaches the deleted
  // overloads and the requirement fails.
  m.put(std::forward<Key>(key), std::forward<Value>(value));
};
static_assert(can_put<const std::string&, const std::string&>);
static_assert(can_put<std::string&, std::string_view>);
static_assert(can_put<std::string_view, std::string_view>);
// A character pointer matches no deleted template, which needs a basic_string to deduce from, and
// converts to a view.
static_assert(can_put<const char*, const char*>);
// A temporary string binds to the deleted const&& overloads, which beat the conversion to a view.
static_assert(!can_put<std::string, std::string_view>);
static_assert(!can_put<std::string_view, std::string>);
static_assert(!can_put<std::string, std::string>);
static_assert(!can_put<const std::string, const char*>);
static_assert(!can_put<const char*, const std::string>);

// Renders each entry as key=value in the order entries() gives, so one comparison covers sorting
// and the dropping of repeated keys.
std::vector<std::string> flat(const text_map& m) {
  std::vector<std::string> out;
  for (const auto& e : m.entries()) out.push_back(std::string(e.key) + "=" + std::string(e.value));
  return out;
}

TEST(text_map, last_put_of_a_key_wins_and_keys_come_out_sorted) {
  text_map m;
  m.put("b", "1");
  m.put("a", "1");
  m.put("b", "2");
  m.put("a", "2");
  m.put("c", "1");
  m.put("a", "3");
  EXPECT_EQ(flat(m), (std::vector<std::string>{"a=3", "b=2", "c=1"}));
  // After the read the map is sorted; this put of "b" lands after "c", clears the sorted flag, and
  // the next read sorts again and drops the older "b".
  m.put("b", "4");  // puts after a read still replace
  EXPECT_EQ(flat(m), (std::vector<std::string>{"a=3", "b=4", "c=1"}));
}

TEST(text_map, empty_until_first_put) {
  text_map m;
  EXPECT_TRUE(m.empty());
  EXPECT_TRUE(m.entries().empty());
  m.put("", "");
  EXPECT_FALSE(m.empty());
  EXPECT_EQ(flat(m), (std::vector<std::string>{"="}));
}

TEST(text_store, kept_texts_stay_put_when_the_store_grows_or_moves) {
  text_store store;
  const std::string_view small = store.keep("short");
  const std::string_view big = store.keep(std::string(100, 'x'));
  // A thousand more texts grow the deque, and then the store is moved; "short" sits inside its
  // string object, so its view stays valid only because deque elements never move.
  for (int i = 0; i < 1000; ++i) store.keep(std::to_string(i));
  text_store moved = std::move(store);
  EXPECT_EQ(small, "short");
  EXPECT_EQ(big, std::string(100, 'x'));
}

}  // namespace
}  // namespace resolver
