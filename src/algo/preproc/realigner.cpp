/*
 * Realigns reads around indels, one shard at a time and in steps. Each step marks loci where known
 * sites or reads show an indel or a point event, groups them into targets, and walks the cached
 * reads in order: reads ahead of a target go to the mate fixer unchanged, reads on it are cleaned
 * against candidate consensuses and follow as a sorted batch. Targets, read cursor and start
 * position carry unfinished work between steps, so beginShard must come first, and the shard's
 * last step flushes the fixer. Options and known sites are loaded once and shared by the engines.
 */
#include "algo/preproc/realigner.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unordered_set>

#include <sys/resource.h>
#include <unistd.h>

#include "base/error_catalog.h"
#include "base/options.h"
#include "base/timers.h"
#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_cache.h"
#include "readdata/bam/read_writer.h"
#include "readdata/reference/fasta.h"
#include "readdata/reference/interval.h"
#include "readdata/reference/locus.h"

namespace galvorin {
using namespace realign;
namespace {

const OptionDescriptor kOptions[] = {
    {"known_sites", required_argument, 'k', "VCF file of known indel"},
    {"chunk_size", required_argument, 0, nullptr},
    {"bam_compression", required_argument, 0, "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
    {"output_format", required_argument, 0, nullptr},
    {"cram_write_options", required_argument, 0, "CRAM output options"},
    {"interval_list", required_argument, 0, "Interval list to create realign targets"},
    {"max_isize_for_matefix", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Shared by the whole process: the constructor sets it from the environment variable dbglevel, and
// the engines read it.
uint32_t gDebug = 0;

// The levels are bits and add up: dbglevel 6 turns on the clean and target reports.
constexpr uint32_t kDebugEmit = 0x01, kDebugClean = 0x02, kDebugTarget = 0x04, kDebugEvent = 0x08,
                   kDebugMark = 0x10, kDebugFixer = 0x20, kDebugStep = 0x40,
                   kDebugAfterStep = 0x80;

// A whole decimal number of at least `low`; a typo would otherwise silently become 0
// (for max_isize_for_matefix: no mate fixing at all) or a prefix of what was meant.
int32_t wholeNumber(const std::string& algo, const char* option, const char* text, long low) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old value would make a
  // good number fail.
  errno = 0;
  const long v = std::strtol(text ? text : "", &end, 10);
  if (!text || !*text || *end || errno || v < low || v > INT32_MAX) {
    const std::string what = low == INT32_MIN ? "an integer" : "an integer of at least " + std::to_string(low);
    throw std::invalid_argument(algo + ": --" + option + " must be " + what + ", not \"" + (text ? text : "") + "\"");
  }
  return static_cast<int32_t>(v);
}

[[maybe_unused]] TemplateAlgoBuilder<Realigner> registration("Realigner", "Realigner");

// One ALT's kind.
int classifyOne(const char* ref, int refLength, const char* alt, int altLength) {
  // The unusable forms are tested before any length: <DEL> against a one-base REF would otherwise
  // pass as an indel, since 5 differs from 1.
  if (altLength >= 3 && alt[0] == '<' && alt[altLength - 1] == '>') return kAlleleUnusable;
  if (altLength == 1 && static_cast<unsigned char>(alt[0]) < 32) return kAlleleUnusable;
  if (altLength > 0 && (alt[0] == '.' || alt[altLength - 1] == '.')) return kAlleleUnusable;
  for (int i = 0; i < altLength; ++i)
    if (alt[i] == '[' || alt[i] == ']') return kAlleleUnusable;
  // Only lengths count from here: A to AT is an indel, AC to GT an MNP, A to G a SNP.
  if (altLength != refLength) return kAlleleIndel;
  return refLength == 1 ? kAlleleSnp : kAlleleMnp;
}

std::string recordLine(Read& r) {
  char buf[256];
  snprintf(buf, sizeof buf, "%s\t%d\t%d\t%u\t%d\t", r.name, r.flag, r.tid, r.pos + 1, r.mapq);
  std::string s = buf;
  const std::string c = r.cigarString();
  s += c.empty() ? "*" : c;
  s += '\t';
  if (r.mateTid == r.tid)
    s += '=';
  else
    s += std::to_string(r.mateTid);
  snprintf(buf, sizeof buf, "\t%d\t%d\t", r.matePos + 1, r.isize);
  s += buf;
  s.append(r.getBases(), static_cast<size_t>(r.length));
  s += '\t';
  for (int32_t i = 0; i < r.length; ++i) s += static_cast<char>(r.quals[i] + 33);
  s += '\n';
  return s;
}

}  // namespace

namespace realign {

// Classifies each comma-separated ALT and returns the kind they share. REF A with ALT G,T gives
// kAlleleSnp; with G,AT the second entry differs and the result is kAlleleMixed.
int classifyAlleles(const char* ref, int refLength, const char* alt) {
  int kind = 0;
  const char* p = alt;
  for (;;) {
    const char* comma = std::strchr(p, ',');
    const int length = comma ? static_cast<int>(comma - p) : static_cast<int>(std::strlen(p));
    const int k = classifyOne(ref, refLength, p, length);
    if (kind == 0)
      kind = k;
    else if (kind != k)
      return kAlleleMixed;
    if (!comma) break;
    p = comma + 1;
  }
  return kind;
}

// The comparison is exact, case included, and a null platform counts as not special.
bool isSpecialPlatform(const char* p) {
  return p && (!std::strcmp(p, "454") || !std::strcmp(p, "LS454") || !std::strcmp(p, "IONTORRENT"));
}

// ------------------------------------------------------------------ targets

TargetEvent::TargetEvent(const char* c, uint32_t locus, const LocusMark& mark)
    : contig(c), locStart(locus), locEnd(locus + ((mark.flags & locusmark::kInsertion) ? 1 : 0)),
      farestPos(mark.farestPos), byKnownSite(mark.flags & locusmark::kKnown) {
  // type is a pair of bits that merge tests separately: 1 for a point, 2 for an indel, 3 for both.
  // A pure point leaves the event span unset, so it cannot be cleaned on its own.
  const bool indel = mark.flags & locusmark::kIndel, point = mark.flags & locusmark::kPoint;
  type = indel ? (point ? 3 : 2) : 1;
  if (type != 1) {
    eventStart = static_cast<int32_t>(locStart);
    eventStop = static_cast<int32_t>(locEnd);
  }
  if (type != 2) pointEvents.push_back(static_cast<int32_t>(locStart));
}

// Expects o to lie at or after this target, as it does when loci are visited in ascending order.
// An indel therefore only moves the stop, while the start keeps its first value.
void TargetEvent::merge(const TargetEvent& o) {
  byKnownSite |= o.byKnownSite;
  if (o.type & 2) {
    if (eventStart == -1) eventStart = o.eventStart;
    eventStop = o.eventStop;
    farestPos = o.farestPos;
  }
  if (o.type & 1) {
    const int32_t p = o.pointEvents.empty() ? static_cast<int32_t>(o.locStart) : o.pointEvents.front();
    // Points at most 9 bases apart open or widen an event span. Points at 100 and 108 give the
    // span 100 to 108; points at 100 and 112 are only recorded, and the reach stays as it was.
    if (!pointEvents.empty() && p - pointEvents.back() <= 9) {
      farestPos = o.farestPos;
      eventStop = std::max(eventStop, p);
      eventStart = eventStart == -1 ? pointEvents.back() : std::min(eventStart, pointEvents.back());
    }
    pointEvents.push_back(p);
  }
}

// Refuses targets without a span (isolated points only), spans that run backwards, and spans wider
// than kMaxTargetSpan.
bool TargetEvent::cleanable() const {
  return eventStart >= 0 && eventStart <= eventStop && eventStop - eventStart <= kMaxTargetSpan;
}

// ------------------------------------------------------------------ cleaning pieces

bool applyConsensus(const Consensus& c, int32_t leftMostIndex, AlignedRead& a, int32_t rs) {
  if (c.cigar.size() < 2) return false;
  const uint32_t op0 = cigarOp(c.cigar[0]), op1 = cigarOp(c.cigar[1]);
  int32_t indelPos, length;
  uint32_t kind;
  if (op0 == CIGAR_MATCH && (op1 == CIGAR_INS || op1 == CIGAR_DEL)) {
    indelPos = c.start + static_cast<int32_t>(cigarLen(c.cigar[0]));
    length = static_cast<int32_t>(cigarLen(c.cigar[1]));
    kind = op1;
  } else if (op0 == CIGAR_INS && op1 == CIGAR_MATCH) {
    // Left alignment can move an insertion to the very start of the consensus, so it then begins
    // at c.start itself.
    indelPos = c.start;
    length = static_cast<int32_t>(cigarLen(c.cigar[0]));
    kind = CIGAR_INS;
  } else {
    return false;
  }
  // rs and re are offsets in the consensus text and n counts the read's bases without clips. Ahead
  // of the indel, consensus and reference window have the same offsets.
  const int32_t n = a.read->length - a.leadClip - a.trailClip;
  const int32_t re = rs + n;
  Cigar built;
  int32_t used = 0;
  auto add = [&](uint32_t len, uint32_t op) {
    built.push_back(cigarElement(len, op));
    // used counts read bases, so a deletion adds nothing and rest() can fill up to n.
    if (op != CIGAR_DEL) used += static_cast<int32_t>(len);
  };
  auto rest = [&]() {
    if (n - used > 0) add(static_cast<uint32_t>(n - used), CIGAR_MATCH);
  };
  if (rs < indelPos) {
    // The start is set even if the read ends before the indel. reducesMismatchColumns then looks
    // at the read there along its own CIGAR, while acceptMove refuses it for lack of a new one.
    a.newPos = leftMostIndex + rs;
    if (re <= indelPos) {
      // Entirely before the indel: the read keeps its alignment.
    } else if (kind == CIGAR_INS && re < indelPos + length) {
      // The read ends inside the insertion: with the indel at 50, length 5, rs 40 and re 52, it
      // becomes 10M2I.
      add(static_cast<uint32_t>(indelPos - rs), CIGAR_MATCH);
      add(static_cast<uint32_t>(re - indelPos), CIGAR_INS);
    } else if (kind == CIGAR_INS) {
      // With the indel at 50, length 3, rs 40 and 30 bases, an insertion gives 10M3I17M and a
      // deletion 10M3D20M.
      add(static_cast<uint32_t>(indelPos - rs), CIGAR_MATCH);
      add(static_cast<uint32_t>(length), CIGAR_INS);
      rest();
    } else {
      add(static_cast<uint32_t>(indelPos - rs), CIGAR_MATCH);
      add(static_cast<uint32_t>(length), CIGAR_DEL);
      rest();
    }
  } else if (kind == CIGAR_DEL) {
    // At or past a deletion: nothing changes for this read.
  } else if (re < indelPos + length) {
    add(static_cast<uint32_t>(n), CIGAR_INS);
  } else if (rs >= indelPos + length) {
    // Past the insertion.
  } else {
    // The read starts inside the insertion, so only the remaining inserted bases count and the
    // start is the indel's position. Indel at 50, length 6, rs 52 and 30 bases: 4I26M.
    a.newPos = leftMostIndex + indelPos;
    add(static_cast<uint32_t>(indelPos + length - rs), CIGAR_INS);
    rest();
  }
  a.setCigarReclipped(built);
  // For a clipped read, setCigarReclipped wraps the clips even around nothing. A CIGAR made only
  // of clips must not pass for a new alignment.
  if (built.empty()) a.newCigar.clear();
  return true;
}

// Compares the reads' placement before and after cleaning, column by column of the window, with
// each base weighted by its quality. Accepts if no changed column was bad before, or if fewer are
// bad now than before.
bool reducesMismatchColumns(const std::vector<std::unique_ptr<AlignedRead>>& altReads, const std::string& w,
                            int32_t leftMostIndex, FILE* debug) {
  const size_t length = w.size();
  std::vector<uint32_t> oldMismatch(length, 0), oldTotal(length, 0), newMismatch(length, 0), newTotal(length, 0);
  for (const auto& ap : altReads) {
    const AlignedRead& a = *ap;
    Read& r = *a.read;
    int aligned = 0;
    for (int32_t e = 0; e < r.nCigar; ++e)
      if (isAlignedOp(cigarOp(r.cigar[e])) && cigarLen(r.cigar[e]) > 0) ++aligned;
    // A read already split into several aligned blocks is left out of both the old and the new
    // sums, so the old placement below can be compared as one straight run.
    if (aligned > 1) continue;
    const char* bases = r.getBases() + a.leadClip;
    const uint8_t* quals = r.quals + a.leadClip;
    const int32_t n = r.length - a.leadClip - a.trailClip;
    int64_t i = static_cast<int64_t>(r.pos) - leftMostIndex;
    for (int32_t k = 0; k < n && i + k < static_cast<int64_t>(length); ++k) {
      if (i + k < 0) continue;
      oldTotal[i + k] += quals[k];
      if (bases[k] != w[i + k]) oldMismatch[i + k] += quals[k];
    }
    // Reads that got no new CIGAR still count in the new sums along their own, so both sides cover
    // the same set of reads.
    const bool own = a.newCigar.empty();
    const uint32_t* cigar = own ? r.cigar : a.newCigar.data();
    const int32_t nCigar = own ? r.nCigar : static_cast<int32_t>(a.newCigar.size());
    i = static_cast<int64_t>(a.newPos != -1 ? a.newPos : static_cast<int32_t>(r.pos)) - leftMostIndex;
    // bases and quals already start behind the leading clip, so clip elements need no branch here
    // and must not advance k.
    int32_t k = 0;
    for (int32_t e = 0; e < nCigar; ++e) {
      const uint32_t op = cigarOp(cigar[e]);
      const int32_t len = static_cast<int32_t>(cigarLen(cigar[e]));
      if (isAlignedOp(op)) {
        for (int32_t done = 0; done < len && i < static_cast<int64_t>(length); ++done, ++i, ++k) {
          if (i < 0 || k >= n) continue;
          newTotal[i] += quals[k];
          if (bases[k] != w[i]) newMismatch[i] += quals[k];
        }
      } else if (op == CIGAR_INS) {
        k += len;
      } else if (op == CIGAR_DEL) {
        i += len;
      }
    }
  }
  int oldColumns = 0, newColumns = 0;
  for (size_t i = 0; i < length; ++i) {
    // Columns whose mismatch weight did not change count on neither side.
    if (newMismatch[i] == oldMismatch[i]) continue;
    // A column is bad when over 15% of its quality weight mismatches. One that was bad stays bad
    // unless the share falls to a quarter or less. From 60 of 200, a new 10 of 200 passes (8000
    // against 12000 below), 20 of 200 does not (16000).
    if (oldMismatch[i] > 0.15 * oldTotal[i]) {
      ++oldColumns;
      // Cross-multiplying compares the two shares without dividing, so a column with no weight
      // left in newTotal causes no division by zero.
      const unsigned __int128 lhs = static_cast<unsigned __int128>(uint64_t(newMismatch[i]) * oldTotal[i]) * 4;
      const unsigned __int128 rhs = uint64_t(oldMismatch[i]) * newTotal[i];
      if (lhs > rhs) ++newColumns;
    } else if (newMismatch[i] > 0.15 * newTotal[i]) {
      ++newColumns;
    }
  }
  // An equal number of bad columns is not enough: the new count has to be strictly lower.
  const bool reduces = oldColumns == 0 || newColumns < oldColumns;
  if (debug) fprintf(debug, "nOrgMismatch=%d nCleanedMismatch=%d reduce?%c\n", oldColumns, newColumns, reduces ? 't' : 'f');
  return reduces;
}

}  // namespace realign

// ------------------------------------------------------------------ algorithm

uint32_t Realigner::debugFlags() { return gDebug; }

Realigner::Realigner(RunContext* context, int argc, char** argv) : ReadWriterAlgo(context, argc, argv, BaseOnly{}) {
  buildCommandLine(argc, argv);
  OptionSet opts(kOptions);
  if (helpMode()) {
    fprintf(stderr,
            "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s "
            "[algo_options] output.bam\n\n",
            name_.c_str(), name_.c_str());
    opts.printHelp(stderr, "Options for %s:\n", name_.c_str());
    // Help returns before the checks below, so it needs neither reference nor input nor output
    // file.
    return;
  }
  std::string intervalPath;
  int index = 0;
  for (int c; (c = opts.parse(argc, argv, &index)) != -1;) {
    if (c == 'k') {
      knownSitePaths.push_back(optarg);
      declareInput(optarg);
      if (!checkVcfContigs(context_ ? context_->reference : nullptr, optarg, false))
        throw std::invalid_argument(name_ + ": Contigs in vcf " + optarg + " are not compatible with reference");
      continue;
    }
    if (c != 0) throw std::invalid_argument(name_ + ": unknown option");
    // index is a row of kOptions, the same table opts was built from, so the name found here
    // depends on the two staying in step.
    const char* option = kOptions[index].name;
    // Options of the output writer are taken first; what is left belongs to this algorithm.
    if (storeWriterOption(option, optarg)) continue;
    if (!std::strcmp(option, "chunk_size")) {
      // 0 (or less) keeps the consensus search on the walker's thread.
      chunkSize = wholeNumber(name_, option, optarg, INT32_MIN);
    } else if (!std::strcmp(option, "interval_list")) {
      intervalPath = optarg;
      declareInput(intervalPath);
    } else if (!std::strcmp(option, "max_isize_for_matefix")) {
      // The margins are this plus 500: a negative window would start them inside the shard.
      maxIsizeForMatefix = wholeNumber(name_, option, optarg, 0);
    }
  }
  // Exactly one argument has to remain after the options: the output file.
  if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
  if (optind + 1 < argc) throw std::invalid_argument(name_ + ": extra argument after output");
  if (!context_ || !context_->reference)
    throw std::invalid_argument(context_ && context_->cache
                                    ? formatError("%s: Missing reference", name_.c_str())
                                    : formatError("%s: Missing reference and bam input", name_.c_str()));
  if (!context_->cache) throw std::invalid_argument(formatError("%s: Missing bam input", name_.c_str()));
  outputPath = argv[optind];
  addSupportedMode(kModeShardedTraversal);

  if (!intervalPath.empty()) {
    intervalList_ = std::make_unique<IntervalList>();
    if (!intervalList_->load(intervalPath.c_str()))
      throw std::runtime_error(name_ + ": Failed to load interval list " + intervalPath);
    intervalList_->merge();
    std::vector<Contig> contigs;
    std::map<std::string, int> indexOf;
    context_->reference->getContigs(contigs, indexOf);
    if (!intervalList_->checkContigs(contigs, false))
      throw std::runtime_error(name_ + ": the contig lists in target list and reference file are not matched");
    // From here on, a contig without listed intervals yields no targets, and its reads pass
    // through uncleaned.
    useTargetIntervals = true;
    const auto& per = intervalList_->perContig();
    for (size_t slot = 0; slot < per.size(); ++slot) {
      auto& list = targetIntervals[intervalList_->slotName(slot)];
      for (const IntervalEntry& e : per[slot]) list.push_back(Interval{e.contig, e.start, e.end});
    }
  }
  for (const std::string& p : knownSitePaths)
    knownSiteCaches.push_back(std::make_unique<VCFCache>(p.c_str(), GenomeIndex::Param()));

  // An interval restriction on the run is refused unless dbglevel is set in the environment.
  if (const char* level = std::getenv("dbglevel")) {
    gDebug = static_cast<uint32_t>(std::strtol(level, nullptr, 10));
  } else if (context_->intervals) {
    throw std::invalid_argument(name_ + ": interval is not supported");
  }

  // The two flags save cleanableRead work: if each group is special no read is cleaned, and if
  // none is, the platform of a read is not looked up.
  for (const ReadGroupRecord& rg : context_->cache->header()->readGroups) {
    if (isSpecialPlatform(rg.platform))
      anySpecialPlatform = true;
    else
      allSpecialPlatform = false;
  }
}

Realigner::~Realigner() = default;

Algo::Engine* Realigner::createEngine(RunContext* walkerContext, int algoIndex) {
  auto* e = new Engine(walkerContext, this);
  return e;
}

// ------------------------------------------------------------------ engine

Realigner::Engine::Engine(RunContext* walkerContext, Realigner* algo)
    : ReadWriterAlgo::Engine(walkerContext, algo), ra_(algo), fixer_(nullptr, algo->maxIsizeForMatefix) {
  // The fixer is built in the initializer list, before the writer exists, so it starts with a null
  // writer and gets the real one just below.
  if (!algo->outputPath.empty())
    writer.reset(ReadWriter::create(algo->outputPath, walkerContext->reference, algo->writerOptions, algo->outputFormat));
  fixer_.setWriter(writer.get());
  // Each engine works on its own clones, because it moves them to the contig and range of its own
  // shard.
  for (const auto& c : algo->knownSiteCaches) sites_.push_back(c->clone());
}

Realigner::Engine::~Engine() = default;

// Has to run before the shard's first process call: it widens the range by the margin and clears
// what the previous shard left in the cursors, targets and fixer.
void Realigner::Engine::beginShard() {
  ReadWriterAlgo::Engine::beginShard();
  const Shard& shard = context_->shard;
  // With a mate window of 3000 the margin is 3500, so a shard from 10000 to 20000 works on 6500 to
  // 23500. The left side is compared before subtracting and stops at 0; the right side stops at
  // the contig's end, or at the shard's end if there is no contig.
  const int64_t margin = static_cast<int64_t>(ra_->maxIsizeForMatefix) + 500;
  start = shard.start < margin ? 0 : static_cast<Locus>(shard.start - margin);
  const int64_t contigLength = context_->contig ? context_->contig->length : shard.end;
  end = static_cast<Locus>(std::min<int64_t>(std::max<int64_t>(contigLength, shard.end), shard.end + margin));
  windowEnd_ = end;
  targetCursor_ = start;
  // Leftover values would make handed() treat reads of the new shard as already passed on.
  lastHanded_ = nullptr;
  lastHandedPos_ = 0;
  handedAtPos_.clear();
  targets_.clear();
  reads_.clear();
  cursor_ = 0;
  for (auto& s : sites_) s->setContig(shard.contig);
  fixer_.setDebug((gDebug & kDebugFixer) ? stderr : nullptr);
  // The contig's last shard also writes the reads placed past its end.
  fixer_.resetForShard(start, shard.start, context_->contig ? readsEnd(*context_->contig, shard.end) : shard.end);
  intervalCursor_ = 0;
  contigIntervals_ = nullptr;
  if (ra_->useTargetIntervals && shard.contig) {
    auto it = ra_->targetIntervals.find(shard.contig);
    if (it != ra_->targetIntervals.end()) contigIntervals_ = &it->second;
  }
}

// Tells whether a read fetched again was already passed on. Reads go out by position, so a lower
// start settles it; at the same start the pointers decide. If two of three reads at 500 were
// handed on, only the third is still due. This relies on the cache returning the same Read objects
// on each fetch.
bool Realigner::Engine::handed(const Read* r) const {
  if (!lastHanded_) return false;
  if (r->pos != lastHandedPos_) return r->pos < lastHandedPos_;
  return std::find(handedAtPos_.begin(), handedAtPos_.end(), r) != handedAtPos_.end();
}

void Realigner::Engine::markHanded(Read* r) {
  // Only reads at the latest position need remembering, so the list starts afresh when the
  // position changes.
  if (!lastHanded_ || r->pos != lastHandedPos_) handedAtPos_.clear();
  lastHanded_ = r;
  lastHandedPos_ = r->pos;
  handedAtPos_.push_back(r);
}

// The record is a fresh copy owned by the OutputRecord, which the fixer takes over in turn; the
// cached read itself is not changed.
void Realigner::Engine::handOn(Read* r) {
  markHanded(r);
  auto* rec = new bam1_t;
  r->toBam(*rec);
  auto* o = new OutputRecord(rec);
  if (gDebug & kDebugEmit) fprintf(stderr, "emit %s", outputRecordLine(*o).c_str());
  fixer_.addRead(o, true);
}

void Realigner::Engine::emitReads(uint32_t bound) {
  while (cursor_ < reads_.size()) {
    Read* r = reads_[cursor_];
    // Stops at the first read reaching past bound, even if later ones end before it. Skipping
    // ahead would pass reads on out of order and break handed().
    if (static_cast<uint32_t>(r->end) > bound) break;
    ++cursor_;
    handOn(r);
  }
}

void Realigner::Engine::process(Locus from, Locus to) {
  static TimerStats* const vcfTimer = getTimerStats("vcfadvance");
  static TimerStats* const targetTimer = getTimerStats("execCreateTarget");
  static TimerStats* const fetchTimer = getTimerStats("readfetch");
  static TimerStats* const alignTimer = getTimerStats("execTargetAlign");
  const Shard& shard = context_->shard;
  // The step that reaches the shard's end also covers the right margin, so the shard finishes
  // within this call.
  if (to == shard.end) to = windowEnd_;
  const Locus oldStart = start;
  {
    ScopedTimer t(vcfTimer);
    // The range begins at start rather than from, because a target held over from an earlier step
    // may lie before from and still needs its known sites.
    for (auto& s : sites_) s->fetch(start, to);
  }
  {
    ScopedTimer t(targetTimer);
    // targetCursor_ makes each locus count for targets once, although reads and sites are fetched
    // again from further back.
    createTargets(targetCursor_, to);
    targetCursor_ = to;
  }
  Locus h = start;
  // Fetching restarts at the last handed position, not behind it, since other reads with that same
  // start may still be waiting.
  if (lastHanded_ && lastHandedPos_ > h) h = lastHandedPos_;
  {
    ScopedTimer t(fetchTimer);
    reads_.clear();
    context_->cache->getReads(h, to, 0, reads_);
    cursor_ = 0;
    while (cursor_ < reads_.size() && handed(reads_[cursor_])) ++cursor_;
  }
  if (gDebug & kDebugStep) fprintf(stderr, "s = %u e = %u s_ = %u \n", from, to, h);
  {
    ScopedTimer t(alignTimer);
    // The place where a target begins to matter: reads ending at or before it can leave without
    // being cleaned.
    auto bound = [](const TargetEvent& x) -> uint32_t {
      return x.eventStart < 0 ? x.locStart : std::max<uint32_t>(x.locStart, static_cast<uint32_t>(x.eventStart));
    };
    if (targets_.empty()) {
      emitReads(to);
    } else {
      std::vector<TargetEvent> pending;
      pending.swap(targets_);
      // The last target is set apart because loci of the next step may still merge into it; those
      // before it are closed.
      TargetEvent last = std::move(pending.back());
      pending.pop_back();
      for (const TargetEvent& p : pending) {
        // The order matters: reads ahead of the target leave first, then the target collects its
        // own from the cursor onwards.
        emitReads(bound(p));
        separateReadsToClean(p);
      }
      emitReads(bound(last));
      // The target is finished once the step has passed its reach or the shard ends. With a reach
      // of 10120 and a step ending at 10000 it is kept in targets_ for the next step.
      if (to == windowEnd_ || last.farestPos <= 0 || static_cast<int64_t>(to) >= last.farestPos) {
        separateReadsToClean(last);
        emitReads(to);
      } else {
        const bool cleanable = last.cleanable();
        targets_.push_back(std::move(last));
        // A target that has no usable span so far does not hold back the reads that end within
        // this step.
        if (!cleanable) emitReads(to);
      }
    }
  }
  if (to == windowEnd_) {
    // No read end exceeds this bound, so the remaining reads all reach the fixer before it is
    // flushed.
    emitReads(UINT32_MAX);
    fixer_.flushAtShardEnd();
  }
  // The next step goes back to the earliest point still needed by the open target, the last handed
  // read or the fixer, but not before the old start. With to 10000, target 9700, last read 9650,
  // fixer 9400 and old start 9000, the result is 9400.
  Locus n = to;
  if (!targets_.empty()) {
    const TargetEvent& t = targets_.back();
    if (t.cleanable()) {
      const uint32_t s = std::max<uint32_t>(t.locStart, static_cast<uint32_t>(t.eventStart));
      if (s > 0) n = s;
    }
  }
  if (lastHanded_) n = std::max(std::min(n, lastHandedPos_), oldStart);
  n = std::max(std::min<Locus>(n, fixer_.lastMateFixLoc()), oldStart);
  start = n;
  if (gDebug & kDebugAfterStep) {
    long pages = 0, resident = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
      if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
      fclose(f);
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // statm counts pages: 25600 resident pages of 4096 bytes make 100 MiB.
    const long mib = resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024;
    fprintf(stderr, "after exec %u, last_output_readpos=%d, lastMateFixLoc=%u, newstart=%u read_cnt=%lu curr_mem=%ld peak_mem=%ld ",
            from, lastHanded_ ? static_cast<int32_t>(lastHandedPos_) : -1, fixer_.lastMateFixLoc(), n,
            static_cast<unsigned long>(reads_.size()), mib, usage.ru_maxrss / 1024);
    if (!targets_.empty())
      fprintf(stderr, "remaining ev : %d-%d\n", targets_.back().eventStart + 1, targets_.back().farestPos + 1);
    else
      fputc('\n', stderr);
  }
}

void Realigner::Engine::createTargets(Locus from, Locus to) {
  if (to <= from) return;
  if (ra_->useTargetIntervals) {
    if (!contigIntervals_) return;
    // The cursor only moves forward, which works because steps come in ascending order. A step
    // that no interval touches returns without marking anything.
    while (intervalCursor_ < contigIntervals_->size() && (*contigIntervals_)[intervalCursor_].end <= from)
      ++intervalCursor_;
    if (intervalCursor_ >= contigIntervals_->size()) return;
    if ((*contigIntervals_)[intervalCursor_].start >= to) return;
  }
  const Shard& shard = context_->shard;
  const size_t span = to - from;
  // One mark per locus of the step, found by its distance from `from`; inStep has to hold before
  // mark is called.
  marks_.assign(span, LocusMark{});
  // Used for diagnostic lines only: loci in the margins are marked like the others.
  auto inShard = [&](Locus l) { return l >= shard.start && l < shard.end; };
  auto mark = [&](Locus l) -> LocusMark& { return marks_[l - from]; };
  // Takes signed 64-bit loci, since a known site can begin before the step.
  auto inStep = [&](int64_t l) { return l >= static_cast<int64_t>(from) && l < static_cast<int64_t>(to); };

  // Known sites.
  events_.clear();
  for (auto& s : sites_) s->getEvents(from, to, events_);
  for (const VCFCache::Event* e : events_) {
    const char* ref = e->refText();
    const char* alt = e->altText();
    const int refLength = static_cast<int>(std::strlen(ref));
    const int altLength = static_cast<int>(std::strlen(alt));
    const int64_t st = e->start;
    if (refLength == 1 && altLength == 1) {
      if (!inStep(st)) continue;
      LocusMark& m = mark(static_cast<Locus>(st));
      m.flags |= locusmark::kPoint;
      // A point on its own sets no reach, so it yields an event only if a read covering the locus
      // supplies one. On a locus already marked as indel, the reach is reset to the next base.
      const bool reach = m.flags & locusmark::kIndel;
      if (reach) m.farestPos = static_cast<int32_t>(st + 1);
      if ((gDebug & kDebugMark) && inShard(static_cast<Locus>(st))) {
        fprintf(stderr, "locus:%d set point event by event %s\n", static_cast<int>(st + 1), e->idText());
        if (reach)
          fprintf(stderr, "locus:%d set by event %s farestPos=%d\n", static_cast<int>(st + 1), e->idText(), m.farestPos);
      }
      continue;
    }
    const int kind = classifyAlleles(ref, refLength, alt);
    if (kind == kAlleleUnusable) continue;
    if (kind == kAlleleIndel && refLength == 1 && !std::strchr(alt, ',') && st >= static_cast<int64_t>(from)) {
      if (!inStep(st)) continue;
      LocusMark& m = mark(static_cast<Locus>(st));
      // A plain insertion marks the one base in front of it: REF A, ALT ATT at 99 marks locus 99
      // with reach 100.
      m.flags |= locusmark::kIndel | locusmark::kInsertion | locusmark::kKnown;
      m.farestPos = static_cast<int32_t>(st + 1);
      if ((gDebug & kDebugMark) && inShard(static_cast<Locus>(st)))
        fprintf(stderr, "locus:%d set insert by event %s farestPos=%d\n", static_cast<int>(st + 1), e->idText(),
                m.farestPos);
      continue;
    }
    // Other variants mark each REF base within the step. REF ACG, ALT A at 99 marks 99, 100 and
    // 101 as indel, each with reach 102.
    for (int k = 0; k < refLength; ++k) {
      const int64_t l = st + k;
      if (!inStep(l)) continue;
      LocusMark& m = mark(static_cast<Locus>(l));
      const bool debug = (gDebug & kDebugMark) && inShard(static_cast<Locus>(l));
      // The lines say what the event did: a point, an indel span, or only a farther reach
      // of a locus that an earlier known indel had marked.
      bool reach = false;
      if (kind == kAlleleMixed || kind == kAlleleSnp) {
        m.flags |= locusmark::kPoint;
        if (debug) fprintf(stderr, "locus:%d set point event by event %s\n", static_cast<int>(l + 1), e->idText());
        if (kind == kAlleleSnp && (m.flags & locusmark::kIndel)) {
          m.farestPos = static_cast<int32_t>(l + 1);
          reach = true;
        }
      }
      if (kind == kAlleleIndel || kind == kAlleleMixed) {
        m.flags |= locusmark::kIndel | locusmark::kKnown;
        m.farestPos = static_cast<int32_t>(st + refLength);
        if (debug)
          fprintf(stderr, "locus:%d set indel by event %s farestPos=%d\n", static_cast<int>(l + 1), e->idText(),
                  m.farestPos);
      }
      if (kind == kAlleleMnp && (m.flags & locusmark::kIndel)) {
        m.farestPos = static_cast<int32_t>(st + refLength);
        reach = true;
      }
      if (debug && reach)
        fprintf(stderr, "locus:%d set by event %s farestPos=%d\n", static_cast<int>(l + 1), e->idText(), m.farestPos);
    }
  }

  // Reads.
  std::vector<Read*> reads;
  context_->cache->getReads(from, to, ra_->targetReadMask, reads);
  for (Read* r : reads) {
    // ws and we bound the part of the read that may mark loci, already cut to the step.
    int64_t ws = std::max<int64_t>(from, r->pos), we = std::min<int64_t>(to, r->end);
    if (r->isize != 0 && r->isize <= 100 && (r->flag & bamflag::kPaired) &&
        !(r->flag & (bamflag::kUnmapped | bamflag::kMateUnmapped)) &&
        static_cast<bool>(r->flag & bamflag::kReverse) != static_cast<bool>(r->flag & bamflag::kMateReverse)) {
      // On a short pair with opposite strands, bases beyond the fragment are left out. A forward
      // read at 1000 with insert size 60 and its mate at 1000 marks 1000 to 1059 only; a reverse
      // read starts marking no earlier than its mate's position.
      if (!(r->flag & bamflag::kReverse)) {
        if (static_cast<int64_t>(r->pos) <= static_cast<int64_t>(r->matePos) + r->isize)
          we = std::min<int64_t>(we, static_cast<int64_t>(r->pos) + std::abs(r->isize));
      } else if (static_cast<int64_t>(r->end) > static_cast<int64_t>(r->matePos) + 1) {
        ws = std::max<int64_t>(ws, r->matePos);
      }
    }
    if (ws >= we) continue;
    const int32_t readEnd = static_cast<int32_t>(r->end);
    int64_t refPos = r->pos;
    for (int32_t e = 0; e < r->nCigar; ++e) {
      const uint32_t op = cigarOp(r->cigar[e]);
      const int64_t len = cigarLen(r->cigar[e]);
      if (!cigarConsumesRef(r->cigar[e])) continue;
      const int64_t s = refPos, t = refPos + len;
      refPos = t;
      // A reference skip has advanced refPos by now but marks nothing.
      if (op != CIGAR_DEL && !isAlignedOp(op)) continue;
      const int64_t cs = std::max(s, ws), ce = std::min(t, we);
      if (cs >= ce) continue;
      for (int64_t l = cs; l < ce; ++l) {
        LocusMark& m = mark(static_cast<Locus>(l));
        // Each covered locus learns the farthest end among its reads. This reach later decides
        // which events join one target.
        const bool grows = readEnd > m.farestPos;
        if (grows) m.farestPos = readEnd;
        if (op == CIGAR_DEL) m.flags |= locusmark::kIndel;
        if ((gDebug & kDebugMark) && inShard(static_cast<Locus>(l))) {
          if (op == CIGAR_DEL)
            fprintf(stderr, "locus:%d set del by read %s farestPos=%d\n", static_cast<int>(l + 1), r->name, readEnd);
          else if (grows)
            fprintf(stderr, "locus:%d update farestPos by read %s farestPos=%d\n", static_cast<int>(l + 1), r->name,
                    readEnd);
        }
      }
      // An insertion sits between this element's last base and the next one's first.
      if (ce == t && e + 1 < r->nCigar && cigarOp(r->cigar[e + 1]) == CIGAR_INS && cigarLen(r->cigar[e + 1]) > 0) {
        // ce equals t only if the element's last base lies within the bounds, so t - 1 is a valid
        // index. An insertion at the very start of a read follows no such element and marks
        // nothing.
        LocusMark& m = mark(static_cast<Locus>(t - 1));
        m.flags |= locusmark::kIndel | locusmark::kInsertion;
        if (readEnd > m.farestPos) m.farestPos = readEnd;
        if ((gDebug & kDebugMark) && inShard(static_cast<Locus>(t - 1)))
          fprintf(stderr, "locus:%d set insertion by read %s farestPos=%d\n", static_cast<int>(t), r->name, readEnd);
      }
    }
  }

  // Events.
  size_t cursor = intervalCursor_;
  for (Locus l = from; l < to; ++l) {
    if (ra_->useTargetIntervals) {
      while (cursor < contigIntervals_->size() && (*contigIntervals_)[cursor].end <= l) ++cursor;
      if (cursor >= contigIntervals_->size()) break;
      if (l < (*contigIntervals_)[cursor].start) continue;
    }
    const LocusMark& m = mark(l);
    // A marked locus without a reach is dropped here.
    if (!(m.flags & (locusmark::kIndel | locusmark::kPoint)) || m.farestPos == -1) continue;
    TargetEvent ev(shard.contig, l, m);
    if ((gDebug & kDebugEvent) && inShard(l)) {
      fprintf(stderr, "locus:%s:%u-%u indel:%c point:%c insertion:%c farestPos:%d\n", shard.contig, ev.locStart + 1,
              ev.locEnd + 1, (m.flags & locusmark::kIndel) ? 't' : 'f', (m.flags & locusmark::kPoint) ? 't' : 'f',
              (m.flags & locusmark::kInsertion) ? 't' : 'f', m.farestPos);
      fprintf(stderr, "Event: start=%d stop=%d farestPos:%d\n", ev.eventStart < 0 ? -1 : ev.eventStart + 1,
              ev.eventStop < 0 ? -1 : ev.eventStop + 1, ev.farestPos);
    }
    // An event before the open target's reach joins it: with reach 1200, an event at 1150 merges
    // and one at 1200 starts a new target. targets_ may still hold the last target of the previous
    // step, so merging works across steps too.
    if (!targets_.empty() && targets_.back().farestPos > 0 &&
        targets_.back().farestPos > static_cast<int64_t>(ev.locStart))
      targets_.back().merge(ev);
    else
      targets_.push_back(std::move(ev));
  }
}

bool Realigner::Engine::cleanableRead(const Read& r) const {
  if (ra_->allSpecialPlatform) return false;
  // The first three bits are the BAM flags for unmapped, secondary and failed quality checks.
  if (r.combinedFlag() & (0x4 | 0x100 | 0x200 | 0x80000 | 0x10000)) return false;
  if (r.isize < -kMaxCleanIsize || r.isize > kMaxCleanIsize) return false;
  if (ra_->anySpecialPlatform && r.readGroup && isSpecialPlatform(r.readGroup->platform)) return false;
  return true;
}

void Realigner::Engine::separateReadsToClean(const TargetEvent& t) {
  static TimerStats* const timer = getTimerStats("separateReadsToClean");
  static TimerStats* const cleanTimer = getTimerStats("cleanRead");
  static TimerStats* const memTimer = getTimerStats("cleanAlignedReadMem");
  // Returning here takes no reads, so they stay at the cursor for the emitReads that follows.
  if (!t.cleanable()) return;
  ScopedTimer timed(timer);
  const Shard& shard = context_->shard;
  if ((gDebug & kDebugTarget) && static_cast<Locus>(t.eventStart) >= shard.start &&
      static_cast<Locus>(t.eventStart) < shard.end) {
    fprintf(stderr, "%s:%d", shard.contig, t.eventStart + 1);
    if (t.eventStop > t.eventStart) fprintf(stderr, "-%d", t.eventStop + 1);
    fputc('\n', stderr);
  }
  std::vector<Read*> toClean, notToClean;
  std::map<const Read*, std::unique_ptr<AlignedRead>> cleaned;
  // Takes reads that start up to and including eventStop. Earlier reads must have been emitted
  // before, or they would end up in this batch.
  while (cursor_ < reads_.size() && static_cast<int64_t>(reads_[cursor_]->pos) <= t.eventStop) {
    Read* r = reads_[cursor_++];
    markHanded(r);
    // A read ending before the event is not cleaned but still travels in the batch, so that its
    // order among the others is kept.
    if (static_cast<int64_t>(r->end) <= t.eventStart)
      notToClean.push_back(r);
    else if (cleanableRead(*r))
      toClean.push_back(r);
    else
      notToClean.push_back(r);
    // An overfull target is given up: what was collected goes out unchanged, cleaned still being
    // empty, and the remaining reads wait at the cursor.
    if (toClean.size() + notToClean.size() > kMaxTargetReads) {
      outputCleanedReads(toClean, notToClean, cleaned);
      return;
    }
  }
  if (!toClean.empty()) {
    ScopedTimer c(cleanTimer);
    cleanReads(t, toClean, cleaned);
  }
  outputCleanedReads(toClean, notToClean, cleaned);
  ScopedTimer m(memTimer);
  cleaned.clear();
}

// Adds to cleaned only the reads whose new alignment is accepted. The early returns leave the map
// as it was, and the reads then go out as they came in.
void Realigner::Engine::cleanReads(const TargetEvent& t, const std::vector<Read*>& toClean,
                                   std::map<const Read*, std::unique_ptr<AlignedRead>>& cleaned) {
  static TimerStats* const checkTimer = getTimerStats("cleanReads_check");
  static TimerStats* const rangeTimer = getTimerStats("cleanReads_getRange");
  static TimerStats* const coverTimer = getTimerStats("cleanReads_getCoveredByRead");
  static TimerStats* const refTimer = getTimerStats("cleanReads_fetchRef");
  static TimerStats* const knownTimer = getTimerStats("cleanReads_generateAltConByKnown");
  static TimerStats* const readTimer = getTimerStats("cleanReads_generateAltConByRead");
  static TimerStats* const coopTimer = getTimerStats("cleanReads_findBestConCoop");
  static TimerStats* const serialTimer = getTimerStats("cleanReads_findBestCon");
  static TimerStats* const realignTimer = getTimerStats("cleanReads_realignReads");
  const bool debug = gDebug & kDebugClean;
  {
    ScopedTimer c(checkTimer);
    if (toClean.empty()) return;
    // After a size flush, mates near the flushed position may already be written with their old
    // fields. With a flush at 50000 and a window of 3000, a target whose first read starts at or
    // before 53000 is left alone. -1 means no flush so far.
    if (fixer_.lastFlushPos() != -1 &&
        static_cast<int64_t>(fixer_.lastFlushPos()) + ra_->maxIsizeForMatefix >= static_cast<int64_t>(toClean[0]->pos))
      return;
    if (debug) {
      fprintf(stderr, "clean reads for %s:%d", t.contig, t.eventStart + 1);
      if (t.eventStop > t.eventStart) fprintf(stderr, "-%d", t.eventStop + 1);
      fputc('\n', stderr);
      for (Read* r : toClean) fputs(recordLine(*r).c_str(), stderr);
      fputs("-----\n", stderr);
    }
  }
  int64_t lo = t.eventStop, hi = t.eventStart;
  {
    ScopedTimer c(rangeTimer);
    for (size_t i = 0; i < toClean.size(); ++i) {
      int lead = 0, trail = 0;
      countClippedQuals(*toClean[i], lead, trail, 0);
      // The reads come in order of position, so the first one sets the left edge, while the right
      // edge needs a look at each. Clipped bases widen both sides.
      if (i == 0) lo = std::min<int64_t>(lo, std::max<int64_t>(0, static_cast<int64_t>(toClean[i]->pos) - lead));
      hi = std::max<int64_t>(hi, static_cast<int64_t>(toClean[i]->end) + trail);
    }
  }
  // 30 bases of flank are added on each side, stopping at 0 on the left: lo 1000 gives 970, lo 20
  // gives 0.
  const int32_t leftMostIndex = static_cast<int32_t>(lo < 30 ? 0 : lo - 30);
  const int64_t rightEnd = hi + 30;
  const size_t span = static_cast<size_t>(rightEnd - leftMostIndex);
  // Marks which window positions some read spans; a known indel outside them gets no consensus.
  std::vector<int32_t> covered(span, 0);
  {
    ScopedTimer c(coverTimer);
    for (Read* r : toClean) {
      const int64_t s = static_cast<int64_t>(r->pos) - leftMostIndex, e = static_cast<int64_t>(r->end) - leftMostIndex;
      for (int64_t i = std::max<int64_t>(0, s); i < e && i < static_cast<int64_t>(span); ++i) covered[i] = 1;
    }
  }
  std::string window;
  {
    ScopedTimer c(refTimer);
    window.resize(span);
    const int got = context_->reference->fetch(t.contig, static_cast<Locus>(leftMostIndex),
                                               static_cast<Locus>(rightEnd), &window[0]);
    if (got <= 0) return;
    // The contig's end may cut the window. From here on windowLength is the real size, while span
    // and rightEnd keep the requested one.
    window.resize(static_cast<size_t>(got));
    if (debug) fprintf(stderr, "leftMostIndex=%d ref=%s\n", leftMostIndex + 1, window.c_str());
  }
  const int64_t windowLength = static_cast<int64_t>(window.size());
  std::vector<Consensus> consensuses;
  std::unordered_set<std::string> seen;
  auto addConsensus = [&](Consensus&& c) -> bool {
    // Consensuses are unique by sequence and the first one stays. Known indels are added before
    // those derived from reads and so win a tie.
    if (!seen.insert(c.str).second) return false;
    consensuses.push_back(std::move(c));
    return true;
  };
  {
    ScopedTimer c(knownTimer);
    events_.clear();
    for (auto& s : sites_) s->getEvents(static_cast<Locus>(leftMostIndex), static_cast<Locus>(rightEnd), events_);
    std::vector<const VCFCache::Event*> relevant;
    std::vector<uint8_t> taken(events_.size(), 0);
    size_t left = events_.size();
    for (Read* r : toClean) {
      // Each event is taken once, by the first read that overlaps it, and the scan ends when none
      // is left.
      if (left == 0) break;
      for (size_t i = 0; i < events_.size(); ++i) {
        if (taken[i]) continue;
        const VCFCache::Event* e = events_[i];
        if (e->start < static_cast<int64_t>(r->end) && e->end >= static_cast<int64_t>(r->pos)) {
          taken[i] = 1;
          --left;
          relevant.push_back(e);
        }
      }
    }
    for (const VCFCache::Event* e : relevant) {
      const std::string ref = e->refText(), alt = e->altText();
      if (e->end < leftMostIndex || e->start >= rightEnd) continue;
      if (ref.size() == 1 && alt.size() == 1) continue;
      if (alt.find(',') != std::string::npos) continue;
      if (classifyAlleles(ref.c_str(), static_cast<int>(ref.size()), alt.c_str()) != kAlleleIndel) continue;
      // One allele must be a single base and both must share their first base: AC to A passes, AC
      // to GTT and A to GT do not.
      if (std::min(ref.size(), alt.size()) != 1 || ref[0] != alt[0]) continue;
      if (e->start < leftMostIndex || e->start + static_cast<int64_t>(ref.size()) >= rightEnd) continue;
      // The consensus is built on the fetched window, which the contig end may cut.
      if (e->start + static_cast<int64_t>(ref.size()) > leftMostIndex + windowLength) continue;
      bool hit = false;
      const int64_t a = e->start - leftMostIndex, b = std::min<int64_t>(e->end - leftMostIndex, windowLength);
      for (int64_t i = a; i < b && !hit; ++i) hit = covered[i] != 0;
      if (!hit) continue;
      addConsensus(createConsensus(window, leftMostIndex, e->start, static_cast<int32_t>(ref.size()), alt));
    }
    if (debug) {
      fputs("altConsenses from knownIndels:\n", stderr);
      for (const Consensus& c : consensuses) fprintf(stderr, "%s\n", c.line().c_str());
    }
  }
  std::vector<std::unique_ptr<AlignedRead>> altReads;
  std::vector<Read*> refReads;
  uint64_t totalRawMismatchSum = 0;
  {
    ScopedTimer c(readTimer);
    for (Read* r : toClean) {
      int lead = 0, trail = 0;
      countClippedQuals(*r, lead, trail, 0);
      const int32_t score = r->nCigar == 0 ? 0 : computeMismatchScore(*r, window, leftMostIndex, lead, trail, 0, INT32_MAX);
      // A score of 0 means the read already fits the reference, so it takes no part in the search
      // and goes out unchanged.
      if (r->nCigar == 0 || score <= 0) {
        refReads.push_back(r);
        continue;
      }
      auto a = std::make_unique<AlignedRead>(r, lead, trail);
      int aligned = 0;
      for (int32_t e = 0; e < r->nCigar; ++e)
        if (isAlignedOp(cigarOp(r->cigar[e])) && cigarLen(r->cigar[e]) > 0) ++aligned;
      // Only a read with two aligned blocks can offer a consensus of its own. Its CIGAR is moved
      // left first, so that reads showing the same indel at different places tend to yield the
      // same sequence.
      if (aligned == 2) {
        a->unclippedCigar();
        const int64_t ri = static_cast<int64_t>(r->pos) - leftMostIndex;
        a->newCigar = leftAlignCigar(a->newCigar, window.data(), static_cast<int32_t>(windowLength),
                                     r->getBases() + lead, static_cast<int32_t>(ri), 0);
        if (!a->newCigar.empty() && cigarOp(a->newCigar[0]) == CIGAR_DEL) a->newCigar.erase(a->newCigar.begin());
      }
      a->mismatchScore = score;
      // Duplicates add nothing to the sum the improvement is measured against, yet they can still
      // be realigned.
      if (!(r->flag & bamflag::kDuplicate)) totalRawMismatchSum += static_cast<uint64_t>(score);
      a->alignedScore = computeAlignedScore(*r, window, leftMostIndex);
      if (aligned == 2) {
        Consensus cons;
        if (consensusFromRead(window, leftMostIndex, *a, cons)) {
          const std::string line = debug ? cons.line() : std::string();
          if (addConsensus(std::move(cons)) && debug)
            fprintf(stderr, "generate consensus by read:\n%s%s\n", a->line().c_str(), line.c_str());
        }
      }
      // best.reads holds indices into altReads, so its order must stay fixed from here on.
      altReads.push_back(std::move(a));
    }
    if (debug) {
      fprintf(stderr, "From reads totalRawMismatchSum=%" PRIu64 "\n", totalRawMismatchSum);
      fputs("altConsenses:\n", stderr);
      for (const Consensus& c : consensuses) fprintf(stderr, "%s\n", c.line().c_str());
      fputs("refReads:\n", stderr);
      for (Read* r : refReads) fputs(recordLine(*r).c_str(), stderr);
      fputs("altReads:\n", stderr);
      for (const auto& a : altReads) fputs(a->line().c_str(), stderr);
    }
  }
  BestConsensus best;
  // The pool is used only when reads times consensuses exceeds chunkSize: with 1000, 300 reads and
  // 4 consensuses (1200) qualify. A chunkSize of 0 or less stays on this thread.
  if (ra_->chunkSize > 0 && context_->pool && consensuses.size() >= 2 &&
      altReads.size() * consensuses.size() > static_cast<size_t>(ra_->chunkSize)) {
    ScopedTimer c(coopTimer);
    best = findBestConCoop(consensuses, altReads, leftMostIndex, ra_->chunkSize, context_->pool);
  } else {
    ScopedTimer c(serialTimer);
    best = findBestCon(consensuses, altReads, leftMostIndex);
  }
  if (debug && best.index >= 0) {
    fprintf(stderr, "bestConsensus:%s\nreadIdx", consensuses[best.index].line().c_str());
    for (size_t i = 0; i < best.reads.size(); ++i) fprintf(stderr, ":%d-%d", best.reads[i], best.starts[i]);
    fputc('\n', stderr);
  }
  // The gain is a tenth of the mismatch score saved: 900 before and 400 with the best consensus
  // gives 50. The -1 for no consensus has to stay below kMinImprovement, because the code past the
  // test indexes consensuses with best.index.
  const double improvement =
      best.index < 0 ? -1.0
                     : (static_cast<double>(totalRawMismatchSum) - consensuses[best.index].mismatchSum) * 0.1;
  if (debug) fprintf(stderr, "realign improve:%ld*0.001\n", std::lround(improvement * 1000));
  if (improvement < kMinImprovement) return;
  ScopedTimer c(realignTimer);
  Consensus& bc = consensuses[best.index];
  // bc.start serves as both indices since window and consensus agree up to the indel. The sequence
  // itself does not change, so the starts found on it remain valid.
  bc.cigar = leftAlignCigar(bc.cigar, window.data(), static_cast<int32_t>(windowLength), bc.str.data(), bc.start, bc.start);
  if (debug) fprintf(stderr, "left aligned bestConsensus:%s\nupdated reads:\n", bc.line().c_str());
  // A refusal depends on the consensus alone, so the first one holds for the remaining reads as
  // well.
  for (size_t i = 0; i < best.reads.size(); ++i)
    if (!applyConsensus(bc, leftMostIndex, *altReads[best.reads[i]], best.starts[i])) break;
  // Nothing has gone into cleaned yet, so giving up here drops the new alignments of the whole
  // target.
  if (!reducesMismatchColumns(altReads, window, leftMostIndex, debug ? stderr : nullptr)) return;
  for (size_t i = 0; i < best.reads.size(); ++i) {
    std::unique_ptr<AlignedRead>& a = altReads[best.reads[i]];
    if (!a->acceptMove(kMoveAllowance)) continue;
    // A mapping quality of 255 means unavailable and is kept; others rise by 10 but stop at 254,
    // so 60 becomes 70 and 250 becomes 254.
    if (a->read->mapq != 255) a->realignedMappingQual = std::min(a->read->mapq + 10, 254);
    a->computeNM(window.data(), static_cast<int32_t>(windowLength), leftMostIndex);
    if (debug) fputs(a->line().c_str(), stderr);
    // The key is read before the move, which leaves a empty.
    const Read* key = a->read;
    cleaned[key] = std::move(a);
  }
}

void Realigner::Engine::outputCleanedReads(const std::vector<Read*>& toClean, const std::vector<Read*>& notToClean,
                                           std::map<const Read*, std::unique_ptr<AlignedRead>>& cleaned) {
  static TimerStats* const timer = getTimerStats("outputCleanedReads");
  ScopedTimer timed(timer);
  std::vector<OutputRecord*> batch;
  batch.reserve(toClean.size() + notToClean.size());
  auto add = [&](Read* r) {
    auto it = cleaned.find(r);
    if (it != cleaned.end()) {
      // Releasing the record passes it to the OutputRecord, so destroying the AlignedRead later
      // does not free it.
      batch.push_back(new OutputRecord(it->second->buildRecord(true), true));
    } else {
      auto* rec = new bam1_t;
      r->toBam(*rec);
      batch.push_back(new OutputRecord(rec));
    }
  };
  // The debug report below splits the batch at notToClean.size(), so these have to be added first.
  for (Read* r : notToClean) add(r);
  for (Read* r : toClean) add(r);
  if (gDebug & kDebugClean) {
    // A cleaned read shows its rebuilt record.
    fputs("readsNotToClean:\n", stderr);
    for (size_t i = 0; i < notToClean.size(); ++i) fputs(outputRecordLine(*batch[i]).c_str(), stderr);
    fputs("readsToClean:\n", stderr);
    for (size_t i = notToClean.size(); i < batch.size(); ++i) fputs(outputRecordLine(*batch[i]).c_str(), stderr);
    fputs("-----\n", stderr);
  }
  // Cleaning may have changed starts and CIGARs and the two lists were joined end to end, so the
  // batch is ordered again before it goes to the fixer.
  std::stable_sort(batch.begin(), batch.end(),
                   [](const OutputRecord* a, const OutputRecord* b) { return outputRecordLess(*a, *b); });
  for (OutputRecord* o : batch) {
    if (gDebug & kDebugEmit) fprintf(stderr, "emit %s", outputRecordLine(*o).c_str());
    fixer_.addRead(o, false);
  }
}

}  // namespace galvorin
