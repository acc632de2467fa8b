// Command lines and other free text as values of one-line header records: a VCF
// command-line record, a BAM @PG CL, the first line of a metrics table.
#pragma once

#include <string>

namespace galvorin {

// A command line as it goes into any header record: URL secrets masked as by
// maskCredentials, and each control character of an argument (the tab of a read
// group written for an aligner) shown as the two characters "\t", "\n", "\r" or as
// "\xHH" (showControlChars), so that the record neither leaks a credential nor breaks
// its line and no run is refused for the characters of its own arguments. Every
// writer of a command line goes through here.
std::string headerCommandLine(const std::string& text);

// `text` as a double-quoted VCF header value: '"' and '\' escaped with a backslash,
// so that the value cannot end early.
std::string quotedHeaderValue(const std::string& text);

}  // namespace galvorin
