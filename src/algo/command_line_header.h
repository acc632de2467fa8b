// The command-line record of an algorithm's VCF output:
//   ##GalvorinCommandLine.<algo>=<ID=<algo>,Version="...",Date="%FT%TZ",CommandLine="...">
// The command line is the driver's own followed by " --algo" and the algorithm's
// arguments, made header text by headerCommandLine (base/header_text.h): URL secrets
// masked, control characters shown as escapes. In a VCF record it is quoted with its
// double quotes and backslashes escaped, so the value can neither leak a credential
// nor end early.
#pragma once

#include <string>

namespace galvorin {

class VCFHeader;
struct RunContext;

// The command line as header text (unquoted): for @PG CL and metrics headers.
std::string commandLineText(const RunContext* context, int argc, char** argv);
// The quoted CommandLine value.
std::string quotedCommandLine(const RunContext* context, int argc, char** argv);
// Adds the record (date: now, UTC).
void addCommandLineRecord(VCFHeader& header, const std::string& algoName, const std::string& quotedCommandLine);
// A part of a --shard split: adds the "##GalvorinShards=<...>" line its merge checks
// (readdata/reference/part_range.h). Any such line the header took from an input goes.
void addPartRecord(VCFHeader& header, const RunContext* context);
// Drops that line (a merge's output header taken from its first part).
void removePartRecord(VCFHeader& header);

}  // namespace galvorin
