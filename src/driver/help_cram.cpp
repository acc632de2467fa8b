// The "cram_read_options" and "cram_write_options" help topics: the key=value options
// that --cram_read_options and the CRAM writers accept. Registered as placeholders: the
// CRAM unit's own topics of the same names win, whichever file initialises first.
#include <cstdio>

#include "base/help_topics.h"

namespace galvorin {
namespace {

void printCramOptions(bool read) {
  fprintf(stderr, "supported cram %s options as key/value pairs, separated by \",\":\n", read ? "read" : "write");
  if (read) {
    fprintf(stderr, "  decode_md:   1/0 (default: 1)\n");
  } else {
    fprintf(stderr, "  compressor: gzip, bzip2, lzma, rans (default: gzip)\n");
    fprintf(stderr, "  version:     2.1, 3.0 (default: 3.0)\n");
  }
}

void cramReadOptionsHelp(int, char**) { printCramOptions(true); }
void cramWriteOptionsHelp(int, char**) { printCramOptions(false); }

const HelpTopicRegistrar kCramRead("cram_read_options", cramReadOptionsHelp, RegistrationRank::kPlaceholder);
const HelpTopicRegistrar kCramWrite("cram_write_options", cramWriteOptionsHelp, RegistrationRank::kPlaceholder);

}  // namespace
}  // namespace galvorin
