// The fixture vault that a token of this build carries in place of a service-account token:
// "ops_" followed by the base64url encoding of a JSON object, every member optional:
//
//   {
//     "secrets":      {"<reference>": "<secret text>", ...},
//     "errors":       {"<reference>": "<error type>", ...},
//     "failures":     {"<reference>": <core failure>, ...},
//     "init_failure": <core failure>,
//     "load_failure": "<text>",
//     "latency_ms":   <non-negative integer>
//   }
//
// A <core failure> is an object {"name": "...", "message": "..."} or a plain string. "ops_e30"
// is an empty vault. An object with a member of any other name is no fixture: service-account
// tokens are "ops_" and base64url of a JSON object too, with members of their own. Nor is JSON
// that nests objects and arrays more than 64 levels deep (the outermost object is level 1).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace op {

// A decoded fixture. Core failures are kept as the text the core reports them with: the
// object's JSON text, or the plain string as given.
struct fixture {
  std::map<std::string, std::string, std::less<>> secrets;
  std::map<std::string, std::string, std::less<>> errors;
  std::map<std::string, std::string, std::less<>> failures;
  std::optional<std::string> init_failure;
  std::optional<std::string> load_failure;
  std::chrono::milliseconds latency{0};
};

// The fixture carried in `token`, or nothing when the token carries none: no "ops_" prefix,
// bad base64url (padding optional), not JSON, nested too deep, not an object, a member of
// another name, or a member of the wrong type. The text that the token decodes to is
// overwritten before it is freed. The JSON library's own copies of its parts are freed
// unwiped: in the program, whose allocator zeroes every block freed through operator delete,
// they too are overwritten.
std::optional<fixture> parse_fixture_token(std::string_view token);

// A token carrying `json` as its fixture, for tests: "ops_" + base64url(json), unpadded.
// `json` is taken as given, valid or not.
std::string fixture_token(std::string_view json);

}  // namespace op
