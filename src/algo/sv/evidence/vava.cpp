// VAva: registration, the two constructors with the sample check, prepare, merge,
// finish and the engine's shard life (its step work is in vava_evidence.cpp).
#include "algo/sv/evidence/vava.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "algo/command_line_header.h"
#include "algo/sv/evidence/vava_engine.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "base/run_files.h"
#include "base/temp_file.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read_cache.h"
#include "readdata/bam/read_filter.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_sorter.h"

namespace galvorin {
namespace {

TemplateAlgoBuilder<VAva> builder("VAva", "__INTERNAL__");

const OptionDescriptor kOptions[] = {
    {"normal_sample", required_argument, 0, nullptr},
    {"tumor_sample", required_argument, 0, nullptr},
    {"max_locus_gap", required_argument, 0, nullptr},
    {"min_read_support", required_argument, 0, nullptr},
    {"max_seq_padding", required_argument, 0, nullptr},
    {"min_mut_len", required_argument, 0, nullptr},
    {"init_min_read_support", required_argument, 0, nullptr},
    {"min_maq_sv", required_argument, 0, nullptr},
    {"data_tmp_output", required_argument, 0, nullptr},
    {"bam_tmp_output", required_argument, 0, nullptr},
    {"mate_tmp_output", required_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

int32_t decimal(const std::string& text) { return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)); }

// Removes a shard file that will not be read (merged, or abandoned by a failing run).
void dropFile(const std::string& path) {
  if (path.empty()) return;
  ::unlink(path.c_str());
  forgetRunFile(path);
}

}  // namespace

void assignSampleIndexes(const std::string& algoName, const std::vector<SampleGroup>& groups,
                         const std::string& tumorSample, const std::string& normalSample, int& tumorIndex,
                         int& normalIndex) {
  tumorIndex = normalIndex = -1;
  for (const SampleGroup& g : groups) {
    if ((tumorIndex >= 0 && g.index == tumorIndex) || (normalIndex >= 0 && g.index == normalIndex)) continue;
    if (g.sample == tumorSample) {
      if (tumorIndex >= 0) throw std::invalid_argument(algoName + ": multiple tumor sample id");
      tumorIndex = g.index;
    } else if (g.sample == normalSample) {
      if (normalIndex >= 0) throw std::invalid_argument(algoName + ": multiple normal sample id");
      normalIndex = g.index;
    } else {
      throw std::invalid_argument(algoName + ": unmatched sample name");
    }
  }
  if (tumorIndex < 0) throw std::invalid_argument(algoName + ": tumor sample id not initialized");
  if (!normalSample.empty() && normalIndex < 0)
    throw std::invalid_argument(algoName + ": normal sample id not initialized");
}

VAva::VAva(RunContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  OptionSet options(kOptions);
  // Hidden from the list, but a user who names it still gets its usage.
  if (helpMode()) {
    std::fprintf(stderr,
                 "Usage for %s:\n  driver -i tumor.bam [-i normal.bam] -r reference.fasta [driver_options] \\\n"
                 "         --algo %s --tumor_sample TUMOR [algo_options] output\n\n",
                 name_.c_str(), name_.c_str());
    options.printHelp(stderr, "Options for %s:\n", name_.c_str());
    return;
  }
  // Options are applied in name order once all are read, so a repeated one keeps its
  // last value.
  std::map<std::string, std::string> given;
  int index = 0;
  for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
    if (c != 0) {
      std::perror(("option " + std::string(1, static_cast<char>(c))).c_str());
      throw std::invalid_argument(name_ + ": unknown option ");
    }
    given[kOptions[index].name] = optarg ? optarg : "";
  }
  param_.read_mask = kReadMask;
  param_.read_mask_locked = kReadMaskLocked;
  for (const auto& [key, value] : given) {
    if (key == "normal_sample") normalSample_ = value;
    else if (key == "tumor_sample") tumorSample_ = value;
    else if (key == "max_locus_gap") param_.max_locus_gap = decimal(value);
    else if (key == "min_read_support") param_.min_read_support = decimal(value);
    else if (key == "max_seq_padding") param_.max_seq_padding = decimal(value);
    else if (key == "min_mut_len") param_.min_mut_len = decimal(value);
    else if (key == "init_min_read_support") param_.init_min_read_support = decimal(value);
    else if (key == "min_maq_sv") param_.min_maq_sv = decimal(value);
    else if (key == "data_tmp_output") dataPath_ = value;
    else if (key == "mate_tmp_output") matePath_ = value;
    else if (key == "read_flag_mask") param_.read_flag_mask = value;
    // bam_tmp_output: accepted, nothing is written there.
  }
  if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
  if (optind + 1 < argc) throw std::invalid_argument(name_ + ": extra argument after output");
  output_ = argv[optind];
  addSupportedMode(kModeShardedTraversal);
  sampleCheck();
  if (!output_.empty()) {
    // Named now (rather than in prepare) so that the run can check them against its
    // inputs before anything is opened.
    if (dataPath_.empty()) dataPath_ = output_ + ".data.vcf.gz";
    if (matePath_.empty()) matePath_ = output_ + ".mat.vcf.gz";
    for (const std::string* path : {&dataPath_, &matePath_}) {
      if (const int err = outputFileProblem(*path))
        throw std::invalid_argument(name_ + ": cannot open file " + *path + ", " + std::strerror(err));
    }
  }
}

VAva::VAva(RunContext* context, const std::string& algoName, const OncoSVAlgoParam& param,
           const std::string& normalSample, const std::string& tumorSample, const std::string& output,
           const std::string& dataPath, const std::string& matePath)
    : Algo(context, 0, nullptr), embedded_(true) {
  name_ = algoName;
  param_ = param;
  param_.read_mask = kReadMask;
  param_.read_mask_locked = kReadMaskLocked;
  normalSample_ = normalSample;
  tumorSample_ = tumorSample;
  output_ = output;
  dataPath_ = dataPath;
  matePath_ = matePath;
  sampleCheck();
}

VAva::~VAva() = default;

void VAva::sampleCheck() {
  param_.read_mask = parseReadFlagMask(param_.read_mask, param_.read_flag_mask.c_str(), param_.read_mask_locked);
  const bool ref = context_ && context_->reference;
  const bool bam = context_ && context_->cache;
  if (!ref && !bam) throw std::invalid_argument(name_ + ": Missing reference and bam input");
  if (!bam) throw std::invalid_argument(name_ + ": Missing bam input");
  if (!ref) throw std::invalid_argument(name_ + ": Missing reference");
  std::vector<SampleGroup> groups;
  if (const MergedBamHeader* h = context_->cache->header()) {
    for (const ReadGroupRecord& rg : h->readGroups) groups.push_back({rg.sample ? rg.sample : "", rg.sampleIndex});
  }
  assignSampleIndexes(name_, groups, tumorSample_, normalSample_, tumorIndex_, normalIndex_);
  addSupportedMode(kModeTraversal);
  addSupportedMode(kModeShardedTraversal);
}

std::vector<std::string> VAva::outputFiles() const {
  if (output_.empty() || embedded_) return {};
  return {dataPath_, dataPath_ + ".tbi", matePath_, matePath_ + ".tbi"};
}

void VAva::prepare() {
  Algo::prepare();
  if (output_.empty()) return;
  const std::string& tempDir = context_->temp_dir;
  // The registered form's evidence files are its outputs: a job directory is removed
  // with everything in it when the run ends, so they are never named inside it.
  // Without a job directory the embedded form's files go beside the output under
  // unique names, made exclusively, never over a user's file of the plain name.
  const std::string nameDir = embedded_ ? scratchDirectory(besideOutput ? std::string() : tempDir, output_) : std::string();
  // A failing run takes the index of each file it made with the file.
  if (dataPath_.empty()) {
    dataPath_ = Algo::tempfile(nameDir, output_ + ".data.vcf.gz", 7);
    if (embedded_) trackRunFile(dataPath_ + ".tbi");
  }
  if (matePath_.empty()) {
    matePath_ = Algo::tempfile(nameDir, output_ + ".mat.vcf.gz", 7);
    if (embedded_) trackRunFile(matePath_ + ".tbi");
  }
  const std::vector<Contig>* contigs = &context_->cache->header()->contigs;
  dataSorter_ = std::make_unique<VcfSorter>(name_, contigs, dataPath_, 1000000, 256);
  dataSorter_->coop = context_->pool;
  dataSorter_->tempDir = tempDir;
  mateSorter_ = std::make_unique<VcfSorter>(name_, contigs, matePath_, 1000000, 256);
  mateSorter_->coop = context_->pool;
  mateSorter_->tempDir = tempDir;
  if (context_->mode == kModeShardedTraversal && !context_->part.empty()) {
    // The evidence of a part of a split carries the part's record, which the evidence
    // merges check as the call merges do.
    VCFHeader header;
    for (const Contig& c : *contigs)
      header.addLine("contig", c.name, "length", std::to_string(contigLength(c)).c_str(), "assembly", "unknown",
                     nullptr);
    addPartRecord(header, context_);
    dataSorter_->setHeader(header);
    mateSorter_->setHeader(header);
  }
  // The embedding caller reads the evidence in its own finish, before the run's
  // outputs take their names.
  dataSorter_->intermediate = mateSorter_->intermediate = embedded_ && !evidenceIsFinal;
  shardDir_.make(context_, dataPath_, name_);
}

Algo::Engine* VAva::createEngine(RunContext* walkerContext, int) { return new Engine(walkerContext, this); }

void VAva::merge(const Shard&, Algo::Result* result, int) {
  std::unique_ptr<Algo::Result> owned(result);
  auto* r = dynamic_cast<Result*>(result);
  if (!r) return;
  VcfSorter* sorters[2] = {dataSorter_.get(), mateSorter_.get()};
  std::string* paths[2] = {&r->dataPath, &r->matePath};
  for (int k = 0; k < 2; ++k) {
    std::string& path = *paths[k];
    if (path.empty()) continue;
    if (!sorters[k]) throw std::logic_error(name_ + ": shard files without evidence outputs");
    std::FILE* in = std::fopen(path.c_str(), "r");
    if (!in) throw std::invalid_argument(name_ + ": cannot open file " + path + ", " + std::strerror(errno));
    std::fclose(in);
    sorters[k]->addFile(path.c_str());
    dropFile(path);
    path.clear();
  }
}

void VAva::finish() {
  for (std::unique_ptr<VcfSorter>* s : {&dataSorter_, &mateSorter_}) {
    if (!*s) continue;
    std::unique_ptr<VcfSorter> sorter = std::move(*s);
    sorter->finish();
  }
  shardDir_.remove();
}

VAva::Result::~Result() {
  dropFile(dataPath);
  dropFile(matePath);
}

// ---- the engine's shard life -------------------------------------------------------

VAva::Engine::Engine(RunContext* walkerContext, VAva* algo) : Algo::Engine(walkerContext, algo), vava_(algo) {}

VAva::Engine::~Engine() { closeFiles(true); }

void VAva::Engine::openFile(const std::string& base, std::string& path, std::FILE*& file) {
  path = vava_->shardDirectory().createFile(base, context_->shard.seq);
  // The file exists (created exclusively); opening without O_CREAT never brings back
  // one that a failing run has removed meanwhile.
  checkWriteOpen(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  file = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (!file) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    throw std::invalid_argument(vava_->name() + ": cannot open file " + path + ", " + std::strerror(err));
  }
}

void VAva::Engine::beginShard() {
  Algo::Engine::beginShard();
  const Shard& shard = context_->shard;
  const Locus length = context_->contig ? context_->contig->length : shard.end;
  start = shard.start > kStepMargin ? shard.start - kStepMargin : 0;
  end = std::min<uint64_t>(static_cast<uint64_t>(shard.end) + kStepMargin, length);
  closeFiles(true);
  if (vava_->dataPath().empty()) return;  // nothing to write: a prepared instance without output
  openFile(vava_->dataPath(), dataTemp_, dataFile_);
  openFile(vava_->matePath(), mateTemp_, mateFile_);
}

void VAva::Engine::closeFiles(bool discard) {
  std::FILE** files[2] = {&dataFile_, &mateFile_};
  std::string* paths[2] = {&dataTemp_, &mateTemp_};
  for (int k = 0; k < 2; ++k) {
    if (*files[k]) std::fclose(*files[k]);
    *files[k] = nullptr;
    if (discard) dropFile(*paths[k]);
    paths[k]->clear();
  }
}

void VAva::Engine::writeText(std::FILE* file, const std::string& path, const std::string& text) {
  if (text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size())
    throw std::runtime_error(formatError("%s: Failed to write to file %s: %s\n", vava_->name().c_str(), path.c_str(),
                                         std::strerror(errno)));
}

Algo::Result* VAva::Engine::endShard() {
  if (!dataFile_) return nullptr;
  auto result = std::make_unique<Result>();
  std::FILE** files[2] = {&dataFile_, &mateFile_};
  std::string* paths[2] = {&dataTemp_, &mateTemp_};
  std::string* kept[2] = {&result->dataPath, &result->matePath};
  for (int k = 0; k < 2; ++k) {
    std::FILE* f = *files[k];
    *files[k] = nullptr;
    // The result owns the file from here on, so it is removed whatever happens next.
    *kept[k] = *paths[k];
    paths[k]->clear();
    const bool failed = std::ferror(f) != 0;
    const int closed = std::fclose(f);
    if (closed != 0 || failed) {
      const int err = failed ? EIO : errno;
      closeFiles(true);
      throw std::runtime_error(formatError("%s: Failed to close file %s: %s\n", vava_->name().c_str(),
                                           kept[k]->c_str(), std::strerror(err)));
    }
  }
  return result.release();
}

}  // namespace galvorin
