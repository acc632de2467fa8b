/*
 * Builds the command line of an algorithm run as header text and adds or drops header records in a
 * VCF header. The plain text is made first and quoted in a second step; the record function
 * expects that quoted value and puts quotes of its own only around the version and the date.
 */
#include "algo/command_line_header.h"

#include <ctime>

#include "algo/algo.h"
#include "base/header_text.h"
#include "base/text.h"
#include "readdata/reference/part_range.h"
#include "readdata/vcf/vcf_header.h"

namespace galvorin {
namespace {
const char kVersion[] = "galvorin-genomics-201808.05";
}

std::string commandLineText(const RunContext* context, int argc, char** argv) {
  // A null context adds nothing, so the text then starts with " --algo". argv is read from index
  // 0: a cmdline of "drv -r x" with argv {"A", "-q"} gives "drv -r x --algo A -q".
  std::string words = (context ? context->cmdline : std::string()) + " --algo";
  for (int i = 0; i < argc; ++i) words += std::string(" ") + argv[i];
  return headerCommandLine(words);
}

std::string quotedCommandLine(const RunContext* context, int argc, char** argv) {
  return quotedHeaderValue(commandLineText(context, argc, argv));
}

void addCommandLineRecord(VCFHeader& header, const std::string& algoName, const std::string& commandLine) {
  char date[32];
  const std::time_t now = std::time(nullptr);
  struct tm tmv;
  // UTC is needed because the format ends in a literal Z; the text takes 20 characters and a null,
  // well within the 32 bytes.
  gmtime_r(&now, &tmv);
  std::strftime(date, sizeof date, "%FT%TZ", &tmv);
  const std::string version = std::string("\"") + kVersion + "\"", when = std::string("\"") + date + "\"";
  header.addLine(("GalvorinCommandLine." + algoName).c_str(), algoName.c_str(), "Version", version.c_str(), "Date",
                 when.c_str(), "CommandLine", commandLine.c_str(), nullptr);
}

void removePartRecord(VCFHeader& header) {
  const std::string key(kPartRangeKey);
  header.removeOther(key.c_str());
  header.removeLine(key.c_str(), nullptr);
}

void addPartRecord(VCFHeader& header, const RunContext* context) {
  // A record read with an input (a part's gVCF given to a joint call) tells what that
  // input covered, not this output.
  removePartRecord(header);
  // The old record is already gone here, so without a context, in another mode or with an empty
  // part the header ends up with none.
  if (!context || context->mode != kModeShardedTraversal || context->part.empty()) return;
  header.addOther(std::string(kPartRangeKey).c_str(), ("<" + context->part + ">").c_str());
}

}  // namespace galvorin
