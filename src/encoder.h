// Encoding answers as the exact bytes of one output line.
//
// Compact JSON; record members in declared order; map members sorted by the unsigned bytes of
// their keys. Texts are written as their UTF-8 bytes except: " and \ escaped; \b \t \n \f \r;
// other bytes below 0x20 as \u00xx in lower-case hex; < > & as \u003c \u003e \u0026; U+2028 and
// U+2029 as \u2028 and \u2029; and each byte that does not begin well-formed UTF-8 as \ufffd.
// The line ends in one line feed. Encoding never fails.
#pragma once

#include <string>
#include <string_view>

#include "records.h"

namespace resolver {

// Appends the line for `answer` to `out`: {"ready":true} or {"error":{...}}.
void encode(const handshake_answer& answer, std::string* out);

// Appends the line for `r` to `out`: {"id":...,"values":{...},"errors":{...},"error":{...}}.
void encode(const reply& r, std::string* out);

// Appends `text` as a JSON string, quotes included.
void append_json_string(std::string_view text, std::string* out);

}  // namespace resolver
