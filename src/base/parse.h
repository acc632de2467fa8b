// Strict value conversions and splitting of list and key=value texts.
//
// The conversions return 0 on success, 22 (EINVAL) when the text holds no number and
// 34 (ERANGE) when the value is out of range (the out value is then clamped as each
// function says). Integers take an optional sign, "0x" hexadecimal or a leading "0"
// octal; trailing characters after the number are ignored. They never throw; callers
// turn the codes into their messages ("%s: Invalid %s value %s\n").
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace galvorin {

constexpr int kParseOk = 0;
constexpr int kParseNoNumber = 22;
constexpr int kParseRange = 34;

// "true"/"false" in any case; anything else is 22 with *out unchanged.
int parseBool(const char* text, bool* out);
// Out of range: INT_MIN / INT_MAX.
int parseInt(const char* text, int* out);
// Out of [*lo, *hi]: the bound crossed.
int parseIntInRange(const char* text, const int* lo, const int* hi, int* out);
// Out of range (negative texts included): 4294967295.
int parseUInt(const char* text, unsigned* out);
int parseUIntInRange(const char* text, const unsigned* lo, const unsigned* hi, unsigned* out);
// Out of range: the saturated value.
int parseLong(const char* text, long* out);
int parseLongInRange(const char* text, const long* lo, const long* hi, long* out);
// Negative texts: 0 with 34.
int parseULong(const char* text, unsigned long* out);
int parseULongInRange(const char* text, const unsigned long* lo, const unsigned long* hi, unsigned long* out);
// Out of range (infinity included): -DBL_MAX / DBL_MAX; underflow: 0 with 34.
int parseDouble(const char* text, double* out);
int parseDoubleInRange(const char* text, const double* lo, const double* hi, double* out);

// Appends the pieces between occurrences of `separator`; empty inner pieces are kept,
// an empty last piece is not ("a,,b," gives a, "", b).
void tokenize(const char* text, const char* separator, std::vector<std::string>& out);
// The same in place: NUL over the first byte of each separator, pointers into text.
void tokenizeInPlace(char* text, const char* separator, std::vector<char*>& out);
// head := text before the first separator, tail := after it; none: head := text, tail := "".
void splitAtFirst(const char* text, const char* separator, std::string& head, std::string& tail);
// In place: returns the separator length, or 0 (tail := null) without an occurrence.
size_t splitAtFirstInPlace(char* text, const char* separator, char** head, char** tail);
// Pieces as tokenize, each split at its first key separator; duplicates kept in order.
void parseKeyValueList(const char* text, const char* separator, const char* keySeparator,
                       std::vector<std::pair<std::string, std::string>>& out);
// The same pieces by key; a later piece replaces an earlier value.
void parseKeyValueMap(const char* text, const char* separator, const char* keySeparator,
                      std::map<std::string, std::string>& out);

}  // namespace galvorin
