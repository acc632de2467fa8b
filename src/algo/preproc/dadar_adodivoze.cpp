/*
 * Picks the far-pair reads out of a BAM traversal and writes lines for them to a sorted, indexed
 * text file. The constructor settles the options and builds the sorter; an engine then turns the
 * steps of a shard into lines through scoreLines and keeps them in a temporary part. endShard
 * passes the part's path and the read counts to merge, which feeds the sorter and removes the
 * part, and finish adds a header record that Dedup later compares with its own input. Engines only
 * read from the algorithm object; the shared sorter and totals change in merge and finish alone.
 */
#include "algo/preproc/dadar_adodivoze.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "algo/preproc/score_info.h"
#include "algo/preproc/step_window_internal.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "base/run_files.h"
#include "base/timers.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/locus.h"
#include "readdata/stream/io_handle.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_sorter.h"

namespace galvorin {

using preproc::minusClamped;
using preproc::plusClamped;
using preproc::toInt;
namespace {

// The constructor finds the row by the index the parser returns and then compares names, so rows
// may change order, but a new row has no effect until that chain of comparisons gets a branch for
// it.
const OptionDescriptor kOptions[] = {
    {"readahead", required_argument, 0, nullptr},
    {"readbehind", required_argument, 0, nullptr},
    {"fun", required_argument, 0, "Function (default: score_info)"},
    {"pair_start_dist_thr", required_argument, 0, nullptr},
    {"score_info_reduce", required_argument, 0, nullptr},
    {"fixmate", no_argument, 0, nullptr},
    {"block_size", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

constexpr int32_t kDefaultReadahead = 600;
constexpr int kSorterGroups = 256;


// The window index is different for each read of a step, so no two entries compare equal and the
// sorted order does not depend on how std::sort treats ties.
bool entryLess(const DadarAdodivoze::Entry& a, const DadarAdodivoze::Entry& b) {
  // The comparison is unsigned: a 5' position of -3 counts as 4294967293 and sorts behind all
  // non-negative ones.
  if (a.fivePrime != b.fivePrime) return static_cast<uint32_t>(a.fivePrime) < static_cast<uint32_t>(b.fivePrime);
  if (a.orientation != b.orientation) return a.orientation < b.orientation;
  if (a.mateContig != b.mateContig) return a.mateContig < b.mateContig;
  return a.windowIndex < b.windowIndex;
}

// Compares the three leading sort fields of entryLess and leaves out the window index. Entries
// with the same key therefore stand next to each other, and scoreLines needs to look only at i - 1
// and i + 1.
bool sameKey(const DadarAdodivoze::Entry& a, const DadarAdodivoze::Entry& b) {
  return a.fivePrime == b.fivePrime && a.mateContig == b.mateContig && a.orientation == b.orientation;
}

bool endsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

[[maybe_unused]] TemplateAlgoBuilder<DadarAdodivoze> registration("DadarAdodivoze", "Dedup");

}  // namespace

DadarAdodivoze::DadarAdodivoze(RunContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  // Checked before anything else, help included: the file must list every far pair of
  // the genome, which a restricted traversal cannot give.
  if (context_ && context_->intervals) throw std::invalid_argument(name_ + ": interval not supported.");
  OptionSet opts(kOptions);
  // Help returns before the input and output checks, so sorter_ stays null; finish tests for that.
  if (helpMode()) {
    fprintf(stderr,
            "Usage for %s:\n  driver -i input.bam [driver_options] \\\n         --algo %s --fun score_info "
            "[algo_options] score.txt[.gz]\n\n",
            name_.c_str(), name_.c_str());
    opts.printHelp(stderr, "Options for %s:\n", name_.c_str());
    return;
  }
  int index = 0;
  for (int c; (c = opts.parse(argc, argv, &index)) != -1;) {
    // A misspelt option (say --fixisize meant for Dedup) would otherwise change nothing
    // and still exit 0; the parser has already named it.
    if (c != 0) throw std::invalid_argument(name_ + ": unknown option");
    const char* option = kOptions[index].name;
    if (!std::strcmp(option, "readahead")) {
      readahead = toInt(optarg);
    } else if (!std::strcmp(option, "readbehind")) {
      readbehind = toInt(optarg);
    } else if (!std::strcmp(option, "fun")) {
      if (!std::strcmp(optarg, "score_info"))
        function = 0;
      else if (!std::strcmp(optarg, "fixmate"))
        function = 1;
      else
        throw std::invalid_argument(name_ + ": unknown function " + optarg);
    } else if (!std::strcmp(option, "pair_start_dist_thr")) {
      pairStartDistThr = toInt(optarg);
    } else if (!std::strcmp(option, "score_info_reduce")) {
      scoreInfoReduce = toInt(optarg);
    } else if (!std::strcmp(option, "fixmate")) {
      fixmate = 1;
    } else if (!std::strcmp(option, "block_size")) {
      blockSize = toInt(optarg);
    }
  }
  // Either way of asking for mate fixing ends in the same flag. It widens the reads let through:
  // 0x90C drops secondary, supplementary, unmapped and mate-unmapped reads, while 0x900 drops only
  // the first two, since a wrong mate flag can sit on an unmapped pair as well.
  if (function == 1) fixmate = 1;
  readFlagMask = fixmate ? kFixmateMask : kMask;
  if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
  if (optind + 1 < argc) throw std::invalid_argument(name_ + ": extra argument after output");
  if (!context_ || !context_->cache) throw std::invalid_argument(formatError("%s: Missing bam input", name_.c_str()));
  outputPath = argv[optind];
  // Only proves the file can be written, opening nothing: the sorter writes the output
  // under a temporary name at finish, and it replaces an earlier file of the name only
  // when the run succeeds.
  if (const int err = outputFileProblem(outputPath))
    throw std::invalid_argument(name_ + ": cannot open file " + outputPath + ", " + std::strerror(err));
  declareOutput(outputPath);
  // The index name follows the output's suffix: score.txt.gz gets score.txt.gz.tbi, score.txt gets
  // score.txt.idx.
  declareOutput(outputPath + (endsWith(outputPath, ".gz") ? ".tbi" : ".idx"));
  // Zero and negative values mean the default. readahead has to be settled first because
  // readbehind is derived from it: with neither given they become 600 and 1200, with --readahead
  // 1000 they become 1000 and 2000.
  if (readahead <= 0) readahead = kDefaultReadahead;
  if (readbehind <= 0) readbehind = 2 * readahead;
  sorter_ = std::make_unique<VcfSorter>(name_, &context_->cache->header()->contigs, outputPath, blockSize,
                                        kSorterGroups);
  sorter_->coop = context_->pool;
  sorter_->tempDir = context_->temp_dir;
  addSupportedMode(kModeShardedTraversal);
}

// Defined here and not in the header, where VcfSorter is only declared: the unique_ptr needs the
// complete type to destroy it.
DadarAdodivoze::~DadarAdodivoze() = default;

Algo::Engine* DadarAdodivoze::createEngine(RunContext* walkerContext, int) { return new Engine(walkerContext, this); }

// Takes ownership of the result and frees it on return; a null result is ignored. The read counts
// are added even for a shard without lines, because the header record must cover the whole input
// and not just the reads that got a line.
void DadarAdodivoze::merge(const Shard&, Algo::Result* result, int) {
  std::unique_ptr<Result> r(static_cast<Result*>(result));
  if (!r) return;
  if (r->path.empty()) {  // a shard that wrote no line made no file
    walked_ += r->walked;
    return;
  }
  std::unique_ptr<IOHandle> in(IOHandle::open(r->path.c_str(), "r"));
  if (!in) throw std::invalid_argument(name_ + ": cannot open file " + r->path + ", " + std::strerror(errno));
  walked_ += r->walked;
  sorter_->addRecords(in.get(), r->path.c_str());
  // The part is closed before it is unlinked, and only after the sorter has taken its records from
  // it.
  in.reset();
  ::unlink(r->path.c_str());
  forgetRunFile(r->path);
}

void DadarAdodivoze::finish() {
  if (sorter_) {
    // Moving the sorter into a local makes a second call do nothing and destroys the sorter when
    // this block ends.
    std::unique_ptr<VcfSorter> s = std::move(sorter_);
    // The header the sorter would write, with the record of what the file was made of.
    VCFHeader header;
    for (const Contig& c : context_->cache->header()->contigs) {
      const std::string len = std::to_string(contigLength(c));
      header.addLine("contig", c.name, "length", len.c_str(), "assembly", "unknown", nullptr);
    }
    ScoreInfoRecord record;
    record.input = walked_;
    // The line total is summed from the sorter's chunks and not counted by the engines, so it
    // tells what was really handed over. It must be in the header before the sorter's finish
    // writes the file.
    for (const auto& bucket : s->buckets())
      for (const auto& chunk : bucket) record.lines += static_cast<uint64_t>(chunk.records);
    // Records the filter as it took effect: mate fixing switches it off whatever
    // --score_info_reduce says, just as in scoreLines.
    record.reduce = !fixmate && scoreInfoReduce != 0;
    record.fixmate = fixmate;
    record.pairStartDistThr = pairStartDistThr;
    header.addOther(kScoreInfoRecordKey, formatScoreInfoRecord(record).c_str());
    s->setHeader(header);
    s->finish();
  }
}

// Sorts all fetched reads by key first and applies the flag, distance and range tests afterwards.
// A read that gets no line itself, because it is masked or starts outside [from, to), can thus
// still be the neighbour that earns another read its line.
void DadarAdodivoze::scoreLines(int32_t from, int32_t to, const std::list<Read*>& reads, std::string& out) const {
  std::vector<Entry> entries;
  entries.reserve(reads.size());
  int32_t n = 0;
  for (Read* r : reads) {
    Entry e;
    e.read = r;
    // The clip argument is fixed to true here, whereas Dedup passes its own --clip setting; Dedup
    // uses the 5' position stored in the line only when clipping is on.
    e.fivePrime = fivePrimePosition(*r, true);
    e.mateContig = r->mateContigName() ? r->mateTid : -1;
    e.orientation = ((r->flag & bamflag::kReverse) ? 1 : 0) | ((r->flag & bamflag::kMateReverse) ? 2 : 0);
    // Numbered from 1 in the order of the fetched list, before sorting. The number goes into the
    // line, and Dedup takes it as the window index of the far mate.
    e.windowIndex = ++n;
    entries.push_back(e);
  }
  std::sort(entries.begin(), entries.end(), entryLess);
  const bool reduce = !fixmate && scoreInfoReduce != 0;
  char line[1024];
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const Read& r = *e.read;
    if (r.combinedFlag() & readFlagMask) continue;
    if (!(r.flag & bamflag::kPaired)) continue;
    if (!isFarPair(r, pairStartDistThr)) continue;
    const int32_t pos = static_cast<int32_t>(r.pos);
    if (pos < from || pos >= to) continue;
    // With 5' positions 100, 100 and 250 and otherwise equal keys, the first two entries vouch for
    // each other and the third is skipped.
    if (reduce && !((i > 0 && sameKey(entries[i - 1], e)) || (i + 1 < entries.size() && sameKey(entries[i + 1], e))))
      continue;
    const char* mateContig = r.mateContigName();
    if (!mateContig) continue;
    // The line is keyed by the mate's place, not the read's own: matePos is 0-based and the
    // position column 1-based, so 999 is written as 1000. The last column holds the read's 5'
    // position, end, score, flags, window index and name.
    const int len = std::snprintf(line, sizeof line, "%s\t%u\t*\t*\t*\t*\t*\t%d;%d;%d;%d;%d;%s\n", mateContig,
                                  static_cast<uint32_t>(r.matePos) + 1u, e.fivePrime, static_cast<int32_t>(r.end),
                                  readScore(r), static_cast<int32_t>(r.combinedFlag()), e.windowIndex, r.name);
    // snprintf returns the length the full text would have, so the append is capped at the 1023
    // characters the buffer can hold; a negative return adds nothing.
    if (len > 0) out.append(line, std::min<size_t>(static_cast<size_t>(len), sizeof line - 1));
  }
}

// ------------------------------------------------------------------ engine

DadarAdodivoze::Engine::Engine(RunContext* walkerContext, DadarAdodivoze* algo)
    : Algo::Engine(walkerContext, algo), da_(algo) {}

DadarAdodivoze::Engine::~Engine() {
  // A shard abandoned by a failing run: its part is not merged.
  if (temp_) {
    // The stream is closed before the file is unlinked. endShard releases temp_, so a part already
    // handed to a Result is left alone here.
    temp_.reset();
    ::unlink(tempPath_.c_str());
  }
}

void DadarAdodivoze::Engine::beginShard() {
  const Shard& shard = context_->shard;
  start = minusClamped(shard.start, da_->readbehind);
  end = plusClamped(shard.end, da_->readahead);
  walked_ = ScoreInfoReads();
  // The part is made at the shard's first line: a shard without any (a contig or a
  // stretch without reads) costs no file to create, open again and remove.
  tempPath_.clear();
}

void DadarAdodivoze::Engine::openPart() {
  tempPath_ = shardPart(da_->outputPath);
  temp_.reset(openWriteStream(tempPath_, "w"));
  if (!temp_)
    throw std::runtime_error(da_->name() + ": cannot open file " + tempPath_ + ", " + std::strerror(errno));
}

// With readahead 600 and readbehind 1200, a middle step [10000, 20000) fetches from 8800 to 20000
// and writes the reads starting in [9400, 19400). The next step goes on at 19400, so the reads
// held back here get their line there, once their right-hand neighbours are loaded.
void DadarAdodivoze::Engine::process(Locus from, Locus to) {
  static TimerStats* const fetchTimer = getTimerStats("fetch");
  static TimerStats* const calcTimer = getTimerStats("calc");
  const Shard& shard = context_->shard;
  const bool last = to == shard.end;
  // The next step begins at this step's end, so its fetch reaches back to exactly this position.
  start = minusClamped(to, da_->readbehind);
  reads_.clear();
  {
    ScopedTimer t(fetchTimer);
    context_->cache->getReads(minusClamped(from, da_->readbehind), last ? plusClamped(to, da_->readahead) : to, 0,
                              reads_);
  }
  ScopedTimer t(calcTimer);
  const Locus wStart = std::max(shard.start, minusClamped(from, da_->readahead));
  // The contig's last step also takes the reads placed past its end.
  const Locus wEnd = last ? readsEnd(*context_->contig, to) : minusClamped(to, da_->readahead);
  // The write ranges of a shard's steps cover it once: each placed read counts once.
  for (const Read* r : reads_)
    if (r->pos >= wStart && r->pos < wEnd) walked_.add(*r);
  writeScoreInfo(wStart, wEnd, reads_);
}

void DadarAdodivoze::Engine::writeScoreInfo(Locus from, Locus to, const std::list<Read*>& reads) {
  lines_.clear();
  // The end can come from readsEnd and is capped because scoreLines works with 32-bit positions.
  da_->scoreLines(static_cast<int32_t>(from), static_cast<int32_t>(std::min<Locus>(to, INT32_MAX)), reads, lines_);
  if (lines_.empty()) return;
  if (!temp_) openPart();
  std::fwrite(lines_.data(), 1, lines_.size(), temp_.get());
}

Algo::Result* DadarAdodivoze::Engine::endShard() {
  if (!temp_) {
    auto* result = new Result(std::string());
    result->walked = walked_;
    return result;
  }
  // Lines are written unchecked; a write that failed leaves the stream's error flag.
  std::FILE* f = temp_.release();
  // The error flag has to be read before fclose, which destroys the stream. errno is kept too,
  // since fclose may overwrite the cause of the failed write.
  const bool writeFailed = std::ferror(f) != 0;
  const int saved = errno;
  // temp_ no longer owns the stream at this point, so the destructor would not remove the file;
  // the failure path does it itself.
  if (std::fclose(f) != 0 || writeFailed) {
    if (writeFailed && saved) errno = saved;
    ::unlink(tempPath_.c_str());
    throw std::runtime_error(formatError("%s: Failed to close file %s: %s\n", da_->name().c_str(),
                                         tempPath_.c_str(), std::strerror(errno)));
  }
  auto* result = new Result(tempPath_);
  result->walked = walked_;
  return result;
}

}  // namespace galvorin
