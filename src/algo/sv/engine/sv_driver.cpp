/*
 * Turns two evidence files into one sorted VCF by passing a single SvRun through loading, sweeps,
 * pairing, clustering and realignment. Loading fills the breakpoint map and resolves the
 * thresholds; pairing then keeps pointers into that map, so its records must stay in place. The
 * stages write through run.out into an unsorted file, which is closed before the sorter reads it.
 * The type bits, syn_mode, pairend_mode and the aligner command decide which stages do work.
 * Cleanup rests on destructors, so an exception from a stage still frees the pairs and removes the
 * temporary files.
 */
#include "algo/sv/engine/sv_driver.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "algo/sv/engine/breakpoint_merge.h"
#include "algo/sv/engine/sv_aligner.h"
#include "algo/sv/engine/sv_cluster.h"
#include "algo/sv/engine/sv_realign.h"
#include "algo/algo.h"
#include "algo/shard_directory.h"
#include "base/error_catalog.h"
#include "base/run_files.h"
#include "base/timers.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_sorter.h"

namespace galvorin {
namespace svengine {

// A given option wins over the default of the mode. Without options, syn_mode looks for DEL, INV
// and DUP up to 1000000 with a MAPQ threshold of -1; otherwise only FUS is enabled, with a size
// limit of 2147483647 and a threshold of 6.
DerivedSettings deriveSettings(const VAva::OncoSVAlgoParam& p) {
  DerivedSettings d;
  d.maxSvSize = p.max_sv_size_given ? p.MaxSVSize : (p.syn_mode ? 1000000 : 2147483647);
  if (!p.sv_type.empty())
    d.svTypes = parseSvTypes(p.sv_type);
  else
    d.svTypes = p.syn_mode ? (kSvDel | kSvInv | kSvDup) : kSvFus;
  // The given flag decides, not the value, so an explicit 0 is kept and not replaced by 6.
  d.mapqThreshold = p.min_maq_sv_given ? static_cast<float>(p.min_maq_sv) : (p.syn_mode ? -1.0f : 6.0f);
  return d;
}

std::string enabledTypesLine(int svTypes) {
  std::string line = "SV detections with ";
  const std::pair<int, const char*> names[] = {{kSvDel, "DEL"}, {kSvInv, "INV"}, {kSvDup, "DUP"}, {kSvFus, "FUS"}};
  // The bits are tested in the order of this table, not in the order the user gave the types: FUS
  // and INV together print as INV FUS.
  for (const auto& [bit, name] : names)
    if (svTypes & bit) line += std::string(name) + " ";
  return line + "\n";
}

std::string memoryLine(const char* lead) {
  std::ostringstream s;
  // Shifting by 20 turns bytes into whole MiB, rounding down: 1572864 bytes print as 1.
  s << lead << (residentMemoryBytes() >> 20) << "; peak mem: " << (peakMemoryBytes() >> 20) << "\n";
  return s.str();
}

namespace {

// The parameter echo of debug mode. The first echo shows the options as given (with
// the sample names and the type list); the final one what the run resolved.
std::string paramLines(const SvRun& run, bool final) {
  const VAva::OncoSVAlgoParam& p = *run.param;
  std::ostringstream s;
  s << "\tsyn_mode=" << p.syn_mode << "\n\tpairend_mode=" << p.pairend_mode << "\n";
  if (!final) s << "\tsv_type=" << p.sv_type << "\n";
  s << "\tmin_mapQ=";
  if (final)
    s << static_cast<double>(run.derived.mapqThreshold);
  else
    s << p.min_maq_sv;
  s << "\n";
  if (!final) s << "\tNormal sample=" << run.normalSample << "\n\tTumor_sample=" << run.tumorSample << "\n";
  // MaxSVSize is the derived value in both echoes, so the first one already shows the default when
  // the option was not given. The read support differs: the raw override first, the resolved
  // threshold in the final echo.
  s << "\tgaptolinit=" << p.gaptolinit << "\n\tMinSVSize=" << p.MinSVSize << "\n\tMaxSVSize=" << run.derived.maxSvSize
    << "\n\tMinMutLen=" << p.MinMutLen << "\n\tMinReadSupport=" << p.MinReadSupport
    << "\n\tInitMinMutLen=" << p.InitMinMutLen << "\n\tInitMinReadSupport=" << p.InitMinReadSupport
    << "\n\tminMatchLen=" << p.minMatchLen << "\n\tMaxGap=" << p.max_isize << "\n\tMinGap=" << p.min_isize
    << "\n\tisize_margin=" << p.isize_margin << "\n\tminReadPairSupport=" << p.minReadPairSupport
    << "\n\tmin_read_support=" << (final ? run.minReadSupport : p.min_read_support_override) << "\n";
  return s.str();
}

// Returns the seconds since the mark and moves the mark to now, so successive calls measure
// adjoining spans: a mark at 10 and calls at 14 and 21 give 4 and then 7. An extra call in between
// shortens the next figure.
double elapsed(SvRun& run) {
  const double now = wallSeconds();
  const double e = now - run.mark;
  run.mark = now;
  return e;
}

// The unsorted record file: made exclusively under a fresh name, removed (with the
// private directory it may sit in) whatever way the driver is left.
class UnsortedFile {
 public:
  UnsortedFile(const std::string& algoName, const std::string& output, const std::string& tmpDir) {
    RunContext where;
    where.temp_dir = tmpDir;
    dir_.make(&where, output, algoName);
    path_ = dir_.createFile(output + ".unsorted", 0);
    // The file exists (created exclusively); opening without O_CREAT never brings back
    // one that a failing run has removed meanwhile.
    checkWriteOpen(path_);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    file_ = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (!file_) {
      // errno is saved first because close and the clean-up in drop can overwrite it.
      const int err = errno;
      if (fd >= 0) ::close(fd);
      // The destructor does not run for an object whose constructor throws, so the file is removed
      // here.
      drop();
      throw std::runtime_error(formatError("Failed to open file %s: %s", path_.c_str(), std::strerror(err)));
    }
  }
  ~UnsortedFile() {
    // After close() file_ is null and only the removal is left to do.
    if (file_) std::fclose(file_);
    drop();
  }
  // A copy would close the same stream and unlink the same path a second time.
  UnsortedFile(const UnsortedFile&) = delete;
  UnsortedFile& operator=(const UnsortedFile&) = delete;

  std::FILE* stream() const { return file_; }
  const std::string& path() const { return path_; }
  // Closes the stream with the error checks that the destructor leaves out. It may be called once
  // only, since file_ is null afterwards and ferror needs a stream.
  void close() {
    std::FILE* f = file_;
    // Cleared before fclose, so that the destructor does not close the stream again when this
    // method throws.
    file_ = nullptr;
    // The error flag has to be read before fclose ends the stream. It tells that an earlier write
    // failed but not why, so EIO is reported in that case.
    const bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || failed) {
      const int err = failed ? EIO : errno;
      throw std::runtime_error(formatError("Failed to close file %s: %s", path_.c_str(), std::strerror(err)));
    }
  }

 private:
  // The file goes first, then the directory that may hold it. Clearing path_ keeps a repeated call
  // from unlinking the name again.
  void drop() {
    if (!path_.empty()) {
      ::unlink(path_.c_str());
      forgetRunFile(path_);
      path_.clear();
    }
    dir_.remove();
  }
  ShardDirectory dir_;
  std::string path_;
  std::FILE* file_ = nullptr;
};

}  // namespace

// Splits the command only to learn whether it can be split; the words are dropped. The error is
// thrown again with the algorithm name and the option in front, so the message tells which setting
// to correct. A null command means no realignment and passes.
void requireAvailableStages(const std::string& algoName, const VAva::OncoSVAlgoParam&, const char* alignerCmd) {
  if (!alignerCmd) return;
  try {
    splitCommandWords(alignerCmd);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(algoName + ": sv_map_cmd: " + e.what());
  }
}

// The map holds raw pointers that stage 2 released into it. rpIndex points to the same pairs
// without owning them, so it must not be followed once this has run.
SvRun::~SvRun() {
  for (auto& [contig, byRecord] : bndPairs)
    for (auto& [index, list] : byRecord)
      for (BNDIndex* p : list) delete p;
}

// The order matters: the ordinals and the automatic support threshold are worked out from the
// loaded map, and de-duplication comes last, after the counts were taken.
void loadStage(SvRun& run, VCFCache& cache) {
  const VAva::OncoSVAlgoParam& p = *run.param;
  run.recordsRead = loadBreakpoints(cache, run.contigs, p.syn_mode != 0, run.derived.mapqThreshold, run.arena, run.map);
  run.contigIds = contigOrdinals(run.map, run.contigs);
  // Inverts contigIds, so that an ordinal leads back to its contig entry. A slot whose name is not
  // in run.contigs keeps an empty Contig.
  run.ordinals.assign(run.contigIds.size(), Contig{});
  for (const Contig& c : run.contigs) {
    const auto id = run.contigIds.find(c.name);
    if (id != run.contigIds.end()) run.ordinals[static_cast<size_t>(id->second)] = c;
  }
  if (run.debug) std::cerr << "Read " << run.recordsRead << " records\n";
  run.supported = supportedBreakpoints(run.map);
  const int automatic = automaticMinReadSupport(run.map);
  // An override of -1000 or less means none was given, which leaves small negative values usable:
  // -1 is kept, while -1000 yields the automatic threshold.
  run.minReadSupport = p.min_read_support_override > -1000 ? p.min_read_support_override : automatic;
  // Stage 3 asks for more support once there are many records: 1000001 supported ones give 5,
  // exactly 1000000 still give 2.
  run.seedSupport = run.supported > 1000000 ? 5 : 2;
  if (run.debug) {
    // Counted against the automatic threshold even when an override is in force, to match the text
    // of the line below.
    uint64_t above = 0;
    for (const auto& kv : run.map)
      for (const PointMtStruct& r : kv.second) above += r.support > automatic;
    std::cerr << "With default min_read_support (3), there are " << run.supported << " breaking points\n"
              << "With min_read_support " << automatic << ", there are " << above << " breaking points\n"
              << "With MapQ threshold " << static_cast<double>(run.derived.mapqThreshold) << ", there are "
              << recordCount(run.map) << " breaking points\n"
              << memoryLine() << "\rLoad " << recordCount(run.map) << "." << std::string(21, ' ') << "\n";
  }
  if (p.syn_mode && !run.map.empty()) deduplicate(run.map, run.groups, run.arena, run.debug);
}

void sweepStage(SvRun& run) {
  // One state serves all the sweeps, so the groups, the explained list and the count carry over
  // from inversions to deletions and then to duplications.
  SweepState st{run.map, run.groups, run.out, run.svCount, run.explained, run.ds, run.dd, true,
                run.param->MinSVSize, run.derived.maxSvSize};
  st.is = &run.is;
  st.id = &run.id;
  st.coverage = &run.coverage;
  st.coverageNames = &run.coverageNames;
  if (run.derived.svTypes & kSvInv) inversionSweeps(st, static_cast<uint32_t>(run.param->gaptolinit));
  if (run.derived.svTypes & (kSvDel | kSvDup)) {
    deletionSweep(st);
    duplicationSweep(st);
  }
}

// In pair-end mode the two steps only file the pairs in rpIndex. That index keeps pointers to the
// pairs in bndPairs and insPairs, so neither map may drop or move its entries until clusterStage
// is over.
void pairingStage(SvRun& run, const std::function<void()>& afterBreakends) {
  const VAva::OncoSVAlgoParam& p = *run.param;
  if (run.debug) std::cerr << "\rmin_read_support = " << run.minReadSupport << std::string(16, ' ') << "\n";
  PairingOutput po;
  po.out = &run.out;
  po.groups = &run.groups;
  po.score = &run.score;
  po.calls = &run.calls;
  po.fasta = run.fasta;
  po.contigs = &run.ordinals;
  po.pairEnd = p.pairend_mode != 0;
  po.index = &run.rpIndex;
  po.maxWindow = &run.maxWindow;
  if (run.derived.svTypes & kSvFus) {
    Stage2Plan plan = seedBreakpoints(run.map, p.minMatchLen, run.minReadSupport);
    if (run.debug)
      std::cerr << "Elapsed time in preparation " << elapsed(run) << " seconds; KmerSize = " << plan.k << "; "
                << memoryLine("After setassem: Current mem: ");
    // The counter, the plan and the context are locals that the stage-2 tasks reach by address.
    // This works because runStage2 waits for its tasks before it returns.
    uint64_t done = 0;
    Stage2Context ctx;
    ctx.candidates = &plan.candidates;
    ctx.groups = &run.groups;
    ctx.contigIds = &run.contigIds;
    ctx.out = &run.bndPairs;
    ctx.minSupport = run.minReadSupport;
    ctx.minMatchLen = p.minMatchLen;
    ctx.k = plan.k;
    // A negative MinSVSize is raised to 0 before the cast; -1 would otherwise become 4294967295.
    ctx.minDistance = static_cast<uint32_t>(std::max(p.MinSVSize, 0));
    ctx.totalPairs = plan.totalPairs;
    ctx.donePairs = &done;
    ctx.startTime = wallSeconds();
    ctx.bufferWords = plan.bufferWords;
    runStage2(ctx, run.coop);
    static TimerStats* const resolve = getTimerStats("BRNResol1");
    ScopedTimer t(resolve);
    connectedBreakendStep(run.bndPairs, po);
  }
  // Called even when FUS is off, and before the insertions, so that the caller's timing ends with
  // the breakends.
  if (afterBreakends) afterBreakends();
  if (!p.syn_mode) {
    // Insertions come second: outside pair-end mode the breakend step has marked its records used,
    // and insertionStep skips pairs that hold one. The result is stored in the run before the
    // step, because the index points to its elements.
    run.insPairs = pairInsertions(run.map, run.contigIds, run.groups, run.minReadSupport);
    uint32_t counter = 0;
    insertionStep(run.insPairs, po, counter);
    run.insCount += static_cast<int>(counter);
  }
}

// Must follow pairingStage, whose index, widest window, call counts and pair maps it hands to
// clusterPairs. The input mostly carries pointers into the run, so results land there directly.
void clusterStage(SvRun& run) {
  const VAva::OncoSVAlgoParam& p = *run.param;
  if (run.debug)
    std::cerr << "Cluster pairs\n"
              << "Elapsed time before clustering " << elapsed(run) << " seconds; "
              << memoryLine("After INS pairng: Current mem: ");
  static TimerStats* const timer = getTimerStats("DCResolve");
  {
    ScopedTimer t(timer);
    ClusterInput in;
    in.coop = run.coop;
    in.mates = run.mates;
    in.reads = run.reads;
    in.fasta = run.fasta;
    in.map = &run.map;
    in.groups = &run.groups;
    in.ordinals = &run.ordinals;
    in.contigIds = &run.contigIds;
    in.param = &p;
    // Without separate settings from the evidence pass, the run's own parameters serve.
    in.stage3Param = run.stage3Param ? run.stage3Param : &p;
    in.seedSupport = run.seedSupport;
    in.breakends = (run.derived.svTypes & kSvFus) != 0;
    in.maxSvSize = run.derived.maxSvSize;
    in.tumorSample = run.tumorSampleId;
    in.debug = run.debug;
    in.score = &run.score;
    in.calls = &run.calls;
    in.out = &run.out;
    in.bndPairs = &run.bndPairs;
    in.insPairs = &run.insPairs;
    in.index = &run.rpIndex;
    // Passed by value, so it has to be final here; both pairing steps have already raised it.
    in.maxWindow = run.maxWindow;
    in.insCounter = &run.insCount;
    clusterPairs(in);
  }
  if (run.debug) std::cerr << "Elapsed time during clustering " << elapsed(run) << " seconds; ";
}

namespace {

// Removes the realignment files whatever way the stage is left.
struct RemoveFiles {
  // A path is listed only when this run may delete it. A failing unlink is ignored, since the
  // aligner may not have made its SAM.
  std::vector<std::string> paths;
  ~RemoveFiles() {
    for (const std::string& p : paths) ::unlink(p.c_str());
  }
};

}  // namespace

// Writes the candidate reads and the chosen clips into one FASTQ, lets the aligner place them, and
// reads the placements back into the same lists before any record is written. The records to
// realign are chosen first, from what the groups and the explained list say after the earlier
// stages.
void realignStage(SvRun& run, const std::string& stem) {
  const VAva::OncoSVAlgoParam& p = *run.param;
  if (run.debug) std::cerr << "\rRealigning...   \r";
  RealignMap recs = chooseForRealignment(run.map, run.groups, run.explained);
  const std::string fq = stem + ".fq", sam = stem + ".sam";
  // O_EXCL makes an existing file of that name an error instead of overwriting it. The remover is
  // set up only after this succeeds, so a file found here is not deleted either.
  const int fd = ::open(fq.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(formatError("Failed to open file %s: %s", fq.c_str(), std::strerror(errno)));
  RemoveFiles remove{{fq}};
  std::FILE* f = ::fdopen(fd, "w");
  if (!f) {
    const int err = errno;
    ::close(fd);
    throw std::runtime_error(formatError("Failed to open file %s: %s", fq.c_str(), std::strerror(err)));
  }
  HitMap hits;
  try {
    writeSingleFastq(run.is, f, "IS");
    writePairFastq(run.id, f, "ID");
    writeSingleFastq(run.ds, f, "DS");
    writePairFastq(run.dd, f, "DD");
    for (const auto& [contig, list] : recs)
      writeClipFastq(list, f, contig, run.groups, run.map, hits[contig], static_cast<uint32_t>(p.MinMutLen),
                     static_cast<uint32_t>(p.MinReadSupport), static_cast<uint32_t>(p.InitMinMutLen),
                     static_cast<uint32_t>(p.InitMinReadSupport));
  } catch (...) {
    // No object owns this stream, so it is closed by hand before the exception goes on; the
    // remover then deletes the file.
    std::fclose(f);
    throw;
  }
  // The FASTQ must be closed before the aligner starts, since buffered reads may reach the file
  // only at fclose.
  const bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || failed)
    throw std::runtime_error(formatError("Failed to close file %s: %s", fq.c_str(), std::strerror(failed ? EIO : errno)));
  // Listed before the aligner runs, so that a partial SAM is removed when the run fails.
  remove.paths.push_back(sam);
  runAligner(run.alignerCmd, run.referencePath, fq, sam, run.debug);
  RealignLists lists;
  lists.is = &run.is;
  lists.id = &run.id;
  lists.ds = &run.ds;
  lists.dd = &run.dd;
  lists.coverage = &run.coverage;
  lists.coverageNames = &run.coverageNames;
  // A non-zero result ends the stage with no record written and no exception.
  if (readRealignedSam(sam, recs, hits, lists, run.derived.maxSvSize) != 0) return;
  const int64_t minLen = p.MinSVSize;
  writeImpreciseList(run.out, run.is, CandidateKind::Inversion, run.svCount, minLen, run.derived.maxSvSize);
  writeImpreciseList(run.out, run.id, CandidateKind::Inversion, run.svCount, minLen, run.derived.maxSvSize);
  writeImpreciseList(run.out, run.ds, CandidateKind::DeletionDuplication, run.svCount, minLen, run.derived.maxSvSize);
  writeImpreciseList(run.out, run.dd, CandidateKind::DeletionDuplication, run.svCount, minLen, run.derived.maxSvSize);
  writeHitRecords(recs, hits, run.out, run.svCount, run.groups, run.explained, (run.derived.svTypes & kSvFus) != 0,
                  minLen, run.derived.maxSvSize);
}

}  // namespace svengine

// The aligner command is checked before the evidence files are opened, and the unsorted file is
// made only after loading, so a bad command costs no reading and leaves nothing behind.
int DetectSVs(const std::string& algoName, thread_coop* coop, const std::string& dataFile,
              const std::string& mateFile, const char* svOutput, const VAva::OncoSVAlgoParam& param,
              const std::vector<std::string>& samples, const char* alignerCmd, const char* referencePath,
              const char* mapTmp, const std::vector<std::string>& coverageNames, const std::vector<Contig>& contigs,
              bool debug, FAHandle* fasta, ReadCache* reads, int tumorSampleId,
              const VAva::OncoSVAlgoParam& stage3Param, const std::string& tmpDir,
              bool intermediateOutput) {
  using namespace svengine;
  auto run = std::make_unique<SvRun>();
  run->algoName = algoName;
  run->param = &param;
  run->debug = debug;
  // Missing entries leave the names empty, and an empty normal name drops the normal column below.
  run->normalSample = samples.size() > 0 ? samples[0] : std::string();
  run->tumorSample = samples.size() > 1 ? samples[1] : std::string();
  run->derived = deriveSettings(param);
  std::cerr << enabledTypesLine(run->derived.svTypes);
  requireAvailableStages(algoName, param, alignerCmd);
  if (debug) {
    std::cerr << "Input params: \n" << paramLines(*run, false) << memoryLine();
  }
  run->mark = wallSeconds();
  run->coverageNames = coverageNames;
  run->coverage.resize(coverageNames.size());
  run->coop = coop;
  run->fasta = fasta;
  run->reads = reads;
  run->tumorSampleId = tumorSampleId;
  run->stage3Param = &stage3Param;
  run->alignerCmd = alignerCmd;
  run->referencePath = referencePath ? referencePath : "";
  run->mapTmp = mapTmp ? mapTmp : "";

  VCFCache data(dataFile.c_str(), GenomeIndex::Param(), VCFCache::Content::kOther);
  {
    VCFHeader header;
    data.readHeader(header);
  }
  // A debug run takes the contigs from the evidence file, any other run the caller's list. The
  // sorter gets the same list at the end.
  run->contigs = debug ? data.getContigs() : contigs;
  loadStage(*run, data);
  // The run only points to this local, so it has to stay in scope until clusterStage has finished.
  VCFCache mates(mateFile.c_str(), GenomeIndex::Param(), VCFCache::Content::kOther);
  run->mates = &mates;
  if (debug) std::cerr << "\rDetecting" << std::string(33, ' ');

  UnsortedFile unsorted(algoName, svOutput, tmpDir);
  run->out.stream = unsorted.stream();
  // The header and the records have to agree on this column, so one flag serves both. The tumor
  // name comes before the normal one, the reverse of their order in samples.
  run->out.hasNormalColumn = !run->normalSample.empty();
  run->out.fasta = fasta;
  std::string header = param.syn_mode ? impreciseHeader() : breakendHeader();
  header += "\t" + run->tumorSample;
  if (run->out.hasNormalColumn) header += "\t" + run->normalSample;
  header += "\n";
  std::fputs(header.c_str(), run->out.stream);

  sweepStage(*run);
  pairingStage(*run, [&] {
    if (debug)
      std::cerr << "Final params: \n"
                << paramLines(*run, true) << memoryLine("After BND pairng: Current mem: ")
                << "Elapsed time in BND pairing " << elapsed(*run) << " seconds; \n\r";
  });
  if (debug && !param.syn_mode) std::cerr << memoryLine("After INS pairng: Current mem: ");
  // Only in pair-end mode does pairingStage leave its pairs unwritten, so clustering is needed
  // then to write them.
  if (!param.syn_mode && param.pairend_mode) clusterStage(*run);
  // Without a given stem the files are named after the unsorted file, ending in
  // .unsorted.realign.fq and .unsorted.realign.sam when that file kept its plain name, and lie in
  // the same directory.
  if (alignerCmd) realignStage(*run, run->mapTmp.empty() ? unsorted.path() + ".realign" : run->mapTmp);
  // Has to come before the sorter opens the path: it flushes the buffered records and throws on a
  // write error, so an incomplete file is not sorted.
  unsorted.close();
  {
    // The output keeps the header exactly as the unsorted file has it.
    VcfSorter sorter(algoName, &run->contigs, svOutput, 1000000, 256);
    VCFHeader h;
    readVcfHeader(unsorted.path().c_str(), h);
    sorter.setHeader(h);
    sorter.headerText = header;
    sorter.tempDir = tmpDir;
    sorter.coop = coop;
    sorter.intermediate = intermediateOutput;
    sorter.addFile(unsorted.path().c_str());
    sorter.finish();
  }
  if (debug) std::cerr << "\rIdentified " << run->svCount << " SVs" << std::string(13, ' ') << memoryLine();
  // Reached only when no stage threw. This removes a file named by the bare stem; realignStage has
  // already dealt with the .fq and .sam files.
  if (!run->mapTmp.empty()) ::unlink(run->mapTmp.c_str());
  return 0;
}

}  // namespace galvorin
