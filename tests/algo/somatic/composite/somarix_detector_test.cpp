#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "algo/somatic/haplotype/devuroderadu.h"
#include "algo/somatic/composite/somarix.h"
#include "algo/somatic/composite/somarix_area.h"
#include "readdata/stream/io_handle.h"
#include "readdata/vcf/vcf_header.h"
#include "support/sample_inputs.h"

namespace galvorin {
namespace {

using AreaInfo = DAdavoziruruRazoBase::AreaInfo;

// Reads of two samples (group sample indexes 0 and 1) with one likelihood row each.
struct AreaCase {
  ReadGroupRecord tumorGroup, normalGroup;
  std::vector<std::unique_ptr<Read>> reads;
  std::vector<ReadClip> clips;
  std::vector<double> matrix;
  std::vector<int32_t> flags;
  std::vector<Allele> haps;
  std::vector<int> order;

  explicit AreaCase(size_t nHaps) : haps(nHaps) {
    tumorGroup.sampleIndex = 0;
    normalGroup.sampleIndex = 1;
    for (size_t h = 0; h < nHaps; ++h) order.push_back(static_cast<int>(h));
  }
  // A read of the tumor (or normal) whose row is `row`, flag 0x02 when `good`.
  void add(std::vector<double> row, bool good, bool tumor = true) {
    testing_reads::ReadSpec s;
    s.cigar = "10M";
    reads.push_back(testing_reads::makeRead(s));
    reads.back()->readGroup = tumor ? &tumorGroup : &normalGroup;
    ReadClip c;
    c.read = reads.back().get();
    clips.push_back(c);
    matrix.insert(matrix.end(), row.begin(), row.end());
    flags.push_back(good ? 0x03 : 0x01);
  }
  // `n` good reads that fit haplotype h best.
  void fit(size_t h, int n, bool tumor = true) {
    for (int i = 0; i < n; ++i) {
      std::vector<double> row(haps.size(), -5.0);
      row[h] = -1.0;
      add(row, true, tumor);
    }
  }
  bool run(AreaInfo& info, bool tumor = true, bool normal = true) {
    return calc_area_info(haps, order, matrix, clips, flags, info, tumor, normal, false, 0);
  }
};

TEST(SomarixArea, EntropyAndCounts) {
  {
    AreaCase c(2);
    c.fit(0, 5);
    c.fit(1, 5);
    AreaInfo info;
    ASSERT_TRUE(c.run(info));
    EXPECT_EQ(info.tot_read_cnt, 10);
    EXPECT_EQ(info.diploid_read_cnt, 10);
    EXPECT_EQ(info.poor_read_cnt, 0);
    EXPECT_EQ(info.hap_cnt, 2);
    EXPECT_NEAR(info.entropy, std::log(2.0), 1e-12);
    EXPECT_EQ(areaInfoLine("c1", 99, 200, info), "c1\t100\t200\t10\t10\t0\t1.000000\t0.000000\t0.693147\t2\t0\n");
  }
  {
    // 6/3/1 and two poor reads: the two largest make the diploid count, each poor
    // read is a class of its own.
    AreaCase c(3);
    c.fit(0, 6);
    c.fit(1, 3);
    c.fit(2, 1);
    c.add({-9, -9, -9}, false);
    c.add({-9, -9, -9}, false);
    AreaInfo info;
    ASSERT_TRUE(c.run(info));
    EXPECT_EQ(info.tot_read_cnt, 12);
    EXPECT_EQ(info.poor_read_cnt, 2);
    EXPECT_EQ(info.diploid_read_cnt, 9);
    const double t = 1.0 / 12;
    const double want = -(0.5 * std::log(0.5) + 0.25 * std::log(0.25) + t * std::log(t)) + 2 * (-t * std::log(t));
    EXPECT_NEAR(info.entropy, want, 1e-12);
  }
}

TEST(SomarixArea, TiesSamplesAndUnusableReads) {
  {
    // Within 1e-6 the haplotype earlier in the order (the higher-scored) wins; by more
    // it is the better one.
    AreaCase c(2);
    c.order = {1, 0};
    c.add({-1.0, -1.0 + 5e-7}, true);
    c.add({-1.0 + 5e-7, -1.0}, true);
    c.add({-1.0 + 5e-6, -1.0}, true);
    AreaInfo info;
    ASSERT_TRUE(c.run(info));
    // Two for haplotype 1, one for haplotype 0: -(2/3 ln 2/3 + 1/3 ln 1/3).
    EXPECT_NEAR(info.entropy, -(2.0 / 3 * std::log(2.0 / 3) + 1.0 / 3 * std::log(1.0 / 3)), 1e-12);
  }
  {
    // NaN rows count for nothing; a region without counted reads leaves the record.
    AreaCase c(2);
    c.add({std::nan(""), -1.0}, true);
    AreaInfo info;
    info.hap_cnt = 77;
    EXPECT_FALSE(c.run(info));
    EXPECT_EQ(info.hap_cnt, 77);
    EXPECT_EQ(info.tot_read_cnt, 0);
  }
  {
    // Tumor only and normal only.
    AreaCase c(2);
    c.fit(0, 4, true);
    c.fit(1, 2, false);
    AreaInfo t, n;
    ASSERT_TRUE(c.run(t, true, false));
    ASSERT_TRUE(c.run(n, false, true));
    EXPECT_EQ(t.tot_read_cnt, 4);
    EXPECT_EQ(t.entropy, 0.0);
    EXPECT_EQ(n.tot_read_cnt, 2);
  }
}

// Somarix made in-process on a tiny BAM whose read groups carry the given samples.
struct Made : testing_support::MadeAlgo<Somarix> {
  Made(const testing_support::SampleInputs* in, std::vector<std::string> args)
      : MadeAlgo(in, prefixed(std::move(args))) {}
  static std::vector<std::string> prefixed(std::vector<std::string> args) {
    args.insert(args.begin(), "Somarix");
    return args;
  }
};

TEST(SomarixDetector, SampleChecks) {
  using testing_support::SampleInputs;
  const SampleInputs pair({"TUMOR", "NORMAL"});
  const SampleInputs three({"TUMOR", "NORMAL", "OTHER"});
  const SampleInputs twoTumorGroups({"TUMOR", "TUMOR"});
  const std::string out = pair.dir.path() + "/o.vcf.gz";
  const std::vector<std::string> sv = {"--disable_detector", "sv"};
  struct Case {
    const SampleInputs* in;
    std::vector<std::string> args;
    std::string error;  // empty: accepted
  } cases[] = {
      {&pair, {"--normal_sample", "NORMAL"}, "Somarix: tumor sample SM tag \"\" is not present in the bam file"},
      {&pair, {"--tumor_sample", "T2"}, "Somarix: tumor sample SM tag \"T2\" is not present in the bam file"},
      {&pair,
       {"--tumor_sample", "TUMOR", "--normal_sample", "N2"},
       "Somarix: normal sample SM tag \"N2\" is not present in the bam file"},
      {&three,
       {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"},
       "Somarix: the input bam file has SM tags that are not being used"},
      {&pair, {"--tumor_sample", "TUMOR"}, "Somarix: the input bam file has SM tags that are not being used"},
      {&twoTumorGroups, {"--tumor_sample", "TUMOR"}, ""},
      {&pair, {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = sv;
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(out);
    Made m(c.in, args);
    EXPECT_EQ(m.error, c.error) << args[2];
    if (c.error.empty()) {
      ASSERT_NE(m.algo, nullptr);
      ASSERT_NE(m.algo->snvDetector(), nullptr);
      EXPECT_EQ(m.algo->snvDetector()->tumorIndex, 0);
    }
  }
}

// The driver may cut shards finer only when no output depends on the cut: the SV
// evidence windows move with it, so only a run without the SV detector allows it.
TEST(SomarixDetector, ShardIndependentOnlyWithoutSvDetector) {
  using testing_support::SampleInputs;
  const SampleInputs pair({"TUMOR", "NORMAL"});
  const std::string out = pair.dir.path() + "/o.vcf.gz";
  struct Case {
    std::vector<std::string> args;
    bool independent;
  } cases[] = {
      {{}, false},
      {{"--syn_mode"}, false},
      {{"--disable_detector", "snv_indel"}, false},
      {{"--disable_detector", "sv"}, true},
      {{"--disable_detector", "sv", "--syn_mode"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(out);
    Made m(&pair, args);
    ASSERT_EQ(m.error, "") << testing::PrintToString(c.args);
    ASSERT_NE(m.algo, nullptr);
    EXPECT_EQ(m.algo->shardIndependent(), c.independent) << testing::PrintToString(c.args);
  }
}

std::string headerText(const std::string& path) {
  std::unique_ptr<IOHandle> in(IOHandle::open_compressed(path.c_str(), "r"));
  std::string text;
  char buf[4096];
  for (int64_t n; in && (n = in->read(buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

// Debug loci come from dbgloc at construction ("*" meets everything, pieces that are
// no region are skipped); a given-alleles file must match the reference's contigs.
TEST(SomarixDetector, DebugLociAndGivenContigs) {
  using testing_support::SampleInputs;
  const SampleInputs in({"TUMOR"});
  const std::string out = in.dir.path() + "/d.vcf.gz";
  const std::vector<std::string> args = {"--disable_detector", "sv", "--tumor_sample", "TUMOR", out};
  setenv("dbgloc", "c1:1000-2000,c2,no:such:x:y#6", 1);
  {
    Made m(&in, args);
    ASSERT_EQ(m.error, "");
    const somatic::DebugLocations& d = DAdavoziruruRazoBase::debugLocations();
    EXPECT_EQ(d.flags, 6);
    EXPECT_EQ(d.lookup("c1", 1500, 1501), 6);
    EXPECT_EQ(d.lookup("c1", 10, 20), 0);
    EXPECT_EQ(d.lookup("c2", 5, 6), 6);
  }
  setenv("dbgloc", "*", 1);
  {
    Made m(&in, args);
    ASSERT_EQ(m.error, "");
    EXPECT_EQ(DAdavoziruruRazoBase::debugLocations().flags, 1);
    EXPECT_EQ(DAdavoziruruRazoBase::debugLocations().lookup("zz", 0, 1), 1);
  }
  unsetenv("dbgloc");
  {
    // The output file size metric: -1 for an output that is not there.
    Made m(&in, args);
    JobMetrics metrics;
    m.algo->reportMetrics(metrics);
    EXPECT_EQ(metrics["output file size"], std::list<std::string>{"-1"});
  }

  const std::string given = in.dir.path() + "/given.vcf";
  std::FILE* f = std::fopen(given.c_str(), "w");
  std::fputs("##fileformat=VCFv4.2\n##contig=<ID=c1,length=99>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
             "c1\t5\t.\tA\tC\t.\t.\t.\n",
             f);
  std::fclose(f);
  ASSERT_EQ(std::system(("bgzip -f " + given + " && tabix -p vcf " + given + ".gz").c_str()), 0);
  Made bad(&in, {"--tumor_sample", "TUMOR", "--given", given + ".gz", out});
  EXPECT_EQ(bad.error, "Somarix: contigs in vcf " + given + ".gz are not compatible with the reference");
}

// Prepare writes the header; the tumor column comes first whatever the read-group
// order, and the syn rows appear in modes 3 and 4 only.
TEST(SomarixDetector, HeaderColumnsAndSynRows) {
  using testing_support::SampleInputs;
  const SampleInputs normalFirst({"NORMAL", "TUMOR"});
  struct Case {
    const char* syndbgmode;  // null: unset
    bool synRows;
  } cases[] = {{nullptr, false}, {"2", false}, {"0x3", true}, {"4", true}};
  for (const Case& c : cases) {
    if (c.syndbgmode)
      setenv("syndbgmode", c.syndbgmode, 1);
    else
      unsetenv("syndbgmode");
    const std::string out = normalFirst.dir.path() + "/h.vcf";
    Made m(&normalFirst, {"--disable_detector", "sv", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL",
                          "--phasing", "0", "--ann_entropy", out});
    unsetenv("syndbgmode");
    ASSERT_EQ(m.error, "");
    DAdavoziruruRazo* d = m.algo->snvDetector();
    EXPECT_EQ(d->tumorIndex, 1);
    EXPECT_EQ(d->normalIndex, 0);
    m.algo->prepare();
    EXPECT_EQ(d->samples, (std::vector<std::string>{"TUMOR", "NORMAL"}));
    EXPECT_EQ(d->columnToSample, (std::vector<int>{1, 0}));
    EXPECT_EQ(d->sampleToColumn, (std::vector<int>{1, 0}));
    EXPECT_EQ(d->formatAnnotations.count("PID"), 0u);
    EXPECT_EQ(d->trim.snvPadding, 50);
    EXPECT_TRUE(d->trim.eventBoundaries && d->trim.widenByDeletions);
    m.algo->finish();
    const std::string h = headerText(out);
    EXPECT_NE(h.find("\tFORMAT\tTUMOR\tNORMAL\n"), std::string::npos) << h;
    int filters = 0;
    for (size_t at = h.find("##FILTER="); at != std::string::npos; at = h.find("##FILTER=", at + 1)) ++filters;
    EXPECT_EQ(filters, 11);
    for (const char* row : {"##INFO=<ID=TLOD,Number=1,Type=Float,Description=\"Tumor LOD score\">",
                            "##INFO=<ID=PV2,Number=1,Type=Float,Description=\"Fisher's exact test p-value for "
                            "high-confidence reads\">",
                            "##FORMAT=<ID=HENTROPY,Number=1,Type=Float,Description=\"Haplotype entropy in active "
                            "region\">",
                            "##FILTER=<ID=low_t_alt_frac,Description=\"Site filtered due to low alt allele fraction\">"})
      EXPECT_NE(h.find(row), std::string::npos) << row;
    EXPECT_EQ(h.find("ID=TLODLOWMQ") != std::string::npos, c.synRows) << (c.syndbgmode ? c.syndbgmode : "unset");
    EXPECT_EQ(h.find("ID=PVLOWMQ2") != std::string::npos, c.synRows);
  }
}

// The shard start: the read window [start - 100, end + 700) held to the contig, and
// the area-info shard file that merge appends and removes.
TEST(SomarixDetector, ShardWindowAndAreaInfo) {
  using testing_support::SampleInputs;
  const SampleInputs in({"TUMOR"});
  const std::string out = in.dir.path() + "/w.vcf.gz";
  const std::string area = in.dir.path() + "/area.txt";
  Made m(&in, {"--disable_detector", "sv", "--tumor_sample", "TUMOR", "--area_info", area, out});
  ASSERT_EQ(m.error, "");
  m.algo->prepare();
  Contig c1;
  c1.name = "c1";
  c1.length = 2000;
  struct Case {
    Locus start, end, wantStart, wantEnd;
  } cases[] = {{50, 1000, 0, 1700}, {500, 1000, 400, 1700}, {1000, 1700, 900, 2000}};
  RunContext walker = m.ctx;
  walker.contig = &c1;
  std::unique_ptr<Algo::Engine> engine(m.algo->createEngine(&walker, 0));
  auto* e = static_cast<Somarix::Engine*>(engine.get());
  ASSERT_NE(e->snvEngine(), nullptr);
  EXPECT_EQ(e->svEngine(), nullptr);
  int seq = 0;
  for (const Case& c : cases) {
    walker.shard = Shard{"c1", c.start, c.end, 0, seq++, nullptr};
    e->beginShard();
    EXPECT_EQ(e->start, c.wantStart) << c.start;
    EXPECT_EQ(e->end, c.wantEnd) << c.start;
    EXPECT_EQ(e->snvEngine()->lastRegionStart, c.start);
    DAdavoziruruRazoBase::AreaInfo info;
    info.tot_read_cnt = 4;
    info.diploid_read_cnt = 3;
    info.poor_read_cnt = 1;
    info.hap_cnt = 2;
    e->snvEngine()->writeAreaInfo("c1", c.start, c.start + 10, info);
    // Without reads nothing is active: once detection has covered the whole shard, no
    // read before its end is needed any more.
    e->process(c.start, c.end);
    EXPECT_EQ(e->start, c.end);
    EXPECT_EQ(e->end, c.wantEnd);
    std::unique_ptr<Algo::Result> r(e->endShard());
    m.algo->merge(walker.shard, r.release(), 0);
  }
  engine.reset();
  m.algo->finish();
  std::ifstream f(area);
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_EQ(s.str(), std::string(devu::kAreaHeader) +
                         "c1\t51\t60\t4\t3\t1\t0.750000\t0.250000\t0.000000\t2\t0\n"
                         "c1\t501\t510\t4\t3\t1\t0.750000\t0.250000\t0.000000\t2\t0\n"
                         "c1\t1001\t1010\t4\t3\t1\t0.750000\t0.250000\t0.000000\t2\t0\n");
  // The output is a VCF with the header alone (no reads, no calls) and its index.
  EXPECT_NE(headerText(out).find("#CHROM\tPOS"), std::string::npos);
  EXPECT_GE(IOHandle::file_size((out + ".tbi").c_str()), 0);
}

// A failed write of the area-info file shows at its close in finish: an error of the
// run, never a silently short file.
TEST(SomarixDetector, AreaInfoCloseFailureIsAnError) {
  using testing_support::SampleInputs;
  const SampleInputs in({"TUMOR"});
  Made m(&in, {"--disable_detector", "sv", "--tumor_sample", "TUMOR", "--area_info", "/dev/full",
               in.dir.path() + "/f.vcf.gz"});
  ASSERT_EQ(m.error, "");
  m.algo->prepare();
  std::string error;
  try {
    m.algo->finish();
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "Error: Somarix: Failed to close file /dev/full: No space left on device\n");
}

}  // namespace
}  // namespace galvorin
