// Option-descriptor sets: static option tables turned into getopt_long tables.
//
// The driver and every algorithm describe their options in a static table of
// OptionDescriptor rows ended by a row with a null name. An OptionSet copies the rows
// (not the strings), builds the parser's tables on first parse, and prints the help.
//
// Usual use in an algorithm constructor (argv[0] is the algorithm name):
//   opts.addOptions(kTable);
//   if (helpMode()) { fprintf(stderr, "Usage for %s: ...", name); opts.printHelp(stderr,
//       "Options for %s:\n", name); return; }
//   while ((c = opts.parse(argc, argv, &idx)) != -1) { ... }   // 0: long option idx
//   positional arguments start at optind.
//
// Single-threaded: getopt_long keeps global state.
#pragma once

#include <getopt.h>

#include <cstdio>
#include <string>
#include <vector>

namespace galvorin {

struct OptionDescriptor {
  const char* name;  // without the dashes; null ends a table
  int has_arg;       // no_argument (0), required_argument (1), optional_argument (2)
  char letter;       // short letter or 0
  const char* help;  // may hold '\n' for further lines; null: not printed
};

class OptionSet {
 public:
  OptionSet() = default;
  explicit OptionSet(const OptionDescriptor* table) { addOptions(table); }
  ~OptionSet() { invalidate(); }
  OptionSet(const OptionSet&) = delete;
  OptionSet& operator=(const OptionSet&) = delete;

  OptionSet& addOption(const OptionDescriptor& row);
  OptionSet& addOptions(const OptionDescriptor* table);
  // Drops the built parser tables; the next parse rebuilds them and restarts at argv[1].
  void invalidate();

  // One getopt_long step: -1 at the end, a letter for a short option, 0 with *index
  // set to the descriptor's row for a long-only option, '?' or ':' on errors. A long
  // option may be abbreviated to a unique prefix; a prefix of several is an error ('?').
  int parse(int argc, char** argv, int* index);
  // The last option any parser refused (unknown, or without its value), as typed up to
  // any "=": "-t", "--thread_count"; empty once cleared. Lets the caller add a hint.
  static const std::string& lastRefused();
  static void clearLastRefused();
  // True when that option is one of the refusing parser's own, given without its value
  // (the parser has then printed "requires an argument" naming it).
  static bool lastRefusedLacksValue();
  // Heading (printf-style, when not null) then one block per described option, help
  // texts starting at column 24. Prints nothing at all for an empty set.
  void printHelp(FILE* out, const char* heading, ...) __attribute__((format(printf, 3, 4)));

  const std::vector<OptionDescriptor>& descriptors() const { return descriptors_; }

 private:
  static std::string& refusedOption();
  static bool& refusedForValue();
  std::vector<OptionDescriptor> descriptors_;
  std::string short_options_;
  struct option* long_options_ = nullptr;
  std::vector<int> flag_slots_;  // one per row: getopt_long's flag target, never read
};

// Range description for option errors: "out of range [lo, hi]" ("%f" each), or
// "not a double >= lo" when hi is DBL_MAX.
std::string rangeErrorText(const double& lo, double hi);

}  // namespace galvorin
