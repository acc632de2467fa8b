/*
 * Translates option text into read filters and flag masks, and prints the matching help. A filter
 * spec is split at its first comma into a name, looked up in a process-wide registry of builders,
 * and an option string handed to that builder. The parse methods print each problem they meet and
 * carry on, so one run shows them all, and report failure through their result. Flag options are
 * kept as an ordered list of pass and drop items, which FlagFilter and parseReadFlagMask each fold
 * into a mask from a different starting point.
 */
#include "readdata/bam/read_filter.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "base/error_catalog.h"
#include "base/parse.h"
#include "base/help_topics.h"
#include "base/registry.h"
#include "base/text.h"
#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/read.h"

namespace galvorin {

namespace {

// Strict base-10 conversion of a whole option value.
bool parseDecimal(const std::string& text, int32_t& out) {
  // strtol turns an empty string into 0 and stops at its terminator, which would look like success
  // below.
  if (text.empty()) return false;
  // strtol sets errno on overflow but never clears it, so a stale value would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  long v = strtol(text.c_str(), &end, 10);
  // The whole text must be consumed, so "30x" fails, while the leading blanks or sign that strtol
  // skips are accepted. The range test matters where long is wider than int. `out` keeps its old
  // value on failure.
  if (errno != 0 || *end != 0 || v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

void printFlagGrammar(const char* name) {
  fprintf(stderr,
          "  %s option supports any combinations of drop and pass,\n  separated by ',', while drop/pass value could be "
          "'all' or \n  combination of bam flags separated by '+'.\n  bam flag can be abbreviation (case-insensitive) or "
          "bits as: \n\n",
          name);
  fprintf(stderr, "  %*s\tflag\tdescr\n", 12, "abbr");
  fprintf(stderr, "  %s\n", std::string(68, '-').c_str());
  for (const BamFlagName& f : bamFlagNames()) fprintf(stderr, "  %*s\t0x%x\t%s\n", 12, f.name, f.bit, f.description);
  fputc('\n', stderr);
}

}  // namespace

uint32_t readFlagWord(const Read& read) { return read.combinedFlag(); }

// Both the help table and the name lookup in FlagFilter::parse read this list, so an entry added
// here shows up in both. The list is built on the first call and lives until the process ends, so
// the reference may be kept.
const std::vector<BamFlagName>& bamFlagNames() {
  static const std::vector<BamFlagName> names = {
      {"PAIRED", 0x1, "paired-end (or multiple-segment) sequencing technology"},
      {"PROPER_PAIR", 0x2, "each segment properly aligned according to the aligner"},
      {"UNMAP", 0x4, "segment unmapped"},
      {"MUNMAP", 0x8, "next segment in the template unmapped"},
      {"REVERSE", 0x10, "SEQ is reverse complemented"},
      {"MREVERSE", 0x20, "SEQ of the next segment in the template is reversed"},
      {"READ1", 0x40, "the first segment in the template"},
      {"READ2", 0x80, "the last segment in the template"},
      {"SECONDARY", 0x100, "secondary alignment"},
      {"QCFAIL", 0x200, "not passing quality controls"},
      {"DUP", 0x400, "PCR or optical duplicate"},
      {"SUPPLEMENTARY", 0x800, "supplementary alignment"},
  };
  return names;
}

// ---------------------------------------------------------------------------------
// FlagFilter

bool FlagFilter::parse(const char* options) {
  // Null means no options were given and leaves the filter as it was; any other text replaces the
  // earlier items.
  if (!options) return true;
  items.clear();
  bool error = false;
  std::vector<std::pair<std::string, std::string>> kv;
  parseKeyValueList(options, ",", "=", kv);
  const char* nm = name.c_str();
  for (const auto& [key, value] : kv) {
    if (key != "pass" && key != "drop") {
      fprintf(stderr, "%s: Unknown option %s\n", nm, key.c_str());
      error = true;
      continue;
    }
    std::vector<std::string> tokens;
    tokenize(value.c_str(), "+", tokens);
    uint32_t bits = 0;
    if (tokens.empty()) {
      fprintf(stderr, "%s: Empty %s\n", nm, key.c_str());
      error = true;
    }
    for (const std::string& t : tokens) {
      // "all" is matched in exact case, unlike the flag names further down.
      if (t == "all") {
        if (tokens.size() > 1) {
          fprintf(stderr, "%s: \"all\" cannot be combined with other flags with \"+\"\n", nm);
          error = true;
        }
        bits |= kAllFlags;
        continue;
      }
      unsigned v = 0;
      // Zero means the token was a number. Numbers are tried before names, and bits outside
      // kAllFlags are dropped without a message when the item is stored.
      if (parseUInt(t.c_str(), &v) == 0) {
        if (v >= 0x80000000u) {
          fprintf(stderr, "%s: Unknown bam flag value %s\n", nm, t.c_str());
          error = true;
        } else {
          bits |= v;
        }
        continue;
      }
      bool found = false;
      for (const BamFlagName& f : bamFlagNames()) {
        if (strcasecmp(f.name, t.c_str()) == 0) {
          bits |= f.bit;
          found = true;
          break;
        }
      }
      if (!found) {
        fprintf(stderr, "%s: Unknown bam flag value %s\n", nm, t.c_str());
        error = true;
      }
    }
    items.push_back({key == "pass", static_cast<int32_t>(bits & kAllFlags)});
  }
  // Folds the items from left to right. An item covering all flags sets the mode and empties the
  // mask: pass=all gives drop mode, drop=all gives keep mode. Later items add to or clear from the
  // mask, so order counts. "drop=DUP+QCFAIL,pass=DUP" goes from 0x600 to 0x200 in drop mode;
  // "drop=all,pass=PAIRED" ends in keep mode with 0x1, but the reverse order ends there with an
  // empty mask.
  dropMode = true;
  mask = 0;
  for (const Item& it : items) {
    if (it.bits == kAllFlags) {
      dropMode = it.pass;
      mask = 0;
    } else if (dropMode == !it.pass) {
      mask |= it.bits;  // drop item in drop mode, pass item in keep mode
    } else {
      mask &= ~static_cast<uint32_t>(it.bits);
    }
  }
  return !error;
}

Read* FlagFilter::filter(Read* read) { return keeps(read->combinedFlag()) ? read : nullptr; }

void FlagFilter::help() const {
  fprintf(stderr, "%s option:\n", name.c_str());
  fprintf(stderr, "\n  --read_filter %s,drop=xxx,pass=yyy\n\n", name.c_str());
  printFlagGrammar(name.c_str());
}

// Borrows FlagFilter for the grammar only and folds its items again, starting from defaultMask
// instead of zero; the result is always a mask of flags to drop. Throws std::invalid_argument if
// the text does not parse.
uint32_t parseReadFlagMask(uint32_t defaultMask, const char* value, uint32_t lockedBits) {
  FlagFilter f("read_flag_mask");
  if (!f.parse(value)) {
    throw std::invalid_argument(formatError("read_flag_mask: Invalid value \"%s\"\n", value ? value : ""));
  }
  uint32_t m = defaultMask;
  bool drop = true;
  for (const FlagFilter::Item& it : f.items) {
    if (it.bits == FlagFilter::kAllFlags) {
      drop = it.pass;
      m = 0;
    } else if (drop == !it.pass) {
      m |= it.bits;
    } else {
      m &= ~static_cast<uint32_t>(it.bits);
    }
  }
  // In keep mode m holds the flags to pass, so it is turned into a drop mask over the twelve flag
  // bits: "drop=all,pass=PAIRED" gives 0x1, then 0xffe.
  if (!drop) m = ~m & 0xfff;
  // Locked bits come from the default whatever the text says. With default 0x704 and locked 0x4,
  // "pass=UNMAP" makes m 0x700 and the result 0x704 again.
  uint32_t result = (defaultMask & lockedBits) | (m & ~lockedBits);
  if (getenv("PRINT_READ_FLAG_MASK")) {
    char buf[32];
    fprintf(stderr, "read_flag_mask: %s\n", readFlagMaskString(result, buf));
  }
  return result;
}

// ---------------------------------------------------------------------------------
// MapQualFilter

Read* MapQualFilter::filter(Read* read) { return static_cast<int32_t>(read->mapq) < minMapQual ? nullptr : read; }

// A value that does not parse leaves the earlier threshold in place. Negative thresholds are
// accepted and keep every read, since a mapping quality is not below zero.
bool MapQualFilter::parse(const char* options) {
  if (!options) return true;
  std::map<std::string, std::string> kv;
  parseKeyValueMap(options, ",", "=", kv);
  bool ok = true;
  for (const auto& [key, value] : kv) {
    if (key == "min_map_qual") {
      if (!parseDecimal(value, minMapQual)) {
        fprintf(stderr, "%s: Invalid %s value %s\n", name.c_str(), key.c_str(), value.c_str());
        ok = false;
      }
    } else {
      fprintf(stderr, "%s: Unknown option %s\n", name.c_str(), key.c_str());
      ok = false;
    }
  }
  return ok;
}

void MapQualFilter::help() const {
  fprintf(stderr, "%s option:\n", name.c_str());
  fprintf(stderr, "\n  --read_filter %s,min_map_qual=INT\n", name.c_str());
  fputc('\n', stderr);
}

// ---------------------------------------------------------------------------------
// OverclippingFilter

Read* OverclippingFilter::filter(Read* read) {
  int lead = 0, trail = 0;
  countClippedQuals(*read, lead, trail, 0);
  int32_t aligned = read->length - lead - trail;
  if (aligned >= minAlignLen) return read;
  // A short aligned part alone is not enough to drop a read; it must also be clipped. With
  // min_align_len 80, a 100-base read with 30 leading clipped bases goes, unless count_both_ends
  // is set, which asks for clipping at both ends. An unclipped 50-base read stays.
  bool drop = countBothEnds ? (lead > 0 && trail > 0) : (lead > 0 || trail > 0);
  return drop ? nullptr : read;
}

bool OverclippingFilter::parse(const char* options) {
  if (!options) return true;
  std::map<std::string, std::string> kv;
  parseKeyValueMap(options, ",", "=", kv);
  bool ok = true;
  const char* nm = name.c_str();
  for (const auto& [key, value] : kv) {
    if (key == "min_align_len") {
      if (!parseDecimal(value, minAlignLen)) {
        fprintf(stderr, "%s: Invalid %s value %s\n", nm, key.c_str(), value.c_str());
        ok = false;
      } else if (minAlignLen < 0) {
        // The negative number is already stored at this point, so the false result is the only
        // sign that the filter must not be used.
        fprintf(stderr, "%s: min_align_len need be non-negative\n", nm);
        ok = false;
      }
    } else if (key == "count_both_ends") {
      if (parseBool(value.c_str(), &countBothEnds) != 0) {
        fprintf(stderr, "%s: Unknown count_both_ends val %s\n", nm, value.c_str());
        ok = false;
      }
    } else {
      fprintf(stderr, "%s: Unknown option %s\n", nm, key.c_str());
      ok = false;
    }
  }
  return ok;
}

void OverclippingFilter::help() const {
  fprintf(stderr, "%s option:\n", name.c_str());
  fprintf(stderr, "\n  --read_filter %s,min_align_len=INT,count_both_ends=true/false\n", name.c_str());
  fputc('\n', stderr);
}

// ---------------------------------------------------------------------------------
// Building by name and help topics

ReadFilterRegistry& readFilterRegistry() {
  // Created on first use, so an object that registers itself during static initialization finds
  // the registry ready whichever source file is initialized first.
  static ReadFilterRegistry r;
  return r;
}

void registerReadFilterBuilder(const char* name, ReadFilterBuilder* builder, RegistrationRank rank) {
  readFilterRegistry().add(name ? name : "", builder, rank);
}

ReadFilterBuilder* findReadFilterBuilder(const std::string& name) { return readFilterRegistry().find(name); }

// The caller owns the returned filter. Null has two meanings, told apart by `unknown`: true for a
// name that is not registered, false when the builder itself returned nothing.
ReadFilter* buildReadFilter(const char* text, bool* unknown) {
  if (unknown) *unknown = false;
  std::string spec = text ? text : "";
  size_t comma = spec.find(',');
  std::string filterName = spec.substr(0, comma);
  ReadFilterBuilder* b = findReadFilterBuilder(filterName);
  if (!b) {
    if (unknown) *unknown = true;
    return nullptr;
  }
  // Without a comma the builder gets null, with a trailing comma an empty string. The pointer
  // leads into the local `spec`, so it is valid only during this call and a builder must copy what
  // it keeps.
  return b->create(comma == std::string::npos ? nullptr : spec.c_str() + comma + 1);
}

void readFilterHelpTopic(int argc, char** argv) {
  if (argc <= 1) {
    fprintf(stderr, "\nAvailable read filters:\n");
    for (const auto& [n, b] : readFilterRegistry()) {
      // MapQualFilter is left out of the list but can still be asked for by name.
      if (b && b->listed() && n != "MapQualFilter") fprintf(stderr, "  %s\n", n.c_str());
    }
    fprintf(stderr, "\nFor specific read filter help information, type\n");
    fprintf(stderr, "  driver --help read_filter read_filter_name\n");
    return;
  }
  for (int i = 1; i < argc; ++i) {
    bool unknown = false;
    ReadFilter* f = buildReadFilter(argv[i], &unknown);
    if (unknown) {
      std::string n(argv[i]);
      // Only the part before the comma is printed, and that masked. An unknown name ends the
      // process with status 1, so the arguments after it are not handled, whereas bad options only
      // skip to the next one.
      fprintf(stderr, "Unknown ReadFilter name %s\n", maskCredentials(n.substr(0, n.find(','))).c_str());
      exit(1);
    }
    if (!f) {
      // The options did not parse (the filter said why); there is nothing to ask.
      fprintf(stderr, errorFormat("Invalid read filter string \"%s\"\n"), argv[i]);
      continue;
    }
    f->help();
    delete f;
  }
}

void readFlagMaskHelpTopic(int argc, char** argv) {
  fprintf(stderr, "  --read_flag_mask drop=xxx,pass=yyy\n\n");
  printFlagGrammar("read_flag_mask");
}

namespace {
// Names must not contain a comma, because buildReadFilter ends the name at the first one.
TemplateReadFilterBuilder<MapQualFilter> mapQualFilterBuilder("MapQualFilter");
TemplateReadFilterBuilder<OverclippingFilter> overclippingFilterBuilder("OverclippingFilter");
HelpTopicRegistrar readFlagMaskTopic("read_flag_mask", &readFlagMaskHelpTopic);
HelpTopicRegistrar readFilterTopic("read_filter", &readFilterHelpTopic);
}  // namespace

}  // namespace galvorin
