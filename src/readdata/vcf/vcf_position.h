// Reading POS and INFO END of a VCF data line as 64-bit numbers, so that a value the
// 32-bit record model cannot hold is seen and refused instead of being cut by a cast.
#pragma once

#include <cstdint>

namespace galvorin {

// The largest POS or END a record holds.
constexpr int64_t kMaxVcfPosition = INT32_MAX;

enum class VcfNumber { kOk, kNotNumber, kTooLarge };

// The decimal number (optional sign) at the start of text; kNotNumber with 0 when
// there are no digits, kTooLarge (value saturated to kMaxVcfPosition + 1) when it is
// above kMaxVcfPosition. Stops at the first non-digit.
VcfNumber readVcfNumber(const char* text, int64_t* value);

// The text after "END=" of the last INFO item END (at the column's start or after a
// ';'), or null. `info` is NUL- or TAB-terminated.
const char* findInfoEnd(const char* info);

}  // namespace galvorin
