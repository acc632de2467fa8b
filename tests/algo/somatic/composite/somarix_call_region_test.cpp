// The Somarix per-event caller in its slot: one region piece through assembly, read
// likelihoods and realignment (callRegionPiece), with callRegionEvents as the hook.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/somatic/composite/somarix_call.h"
#include "algo/somatic/composite/somarix_region.h"
#include "readdata/bam/merged_bam_header.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using namespace somarix;

// Settings, piece and hooks are all built by hand here, so the one output line depends on
// assembly, likelihoods, realignment and the event caller working in sequence.
TEST(SomarixCallRegion, PlantedSnvThroughTheRegionHook) {
  // A tumor-only piece of 40 reads over c1:200, every second one with another base
  // there: one record at POS 201 at fraction 0.5.
  std::string ref;
  // The fixed seed makes the reference, and with it the assembly input, identical on each run.
  std::mt19937 rng(11);
  for (int i = 0; i < 400; ++i) ref += "ACGT"[rng() % 4];
  const char alt = ref[200] == 'A' ? 'C' : 'A';
  ReadGroupRecord rg;
  rg.sampleIndex = 0;
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::list<Read*> reads;
  // Starts run from 120 to 198 and each read is 100 bases long, so all 40 cover position 200, at
  // read offsets 80 down to 2.
  for (int i = 0; i < 40; ++i) {
    testing_reads::ReadSpec s;
    s.name = "r" + std::to_string(i);
    s.pos = 120 + 2 * i;
    s.cigar = "100M";
    s.bases = ref.substr(static_cast<size_t>(s.pos), 100);
    if (i % 2 == 0) s.bases[static_cast<size_t>(200 - s.pos)] = alt;
    // The list handed to the piece holds raw pointers; `owned` keeps the reads alive until
    // callRegionPiece is done.
    owned.push_back(testing_reads::makeRead(s, &rg));
    reads.push_back(owned.back().get());
  }
  DAdavoziruruRazo::Param param;
  param.init();
  PairHMM hmm = PairHMM::haplo(3);
  somarix::RegionSettings settings;
  settings.param = &param;
  settings.hmm = &hmm;
  RegionPiece piece;
  piece.piece = Interval{"c1", 180, 220};
  piece.fetch = fetchInterval(piece.piece, 400);
  // Base 0 of the piece's reference is the base at fetch.start, so the fetch interval has to stay
  // inside the 400-base string. The site context below uses the same pointer and bounds.
  piece.ref = ref.data() + piece.fetch.start;
  piece.refLength = piece.fetch.end - piece.fetch.start;
  piece.reads = &reads;
  piece.minDepth = 20;

  RegionEventSettings ev;
  ev.site.param = &param;
  ev.site.region.tumorName = "TUMOR";
  ev.site.tumorIndex = 0;
  ev.site.normalIndex = -1;
  ev.site.contig = "c1";
  ev.site.refBases = piece.ref;
  ev.site.refStart = piece.fetch.start;
  ev.site.refEnd = piece.fetch.end;
  std::vector<std::string> lines;
  ev.write = [&](const VCFRecord& r) {
    std::string line;
    r.format(line, {"TUMOR"});
    lines.push_back(line);
  };
  RegionHooks hooks;
  hooks.callEvents = [&](RegionCall& call) { return callRegionEvents(call, ev); };
  // Starting at -1 lets the final check for 0 also prove that areaInfo was called.
  int span = -1;
  hooks.areaInfo = [&](const RegionCall&, int s) { span = s; };
  const RegionOutcome out = callRegionPiece(settings, piece, hooks);
  ASSERT_TRUE(out.called);
  ASSERT_EQ(lines.size(), 1u);
  // Positions are 0-based in the code and 1-based in the text, so 200 prints as 201.
  const std::string head = std::string("c1\t201\t.\t") + ref[200] + "\t" + alt + "\t";
  EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("\tPASS\t"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("ECNT=1"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("PV="), std::string::npos) << lines[0];  // tumor only
  // 20 of the 40 reads carry the ALT, hence 0.500 at depth 40.
  EXPECT_NE(lines[0].find("0/1:0.500:40"), std::string::npos) << lines[0];
  EXPECT_EQ(span, 0);
}

}  // namespace
}  // namespace galvorin
