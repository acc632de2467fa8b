#include "algo/metrics/coverage_metrics.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <stdexcept>

#include "algo/metrics/metric_text_file.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "base/run_files.h"
#include "base/timers.h"
#include "readdata/bam/mate_pair.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_cache.h"
#include "readdata/bam/read_filter.h"
#include "readdata/reference/fasta.h"
#include "readdata/reference/refseq.h"
#include "readdata/vcf/vcf_header.h"

namespace galvorin {

namespace {

const char* const kLongNames[kPartitionAttrs] = {"sample", "readgroup", "library", "platform", "center"};
const char* const kShortNames[kPartitionAttrs] = {"sm", "rg", "lb", "pl", "cn"};

// The tables that can exist per partition, for the list of outputs.
const char* const kTableNames[] = {"summary",          "statistics",   "cumulative_coverage_counts",
                                   "cumulative_coverage_proportions", "interval_summary",
                                   "interval_statistics", "gene_summary"};

int32_t toInt(const char* text) { return static_cast<int32_t>(std::strtol(text ? text : "", nullptr, 10)); }

std::string systemError(int e) { return std::strerror(e); }

// Closes `f`; false (errno set) when a write or the close failed.
bool closeChecked(std::FILE* f) {
  const bool writeFailed = std::ferror(f) != 0;
  const int saved = errno;
  if (std::fclose(f) != 0) return false;
  if (writeFailed) {
    errno = saved ? saved : EIO;
    return false;
  }
  return true;
}

}  // namespace

uint32_t parsePartition(const std::string& who, const std::string& value) {
  std::vector<std::string> pieces;
  size_t from = 0;
  for (size_t k; (k = value.find(',', from)) != std::string::npos; from = k + 1)
    pieces.push_back(value.substr(from, k - from));
  if (from < value.size()) pieces.push_back(value.substr(from));
  uint32_t mask = 0;
  for (const std::string& p : pieces) {
    int bit = -1;
    for (int i = 0; i < kPartitionAttrs; ++i)
      if (p == kLongNames[i]) bit = i;
    if (bit < 0) throw std::invalid_argument(who + ": unknown partition " + value);
    mask |= 1u << bit;
  }
  if ((mask & kPartReadGroup) && mask != kPartReadGroup)
    throw std::invalid_argument(who + ": unsupported partition " + value + ", readgroup cannot combine with the others");
  return mask;
}

std::string partitionName(uint32_t mask) {
  std::string s;
  for (int i = 0; i < kPartitionAttrs; ++i) {
    if (!(mask & (1u << i))) continue;
    if (!s.empty()) s += '_';
    s += kLongNames[i];
  }
  return s;
}

ReadGroupNames buildReadGroupNames(const std::vector<const ReadGroupRecord*>& groups) {
  ReadGroupNames out;
  out.attrs.resize(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    const ReadGroupRecord* rg = groups[g];
    const char* values[kPartitionAttrs] = {rg->sample, rg->id, rg->library, rg->platform, rg->center};
    for (int a = 0; a < kPartitionAttrs; ++a) {
      if (!values[a]) continue;
      std::vector<std::string>& list = out.names[a];
      auto it = std::find(list.begin(), list.end(), values[a]);
      if (it == list.end()) it = list.insert(list.end(), values[a]);
      out.attrs[g].index[a] = static_cast<int32_t>(it - list.begin());
    }
  }
  return out;
}

std::string keyName(const PartitionKey& key, const ReadGroupNames& names) {
  auto nameOf = [&](int a) -> std::string {
    const int32_t i = key.attrs ? key.attrs->index[a] : -1;
    return i < 0 || static_cast<size_t>(i) >= names.names[a].size() ? "null" : names.names[a][static_cast<size_t>(i)];
  };
  std::string s = nameOf(0);
  for (int a = 1; a < kPartitionAttrs; ++a)
    if (key.mask & (1u << a)) s += std::string("_") + kShortNames[a] + "_" + nameOf(a);
  return s;
}

PartitionLayout buildPartitionLayout(uint32_t mask, const ReadGroupNames& names) {
  PartitionLayout layout;
  layout.mask = mask;
  std::map<PartitionKey, int32_t, PartitionKeyLess> found;
  for (const ReadGroupAttrs& attrs : names.attrs) found.emplace(PartitionKey{&attrs, mask}, 0);
  int32_t k = 0;
  for (auto& [key, index] : found) {
    index = k++;
    layout.keys.push_back(key);
    layout.keyNames.push_back(keyName(key, names));
  }
  for (const ReadGroupAttrs& attrs : names.attrs) layout.keyOfGroup.push_back(found[PartitionKey{&attrs, mask}]);
  return layout;
}

namespace {

// "%.2f" without printf's cost per row: to_chars rounds the exact binary value as
// printf does, ties to even. `w` has room for 40 characters.
char* putFixed2(char* w, double v) { return std::to_chars(w, w + 40, v, std::chars_format::fixed, 2).ptr; }

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of v, two at a time: the depths of a row are mostly one to three
// digits, which take no loop.
char* putUnsigned(char* w, uint64_t v) {
  if (v < 10) {
    *w = static_cast<char>('0' + v);
    return w + 1;
  }
  if (v < 100) {
    std::memcpy(w, kDigitPairs + 2 * v, 2);
    return w + 2;
  }
  if (v < 1000) {
    *w = static_cast<char>('0' + v / 100);
    std::memcpy(w + 1, kDigitPairs + 2 * (v % 100), 2);
    return w + 3;
  }
  // Counted first, then written from the last digit back in place.
  size_t n = 4;
  for (uint64_t limit = 10000; n < 20 && v >= limit; limit *= 10) ++n;
  char* const end = w + n;
  char* d = end;
  while (v >= 100) {
    const uint64_t q = v / 100;
    d -= 2;
    std::memcpy(d, kDigitPairs + 2 * (v - q * 100), 2);
    v = q;
  }
  if (v >= 10) {
    d -= 2;
    std::memcpy(d, kDigitPairs + 2 * v, 2);
  } else {
    *--d = static_cast<char>('0' + v);
  }
  return end;
}

char* putInt(char* w, int64_t v) {
  if (v >= 0) return putUnsigned(w, static_cast<uint64_t>(v));
  *w++ = '-';
  return putUnsigned(w, uint64_t(0) - static_cast<uint64_t>(v));
}

// total / keys as putFixed2 prints the double quotient, in integers. Below 2^45 the
// double quotient lies closer to the exact one than any fraction of denominator
// `keys` comes to a rounding boundary without lying on it, so both round alike; only
// an exact tie (where the double's side of it decides) takes the floating-point path.
char* putMean2(char* w, int64_t total, int64_t keys) {
  if (keys <= 0) return putFixed2(w, 0.0);
  if (total < 0 || total >= (int64_t(1) << 45)) return putFixed2(w, static_cast<double>(total) / static_cast<double>(keys));
  if (keys == 1) {  // one key per partition, the usual run: no division
    w = putUnsigned(w, static_cast<uint64_t>(total));
    std::memcpy(w, ".00", 3);
    return w + 3;
  }
  const int64_t scaled = total * 100;
  int64_t hundredths = scaled / keys;
  const int64_t rest = scaled % keys;
  if (2 * rest == keys) return putFixed2(w, static_cast<double>(total) / static_cast<double>(keys));
  if (2 * rest > keys) ++hundredths;
  w = putInt(w, hundredths / 100);
  const int cents = static_cast<int>(hundredths % 100);
  *w++ = '.';
  *w++ = static_cast<char>('0' + cents / 10);
  *w++ = static_cast<char>('0' + cents % 10);
  return w;
}

}  // namespace

void appendFixed2(std::string& s, double v) {
  char b[40];
  s.append(b, putFixed2(b, v));
}

void appendMean2(std::string& s, int64_t total, int64_t keys) {
  char b[40];
  s.append(b, putMean2(b, total, keys));
}

namespace {

// The formatted per-locus rows of one shard, grown without zero-filling (a shard's
// rows run to tens of megabytes).
class RowBlock {
 public:
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  // Room for `more` bytes past the end; returns where they go.
  char* reserveTail(size_t more) {
    if (capacity_ - size_ < more) {
      const size_t capacity = std::max({capacity_ * 2, size_ + more, hint_});
      std::unique_ptr<char[]> grown(new char[capacity]);
      if (size_) std::memcpy(grown.get(), data_.get(), size_);
      data_ = std::move(grown);
      capacity_ = capacity;
    }
    return data_.get() + size_;
  }
  void grow(size_t n) { size_ += n; }
  // Takes `other`'s storage when it is larger than this block's next allocation would
  // be; keeps the size hint.
  void adopt(RowBlock&& other) {
    if (other.capacity_ < hint_) return;
    data_ = std::move(other.data_);
    capacity_ = other.capacity_;
    size_ = 0;
  }
  void clear() { size_ = 0; }
  size_t capacity() const { return capacity_; }
  // Takes the rows, leaving this block empty; its next allocation is made as large at
  // once, so that the next shard's rows do not grow by copies.
  RowBlock take() {
    RowBlock out;
    out.data_ = std::move(data_);
    out.size_ = size_;
    out.capacity_ = capacity_;
    hint_ = std::max(hint_, size_ + size_ / 8);
    size_ = capacity_ = 0;
    return out;
  }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0, capacity_ = 0, hint_ = 0;
};

}  // namespace

// Written blocks for the next shards (no fresh pages to fault in), kept while their
// storage stays within `limit` bytes together; a block beyond that is freed.
struct CoverageMetrics::RowPool {
  std::mutex lock;
  std::vector<RowBlock> blocks;
  size_t bytes = 0;
  void give(RowBlock&& b, size_t limit) {
    b.clear();
    std::lock_guard<std::mutex> g(lock);
    if (bytes + b.capacity() <= limit) {
      bytes += b.capacity();
      blocks.push_back(std::move(b));
    }
  }
  // A written block, or an empty one.
  RowBlock get() {
    std::lock_guard<std::mutex> g(lock);
    if (blocks.empty()) return RowBlock();
    RowBlock b = std::move(blocks.back());
    blocks.pop_back();
    bytes -= b.capacity();
    return b;
  }
};

// ------------------------------------------------------------------ construction

CoverageMetrics::CoverageMetrics(RunContext* context, int argc, char** argv)
    : Algo(context, argc, argv), rowPool_(std::make_unique<RowPool>()) {
  static const OptionDescriptor kOptions[] = {
      {"min_map_qual", required_argument, 0, "Minimum mapping quality (default: -1)"},
      {"max_map_qual", required_argument, 0, "Maximum mapping quality (default: 2147483647)"},
      {"min_base_qual", required_argument, 0, "Minimum base quality (default: -1)"},
      {"max_base_qual", required_argument, 0, "Maximum base quality (default: 127)"},
      {"count_type", required_argument, 0, "Count type for overlapping reads (default: 0)"},
      {"gene_list", required_argument, 0, "Gene list file"},
      {"overlapping_transcript_count_multiple", no_argument, 0, nullptr},
      {"print_base_counts", no_argument, 0, "Print base counts to per-locus output"},
      {"omit_base_output", no_argument, 0, "Skip output at each base"},
      {"omit_locus_stat", no_argument, 0, "Skip statistics per locus"},
      {"omit_interval_stat", no_argument, 0, "Skip statistics per interval"},
      {"omit_sample_stat", no_argument, 0, "Skip statistics per sample"},
      {"include_ref_N", no_argument, 0, "Include sites with reference set to N"},
      {"ignore_del_sites", no_argument, 0, "Ignore sites in deletions"},
      {"include_del", no_argument, 0, "Include deletions. Also add deletion counts"},
      {"partition", required_argument, 0,
       "Partition: readgroup or comma separated combination of\nsample, platform, library, center (default: sample)"},
      {"cov_thresh", required_argument, 0, "Percent coverage threshold in statistics"},
      {"histogram_low", required_argument, 0, "Histogram lowest depth (default: 1)"},
      {"histogram_high", required_argument, 0, "Histogram highest depth (default: 500)"},
      {"histogram_bin_count", required_argument, 0, "Histogram bin count for depth (default: 499)"},
      {"histogram_scale", required_argument, 0, "Histogram bin value scale: log or linear (default: log)"},
      {"read_flag_mask", required_argument, 0, nullptr},
      {nullptr, 0, 0, nullptr},
  };
  OptionSet options(kOptions);
  if (helpMode()) {
    fprintf(stderr,
            "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
            "         --algo %s [algo_options] depth\n\n",
            name_.c_str(), name_.c_str());
    options.printHelp(stderr, "Options for %s:\n", name_.c_str());
    return;
  }

  // The long-option rules of every algorithm (OptionSet): a unique prefix names its
  // option, an ambiguous one is refused like an unknown one.
  int index = 0;
  for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
    if (c != 0) throw std::invalid_argument(name_ + ": unknown option");
    const std::string opt = kOptions[index].name;
    const char* value = optarg ? optarg : "";
    if (opt == "min_map_qual") params_.minMapQual = toInt(value);
    else if (opt == "max_map_qual") params_.maxMapQual = toInt(value);
    else if (opt == "min_base_qual") params_.minBaseQual = toInt(value);
    else if (opt == "max_base_qual") params_.maxBaseQual = toInt(value);
    else if (opt == "count_type") params_.countType = toInt(value);
    else if (opt == "gene_list") {
      declareInput(value);
      geneTable_ = std::make_unique<RefSeqTable>();
      if (!geneTable_->load(value)) throw std::invalid_argument(name_ + ": failed to load " + value);
    } else if (opt == "overlapping_transcript_count_multiple") perTranscript_ = true;
    else if (opt == "print_base_counts") printBaseCounts_ = true;
    else if (opt == "omit_base_output") omitBaseOutput_ = true;
    else if (opt == "omit_locus_stat") omitLocusStat_ = true;
    else if (opt == "omit_interval_stat") omitIntervalStat_ = true;
    else if (opt == "omit_sample_stat") omitSampleStat_ = true;
    else if (opt == "include_ref_N") includeRefN_ = true;
    else if (opt == "ignore_del_sites") params_.ignoreDelSites = true;
    else if (opt == "include_del") params_.includeDel = true;
    else if (opt == "partition") partitions_.insert(parsePartition(name_, value));
    else if (opt == "cov_thresh") thresholds_.push_back(toInt(value));
    else if (opt == "histogram_low") bins_.low = toInt(value);
    else if (opt == "histogram_high") bins_.high = toInt(value);
    else if (opt == "histogram_bin_count") bins_.binCount = toInt(value);
    else if (opt == "histogram_scale") {
      if (!std::strcmp(value, "linear")) bins_.logScale = false;
      else if (!std::strcmp(value, "log")) bins_.logScale = true;
      else throw std::invalid_argument(name_ + ": unknown histogram_scale " + value);
    } else if (opt == "read_flag_mask") {
      // Unmapped and QC-failed reads have no usable coverage whatever the value says.
      readFlagMask_ = parseReadFlagMask(readFlagMask_, value, bamflag::kUnmapped | bamflag::kQcFail);
    }
  }
  bins_.build(name_);

  if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
  if (optind + 1 < argc) throw std::invalid_argument(name_ + ": extra argument after output");
  outputPath_ = argv[optind];

  const bool ref = context_ && context_->reference;
  const bool bam = context_ && context_->cache;
  if (!ref && !bam) throw std::invalid_argument(formatError("%s: Missing reference and bam input", name_.c_str()));
  if (!ref) throw std::invalid_argument(formatError("%s: Missing reference", name_.c_str()));
  if (!bam) throw std::invalid_argument(formatError("%s: Missing bam input", name_.c_str()));

  if (thresholds_.empty()) thresholds_.push_back(15);
  if (partitions_.empty()) partitions_.insert(kPartSample);

  std::vector<const ReadGroupRecord*> groups;
  // The sample names head the tables' columns and rows.
  if (context_->cache->header()) refuseControlCharacterInSamples(*context_->cache->header(), name_);
  if (context_->cache->header())
    for (const ReadGroupRecord& rg : context_->cache->header()->readGroups) groups.push_back(&rg);
  names_ = buildReadGroupNames(groups);
  for (uint32_t mask : partitions_) layouts_.push_back(buildPartitionLayout(mask, names_));
  // What follows the locus in a row of depth 0, as appendRow writes it.
  zeroRowTail_ = "\t0";
  for (const PartitionLayout& l : layouts_) {
    zeroRowTail_ += '\t';
    appendMean2(zeroRowTail_, 0, static_cast<int64_t>(l.keys.size()));
  }
  for (const PartitionLayout& l : layouts_)
    for (size_t k = 0; k < l.keys.size(); ++k) {
      zeroRowTail_ += "\t0";
      if (!printBaseCounts_) continue;
      zeroRowTail_ += "\tA:0 C:0 G:0 T:0 N:0 ";
      if (params_.includeDel) zeroRowTail_ += "D:0";
    }
  zeroRowTail_ += '\n';

  if (geneTable_) {
    geneStats_.resize(geneTable_->genes().size() + 1);
    geneStats_[0].second = "UNKNOWN";
    for (size_t g = 0; g < geneTable_->genes().size(); ++g) geneStats_[g + 1].second = geneTable_->genes()[g]->name;
    for (auto& entry : geneStats_)
      for (const PartitionLayout& layout : layouts_) {
        KeyStatsMap& keys = entry.first.byKey[layout.mask];
        for (const PartitionKey& k : layout.keys) keys[k];
      }
  }

  // Created in prepare, once the run has checked its outputs against its inputs.
  if (const int err = outputFileProblem(outputPath_))
    throw std::invalid_argument(name_ + ": " + cannotOpenText(outputPath_, err));
}

void CoverageMetrics::prepare() {
  Algo::prepare();
  if (outputPath_.empty() || depthFile_) return;
  int err = 0;
  depthFile_ = openMetricOutput(outputPath_, depthOut_, err);
  if (!depthFile_) throw std::invalid_argument(name_ + ": " + cannotOpenText(outputPath_, err));
  // The merger appends each shard's rows, a few kilobytes for a small one: through the
  // stream's default buffer that is a write call or more per shard, and with 10^5
  // targets those calls, not the counting, set the pace of the whole run.
  depthBuffer_.reset(new char[kDepthBuffer]);
  std::setvbuf(depthFile_, depthBuffer_.get(), _IOFBF, kDepthBuffer);
  if (!omitBaseOutput_) writeLocusHeader();
}

CoverageMetrics::~CoverageMetrics() {
  removeRowFiles();
  if (depthFile_) std::fclose(depthFile_);
  for (auto& [mask, t] : intervalFiles_)
    if (t && t->file) std::fclose(t->file);
}

void CoverageMetrics::writeLocusHeader() {
  std::string h = "Locus\tTotal_Depth";
  for (const PartitionLayout& l : layouts_) h += "\t" + partitionName(l.mask) + "_Average_Depth";
  for (const PartitionLayout& l : layouts_)
    for (const std::string& k : l.keyNames) {
      h += "\t" + k + "_Depth";
      if (printBaseCounts_) h += "\t" + k + "_base_counts";
    }
  h += "\n";
  std::fputs(h.c_str(), depthFile_);
}

std::vector<std::string> CoverageMetrics::outputFiles() const {
  if (outputPath_.empty()) return {};
  std::vector<std::string> files{outputPath_};
  for (uint32_t mask : partitions_)
    for (const char* t : kTableNames) files.push_back(tableFileName(mask, t));
  return files;
}

std::string CoverageMetrics::tableFileName(uint32_t mask, const std::string& table) const {
  return outputPath_ + "." + partitionName(mask) + "_" + table;
}

const PartitionLayout& CoverageMetrics::layoutOf(uint32_t mask) const {
  for (const PartitionLayout& l : layouts_)
    if (l.mask == mask) return l;
  throw std::logic_error(name_ + ": no partition " + std::to_string(mask));
}

std::unique_ptr<CoverageMetrics::Table> CoverageMetrics::openTable(const std::string& path) {
  auto t = std::make_unique<Table>();
  t->path = path;
  int err = 0;
  t->file = openMetricOutput(path, t->out, err);
  if (!t->file) throw std::invalid_argument(name_ + ": " + cannotOpenText(path, err));
  return t;
}

void CoverageMetrics::closeTable(std::unique_ptr<Table> t) {
  std::FILE* f = t->file;
  t->file = nullptr;
  if (!closeChecked(f))
    throw std::runtime_error(formatError("Failed to close file %s: %s\n", t->path.c_str(), std::strerror(errno)));
  closed_.push_back(std::move(t));
}

// ------------------------------------------------------------------ engine

namespace {

// Rows all shards together keep in memory; beyond them a shard's rows go to its
// temporary file, which the merge copies before the rows in memory. The merger writes
// every row of the run, so when the output is slower than the walkers their finished
// shards would pile up in memory: the share bounds that. Set before the run (tests make
// it small).
size_t rowsInMemory = CoverageMetrics::kRowsInMemory;
int64_t unmergedShards = CoverageMetrics::kUnmergedShards;
std::atomic<uint64_t> engineWaitCount{0};  // engineWaits()
// A shard spills once it holds this much (or the whole share, when smaller): fewer,
// larger writes to its file.
constexpr size_t kLeastSpill = size_t(128) << 10;
// A walker's block never outgrows half the share over the walkers (at least
// kLeastSpill): the walkers' blocks, the pool's (half the share) and those of unmerged
// results (the share, counted in rowsHeld_) stay within twice the share together.
size_t blockShare(size_t engines) {
  return std::max(kLeastSpill, rowsInMemory / (2 * std::max<size_t>(engines, 1)));
}

}  // namespace

// A shard's counts for the merger: its statistics and its per-locus rows, ready to be
// written (a temporary file first when they outgrew the memory share, then the block).
namespace {

// A shard's CoverageStats in one flat array, for the time its result waits for the
// merger: with many small shards (a panel of 10^5 targets) the walkers run ahead of
// the ordered merge, and the maps and vectors of a CoverageStats cost several times
// its numbers. Every histogram is kept up to its deepest filled bin.
//
// Form: loci, depthSum, then per layout per key depthSum and the histogram, then
// (unless the locus statistics are omitted) per layout per rank the histogram; a
// histogram is loci, n, counts[0, n) (n = 0: never filled). Empty for a shard that
// counted no position (its stats are empty).
void packHistogram(std::vector<int64_t>& out, const DepthHistogram& h) {
  size_t n = h.counts.size();
  while (n > 1 && h.counts[n - 1] == 0) --n;
  out.push_back(h.loci);
  out.push_back(static_cast<int64_t>(n));
  out.insert(out.end(), h.counts.begin(), h.counts.begin() + static_cast<std::ptrdiff_t>(n));
}

const int64_t* unpackHistogram(const int64_t* p, const DepthBins* bins, DepthHistogram& h) {
  h.loci = p[0];
  const size_t n = static_cast<size_t>(p[1]);
  p += 2;
  if (n > 0) {
    h.bins = bins;
    h.counts.assign(p, p + n);
  }
  return p + n;
}

}  // namespace

// What the merger needs of every shard. A shard whose every counted position has depth
// 0 in every key (a read-less scaffold, a target without reads) is this and nothing
// more: its rows are the positions [zeroFrom, zeroTo), which the merger writes, and its
// statistics follow from zeroLoci, its count of positions. With 10^5 targets the
// walkers run far ahead of the one merger and nearly every shard waits as one of these.
class CoverageMetrics::Result : public Algo::Result {
 public:
  explicit Result(bool isZero) : zero(isZero) {}
  const bool zero;
  Locus zeroFrom = 0, zeroTo = 0;
  uint32_t zeroLoci = 0;  // at most the shard's length
  uint64_t memoryEstimate() const override { return sizeof(Result); }
};

namespace {

// The result of a shard with depth: its rows and statistics.
class CountedResult : public CoverageMetrics::Result {
 public:
  CountedResult() : Result(false) {}
  std::string tempPath;
  // Or the rows' place in their engine's row file (null: none there).
  std::shared_ptr<const std::string> rowFile;
  uint64_t rowOffset = 0, rowLength = 0;
  RowBlock rows;
  int64_t held = 0;  // rows counted in rowsHeld_
  std::vector<int64_t> packedStats;
  uint64_t memoryEstimate() const override { return 1024 + rows.size(); }

  // `out` is the caller's scratch (the packed form is then copied at its size).
  void pack(const CoverageStats& stats, const CoverageMetrics& cm, std::vector<int64_t>& out) {
    if (stats.byKey.empty() && stats.byRank.empty() && stats.loci == 0 && stats.depthSum == 0) return;
    out.clear();
    out.push_back(stats.loci);
    out.push_back(stats.depthSum);
    for (const PartitionLayout& l : cm.layouts()) {
      const KeyStatsMap& keys = stats.byKey.at(l.mask);
      for (const PartitionKey& key : l.keys) {
        const DepthStats& ds = keys.at(key);
        out.push_back(ds.depthSum);
        packHistogram(out, ds);
      }
    }
    if (!cm.omitLocusStat())
      for (const PartitionLayout& l : cm.layouts())
        for (const DepthHistogram& h : stats.byRank.at(l.mask)) packHistogram(out, h);
    packedStats.assign(out.begin(), out.end());
  }

  CoverageStats unpack(const CoverageMetrics& cm) const {
    CoverageStats stats;
    if (packedStats.empty()) return stats;
    const int64_t* p = packedStats.data();
    stats.loci = *p++;
    stats.depthSum = *p++;
    for (const PartitionLayout& l : cm.layouts()) {
      KeyStatsMap& keys = stats.byKey[l.mask];
      for (const PartitionKey& key : l.keys) {
        DepthStats& ds = keys[key];
        ds.depthSum = *p++;
        p = unpackHistogram(p, &cm.bins(), ds);
      }
    }
    if (!cm.omitLocusStat())
      for (const PartitionLayout& l : cm.layouts()) {
        std::vector<DepthHistogram>& ranks = stats.byRank[l.mask];
        ranks.resize(l.keys.size());
        for (DepthHistogram& h : ranks) p = unpackHistogram(p, &cm.bins(), h);
      }
    return stats;
  }
};

}  // namespace

class CoverageMetrics::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, CoverageMetrics* algo)
      : Algo::Engine(walkerContext, algo), cm_(algo), counts_(algo->countParams()) {
    counts_.setCountLetters(!cm_->omitBaseOutput() && cm_->printBaseCounts());
    size_t offset = 0;
    for (const PartitionLayout& l : cm_->layouts()) {
      keyOffset_.push_back(offset);
      offset += l.keys.size();
      maxKeys_ = std::max(maxKeys_, l.keys.size());
    }
    keyCounts_.resize(offset);
    groupsOfKey_.resize(offset);
    for (size_t l = 0; l < cm_->layouts().size(); ++l) {
      const std::vector<int32_t>& keyOf = cm_->layouts()[l].keyOfGroup;
      for (size_t g = 0; g < keyOf.size(); ++g) groupsOfKey_[keyOffset_[l] + static_cast<size_t>(keyOf[g])].push_back(g);
    }
    keyDepth_.assign(offset, nullptr);
    keySums_.resize(offset);
    keyStats_.assign(offset, nullptr);
    ranks_.assign(cm_->layouts().size(), nullptr);
    sorted_.resize(maxKeys_);
  }

  ~Engine() override {
    leaveShard();
    // The row file stays for the merger (the algorithm removes it); every shard's rows
    // in it were flushed when the shard ended.
    if (rowFile_) std::fclose(rowFile_);
    // A shard abandoned by a failing run: its part is never merged.
    if (tempFile_) {
      std::fclose(tempFile_);
      ::unlink(tempPath_.c_str());
      forgetRunFile(tempPath_);
    }
  }

  void beginShard() override {
    Algo::Engine::beginShard();
    {
      std::unique_lock<std::mutex> g(cm_->outputLock_);
      seq_ = context_->shard.seq;
      std::vector<int32_t>& held = cm_->shardsInEngines_;
      held.push_back(seq_);
      inEngines_ = true;
      for (;;) {
        const auto [low, high] = std::minmax_element(held.begin(), held.end());
        // The shards between the engines' earliest and latest wait for the earliest
        // whatever the share: walkers given far-apart parts of the genome may queue that
        // many without waiting for each other.
        const int64_t share = std::max<int64_t>(unmergedShards, 2 * (int64_t{*high} - *low));
        if (*low == seq_ || cm_->shardsEnded_ - cm_->shardsMerged_ < share) break;
        cm_->waitShare_ = share;
        engineWaitCount.fetch_add(1, std::memory_order_relaxed);
        ++cm_->waitingEngines_;
        cm_->unmergedWake_.wait(g);
        --cm_->waitingEngines_;
      }
    }
    stats_.clear();
    statsReady_ = false;
    zero_ = true;
    zeroFrom_ = zeroTo_ = 0;
    tempPath_.clear();
    rows_.clear();
    held_ = 0;
    if (rows_.capacity() == 0 && cm_->rowPool_) rows_.adopt(cm_->rowPool_->get());
  }

  void process(Locus from, Locus to) override;

  Algo::Result* endShard() override;

  // Takes this engine's shard out of shardsInEngines_; under outputLock_ when `locked`.
  void leaveShard(bool locked = false) {
    if (!inEngines_) return;
    std::unique_lock<std::mutex> g(cm_->outputLock_, std::defer_lock);
    if (!locked) g.lock();
    std::vector<int32_t>& held = cm_->shardsInEngines_;
    held.erase(std::find(held.begin(), held.end(), seq_));
    inEngines_ = false;
    // The earliest shard held may now be a waiting engine's.
    if (cm_->waitingEngines_) cm_->unmergedWake_.notify_all();
  }

 private:
  void prepareStats();
  // Sets the row bound and the locus column's contig for a step's rows.
  void beginRows(const char* contig);
  char* putLocus(char* w, Locus p);
  // The row of position p, entry i of the step.
  void appendRow(Locus p, size_t i, int64_t total);

  CoverageMetrics* cm_;
  int32_t seq_ = 0;  // the shard's order number
  bool inEngines_ = false;  // seq_ is in shardsInEngines_
  StepCounts counts_;
  std::vector<char> ref_;
  std::vector<Read*> reads_;
  std::list<Read*> readList_, pairs_;
  std::vector<size_t> keyOffset_;
  size_t maxKeys_ = 0;
  std::vector<LocusCounts> keyCounts_;  // the letter columns per key, at one position
  std::vector<std::vector<size_t>> groupsOfKey_;
  std::vector<const int32_t*> keyDepth_;  // per key, the step's depths
  std::vector<std::vector<int32_t>> keySums_;
  std::vector<int64_t> totals_;
  std::vector<DepthStats*> keyStats_;
  std::vector<std::vector<DepthHistogram>*> ranks_;
  std::vector<int32_t> sorted_;
  CoverageStats stats_;
  bool statsReady_ = false;
  // Every position this shard counted so far had depth 0 in every key, and none has
  // a row yet: the rows of [zeroFrom_, zeroTo_) wait, to be written by the merger
  // (or here, once the shard stops being one run of zero depth).
  bool zero_ = true;
  Locus zeroFrom_ = 0, zeroTo_ = 0;
  // Whether the step just counted has depth (or a letter count) 0 everywhere.
  bool stepIsZero(size_t n) const;
  // Formats the waiting zero rows into the shard's block.
  void flushZeroRows(const char* contig);
  std::vector<int64_t> packScratch_;
  // The shard's rows in memory, and its temporary file once they outgrew their share.
  // spillRows empties the block into the output when this shard merges next, else
  // into the file.
  void spillRows();
  bool writeRowsToOutput();
  void writeRowsToFile();
  // Rows of a shard ended while the rows held are over the share, appended to this
  // engine's one row file (the result holds their place): a genome of many small
  // contigs (many shards, each too small to spill) must not keep every row in memory
  // while the merger writes behind the walkers, nor make a file for every shard.
  void writeRowsToRowFile(CountedResult* r);
  std::FILE* rowFile_ = nullptr;
  std::string rowPath_;
  std::shared_ptr<const std::string> rowPathShared_;  // the results' copy
  uint64_t rowFileSize_ = 0;
  bool direct_ = false;  // this shard's rows so far are in the output
  std::string tempPath_;
  std::FILE* tempFile_ = nullptr;
  RowBlock rows_;
  int64_t held_ = 0;  // of rows_, counted in the algorithm's rowsHeld_
  size_t rowBound_ = 0;
  // "contig:", the start of the rows' locus column.
  static constexpr size_t kShortLocus = 32;
  std::string locus_;
};

void CoverageMetrics::setRowsInMemory(size_t bytes) { rowsInMemory = bytes; }
void CoverageMetrics::setUnmergedShards(int64_t count) { unmergedShards = std::max<int64_t>(count, 1); }

namespace {
std::atomic<uint64_t> rowFileBytesWritten{0};
}  // namespace
uint64_t CoverageMetrics::rowFileBytes() { return rowFileBytesWritten.load(); }
uint64_t CoverageMetrics::engineWaits() { return engineWaitCount.load(); }

Algo::Engine* CoverageMetrics::createEngine(RunContext* walkerContext, int) {
  engines_.fetch_add(1, std::memory_order_relaxed);
  return new Engine(walkerContext, this);
}

Algo::Result* CoverageMetrics::Engine::endShard() {
  if (zero_) {
    // Nothing formatted, spilled or written: the rows and statistics are implied.
    auto* r = new Result(true);
    r->zeroFrom = zeroFrom_;
    r->zeroTo = zeroTo_;
    r->zeroLoci = static_cast<uint32_t>(stats_.loci);
    stats_.clear();
    std::lock_guard<std::mutex> g(cm_->outputLock_);
    ++cm_->shardsEnded_;
    leaveShard(true);
    return r;
  }
  // A shard that spilled puts its last rows into its file too: its result then holds
  // no block, and this engine keeps its own for the next shard.
  const bool spilled = tempFile_ != nullptr || direct_;
  if (spilled && rows_.size()) spillRows();
  if (tempFile_) {
    std::FILE* f = tempFile_;
    tempFile_ = nullptr;
    if (!closeChecked(f)) {
      const int e = errno;
      ::unlink(tempPath_.c_str());
      forgetRunFile(tempPath_);
      throw std::runtime_error(formatError("Failed to close file %s: %s\n", tempPath_.c_str(), std::strerror(e)));
    }
  }
  auto* r = new CountedResult;
  r->tempPath = tempPath_;
  const bool overShare = !spilled && rows_.size() &&
                         cm_->rowsHeld_.load(std::memory_order_relaxed) - held_ + static_cast<int64_t>(rows_.capacity()) >
                             static_cast<int64_t>(rowsInMemory);
  if (overShare) {
    writeRowsToRowFile(r);
    rows_.clear();
    cm_->rowsHeld_.fetch_sub(held_, std::memory_order_relaxed);
  } else if (!spilled) {
    r->rows = rows_.take();
    // Until merged the result holds its whole block, not only its rows.
    r->held = static_cast<int64_t>(r->rows.capacity());
    cm_->rowsHeld_.fetch_add(r->held - held_, std::memory_order_relaxed);
  }
  held_ = 0;
  r->pack(stats_, *cm_, packScratch_);
  stats_.clear();
  tempPath_.clear();
  direct_ = false;
  std::lock_guard<std::mutex> g(cm_->outputLock_);
  ++cm_->shardsEnded_;
  leaveShard(true);
  return r;
}

void CoverageMetrics::Engine::prepareStats() {
  statsReady_ = true;
  const auto& layouts = cm_->layouts();
  for (size_t p = 0; p < layouts.size(); ++p) {
    KeyStatsMap& keys = stats_.byKey[layouts[p].mask];
    for (size_t k = 0; k < layouts[p].keys.size(); ++k) {
      DepthStats& s = keys[layouts[p].keys[k]];
      s.prepare(&cm_->bins());
      keyStats_[keyOffset_[p] + k] = &s;
    }
    if (cm_->omitLocusStat()) continue;
    std::vector<DepthHistogram>& ranks = stats_.byRank[layouts[p].mask];
    ranks.resize(layouts[p].keys.size());
    for (DepthHistogram& h : ranks) h.prepare(&cm_->bins());
    ranks_[p] = &ranks;
  }
}

void CoverageMetrics::Engine::beginRows(const char* contig) {
  const size_t contigLength = std::strlen(contig);
  // Room for the longest row: every number at its widest.
  rowBound_ = contigLength + 48 + 48 * cm_->layouts().size() + keyCounts_.size() * (cm_->printBaseCounts() ? 120 : 16);
  locus_.reserve(kShortLocus);
  locus_.assign(contig, contigLength);
  locus_ += ':';
}

char* CoverageMetrics::Engine::putLocus(char* w, Locus p) {
  // A short "contig:" is copied at a fixed width (the row's room covers it), which
  // compiles to two moves instead of a call.
  const size_t n = locus_.size();
  if (n <= kShortLocus)
    std::memcpy(w, locus_.data(), kShortLocus);
  else
    std::memcpy(w, locus_.data(), n);
  return putInt(w + n, static_cast<int32_t>(p + 1));
}

void CoverageMetrics::Engine::appendRow(Locus p, size_t i, int64_t total) {
  static const char kLetters[] = "ACGTN";
  const bool base = cm_->printBaseCounts(), del = cm_->countParams().includeDel;
  // A full block at its share goes to the file rather than growing.
  if (rows_.capacity() - rows_.size() < rowBound_ &&
      rows_.size() >= std::min(rowsInMemory, blockShare(cm_->engines_)))
    spillRows();
  char* const begin = rows_.reserveTail(rowBound_);
  char* w = putLocus(begin, p);
  *w++ = '\t';
  w = putInt(w, total);
  for (const PartitionLayout& l : cm_->layouts()) {
    *w++ = '\t';
    w = putMean2(w, total, static_cast<int64_t>(l.keys.size()));
  }
  for (size_t k = 0; k < keyDepth_.size(); ++k) {
    *w++ = '\t';
    w = putInt(w, keyDepth_[k][i]);
    if (!base) continue;
    const LocusCounts& c = keyCounts_[k];
    *w++ = '\t';
    for (int l = 0; l < 5; ++l) {
      *w++ = kLetters[l];
      *w++ = ':';
      w = putInt(w, c.letters[l]);
      *w++ = ' ';
    }
    if (del) {
      *w++ = 'D';
      *w++ = ':';
      w = putInt(w, c.letters[kColD]);
    }
  }
  *w++ = '\n';
  rows_.grow(static_cast<size_t>(w - begin));
}

bool CoverageMetrics::Engine::writeRowsToOutput() {
  // A lone walker whose every earlier shard has been merged holds the shard the merger
  // takes next (no other can complete before it), so its rows may go straight into
  // the output, after what its file took so far; while a merge is due, they may not.
  // The walker count, set before any walker starts, rules out one created late.
  if (!cm_->context_ || cm_->context_->walkers != 1 || cm_->engines_.load(std::memory_order_relaxed) != 1)
    return false;
  std::lock_guard<std::mutex> g(cm_->outputLock_);
  if (cm_->shardsEnded_ != cm_->shardsMerged_) return false;
  if (tempFile_) {
    std::FILE* f = tempFile_;
    tempFile_ = nullptr;
    const bool closed = closeChecked(f);
    const int e = errno;
    if (closed) cm_->appendPart(tempPath_);
    ::unlink(tempPath_.c_str());
    forgetRunFile(tempPath_);
    if (!closed) throw std::runtime_error(formatError("Failed to close file %s: %s\n", tempPath_.c_str(), std::strerror(e)));
    tempPath_.clear();
  }
  if (std::fwrite(rows_.data(), 1, rows_.size(), cm_->depthFile_) != rows_.size())
    throw std::runtime_error(formatError("%s: Failed to write to file %s: %s\n", cm_->name().c_str(),
                                         cm_->outputPath().c_str(), std::strerror(errno)));
  direct_ = true;
  return true;
}

void CoverageMetrics::Engine::spillRows() {
  if (!writeRowsToOutput()) writeRowsToFile();
  rows_.clear();
  cm_->rowsHeld_.fetch_sub(held_, std::memory_order_relaxed);
  held_ = 0;
}

void CoverageMetrics::Engine::writeRowsToRowFile(CountedResult* r) {
  if (!rowFile_) {
    rowPath_ = shardPart(cm_->outputPath() + "_rows");
    // Appended to, not truncated: the name was made empty, and a truncated file would
    // have the file system write it back when it is closed.
    rowFile_ = openWriteStream(rowPath_, "a");
    if (!rowFile_)
      throw std::runtime_error(cm_->name() + ": Cannot open file " + rowPath_ + ", " + std::strerror(errno));
    std::lock_guard<std::mutex> g(cm_->outputLock_);
    cm_->rowFiles_.emplace(rowPath_, RowFile());
  }
  // Flushed before the hand-off: the merger reads the file through its own descriptor.
  if (std::fwrite(rows_.data(), 1, rows_.size(), rowFile_) != rows_.size() || std::fflush(rowFile_) != 0)
    throw std::runtime_error(formatError("%s: Failed to write to file %s: %s\n", cm_->name().c_str(), rowPath_.c_str(),
                                         std::strerror(errno)));
  if (!rowPathShared_) rowPathShared_ = std::make_shared<const std::string>(rowPath_);
  r->rowFile = rowPathShared_;
  r->rowOffset = rowFileSize_;
  r->rowLength = rows_.size();
  rowFileSize_ += rows_.size();
  rowFileBytesWritten.fetch_add(rows_.size(), std::memory_order_relaxed);
}

void CoverageMetrics::Engine::writeRowsToFile() {
  if (!tempFile_) {
    tempPath_ = shardPart(cm_->outputPath());
    tempFile_ = openWriteStream(tempPath_, "w");
    if (!tempFile_)
      throw std::runtime_error(cm_->name() + ": Cannot open file " + tempPath_ + ", " + std::strerror(errno));
  }
  if (std::fwrite(rows_.data(), 1, rows_.size(), tempFile_) != rows_.size())
    throw std::runtime_error(formatError("%s: Failed to write to file %s: %s\n", cm_->name().c_str(), tempPath_.c_str(),
                                         std::strerror(errno)));
}

bool CoverageMetrics::Engine::stepIsZero(size_t n) const {
  for (size_t g = 0; g < counts_.groups(); ++g) {
    const int32_t* d = counts_.depths(g);
    for (size_t i = 0; i < n; ++i)
      if (d[i] != 0) return false;
  }
  if (!cm_->omitBaseOutput() && cm_->printBaseCounts())
    for (size_t g = 0; g < counts_.groups(); ++g)
      for (size_t i = 0; i < n; ++i) {
        const int32_t* c = counts_.letters(g, i);
        for (int x = 0; x < kLetterColumns; ++x)
          if (c[x] != 0) return false;
      }
  return true;
}

void CoverageMetrics::Engine::flushZeroRows(const char* contig) {
  zero_ = false;
  if (cm_->omitBaseOutput() || zeroFrom_ == zeroTo_) return;
  beginRows(contig);
  const std::string& tail = cm_->zeroRowTail();
  for (Locus p = zeroFrom_; p < zeroTo_; ++p) {
    if (rows_.capacity() - rows_.size() < rowBound_ &&
        rows_.size() >= std::min(rowsInMemory, blockShare(cm_->engines_)))
      spillRows();
    char* const begin = rows_.reserveTail(rowBound_);
    char* w = putLocus(begin, p);
    std::memcpy(w, tail.data(), tail.size());
    rows_.grow(static_cast<size_t>(w + tail.size() - begin));
  }
  zeroFrom_ = zeroTo_ = 0;
}

void CoverageMetrics::Engine::process(Locus from, Locus to) {
  static TimerStats* const refTimer = getTimerStats("fetch_ref");
  static TimerStats* const fetchTimer = getTimerStats("fetch");
  static TimerStats* const overlapTimer = getTimerStats("find_overlaps");
  static TimerStats* const docTimer = getTimerStats("doc");
  start = to;
  const char* contig = context_->shard.contig;
  if (!contig || !context_->reference || to <= from) return;

  const Locus refStart = from > 200 ? from - 200 : 0;
  {
    ScopedTimer t(refTimer);
    const uint64_t refEnd = std::min<uint64_t>(static_cast<uint64_t>(to) + 200, kContigEnd);
    ref_.resize(static_cast<size_t>(refEnd - refStart));
    const int n = context_->reference->fetch(contig, refStart, static_cast<Locus>(refEnd), ref_.data());
    if (n < 1) return;
    if (static_cast<uint64_t>(refStart) + static_cast<uint64_t>(n) < to) to = refStart + static_cast<Locus>(n);
    if (to <= from) return;
  }
  const size_t groups = cm_->readGroupCount();
  counts_.reset(groups, from, to);

  const bool pairs = cm_->countParams().countType != 0;
  if (context_->cache) {
    if (pairs) {
      readList_.clear();
      pairs_.clear();
      {
        ScopedTimer t(fetchTimer);
        context_->cache->getReads(from, to, cm_->readFlagMask(), readList_);
      }
      {
        ScopedTimer t(overlapTimer);
        extractOverlappingMates(readList_, pairs_);
      }
      ScopedTimer t(docTimer);
      counts_.countReads(readList_);
      counts_.countOverlappingPairs(pairs_);
    } else {
      reads_.clear();
      {
        ScopedTimer t(fetchTimer);
        context_->cache->getReads(from, to, cm_->readFlagMask(), reads_);
      }
      ScopedTimer t(docTimer);
      counts_.countReads(reads_);
    }
  }

  const auto& layouts = cm_->layouts();
  const bool rows = !cm_->omitBaseOutput();
  const bool refN = cm_->includeRefN(), ranks = !cm_->omitLocusStat(), letters = rows && cm_->printBaseCounts();
  const size_t n = to - from;
  static const std::array<bool, 256> kCalled = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string("ACGTacgt")) t[c] = true;
    return t;
  }();
  // Rows wait while the shard's counted positions are one run of zero depth.
  bool deferRows = false;
  if (zero_ && !stepIsZero(n)) {
    flushZeroRows(contig);
  } else if (zero_ && rows) {
    Locus first = to, last = from;  // the step's counted positions: [first, last)
    bool oneRun = true;
    for (Locus p = from; p < to; ++p) {
      if (!refN && !kCalled[static_cast<unsigned char>(ref_[p - refStart])]) continue;
      if (first == to) first = p;
      else if (p != last) oneRun = false;
      last = p + 1;
    }
    if (first == to) {
      deferRows = true;
    } else if (oneRun && (zeroFrom_ == zeroTo_ || zeroTo_ == first)) {
      if (zeroFrom_ == zeroTo_) zeroFrom_ = first;
      zeroTo_ = last;
      deferRows = true;
    } else {
      flushZeroRows(contig);
    }
  }
  // The depths of the step per key and in all: a key of one read group reads that
  // group's array, others are summed once here.
  const int32_t* oneTotal = groups == 1 ? counts_.depths(0) : nullptr;
  if (groups > 1) {
    totals_.assign(n, 0);
    for (size_t g = 0; g < groups; ++g) {
      const int32_t* d = counts_.depths(g);
      for (size_t i = 0; i < n; ++i) totals_[i] += d[i];
    }
  }
  for (size_t k = 0; k < keyDepth_.size(); ++k) {
    const std::vector<size_t>& of = groupsOfKey_[k];
    if (of.size() == 1) {
      keyDepth_[k] = counts_.depths(of[0]);
      continue;
    }
    std::vector<int32_t>& sum = keySums_[k];
    sum.assign(n, 0);
    for (size_t g : of) {
      const int32_t* d = counts_.depths(g);
      for (size_t i = 0; i < n; ++i) sum[i] += d[i];
    }
    keyDepth_[k] = sum.data();
  }
  if (rows && !deferRows) beginRows(contig);
  for (Locus p = from; p < to; ++p) {
    if (!refN && !kCalled[static_cast<unsigned char>(ref_[p - refStart])]) continue;
    if (!statsReady_) prepareStats();
    const size_t i = p - from;
    const int64_t total = oneTotal ? oneTotal[i] : groups > 1 ? totals_[i] : 0;
    stats_.depthSum += total;
    stats_.loci += 1;
    if (letters) {  // only the base-count columns show them
      std::fill(keyCounts_.begin(), keyCounts_.end(), LocusCounts{});
      for (size_t l = 0; l < layouts.size(); ++l) {
        LocusCounts* keys = keyCounts_.data() + keyOffset_[l];
        const std::vector<int32_t>& keyOf = layouts[l].keyOfGroup;
        for (size_t g = 0; g < groups; ++g) {
          const int32_t* c = counts_.letters(g, i);
          LocusCounts& k = keys[keyOf[g]];
          for (int x = 0; x < kLetterColumns; ++x) k.letters[x] += c[x];
        }
      }
    }
    if (rows && !deferRows) appendRow(p, i, total);
    for (size_t k = 0; k < keyDepth_.size(); ++k) keyStats_[k]->add(keyDepth_[k][i]);
    if (!ranks) continue;
    for (size_t l = 0; l < layouts.size(); ++l) {
      const size_t nk = layouts[l].keys.size();
      const int32_t* const* keys = keyDepth_.data() + keyOffset_[l];
      std::vector<DepthHistogram>& hist = *ranks_[l];
      if (nk == 1) {
        hist[0].add(keys[0][i]);
        continue;
      }
      for (size_t k = 0; k < nk; ++k) sorted_[k] = keys[k][i];
      std::sort(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(nk), std::greater<int32_t>());
      for (size_t r = 0; r < nk; ++r) hist[r].add(sorted_[r]);
    }
  }
  const int64_t size = static_cast<int64_t>(rows_.size());
  if (size == held_) return;
  const int64_t all = cm_->rowsHeld_.fetch_add(size - held_, std::memory_order_relaxed) + (size - held_);
  held_ = size;
  if (all > static_cast<int64_t>(rowsInMemory) && rows_.size() >= std::min(rowsInMemory, kLeastSpill)) spillRows();
}

// ------------------------------------------------------------------ merge

void CoverageMetrics::appendPart(const std::string& path) {
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw std::invalid_argument(name_ + ": cannot open file " + path + ", " + systemError(errno));
  auto writeFailed = [&](int e) {
    ::close(in);
    return std::runtime_error(
        formatError("%s: Failed to write to file %s: %s\n", name_.c_str(), outputPath_.c_str(), std::strerror(e)));
  };
  if (std::fflush(depthFile_) != 0) throw writeFailed(errno);
  // Between two files the kernel copies the part's pages itself, without passing them
  // through this process; where it can't (a pipe, another file system), the first
  // call fails before copying anything and the blocks go through a buffer.
  bool copied = false, done = false;
  for (const int out = ::fileno(depthFile_); out >= 0;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
    if (n > 0) {
      copied = true;
      continue;
    }
    if (n == 0) {
      done = true;
      break;
    }
    if (errno == EINTR) continue;
    if (copied || !(errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF))
      throw writeFailed(errno);
    break;
  }
  // The stream writes on where the kernel's copy ended.
  if (copied && std::fseek(depthFile_, 0, SEEK_END) != 0) throw writeFailed(errno);
  if (!done) {
    char block[65536];
    for (;;) {
      const ssize_t n = ::read(in, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ::close(in);
        throw std::runtime_error(formatError("%s: Failed to read file %s\n", name_.c_str(), path.c_str()));
      }
      if (n == 0) break;
      if (std::fwrite(block, 1, static_cast<size_t>(n), depthFile_) != static_cast<size_t>(n)) throw writeFailed(errno);
    }
  }
  ::close(in);
}

void CoverageMetrics::copyRows(const std::string& path, uint64_t offset, uint64_t length) {
  RowFile& file = rowFiles_[path];
  if (file.fd < 0) file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) throw std::invalid_argument(name_ + ": cannot open file " + path + ", " + systemError(errno));
  // Bytes written before a shard was handed over never change, so a stretch read ahead
  // serves the shards merged after it as long as it holds them.
  const bool held = offset >= file.start && offset + length <= file.start + file.bytes.size();
  if (!held) {
    constexpr uint64_t kReadAhead = uint64_t(1) << 18;
    file.bytes.resize(static_cast<size_t>(std::max(length, kReadAhead)));
    file.start = offset;
    size_t got = 0;
    while (got < file.bytes.size()) {
      const ssize_t n = ::pread(file.fd, file.bytes.data() + got, file.bytes.size() - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::runtime_error(formatError("%s: Failed to read file %s\n", name_.c_str(), path.c_str()));
      if (n == 0) break;  // the end of what the engine has written so far
      got += static_cast<size_t>(n);
    }
    file.bytes.resize(got);
    if (got < length) throw std::runtime_error(formatError("%s: Failed to read file %s\n", name_.c_str(), path.c_str()));
  }
  const char* from = file.bytes.data() + (offset - file.start);
  if (std::fwrite(from, 1, static_cast<size_t>(length), depthFile_) != length)
    throw std::runtime_error(
        formatError("%s: Failed to write to file %s: %s\n", name_.c_str(), outputPath_.c_str(), std::strerror(errno)));
}

void CoverageMetrics::writeZeroRows(const char* contig, Locus from, Locus to) {
  if (from >= to) return;
  const size_t contigLength = contig ? std::strlen(contig) : 0;
  const size_t rowBound = contigLength + 1 + 12 + zeroRowTail_.size();
  const size_t size = std::max<size_t>(size_t(1) << 16, 2 * rowBound);
  if (zeroRowBuffer_.size() < size) zeroRowBuffer_.resize(size);
  char* const begin = zeroRowBuffer_.data();
  char* const end = begin + zeroRowBuffer_.size();
  char* w = begin;
  auto flush = [&] {
    const size_t n = static_cast<size_t>(w - begin);
    if (std::fwrite(begin, 1, n, depthFile_) != n)
      throw std::runtime_error(
          formatError("%s: Failed to write to file %s: %s\n", name_.c_str(), outputPath_.c_str(), std::strerror(errno)));
    w = begin;
  };
  for (Locus p = from; p < to; ++p) {
    if (static_cast<size_t>(end - w) < rowBound) flush();
    std::memcpy(w, contig, contigLength);
    w += contigLength;
    *w++ = ':';
    w = putInt(w, static_cast<int32_t>(p + 1));
    std::memcpy(w, zeroRowTail_.data(), zeroRowTail_.size());
    w += zeroRowTail_.size();
  }
  flush();
}

CoverageStats CoverageMetrics::zeroStats(int64_t loci) const {
  // As a shard's packed statistics would unpack: every histogram up to the bin of 0.
  CoverageStats stats;
  if (loci == 0) return stats;
  stats.loci = loci;
  const size_t bin = static_cast<size_t>(bins_.binOf(0));
  auto fill = [&](DepthHistogram& h) {
    h.bins = &bins_;
    h.counts.assign(bin + 1, 0);
    h.counts[bin] = loci;
    h.loci = loci;
  };
  for (const PartitionLayout& l : layouts_) {
    KeyStatsMap& keys = stats.byKey[l.mask];
    for (const PartitionKey& key : l.keys) fill(keys[key]);
  }
  if (!omitLocusStat_)
    for (const PartitionLayout& l : layouts_) {
      std::vector<DepthHistogram>& ranks = stats.byRank[l.mask];
      ranks.resize(l.keys.size());
      for (DepthHistogram& h : ranks) fill(h);
    }
  return stats;
}

void CoverageMetrics::removeRowFiles() {
  for (auto& [path, file] : rowFiles_) {
    if (file.fd >= 0) ::close(file.fd);
    ::unlink(path.c_str());
    forgetRunFile(path);
  }
  rowFiles_.clear();
}

void CoverageMetrics::merge(const Shard& shard, Algo::Result* result, int) {
  static TimerStats* const mergeTimer = getTimerStats("CoverageMetrics::merge");
  ScopedTimer timer(mergeTimer);
  std::unique_ptr<Result> r(static_cast<Result*>(result));
  if (!r) return;
  // The shard's histograms stay trimmed: adding one costs its filled bins only (the
  // totals are widened before their tables are written).
  CountedResult* const c = r->zero ? nullptr : static_cast<CountedResult*>(r.get());
  std::unique_lock<std::mutex> output(outputLock_);
  if (!c) {
    if (!omitBaseOutput_) writeZeroRows(shard.contig, r->zeroFrom, r->zeroTo);
  } else {
    if (!c->tempPath.empty()) {
      appendPart(c->tempPath);
      ::unlink(c->tempPath.c_str());
      forgetRunFile(c->tempPath);
    }
    if (c->rowFile) copyRows(*c->rowFile, c->rowOffset, c->rowLength);
    if (c->rows.size() && std::fwrite(c->rows.data(), 1, c->rows.size(), depthFile_) != c->rows.size())
      throw std::runtime_error(
          formatError("%s: Failed to write to file %s: %s\n", name_.c_str(), outputPath_.c_str(), std::strerror(errno)));
  }
  ++shardsMerged_;
  // Waiting engines go on in a batch, once a quarter of the bound has been merged.
  if (waitingEngines_ && shardsEnded_ - shardsMerged_ <= waitShare_ - std::max<int64_t>(waitShare_ / 4, 1))
    unmergedWake_.notify_all();
  output.unlock();
  if (c) {
    rowsHeld_.fetch_sub(c->held, std::memory_order_relaxed);
    if (c->rows.capacity()) rowPool_->give(std::move(c->rows), rowsInMemory / 2);
  }

  IntervalKey iv;
  if (shard.interval) {
    const char* c = shard.interval->contig ? shard.interval->contig : shard.contig;
    iv.contig = c ? c : "";
    iv.start = shard.interval->start;
    iv.end = shard.interval->end;
  } else {
    iv.contig = shard.contig ? shard.contig : "";
    iv.start = shard.start;
    iv.end = shard.end;
  }
  CoverageStats stats = c ? c->unpack(*this) : zeroStats(r->zeroLoci);
  if (!hasInterval_) {
    hasInterval_ = true;
    currentInterval_ = iv;
    intervalStats_ = std::move(stats);
  } else if (iv != currentInterval_) {
    totalStats_.add(intervalStats_);
    closeInterval(currentInterval_, intervalStats_);
    intervalStats_ = std::move(stats);
    currentInterval_ = iv;
  } else {
    intervalStats_.add(stats);
  }
}

// ------------------------------------------------------------------ tables

void CoverageMetrics::writeKeyTitles(std::FILE* f, const PartitionLayout& layout) {
  for (const std::string& k : layout.keyNames) {
    const char* n = k.c_str();
    std::fprintf(f, "\t%s_total_cvg\t%s_mean_cvg\t%s_granular_Q1\t%s_granular_median\t%s_granular_Q3", n, n, n, n, n);
    for (int32_t t : thresholds_) std::fprintf(f, "\t%s_%%_above_%d", n, t);
  }
}

namespace {

// printf's "%.<precision>f" of v; to_chars for finite values (the same digits), printf
// for the others.
void appendFixed(std::string& out, double v, int precision) {
  char b[352];
  if (std::isfinite(v)) {
    out.append(b, std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, precision).ptr);
  } else {
    out.append(b, static_cast<size_t>(std::snprintf(b, sizeof b, "%.*f", precision, v)));
  }
}

void appendInt(std::string& out, int64_t v) {
  char b[24];
  out.append(b, std::to_chars(b, b + sizeof b, v).ptr);
}

}  // namespace

void CoverageMetrics::appendKeyColumns(std::string& out, const DepthStats& s, int64_t positions,
                                       bool keyMeanFloor) const {
  double mean;
  if (s.depthSum == 0)
    mean = keyMeanFloor ? 1e-12 : 0;
  else
    mean = static_cast<double>(s.depthSum) / static_cast<double>(positions < 0 ? s.loci : positions) + 1e-12;
  out += '\t';
  appendInt(out, s.depthSum);
  out += '\t';
  appendFixed(out, mean, 2);
  for (double q : {0.25, 0.5, 0.75}) {
    out += '\t';
    out += granularQuantile(s, q);
  }
  for (int32_t t : thresholds_) {
    out += '\t';
    appendFixed(out, percentAtOrAbove(s, t), 1);
  }
}

// The first columns of an interval or gene row: name, total, mean.
void CoverageMetrics::beginKeyRow(std::string& out, const std::string& name, const CoverageStats& stats, double mean) {
  out = name;
  out += '\t';
  appendInt(out, stats.depthSum);
  out += '\t';
  appendFixed(out, mean, 2);
}

void CoverageMetrics::closeInterval(const IntervalKey& interval, const CoverageStats& stats) {
  for (const auto& [mask, keys] : stats.byKey) {
    std::vector<DepthHistogram>& ranks = intervalRanks_[mask];
    if (ranks.empty()) {
      ranks.resize(keys.size());
      for (DepthHistogram& h : ranks) h.prepare(&bins_);
    }
    std::vector<int32_t> medians;
    for (const auto& [key, s] : keys) medians.push_back(medianLowerEdge(s));
    std::sort(medians.begin(), medians.end(), std::greater<int32_t>());
    for (size_t r = 0; r < medians.size() && r < ranks.size(); ++r) ranks[r].add(medians[r]);
    if (omitIntervalStat_) continue;

    std::unique_ptr<Table>& t = intervalFiles_[mask];
    if (!t) {
      t = openTable(tableFileName(mask, "interval_summary"));
      std::fputs("Target\ttotal_coverage\taverage_coverage", t->file);
      writeKeyTitles(t->file, layoutOf(mask));
      std::fputc('\n', t->file);
    }
    std::string& row = rowText_;
    beginKeyRow(row,
                interval.contig + ':' + std::to_string(interval.start + 1) + '-' + std::to_string(interval.end),
                stats, static_cast<double>(stats.depthSum) / static_cast<double>(stats.loci) + 1e-12);
    for (const auto& [key, s] : keys) appendKeyColumns(row, s, stats.loci, false);
    row += '\n';
    std::fwrite(row.data(), 1, row.size(), t->file);
  }
  if (!geneTable_) return;
  std::vector<const RefSeqGene*> genes;
  if (geneTable_->lookup(interval.contig.c_str(), static_cast<int>(interval.start), static_cast<int>(interval.end),
                         genes, perTranscript_)) {
    for (const RefSeqGene* g : genes) geneStats_[static_cast<size_t>(g->id) + 1].first.add(stats);
  } else {
    geneStats_[0].first.add(stats);
  }
}

void CoverageMetrics::writeSummary() {
  if (omitSampleStat_) return;
  for (const auto& [mask, keys] : totalStats_.byKey) {
    std::unique_ptr<Table> t = openTable(tableFileName(mask, "summary"));
    std::FILE* f = t->file;
    std::fputs("sample_id\ttotal\tmean\tgranular_Q1\tgranular_median\tgranular_Q3", f);
    for (int32_t th : thresholds_) std::fprintf(f, "\t%%_bases_above_%d", th);
    std::fputc('\n', f);
    const PartitionLayout& layout = layoutOf(mask);
    size_t k = 0;
    for (const auto& [key, s] : keys) {
      const double mean =
          s.depthSum == 0 ? 0 : static_cast<double>(s.depthSum) / static_cast<double>(totalStats_.loci) + 1e-12;
      std::fprintf(f, "%s\t%ld\t%.2f\t%s\t%s\t%s", layout.keyNames[k++].c_str(), static_cast<long>(s.depthSum), mean,
                   granularQuantile(s, 0.25).c_str(), granularQuantile(s, 0.5).c_str(),
                   granularQuantile(s, 0.75).c_str());
      for (int32_t th : thresholds_) std::fprintf(f, "\t%.1f", percentAtOrAbove(s, th));
      std::fputc('\n', f);
    }
    std::fprintf(f, "%s\t%ld\t%.2f\tN/A\tN/A\tN/A\n", "Total", static_cast<long>(totalStats_.depthSum),
                 static_cast<double>(totalStats_.depthSum) / static_cast<double>(totalStats_.loci) + 1e-12);
    closeTable(std::move(t));
  }
}

void CoverageMetrics::writeStatistics() {
  if (omitSampleStat_) return;
  for (const auto& [mask, keys] : totalStats_.byKey) {
    std::unique_ptr<Table> t = openTable(tableFileName(mask, "statistics"));
    std::FILE* f = t->file;
    const size_t n = keys.empty() ? 0 : keys.begin()->second.counts.size();
    std::fputs("Source_of_reads", f);
    for (size_t j = 1; j < n; ++j) std::fprintf(f, "\tfrom_%d_to_%d)", bins_.edge(j - 1), bins_.edge(j));
    if (n > 0) std::fprintf(f, "\tfrom_%d_to_inf", bins_.edge(n - 1));
    std::fputc('\n', f);
    const PartitionLayout& layout = layoutOf(mask);
    size_t k = 0;
    for (const auto& [key, s] : keys) {
      std::fprintf(f, "sample_%s", layout.keyNames[k++].c_str());
      for (int64_t c : s.counts) std::fprintf(f, "\t%ld", static_cast<long>(c));
      std::fputc('\n', f);
    }
    closeTable(std::move(t));
  }
}

namespace {

// counts[i] + counts[i + 1] + ... for every i.
std::vector<int64_t> tailSums(const std::vector<int64_t>& counts) {
  std::vector<int64_t> out(counts.size(), 0);
  int64_t sum = 0;
  for (size_t i = counts.size(); i-- > 0;) out[i] = (sum += counts[i]);
  return out;
}

}  // namespace

void CoverageMetrics::writeCumulativeCoverage() {
  if (omitLocusStat_) return;
  for (const auto& [mask, ranks] : totalStats_.byRank) {
    std::unique_ptr<Table> t = openTable(tableFileName(mask, "cumulative_coverage_counts"));
    std::FILE* f = t->file;
    const size_t n = ranks.empty() ? 0 : ranks[0].counts.size();
    for (size_t i = 0; i < n; ++i) std::fprintf(f, "\tgte_%d", bins_.edge(i));
    std::fputc('\n', f);
    for (size_t r = 0; r < ranks.size(); ++r) {
      std::fprintf(f, "NSamples_%lu", static_cast<unsigned long>(r + 1));
      for (int64_t c : tailSums(ranks[r].counts)) std::fprintf(f, "\t%ld", static_cast<long>(c));
      std::fputc('\n', f);
    }
    closeTable(std::move(t));
  }
  for (const auto& [mask, keys] : totalStats_.byKey) {
    std::unique_ptr<Table> t = openTable(tableFileName(mask, "cumulative_coverage_proportions"));
    std::FILE* f = t->file;
    const size_t n = keys.empty() ? 0 : keys.begin()->second.counts.size();
    for (size_t i = 0; i < n; ++i) std::fprintf(f, "\tgte_%d", bins_.edge(i));
    std::fputc('\n', f);
    const PartitionLayout& layout = layoutOf(mask);
    size_t k = 0;
    for (const auto& [key, s] : keys) {
      std::fputs(layout.keyNames[k++].c_str(), f);
      const std::vector<int64_t> tails = tailSums(s.counts);
      const double all = tails.empty() ? 0 : static_cast<double>(tails[0]);
      for (int64_t c : tails) std::fprintf(f, "\t%.2f", static_cast<double>(c) / all);
      std::fputc('\n', f);
    }
    closeTable(std::move(t));
  }
}

void CoverageMetrics::writeIntervalStatistics() {
  if (omitIntervalStat_) return;
  for (const auto& [mask, ranks] : intervalRanks_) {
    std::unique_ptr<Table> t = openTable(tableFileName(mask, "interval_statistics"));
    std::FILE* f = t->file;
    const size_t n = ranks.empty() ? 0 : ranks[0].counts.size();
    for (size_t i = 0; i < n; ++i) std::fprintf(f, "\tdepth>=%d", bins_.edge(i));
    std::fputc('\n', f);
    for (size_t r = 0; r < ranks.size(); ++r) {
      std::fprintf(f, "At_least_%lu_samples", static_cast<unsigned long>(r + 1));
      for (int64_t c : tailSums(ranks[r].counts)) std::fprintf(f, "\t%ld", static_cast<long>(c));
      std::fputc('\n', f);
    }
    closeTable(std::move(t));
  }
}

void CoverageMetrics::writeGeneSummary() {
  if (!geneTable_) return;
  std::map<uint32_t, std::unique_ptr<Table>> files;
  for (const auto& [stats, gene] : geneStats_) {
    for (const auto& [mask, keys] : stats.byKey) {
      std::unique_ptr<Table>& t = files[mask];
      if (!t) {
        t = openTable(tableFileName(mask, "gene_summary"));
        std::fputs("Gene\ttotal_coverage\taverage_coverage", t->file);
        writeKeyTitles(t->file, layoutOf(mask));
        std::fputc('\n', t->file);
      }
      const double mean =
          stats.depthSum == 0 ? 0 : static_cast<double>(stats.depthSum) / static_cast<double>(stats.loci) + 1e-12;
      std::string& row = rowText_;
      beginKeyRow(row, gene, stats, mean);
      for (const auto& [key, s] : keys) appendKeyColumns(row, s, -1, true);
      row += '\n';
      std::fwrite(row.data(), 1, row.size(), t->file);
    }
  }
  for (auto& [mask, t] : files) closeTable(std::move(t));
}

void CoverageMetrics::finish() {
  removeRowFiles();  // every shard is merged
  if (!depthFile_) return;
  if (hasInterval_) {
    totalStats_.add(intervalStats_);
    closeInterval(currentInterval_, intervalStats_);
    intervalStats_.clear();
    hasInterval_ = false;
  }
  totalStats_.forEachHistogram([](DepthHistogram& h) { h.widen(); });
  for (auto& g : geneStats_) g.first.forEachHistogram([](DepthHistogram& h) { h.widen(); });
  if (totalStats_.loci > 0) {
    writeSummary();
    writeStatistics();
    writeCumulativeCoverage();
  }
  for (auto& [mask, t] : intervalFiles_) closeTable(std::move(t));
  intervalFiles_.clear();
  writeIntervalStatistics();
  writeGeneSummary();
  std::FILE* f = depthFile_;
  depthFile_ = nullptr;
  if (!closeChecked(f)) {
    const int e = errno;
    depthOut_.discard();
    throw std::runtime_error(formatError("Failed to close file %s: %s\n", outputPath_.c_str(), std::strerror(e)));
  }
  // Only once every table is complete, so that a failed run leaves none of them.
  depthOut_.commit();
  for (auto& t : closed_) t->out.commit();
  closed_.clear();
}

namespace {
[[maybe_unused]] TemplateAlgoBuilder<CoverageMetrics> coverageMetricsBuilder("CoverageMetrics", "Metrics");
}  // namespace

}  // namespace galvorin
