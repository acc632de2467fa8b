// The Somarix SNV/indel detector's annotators as a run builds them: which builder
// serves each key (this detector and its subclasses only) and the header rows, then
// one annotation pass per called allele through makeAnnotationPass with the detector's
// own list: allele depths and their 0.2 margin, base-quality sums and the mapping
// quality of non-normal reads, pair orientations with FOXOG, the six rank sums with
// the fragment clip (against scipy), the tandem repeat of the record's own alleles, and
// the debug lines under the detector's switch.
// The rank-sum oracle is tests/integration/lib/somatic_stats_oracle.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "algo/calling/annotation.h"
#include "algo/calling/annotation_context.h"
#include "algo/annotator/raw_data.h"
#include "algo/somatic/haplotype/dedurarudaze2.h"
#include "algo/somatic/haplotype/devuroderadu.h"
#include "algo/somatic/composite/somarix.h"
#include "algo/somatic/composite/somarix_call.h"
#include "algo/somatic/haplotype/zovave_annotate.h"
#include "algo/vcall/vadeduzode.h"
#include "readdata/vcf/vcf_header.h"
#include "support/read_fixtures.h"
#include "support/run_child.h"
#include "support/sample_inputs.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using testing_reads::makeRead;
using testing_reads::ReadSpec;
using testing_support::SampleInputs;
using V = std::vector<std::string>;

// A tumor/normal Somarix, prepared as a run prepares it: its SNV/indel detector holds
// the annotator list of the enabled keys.
struct PreparedSomarix {
  SampleInputs in{{"TUMOR", "NORMAL"}};
  std::unique_ptr<testing_support::MadeAlgo<Somarix>> made;
  DAdavoziruruRazo* detector = nullptr;

  PreparedSomarix() {
    made = std::make_unique<testing_support::MadeAlgo<Somarix>>(
        &in, std::vector<std::string>{"Somarix", "--disable_detector", "sv", "--tumor_sample", "TUMOR",
                                      "--normal_sample", "NORMAL", in.dir.path() + "/o.vcf"});
    if (!made->error.empty()) return;
    made->algo->prepare();
    detector = made->algo->snvDetector();
  }
  ~PreparedSomarix() {
    if (detector) made->algo->finish();
  }
};

// Reads of one site at p = 150 in the window c1:[100, 200), three likelihood columns
// (REF, the annotated ALT, another ALT), and the pass over them.
struct Site {
  static constexpr Locus kP = 150;
  const DAdavoziruruRazo& d;
  std::vector<char> window = std::vector<char>(100, 'T');
  ReadGroupRecord tumor, normal;
  std::vector<std::unique_ptr<BAMRead>> reads;
  std::vector<ReadClip> clips;
  std::vector<int> status;
  somarix::SiteCandidates view;
  const std::atomic<bool>* debug = nullptr;  // the annotators' debug switch

  explicit Site(const DAdavoziruruRazo& detector) : d(detector) {
    tumor.sampleIndex = d.tumorIndex;
    normal.sampleIndex = d.normalIndex;
    view.p = kP;
    // As the caller hands them over: only the annotated ALT keeps its length.
    view.alts = {Allele("T", 1), Allele("C", 0)};
  }
  // Quality q at the read offset of p (others 30) unless the ReadSpec brings its own qualities.
  void add(bool isTumor, ReadSpec s, std::vector<double> row, int q = 30, bool annotate = true, int soff = 0,
           int eoff = -1) {
    auto read = makeRead(s, isTumor ? &tumor : &normal);
    if (s.quals.empty()) {
      std::vector<uint8_t> quals(static_cast<size_t>(read->length), 30);
      const int64_t o = static_cast<int64_t>(kP) - s.pos;
      if (o >= 0 && o < read->length) quals[static_cast<size_t>(o)] = static_cast<uint8_t>(q);
      s.quals = quals;
      read = makeRead(s, isTumor ? &tumor : &normal);
    }
    reads.push_back(std::move(read));
    ReadClip c;
    c.read = reads.back().get();
    c.soff = soff;
    c.eoff = eoff < 0 ? c.read->length : eoff;
    c.sloc = c.read->pos;
    c.eloc = c.read->end;
    clips.push_back(c);
    status.push_back(annotate ? somarix::kClipAnnotation : 0);
    view.rows.insert(view.rows.end(), row.begin(), row.end());
  }
  // The detector's list, then `extra` (which only reads the context).
  void pass(VCFRecord& rec, somarix::EventStats& stats, size_t alt = 0, Annotator* extra = nullptr) const {
    std::vector<Annotator*> list = d.annotators;
    if (extra) list.push_back(extra);
    somarix::AnnotationSetup setup;
    setup.annotators = &list;
    setup.refWindow = &window;
    setup.refStart = 100;
    setup.refEnd = 200;
    setup.samples = &d.samples;
    setup.columnToSample = &d.columnToSample;
    setup.sampleToColumn = &d.sampleToColumn;
    setup.header = &d.header;
    setup.tumorIndex = d.tumorIndex;
    setup.normalIndex = d.normalIndex;
    setup.debug = debug;
    somarix::makeAnnotationPass(clips, setup)(rec, view, status, alt, stats);
  }
};

ReadSpec spec(const std::string& name, uint16_t flag, uint8_t mapq, int32_t pos = 100,
              const std::string& cigar = "100M") {
  ReadSpec s;
  s.name = name;
  s.flag = flag;
  s.mapq = mapq;
  s.pos = pos;
  s.cigar = cigar;
  return s;
}

VCFRecord snv(const char* ref, const char* alt) {
  VCFRecord rec;
  rec.chrom = "c1";
  rec.pos = Site::kP;
  rec.ref = Allele(ref, static_cast<int32_t>(std::strlen(ref)));
  rec.end = rec.pos + static_cast<uint64_t>(rec.ref.length);
  rec.alts = {Allele(alt, static_cast<int32_t>(std::strlen(alt)))};
  return rec;
}

// Reads what the pass hands back through the context, after the detector's list ran.
struct ContextProbe : Annotator {
  ContextProbe() : Annotator(nullptr, false) {}
  devu::EventAnnotations seen;
  void annotate(VCFRecord&, AnnotationContext& context) override {
    seen = dynamic_cast<AnnotationContextZOvave&>(context).result;
  }
  void addHeaderLines(VCFHeader&) override {}
};

// Another detector of the same frame, for the builders' choice.
struct OtherDetector : DAdavoziruruRazoBase {
  using DAdavoziruruRazoBase::DAdavoziruruRazoBase;
  Algo::Engine* createEngine(RunContext*, int) override { return nullptr; }
};

// Every key of the five annotators goes to one builder per annotator, which scores 10
// for this detector and any other class derived from DAdavoziruruRazoBase, and 0 for
// any other caller; the rows, the header lines and the detector's list are the ones below.
TEST(SomarixAnnotators, BuildersRowsAndTheDetectorsList) {
  PreparedSomarix s;
  ASSERT_EQ(s.made->error, "");
  ASSERT_NE(s.detector, nullptr);
  const DAdavoziruruRazo* d = s.detector;
  testing_support::MadeAlgo<DEvuroderadu> devu(
      &s.in, {"DEvuroderadu", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "o.vcf"});
  testing_support::MadeAlgo<DEdurarudaze2> dedu(
      &s.in, {"DEdurarudaze2", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "o.vcf"});
  testing_support::MadeAlgo<Vadeduzode> germline(&s.in, {"Vadeduzode", "o.vcf"});
  ASSERT_EQ(devu.error, "");
  ASSERT_EQ(dedu.error, "");
  ASSERT_EQ(germline.error, "");
  const Algo* others[] = {devu.algo.get(), dedu.algo.get(), germline.algo.get()};
  DAdavoziruruRazoBase::Inputs inputs;
  inputs.tumor_sample = "TUMOR";
  inputs.normal_sample = "NORMAL";
  inputs.output = s.in.dir.path() + "/other.vcf";
  OtherDetector other(&s.made->ctx, "OtherDetector", DAdavoziruruRazoBase::Param(), inputs);

  struct Row {
    int kind;
    const char *id, *number, *type, *description;
  };
  const int I = kInfoAnnotation, F = kFormatAnnotation;
  const std::vector<std::vector<Row>> tables = {
      {{F, "ALT_F1R2", "1", "Integer", "Count of reads in F1R2 pair orientation supporting the alternate allele"},
       {F, "ALT_F2R1", "1", "Integer", "Count of reads in F2R1 pair orientation supporting the alternate allele"},
       {F, "FOXOG", "1", "Float", "Fraction of alt reads indicating OxoG error"},
       {F, "REF_F1R2", "1", "Integer", "Count of reads in F1R2 pair orientation supporting the reference allele"},
       {F, "REF_F2R1", "1", "Integer", "Count of reads in F2R1 pair orientation supporting the reference allele"}},
      {{F, "BaseQRankSumPS", "1", "Float",
        "Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities per sample"},
       {F, "ClippingRankSumPS", "1", "Float",
        "Z-score From Wilcoxon rank sum test of Alt vs. Ref number of hard clipped bases per sample"},
       {F, "MQRankSumPS", "1", "Float",
        "Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities per sample"},
       {F, "ReadPosRankSumPS", "1", "Float",
        "Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias per sample"},
       {F, "ReadPosEndDistPS", "1", "Float", "Mean distance from either end of read per sample"},
       {F, "NBQPS", "1", "Float", "Mean Neighboring Base Quality, includes 5bp on both sides per sample"}},
      {{F, "QSS", ".", "Integer", "Sum of base quality scores for each allele"}},
      {{F, "AD", ".", "Integer", "Allelic depths for the ref and alt alleles in the order listed"}},
      {{I, "RPA", ".", "Integer",
        "Number of times tandem repeat unit is repeated, for each allele (including reference)"},
       {I, "RU", "1", "String", "Tandem repeat unit (bases)"},
       {I, "STR", "0", "Flag", "Variant is a short tandem repeat"}},
  };
  std::vector<AnnotatorBuilder*> builders;
  for (const std::vector<Row>& table : tables) {
    const AnnotationRegistry& reg = table[0].kind == I ? infoAnnotationRegistry() : formatAnnotationRegistry();
    AnnotatorBuilder* b = chooseAnnotatorBuilder(reg, table[0].id, d);
    ASSERT_NE(b, nullptr) << table[0].id;
    builders.push_back(b);
    const AnnotationDef* def = b->definitions();
    for (const Row& row : table) {
      SCOPED_TRACE(row.id);
      EXPECT_EQ(chooseAnnotatorBuilder(reg, row.id, d), b);
      EXPECT_EQ(b->score(d), 10);
      EXPECT_EQ(chooseAnnotatorBuilder(reg, row.id, &other), b);
      std::unique_ptr<Annotator::RawData> raw(b->createRawData(row.id));
      EXPECT_NE(dynamic_cast<rawdata::MedianRawData*>(raw.get()), nullptr);
      for (const Algo* other : others) {
        EXPECT_EQ(b->score(other), 0);
        EXPECT_NE(chooseAnnotatorBuilder(reg, row.id, other), b);
      }
      // The table's rows in order, and the header line each enabled row wrote.
      ASSERT_NE(def->id, nullptr);
      const std::string quoted = std::string("\"") + row.description + "\"";
      EXPECT_EQ(def->kind, row.kind);
      EXPECT_STREQ(def->id, row.id);
      EXPECT_STREQ(def->number, row.number);
      EXPECT_STREQ(def->type, row.type);
      EXPECT_EQ(def->description, quoted);
      ++def;
      const char *number = nullptr, *type = nullptr, *description = nullptr;
      ASSERT_TRUE(row.kind == I ? d->header.getInfo(row.id, number, type, description)
                                : d->header.getFormat(row.id, number, type, description));
      EXPECT_STREQ(number, row.number);
      EXPECT_STREQ(type, row.type);
      EXPECT_EQ(description, quoted);
    }
    EXPECT_EQ(def->id, nullptr) << "more rows after " << table.back().id;
  }

  // One annotator per builder in the detector's list, each with its whole table on.
  const auto has = [&](auto* type) {
    using X = std::remove_pointer_t<decltype(type)>;
    int n = 0;
    for (Annotator* a : d->annotators)
      if (dynamic_cast<X*>(a)) {
        ++n;
        for (const AnnotationDef* def = a->definitions(); def->id; ++def)
          EXPECT_TRUE(def->kind == I ? a->isInfoEnabled(def->id) : a->isFormatEnabled(def->id)) << def->id;
      }
    return n;
  };
  EXPECT_EQ(has(static_cast<zovave::OxoGReadCountsAnnotator*>(nullptr)), 1);
  EXPECT_EQ(has(static_cast<zovave::RankSumPerSampleAnnotator*>(nullptr)), 1);
  EXPECT_EQ(has(static_cast<zovave::BaseQualSumPerAlleleAnnotator*>(nullptr)), 1);
  EXPECT_EQ(has(static_cast<zovave::DepthPerAlleleAnnotator*>(nullptr)), 1);
  EXPECT_EQ(has(static_cast<zovave::TandemRepeatAnnotator*>(nullptr)), 1);
}

// One read per rule of the common selection and of each annotator, through the pass
// with the detector's list; the record's REF decides FOXOG only.
TEST(SomarixAnnotators, DepthsQualitySumsAndOrientation) {
  PreparedSomarix s;
  ASSERT_NE(s.detector, nullptr);
  Site site(*s.detector);
  const std::vector<double> R = {-0.1, -3, -3}, A = {-3, -0.1, -3};
  const bool T = true, N = false;
  // Flags: 0x41 forward first and 0x91 reverse second are F1R2; 0x81 forward second
  // and 0x51 reverse first are F2R1.
  site.add(T, spec("t0", 0x41, 60), R, 31);
  site.add(T, spec("t1", 0x81, 60), R, 32);
  site.add(T, spec("t2", 0x41, 60), A, 33);
  site.add(T, spec("t3", 0x51, 60), A, 34);
  site.add(T, spec("t4", 0x91, 60), A, 35);
  site.add(T, spec("t5", 0x41, 0), A, 36);    // tumor MQ 0: AD only
  site.add(T, spec("t6", 0x81, 255), A, 37);  // tumor MQ 255: AD only
  site.add(T, spec("t7", 0x81, 1), A, 38);    // the limits 1 and 254 count
  site.add(T, spec("t8", 0x41, 254), R, 39);
  site.add(T, spec("t9", 0x00, 60), A, 40);                     // unpaired: no orientation
  site.add(T, spec("t10", 0x41, 60), {0, -0.2, -5}, 41);        // margin exactly 0.2: nowhere
  site.add(T, spec("t11", 0x41, 60), {0, -0.2000001, -5}, 42);  // just above: REF everywhere
  site.add(T, spec("t12", 0x41, 60), {-5, -0.3, 0}, 43);        // the other ALT best: AD alt only
  // The second best keeps the earlier column within 1e-6 (-0.2000005, not -0.1999998),
  // so the REF lead is above 0.2.
  site.add(T, spec("t13", 0x41, 60), {0, -0.2000005, -0.1999998}, 44);
  site.add(T, spec("t14", 0x41, 60), {-1, -1 + 5e-7, -9}, 45);  // REF and ALT tie: nowhere
  site.add(T, spec("t15", 0x41, 60), A, 46, false);             // no annotate bit
  site.add(T, spec("t16", 0x41, 60), {NAN, -0.1, -3}, 47);      // hidden REF value
  site.add(T, spec("t17", 0x41, 60, 150, "50M"), A, 48);        // p at the read start: offset 0
  ReadSpec after = spec("t18", 0x81, 60, 160, "40M");           // p before the read: offset 0
  after.quals.assign(40, 30);
  after.quals[0] = 49;
  site.add(T, after, A);
  site.add(T, spec("t19", 0x41, 60, 100, "50M"), A, 50);  // ends at p: no quality
  site.add(T, spec("t20", 0x41, 60), {-0.2, 0, -5}, 51);  // an ALT lead of exactly 0.2: nowhere
  site.add(N, spec("n0", 0x41, 0), A, 20);                // the normal's MQ 0 and 255 count everywhere
  site.add(N, spec("n1", 0x91, 255), A, 21);
  site.add(N, spec("n2", 0x81, 60), R, 22);
  site.add(N, spec("n3", 0x00, 60), A, 23);

  // Tumor: REF t0 t1 t8 t11 t13, ALT t2-t7 t9 t12 t17-t19 (AD); qualities of the
  // informative reads 31+32+39+42+44 and 33+34+35+38+40+48+49; ALT F1R2 t2 t4 t17 t19,
  // ALT F2R1 t3 t7 t18, REF F1R2 t0 t8 t11 t13, REF F2R1 t1.
  // Normal: AD 1,3; QSS 22 and 20+21+23; ALT F1R2 n0 n1; REF F2R1 n2.
  struct Case {
    const char *ref, *alt;
    const char *tumorFoxog, *normalFoxog;
  } cases[] = {
      {"G", "T", "0.571", "1.000"},  // the F1R2 share: 4 / 7, 2 / 2
      {"T", "G", "0.571", "1.000"},  // the F1R2 share
      {"C", "A", "0.429", "0.000"},  // the F2R1 share
      {"A", "C", "0.429", "0.000"},  // the F2R1 share
      {"c", "A", "0.571", "1.000"},  // a lower-case REF takes the F1R2 share
      {"GA", "G", ".", "."},         // an indel
      {"GA", "TC", ".", "."},        // more than one base
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ref) + ">" + c.alt);
    VCFRecord rec = snv(c.ref, c.alt);
    somarix::EventStats stats;
    ContextProbe probe;
    site.pass(rec, stats, 0, &probe);
    const std::vector<std::pair<const char*, V>> tumor = {
        {"AD", {"5,11"}},    {"QSS", {"188,277"}}, {"ALT_F1R2", {"4"}},      {"ALT_F2R1", {"3"}},
        {"REF_F1R2", {"4"}}, {"REF_F2R1", {"1"}},  {"FOXOG", {c.tumorFoxog}}};
    const std::vector<std::pair<const char*, V>> normal = {
        {"AD", {"1,3"}},     {"QSS", {"22,64"}},  {"ALT_F1R2", {"2"}},       {"ALT_F2R1", {"0"}},
        {"REF_F1R2", {"0"}}, {"REF_F2R1", {"1"}}, {"FOXOG", {c.normalFoxog}}};
    for (const auto& [key, want] : tumor) EXPECT_EQ(rec.getFormat("TUMOR", key), want) << "TUMOR " << key;
    for (const auto& [key, want] : normal) EXPECT_EQ(rec.getFormat("NORMAL", key), want) << "NORMAL " << key;
    EXPECT_EQ(probe.seen.normalAltCount, 3);
    EXPECT_EQ(probe.seen.normalAltQualSum, 64);
    EXPECT_EQ(stats.normalAltQualSum, 64);
  }
}

// The rank-sum oracle: one z per "x,...;y,..." line (scipy.stats.mannwhitneyu, x
// against y; asymptotic with the tie and continuity corrections from 10 values up).
std::vector<double> mannWhitneyZ(const std::vector<std::pair<std::vector<double>, std::vector<double>>>& cases) {
  testing_support::TempDir dir;
  const std::string in = dir.path() + "/in.txt";
  {
    std::ofstream f(in);
    for (const auto& [x, y] : cases) {
      for (size_t i = 0; i < x.size(); ++i) f << (i ? "," : "") << x[i];
      f << ";";
      for (size_t i = 0; i < y.size(); ++i) f << (i ? "," : "") << y[i];
      f << "\n";
    }
  }
  int status = 0;
  const std::string text =
      testing_support::runCommand(std::string("/usr/bin/python3 ") + GALVORIN_SOURCE_DIR +
                                      "/tests/integration/lib/somatic_stats_oracle.py ranksum < " + in,
                                  &status);
  EXPECT_EQ(status, 0) << text;
  std::vector<double> z;
  for (const auto& row : testing_support::numberRows(text)) z.push_back(row.empty() ? NAN : row[0]);
  return z;
}

// What one sample's reads should give: per allele (0 REF, 1 ALT) the four lists, and
// the end-distance and neighbour-quality sums.
struct RankLists {
  std::vector<double> bq[2], clipped[2], mq[2], readPos[2];
  double endSum = 0, nbqSum = 0;
  int endCount = 0, nbqCount = 0;
};

// The six per-sample rank-sum values over 12 REF and 12 ALT tumor reads (ties in every
// list) and reads that only add their clipped length: one whose fragment ends before p
// (inserts 80, 100 and a negative one), a reverse read whose mate starts after p, one
// ending at p; a deletion over p gives the base before it; a tumor read of MQ 0 is not
// looked at. The normal first has REF reads only (no rank sums, but its end
// distance), then three ALT reads too: small tied samples, whose z is exact.
TEST(SomarixAnnotators, RankSumsWithTheFragmentClip) {
  PreparedSomarix s;
  ASSERT_NE(s.detector, nullptr);
  Site site(*s.detector);
  RankLists want[2];  // tumor, normal
  // `o`: the read offset of p the read should give (-1: p not covered).
  auto add = [&](bool isTumor, int g, ReadSpec sp, int o, int soff, int eoff, bool looked = true) {
    const int L = static_cast<int>(testing_reads::makeRead(sp)->length);
    if (sp.quals.empty()) {
      sp.quals.resize(static_cast<size_t>(L));
      for (int j = 0; j < L; ++j)
        sp.quals[static_cast<size_t>(j)] =
            static_cast<uint8_t>(10 + (3 * j + 7 * static_cast<int>(site.reads.size())) % 31);
    }
    const std::vector<uint8_t> q = sp.quals;
    site.add(isTumor, sp, g ? std::vector<double>{-3, -0.1, -3} : std::vector<double>{-0.1, -3, -3}, 0, true, soff,
             eoff);
    if (!looked) return;
    RankLists& w = want[isTumor ? 0 : 1];
    w.clipped[g].push_back(L - (eoff - soff));
    if (o < 0) return;
    w.bq[g].push_back(q[static_cast<size_t>(o)]);
    w.mq[g].push_back(sp.mapq);
    const int e = o < L / 2 ? o : L - 1 - o;
    w.readPos[g].push_back(e);
    w.endSum += e;
    ++w.endCount;
    if (g == 1)
      for (int j = std::max(0, o - 5); j <= std::min(L - 1, o + 5); ++j) {
        w.nbqSum += q[static_cast<size_t>(j)];
        ++w.nbqCount;
      }
  };
  const bool T = true, N = false;
  for (int i = 0; i < 12; ++i) {
    const int32_t pos = 52 + 8 * i;
    add(T, 0, spec("ref" + std::to_string(i), 0x41, i % 4 == 0 ? 50 : 60, pos), 150 - pos, i % 3, 100 - i % 2);
    const int32_t apos = 55 + 8 * i;
    add(T, 1, spec("alt" + std::to_string(i), 0x81, i % 3 == 0 ? 50 : 60, apos), 150 - apos, i % 2, 100 - i % 3);
  }
  ReadSpec frag = spec("frag80", 0x61, 60, 60);  // forward, mate reverse at 120, insert 80: [60, 140)
  frag.mtid = 0;
  frag.mpos = 120;
  frag.isize = 80;
  add(T, 1, frag, -1, 2, 100);
  ReadSpec wide = spec("frag100", 0x61, 60, 40, "150M");  // [40, 190), insert 100: [40, 140)
  wide.mtid = 0;
  wide.mpos = 100;
  wide.isize = 100;
  add(T, 1, wide, -1, 0, 150);
  wide.name = "frag101";  // an insert above 100 is no short fragment
  wide.isize = 101;
  add(T, 1, wide, 110, 0, 148);
  frag.name = "fragneg";  // a negative insert passes the size test: [60, 90)
  frag.isize = -30;
  add(T, 1, frag, -1, 0, 99);
  ReadSpec rev = spec("rev", 0x91, 60, 100);  // reverse, mate forward at 155: from 155 on
  rev.mtid = 0;
  rev.mpos = 155;
  rev.isize = -55;
  add(T, 1, rev, -1, 0, 97);
  add(T, 1, spec("endsAtP", 0x41, 60, 100, "50M"), -1, 1, 50);
  add(T, 1, spec("deletion", 0x41, 60, 140, "10M5D40M"), 9, 0, 50);  // [150, 155) deleted
  add(T, 1, spec("mq0", 0x41, 0, 100), 50, 5, 100, false);
  // Neither a read whose best column is the other ALT nor one whose lead is exactly 0.2
  // is looked at.
  const size_t before = site.reads.size();
  add(T, 1, spec("otherAlt", 0x41, 60, 100), 50, 7, 100, false);
  add(T, 1, spec("exact", 0x41, 60, 100), 50, 9, 100, false);
  site.view.rows[before * 3 + 1] = -3;
  site.view.rows[before * 3 + 2] = 0;
  site.view.rows[(before + 1) * 3 + 0] = -0.2;
  site.view.rows[(before + 1) * 3 + 1] = 0;
  for (int i = 0; i < 3; ++i) add(N, 0, spec("n" + std::to_string(i), 0x41, 60, 100 + 10 * i), 50 - 10 * i, 0, 100);

  const char* keys[] = {"BaseQRankSumPS", "ClippingRankSumPS", "MQRankSumPS", "ReadPosRankSumPS"};
  auto check = [&](const VCFRecord& rec, const char* sample, const RankLists& w) {
    SCOPED_TRACE(sample);
    const bool both = !w.bq[0].empty() && !w.bq[1].empty();
    std::vector<double> z(4, NAN);
    if (both)
      z = mannWhitneyZ(
          {{w.bq[1], w.bq[0]}, {w.clipped[1], w.clipped[0]}, {w.mq[1], w.mq[0]}, {w.readPos[1], w.readPos[0]}});
    ASSERT_EQ(z.size(), 4u);
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(keys[k]);
      const V got = rec.getFormat(sample, keys[k]);
      if (!both) {
        EXPECT_TRUE(got.empty());  // an empty side
        continue;
      }
      ASSERT_EQ(got.size(), 1u);
      EXPECT_NEAR(std::atof(got[0].c_str()), z[static_cast<size_t>(k)], 0.0005 + 1e-9);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", w.endSum / w.endCount);
    EXPECT_EQ(rec.getFormat(sample, "ReadPosEndDistPS"), V{text});
    std::snprintf(text, sizeof text, "%.3f", w.nbqSum / w.nbqCount);
    EXPECT_EQ(rec.getFormat(sample, "NBQPS"), w.nbqCount ? V{text} : V{});
  };

  VCFRecord rec = snv("G", "T");
  somarix::EventStats stats;
  site.pass(rec, stats);
  ASSERT_GE(want[0].bq[0].size(), 10u);
  ASSERT_GE(want[0].bq[1].size(), 10u);
  check(rec, "TUMOR", want[0]);
  check(rec, "NORMAL", want[1]);
  EXPECT_EQ(rec.getFormat("NORMAL", "ReadPosEndDistPS"), V{"39.667"});  // 49, 40, 30

  // The normal's reads at any mapping quality: three ALT reads against the three REF.
  add(N, 1, spec("na0", 0x41, 0, 105), 45, 0, 100);
  add(N, 1, spec("na1", 0x41, 60, 115), 35, 0, 100);
  add(N, 1, spec("na2", 0x41, 255, 125), 25, 0, 100);
  VCFRecord again = snv("G", "T");
  site.pass(again, stats);
  check(again, "NORMAL", want[1]);
  // Every value ties: the middle of the distribution. The shared rank sum prints it as
  // the other callers always have (its sign is that of -sqrt(2) * erfcInv(1)).
  const V tied = again.getFormat("NORMAL", "ClippingRankSumPS");
  ASSERT_EQ(tied.size(), 1u);
  EXPECT_EQ(std::atof(tied[0].c_str()), 0.0) << tied[0];
  check(again, "TUMOR", want[0]);
}

// The repeat of the record's own REF and ALT against the reference after p, and what
// the pass hands back for str_contraction; a sample without reads gets zero counts. At a site whose longest REF is a
// deletion's, the insertion's candidate is padded (ACG > ACCG) but its record is A > AC.
TEST(SomarixAnnotators, TandemRepeatOfTheRecordsOwnAlleles) {
  PreparedSomarix s;
  ASSERT_NE(s.detector, nullptr);
  Site site(*s.detector);
  site.add(true, spec("t0", 0x41, 60), {-3, -0.1, -3});
  struct Case {
    const char* bases;  // the reference from p on
    const char *ref, *alt;
    std::vector<Allele> candidates;  // the site's ALTs as the pass sees them; the last is annotated
    V ru, rpa;
    const char* unit;
    int r, a;
  } cases[] = {
      {"ACACAG", "A", "ACA", {Allele("ACA", 3)}, {"CA"}, {"2", "3"}, "CA", 2, 3},
      {"ACACAG", "ACA", "A", {Allele("A", 1)}, {"CA"}, {"2", "1"}, "CA", 2, 1},
      {"ACGGT", "AC", "AT", {Allele("AT", 2)}, {}, {}, "", 0, 0},        // same length
      {"ATGGT", "AT", "ACACA", {Allele("ACACA", 5)}, {}, {}, "", 0, 0},  // REF core T is no CA run
      {"ACGTT", "A", "AC", {Allele("A", 0), Allele("ACCG", 4)}, {"C"}, {"1", "2"}, "C", 1, 2},
      {"ACGTT", "A", "G", {Allele("A", 0), Allele("GCG", 3)}, {}, {}, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ref) + ">" + c.alt + " before " + c.bases);
    std::fill(site.window.begin(), site.window.end(), 'T');
    std::memcpy(&site.window[Site::kP - 100], c.bases, std::strlen(c.bases));
    site.view.alts = c.candidates;
    site.view.rows.assign(c.candidates.size() + 1, -3);
    site.view.rows[c.candidates.size()] = -0.1;
    VCFRecord rec = snv(c.ref, c.alt);
    somarix::EventStats stats;
    site.pass(rec, stats, c.candidates.size() - 1);
    EXPECT_EQ(rec.infoMap["RU"], c.ru);
    EXPECT_EQ(rec.infoMap["RPA"], c.rpa);
    EXPECT_EQ(rec.infoMap.count("STR"), c.ru.empty() ? 0u : 1u);
    EXPECT_EQ(stats.repeatUnit, c.unit);
    EXPECT_EQ(stats.repeatUnitLength, static_cast<int>(std::strlen(c.unit)));
    EXPECT_EQ(stats.refRepeats, c.r);
    EXPECT_EQ(stats.altRepeats, c.a);
    // The normal has no read at this site.
    for (const char* key : {"ALT_F1R2", "ALT_F2R1", "REF_F1R2", "REF_F2R1"})
      EXPECT_EQ(rec.getFormat("NORMAL", key), V{"0"}) << key;
    EXPECT_EQ(rec.getFormat("NORMAL", "AD"), V{"0,0"});
    EXPECT_EQ(rec.getFormat("NORMAL", "QSS"), V{"0,0"});
    EXPECT_EQ(rec.getFormat("NORMAL", "FOXOG"), V{"."});
    EXPECT_TRUE(rec.getFormat("NORMAL", "ReadPosEndDistPS").empty());
    EXPECT_EQ(rec.getFormat("TUMOR", "AD"), V{"0,1"});
  }
}

// The depth and quality-sum lines of each ALT read, once the detector's switch is on;
// nothing while it is off.
TEST(SomarixAnnotators, DebugLinesFollowTheDetectorsSwitch) {
  PreparedSomarix s;
  ASSERT_NE(s.detector, nullptr);
  Site site(*s.detector);
  site.add(true, spec("ref0", 0x41, 60), {-0.1, -3, -3}, 31);
  site.add(true, spec("alt0", 0x41, 60), {-3, -0.1, -3}, 32);
  site.add(true, spec("alt1", 0x41, 0), {-3, -0.1, -3}, 33);  // MQ 0: in AD only
  site.add(false, spec("nalt", 0x41, 60), {-3, -0.1, -3}, 34);
  std::atomic<bool>& on = s.detector->annotatorDebugSwitch();
  site.debug = &on;
  ASSERT_FALSE(on.load());
  for (bool debug : {false, true}) {
    on.store(debug);
    VCFRecord rec = snv("G", "T");
    somarix::EventStats stats;
    testing::internal::CaptureStderr();
    site.pass(rec, stats);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, debug ? "AD alt for TUMOR : R1 alt0 \nAD alt for TUMOR : R2 alt1 \nAD alt for NORMAL : R3 nalt \n"
                           "QSS alt : alt0 32\nQSS alt : nalt 34\n"
                         : "");
    EXPECT_EQ(rec.getFormat("TUMOR", "AD"), V{"1,2"});  // the lines change no value
  }
  on.store(false);
}

}  // namespace
}  // namespace galvorin
