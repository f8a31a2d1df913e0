#include "op/client.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "memory/wipe.h"
#include "op/core.h"
#include "op/shallow_json.h"

namespace op {

namespace {

// Held around every call into the core, from its start to its end.
std::mutex core_lock;

// A core failure text read as an error: an object's "message" (empty when it has none), of
// kind rate_limited when the object's "name" is "RateLimitExceeded"; any other text, an object
// nested too deep to read included, as is.
error failure_from_core(const std::string& text) {
  try {
    const std::optional<nlohmann::json> parsed = parse_shallow_json(text);
    if (parsed && parsed->is_object()) {
      const nlohmann::json& j = *parsed;
      std::string message;
      if (auto it = j.find("message"); it != j.end() && it->is_string()) {
        message = it->get<std::string>();
      }
      auto name = j.find("name");
      const bool rate_limited = name != j.end() && name->is_string() &&
                                name->get_ref<const std::string&>() == "RateLimitExceeded";
      return error(std::move(message), rate_limited ? error_kind::rate_limited : error_kind::plain);
    }
  } catch (...) {
    // Read as plain text below.
  }
  return error(text);
}

class core_secrets final : public secrets_api {
 public:
  explicit core_secrets(std::shared_ptr<const core::registration> reg) : reg_(std::move(reg)) {}

  result<resolve_all_answer> resolve_all(const context& ctx,
                                         std::span<const std::string_view> refs) override {
    try {
      core::outcome<resolve_all_answer> out;
      {
        std::lock_guard<std::mutex> lock(core_lock);
        out = core::resolve_all(ctx, *reg_, refs);
      }
      if (auto* failure = std::get_if<std::string>(&out)) return failure_from_core(*failure);
      return std::move(std::get<resolve_all_answer>(out));
    } catch (...) {
      return error("the client library failed unexpectedly");
    }
  }

 private:
  std::shared_ptr<const core::registration> reg_;
};

class core_client final : public client {
 public:
  // Copies `cfg`: a move would leave a short token behind in the moved-from string's own buffer.
  core_client(const config& cfg, std::shared_ptr<const core::registration> reg)
      : cfg_(cfg), secrets_(std::move(reg)) {}
  ~core_client() override { mem::wipe(&cfg_.service_account_token); }

  secrets_api& secrets() override { return secrets_; }

 private:
  config cfg_;
  core_secrets secrets_;
};

}  // namespace

std::optional<error> apply(const option& opt, config* cfg) {
  try {
    if (const auto* token = std::get_if<token_option>(&opt)) {
      // Assigning over the old token could free its buffer, or leave its tail in place.
      mem::wipe(&cfg->service_account_token);
      cfg->service_account_token = token->token;
    } else if (const auto* integration = std::get_if<integration_option>(&opt)) {
      cfg->integration_name = integration->name;
      cfg->integration_version = integration->version;
    }
    return std::nullopt;
  } catch (...) {
    return error("the client library failed unexpectedly");
  }
}

result<std::unique_ptr<client>> new_client(const context& ctx, std::span<const option> options) {
  try {
    config cfg;
    // The client gets a copy of its own; this one is overwritten on every way out.
    const mem::wipe_at_scope_end wipe_token(&cfg.service_account_token);
    for (const option& opt : options) {
      if (std::optional<error> e = apply(opt, &cfg)) return std::move(*e);
    }
    core::outcome<std::shared_ptr<const core::registration>> reg;
    {
      std::lock_guard<std::mutex> lock(core_lock);
      if (std::optional<std::string> failure = core::load(cfg.service_account_token)) {
        return error("failed to initialize plugin: " + *failure);
      }
      reg = core::register_client(ctx, cfg);
    }
    if (auto* failure = std::get_if<std::string>(&reg)) {
      error inner = failure_from_core(*failure);
      std::string text = "error initializing client: " + inner.text();
      return error::wrapping(std::move(text), {std::move(inner)});
    }
    return std::unique_ptr<client>(std::make_unique<core_client>(
        cfg, std::move(std::get<std::shared_ptr<const core::registration>>(reg))));
  } catch (...) {
    return error("the client library failed unexpectedly");
  }
}

}  // namespace op
