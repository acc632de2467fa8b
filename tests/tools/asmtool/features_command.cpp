// asmtool features: the soft-clip feature assembler over regions of a BAM, and the
// haplotype BAM of those regions.
//
//   asmtool features -r ref.fa -i in.bam (--region c:a-b | --regions FILE)
//                    [--counts] [--no-extend] [--debug BITS]
//                    [--hapbam out.bam [--shards N]]
//                    [--trim [--protect-indels] [--pad-deletions] [--confine]]
//
// Every primary mapped read overlapping a region becomes one clip over all its bases
// (soft clips included, no quality trimming, mates not linked). Printed per region
// (after "# c:a-b"): with --counts, "pos A C G T del other" per position from the
// collected alleles (single bases, deleted bases, anything longer); otherwise the
// haplotypes the assembler adds, in result order, as "index : Haplotype::toString".
//
// --trim then trims each region to its variation as the germline callers do (the
// region as the reference haplotype's window, maxExtendStep 100) and prints
// "active c:a-b padded c:a-b" and each trimmed haplotype as "t index : toString"; a
// region without events prints "active none".
//
// --hapbam writes every region's haplotypes (HapRead, ZH H<index>) and its reads cut
// to the region (RealignedRead, ZH H-1, ZR R<index>) as a haplotype BAM: the regions
// are split into N consecutive shards, each shard but the first also writing the last
// region of the one before it (as neighbouring shards of a run do), each through its
// own temporary file, merged in shard order into out.bam with out.bam.bai.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/feature_assembler.h"
#include "algo/assembler/feature_collection.h"
#include "algo/assembler/haplotype.h"
#include "algo/assembler/region_trimmer.h"
#include "algo/calling/realigned_read.h"
#include "algo/vcall/hap_bam_writer.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/output_bam_header.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_clip.h"
#include "readdata/reference/fasta.h"
#include "tools/asmtool/asmtool.h"

namespace galvorin {
namespace {

int usage() {
  fprintf(stderr,
          "usage: asmtool features -r ref.fa -i in.bam (--region c:a-b | --regions FILE) [--counts] [--no-extend]\n"
          "                        [--debug BITS] [--hapbam out.bam [--shards N]]\n"
          "                        [--trim [--protect-indels] [--pad-deletions] [--confine]]\n");
  return 1;
}

long number(const std::string& opt, const std::string& s) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end) throw std::invalid_argument(opt + ": not a number: '" + s + "'");
  return v;
}

struct Region {
  std::string text, contig;
  long beg = 0, end = 0;
};

Region parseRegion(const std::string& where, const std::string& text) {
  const size_t colon = text.rfind(':');
  const size_t dash = text.find('-', colon == std::string::npos ? 0 : colon);
  if (colon == std::string::npos || dash == std::string::npos)
    throw std::invalid_argument(where + ": '" + text + "' is not contig:start-end");
  Region r;
  r.text = text;
  r.contig = text.substr(0, colon);
  r.beg = number(where, text.substr(colon + 1, dash - colon - 1)) - 1;
  r.end = number(where, text.substr(dash + 1));
  if (r.beg < 0 || r.end <= r.beg) throw std::invalid_argument(where + ": '" + text + "' is empty");
  return r;
}

struct Input {
  std::unique_ptr<BAMHandle> handle;
  std::unique_ptr<MergedBamHeader> header;
  std::vector<std::unique_ptr<BAMRead>> reads;  // coordinate order
};

void loadInput(const std::string& path, Input& in) {
  in.handle.reset(BAMHandle::open(path, nullptr, false));
  in.handle->readHeader();
  in.header = std::make_unique<MergedBamHeader>(std::vector<BAMHandle*>{in.handle.get()}, nullptr);
  static ReadGroupRecord none;
  BamRecordPtr holder(new bam1_t);
  bam1_t* rec = holder.get();
  while (in.handle->bam_read1(rec) > 0) {
    const ReadGroupRecord* rg = &none;
    if (bam_find_tag(rec, "RG")) rg = in.header->readGroupOf(rec, 0).readGroup;
    auto r = std::make_unique<BAMRead>(*rec, rg, false, 0);
    if (r->flag & (bamflag::kUnmapped | bamflag::kSecondary | bamflag::kSupplementary)) continue;
    if (r->length <= 0 || r->nCigar <= 0) continue;
    if (!r->getBases()) continue;
    in.reads.push_back(std::move(r));
  }
}

void clipsOf(const Input& in, int32_t tid, long beg, long end, std::vector<ReadClip>& clips) {
  for (const auto& r : in.reads) {
    if (r->tid != tid || r->end <= beg || r->pos >= end) continue;
    int32_t lead = 0, trail = 0;
    if (cigarOp(r->cigar[0]) == CIGAR_SOFT_CLIP) lead = int32_t(cigarLen(r->cigar[0]));
    if (r->nCigar > 1 && cigarOp(r->cigar[r->nCigar - 1]) == CIGAR_SOFT_CLIP)
      trail = int32_t(cigarLen(r->cigar[r->nCigar - 1]));
    ReadClip c;
    c.read = r.get();
    c.soff = 0;
    c.eoff = r->length;
    c.sloc = r->pos - lead;
    c.eloc = r->end + trail;
    clips.push_back(c);
  }
}

int runFeatures(int argc, char** argv) {
  std::string ref, bam, region, regionsFile, hapbam;
  bool counts = false, trim = false, confine = false;
  RegionTrimmer trimmer;
  long debug = 0, shards = 1;
  FeatureParams params;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    if (a == "-r") ref = value();
    else if (a == "-i") bam = value();
    else if (a == "--region") region = value();
    else if (a == "--regions") regionsFile = value();
    else if (a == "--counts") counts = true;
    else if (a == "--no-extend") params.fg_extend_softclip = false;
    else if (a == "--debug") debug = number(a, value());
    else if (a == "--hapbam") hapbam = value();
    else if (a == "--shards") shards = number(a, value());
    else if (a == "--trim") trim = true;
    else if (a == "--protect-indels") trimmer.protectIndels = true;
    else if (a == "--pad-deletions") trimmer.padDeletions = true;
    else if (a == "--confine") confine = true;
    else return usage();
  }
  if (ref.empty() || bam.empty() || region.empty() == regionsFile.empty() || shards < 1) return usage();

  std::vector<Region> regions;
  if (!region.empty()) {
    regions.push_back(parseRegion("--region", region));
  } else {
    std::ifstream in(regionsFile);
    if (!in) throw std::runtime_error(regionsFile + ": cannot open the regions file");
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) {
      ++n;
      if (!line.empty()) regions.push_back(parseRegion(regionsFile + " line " + std::to_string(n), line));
    }
  }

  Input input;
  loadInput(bam, input);
  const RawBamHeader* header = input.handle->getHeader();
  FAHandle fa(ref.c_str());

  struct Done {
    std::string window;
    int32_t tid = -1;
    std::vector<ReadClip> clips;
    std::unique_ptr<AssemblyResultSet> result;
  };
  std::vector<Done> done(regions.size());
  for (size_t k = 0; k < regions.size(); ++k) {
    const Region& rg = regions[k];
    Done& d = done[k];
    d.window.assign(size_t(rg.end - rg.beg), 'N');
    const int got = fa.fetch(rg.contig.c_str(), Locus(rg.beg), Locus(rg.end), &d.window[0]);
    if (got <= 0) throw std::runtime_error(ref + ": no bases for region '" + rg.text + "'");
    d.window.resize(size_t(got));
    const long end = rg.beg + got;
    for (int32_t t = 0; t < header->nTargets; ++t)
      if (rg.contig == header->targetName[t]) d.tid = t;
    if (d.tid < 0) throw std::runtime_error(bam + ": no contig '" + rg.contig + "'");
    clipsOf(input, d.tid, rg.beg, end, d.clips);
    printf("# %s\n", rg.text.c_str());
    if (counts) {
      std::vector<FeaturePos> f;
      std::vector<ClipRuns> runs;
      collectFeatures(int32_t(rg.beg), int32_t(end), d.clips, d.window.c_str(), f, runs, params.fg_min_base_qual,
                      false, params.minClipLength, params.minMappingQuality);
      for (const FeaturePos& p : f) {
        long n[4] = {0, 0, 0, 0}, del = 0, other = 0;
        for (const AlleleCount& a : p.alleles) {
          if (a.allele.empty()) del += a.count;
          else if (a.allele.size() > 1) other += a.count;
          else if (a.allele[0] == 'A') n[0] += a.count;
          else if (a.allele[0] == 'C') n[1] += a.count;
          else if (a.allele[0] == 'G') n[2] += a.count;
          else if (a.allele[0] == 'T') n[3] += a.count;
          else other += a.count;
        }
        printf("%d\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\n", p.pos + 1, n[0], n[1], n[2], n[3], del, other);
      }
      continue;
    }
    const GenomeLoc loc{int32_t(rg.beg), int32_t(end), rg.contig.c_str()};
    const Haplotype refHap = Haplotype::reference(d.window.data(), loc);
    d.result = std::make_unique<AssemblyResultSet>();
    FeatureGraphAssembler(&params, int32_t(debug)).assemble(refHap, d.clips, *d.result);
    const auto& haps = d.result->added();
    for (size_t h = 0; h < haps.size(); ++h) printf("%zu : %s\n", h, haps[h]->toString(true).c_str());
    if (trim) {
      GenomeLoc active{0, 0, loc.contig}, padded{0, 0, loc.contig};
      std::vector<Haplotype*> trimmed;
      trimmer.trimActiveRegion(loc, 100, refHap, haps, active, padded, trimmed, confine, (debug & 4) ? stderr : nullptr);
      if (active.end == 0)
        printf("active none\n");
      else
        printf("active %s padded %s\n", active.toString().c_str(), padded.toString().c_str());
      for (size_t h = 0; h < trimmed.size(); ++h) {
        printf("t %zu : %s\n", h, trimmed[h]->toString(true).c_str());
        delete trimmed[h];
      }
    }
  }

  if (hapbam.empty() || counts) return 0;
  OutputBamHeader outHeader(input.header.get());
  outHeader.addProgram("galvorin-asmtool", "asmtool features", "");
  HapBamWriter final(*input.header, outHeader, {});
  final.open(hapbam);
  HapBamWriter copy(final);
  // Shards cover the genome in order.
  std::vector<size_t> sorted(regions.size());
  for (size_t k = 0; k < sorted.size(); ++k) sorted[k] = k;
  std::stable_sort(sorted.begin(), sorted.end(), [&](size_t x, size_t y) {
    return done[x].tid != done[y].tid ? done[x].tid < done[y].tid : regions[x].beg < regions[y].beg;
  });
  const size_t per = (regions.size() + size_t(shards) - 1) / size_t(shards);
  for (long s = 0; s < shards; ++s) {
    size_t from = size_t(s) * per, to = std::min(regions.size(), from + per);
    if (from >= to) continue;
    if (s > 0) --from;  // the shard edge region is written by both neighbours
    const std::string tmp = hapbam + ".shard" + std::to_string(s) + ".bam";
    copy.open(tmp);
    for (size_t at = from; at < to; ++at) {
      const size_t k = sorted[at];
      const Region& rg = regions[k];
      Done& d = done[k];
      const uint32_t rs = uint32_t(rg.beg), re = uint32_t(rg.beg + long(d.window.size()));
      copy.flushBefore(rg.beg < 100 ? 0 : int32_t(rg.beg - 100));
      if (d.clips.empty()) continue;
      const auto& haps = d.result->added();
      for (size_t h = 0; h < haps.size(); ++h) {
        HapRead hr(*haps[h], *d.clips.front().read);
        copy.add(hr, hapBamRegionTag(rs, re, int32_t(h)), "");
      }
      for (size_t c = 0; c < d.clips.size(); ++c) {
        ReadClip cut = d.clips[c];
        cut.sloc = std::max<Locus>(cut.sloc, Locus(rs));
        cut.eloc = std::min<Locus>(cut.eloc, Locus(re));
        // Cut to the region: the clip's offsets follow its loci linearly over the
        // alignment, so map them through the read's own alignment.
        int soff = 0, eoff = 0;
        if (!getAlignment(*cut.read, cut.sloc, cut.eloc, soff, eoff)) continue;
        const Read& r = *cut.read;
        if (cut.sloc < r.pos) soff = int(cut.sloc) - (int(r.pos) - int(d.clips[c].sloc));
        if (cut.eloc > r.end) eoff = r.length - int(d.clips[c].eloc - cut.eloc);
        cut.soff = soff;
        cut.eoff = eoff;
        if (cut.eoff <= cut.soff) continue;
        RealignedRead rr(cut, true);
        copy.add(rr, hapBamRegionTag(rs, re, -1), hapBamReadTag(rs, re, -1, int32_t(c)));
      }
    }
    copy.close();
    final.merge(tmp);
  }
  final.close();
  return 0;
}

AsmtoolCommandRegistrar reg("features", "soft-clip feature assembler, allele counts, haplotype BAM", &runFeatures);

}  // namespace
}  // namespace galvorin
