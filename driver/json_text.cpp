// JSON text that survives bytes which are not UTF-8 (see json_text.h).
#include <driver/json_text.h>

namespace taviro::driver {

namespace {

// The sequence starting at text[at]: its length and whether it is well-formed UTF-8. An ill-formed one
// is its maximal subpart (the lead byte and the continuation bytes that could still have completed it,
// at least one byte), which becomes one U+FFFD as the Unicode standard recommends and Python's
// errors="replace" does. The ranges of the second byte are RFC 3629's: E0 needs A0..BF (no overlong
// three-byte form), ED needs 80..9F (no surrogates), F0 needs 90..BF, F4 needs 80..8F (at most U+10FFFF).
struct Sequence {
  std::size_t length;
  bool wellFormed;
};

Sequence sequenceAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80)
    return {1, true};
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0)
      low = 0xA0;
    if (lead == 0xED)
      high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0)
      low = 0x90;
    if (lead == 0xF4)
      high = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (at + k >= text.size() || byte(at + k) < low || byte(at + k) > high)
      return {k, false};
    low = 0x80;
    high = 0xBF;
  }
  return {length, true};
}

bool isUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Sequence sequence = sequenceAt(text, at);
    if (!sequence.wellFormed)
      return false;
    at += sequence.length;
  }
  return true;
}

// True when some string of `json`, a key or a value, is not UTF-8.
bool holdsInvalidUtf8(const nlohmann::ordered_json& json) {
  if (json.is_string())
    return !isUtf8(json.get_ref<const std::string&>());
  if (json.is_object()) {
    for (auto it = json.begin(); it != json.end(); ++it) {
      if (!isUtf8(it.key()) || holdsInvalidUtf8(*it))
        return true;
    }
  } else if (json.is_array()) {
    for (const auto& element : json) {
      if (holdsInvalidUtf8(element))
        return true;
    }
  }
  return false;
}

// `json` with every string, keys included, passed through utf8Replaced.
nlohmann::ordered_json replacedStrings(const nlohmann::ordered_json& json) {
  if (json.is_string())
    return utf8Replaced(json.get_ref<const std::string&>());
  if (json.is_object()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (auto it = json.begin(); it != json.end(); ++it)
      out[utf8Replaced(it.key())] = replacedStrings(*it);
    return out;
  }
  if (json.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& element : json)
      out.push_back(replacedStrings(element));
    return out;
  }
  return json;
}

}  // namespace

std::string utf8Replaced(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Sequence sequence = sequenceAt(text, at);
    if (sequence.wellFormed)
      out.append(text.substr(at, sequence.length));
    else
      out += kReplacement;
    at += sequence.length;
  }
  return out;
}

std::string jsonText(nlohmann::ordered_json& json, int indent) {
  if (holdsInvalidUtf8(json)) {
    json = replacedStrings(json);
    if (json.is_object())
      json[kReplacedBytesKey] = true;
  }
  return json.dump(indent);
}

}  // namespace taviro::driver
