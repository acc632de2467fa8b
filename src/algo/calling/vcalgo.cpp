/*
 * Carries the shared part of a variant-calling run: settings, VCF header, annotators, output
 * writer and the merging of shard results. The constructor starts the header from the reference
 * and the sample list; prepare() completes it, opens the writer and writes it out, so header lines
 * must be added before that point. merge() then appends each shard's file and finish() closes the
 * writer. After initMerge(), a non-traversal run takes another path: prepare() joins the partial
 * outputs and returns. writer, dbsnp, given and the annotators are raw pointers this object owns.
 */
#include "algo/calling/vcalgo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "algo/calling/edge_block_bases.h"
#include "algo/calling/model_file.h"
#include "algo/command_line_header.h"
#include "base/error_catalog.h"
#include "base/header_text.h"
#include "base/logmath.h"
#include "base/run_files.h"
#include "base/text.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"
#include "readdata/stream/io_handle.h"
#include "readdata/vcf/partial_vcf_check.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_split_writer.h"
#include "readdata/vcf/vcf_writer.h"

namespace galvorin {

namespace {

const char* const kDefaultInfoAnnotations[] = {
    "AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "FS", "SOR",
    "BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum", "InbreedingCoeff", "ExcessHet",
};
// parseGQBands() turns this into the bounds 1 to 59, then 60, 70, 80, 90, 99 and INT_MAX.
const char kDefaultGQBands[] = "1-60,60-99/10,99";
const char kVersion[] = "galvorin-genomics-201808.05";

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// argv[0] stands for the algorithm name, as the builders pass it.
char* const* nameArgv(const char* name) {
  // Static, because the array must outlive this call for the base constructor to read it; per
  // thread, so that two constructions do not write the same slots. The next call on a thread
  // overwrites it.
  static thread_local char* argv[2];
  argv[0] = const_cast<char*>(name ? name : "");
  argv[1] = nullptr;
  return argv;
}

}  // namespace

// Searches the whole text, directories included, and the first match in this order wins:
// /ref/hg19/b37.fa gives hg19. GRCh38.fa is found through h38.
const char* guessAssembly(const char* text) {
  auto has = [text](const char* p) { return std::strstr(text, p) != nullptr; };
  if (!text) return "unknown";
  if (has("hg18")) return "hg18";
  if (has("hg19")) return "hg19";
  if (has("b36")) return "b36";
  if (has("b37") || has("v37")) return "b37";
  if (has("hg38") || has("h38")) return "hg38";
  return "unknown";
}

VariantCallAlgo::VariantCallAlgo(RunContext* context, const char* name)
    : Algo(context, 1, const_cast<char**>(nameArgv(name))) {
  if (context && context->reference) {
    // Held as one list (not a header line each): a reference of many scaffolds costs
    // its names once, shared with the output's index.
    std::vector<Contig> contigs;
    context->reference->getContigs(contigs);
    const std::string& ref = context->reference->path();
    header.setContigLines(contigs, guessAssembly(ref.c_str()));
    // Built as a string: a long reference path is kept whole.
    header.addOther("reference", ("file://" + maskCredentials(ref)).c_str());
  }
  if (context && context->cache && context->cache->header()) {
    const MergedBamHeader& bam = *context->cache->header();
    for (const char* s : bam.samples) samples.emplace_back(s ? s : "");
    // The names become the output's sample columns.
    refuseControlCharacterInSamples(bam, this->name());
  }
  for (size_t i = 0; i < samples.size(); ++i) {
    columnToSample.push_back(static_cast<int>(i));
    sampleToColumn.push_back(static_cast<int>(i));
  }
  // The result is ignored, so a default that has no builder for this algorithm is left out without
  // a message. The defaults go in first, and parseAnnotations() can take them away again.
  for (const char* id : kDefaultInfoAnnotations) enableInfoAnnotation(id);
}

VariantCallAlgo::~VariantCallAlgo() {
  shardDir_.remove();
  delete writer;
  delete dbsnp;
  delete given;
  for (Annotator* a : annotators) delete a;
}

void VariantCallAlgo::buildCommandLine(int argc, char** argv) {
  addCommandLineHeader(quotedCommandLine(context(), argc, argv));
}

void VariantCallAlgo::addCommandLineHeader(const std::string& commandLine, const std::string& modelSupplied) {
  // Kept because loadModelHeader() adds the line again with the same command line once it knows
  // the model's parameters.
  commandLine_ = commandLine;
  char date[32];
  std::time_t now = std::time(nullptr);
  struct tm tmv;
  gmtime_r(&now, &tmv);
  std::strftime(date, sizeof date, "\"%FT%TZ\"", &tmv);
  std::string kind = "GalvorinCommandLine." + name();
  std::string version = quoted(kVersion);
  if (modelSupplied.empty()) {
    header.addLine(kind.c_str(), name().c_str(), "Version", version.c_str(), "Date", date, "CommandLine",
                   commandLine.c_str(), nullptr);
  } else {
    // Model-file text, not the user's: a control character in it is refused by the header.
    std::string supplied = quotedHeaderValue(modelSupplied);
    header.addLine(kind.c_str(), name().c_str(), "Version", version.c_str(), "Date", date, "CommandLine",
                   commandLine.c_str(), "ModelSupplied", supplied.c_str(), nullptr);
  }
}

// Returns whether the registry has a builder for id and this algorithm, not whether the set
// changed: switching off an annotation that is not on still gives true. An unknown id leaves the
// set alone.
bool VariantCallAlgo::toggle(const AnnotationRegistry& registry, std::set<std::string>& enabled, const char* id,
                             bool on) {
  if (!chooseAnnotatorBuilder(registry, id, this)) return false;
  if (on)
    enabled.insert(id);
  else
    enabled.erase(id);
  return true;
}

bool VariantCallAlgo::enableInfoAnnotation(const char* id) {
  return toggle(infoAnnotationRegistry(), infoAnnotations, id, true);
}
bool VariantCallAlgo::enableFormatAnnotation(const char* id) {
  return toggle(formatAnnotationRegistry(), formatAnnotations, id, true);
}
bool VariantCallAlgo::disableInfoAnnotation(const char* id) {
  return toggle(infoAnnotationRegistry(), infoAnnotations, id, false);
}
bool VariantCallAlgo::disableFormatAnnotation(const char* id) {
  return toggle(formatAnnotationRegistry(), formatAnnotations, id, false);
}

// Entries apply in order, so "none" wipes what came before it, defaults included: none followed by
// DP leaves just DP. Unknown names are all printed before the throw, and the valid entries stay
// applied.
void VariantCallAlgo::parseAnnotations(const std::vector<std::string>& list) {
  int errors = 0;
  for (const std::string& entry : list) {
    if (entry.empty()) continue;
    if (entry == "none") {
      infoAnnotations.clear();
      formatAnnotations.clear();
      continue;
    }
    bool ok;
    std::string id;
    if (entry[0] == '!') {
      id = entry.substr(1);
      // INFO is tried first and || stops at the first success, so a name found in both registries
      // is switched for INFO only.
      ok = disableInfoAnnotation(id.c_str()) || disableFormatAnnotation(id.c_str());
    } else {
      id = entry;
      ok = enableInfoAnnotation(id.c_str()) || enableFormatAnnotation(id.c_str());
    }
    if (!ok) {
      std::fprintf(stderr, "%s: unknown annotation %s\n", name().c_str(), id.c_str());
      ++errors;
    }
  }
  if (errors) throw std::invalid_argument(name() + ": unknown annotations");
}

// Creates one annotator per builder, shared by the INFO and FORMAT names that map to it. byBuilder
// is ordered by address, so created keeps the order of first use, and the header lines do not
// depend on where the builders lie in memory. The enabled sets are filled before addHeaderLines(),
// which can then see them.
void VariantCallAlgo::initAnnotators() {
  std::map<AnnotatorBuilder*, Annotator*> byBuilder;
  std::vector<Annotator*> created;
  auto place = [&](const AnnotationRegistry& registry, const std::string& id, bool info) {
    AnnotatorBuilder* b = chooseAnnotatorBuilder(registry, id, this);
    assert(b != nullptr);
    if (!b) return;
    Annotator*& a = byBuilder[b];
    if (!a) {
      a = b->create(emitMode == kEmitGVCF);
      created.push_back(a);
    }
    (info ? a->infoEnabled : a->formatEnabled).insert(id);
  };
  for (const std::string& id : infoAnnotations) place(infoAnnotationRegistry(), id, true);
  for (const std::string& id : formatAnnotations) place(formatAnnotationRegistry(), id, false);
  for (Annotator* a : created) {
    a->addHeaderLines(header);
    annotators.push_back(a);
  }
}

// Fills bands with strictly rising exclusive upper bounds, ending in INT_MAX: "10-30/10,50" gives
// 10, 20, 50, INT_MAX. A range leaves out its high end, and each item must start above the last
// bound so far. On false, bands may hold the items before the bad one. Null text means a single
// band.
bool VariantCallAlgo::parseGQBands(std::vector<int>& bands, const char* text) {
  bands.clear();
  if (!text) {
    bands.push_back(INT_MAX);
    return true;
  }
  std::string list(text);
  size_t at = 0;
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    int low = 0, high = 0, step = 1;
    int n = std::sscanf(item.c_str(), "%d-%d/%d", &low, &high, &step);
    // A lone number is a range of one value. INT_MAX is left as it is, as adding 1 would overflow,
    // and the check below then refuses it. An item without a number keeps low at 0 and fails there
    // too.
    if (n == 1) high = low == INT_MAX ? low : low + 1;
    int last = bands.empty() ? 0 : bands.back();
    if (low <= last || low >= high || step <= 0) return false;
    for (long v = low; v < high; v += step) bands.push_back(static_cast<int>(v));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  if (bands.empty() || bands.back() != INT_MAX) bands.push_back(INT_MAX);
  return true;
}

// Reads tab-separated lines: the first field names the group, which is also its output file, and
// the others are its samples. An empty first field continues the group above: a line with a.vcf,
// s1 and s2, then one with an empty field and s3, puts all three samples in a.vcf.
void VariantCallAlgo::loadSplitConfig(const char* path) {
  splitConfigPath_ = path;
  std::ifstream in(path);
  if (!in) {
    throw std::invalid_argument(name() + ": failed to open split config file " + path + ", " +
                                std::strerror(errno));
  }
  std::string line, group;
  bool haveGroup = false;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line[0] == '#') continue;
    while (!line.empty() && (line.back() == '\t' || line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
      size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    if (!fields[0].empty()) {
      group = fields[0];
      haveGroup = true;
      // Creates the group even when no sample follows, so that createVCFWriter() can report it as
      // empty.
      splitGroups[group];
    } else if (!haveGroup) {
      std::fprintf(stderr, "%s: Missing split group name at line %d in file %s\n", name().c_str(), lineNo, path);
      throw std::invalid_argument(name() + ": failed to load split config file " + path);
    }
    for (size_t i = 1; i < fields.size(); ++i)
      if (!fields[i].empty()) splitGroups[group].push_back(fields[i]);
  }
}

// Returns a writer the caller owns, with its output already opened. header.samples must be filled
// when there are groups, since sample names are turned into column numbers here. A partial output
// stays in one file even with groups; mergePartials() applies them later.
VCFWriter* VariantCallAlgo::createVCFWriter(const std::string& algoName, const std::string& outputPath,
                                            const std::map<std::string, std::vector<std::string>>& splitGroups,
                                            VCFHeader& header, const GenomeIndex::Param& param) {
  if (splitGroups.empty() || param.partial) {
    std::unique_ptr<GVCFWriter> w(new GVCFWriter(algoName, param));
    w->openOutput(outputPath.c_str());
    return w.release();
  }
  header.addInfo("RECID", "1", "Integer", "\"ID to link records split by sample\"");
  std::map<std::string, int> columnOf;
  for (size_t i = 0; i < header.samples.size(); ++i) columnOf.emplace(header.samples[i], static_cast<int>(i));
  std::map<std::string, std::string> groupOf;
  std::map<std::string, std::vector<int>> groups;
  int errors = 0;
  const char* n = algoName.c_str();
  for (const auto& [group, names] : splitGroups) {
    if (names.empty()) {
      std::fprintf(stderr, "%s: empty split group '%s'\n", n, group.c_str());
      ++errors;
    }
    for (const std::string& s : names) {
      auto col = columnOf.find(s);
      if (col == columnOf.end()) {
        std::fprintf(stderr, "%s: unknown sample name '%s' in split group '%s'\n", n, s.c_str(), group.c_str());
        ++errors;
        continue;
      }
      auto earlier = groupOf.find(s);
      if (earlier != groupOf.end()) {
        std::fprintf(stderr, "%s: sample name '%s' in both split group '%s' and '%s'\n", n, s.c_str(),
                     group.c_str(), earlier->second.c_str());
        ++errors;
        continue;
      }
      groupOf.emplace(s, group);
      groups[group].push_back(col->second);
    }
  }
  // A sample in no group would be missing from all the split files, so it is an error as well. The
  // problems are all printed before the throw, and no output has been opened by then.
  for (const std::string& s : header.samples) {
    if (!groupOf.count(s)) {
      std::fprintf(stderr, "%s: sample name '%s' not in any split group\n", n, s.c_str());
      ++errors;
    }
  }
  if (errors) throw std::invalid_argument(algoName + ": split group configuration error");
  std::unique_ptr<VCFSplitWriter> w(new VCFSplitWriter(algoName, param));
  w->open(outputPath.c_str(), groups);
  return w.release();
}

void VariantCallAlgo::initMerge(int argc, char** argv) {
  // Only recorded here: the run checks its outputs against its inputs before prepare()
  // writes anything.
  mergeMode_ = true;
  mergePartials_.assign(argv, argv + argc);
  for (const std::string& p : mergePartials_) declareInput(p);
}

// The partial outputs are checked as a set before the output is created, so a refused set stops
// the run before a writer exists. They are merged in the order given to initMerge().
void VariantCallAlgo::mergePartials() {
  GenomeIndex::Param param;
  param.format = "vcf";
  param.partial = false;
  param.gvcf = true;
  param.lazy = false;
  if (!splitGroups.empty() && !mergePartials_.empty()) {
    // The split writer needs the samples, which only the partial outputs' header
    // holds. Not finding them is an error: merging unsplit would hand the user one
    // file where groups were asked for.
    const std::string& first = mergePartials_[0];
    std::unique_ptr<IOHandle> in(IOHandle::open_compressed(first.c_str(), "r"));
    if (!in) {
      throw std::invalid_argument(name() + ": cannot open partial file " + first + ": " + std::strerror(errno));
    }
    if (!header.read(in.get())) throw std::invalid_argument(name() + ": cannot read the VCF header of " + first);
    // prepare() adds this record through addPartRecord() before a header is written; the merged
    // output must not inherit the one of the first partial.
    removePartRecord(header);
    in->close();
  }
  PartialVcfCheck check(name());
  check.checkRecordsAhead(mergePartials_, context_ ? context_->threads : 1);
  for (const std::string& p : mergePartials_) check.add(p);
  check.finish();
  if (const int err = outputFileProblem(outputPath))
    throw std::invalid_argument(name() + ": cannot open output file " + outputPath + ": " + std::strerror(err));
  writer = createVCFWriter(name(), outputPath, splitGroups, header, param);
  // Only a split output is given its header here; without groups, this method has not read one
  // from the partials and writes none itself.
  if (!splitGroups.empty()) writer->writeHeader(header);
  for (const std::string& p : mergePartials_) {
    writer->merge(check.joinPath(p, outputPath).c_str());
    reportedInputs.emplace_back(p);
  }
  writer->close();
  delete writer;
  writer = nullptr;
}

// Lists each output with its index: out.vcf.gz brings out.vcf.gz.tbi, out.vcf brings out.vcf.idx.
// An empty path and "-" name no file and are left out.
std::vector<std::string> VariantCallAlgo::outputFiles() const {
  std::vector<std::string> files;
  auto add = [&files](const std::string& path) {
    if (path.empty() || path == "-") return;
    files.push_back(path);
    files.push_back(path + (hasGzExtension(path.c_str()) ? ".tbi" : ".idx"));
  };
  add(outputPath);
  // A split run (not a sharded one, which writes one partial output) writes one file
  // per group, named by the group.
  if (!context() || context()->mode != kModeShardedTraversal)
    for (const auto& group : splitGroups) add(group.first);
  for (const std::string& extra : Algo::outputFiles()) files.push_back(extra);
  return files;
}

std::vector<std::string> VariantCallAlgo::inputFiles() const {
  std::vector<std::string> files = Algo::inputFiles();
  for (const std::string& p : {dbsnpPath, modelPath, splitConfigPath_})
    if (!p.empty()) files.push_back(p);
  if (given) files.push_back(given->path());
  return files;
}

void VariantCallAlgo::prepare() {
  addSupportedMode(kModeShardedTraversal);
  addSupportedMode(kModeNonTraversal);
  Algo::prepare();
  const int mode = context() ? context()->mode : kModeTraversal;
  if (mode == kModeNonTraversal && mergeMode_) {
    mergePartials();
    return;
  }
  // For the remaining non-traversal and help runs nothing below applies: the header is not
  // completed and no output is opened.
  if (mode == kModeNonTraversal || mode == kModeHelp || helpMode()) return;

  for (const std::string& s : samples) header.addSample(s.c_str());
  growLog10Tables(2 * static_cast<int>(samples.size()) + 1);
  // With the default settings k is 0.001 / (0.01 * 0.01) = 10, which gives pseudo counts of 10 for
  // REF, 0.01 for SNPs and 0.00125 for indels. For other models the three fields are not touched.
  if (genotypeModel == 1) {
    double k = priors.snpHeterozygosity / (priors.heterozygosityStdDev * priors.heterozygosityStdDev);
    priors.refPseudoCount = k;
    priors.snpPseudoCount = priors.snpHeterozygosity * k;
    priors.indelPseudoCount = priors.indelHeterozygosity * k;
  }
  // The filter is declared when the emission threshold lies below the calling one, when all sites
  // are emitted, or when alleles are given; the header is written before any record, so this
  // cannot wait for the first use.
  if (callConf > emitConf || emitMode == kEmitAll || given) header.addLine("FILTER", "LowQual", "Description",
                                                                          "\"Low quality\"", nullptr);
  if (variantTypes & kVariantBreakend) {
    header.addInfo("SVTYPE", "1", "String", "\"Type of structural variant\"");
    header.addInfo("BNDHAP", "A", "String", "\"Aligned part of the breakend haplotype\"");
  }
  if (!dbsnpPath.empty()) {
    GenomeIndex::Param p;
    dbsnp = new VCFCache(dbsnpPath.c_str(), p);
    if (context() && context()->reference) {
      std::vector<Contig> contigs;
      std::map<std::string, int> indexOf;
      context()->reference->getContigs(contigs, indexOf);
      if (!dbsnp->checkContigs(contigs, indexOf, false))
        throw std::invalid_argument(name() + ": contigs in vcf " + dbsnpPath + " are not compatible with the reference");
    }
    header.addInfo("DB", "0", "Flag", "\"dbSNP membership\"");
  }
  for (const char* f : {"GT", "AD", "DP", "GQ", "PL"}) header.addStandardFormat(f);
  if (emitMode == kEmitGVCF) {
    if (samples.size() != 1)
      throw std::invalid_argument(name() + ": Only a single sample is allowed in GVCF emit mode");
    header.addLine("ALT", "NON_REF", "Description", "\"Represents any possible alternative allele at this location\"",
                   nullptr);
    header.addInfo("END", "1", "Integer", "\"Stop position of the interval\"");
    // Bands that are already set win over the default. Each bound closes one block line and opens
    // the next, so the default starts with GVCFBlock0-1 and ends with GVCFBlock99-2147483647.
    if (gqBands.empty()) parseGQBands(gqBands, kDefaultGQBands);
    int lower = 0;
    for (int b : gqBands) {
      char key[64], value[256];
      std::snprintf(key, sizeof key, "GVCFBlock%d-%d", lower, b);
      std::snprintf(value, sizeof value, "minGQ=%d(inclusive),maxGQ=%d(exclusive)", lower, b);
      header.addOther(key, value);
      lower = b;
    }
  }
  initAnnotators();
  // merge() reads the reference through this handle to restore the bases of blocks at shard edges.
  if (emitMode == kEmitGVCF && context() && context()->reference)
    blockReference_ = std::make_unique<FAHandle>(*context()->reference);
  GenomeIndex::Param param;
  param.format = "vcf";
  param.partial = mode == kModeShardedTraversal;
  param.gvcf = emitMode == kEmitGVCF;
  param.lazy = false;
  addPartRecord(header, context());
  if (intermediateOutput) {
    auto w = std::make_unique<GVCFWriter>(name(), param);
    w->open(outputPath.c_str());
    writer = w.release();
  } else {
    writer = createVCFWriter(name(), outputPath, splitGroups, header, param);
  }
  writtenPath_ = writer->writePath();
  // The shared contig list is handed to the index only when the header has no separate contig
  // lines; otherwise the contigs come from header.getContigs().
  if (writer->index()) {
    auto lines = header.lines.find("contig");
    if (header.contigList() && (lines == header.lines.end() || lines->second.empty())) {
      writer->index()->setContigs(header.contigList()->contigs, header.contigList());
    } else {
      auto contigs = header.getContigs();
      if (!contigs.empty()) writer->index()->setContigs(contigs.begin()->second);
    }
  }
  writer->writeHeader(header);
  shardDir_.make(context(), outputPath, name());
}

// Compares without regard to case, over the shorter of the two lengths. REF AT against AC differs,
// ANT against ACT does not, and <DEL> ends the comparison at its first character.
bool VariantCallAlgo::givenRefDiffers(const char* ref, const char* bases, size_t available) {
  for (size_t i = 0; ref[i] && i < available; ++i) {
    const char r = static_cast<char>(std::toupper(static_cast<unsigned char>(ref[i])));
    const char b = static_cast<char>(std::toupper(static_cast<unsigned char>(bases[i])));
    // A symbolic REF, and N on either side, say nothing about the bases.
    if (!std::strchr("ACGTN", r)) return false;
    if (r != 'N' && b != 'N' && r != b) return true;
  }
  return false;
}

void VariantCallAlgo::finish() {
  if (const uint64_t n = givenRefMismatches_.load())
    std::fprintf(stderr,
                 "Warning: %s: %llu records of the given vcf %s have a REF that is not the reference's bases; they "
                 "were called and written with the reference's bases\n",
                 name().c_str(), static_cast<unsigned long long>(n), given ? given->path().c_str() : "");
  // The writer's close takes the output (and its index) from its temporary name to
  // its own at the end of the run; until then an earlier file of the name stays.
  if (writer) {
    writer->close();
    delete writer;
    writer = nullptr;
  }
  shardDir_.remove();
}

// Takes ownership of result, which is freed on each way out, the throw included; null means there
// is nothing to merge. The shard file is removed only after the writer has taken it in.
void VariantCallAlgo::merge(const Shard&, Algo::Result* result, int) {
  if (!result) return;
  std::unique_ptr<Algo::Result> owned(result);
  auto* r = dynamic_cast<Result*>(result);
  if (!r) throw std::logic_error(name() + ": shard result of another kind");
  if (emitMode == kEmitGVCF) {
    // When either edge block is flagged, both go through the restore, each with its own flag,
    // before the writer gets to see them.
    if (r->headBases || r->tailBases) {
      restoreBlockBases(r->head, r->headBases, *blockReference_, r->contig.c_str());
      restoreBlockBases(r->tail, r->tailBases, *blockReference_, r->contig.c_str());
    }
    writer->mergeFile(static_cast<GVCFWriter::Result*>(r), r->tempPath.c_str());
  } else {
    // Without reference blocks the edge blocks are only markers; handed to the gVCF
    // writer they would travel as block lines through partial outputs.
    VCFWriter::Result plain(r->piece);
    // plain holds the piece now; clearing the pointer keeps r from holding it as well.
    r->piece = nullptr;
    writer->mergeFile(&plain, r->tempPath.c_str());
  }
  if (r->tempPath.empty()) return;
  unlink(r->tempPath.c_str());
  forgetRunFile(r->tempPath);
}

void VariantCallAlgo::reportMetrics(JobMetrics& metrics) {
  auto& in = metrics["input file size"];
  for (const std::string& f : reportedInputs) in.push_back(std::to_string(static_cast<long>(IOHandle::file_size(f.c_str()))));
  metrics["output file size"].push_back(std::to_string(static_cast<long>(IOHandle::file_size(outputPath.c_str()))));
}

// Takes the model file out of the arguments and puts its parameters in that place, then points
// argc and argv at storage in this object, which must outlive their use. Without --model nothing
// changes. For example, --model m --x 3 with the model parameter --t=5 becomes --t 5 --x 3.
void VariantCallAlgo::loadModelHeader(int& argc, char**& argv, const std::set<std::string>& tuningOptions) {
  int at = -1;
  std::string path;
  for (int i = 1; i < argc && at < 0; ++i) {
    if (std::strcmp(argv[i], "--model") == 0) {
      if (i + 1 >= argc) throw std::invalid_argument(name() + ": Missing model file name");
      at = i;
      path = argv[i + 1];
    } else if (std::strncmp(argv[i], "--model=", 8) == 0) {
      at = i;
      path = argv[i] + 8;
    }
  }
  if (at < 0) return;
  const std::string failed = name() + ": Failed to load from model file " + path;
  std::string head, payload;
  if (!readModelFile(path, head, payload)) throw std::invalid_argument(failed);
  modelPath = path;
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(payload);
  } catch (const nlohmann::json::exception&) {
    throw std::invalid_argument(failed);
  }
  // Checked before the lookups, because operator[] with a key throws nlohmann's own exception on
  // an array or a number.
  if (!j.is_object()) throw std::invalid_argument(failed);
  // Compared as JSON values, so an algo_name that is not a string counts as a mismatch. A file
  // without the entry is accepted.
  if (j.contains("algo_name") && j["algo_name"] != nlohmann::json(name()))
    throw std::invalid_argument(name() + ": Incompatible model file " + path);
  if (j.contains("model_ID")) {
    if (!j["model_ID"].is_string()) throw std::invalid_argument(failed);
    modelId = j["model_ID"].get<std::string>();
    // Written into the output's header as one line: a line break in it would add
    // header lines of the file's choosing.
    if (hasControlChar(modelId))
      throw std::invalid_argument(name() + ": model file " + path + " has a control character in its model_ID \"" +
                                  showControlChars(modelId) + "\"");
    if (!modelId.empty()) header.addOther("GalvorinModelID", modelId.c_str());
  }
  modelParams.clear();
  if (j.contains("algo_param")) {
    if (!j["algo_param"].is_string()) throw std::invalid_argument(failed);
    std::vector<std::string> tokens;
    for (const std::string& t : splitByChar(j["algo_param"].get<std::string>(), ' '))
      if (!t.empty()) tokens.push_back(t);
    auto refuse = [&](const std::string& what) {
      throw std::invalid_argument(name() + ": model file " + path + " may not give " + what +
                                  " (its parameters may only tune the declared options)");
    };
    for (size_t t = 0; t < tokens.size(); ++t) {
      const std::string& tok = tokens[t];
      if (tok.size() < 3 || tok.compare(0, 2, "--") != 0) refuse("the argument '" + tok + "'");
      std::string option = tok.substr(2), value;
      // Cut at the first =, so the value may hold more of them. In the other form the next token
      // is the value unless it starts with --, which lets a negative number such as -2 through.
      size_t eq = option.find('=');
      if (eq != std::string::npos) {
        value = option.substr(eq + 1);
        option.resize(eq);
      } else if (t + 1 < tokens.size() && tokens[t + 1].compare(0, 2, "--") != 0) {
        value = tokens[++t];
      } else {
        refuse("the option --" + option + " without a value");
      }
      // The caller's tuningOptions is the full list of what a model file may set. Both spellings
      // end up as name and value in two separate entries.
      if (!tuningOptions.count(option)) refuse("the option --" + option);
      modelParams.push_back("--" + option);
      modelParams.push_back(value);
    }
  }
  std::string supplied;
  for (const std::string& p : modelParams) supplied += (supplied.empty() ? "" : " ") + p;
  // Uses the stored command line, so buildCommandLine() or addCommandLineHeader() must have run
  // before for the line to show it.
  if (!supplied.empty()) addCommandLineHeader(commandLine_, supplied);

  modelArgStore_.clear();
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--model") == 0 && i + 1 < argc) {
      ++i;
      modelArgStore_.insert(modelArgStore_.end(), modelParams.begin(), modelParams.end());
    } else if (std::strncmp(argv[i], "--model=", 8) == 0) {
      modelArgStore_.insert(modelArgStore_.end(), modelParams.begin(), modelParams.end());
    } else {
      modelArgStore_.emplace_back(argv[i]);
    }
  }
  modelArgs.clear();
  // Pointers are taken only when the store is complete, because adding strings can move the
  // earlier ones. argc leaves out the closing null.
  for (std::string& a : modelArgStore_) modelArgs.push_back(&a[0]);
  modelArgs.push_back(nullptr);
  argc = static_cast<int>(modelArgStore_.size());
  argv = modelArgs.data();
}

}  // namespace galvorin
