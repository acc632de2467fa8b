// The per-event caller of the Somarix SNV/indel detector over one site and the close
// of a region: read selection, statistics, one record per called alternate allele with
// its values, annotations and filters, the phaser's events; after the last site the
// phase sets, triage, distances and FILTERs.
//
// Inputs are plain so that the caller can be driven without the detector frame: the
// site's candidates (somarix_likelihood's allele preparation fills them), the region's
// clips with their status words and mate links, the engine's reference window, the
// known-site events of [p, p + 1) and an annotation hook.
//
// The annotation hook works on copies: the rows it sees hide the reads outside the
// event (NaN REF) and the alleles it sees hold only the annotated one, but the site's
// own rows and allele list are left as they were, so a second called allele of the
// site keeps its ALT, its reads and its statistics.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "algo/calling/annotation.h"
#include "algo/somatic/composite/somarix_filter.h"
#include "algo/somatic/composite/somarix_phase.h"
#include "algo/somatic/composite/somarix_region.h"
#include "readdata/bam/read_clip.h"

namespace galvorin {
namespace somarix {

// The annotation read bit of a status word.
constexpr int kClipAnnotation = 0x80;

struct SiteCandidates {
  Locus p = 0;
  Allele siteRef;                     // the site's longest REF
  std::vector<Allele> alts;           // A candidates (ALTs padded to siteRef); length 0: not a candidate
  std::vector<int32_t> ownRefLength;  // per candidate: its own REF length
  std::vector<int32_t> padLength;     // per candidate: siteRef length - own REF length
  std::vector<std::vector<int>> haplotypes;          // per allele, REF first
  std::vector<std::pair<std::string, int>> texts;    // (text, column), REF first
  std::vector<double> rows;           // reads x (A + 1) log10 likelihoods
};

// What the engine knows besides the site.
struct SiteContext {
  const DAdavoziruruRazo::Param* param = nullptr;
  RecordSettings region;
  int tumorIndex = 0, normalIndex = -1;
  std::string contig;
  const char* refBases = nullptr;  // the engine's reference window
  Locus refStart = 0, refEnd = 0;
  const std::vector<const VCFCache::Event*>* dbsnp = nullptr;       // null: no dbSNP file
  std::vector<std::vector<const VCFCache::Event*>> cosmic, pon;    // one list per file
  const double* tumorEntropy = nullptr;   // ann_entropy: the region's entropies
  const double* normalEntropy = nullptr;
};

// The annotation pass of one called allele: the record, the site's candidates as the
// annotators see them (copies), the status words (bit 0x80: the annotation reads), the
// annotated allele's index; writes its outputs (normal alt quality sum, repeat unit)
// into the stats.
using AnnotationPass = std::function<void(VCFRecord&, const SiteCandidates& annotated,
                                          const std::vector<int>& status, size_t alt, EventStats&)>;

// The annotators of the detector over one called allele, through the context its
// annotators read (AnnotationContextZOvave): the record's REF and ALT for the repeat
// test, the annotated copies of the rows and alleles, the status words with the 0x80
// mask. What the context hands back (normal alt quality sum, repeat unit and counts)
// goes into the allele's stats.
struct AnnotationSetup {
  const std::vector<Annotator*>* annotators = nullptr;  // the detector's, in its order
  const std::vector<char>* refWindow = nullptr;          // the engine's reference window
  uint32_t refStart = 0, refEnd = 0;
  const std::vector<std::string>* samples = nullptr;     // output columns: tumor, then normal
  const std::vector<int>* columnToSample = nullptr;
  const std::vector<int>* sampleToColumn = nullptr;
  const VCFHeader* header = nullptr;
  const RunContext* walkerContext = nullptr;
  int tumorIndex = 0, normalIndex = -1;
  const std::atomic<bool>* debug = nullptr;  // the annotators' debug switch, read per event
};
AnnotationPass makeAnnotationPass(const std::vector<ReadClip>& clips, const AnnotationSetup& setup);

// One site: appends its records and stats, and offers each record to the phaser when
// there is one. Alleles failing the candidate test get length 0 in site.alts.
void callSite(const std::vector<ReadClip>& clips, std::vector<int>& clipstatus, std::vector<int>& mates,
              SiteCandidates& site, const SiteContext& ctx, int dbg, const AnnotationPass& annotate,
              std::vector<VCFRecord>& records, std::vector<EventStats>& stats, TNPhaser* phaser);

// After the last site: phases (tumor, then normal), then finishRegionRecords. Returns
// the phaser's span total (0 without phaser or records).
int32_t finishRegion(std::vector<VCFRecord>& records, std::vector<EventStats>& stats, const SiteContext& ctx,
                     BuggyTNPhaser* phaser);

// The per-event caller of a whole region, as calcRegion's hook: every VarMap site in
// [T.start, T.end) through the allele preparation and callSite, then finishRegion;
// each remaining record goes to `write` in order. Returns the phase span.
struct RegionEventSettings {
  SiteContext site;                  // refBases/refStart/refEnd: the engine's window
  bool givenMode = false;
  // Fills site.dbsnp/cosmic/pon with the events of [p, p + 1); may be empty.
  std::function<void(Locus p, SiteContext&)> knownSites;
  AnnotationPass annotate;
  std::function<void(const VCFRecord&)> write;
  // Turned on by the first site listed under debug flag 0x100; may be null.
  std::atomic<bool>* annotatorDebug = nullptr;
};
int32_t callRegionEvents(RegionCall& call, const RegionEventSettings& settings);

}  // namespace somarix
}  // namespace galvorin
