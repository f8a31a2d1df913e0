// The records of the host protocol: what the host sends, what the program answers.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace resolver {

// Owns texts that could not be viewed where they came from. A text it keeps stays at one
// address for as long as the store lives, moves of the store included.
class text_store {
 public:
  std::string_view keep(std::string text) {
    if (!texts_) texts_.emplace();
    return texts_->emplace_back(std::move(text));
  }

 private:
  std::optional<std::deque<std::string>> texts_;  // made on first use: most records need none
};

// A map from text to text whose entries come out sorted by the unsigned bytes of their keys,
// a key that begins a longer key first. The texts are views: their owner must outlive the map.
class text_map {
 public:
  struct entry {
    std::string_view key;
    std::string_view value;
  };

  // Puts `value` under `key`, replacing what an earlier put gave the same key.
  void put(std::string_view key, std::string_view value);

  // A key or value that dies with the call would leave the entry dangling: a temporary string
  // does not compile. (Templates, so that a pointer to characters still converts to a view.)
  template <class T, class A>
  void put(const std::basic_string<char, T, A>&& key, std::string_view value) = delete;
  template <class T, class A>
  void put(std::string_view key, const std::basic_string<char, T, A>&& value) = delete;
  template <class T, class A, class U, class B>
  void put(const std::basic_string<char, T, A>&& key,
           const std::basic_string<char, U, B>&& value) = delete;

  // Makes room for `n` puts in all, so that they need not grow the map step by step.
  void reserve(std::size_t n) { entries_.reserve(n); }

  bool empty() const { return entries_.empty(); }

  // One entry per key, sorted; the last put of each key wins.
  std::span<const entry> entries() const;

 private:
  // Puts are appended and sorted on first read.
  mutable std::vector<entry> entries_;
  mutable bool sorted_ = true;
};

// The first input line.
struct hello {
  std::string token;
  std::string version;
};

// Every later input line. The references view the line they were decoded from, or `store`
// where decoding changed their bytes: the line must outlive the record. Move-only.
struct request {
  request() = default;
  request(request&&) = default;
  request& operator=(request&&) = default;
  request(const request&) = delete;
  request& operator=(const request&) = delete;

  std::int64_t id = 0;
  std::vector<std::string_view> refs;
  text_store store;
};

// One error as the host sees it.
struct failure {
  std::string code;
  std::string message;
};

// The answer to one request. `values` and `errors` are written only when not empty, `error`
// only when present. Map texts view the request, `store` or static storage. Move-only.
struct reply {
  reply() = default;
  reply(reply&&) = default;
  reply& operator=(reply&&) = default;
  reply(const reply&) = delete;
  reply& operator=(const reply&) = delete;

  std::int64_t id = 0;
  text_map values;
  text_map errors;
  std::optional<failure> error;
  text_store store;
};

// The answer to the handshake: {"ready":true} without an error, {"error":...} with one.
struct handshake_answer {
  std::optional<failure> error;
};

}  // namespace resolver
