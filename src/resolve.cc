/*
 * Builds the reply to one request: each reference is screened first, and one that fails goes into
 * errors as "parsing". The rest go to the client in a single resolve_all call under a deadline. A
 * failed call sets the reply's one error while keeping the screening errors; otherwise each
 * entry's key and its secret or error type move into the reply's store, and the maps view them
 * there.
 */
#include "resolve.h"

#include <utility>
#include <vector>

#include "call_deadline.h"
#include "classify.h"

namespace resolver {
namespace {

constexpr std::string_view kParsing = "parsing";

// The count limit follows acceptance order: once kMaxAccepted references have passed, every later
// one is rejected, even a well-formed one.
bool passes_screening(std::string_view ref, std::size_t accepted_before) {
  return ref.starts_with("op://") && ref.size() <= kMaxReferenceBytes &&
         accepted_before < kMaxAccepted;
}

}  // namespace

reply resolve(const op::context& ctx, op::client& client, std::int64_t id,
              std::span<const std::string_view> refs) {
  reply r;
  r.id = id;
  std::vector<std::string_view> accepted;
  accepted.reserve(refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (passes_screening(refs[i], accepted.size())) {
      accepted.push_back(refs[i]);
      continue;
    }
    // At most every reference from here on is rejected, and a big request rejects most.
    if (r.errors.empty()) r.errors.reserve(refs.size() - i);
    r.errors.put(refs[i], kParsing);
  }
  if (accepted.empty()) return r;

  op::deadline_scope deadline(ctx, kCallTimeout);
  op::result<op::resolve_all_answer> answer =
      client.secrets().resolve_all(deadline.ctx(), accepted);
  if (!answer.ok()) {
    r.error = classify(answer.err());
    return r;
  }
  auto& entries = answer.value().entries;
  while (!entries.empty()) {
    // Extracting the node lets the key and the secret be moved out of the answer rather than
    // copied.
    auto node = entries.extract(entries.begin());
    op::resolve_entry& entry = node.mapped();
    if (entry.content) {
      const std::string_view key = r.store.keep(std::move(node.key()));
      r.values.put(key, r.store.keep(std::move(entry.content->secret)));
    } else if (entry.error) {
      const std::string_view key = r.store.keep(std::move(node.key()));
      r.errors.put(key, r.store.keep(std::move(entry.error->type)));
    }
  }
  return r;
}

}  // namespace resolver
