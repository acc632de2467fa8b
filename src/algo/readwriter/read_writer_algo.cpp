#include "algo/readwriter/read_writer_algo.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <list>
#include <stdexcept>

#include "base/error_catalog.h"
#include "base/header_text.h"
#include "base/options.h"
#include "base/parse.h"
#include "base/text.h"
#include "base/timers.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/output_bam_header.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_cache.h"
#include "readdata/bam/read_filter.h"
#include "readdata/reference/interval.h"
#include "readdata/stream/io_handle.h"

namespace galvorin {
namespace {

// A window's reads were decoded long before they are written and have left the cache:
// while one is written, the read eight ahead is fetched and the record of the one four
// ahead, whose data the writer walks first thing.
void prefetchAhead(const std::vector<Read*>& reads, size_t i) {
  if (i + 8 < reads.size()) {
    __builtin_prefetch(reads[i + 8]);
    __builtin_prefetch(reinterpret_cast<const char*>(reads[i + 8]) + 64);
  }
  if (i + 4 < reads.size())
    if (const bam1_t* b = reads[i + 4]->storedRecord()) {
      const int32_t length = std::min<int32_t>(b->dataLength, 512);
      for (int32_t k = 0; k < length; k += 64) __builtin_prefetch(b->data + k);
    }
}

const OptionDescriptor kOptions[] = {
    {"bam_compression", required_argument, 0, "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
    {"output_format", required_argument, 0, nullptr},
    {"cram_write_options", required_argument, 0, "CRAM output options"},
    {"read_flag_mask", required_argument, 0, "Modify read flag mask"},
    {nullptr, 0, 0, nullptr},
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The driver command line without any "--shard" item (the option and its argument).
std::string withoutShardItems(const std::string& s) {
  static const char kShard[] = "--shard";
  const size_t n = sizeof kShard - 1;
  std::string out;
  size_t pos = 0;
  for (size_t k; (k = s.find(kShard, pos)) != std::string::npos;) {
    out.append(s, pos, k - pos);
    size_t i = k + n;
    if (i < s.size() && isBlank(s[i])) {
      while (i < s.size() && isBlank(s[i])) ++i;
      while (i < s.size() && !isBlank(s[i])) ++i;
    } else {
      while (i < s.size() && !isBlank(s[i])) ++i;
    }
    while (i < s.size() && isBlank(s[i])) ++i;
    pos = i;
  }
  out.append(s, pos, std::string::npos);
  return out;
}

[[maybe_unused]] TemplateAlgoBuilder<ReadWriterAlgo> registration("ReadWriter", "ReadWriter");

}  // namespace

ReadWriterAlgo::ReadWriterAlgo(RunContext* context, int argc, char** argv, BaseOnly)
    : Algo(context, argc, argv) {}

ReadWriterAlgo::ReadWriterAlgo(RunContext* context, int argc, char** argv)
    : ReadWriterAlgo(context, argc, argv, BaseOnly{}) {
  buildCommandLine(argc, argv);
  OptionSet opts(kOptions);
  if (helpMode()) {
    fprintf(stderr,
            "Usage for %s:\n  driver -i input.bam [driver_options] \\\n         --algo %s [algo_options] output.bam\n\n",
            name_.c_str(), name_.c_str());
    opts.printHelp(stderr, "Options for %s:\n", name_.c_str());
    return;
  }
  int index = 0;
  for (int c; (c = opts.parse(argc, argv, &index)) != -1;) {
    if (c != 0) throw std::invalid_argument(name_ + ": unknown option");
    const char* option = kOptions[index].name;
    if (storeWriterOption(option, optarg)) continue;
    if (!std::strcmp(option, "read_flag_mask")) readFlagMask = parseReadFlagMask(readFlagMask, optarg, 0);
  }
  if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
  if (optind + 1 < argc) throw std::invalid_argument(name_ + ": extra argument after output");
  if (!context_ || !context_->cache) throw std::invalid_argument(formatError("%s: Missing bam input", name_.c_str()));
  outputPath = argv[optind];
  addSupportedMode(kModeShardedTraversal);
}

ReadWriterAlgo::~ReadWriterAlgo() = default;

bool ReadWriterAlgo::storeWriterOption(const char* option, const char* value) {
  // One decimal digit: BGZF levels are 0 to 9, and a wider value would reach the
  // compressor as an error only after the output had been created.
  auto checkLevel = [this](const std::string& level) {
    if (level.size() != 1 || level[0] < '0' || level[0] > '9')
      throw std::invalid_argument(formatError("%s: Invalid %s value %s, 0 to 9 expected\n", name_.c_str(),
                                              "bam_compression", level.c_str()));
  };
  if (!std::strcmp(option, "bam_compression")) {
    checkLevel(value);
    writerOptions["bam_compression"] = value;
  } else if (!std::strcmp(option, "output_format")) {
    outputFormat = value;
  } else if (!std::strcmp(option, "cram_write_options")) {
    parseKeyValueMap(value, ",", "=", writerOptions);
    auto level = writerOptions.find("bam_compression");
    if (level != writerOptions.end()) checkLevel(level->second);
  } else {
    return false;
  }
  return true;
}

void ReadWriterAlgo::buildCommandLine(int argc, char** argv) {
  const std::string driver = context_ ? context_->cmdline : std::string();
  // Only a sharded run writes a part of the output; "--shard" may also be part of a
  // path on an unsharded command line.
  const bool sharded = context_ && context_->mode == kModeShardedTraversal;
  commandLine = sharded ? withoutShardItems(driver) : driver;
  commandLine += " --algo";
  for (int i = 0; i + 1 < argc; ++i) {
    commandLine += ' ';
    commandLine += argv[i];
  }
  commandLine += ' ';
  if (sharded)
    commandLine += kShardedOutputName;
  else if (argc > 0)
    commandLine += argv[argc - 1];
  // The program record travels with the output; a password or a presigned URL's
  // signature on the command line must not.
  commandLine = headerCommandLine(commandLine);
}

void ReadWriterAlgo::prepare() {
  Algo::prepare();
  if (outputPath.empty()) return;
  if (outputPath == "-") throw std::invalid_argument(name_ + ": Don't support using \"-\" as output file name");
  // An index named by output_index_file (or none, when it is empty) is not written
  // beside the output, so only then can the output be a stream.
  if (!writerOptions.count("output_index_file")) refuseStreamOutput(outputPath, "output");
  if (!context_ || !context_->cache) throw std::invalid_argument(name_ + ": missing bam input");

  OutputBamHeader header(context_->cache->header());
  header.addProgram("galvorin-" + name_, commandLine, "");
  rawHeader.reset(header.toRaw());

  if (!outputFormat.empty()) {
    if (strcasecmp(outputFormat.c_str(), "bam") == 0)
      outputFormat = "bam";
    else if (strcasecmp(outputFormat.c_str(), "cram") == 0)
      outputFormat = "cram";
    else
      throw std::invalid_argument(name_ + ": Invalid output_format " + outputFormat);
  } else {
    const std::string suffix = ".cram";
    const bool cram = outputPath.size() >= suffix.size() &&
                      outputPath.compare(outputPath.size() - suffix.size(), suffix.size(), suffix) == 0;
    outputFormat = cram ? "cram" : "bam";
  }

  writer.reset(ParallelReadWriter::create(outputPath, context_->reference, writerOptions, outputFormat));
  writer->open(rawHeader.get());
  // BAM shard parts carry no header of their own, so once the output's is written the
  // header (50,000 scaffolds make megabytes of it) is not held through the walk. CRAM
  // parts encode against it.
  if (outputFormat == "bam") rawHeader.reset();
}

Algo::Engine* ReadWriterAlgo::createEngine(RunContext* walkerContext, int algoIndex) {
  auto* e = new Engine(walkerContext, this);
  if (!outputPath.empty())
    e->writer.reset(ReadWriter::create(outputPath, walkerContext->reference, writerOptions, outputFormat));
  return e;
}

void ReadWriterAlgo::merge(const Shard& shard, Algo::Result* result, int algoIndex) {
  auto* r = static_cast<ReadWriterAlgo::Result*>(result);
  if (!writer) {
    delete r;
    return;
  }
  writer->merge(static_cast<ParallelReadWriter::Result*>(r));
}

void ReadWriterAlgo::finish() {
  rawHeader.reset();
  if (writer) {
    std::unique_ptr<ParallelReadWriter> w = std::move(writer);
    w->close();
  }
}

void ReadWriterAlgo::reportMetrics(JobMetrics& metrics) {
  auto& values = metrics["output file size"];
  if (!outputPath.empty()) values.push_back(std::to_string(static_cast<long long>(IOHandle::file_size(outputPath.c_str()))));
}

std::vector<std::string> ReadWriterAlgo::outputFiles() const {
  if (outputPath.empty()) return {};
  auto it = writerOptions.find("output_index_file");
  if (it != writerOptions.end()) return {outputPath, it->second};
  if (outputFormat == "cram") return {outputPath, outputPath + ".crai", outputPath + ".bai"};
  return {outputPath, outputPath + ".bai"};
}

// ------------------------------------------------------------------ engine

ReadWriterAlgo::Engine::Engine(RunContext* walkerContext, ReadWriterAlgo* algo)
    : Algo::Engine(walkerContext, algo), rw_(algo) {}

ReadWriterAlgo::Engine::~Engine() = default;

void ReadWriterAlgo::Engine::beginShard() {
  Algo::Engine::beginShard();
  const Shard& shard = context_->shard;
  hasInterval_ = shard.interval != nullptr;
  intervalStart_ = hasInterval_ ? shard.interval->start : 0;
  previousEnd_ = hasInterval_ ? previousIntervalEnd(context_->intervals, shard.contig, intervalStart_) : 0;
  shardPath_.clear();
  if (!writer) return;
  // The part is made at the shard's first record: a shard without reads (a contig or
  // a stretch without any) costs no file to create, open again, copy and remove.
  writer->openPartAtFirstRecord([this] { return makeShardPart(); }, rw_->rawHeader.get(), context_->pool);
}

std::string ReadWriterAlgo::Engine::makeShardPart() {
  shardPath_ = shardPart(rw_->outputPath);
  return shardPath_;
}

void ReadWriterAlgo::Engine::process(Locus from, Locus to) {
  static TimerStats* const fetchTimer = getTimerStats("fetch");
  static TimerStats* const writeTimer = getTimerStats("write");
  start = to;
  Locus bound = from;
  if (hasInterval_ && from == intervalStart_) bound = previousEnd_;

  std::vector<Read*>& reads = fetched_;
  reads.clear();
  {
    ScopedTimer t(fetchTimer);
    context_->cache->getReads(from, to, rw_->readFlagMask, reads);
  }
  if (!writer) return;
  ScopedTimer t(writeTimer);
  for (size_t i = 0; i < reads.size(); ++i) {
    prefetchAhead(reads, i);
    Read* r = reads[i];
    if (r->pos < bound) continue;
    writer->addRead(*r, record_);
  }
}

void ReadWriterAlgo::Engine::processUnmapped() {
  static TimerStats* const fetchTimer = getTimerStats("fetch");
  static TimerStats* const writeTimer = getTimerStats("write");
  std::vector<Read*>& reads = fetched_;
  reads.clear();
  {
    ScopedTimer t(fetchTimer);
    context_->cache->getAllReads(rw_->readFlagMask, reads);
  }
  if (!writer) return;
  ScopedTimer t(writeTimer);
  for (size_t i = 0; i < reads.size(); ++i) {
    prefetchAhead(reads, i);
    writer->addRead(*reads[i], record_);
  }
}

void ReadWriterAlgo::Engine::writeRecord(const bam1_t& record) {
  if (writer) writer->add(&record);
}

Algo::Result* ReadWriterAlgo::Engine::endShard() {
  std::unique_ptr<ReadWriterAlgo::Result> result(new ReadWriterAlgo::Result);
  if (writer) {
    writer->close();
    result->path = shardPath_;
    result->data = writer->takeResultData();
  }
  // A shard that wrote no record (a read-less scaffold) made no part and has nothing
  // to merge: no result, so it takes no place in the queue.
  if (result->path.empty() && !result->data) return nullptr;
  return result.release();
}

}  // namespace galvorin
