// asmtool phmm: per-clip log10 likelihoods of the reads of a region under the
// haplotypes of a FASTA file, through the pair-HMM front end on a task pool.
//
//   asmtool phmm --model haplo|indel|tn [--pcr MODE] [--param k=v,...] [--debug K]
//                [--normal RG] [-t N] [--chunk N] -r ref.fa -i in.bam --region c:a-b haps.fa
//
// Prints one line per clip: the read name, then "%.17g" per haplotype (nan: poorly
// modelled). The first haplotype of haps.fa is the reference haplotype. Clips are the
// whole reads that overlap the region; with --model tn the reads of read group RG
// (--normal) are the normal sample.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/hmm/pair_hmm.h"
#include "base/coop.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/mate_pair.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"
#include "tools/asmtool/asmtool.h"

namespace galvorin {
namespace {

// Scores reads against candidate haplotypes and prints the result as a table. The options choose a
// pair-HMM model, the FASTA sequences become alleles, and the reads that overlap the region become
// clips. computeLikelihoodMatrix then fills one matrix row per clip, and the rows are printed once
// the pool has stopped. Clips hold raw pointers into the vector that owns the reads, so that
// vector has to outlive both scoring and printing. Bad input is reported by throwing.
std::vector<std::string> readFastaSequences(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path + ": cannot open the haplotype FASTA file");
  std::vector<std::string> seqs;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '>') {
      seqs.emplace_back();
    } else {
      if (seqs.empty()) throw std::runtime_error(path + ": sequence before the first '>' header");
      seqs.back() += line;
    }
  }
  if (seqs.empty()) throw std::runtime_error(path + ": no haplotypes");
  // A header opens a new entry even when no bases follow it, so ">a", ">b", "ACGT" gives an empty
  // first haplotype. That is caught here, and the number in the message counts from 1.
  for (size_t i = 0; i < seqs.size(); ++i)
    if (seqs[i].empty()) throw std::runtime_error(path + ": haplotype " + std::to_string(i + 1) + " is empty");
  return seqs;
}

// The position in the table is the mode number handed to PairHMM, so CONSERVATIVE gives 3 and the
// order of the names must not change. The match is case-sensitive.
int pcrMode(const std::string& v) {
  const char* names[] = {"NONE", "HOSTILE", "AGGRESSIVE", "CONSERVATIVE"};
  for (int i = 0; i < 4; ++i)
    if (v == names[i]) return i;
  throw std::runtime_error("--pcr: unknown mode '" + v + "' (NONE, HOSTILE, AGGRESSIVE, CONSERVATIVE)");
}

// Splits "a=1,b=2.5" at the commas into a map. A repeated name keeps its last value. One trailing
// comma is accepted because the loop ends there, but an empty item between two commas is refused
// for lack of '='.
std::map<std::string, double> parseParams(const std::string& text) {
  std::map<std::string, double> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t comma = text.find(',', at);
    // The last item has no comma after it, so the end of the text stands in for one; the step past
    // it then ends the loop.
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(at, comma - at);
    const size_t eq = item.find('=');
    char* end = nullptr;
    const double v = eq == std::string::npos ? 0 : std::strtod(item.c_str() + eq + 1, &end);
    // The missing '=' must be tested first, because end is still null in that case and the last
    // test reads through it. The other tests refuse an empty name, a value where strtod consumed
    // nothing ("x=") and trailing text ("x=1z").
    if (eq == std::string::npos || eq == 0 || end == item.c_str() + eq + 1 || *end)
      throw std::runtime_error("--param: '" + item + "' is not name=number");
    out[item.substr(0, eq)] = v;
    at = comma + 1;
  }
  return out;
}

int runPhmm(int argc, char** argv) {
  std::string model, pcr = "CONSERVATIVE", params, ref, bam, region, normalRg, hapsPath;
  int debug = 0, threads = 1;
  size_t chunk = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + ": missing value");
      return argv[++i];
    };
    if (a == "--model") model = value();
    else if (a == "--pcr") pcr = value();
    else if (a == "--param") params = value();
    else if (a == "--debug") debug = std::stoi(value());
    else if (a == "--normal") normalRg = value();
    else if (a == "-t") threads = std::stoi(value());
    else if (a == "--chunk") chunk = static_cast<size_t>(std::stoul(value()));
    else if (a == "-r") ref = value();
    else if (a == "-i") bam = value();
    else if (a == "--region") region = value();
    else if (!a.empty() && a[0] == '-') throw std::runtime_error("unknown option " + a);
    else hapsPath = a;
  }
  if (model.empty() || bam.empty() || region.empty() || hapsPath.empty())
    throw std::runtime_error("usage: phmm --model haplo|indel|tn [--pcr MODE] [--param k=v,...] [--debug K] -r ref.fa "
                             "-i in.bam --region c:a-b haps.fa");
  if (!ref.empty() && !std::ifstream(ref)) throw std::runtime_error(ref + ": cannot open the reference");

  // Region c:a-b, 1-based inclusive.
  const size_t colon = region.rfind(':');
  // The dash is searched from the last colon on, so a dash in the contig name does no harm: in
  // "HLA-A:5-9" the colon is at 5 and the dash found is at 7.
  const size_t dash = region.find('-', colon == std::string::npos ? 0 : colon);
  if (colon == std::string::npos || dash == std::string::npos)
    throw std::runtime_error("--region: '" + region + "' is not contig:start-end");
  const std::string contig = region.substr(0, colon);
  // Converts to 0-based half-open: 101-200 becomes beg 100 and end 200, so only the start is
  // shifted.
  const long beg = std::stol(region.substr(colon + 1, dash - colon - 1)) - 1;
  const long end = std::stol(region.substr(dash + 1));

  // Only the chosen arm is evaluated, so the --pcr text is checked for haplo and tn but not for
  // indel.
  PairHMM hmm = model == "indel" ? PairHMM::indel(45, 10)
                : model == "haplo" ? PairHMM::haplo(pcrMode(pcr))
                : model == "tn" ? PairHMM::tumorNormal(pcrMode(pcr), 1)
                                : throw std::runtime_error("--model: unknown model '" + model + "'");
  if (!params.empty() && !hmm.setParam(parseParams(params))) throw std::runtime_error("--param: refused values");

  const std::vector<std::string> hapText = readFastaSequences(hapsPath);
  std::vector<Allele> haps;
  for (size_t h = 0; h < hapText.size(); ++h) {
    haps.emplace_back(hapText[h].data(), static_cast<int32_t>(hapText[h].size()));
    haps.back().refMark = h == 0;
  }

  std::unique_ptr<BAMHandle> in(BAMHandle::open(bam, nullptr, false));
  in->readHeader();
  const RawBamHeader* header = in->getHeader();
  int32_t tid = -1;
  for (int32_t t = 0; t < header->nTargets; ++t)
    if (contig == header->targetName[t]) tid = t;
  if (tid < 0) throw std::runtime_error(bam + ": no contig '" + contig + "'");

  // Declared before the reads that are built with pointers to them, so both records are destroyed
  // after those reads.
  ReadGroupRecord normal, tumor;
  normal.sampleIndex = 1;
  tumor.sampleIndex = 0;
  std::vector<std::unique_ptr<BAMRead>> reads;
  BamRecordPtr holder(new bam1_t);
  bam1_t* rec = holder.get();
  while (in->bam_read1(rec) > 0) {
    // A read counts as tumor unless its RG tag equals the --normal value; a read without the tag
    // stays tumor too.
    const ReadGroupRecord* rg = &tumor;
    if (!normalRg.empty()) {
      const uint8_t* t = bam_find_tag(rec, "RG");
      const char* id = t ? bam_tag_string(t) : nullptr;
      if (id && normalRg == id) rg = &normal;
    }
    auto r = std::make_unique<BAMRead>(*rec, rg, false, 0);
    if (r->tid != tid || (r->flag & (bamflag::kUnmapped | bamflag::kSecondary | bamflag::kSupplementary))) continue;
    // Half-open overlap test: with beg 100 and end 200, a read ending at 100 or starting at 200 is
    // dropped, while one ending at 101 or starting at 199 is kept.
    if (r->end <= beg || r->pos >= end || r->length <= 0) continue;
    r->getBases();
    reads.push_back(std::move(r));
  }
  std::vector<ReadClip> clips;
  for (const auto& r : reads) {
    ReadClip c;
    c.read = r.get();
    c.soff = 0;
    c.eoff = r->length;
    c.sloc = r->pos;
    c.eloc = r->end;
    clips.push_back(c);
  }
  // Runs only after the vector is complete, since both mates must be present and a later push_back
  // could move the clips.
  linkMateClips(clips);

  thread_coop pool;
  // The calling thread counts as one of the -t threads: -t 4 starts three workers and -t 1 starts
  // none.
  if (threads > 1) pool.start_workers(threads - 1);
  // Stored row by row: with 3 haplotypes, clip 2 under haplotype 1 is at 2 * 3 + 1 = 7.
  std::vector<double> matrix(clips.size() * haps.size(), 0.0);
  // The workers must be joined before the exception leaves, because matrix is declared after pool
  // and would be destroyed first while a worker might still write to it.
  try {
    computeLikelihoodMatrix(pool, hmm, clips, haps, matrix.data(), chunk, debug);
  } catch (...) {
    pool.stop();
    pool.join_workers();
    throw;
  }
  pool.stop();
  pool.join_workers();
  for (size_t r = 0; r < clips.size(); ++r) {
    printf("%s", clips[r].read->name);
    // 17 significant digits let a double be read back exactly.
    for (size_t h = 0; h < haps.size(); ++h) printf("\t%.17g", matrix[r * haps.size() + h]);
    printf("\n");
  }
  return 0;
}

AsmtoolCommandRegistrar reg("phmm", "per-clip log10 likelihoods under haplotypes", &runPhmm);

}  // namespace
}  // namespace galvorin
