// The annotation pass's annotators on one SNP call: calls/s through the default INFO
// set (one annotator per builder, as a caller creates them) at 30x and 1,000x, with the
// reads handed over as a pileup or as read entries with likelihood rows, in VCF and
// gVCF mode. Reads are seeded: 100 bases, both strands, a few MAPQ 0 and 255.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/calling/annotation.h"
#include "algo/calling/annotation_context.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {
namespace {

const char* const kDefaultSet[] = {"AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "FS", "SOR",
                                   "BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum",
                                   "InbreedingCoeff", "ExcessHet"};

// Owns everything the annotation context points at, so it must outlive the timed loop. The reads
// hold the addresses of this object's rg and cigar, which ties a Site to the place where it was
// built.
struct Site {
  static constexpr uint32_t kPos = 10000;
  ReadGroupRecord rg;
  std::vector<std::unique_ptr<Read>> reads;
  std::vector<std::vector<char>> bases;
  std::vector<std::vector<uint8_t>> quals;
  // BAM packing: length in the upper 28 bits, operation in the low 4, where 0 is M; 100 << 4 =
  // 1600.
  uint32_t cigar = (100u << 4);  // 100M
  std::list<Read*> pileup;
  std::vector<ReadClip> clips;
  std::vector<double> rows;
  // Declared ahead of ref and alts: members are initialised in declaration order, and both take
  // c_str() of these strings.
  std::string refText = "A", altText = "G";
  Allele ref{refText.c_str(), 1};
  std::vector<Allele> alts{Allele(altText.c_str(), 1)};
  std::vector<GenotypeLikelihoods> gls;
  std::vector<std::string> samples{"S1"};
  std::vector<int> identity{0};
  AlleleCountResult ac;
  std::vector<char> window = std::vector<char>(512, 'A');

  explicit Site(int depth) {
    rg.sampleIndex = 0;
    std::mt19937 rng(30 + depth);
    for (int i = 0; i < depth; ++i) {
      auto r = std::make_unique<Read>();
      // The start falls between kPos - 99 and kPos - 1, so kPos - pos is 1 to 99: each read covers
      // the site, and the index into its 100 bases stays in range.
      r->pos = kPos - 1 - static_cast<uint32_t>(rng() % 99);
      r->end = r->pos + 100;
      r->length = 100;
      r->nCigar = 1;
      r->cigar = &cigar;
      const uint32_t m = rng() % 20;
      r->mapq = m == 0 ? 0 : m == 1 ? 255 : static_cast<uint8_t>(20 + rng() % 41);
      r->flag = (rng() & 1) ? 0x10 : 0;
      r->readGroup = &rg;
      const bool alt = rng() % 2;
      // Growth of the outer vector moves the inner ones but not their heap storage, so the data()
      // pointers taken below stay valid as reads are added.
      bases.emplace_back(100, 'A');
      bases.back()[kPos - r->pos] = alt ? 'G' : 'A';
      quals.emplace_back(100, static_cast<uint8_t>(20 + rng() % 20));
      r->bases = bases.back().data();
      r->quals = quals.back().data();
      reads.push_back(std::move(r));
    }
    // After the sort, bases and quals no longer line up with reads by index, so the loop below
    // goes through each read's own pointers. It fills pileup, clips and rows in one shared order.
    std::sort(reads.begin(), reads.end(), [](const auto& a, const auto& b) { return a->pos < b->pos; });
    for (auto& r : reads) {
      pileup.push_back(r.get());
      ReadClip c;
      c.read = r.get();
      c.eoff = r->length;
      c.sloc = r->pos;
      c.eloc = r->end;
      clips.push_back(c);
      // Two values per read, reference allele first: a read with G adds -3, 0 and one with A adds
      // 0, -3. Row i starts at rows[2 * i] and belongs to clips[i].
      const bool alt = r->bases[kPos - r->pos] == 'G';
      rows.push_back(alt ? -3.0 : 0.0);
      rows.push_back(alt ? 0.0 : -3.0);
    }
    GenotypeLikelihoods g;
    g.gl = {-10, 0, -10};
    gls.push_back(g);
    ac.mleAC = {1};
    ac.log10PAC0 = {-8};
    ac.log10PosteriorAC0 = -8;
  }
};

void BM_DefaultAnnotations(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const bool entries = state.range(1) != 0;
  const bool gvcf = state.range(2) != 0;
  Site site(depth);
  // Keyed by builder, so ids that resolve to the same builder share one annotator and only extend
  // its infoEnabled set.
  std::map<AnnotatorBuilder*, std::unique_ptr<Annotator>> made;
  for (const char* id : kDefaultSet) {
    AnnotatorBuilder* b = chooseAnnotatorBuilder(infoAnnotationRegistry(), id, nullptr);
    if (!b) continue;
    auto& a = made[b];
    if (!a) a.reset(b->create(gvcf));
    a->infoEnabled.insert(id);
  }
  VCFHeader header;
  for (auto& [b, a] : made) a->addHeaderLines(header);
  VCFRecord record;
  for (auto _ : state) {
    record.clear();
    record.ref = site.ref;
    record.addFormat("S1", "AD", "%d", depth / 2);
    record.addFormat("S1", "AD", "%d", depth / 2);
    AnnotationContext ctx;
    ctx.pos = Site::kPos;
    ctx.ref = &site.ref;
    ctx.alts = &site.alts;
    ctx.qual = 200;
    ctx.genotypeLikelihoods = &site.gls;
    ctx.samples = &site.samples;
    ctx.columnToSample = &site.identity;
    ctx.sampleToColumn = &site.identity;
    ctx.acResult = &site.ac;
    // 9744 to 10256, the 512 bases of window; kPos sits at index 256, an A like ref.
    ctx.refStart = Site::kPos - 256;
    ctx.refEnd = Site::kPos + 256;
    ctx.refWindow = &site.window;
    ctx.variantType = 1;
    ctx.calledGenotypes = {{1, 1}};
    // One read source is set per run. The likelihood rows go with the clips because they were
    // filled in the same order.
    if (entries) {
      ctx.reads = &site.clips;
      ctx.readLikelihoods = site.rows.data();
    } else {
      ctx.pileup = &site.pileup;
    }
    for (auto& [b, a] : made) a->annotate(record, ctx);
    benchmark::DoNotOptimize(record.infoMap.size());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::string(entries ? "entries" : "pileup") + (gvcf ? " gvcf" : " vcf"));
}
BENCHMARK(BM_DefaultAnnotations)->ArgsProduct({{30, 1000}, {0, 1}, {0, 1}});

}  // namespace
}  // namespace galvorin
