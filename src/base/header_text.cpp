/*
 * Makes free text fit for header records by masking, escaping or quoting.
 */
#include "base/header_text.h"

#include "base/text.h"

namespace galvorin {

std::string headerCommandLine(const std::string& text) { return showControlChars(maskCredentials(text)); }

std::string quotedHeaderValue(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // The text a"b becomes "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace galvorin
