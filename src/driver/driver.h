// The driver entry: option parsing, help, and the hand-over to the run sequence.
#pragma once

#include <cstdio>
#include <string>

namespace galvorin {

struct DriverParams;
struct OptionDescriptor;

constexpr const char* kVersionString = "galvorin-genomics-201808.05";

// Runs the whole program for one command line and returns the exit status: 0 for a
// normal run, --version, --query_error_format, help and the bare usage text; 1 for
// option and start-up errors. An exception escaping option parsing or a help topic
// ends the process with quick_exit(-1) (status 255).
int driverMain(int argc, char** argv);

// Steps of driverMain up to the choice of what to run: splits the groups, parses the
// driver options into `p`, runs --version, --query_error_format and help topics, and
// decides the run mode. Returns the exit status when the process is done, or -1 when
// help mode or the run sequence should follow.
int setupDriver(DriverParams& p, int argc, char** argv);

// The usage text: the usage line with argv0, the driver options and the help topics.
void printUsage(FILE* out, const char* argv0);
// "\nFor algo or other help information, type\n" and one line per listed help topic.
void printHelpTopicList(FILE* out);

// The driver's option table, ended by a row with a null name.
const OptionDescriptor* driverOptionTable();

// True for an option of the driver's own table as typed: "-t" or "--thread_count".
bool isDriverOption(const std::string& text);
// After an algorithm refused `refused` (OptionSet::lastRefused): when it is a driver
// option, says it goes before --algo.
void hintDriverOption(FILE* out, const std::string& refused, const char* algo);
// "Unknown algo %s\n", then the registered name nearest to it when one is near
// enough to be a misspelling.
void printUnknownAlgo(FILE* out, const char* name);

}  // namespace galvorin
