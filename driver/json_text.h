// JSON text that survives bytes which are not UTF-8. Species headings, paths and messages are copied
// into the summary as the user wrote them, and a Latin-1 "µ" is not UTF-8: JSON must be, so such bytes
// are written as U+FFFD and the document says so with "replacedBytes": true (absent when every string
// was valid). Readers of a summary go through utf8Replaced first, so that a file written by anything
// else (an older program, an editor) parses the same way instead of being discarded.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace taviro::driver {

// The key the summary gains when some of its strings held bytes that are not UTF-8.
inline constexpr const char* kReplacedBytesKey = "replacedBytes";

// `text` with every ill-formed UTF-8 sequence (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF) replaced by U+FFFD, one per maximal subpart as Python's errors="replace" does (a lone
// Latin-1 byte is one U+FFFD); well-formed text comes back unchanged.
std::string utf8Replaced(std::string_view text);

// `json` dumped with an indent of `indent`, as nlohmann's dump. When some string (key or value) is not
// UTF-8, `json` has its strings passed through utf8Replaced and, being an object, gains
// "replacedBytes": true as its last entry.
std::string jsonText(nlohmann::ordered_json& json, int indent);

}  // namespace taviro::driver
