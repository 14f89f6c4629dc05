#pragma once

// Copies the visible part of the input into an echo slot.

namespace qelfx {

extern const char kEchoCopyFS[];

}  // namespace qelfx
