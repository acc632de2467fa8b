// asmtool kgraph: one stage of the assembly graphs of a region as Graphviz text.
//
//   asmtool kgraph -r ref.fa -i in.bam --region c:a-b -k 25 [--prune 2]
//                  [--stage raw|pruned|recovered|unreferenced|seq|trimmed|simplified]
//                  [--min-dangling N] [--no-recover] [--debug BITS]
//   asmtool kgraph ... --stage pathgraph [--steps N]
//   asmtool kgraph ... --stage debruijn
//
// The reference of the region is threaded first, then every primary mapped read that
// overlaps it (its whole bases, cut at N and at base quality below 10) as one sample.
// The document goes to standard output; --debug bit 4 also dumps every stage reached
// and bit 0x20 every threading step, both to standard error. As in the read-threading
// assembler, reads start threading at their first unique k-mer when dangling ends are
// recovered (the default) and at their first k-mer already in the graph with
// --no-recover; the recovered stage joins dangling tails, then heads, back to the
// reference path (minimum branch length --min-dangling, default 4).
//
// --stage debruijn writes the multi-k-mer assembler's de Bruijn graph at k as built
// (every distinct k-mer one vertex, nothing pruned) as Graphviz text.
//
// --stage pathgraph writes, instead of Graphviz, the text dump of the multi-k-mer
// assembler's path graph: the de Bruijn graph at k (pruned) compacted, then fixed up
// N times (--steps, default 0) to k+N, as the assembler's loop does while the graph is
// clean. The dump's consistency check goes to standard error.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/assembly_graph.h"
#include "algo/assembler/dangling_ends.h"
#include "algo/assembler/graph_dot.h"
#include "algo/assembler/graph_ops.h"
#include "algo/assembler/kmer_factory.h"
#include "algo/assembler/kmer_path_graph.h"
#include "algo/assembler/read_threading.h"
#include "algo/assembler/simplify_graph.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"
#include "readdata/reference/fasta.h"
#include "tools/asmtool/asmtool.h"

namespace galvorin {
namespace {

int usage() {
  fprintf(stderr,
          "usage: asmtool kgraph -r ref.fa -i in.bam --region c:a-b -k K [--prune N]\n"
          "                      [--stage raw|pruned|recovered|unreferenced|seq|trimmed|simplified]\n"
          "                      [--min-dangling N] [--no-recover] [--debug BITS]\n"
          "       asmtool kgraph ... --stage pathgraph [--steps N]\n"
          "       asmtool kgraph ... --stage debruijn\n");
  return 1;
}

long number(const std::string& opt, const std::string& s) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 0);
  if (s.empty() || *end) throw std::invalid_argument(opt + ": not a number: '" + s + "'");
  return v;
}

int runKgraph(int argc, char** argv) {
  std::string ref, bam, region, stage = "raw";
  long k = 0, prune = 2, debug = 0, minDangling = 4, steps = 0;
  bool recover = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + ": missing value");
      return argv[++i];
    };
    if (a == "-r") ref = value();
    else if (a == "-i") bam = value();
    else if (a == "--region") region = value();
    else if (a == "-k") k = number(a, value());
    else if (a == "--prune") prune = number(a, value());
    else if (a == "--stage") stage = value();
    else if (a == "--debug") debug = number(a, value());
    else if (a == "--min-dangling") minDangling = number(a, value());
    else if (a == "--no-recover") recover = false;
    else if (a == "--steps") steps = number(a, value());
    else return usage();
  }
  if (ref.empty() || bam.empty() || region.empty() || k <= 0) return usage();
  static const char* const kStages[] = {"raw", "pruned", "recovered", "unreferenced", "seq", "trimmed", "simplified"};
  int order = stage == "pathgraph" ? 100 : stage == "debruijn" ? 101 : -1;
  for (int s = 0; s < 7; ++s)
    if (stage == kStages[s]) order = s;
  if (steps < 0 || steps > 1000) throw std::invalid_argument("--steps: " + std::to_string(steps) + " is not 0..1000");
  if (order < 0) throw std::invalid_argument("--stage: '" + stage + "' is not a stage this tool builds");
  if (order == 2 && !recover) throw std::invalid_argument("--stage recovered: not with --no-recover");

  const size_t colon = region.rfind(':');
  const size_t dash = region.find('-', colon == std::string::npos ? 0 : colon);
  if (colon == std::string::npos || dash == std::string::npos)
    throw std::invalid_argument("--region: '" + region + "' is not contig:start-end");
  const std::string contig = region.substr(0, colon);
  const long beg = number("--region", region.substr(colon + 1, dash - colon - 1)) - 1;
  const long end = number("--region", region.substr(dash + 1));
  if (beg < 0 || end <= beg) throw std::invalid_argument("--region: '" + region + "' is empty");

  FAHandle fa(ref.c_str());
  std::string refBases(static_cast<size_t>(end - beg), 'N');
  const int got = fa.fetch(contig.c_str(), beg, end, &refBases[0]);
  if (got <= 0) throw std::runtime_error(ref + ": no bases for region '" + region + "'");
  refBases.resize(static_cast<size_t>(got));

  std::unique_ptr<BAMHandle> in(BAMHandle::open(bam, nullptr, false));
  in->readHeader();
  const RawBamHeader* header = in->getHeader();
  int32_t tid = -1;
  for (int32_t t = 0; t < header->nTargets; ++t)
    if (contig == header->targetName[t]) tid = t;
  if (tid < 0) throw std::runtime_error(bam + ": no contig '" + contig + "'");

  static const char* const kRefSample = "XXX_UNNAMED_XXX";
  static const char* const kReadSample = "reads";
  GRAPH::ReadSequenceList list;
  list.minLength = static_cast<int32_t>(k);
  list.minBaseQuality = 10;
  list.addSequence("ref", kRefSample, refBases.data(), 0, static_cast<int32_t>(refBases.size()), 1, true);
  std::vector<std::unique_ptr<BAMRead>> reads;
  ReadGroupRecord rg;
  BamRecordPtr holder(new bam1_t);
  bam1_t* rec = holder.get();
  while (in->bam_read1(rec) > 0) {
    auto r = std::make_unique<BAMRead>(*rec, &rg, false, 0);
    if (r->tid != tid || (r->flag & (bamflag::kUnmapped | bamflag::kSecondary | bamflag::kSupplementary))) continue;
    if (r->end <= beg || r->pos >= end || r->length <= 0) continue;
    r->getBases();
    reads.push_back(std::move(r));
  }
  for (const auto& r : reads)
    list.addReadSegments(kReadSample, r->name, r->getBases(), reinterpret_cast<const char*>(r->getQuals()), 0,
                         r->length);

  if (order == 101) {
    KMerFactory factory;
    GRAPH::ReadSequenceKmerGraphBuilder builder(&factory, &list, static_cast<int32_t>(k), false, false, 10, 1, true);
    int32_t ids = 0;
    std::unique_ptr<GRAPH::SeqKmerGraph> kg(builder.buildDeBruijnGraph(&ids, static_cast<int>(debug)));
    GRAPH::writeKmerGraphDot(*kg, std::cout, 0, true);
    return std::cout.flush() ? 0 : 1;
  }
  if (order == 100) {
    KMerFactory factory;
    GRAPH::ReadSequenceKmerGraphBuilder builder(&factory, &list, static_cast<int32_t>(k), false, false, 10, 1, true);
    int32_t ids = 0;
    std::unique_ptr<GRAPH::SeqKmerGraph> kg(builder.buildDeBruijnGraph(&ids, static_cast<int>(debug)));
    GRAPH::pruneLowWeightChains(*kg, static_cast<int32_t>(prune));
    auto current = std::make_unique<GRAPH::KmerPathGraph>();
    auto spare = std::make_unique<GRAPH::KmerPathGraph>();
    GRAPH::convertKmerGraphToKmerPathGraph(factory, *kg, *current, builder);
    std::vector<GRAPH::HaplotypeInfo> extra;
    for (long i = 0; i < steps; ++i) {
      GRAPH::fixupKmerPathGraph(*current, *spare, extra, refBases, false, (debug & 4) != 0, true);
      std::swap(current, spare);
    }
    const int32_t errors = current->dump(std::cout, std::cerr);
    if (!std::cout.flush()) return 1;
    return errors ? 1 : 0;
  }
  KMerFactory factory;
  GRAPH::ReadSequenceKmerGraphBuilder builder(&factory, &list, static_cast<int32_t>(k), !recover, false, 10, 2, false);
  int32_t kmerIds = 0, seqIds = 0;
  std::unique_ptr<GRAPH::SeqKmerGraph> kg(builder.buildGraph(&kmerIds, static_cast<int>(debug)));
  if (!kg) throw std::runtime_error(ref + ": region '" + region + "' repeats a k-mer of size " + std::to_string(k));
  GRAPH::GraphDumper dumper;
  dumper.debugBits = static_cast<int>(debug);
  dumper.pruneFactor = static_cast<int32_t>(prune);
  const std::string base = contig + "_" + std::to_string(beg + 1) + "_" + std::to_string(end) + ".k" + std::to_string(k);
  dumper.dumpGraph(*kg, base + ".raw.dot");
  if (order >= 1) {
    if (GRAPH::hasCycle(*kg)) throw std::runtime_error(bam + ": the k-mer graph of '" + region + "' has a cycle");
    GRAPH::pruneLowWeightChains(*kg, static_cast<int32_t>(prune));
    dumper.dumpGraph(*kg, base + ".pruned.dot");
  }
  if (order >= 2 && recover) {
    GRAPH::DanglingEndRecovery recovery(kg.get(), &factory, -1);
    recovery.recoverDanglingTails(static_cast<int32_t>(prune), static_cast<int32_t>(minDangling));
    dumper.dumpGraph(*kg, base + ".recoverDanglingTails.dot");
    recovery.recoverDanglingHeads(static_cast<int32_t>(prune), static_cast<int32_t>(minDangling));
    dumper.dumpGraph(*kg, base + ".recoverDanglingHeads.dot");
  }
  if (order >= 3) {
    GRAPH::removeUnreferencedPaths(*kg);
    dumper.dumpGraph(*kg, base + ".unreferenced.dot");
  }
  if (order < 4) {
    GRAPH::writeKmerGraphDot(*kg, std::cout, static_cast<int32_t>(prune), true);
    return std::cout.flush() ? 0 : 1;
  }
  std::unique_ptr<GRAPH::SeqGraph> sg(GRAPH::convertToSeqGraph(*kg, &seqIds));
  dumper.dumpGraph(*sg, base + ".seq.dot");
  if (order >= 5) {
    GRAPH::trimNonRefEnds(*sg);
    dumper.dumpGraph(*sg, base + ".trimmed.dot");
  }
  if (order >= 6) {
    GRAPH::simplifyGraph((debug & 4) != 0, *sg, base + ".", 100);
    dumper.dumpGraph(*sg, base + ".simplified.dot");
  }
  GRAPH::writeSequenceGraphDot(*sg, std::cout, static_cast<int32_t>(prune), true);
  return std::cout.flush() ? 0 : 1;
}

AsmtoolCommandRegistrar reg("kgraph", "assembly graph of a region at one stage, as Graphviz text", &runKgraph);

}  // namespace
}  // namespace galvorin
