// Test helper: a client whose batch answers are scripted and whose calls are recorded.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "op/client.h"

namespace resolver {

class scripted_client : public op::client, public op::secrets_api {
 public:
  using answer_fn = std::function<op::result<op::resolve_all_answer>(
      const op::context&, std::span<const std::string_view>)>;

  explicit scripted_client(answer_fn answer = nullptr) : answer_(std::move(answer)) {}

  op::secrets_api& secrets() override { return *this; }

  op::result<op::resolve_all_answer> resolve_all(const op::context& ctx,
                                                 std::span<const std::string_view> refs) override {
    calls.emplace_back(refs.begin(), refs.end());
    contexts.push_back(ctx);
    deadlines.push_back(ctx.deadline());
    live_during_call.push_back(!ctx.err().has_value());
    if (answer_) return answer_(ctx, refs);
    return op::resolve_all_answer{};
  }

  std::vector<std::vector<std::string>> calls;  // the references of each call
  std::vector<op::context> contexts;            // to see later whether each was released
  std::vector<std::optional<op::clock::time_point>> deadlines;
  std::vector<bool> live_during_call;

 private:
  answer_fn answer_;
};

}  // namespace resolver
