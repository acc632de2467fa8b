// asmtool assemble: the local assembly of one region, as a haplotype caller runs it.
//
//   asmtool assemble --mode rt|mk -r ref.fa -i in.bam --region c:a-b --kmer-sizes 10,25
//                    [--alleles a.vcf] [--iterative-cigar] [--prune N] [--debug BITS]
//   asmtool assemble ... --regions FILE [-t THREADS] [--timers]
//   asmtool assemble --mode fg -r ref.fa -i in.bam (--region c:a-b | --regions FILE) ...
//
// --mode fg runs the soft-clip feature assembler instead: the remaining arguments are
// those of `asmtool features` (--trim, --hapbam, --counts ...), which prints the same.
//
// With --regions (one c:a-b per line) every region is one task of the process's task
// pool on THREADS workers (default 1); the outputs are printed in file order, each
// after a "# c:a-b" line, so any thread count prints the same text. --timers writes the
// assembly timers to standard error at the end.
//
// Every primary mapped read overlapping the region becomes a clip (quality-trimmed at
// 10; soft-clipped bases kept, since they carry the far side of indels the aligner
// clipped), mates that overlap are linked, and the clips go to the assembler's read list
// with the reference and the given alleles (plain-text VCF records inside the region,
// each ALT applied alone to the reference window). Printed: the
// reference haplotype, then every other assembled haplotype in base order, each as
// Haplotype::printEvents with its score.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <list>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/haplotype.h"
#include "algo/assembler/local_assembler.h"
#include "algo/assembler/region_assembly.h"
#include "base/coop.h"
#include "base/timers.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/mate_pair.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_clip.h"
#include "readdata/reference/fasta.h"
#include "tools/asmtool/asmtool.h"

namespace galvorin {
namespace {

int usage() {
  fprintf(stderr,
          "usage: asmtool assemble --mode rt|mk -r ref.fa -i in.bam --region c:a-b --kmer-sizes K[,K...]\n"
          "                        [--alleles a.vcf] [--iterative-cigar] [--prune N] [--debug BITS]\n"
          "       asmtool assemble ... --regions FILE [-t THREADS] [--timers]\n"
          "       asmtool assemble --mode fg <arguments of asmtool features>\n");
  return 1;
}

long number(const std::string& opt, const std::string& s) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 0);
  if (s.empty() || *end) throw std::invalid_argument(opt + ": not a number: '" + s + "'");
  return v;
}

std::vector<int32_t> kmerList(const std::string& s) {
  std::vector<int32_t> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) {
    const long k = number("--kmer-sizes", item);
    if (k < 2 || k > 200) throw std::invalid_argument("--kmer-sizes: " + item + " is not a k-mer size (2..200)");
    out.push_back(static_cast<int32_t>(k));
  }
  if (out.empty()) throw std::invalid_argument("--kmer-sizes: no sizes in '" + s + "'");
  return out;
}

// Each ALT of each record inside [beg, end) applied to the window alone.
std::vector<std::string> alleleHaplotypes(const std::string& path, const std::string& contig, long beg, long end,
                                          const std::string& window) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path + ": cannot open the alleles file");
  std::vector<std::string> out;
  std::string line;
  size_t lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream ls(line);
    std::string x;
    while (std::getline(ls, x, '\t')) f.push_back(x);
    if (f.size() < 5) throw std::runtime_error(path + ": line " + std::to_string(lineNo) + " has fewer than 5 columns");
    if (f[0] != contig) continue;
    const long pos = number(path + ": POS on line " + std::to_string(lineNo), f[1]) - 1;
    const std::string& ref = f[3];
    if (pos < beg || pos + static_cast<long>(ref.size()) > end) continue;
    if (window.compare(static_cast<size_t>(pos - beg), ref.size(), ref) != 0)
      throw std::runtime_error(path + ": line " + std::to_string(lineNo) + ": REF " + ref +
                               " does not match the reference");
    std::stringstream alts(f[4]);
    std::string alt;
    while (std::getline(alts, alt, ',')) {
      if (alt.empty() || alt.find_first_not_of("ACGTNacgtn") != std::string::npos) continue;
      std::string h = window;
      h.replace(static_cast<size_t>(pos - beg), ref.size(), alt);
      out.push_back(h);
    }
  }
  return out;
}

struct Options {
  std::string mode, ref, bam, alleles;
  std::vector<int32_t> sizes;
  long prune = 2, debug = 0;
  bool iterative = false;
};

struct Region {
  std::string text, contig;
  long beg = 0, end = 0;
};

Region parseRegion(const std::string& region) {
  const size_t colon = region.rfind(':');
  const size_t dash = region.find('-', colon == std::string::npos ? 0 : colon);
  if (colon == std::string::npos || dash == std::string::npos)
    throw std::invalid_argument("--region: '" + region + "' is not contig:start-end");
  Region r;
  r.text = region;
  r.contig = region.substr(0, colon);
  r.beg = number("--region", region.substr(colon + 1, dash - colon - 1)) - 1;
  r.end = number("--region", region.substr(dash + 1));
  if (r.beg < 0 || r.end <= r.beg) throw std::invalid_argument("--region: '" + region + "' is empty");
  return r;
}

// Every primary mapped read of the input, decoded once and then only read.
struct Reads {
  std::vector<std::string> contigs;
  std::vector<std::unique_ptr<BAMRead>> owned;
  ReadGroupRecord rg;
};

void loadReads(const std::string& bam, Reads& out) {
  std::unique_ptr<BAMHandle> in(BAMHandle::open(bam, nullptr, false));
  in->readHeader();
  const RawBamHeader* header = in->getHeader();
  for (int32_t t = 0; t < header->nTargets; ++t) out.contigs.push_back(header->targetName[t]);
  BamRecordPtr holder(new bam1_t);
  bam1_t* rec = holder.get();
  while (in->bam_read1(rec) > 0) {
    auto r = std::make_unique<BAMRead>(*rec, &out.rg, false, 0);
    if (r->flag & (bamflag::kUnmapped | bamflag::kSecondary | bamflag::kSupplementary)) continue;
    if (r->length <= 0) continue;
    r->getBases();
    out.owned.push_back(std::move(r));
  }
}

std::string assembleRegion(const Options& o, FAHandle& fa, std::mutex& faLock, const Reads& all, const Region& rg) {
  std::string window(static_cast<size_t>(rg.end - rg.beg), 'N');
  int got;
  {
    std::lock_guard<std::mutex> g(faLock);
    got = fa.fetch(rg.contig.c_str(), rg.beg, rg.end, &window[0]);
  }
  if (got <= 0) throw std::runtime_error(o.ref + ": no bases for region '" + rg.text + "'");
  window.resize(static_cast<size_t>(got));
  const long end = rg.beg + got;
  std::vector<std::string> alleleBases;
  if (!o.alleles.empty()) alleleBases = alleleHaplotypes(o.alleles, rg.contig, rg.beg, end, window);
  int32_t tid = -1;
  for (size_t t = 0; t < all.contigs.size(); ++t)
    if (all.contigs[t] == rg.contig) tid = static_cast<int32_t>(t);
  if (tid < 0) throw std::runtime_error(o.bam + ": no contig '" + rg.contig + "'");
  std::list<Read*> reads;
  for (const auto& r : all.owned)
    if (r->tid == tid && r->end > rg.beg && r->pos < end) reads.push_back(r.get());
  std::vector<ReadClip> clips;
  makeReadClips(rg.beg, end, 10, reads, clips, 0);
  linkMateClips(clips);

  const GenomeLoc loc{static_cast<int32_t>(rg.beg), static_cast<int32_t>(end), rg.contig.c_str()};
  const Haplotype refHap = Haplotype::reference(window.data(), loc);
  std::vector<std::unique_ptr<Haplotype>> alleleHaps;
  std::vector<const Haplotype*> allelePtrs;
  for (const std::string& s : alleleBases) {
    alleleHaps.push_back(std::make_unique<Haplotype>(s.data(), s.size(), loc, false, 0.0, Cigar{}));
    allelePtrs.push_back(alleleHaps.back().get());
  }
  AssemblyResultSet result;
  std::ostream* dbg = (o.debug & 4) ? &std::cerr : nullptr;
  // As the callers without a depth estimate set it up (the default depth parameters,
  // a depth cap of 10, clips thinned to 1000).
  RegionAssemblySettings settings;
  settings.multiKmer = o.mode == "mk";
  settings.kmerSizes = &o.sizes;
  settings.pruneFactor = static_cast<int32_t>(o.prune);
  settings.debugBits = static_cast<uint32_t>(o.debug);
  settings.coalignHaplotypes = o.iterative;
  assembleRegionReads(settings, clips, refHap, allelePtrs, {}, dbg, result);
  const Haplotype* r0 = result.referenceHaplotype();
  if (!r0) throw std::runtime_error("region '" + rg.text + "': no reference haplotype in the result");
  std::ostringstream os;
  Haplotype::printEvents(os, *r0, *r0, true);
  os << '\n';
  for (const Haplotype* h : result.ordered()) {
    if (h == r0) continue;
    Haplotype::printEvents(os, *h, *r0, true);
    os << '\n';
  }
  return os.str();
}

// `assemble --mode fg ...` is `features ...` with the mode pair taken out.
int runFeatureMode(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && i + 1 < argc && std::string(argv[i]) == "--mode") {
      ++i;
      continue;
    }
    args.push_back(argv[i]);
  }
  const AsmtoolCommand features = asmtoolCommands().find("features");
  if (!features.run) throw std::logic_error("--mode fg: the features command is not built in");
  args.push_back(nullptr);
  return features.run(int(args.size()) - 1, args.data());
}

int runAssemble(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--mode" && std::string(argv[i + 1]) == "fg") return runFeatureMode(argc, argv);
  Options o;
  std::string region, regionsFile, kmers;
  long threads = 1;
  bool timers = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + ": missing value");
      return argv[++i];
    };
    if (a == "--mode") o.mode = value();
    else if (a == "-r") o.ref = value();
    else if (a == "-i") o.bam = value();
    else if (a == "--region") region = value();
    else if (a == "--regions") regionsFile = value();
    else if (a == "-t") threads = number(a, value());
    else if (a == "--timers") timers = true;
    else if (a == "--kmer-sizes") kmers = value();
    else if (a == "--alleles") o.alleles = value();
    else if (a == "--iterative-cigar") o.iterative = true;
    else if (a == "--prune") o.prune = number(a, value());
    else if (a == "--debug") o.debug = number(a, value());
    else return usage();
  }
  if (o.mode.empty() || o.ref.empty() || o.bam.empty() || (region.empty() == regionsFile.empty()) || kmers.empty())
    return usage();
  if (o.mode != "rt" && o.mode != "mk") throw std::invalid_argument("--mode: '" + o.mode + "' is neither rt, mk nor fg");
  if (threads < 1 || threads > 256) throw std::invalid_argument("-t: " + std::to_string(threads) + " is not 1..256");
  o.sizes = kmerList(kmers);
  std::vector<Region> regions;
  if (!region.empty()) {
    regions.push_back(parseRegion(region));
  } else {
    std::ifstream in(regionsFile);
    if (!in) throw std::runtime_error(regionsFile + ": cannot open the regions file");
    std::string line;
    while (std::getline(in, line))
      if (!line.empty() && line[0] != '#') regions.push_back(parseRegion(line));
    if (regions.empty()) throw std::runtime_error(regionsFile + ": no regions");
  }
  FAHandle fa(o.ref.c_str());
  std::mutex faLock;
  Reads all;
  loadReads(o.bam, all);
  if (!region.empty()) {
    std::cout << assembleRegion(o, fa, faLock, all, regions[0]);
  } else {
    std::vector<std::string> outputs(regions.size());
    thread_coop pool;
    pool.start_workers(static_cast<int>(threads));
    std::vector<std::future<void>> done;
    for (size_t i = 0; i < regions.size(); ++i)
      done.push_back(submitTask(&pool, [&, i] { outputs[i] = assembleRegion(o, fa, faLock, all, regions[i]); }));
    try {
      pool.wait_all(done.begin(), done.end());
    } catch (...) {
      pool.stop();
      pool.join_workers();
      throw;
    }
    pool.stop();
    pool.join_workers();
    for (size_t i = 0; i < regions.size(); ++i) std::cout << "# " << regions[i].text << '\n' << outputs[i];
  }
  if (timers) printTimers(std::cerr, false);
  return std::cout.flush() ? 0 : 1;
}

AsmtoolCommandRegistrar reg("assemble", "local assembly of a region: every haplotype with its events", &runAssemble);

}  // namespace
}  // namespace galvorin
