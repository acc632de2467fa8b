// asmtool assemble: the local assembly of one region, as a haplotype caller runs it.
//
//   asmtool assemble --mode rt|mk -r ref.fa -i in.bam --region c:a-b --kmer-sizes 10,25
//                    [--alleles a.vcf] [--iterative-cigar] [--prune N] [--debug BITS]
//
// Every primary mapped read overlapping the region becomes a clip (quality-trimmed at
// 10, soft clips cut), mates that overlap are linked, and the clips go to the
// assembler's read list with the reference and the given alleles (plain-text VCF records
// inside the region, each ALT applied alone to the reference window). Printed: the
// reference haplotype, then every other assembled haplotype in base order, each as
// Haplotype::printEvents with its score.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <list>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/haplotype.h"
#include "algo/assembler/haplotype_eval.h"
#include "algo/assembler/local_assembler.h"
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
          "                        [--alleles a.vcf] [--iterative-cigar] [--prune N] [--debug BITS]\n");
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

int runAssemble(int argc, char** argv) {
  std::string mode, ref, bam, region, kmers, alleles;
  long prune = 2, debug = 0;
  bool iterative = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + ": missing value");
      return argv[++i];
    };
    if (a == "--mode") mode = value();
    else if (a == "-r") ref = value();
    else if (a == "-i") bam = value();
    else if (a == "--region") region = value();
    else if (a == "--kmer-sizes") kmers = value();
    else if (a == "--alleles") alleles = value();
    else if (a == "--iterative-cigar") iterative = true;
    else if (a == "--prune") prune = number(a, value());
    else if (a == "--debug") debug = number(a, value());
    else return usage();
  }
  if (mode.empty() || ref.empty() || bam.empty() || region.empty() || kmers.empty()) return usage();
  if (mode != "rt" && mode != "mk") throw std::invalid_argument("--mode: '" + mode + "' is neither rt nor mk");
  const std::vector<int32_t> sizes = kmerList(kmers);

  const size_t colon = region.rfind(':');
  const size_t dash = region.find('-', colon == std::string::npos ? 0 : colon);
  if (colon == std::string::npos || dash == std::string::npos)
    throw std::invalid_argument("--region: '" + region + "' is not contig:start-end");
  const std::string contig = region.substr(0, colon);
  const long beg = number("--region", region.substr(colon + 1, dash - colon - 1)) - 1;
  const long end = number("--region", region.substr(dash + 1));
  if (beg < 0 || end <= beg) throw std::invalid_argument("--region: '" + region + "' is empty");

  FAHandle fa(ref.c_str());
  std::string window(static_cast<size_t>(end - beg), 'N');
  const int got = fa.fetch(contig.c_str(), beg, end, &window[0]);
  if (got <= 0) throw std::runtime_error(ref + ": no bases for region '" + region + "'");
  window.resize(static_cast<size_t>(got));
  std::vector<std::string> alleleBases;
  if (!alleles.empty()) alleleBases = alleleHaplotypes(alleles, contig, beg, beg + got, window);

  std::unique_ptr<BAMHandle> in(BAMHandle::open(bam, nullptr, false));
  in->readHeader();
  const RawBamHeader* header = in->getHeader();
  int32_t tid = -1;
  for (int32_t t = 0; t < header->nTargets; ++t)
    if (contig == header->targetName[t]) tid = t;
  if (tid < 0) throw std::runtime_error(bam + ": no contig '" + contig + "'");
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::list<Read*> reads;
  ReadGroupRecord rg;
  BamRecordPtr holder(new bam1_t);
  bam1_t* rec = holder.get();
  while (in->bam_read1(rec) > 0) {
    auto r = std::make_unique<BAMRead>(*rec, &rg, false, 0);
    if (r->tid != tid || (r->flag & (bamflag::kUnmapped | bamflag::kSecondary | bamflag::kSupplementary))) continue;
    if (r->end <= beg || r->pos >= beg + got || r->length <= 0) continue;
    r->getBases();
    reads.push_back(r.get());
    owned.push_back(std::move(r));
  }
  std::vector<ReadClip> clips;
  makeReadClips(beg, beg + got, 10, reads, clips, kClipTrimSoftClip);
  linkMateClips(clips);

  const GenomeLoc loc{static_cast<int32_t>(beg), static_cast<int32_t>(beg + got), contig.c_str()};
  const Haplotype refHap = Haplotype::reference(window.data(), loc);
  std::vector<std::unique_ptr<Haplotype>> alleleHaps;
  std::vector<const Haplotype*> allelePtrs;
  for (const std::string& s : alleleBases) {
    alleleHaps.push_back(std::make_unique<Haplotype>(s.data(), s.size(), loc, false, 0.0, Cigar{}));
    allelePtrs.push_back(alleleHaps.back().get());
  }
  int32_t smallest = sizes[0];
  for (int32_t k : sizes) smallest = std::min(smallest, k);
  AssemblyResultSet result;
  if (mode == "rt") {
    HCLocalAssembler a;
    a.kmerSizes = &sizes;
    a.pruneFactor = static_cast<int32_t>(prune);
    a.debugBits = static_cast<uint32_t>(debug);
    ReadListHolder keep;
    std::unique_ptr<GRAPH::ReadSequenceList> list(
        a.addReads(clips, refHap, allelePtrs, (debug & 4) ? &std::cerr : nullptr, smallest, keep));
    a.runLocalAssembly(*list, refHap, result);
  } else {
    // As the callers without a depth estimate set it up: the smallest size both ends
    // the k-mer range, which the reads then raise.
    MultiKmerAssembler a;
    a.minKmerSize = a.maxKmerSize = smallest;
    a.maxIndelLength = 100;
    a.maxHaplotypes = 128;
    a.maxNonPathVertices = 500;
    a.minDp = 10;
    a.iterativeCigar = iterative;
    a.pruneFactor = static_cast<int32_t>(prune);
    a.debugBits = static_cast<uint32_t>(debug);
    std::vector<ReadClip> kept;
    resampleReadClips(clips, kept, got, 1000);
    ReadListHolder keep;
    std::unique_ptr<GRAPH::ReadSequenceList> list(
        a.addReads(kept, refHap, allelePtrs, (debug & 4) ? &std::cerr : nullptr, smallest, {}, keep));
    a.runLocalAssembly(*list, refHap, result);
  }
  const Haplotype* r0 = result.referenceHaplotype();
  if (!r0) throw std::runtime_error("region '" + region + "': no reference haplotype in the result");
  Haplotype::printEvents(std::cout, *r0, *r0, true);
  std::cout << '\n';
  for (const Haplotype* h : result.ordered()) {
    if (h == r0) continue;
    Haplotype::printEvents(std::cout, *h, *r0, true);
    std::cout << '\n';
  }
  return std::cout.flush() ? 0 : 1;
}

AsmtoolCommandRegistrar reg("assemble", "local assembly of a region: every haplotype with its events", &runAssemble);

}  // namespace
}  // namespace galvorin
