// Text and encoding helpers shared by the HTTP client, request signing and the
// option and model-file code. All of them take and return byte strings and keep no
// state; the digests and Base64 go through OpenSSL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace galvorin {

// Standard Base64. Without singleLine a newline follows every 64 output characters
// and ends the text (the PEM line form).
std::string base64_encode(const void* bytes, size_t length, bool singleLine);
std::string base64_encode_line(const void* bytes, size_t length);
// Decodes into `bytes`, which is resized to text.size() (never shrunk to the result);
// returns the number of bytes decoded, or -1 on malformed input.
int base64_decode(const std::string& text, std::vector<uint8_t>& bytes);
int base64_decode_line(const std::string& text, std::vector<uint8_t>& bytes);

// Two lower-case hex digits per byte, high nibble first.
std::string hexEncode(const std::string& bytes);
// Unreserved bytes (A-Z a-z 0-9 - . _ ~) stay; all others become %XX (upper case).
std::string percentEncode(const std::string& text);
// %XX (either case) becomes the byte; a '%' not followed by two hex digits is kept.
std::string percentDecode(const std::string& text);

std::string toLower(const std::string& text);
std::string toUpper(const std::string& text);
// Strips spaces and tabs at both ends.
std::string trim(const std::string& text);
std::string intToString(int n);

// Splits at every c; empty pieces are kept (also a trailing one); "" gives {""}.
std::vector<std::string> splitByChar(const std::string& text, char c);
// c goes before a piece only when the text built so far is non-empty.
std::string joinWithChar(const std::vector<std::string>& pieces, char c);

// Raw 32-byte digests; the list forms feed the items with "\n" between them.
std::string hmacSHA256(const std::string& key, const std::string& text);
std::string hmacSHA256(const std::string& key, const std::vector<std::string>& list);
std::string sha256(const std::string& text);
std::string sha256(const std::vector<std::string>& list);

// "a=1&b" style text; the first occurrence of a key wins; nothing is decoded.
void parseQueryString(const std::string& text, char separator, char equals,
                      std::map<std::string, std::string>& out);
// "key: value" lines with '#' comments; later keys replace earlier ones.
void parseKeyValueText(const std::string& text, std::map<std::string, std::string>& out);

// Every URL in `text` with its secrets hidden, for messages, logs and recorded command
// lines: the password of a user-info part becomes "***" (scheme://user:***@host/...),
// and so does the value of every query parameter that carries a signature, a
// credential or a token (X-Amz-Signature, X-Amz-Credential, X-Amz-Security-Token,
// X-Goog-Signature, X-Goog-Credential, Signature, AWSAccessKeyId, sig, token,
// access_token; names in any case). Everything else is kept byte for byte.
std::string maskCredentials(const std::string& text);

// True when `text` holds a control character (a byte below 0x20, tab included, or
// 0x7f): a value with one cannot be written into a one-line header record.
bool hasControlChar(const std::string& text);
// `text` with every control character shown as "\n", "\r", "\t" or "\xHH", for messages.
std::string showControlChars(const std::string& text);

}  // namespace galvorin
