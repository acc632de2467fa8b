// The SNV/indel detector's frame: construction and its checks, the header, prepare,
// the shard files and their merge, finish.
#include "algo/somatic/composite/somarix_detector.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "algo/somatic/composite/somarix_area.h"
#include "algo/somatic/haplotype/devuroderadu.h"
#include "base/error_catalog.h"
#include "base/header_text.h"
#include "base/logmath.h"
#include "base/run_files.h"
#include "base/temp_file.h"
#include "base/text.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/output_bam_header.h"
#include "readdata/bam/read_cache.h"
#include "readdata/bam/read_filter.h"
#include "readdata/reference/fasta.h"

namespace galvorin {

namespace {

constexpr uint32_t kReadMask = 0x40704;
constexpr uint32_t kLockedReadBits = 0x40204;

somatic::DebugLocations& debugStore() {
  static somatic::DebugLocations d;
  return d;
}

std::unique_ptr<VCFCache> openCache(const std::string& algo, const std::string& path, const char* what) {
  try {
    return std::make_unique<VCFCache>(path.c_str(), GenomeIndex::Param());
  } catch (const std::exception& e) {
    std::string why = e.what();
    while (!why.empty() && why.back() == '\n') why.pop_back();
    throw std::invalid_argument(algo + ": cannot open " + what + " " + path + ": " + why);
  }
}

// A failing buffered write shows only at the flush or the close; both are failures of
// the file, reported with the system's reason.
bool closeChecked(std::FILE* f, int& err) {
  errno = 0;
  const bool bad = std::ferror(f) != 0;
  const int rc = std::fclose(f);
  err = errno ? errno : EIO;
  return !bad && rc == 0;
}

}  // namespace

const somatic::DebugLocations& DAdavoziruruRazoBase::debugLocations() { return debugStore(); }

DAdavoziruruRazoBase::DAdavoziruruRazoBase(RunContext* context, const std::string& name, const Param& p,
                                           const Inputs& inputs)
    : VariantCallAlgo(context, name.c_str()) {
  param = p;
  param.read_mask = static_cast<int32_t>(kReadMask);
  tumorName = inputs.tumor_sample;
  normalName = inputs.normal_sample;
  dbsnpPath.clear();  // the detector keeps its own dbSNP cache; the base's would add its own DB row
  cosmicPaths = inputs.cosmic;
  ponPaths = inputs.pon;
  areaInfoPath = inputs.area_info;
  hapBamPath = inputs.bam_output;
  outputPath = inputs.output;
  if (helpMode()) return;
  if (!inputs.command_line.empty()) addCommandLineHeader(quotedHeaderValue(headerCommandLine(inputs.command_line)));
  param.read_mask =
      static_cast<int32_t>(parseReadFlagMask(kReadMask, param.read_flag_mask.c_str(), kLockedReadBits));

  const bool haveRef = context && context->reference;
  const bool haveReads = context && context->cache;
  if (!haveRef && !haveReads) throw std::invalid_argument(formatError("%s: Missing reference and bam input", name.c_str()));
  if (!haveRef) throw std::invalid_argument(formatError("%s: Missing reference", name.c_str()));
  if (!haveReads) throw std::invalid_argument(formatError("%s: Missing bam input", name.c_str()));

  (void)devu::phredRow(0);  // the per-quality and base-code tables, filled once
  debugStore().parse(std::getenv("dbgloc"));
  checkSamples();

  for (const std::string& path : {inputs.dbsnp}) declareInput(path);
  for (const std::string& path : cosmicPaths) declareInput(path);
  for (const std::string& path : ponPaths) declareInput(path);
  // Created in prepare, once the run has checked it against the inputs.
  declareOutput(areaInfoPath);
  if (!areaInfoPath.empty() && outputFileProblem(areaInfoPath) != 0)
    throw std::runtime_error(name + ": failed to create area info file.");
  dbsnpFile = inputs.dbsnp;

  phmm = std::make_unique<PairHMM>(PairHMM::tumorNormal(param.pcr_indel_model, normalIndex));
  if (param.option_bits & kNoMapqCap) phmm->setParam({{"tumor:mapQualCap", 60.0}});
  emitMode = kEmitVariant;
  for (const char* id : {"AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "FS", "SOR", "BaseQRankSum",
                         "ClippingRankSum", "MQRankSum", "ReadPosRankSum", "InbreedingCoeff", "ExcessHet"})
    disableInfoAnnotation(id);
  trim.snvPadding = 50;

  if (!hapBamPath.empty()) {
    refuseStreamOutput(hapBamPath, "--bam_output");
    declareOutput(hapBamPath);
    declareOutput(hapBamPath + ".bai");
    const MergedBamHeader* in = context->cache->header();
    if (!in) throw std::invalid_argument(name + ": bam_output needs the inputs' BAM header");
    OutputBamHeader record(in);
    record.addProgram("galvorin-" + name, inputs.command_line, "");
    hapBam = std::make_unique<HapBamWriter>(*in, record, WriterOptions());
  }
}

DAdavoziruruRazoBase::~DAdavoziruruRazoBase() {
  if (areaInfoFile) std::fclose(areaInfoFile);
}

bool DAdavoziruruRazoBase::traversal() const {
  const int mode = context() ? context()->mode : kModeTraversal;
  return mode != kModeNonTraversal && mode != kModeHelp;
}

void DAdavoziruruRazoBase::checkSamples() {
  somatic::matchTumorNormal(name(), context()->cache->header(), tumorName, normalName, false, tumorIndex,
                            normalIndex);
}

void DAdavoziruruRazoBase::addHeaderLines() {
  devu::addSomaticHeaderLines(header);
  for (const char* id : {"AD", "ALT_F1R2", "ALT_F2R1", "REF_F1R2", "REF_F2R1", "FOXOG", "QSS"})
    enableFormatAnnotation(id);
  for (const char* id : {"RPA", "RU", "STR"}) enableInfoAnnotation(id);
  if (param.ps_rank_sums)
    for (const char* id :
         {"BaseQRankSumPS", "ClippingRankSumPS", "MQRankSumPS", "ReadPosRankSumPS", "ReadPosEndDistPS", "NBQPS"})
      enableFormatAnnotation(id);
  for (const char* id : {"PID", "PGT"}) {
    if (param.phasing)
      enableFormatAnnotation(id);
    else
      disableFormatAnnotation(id);
  }
  // The tumor column first, whatever the read-group order; the base adds the names to
  // the header.
  const MergedBamHeader* h = context()->cache->header();
  const size_t nInput = h ? h->samples.size() : 0;
  samples = {tumorName};
  columnToSample = {tumorIndex};
  if (normalIndex >= 0) {
    samples.push_back(normalName);
    columnToSample.push_back(normalIndex);
  }
  sampleToColumn.assign(nInput, -1);
  for (size_t j = 0; j < columnToSample.size(); ++j)
    if (columnToSample[j] >= 0 && static_cast<size_t>(columnToSample[j]) < nInput)
      sampleToColumn[static_cast<size_t>(columnToSample[j])] = static_cast<int>(j);
  if (param.ann_entropy) header.addFormat("HENTROPY", "1", "Float", "\"Haplotype entropy in active region\"");
}

void DAdavoziruruRazoBase::prepare() {
  if (!traversal()) {
    trim.eventBoundaries = trim.widenByDeletions = true;
    return;
  }
  growLog10Tables(5);
  if (!dbsnpFile.empty()) dbsnpCache = openCache(name(), dbsnpFile, "dbsnp");
  for (const std::string& path : cosmicPaths) cosmicCaches.push_back(openCache(name(), path, "cosmic"));
  for (const std::string& path : ponPaths) ponCaches.push_back(openCache(name(), path, "panel of normals"));
  addHeaderLines();
  // The annotators, the writer (sharded runs write a partial output) and the header.
  VariantCallAlgo::prepare();
  if (hapBam) hapBam->openOutput(hapBamPath);
  if (!areaInfoPath.empty()) {
    areaInfoOut = OutputFile(areaInfoPath);
    areaInfoFile = openWriteStream(areaInfoOut.writePath(), "w");
    if (!areaInfoFile) throw std::runtime_error(name() + ": failed to create area info file.");
    std::fputs(devu::kAreaHeader, areaInfoFile);
  }
  trim.eventBoundaries = trim.widenByDeletions = true;
}

void DAdavoziruruRazoBase::merge(const Shard& shard, Algo::Result* result, int algoIndex) {
  if (!result) return;
  std::unique_ptr<Algo::Result> owned(result);
  auto* r = dynamic_cast<Result*>(result);
  if (!r) throw std::logic_error(name() + ": shard result of another kind");
  VariantCallAlgo::Result* vcf = r->vcf;
  r->vcf = nullptr;
  VariantCallAlgo::merge(shard, vcf, algoIndex);
  if (hapBam && hapBam->isOpen() && !r->hapBamPath.empty()) {
    hapBam->merge(r->hapBamPath);
    forgetRunFile(r->hapBamPath);
    r->hapBamPath.clear();
  }
  if (!areaInfoFile || r->areaInfoPath.empty()) return;
  const std::string temp = r->areaInfoPath;
  r->areaInfoPath.clear();
  devu::appendAreaFile(name(), temp, areaInfoFile, true);
  forgetRunFile(temp);
}

void DAdavoziruruRazoBase::closeAreaInfo() {
  if (!areaInfoFile) return;
  std::FILE* f = areaInfoFile;
  areaInfoFile = nullptr;
  int err = 0;
  if (!closeChecked(f, err)) {
    areaInfoOut.discard();
    throw std::runtime_error(
        formatError("%s: Failed to close file %s: %s\n", name().c_str(), areaInfoPath.c_str(), std::strerror(err)));
  }
  areaInfoOut.commit();
}

void DAdavoziruruRazoBase::finish() {
  if (!traversal()) return;
  VariantCallAlgo::finish();
  if (hapBam && hapBam->isOpen()) hapBam->commitOutput();
  closeAreaInfo();
}

DAdavoziruruRazoBase::Result::~Result() {
  delete vcf;
  // Shard files a failing run never merged.
  for (const std::string* p : {&areaInfoPath, &hapBamPath})
    if (!p->empty()) {
      std::remove(p->c_str());
      forgetRunFile(*p);
    }
}

// ---- DAdavoziruruRazo ----------------------------------------------------------------

DAdavoziruruRazo::DAdavoziruruRazo(RunContext* context, const std::string& name, const Param& p, const Inputs& inputs)
    : DAdavoziruruRazoBase(context, name, p, inputs), xparam(p), tmpOutputBase(inputs.tmp_output_base) {
  if (helpMode()) return;
  if (!inputs.given.empty()) {
    declareInput(inputs.given);
    given = openCache(name, inputs.given, "given alleles").release();
    std::vector<Contig> contigs;
    std::map<std::string, int> indexOf;
    context->reference->getContigs(contigs, indexOf);
    if (!given->checkContigs(contigs, indexOf, false))
      throw std::invalid_argument(name + ": contigs in vcf " + inputs.given + " are not compatible with the reference");
  }
  // The syn mode is the record's (the composite caller read syndbgmode once, with the
  // same reader as its options), so "0x3" means mode 3 here as everywhere.
  phmm->setParam({{"filterPoorlyModeledRead", 0.0}});
}

DAdavoziruruRazo::~DAdavoziruruRazo() = default;

void DAdavoziruruRazo::prepare() {
  if (!tmpOutputBase.empty() && traversal()) {
    // Without a job directory the file goes beside the output, made exclusively under a
    // unique name: never a user's file of the base name.
    const std::string dir = scratchDirectory(besideOutput ? std::string() : context()->temp_dir, tmpOutputBase);
    outputPath = Algo::tempfile(dir, tmpOutputBase, 7);
    trackRunFile(outputPath + ".tbi");  // a failing run takes the index with the file
  }
  DAdavoziruruRazoBase::prepare();
}

void DAdavoziruruRazo::addHeaderLines() {
  DAdavoziruruRazoBase::addHeaderLines();
  enableInfoAnnotation("FS");
  enableInfoAnnotation("SOR");
  header.addFormat("AFDP", "1", "Integer", "\"Read depth to calculate AF\"");
  header.addFormat("DPHC", "1", "Integer", "\"Read depth of high confidence alt and ref\"");
  header.addFormat("ALTHC", "1", "Integer", "\"Depth of high confidence alt\"");
  header.addFormat("AFLOWMQ", "1", "Float", "\"Allele fraction of the event in the tumor with low mapq reads\"");
  header.addFormat("AFDPLOWMQ", "1", "Integer", "\"Read depth to calculate AF with low mapq reads\"");
  header.addFormat("DPHCLOWMQ", "1", "Integer", "\"Read depth of high confidence alt and ref with low mapq reads\"");
  header.addFormat("ALTHCLOWMQ", "1", "Integer", "\"Depth of high confidence alt with low mapq reads\"");
  header.addInfo("NLODF", "1", "Float", "\"Normal LOD score at tumor frac\"");
  header.addInfo("PV", "1", "Float", "\"Fisher's exact test p-value\"");
  header.addInfo("PV2", "1", "Float", "\"Fisher's exact test p-value for high-confidence reads\"");
  if (xparam.syn_mode > 2) {
    header.addInfo("NLODLOWMQ", "1", "Float", "\"Normal LOD score with low mapq reads\"");
    header.addInfo("NLODFLOWMQ", "1", "Float", "\"Normal LOD score at tumor frac with low mapq reads\"");
    header.addInfo("TLODLOWMQ", "1", "Float", "\"Tumor LOD score with low mapq reads\"");
    header.addInfo("PVLOWMQ", "1", "Float", "\"Fisher's exact test p-value for reads with lowmq\"");
    header.addInfo("PVLOWMQ2", "1", "Float", "\"Fisher's exact test p-value for high-confidence reads with lowmq\"");
  }
}

Algo::Engine* DAdavoziruruRazo::createEngine(RunContext* walkerContext, int) {
  return new DAdavoziruruRazo::Engine(walkerContext, this);
}

// ---- engines ---------------------------------------------------------------------------

DAdavoziruruRazoBase::Engine::Engine(RunContext* walkerContext, DAdavoziruruRazoBase* d)
    : VariantCallAlgo::Engine(walkerContext, d),
      DAdavoziruruRazoBase::Param(d->param),
      detector(*d),
      phmm(d->phmm.get()),
      tumorIndex(d->tumorIndex),
      normalIndex(d->normalIndex),
      hapBamPath(d->hapBamPath),
      tracker(50, 17.0, 0.00001) {
  if (d->hapBam) hapBamCopy = std::make_unique<HapBamWriter>(*d->hapBam);
  if (d->dbsnpCache) dbsnpClone = d->dbsnpCache->clone();
  for (const auto& c : d->cosmicCaches) cosmicClones.push_back(c->clone());
  for (const auto& c : d->ponCaches) ponClones.push_back(c->clone());
}

DAdavoziruruRazoBase::Engine::~Engine() {
  if (areaTempFile) std::fclose(areaTempFile);
}

void DAdavoziruruRazoBase::Engine::beginShard() { prepareShard(); }

void DAdavoziruruRazoBase::Engine::prepareShard() {
  VariantCallAlgo::Engine::beginShard();
  const Shard& shard = context_->shard;
  // Activity is detected from well before the shard start, so that the regions near
  // it are cut as an uncut run cuts them (somatic::lookbackStart); the region crossing
  // the start is the previous shard's.
  const Locus intervalStart = shard.interval ? shard.interval->start : shard.start;
  tracker.reset(intervalStart);
  const Locus m = std::max<Locus>(tracker.margin(), 100);
  const Locus contigEnd = context_->contig ? context_->contig->length : shard.end;
  const Locus first = somatic::lookbackStart(shard.start, intervalStart);
  start = first < m ? 0 : first - m;
  end = static_cast<Locus>(std::min<uint64_t>(contigEnd, uint64_t(shard.end) + m + 600));
  lastRegionStart = lastRegionEnd = shard.start;
  depthWindow.reset(start, resample_read_len);
  if (dbsnpClone) dbsnpClone->setContig(shard.contig);
  for (auto& c : cosmicClones) c->setContig(shard.contig);
  for (auto& c : ponClones) c->setContig(shard.contig);
  // The area and haplotype BAM parts are made at the shard's first line and first
  // region with reads: a shard without an active region (a contig or stretch without
  // reads) costs no file to create, open again and remove.
  areaTempPath.clear();
  hapBamTempPath.clear();
}

std::string DAdavoziruruRazoBase::Engine::shardFile(const std::string& base) const {
  // Beside the shard's VCF part: private to the run and removed with it when the run fails.
  return Algo::tempfile(caller()->shardDirectory(), base + "_" + std::to_string(context_->shard.seq), 0);
}

void DAdavoziruruRazoBase::Engine::openHapBam() {
  hapBamTempPath = shardFile(hapBamPath);
  hapBamCopy->open(hapBamTempPath);
}

void DAdavoziruruRazoBase::Engine::process(Locus from, Locus to) { processStep(from, to); }

void DAdavoziruruRazoBase::Engine::processStep(Locus from, Locus) {
  // No region is pending, so no read before the step is needed any more.
  start = std::max(start, from);
}

void DAdavoziruruRazoBase::Engine::processRegions() {}

void DAdavoziruruRazoBase::Engine::writeAreaInfo(const char* contig, Locus s, Locus e, const AreaInfo& info) {
  if (detector.areaInfoPath.empty()) return;
  if (!areaTempFile) {
    areaTempPath = shardFile(detector.areaInfoPath);
    areaTempFile = openWriteStream(areaTempPath, "w");
    if (!areaTempFile) throw std::runtime_error("Failed to open areainfo file");
  }
  std::fputs(areaInfoLine(contig, s, e, info).c_str(), areaTempFile);
}

void DAdavoziruruRazoBase::Engine::closeAreaTemp() {
  if (!areaTempFile) return;
  std::FILE* f = areaTempFile;
  areaTempFile = nullptr;
  int err = 0;
  if (!closeChecked(f, err))
    throw std::runtime_error(formatError("%s: Failed to close file %s: %s\n", detector.name().c_str(),
                                         areaTempPath.c_str(), std::strerror(err)));
}

Algo::Result* DAdavoziruruRazoBase::Engine::endShard() {
  // The window runs past the shard's end, so a region that starts in the shard is
  // called whole here; the next shard leaves it alone.
  const Shard& shard = context_->shard;
  tracker.truncate(shard.interval ? std::min<Locus>(shard.interval->end, tracker.end()) : tracker.end());
  processRegions();
  auto r = std::make_unique<DAdavoziruruRazoBase::Result>();
  closeAreaTemp();
  r->areaInfoPath = std::move(areaTempPath);
  areaTempPath.clear();
  if (hapBamCopy && hapBamCopy->isOpen()) {
    hapBamCopy->close();
    r->hapBamPath = std::move(hapBamTempPath);
    hapBamTempPath.clear();
  }
  r->vcf = static_cast<VariantCallAlgo::Result*>(VariantCallAlgo::Engine::endShard());
  return r.release();
}


}  // namespace galvorin
