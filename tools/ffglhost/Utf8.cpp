#include "ffglhost/Utf8.h"

namespace ffglhost {
namespace {

// The length (1 to 4) of the UTF-8 character whose first `available` bytes these are, when
// those bytes follow the rules of such a character; 0 when they begin none (a stray
// continuation byte, a byte never used, an overlong or surrogate form, a code point past
// U+10FFFF).
size_t CharLength(const unsigned char* s, size_t available) {
  const unsigned lead = s[0];
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < length && k < available; ++k) {
    if (s[k] < (k == 1 ? low : 0x80u) || s[k] > (k == 1 ? high : 0xBFu)) return 0;
  }
  return length;
}

}  // namespace

std::string ValidUtf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = CharLength(s + i, text.size() - i);
    if (length != 0 && length <= text.size() - i) {
      out.append(text, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

size_t Utf8CutLength(const char* text, size_t length) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  // The last character begins at most three bytes before the cut.
  for (size_t back = 1; back <= 3 && back <= length; ++back) {
    const unsigned char byte = s[length - back];
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: its lead is further back
    return CharLength(s + length - back, back) > back ? length - back : length;
  }
  return length;
}

}  // namespace ffglhost
