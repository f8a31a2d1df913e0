// Test helpers: the shapes of tokens that the stand-in must refuse to read as fixtures.
#pragma once

#include <string>

namespace op::testing_tokens {

// The members a real service-account token carries, with made-up values.
inline const std::string kServiceAccountJson = R"({
  "signInAddress": "https://my.example.com",
  "email": "abcdefghijk@serviceaccounts.example.com",
  "secretKey": "A3-ABCDEF-GHIJKL-MNOPQ-RSTUV-WXYZ2-34567",
  "deviceUuid": "abcdefghijklmnopqrstuvwxyz",
  "muk": {"alg": "A256GCM", "ext": true, "k": "c2VjcmV0", "key_ops": ["decrypt", "encrypt"]},
  "srpX": "0123456789abcdef0123456789abcdef"
})";

// `levels` arrays, each inside the one before.
inline std::string nested_arrays(int levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

}  // namespace op::testing_tokens
