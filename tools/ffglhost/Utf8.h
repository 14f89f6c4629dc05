#pragma once

// Text a plugin publishes is bytes in whatever encoding it was built with (plugins built on
// Windows use their code page); what the host prints as JSON must be UTF-8.

#include <cstddef>
#include <string>

namespace ffglhost {

// The text with every byte that is not part of a valid UTF-8 character replaced by U+FFFD.
std::string ValidUtf8(const std::string& text);

// How many of the first `length` bytes of text to keep when the text was cut after them, so
// that the cut does not end inside a UTF-8 character (an unfinished one is dropped).
size_t Utf8CutLength(const char* text, size_t length);

}  // namespace ffglhost
