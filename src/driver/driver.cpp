/*
 * Turns one command line into a filled DriverParams and a run mode, then prints help or hands over
 * to runSequence. The arguments are cut at each "--algo": the driver's own options are the part
 * before the first one, and each later part is a group kept as a pair of argv indexes. Option
 * handlers report a bad value by throwing OptionError, which setupDriver turns into a message and
 * status 1. The steps share the getopt globals optarg and optind and one OptionSet, so that state
 * has to be reset before each new parse. A status of -1 from setupDriver means "carry on"; zero or
 * more ends the process.
 */
#include "driver/driver.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "algo/algo.h"
#include "base/crash.h"
#include "base/error.h"
#include "base/error_catalog.h"
#include "base/file_limit.h"
#include "base/options.h"
#include "base/parse.h"
#include "base/run_files.h"
#include "base/text.h"
#include "base/help_topics.h"
#include "driver/driver_params.h"
#include "driver/job_dir.h"
#include "driver/run_sequence.h"
#include "readdata/bam/read_filter.h"
#include "readdata/bam/read_group_modifier.h"

namespace galvorin {
namespace {

// Row order is the order of the usage listing.
const OptionDescriptor kDriverOptions[] = {
    {"reference", 1, 'r', "Reference file (FASTA)"},
    {"input", 1, 'i', "Read sequence input file (BAM/CRAM)"},
    {"qual_cal", 1, 'q', "Base quality calibration table"},
    {"thread_count", 1, 't', "Number of threads"},
    {"interval", 1, 0, "Interval string or file (BED/Picard)"},
    {"interval_padding", 1, 0, "Amount to pad all intervals"},
    {"skip_no_coor", 0, 0, "Skip unmapped reads"},
    {"passthru", 0, 0, nullptr},
    {"scheduler_capacity", 1, 0, nullptr},
    {"traverse_group_ref_len", 1, 0, nullptr},
    {"traverse_group_chr_num", 1, 0, nullptr},
    {"inter_traverse_group_steal_policy", 1, 0, nullptr},
    {"intra_traverse_group_steal_policy", 1, 0, nullptr},
    {"scheduler_memory_capacity", 1, 0, nullptr},
    {"shard", 1, 0, nullptr},
    {"traverse_param", 1, 0, nullptr},
    {"temp_dir", 1, 0, "Directory for temporary files"},
    {"progress", 1, 0, nullptr},
    {"cram_read_options", 1, 0, "CRAM read options"},
    {"version", 0, 0, "Display version string"},
    {"help", 0, 'h', "Display help information"},
    {"query_error_format", 0, 0, nullptr},
    {"read_filter", 1, 0, "Read filter name and params"},
    {"replace_rg", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Built on first use and kept for the life of the process, so the parser and the usage text work
// from the same set. It is shared between parses, which is why parseDriverOptions invalidates it
// before reading argv.
OptionSet& driverOptions() {
  static OptionSet set(kDriverOptions);
  return set;
}

}  // namespace

const OptionDescriptor* driverOptionTable() { return kDriverOptions; }

namespace {

// Thrown by option handlers for the errors that end the run with status 1; the message
// is printed as is (it already ends with a newline where the format has one).
struct OptionError {
  // Empty when there is nothing to add: printing it then writes nothing, but the run still ends
  // with status 1.
  std::string message;
  // Prints the usage text after the message; set where the parser refused the option itself, not
  // where a handler refused its value.
  bool usage;
};

// Never returns, so callers can go on as if the value were good. It must be called within the try
// block of setupDriver, the one place here that catches OptionError.
[[noreturn]] void optionError(const std::string& msg, bool usage = false) { throw OptionError{msg, usage}; }

std::string invalidValue(const char* option, const char* text) {
  char buf[512];
  snprintf(buf, sizeof buf, "Invalid %s %s\n", option, text);
  return buf;
}

// Numeric options are plain decimals, as coordinates in interval files are: an
// optional minus sign, then digits and nothing else. "0x4" or "4x" is a typing error
// rather than four, and "010" is ten, not octal eight.
bool plainDecimal(const char* text) {
  // Steps over one leading minus only, so "-" and "" are both refused as having no digits, and
  // "+5" fails on its plus sign.
  const char* p = text + (*text == '-');
  if (!*p) return false;
  for (; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// The digits without leading zeros, so the number parser never sees an octal prefix.
std::string withoutLeadingZeros(const char* text) {
  // Needs at least one digit, so callers run plainDecimal first. "-007" has its sign at 0 and its
  // first nonzero digit at 3, giving "-7"; "000" has no nonzero digit, so the last zero is kept
  // and the result is "0".
  std::string t(text);
  const size_t sign = t[0] == '-' ? 1 : 0;
  size_t first = t.find_first_not_of('0', sign);
  if (first == std::string::npos) first = t.size() - 1;
  return t.substr(0, sign) + t.substr(first);
}

// The parser passed in has to match T, since it writes through a T pointer. The order of the two
// tests matters: text that fails plainDecimal never reaches withoutLeadingZeros. A minus sign
// passes the first test even for an unsigned T, which leaves the verdict to the parser.
template <typename T, typename Fn>
T decimalOption(const char* option, const char* text, Fn parse) {
  T v{};
  if (!plainDecimal(text) || parse(withoutLeadingZeros(text).c_str(), &v) != kParseOk)
    optionError(invalidValue(option, text));
  return v;
}

uint64_t parseMemoryCapacity(const char* option, const char* text) {
  char* end = nullptr;
  // strtoull sets errno on overflow but never clears it, so an older ERANGE would make a good
  // value look too large.
  errno = 0;
  unsigned long long v = strtoull(text, &end, 10);
  // strtoull takes a minus sign and wraps the number, so "-1" would come back as the largest
  // 64-bit value; the search for '-' refuses it.
  if (end == text || errno == ERANGE || std::strchr(text, '-')) optionError(invalidValue(option, text));
  int shift = 0;
  switch (*end) {
    case '\0': break;
    case 'k': case 'K': shift = 10; break;
    case 'm': case 'M': shift = 20; break;
    case 'g': case 'G': shift = 30; break;
    default: optionError(invalidValue(option, text));
  }
  // Refuses a number whose top bits the shift would push out. With 'g' the limit is 2^64 / 2^30 -
  // 1 = 17179869183; one more would wrap to zero. A plain "4g" gives 4 << 30 = 4294967296 bytes.
  if (shift && v > (~0ull >> shift)) optionError(invalidValue(option, text));
  return static_cast<uint64_t>(v) << shift;
}

void parseTraverseParam(DriverParams& p, const char* option, const char* text) {
  // "<shard>/<step>" or "<shard>" alone; both decimal and within 32 bits. A zero size
  // would never advance the walk, and a wrapped one would cut the genome wrongly.
  std::string t(text);
  // Without a slash this is npos, and substr(0, npos) below takes the whole text as the shard
  // size.
  size_t slash = t.find('/');
  auto parseSize = [](const std::string& piece, unsigned& v) {
    // Digits only: "010" is ten, not octal eight, and "1000x" is not a size.
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string::npos) return false;
    // For "000" the search finds nothing, and the min falls back to the last character, leaving
    // "0", which the test for zero then refuses. The empty piece is already gone, so size() - 1
    // cannot wrap.
    std::string digits = piece.substr(std::min(piece.find_first_not_of('0'), piece.size() - 1));
    return parseUInt(digits.c_str(), &v) == 0 && v != 0;
  };
  unsigned shard = 0, step = 0;
  bool ok = parseSize(t.substr(0, slash), shard);
  if (ok && slash != std::string::npos) ok = parseSize(t.substr(slash + 1), step);
  if (!ok) optionError(invalidValue(option, text));
  // Nothing is stored until both pieces have passed. With "5000" alone stepSize keeps the value it
  // had, while "5000/" is refused because the step piece is empty.
  p.shardSize = shard;
  p.shardSizeGiven = true;
  if (slash != std::string::npos) p.stepSize = step;
}

void addReadFilter(DriverParams& p, const std::string& text) {
  std::string name = text.substr(0, text.find(','));
  size_t comma = text.find(',');
  ReadFilterBuilder* b = findReadFilterBuilder(name);
  char buf[512];
  if (!b) {
    snprintf(buf, sizeof buf, "Unknown ReadFilter name %s\n", name.c_str());
    optionError(buf);
  }
  // The builder gets the text after the first comma, further commas included, or null when there
  // is no comma; "Name," therefore passes an empty string, not null.
  ReadFilter* f = b->create(comma == std::string::npos ? nullptr : text.c_str() + comma + 1);
  if (!f) {
    snprintf(buf, sizeof buf, errorFormat("Invalid read filter string \"%s\"\n"), text.c_str());
    optionError(buf);
  }
  for (const std::string& file : f->inputFiles()) p.filterInputs.push_back(file);
  p.filters.emplace_back(f);
}

// The count of inputs so far is the index the next one will get: after two -i options the factory
// receives 2. The position of --replace_rg among the inputs therefore matters.
void addReplaceRg(DriverParams& p, const char* text) {
  ReplaceRgFactory factory = replaceRgFactory();
  if (!factory) optionError("--replace_rg is not available in this build\n");
  // Applies to the input given next.
  p.filters.emplace_back(factory(static_cast<int>(p.inputs.size()), text));
}

// Adds no quotes, so an argument holding a space looks like two in the result; it is a text to
// show or record, not one to split again.
std::string joinArgs(int argc, char** argv) {
  std::string s = argv[0];
  for (int i = 1; i < argc; ++i) {
    s += ' ';
    s += argv[i];
  }
  return s;
}

// What the parser decided besides the parameters.
struct ParseOutcome {
  bool help = false;
  bool passthru = false;
  int exitNow = -1;  // >= 0: the process is done with this status
};

// Options finished inside the switch use "continue"; code 0 alone breaks out of it, to be told
// apart by table name further down. A new option without a letter therefore needs a branch in that
// chain.
ParseOutcome parseDriverOptions(DriverParams& p, int argc, char** argv) {
  ParseOutcome out;
  OptionSet& opts = driverOptions();
  opts.invalidate();  // restart at argv[1] whatever parsed before
  for (;;) {
    int index = -1;
    int c = opts.parse(argc, argv, &index);
    if (c == -1) break;
    switch (c) {
      case 'r': p.reference = optarg; continue;
      case 'i': p.inputs.push_back(optarg); continue;
      // Shorthand for --read_filter: "-q t.table" becomes "QualCalFilter,table=t.table", with the
      // same errors and the same place in the filter order.
      case 'q': addReadFilter(p, std::string("QualCalFilter,table=") + optarg); continue;
      case 't': {
        int n = 0;
        if (!plainDecimal(optarg) || parseInt(withoutLeadingZeros(optarg).c_str(), &n) != kParseOk || n < 1) {
          char buf[512];
          snprintf(buf, sizeof buf, "Invalid thread count %s\n", optarg);
          optionError(buf);
        }
        p.threadCount = n;
        continue;
      }
      case 'h': out.help = true; continue;
      case 0: break;
      default:
        // A known option is refused only for its missing value, which the parser has
        // just named; "Unknown option" would send the user looking for a typo.
        if (OptionSet::lastRefusedLacksValue()) optionError("", true);
        optionError("Unknown option\n", true);
    }
    const char* name = opts.descriptors()[index].name;
    const char* arg = optarg;
    if (!strcmp(name, "interval")) {
      if (!p.addIntervalArg(arg)) optionError("");
    } else if (!strcmp(name, "interval_padding")) {
      p.padding = decimalOption<int>(name, arg, parseInt);
    } else if (!strcmp(name, "skip_no_coor")) {
      p.skipNoCoor = true;
    } else if (!strcmp(name, "passthru")) {
      out.passthru = true;
    } else if (!strcmp(name, "scheduler_capacity")) {
      p.schedulerCapacity = decimalOption<unsigned>(name, arg, parseUInt);
    } else if (!strcmp(name, "traverse_group_ref_len")) {
      // Zero and negative lengths are raised to 1 rather than refused.
      p.groupRefLen = std::max(1, decimalOption<int>(name, arg, parseInt));
    } else if (!strcmp(name, "traverse_group_chr_num")) {
      p.groupChrNum = decimalOption<int>(name, arg, parseInt);
    } else if (!strcmp(name, "inter_traverse_group_steal_policy")) {
      if (!strcasecmp(arg, "least")) p.interPolicy = kInterLeast;
      else if (!strcasecmp(arg, "most")) p.interPolicy = kInterMost;
      else if (!strcasecmp(arg, "random")) p.interPolicy = kInterRandom;
      else optionError(std::string("Invalid --inter_traverse_group_steal_policy ") + arg +
                       ", least/most/random expected\n");
    } else if (!strcmp(name, "intra_traverse_group_steal_policy")) {
      if (!strcasecmp(arg, "first")) p.intraPolicy = kIntraFirst;
      else if (!strcasecmp(arg, "last")) p.intraPolicy = kIntraLast;
      else if (!strcasecmp(arg, "random")) p.intraPolicy = kIntraRandom;
      else optionError(std::string("Invalid --intra_traverse_group_steal_policy ") + arg +
                       ", first/last/random expected\n");
    } else if (!strcmp(name, "scheduler_memory_capacity")) {
      p.schedulerMemoryCapacity = parseMemoryCapacity(name, arg);
    } else if (!strcmp(name, "shard")) {
      if (!p.addShardArg(arg)) optionError("");
    } else if (!strcmp(name, "traverse_param")) {
      parseTraverseParam(p, name, arg);
    } else if (!strcmp(name, "temp_dir")) {
      p.tempDir = arg;
    } else if (!strcmp(name, "progress")) {
      p.progress = decimalOption<int>(name, arg, parseInt);
    } else if (!strcmp(name, "cram_read_options")) {
      parseKeyValueMap(arg, ",", "=", p.cramReadOptions);
    } else if (!strcmp(name, "version")) {
      printf("%s\n", kVersionString);
      fflush(stdout);
      // Leaves at once, so options after this one are not looked at; a bad one before it has
      // already thrown.
      out.exitNow = 0;
      return out;
    } else if (!strcmp(name, "help")) {
      out.help = true;
    } else if (!strcmp(name, "query_error_format")) {
      ErrorFormatCatalog::instance().list(stderr);
      out.exitNow = 0;
      return out;
    } else if (!strcmp(name, "read_filter")) {
      addReadFilter(p, arg);
    } else if (!strcmp(name, "replace_rg")) {
      addReplaceRg(p, arg);
    }
  }
  return out;
}

// Help mode with algorithm groups: each algorithm prints its own usage and options.
int runHelpGroups(const DriverParams& p, char** argv) {
  RunContext ctx;
  ctx.mode = kModeHelp;
  bool first = true;
  for (const auto& g : p.groups) {
    if (!first) fputc('\n', stderr);
    first = false;
    // g.first is the index of "--algo" and g.second is one past the group's end. For "driver
    // --algo A --x" the group is (1, 4), so the count is 2 and args[0] is "A", standing where a
    // program name would.
    int count = g.second - g.first - 1;
    if (count < 1) {
      fprintf(stderr, "Missing algo name\n");
      continue;
    }
    char** args = argv + g.first + 1;
    AlgoBuilder* b = findAlgoBuilder(args[0]);
    if (!b) {
      printUnknownAlgo(stderr, args[0]);
      continue;
    }
    // The driver's parse, or the group before, left optind elsewhere; each algorithm's options
    // start at args[1].
    optind = 1;
    try {
      std::unique_ptr<Algo> a(b->create(&ctx, count, args));
    } catch (const std::exception& e) {
      printException(stderr, e);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int setupDriver(DriverParams& p, int argc, char** argv) {
  p.cmdline = joinArgs(argc, argv);
  int driverArgc = argc;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--algo") != 0) continue;
    // Each new "--algo" closes the group before it. "driver -r x --algo A --algo B" has argc 7 and
    // gives the groups (3, 5) and (5, 7), with driverArgc 3.
    if (!p.groups.empty()) p.groups.back().second = i;
    else driverArgc = i;
    p.groups.emplace_back(i, argc);
  }
  p.driverCmdline = joinArgs(driverArgc, argv);
  // Read before the options are parsed, so that --temp_dir overrides the environment.
  if (const char* t = getenv("GALVORIN_TMPDIR")) p.tempDir = t;

  ParseOutcome po;
  try {
    po = parseDriverOptions(p, driverArgc, argv);
  } catch (const OptionError& e) {
    // The value an option was given may be a URL with its password.
    fputs(maskCredentials(e.message).c_str(), stderr);
    if (e.usage) printUsage(stderr, argv[0]);
    return 1;
  } catch (const std::exception& e) {
    printException(stderr, e);
    fflush(stderr);
    // quick_exit runs no destructors or atexit handlers and flushes no streams, hence the fflush
    // before it.
    std::quick_exit(-1);
  }
  if (po.exitNow >= 0) return po.exitNow;

  // What is left after the options is an error, unless help was asked for: then it names a topic,
  // which receives itself as its argument 0 and the rest after it.
  if (optind < driverArgc) {
    if (!po.help) {
      fprintf(stderr, "driver: extra argument \"%s\"\n", argv[optind]);
      return 1;
    }
    HelpTopicFn topic = findHelpTopic(argv[optind]);
    if (!topic) {
      fprintf(stderr, "Unknown --help %s\n", argv[optind]);
      printHelpTopicList(stderr);
      return 1;
    }
    try {
      topic(driverArgc - optind, argv + optind);
    } catch (const std::exception& e) {
      printException(stderr, e);
      fflush(stderr);
      std::quick_exit(-1);
    }
    return helpTopicFailed() ? 1 : 0;
  }

  bool haveData = !p.inputs.empty() || !p.reference.empty();
  // Help wins over passthru, and passthru over the data given. Shards count only in the last case,
  // so shards given with passthru, or with neither reference nor input, are refused below.
  if (po.help) p.mode = kModeHelp;
  else if (po.passthru) p.mode = kModeNonTraversal;
  else if (haveData) p.mode = p.hasShards() ? kModeShardedTraversal : kModeTraversal;
  else p.mode = kModeNonTraversal;

  for (const std::string& in : p.inputs) {
    if (in == "-") {
      fprintf(stderr, "driver: Don't support using \"-\" as input file name\n");
      return 1;
    }
  }
  if (p.mode != kModeShardedTraversal && p.hasShards()) {
    fprintf(stderr, "Non-sharded mode with --shard options\n");
    return 1;
  }
  if (p.groupRefLen < 1) p.groupRefLen = 1;
  if (!p.settleIntervals()) return 1;
  if (!p.tempDir.empty()) p.tempDir += "/" + uniqueJobName();
  return -1;
}

int driverMain(int argc, char** argv) {
  installCrashHandlers();
  installRunFileCleanup();
  warmUpDeflate();
  // Before any algorithm counts what it may hold open: a joint run over a cohort
  // needs more files than the default soft limit, and the hard limit is ours to take.
  raiseOpenFileLimit();
  if (argc < 2) {
    printUsage(stderr, argv[0]);
    return 0;
  }
  DriverParams p;
  int rc = setupDriver(p, argc, argv);
  if (rc >= 0) return rc;
  if (p.mode == kModeHelp) {
    if (p.groups.empty()) {
      printUsage(stderr, argv[0]);
      return 0;
    }
    return runHelpGroups(p, argv);
  }
  if (p.groups.empty()) {
    fprintf(stderr, "Please specify at least one algo.\n");
    printUsage(stderr, argv[0]);
    return 1;
  }
  return runSequence(p, argc, argv);
}

bool isDriverOption(const std::string& text) {
  if (text.size() == 2 && text[0] == '-') {
    for (const OptionDescriptor* d = kDriverOptions; d->name; ++d)
      if (d->letter && d->letter == text[1]) return true;
    return false;
  }
  // From here on the text is known to hold at least two characters, which compare(2, ...) needs.
  // The whole name must match: "--thread" and "--thread_count=4" are both false.
  if (text.compare(0, 2, "--") != 0) return false;
  for (const OptionDescriptor* d = kDriverOptions; d->name; ++d)
    if (text.compare(2, std::string::npos, d->name) == 0) return true;
  return false;
}

void hintDriverOption(FILE* out, const std::string& refused, const char* algo) {
  if (refused.empty() || !isDriverOption(refused)) return;
  fprintf(out, "%s is a driver option: give it before --algo (driver %s ... --algo %s ...)\n", refused.c_str(),
          refused.c_str(), algo);
}

void printHelpTopicList(FILE* out) {
  fprintf(out, "\nFor algo or other help information, type\n");
  for (const std::string& t : helpTopicNames()) fprintf(out, "  driver --help %s\n", t.c_str());
}

void printUsage(FILE* out, const char* argv0) {
  fprintf(out, "Usage: %s [options] --algo <algo_name> [algo_options]\n", argv0);
  driverOptions().printHelp(out, "\nOptions:\n");
  printHelpTopicList(out);
}

}  // namespace galvorin
