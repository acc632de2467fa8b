#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <deque>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "algo/qcal/qual_cal_filter.h"
#include "algo/qcal/read_qual_cal.h"
#include "base/coop.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"
#include "support/bam_test_util.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace qcal {
namespace {

using testing_support::errorOf;
using testing_support::TempDir;
using testing_support::writeFile;

// One read group "r": mismatch rows at qualities 20 and 30 (context AC and cycle 5 at
// 30), insertion rows at 45; no deletion row at all.
const char* const kTable =
    "#:GALVORIN_QCAL_TABLE.V1:5\n"
    "#:GALVORIN_QCAL_TABLE:2:2;\n"
    "#:GALVORIN_QCAL_TABLE:Arguments:Recalibration argument collection values used in this run\n"
    "Argument\tValue\n"
    "binary_tag_name\tnull\n"
    "maximum_cycle_value\t500\n"
    "\n"
    "#:GALVORIN_QCAL_TABLE:3:1\n"
    "#:GALVORIN_QCAL_TABLE:Quantized:Quality quantization map\n"
    "QualityScore\tCount\tQuantizedScore\n"
    "0\t0\t77\n"
    "\n"
    "#:GALVORIN_QCAL_TABLE:6:2\n"
    "#:GALVORIN_QCAL_TABLE:RecalTable0:\n"
    "ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors\n"
    "r\tM\t20.0000\t25.0000\t100000\t1000.00\n"
    "r\tI\t40.0000\t45.0000\t100000\t10.00\n"
    "\n"
    "#:GALVORIN_QCAL_TABLE:6:3\n"
    "#:GALVORIN_QCAL_TABLE:RecalTable1:\n"
    "ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors\n"
    "r\t30\tM\t20.00\t50000\t999.00\n"
    "r\t20\tM\t20.00\t50000\t500.00\n"
    "r\t45\tI\t40.00\t100000\t10.00\n"
    "\n"
    "#:GALVORIN_QCAL_TABLE:8:3\n"
    "#:GALVORIN_QCAL_TABLE:RecalTable2:\n"
    "ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\tEmpiricalQuality\tObservations\tErrors\n"
    "r\t30\tAC\tContext\tM\t20.00\t20000\t2000.00\n"
    "r\t30\t5\tCycle\tM\t20.00\t20000\t20.00\n"
    "r\t30\t-7\tCycle\tM\t20.00\t5\t0.00\n"
    "\n";

double emp(int64_t obs, double prior, double errors) { return estimateEmpiricalQuality(obs, 93, prior, errors); }
uint8_t quantized(double x) { return static_cast<uint8_t>(std::max(1.0, std::min(93.0, std::round(x)))); }

struct Fixture {
  TempDir dir;
  std::string path = dir.path() + "/t.txt";
  explicit Fixture(const std::string& text = kTable) { writeFile(path, text); }
};

std::unique_ptr<ReadQualCal> loaded(const std::string& path) {
  std::unique_ptr<ReadQualCal> t(new ReadQualCal(path, false));
  t->init(false);
  EXPECT_EQ(t->findReadGroup("r", "ILLUMINA"), 0);
  return t;
}

// A forward, unpaired read of group `rg` (index 0).
struct TestRead {
  ReadGroupRecord rg;
  bam1_t record;
  std::unique_ptr<BAMRead> read;
  TestRead(const std::string& bases, const std::string& quals, uint16_t flag = 0, bool withBIBD = false) {
    rg.id = "r";
    rg.platform = "ILLUMINA";
    bamtest::RecordSpec spec;
    spec.bases = bases;
    spec.quals = quals;
    spec.flag = flag;
    bamtest::buildRecord(record, spec);
    read.reset(new BAMRead(record, &rg, withBIBD, 0));
  }
  std::string quals() const {
    std::string q;
    for (int i = 0; i < read->length; ++i) q += static_cast<char>(read->quals[i]);
    return q;
  }
};

// The fixture table with one piece of text replaced (which must be there).
std::string tableWith(const std::string& from, const std::string& to) {
  std::string text = kTable;
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("fixture text not found: " + from);
  return text.replace(at, from.size(), to);
}

std::string phred(const std::vector<int>& q) {
  std::string s;
  for (int v : q) s += static_cast<char>(v + 33);
  return s;
}

TEST(ReadQualCalLoad, RowsAsLoadedAndLastRowWins) {
  Fixture f(tableWith("6:3\n#:GALVORIN_QCAL_TABLE:RecalTable1:\nReadGroup\tQualityScore\tEventType\tEmpiricalQuality"
                      "\tObservations\tErrors\nr\t30\tM\t20.00\t50000\t999.00\nr\t20\tM\t20.00\t50000\t500.00",
                      "6:4\n#:GALVORIN_QCAL_TABLE:RecalTable1:\nReadGroup\tQualityScore\tEventType\tEmpiricalQuality"
                      "\tObservations\tErrors\nr\t30\tM\t20.00\t50000\t999.00\nr\t20\tM\t20.00\t7\t0.5\n"
                      "r\t20\tM\t20.00\t50000\t2.5e-8"));
  ReadQualCal t(f.path, true);
  testing::internal::CaptureStderr();
  t.init(false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const QCalDataUnit& u = t.qualityTable.at("r").at(ReadQualCal::M).at(20);
  EXPECT_EQ(u.observations, 50000);  // the second row replaced the first
  EXPECT_EQ(u.errors, 0);            // 2.5e-8 errors are 0.42 units
  EXPECT_EQ(u.reportedQuality, 20.0);
  EXPECT_EQ(t.qualityTable.at("r").at(ReadQualCal::I).count(78), 1u);  // 45 + 33
  EXPECT_EQ(t.seenMinCycle, -7);
  EXPECT_EQ(t.seenMaxCycle, 5);
  EXPECT_EQ(t.dimensions.at("r")[ReadQualCal::M].minQuality, 20);
  EXPECT_EQ(t.dimensions.at("r")[ReadQualCal::M].maxQuality, 30);
  EXPECT_EQ(t.dimensions.at("r")[ReadQualCal::D].minQuality, 255);
  EXPECT_EQ(t.quantizedScore, std::vector<uint8_t>{77});
  // Counts-only: nothing numbered, nothing built.
  EXPECT_TRUE(t.readGroupIndex.empty());
  EXPECT_EQ(t.table(0, 0), nullptr);

  Fixture half(tableWith("r\tI\t40.0000\t45.0000\t100000\t10.00", "r\tI\t40.0000\t45.0000\t100000\t0.5"));
  ReadQualCal h(half.path, true);
  h.init(false);
  EXPECT_EQ(h.readGroupTable.at("r").at(ReadQualCal::I).errors, 8388608);
}

TEST(ReadQualCalLoad, FailureNamesThePath) {
  TempDir dir;
  ReadQualCal t(dir.path() + "/none.txt", false);
  testing::internal::CaptureStderr();
  EXPECT_EQ(errorOf([&] { t.init(true); }), "Error: QualCal failed to load table file " + dir.path() + "/none.txt");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to open file " + dir.path() + "/none.txt"),
            std::string::npos);
}

TEST(ReadQualCalPrepare, TableLayoutAndValues) {
  Fixture f;
  auto t = loaded(f.path);
  // Cycles -7 .. 5 loaded: 13 slots and the unknown one.
  EXPECT_EQ(t->cycleSlots(), 14);
  const int C = t->contextColumns(ReadQualCal::M), S = 14;
  EXPECT_EQ(C, 17);
  const std::vector<uint8_t>* m = t->table(0, ReadQualCal::M);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->size(), static_cast<size_t>((30 - 20 + 2) * C * S + 1));
  EXPECT_EQ(t->table(0, ReadQualCal::D), nullptr);  // no RecalTable0 row
  ASSERT_NE(t->table(0, ReadQualCal::I), nullptr);
  EXPECT_EQ(t->tableRange(0, ReadQualCal::I).minQuality, 78);
  // Loaded counts are released once the tables exist.
  EXPECT_TRUE(t->readGroupTable.empty() && t->qualityTable.empty() && t->cycleTable.empty());

  const double qrg = emp(100000, 25, 1000);
  const double q30 = emp(50000, qrg, 999), q20 = emp(50000, qrg, 500);
  const double dctx = emp(20000, q30, 2000) - q30, dcyc = emp(20000, q30, 20) - q30;
  auto at = [&](int q, int c, int s) { return (*m)[1 + (q - 20) * C * S + c * S + s]; };
  const int ac = 0 + (1 << 2), cycle5 = 5 - (-7), unknown = S - 1, missingContext = 16;
  EXPECT_EQ((*m)[0], quantized(qrg));
  EXPECT_EQ(at(25, 3, 2), quantized(qrg));  // no row for quality 25
  EXPECT_EQ(at(20, 3, 2), quantized(q20));
  EXPECT_EQ(at(30, 3, unknown), quantized(q30));
  EXPECT_EQ(at(30, ac, unknown), quantized(q30 + dctx));
  EXPECT_EQ(at(30, 3, cycle5), quantized(q30 + dcyc));
  EXPECT_EQ(at(30, ac, cycle5), quantized(q30 + dctx + dcyc));
  EXPECT_EQ(at(30, missingContext, cycle5), quantized(q30 + dcyc));
  EXPECT_NE(at(30, ac, cycle5), at(30, 3, unknown));  // the fixture's rows matter
  EXPECT_NE(quantized(q30 + dctx), quantized(q30));

  // The prior override replaces the mismatch read-group prior only.
  Fixture g;
  std::unique_ptr<ReadQualCal> p(new ReadQualCal(g.path, false));
  p->setPriorOverride(5);
  p->init(false);
  EXPECT_EQ((*p->table(0, ReadQualCal::M))[0], quantized(emp(100000, 5, 1000)));
  EXPECT_EQ((*p->table(0, ReadQualCal::I))[0], (*t->table(0, ReadQualCal::I))[0]);
}

TEST(ReadQualCalPrepare, ReadGroupRowsOnly) {
  // Three sections: no quality, context or cycle row. One cycle slot, a one-byte table.
  std::string text = kTable;
  text = text.substr(0, text.find("#:GALVORIN_QCAL_TABLE:6:3")).replace(text.find("V1:5"), 4, "V1:3");
  Fixture f(text);
  auto t = loaded(f.path);
  EXPECT_EQ(t->cycleSlots(), 1);
  ASSERT_NE(t->table(0, ReadQualCal::M), nullptr);
  EXPECT_EQ(t->table(0, ReadQualCal::M)->size(), 1u);
  EXPECT_EQ(t->tableRange(0, ReadQualCal::M).minQuality, 255);
  TestRead r("ACGTACGT", phred({2, 6, 30, 40, 60, 93, 5, 20}));
  ASSERT_TRUE(t->recalibrateRead(*r.read, r.read->quals, nullptr, nullptr, QualTableSlot{0, 0}));
  const char v = static_cast<char>(quantized(emp(100000, 25, 1000)));
  EXPECT_EQ(r.quals(), std::string() + char(2) + v + v + v + v + v + char(5) + v);
}

TEST(ReadQualCalPrepare, PoolTasksBuildTheSameTables) {
  Fixture f;
  auto direct = loaded(f.path);
  ReadQualCal pooled(f.path, false);
  pooled.init(true);
  EXPECT_EQ(pooled.table(0, ReadQualCal::M), nullptr);  // deferred
  thread_coop pool;
  pool.start_workers(3);
  // As the driver runs it: the preparation is itself a pool task that fans out.
  std::future<void> done = submitTask(&pool, [&] { pooled.delayed_init(&pool); });
  done.get();
  pooled.delayed_init(&pool);  // a second call changes nothing
  pool.stop();
  pool.join_workers();
  for (int e = 0; e < 2; ++e) EXPECT_EQ(*pooled.table(0, e), *direct->table(0, e)) << e;
}

TEST(ReadQualCalApply, OneLookupPerBase) {
  Fixture f;
  auto t = loaded(f.path);
  const double qrg = emp(100000, 25, 1000);
  const double q30 = emp(50000, qrg, 999);
  const double dctx = emp(20000, q30, 2000) - q30, dcyc5 = emp(20000, q30, 20) - q30;
  const double qrgI = emp(100000, 45, 10), q45I = emp(100000, qrgI, 10);

  // Forward: base j has cycle j + 1; the context of base 4 is A then C.
  TestRead r("GGGACGGGGG", phred({3, 40, 30, 30, 30, 30, 25, 25, 25, 25}));
  std::string bi(10, 'N'), bd(10, 'N');
  ASSERT_TRUE(t->recalibrateRead(*r.read, r.read->quals, &bi[0], &bd[0], QualTableSlot{0, 0}));
  const std::string q = r.quals();
  EXPECT_EQ(q[0], 3);                                          // below min_qual: kept
  EXPECT_EQ(static_cast<uint8_t>(q[1]), quantized(qrg));       // above the range: read-group value
  EXPECT_EQ(static_cast<uint8_t>(q[2]), quantized(q30));       // no context or cycle row
  EXPECT_EQ(static_cast<uint8_t>(q[4]), quantized(q30 + dctx + dcyc5));
  EXPECT_EQ(static_cast<uint8_t>(q[6]), quantized(qrg));       // quality without a row
  EXPECT_EQ(bi, std::string(10, static_cast<char>(quantized(q45I) + 33)));
  EXPECT_EQ(bd, std::string(10, 'N'));                         // no deletion table

  // Reverse, second of pair: base 3 of 10 has cycle -7.
  TestRead rev("GGGGGGGGGG", phred({30, 30, 30, 30, 30, 30, 30, 30, 30, 30}), 0x1 | 0x80 | 0x10);
  ASSERT_TRUE(t->recalibrateRead(*rev.read, rev.read->quals, nullptr, nullptr, QualTableSlot{0, 0}));
  EXPECT_EQ(static_cast<uint8_t>(rev.quals()[3]), quantized(emp(5, q30, 0)));
  EXPECT_EQ(static_cast<uint8_t>(rev.quals()[2]), quantized(q30));

  // Stored without qualities: every base gets the read-group value.
  TestRead none("ACGT", "");
  ASSERT_TRUE(t->recalibrateRead(*none.read, none.read->quals, nullptr, nullptr, QualTableSlot{0, 0}));
  EXPECT_EQ(none.quals(), std::string(4, static_cast<char>(quantized(qrg))));

  // Not selected, or selected without a platform: nothing changes.
  TestRead same("ACGT", phred({30, 30, 30, 30}));
  EXPECT_FALSE(t->recalibrateRead(*same.read, same.read->quals, nullptr, nullptr, QualTableSlot{0, -1}));
  Fixture g;
  std::unique_ptr<ReadQualCal> noPlatform(new ReadQualCal(g.path, false));
  noPlatform->init(false);
  EXPECT_EQ(noPlatform->findReadGroup("r", "MYSTERY"), -1);
  EXPECT_FALSE(noPlatform->recalibrateRead(*same.read, same.read->quals, nullptr, nullptr, QualTableSlot{0, 0}));
  EXPECT_EQ(same.quals(), std::string(4, 30));

  // A discrete read longer than the cycle limit is refused, naming the limit.
  TestRead longRead(std::string(501, 'A'), std::string(501, '?'));
  EXPECT_NE(errorOf([&] { t->recalibrateRead(*longRead.read, longRead.read->quals, nullptr, nullptr, {0, 0}); })
                .find("cycle 501 exceeding the maximum allowed: 500"),
            std::string::npos);
}

TEST(ReadQualCalApply, StaticLevels) {
  struct Case {
    std::vector<int> levels;
    bool down;
    // {from, to, value}: qualities from..to map to value (-1: keep).
    std::vector<std::array<int, 3>> ranges;
  } cases[] = {
      {{10, 20, 30}, true, {{0, 5, -1}, {6, 9, 6}, {10, 19, 10}, {20, 29, 20}, {30, 93, 30}}},
      {{30, 10, 20}, false, {{0, 5, -1}, {6, 7, 6}, {8, 12, 10}, {13, 22, 20}, {23, 93, 30}}},
      {{2, 10, 20}, true, {{0, 1, -1}, {2, 9, 2}, {10, 19, 10}, {20, 93, 20}}},
      {{17}, false, {{0, 5, -1}, {6, 93, 17}}},
  };
  ReadQualCal t("unused", false);
  for (const Case& c : cases) {
    t.setIdentityQuantization();
    t.applyStaticLevels(c.levels, c.down);
    ASSERT_EQ(t.quantizedScore.size(), 94u);
    for (const auto& r : c.ranges)
      for (int q = r[0]; q <= r[1]; ++q)
        EXPECT_EQ(t.quantizedScore[q], r[2] < 0 ? q : r[2]) << "level " << c.levels[0] << " quality " << q;
  }
  EXPECT_NE(errorOf([&] { t.setStaticLevels({10, 254}); }).find("254"), std::string::npos);
}

TEST(QualCalFilterParse, OptionsAndMessages) {
  struct Case {
    const char* text;
    bool valid;
    int flags;
    const char* message;  // "" = none
  } cases[] = {
      {nullptr, true, 0, ""},
      {"table=t", true, 0, ""},
      {"table=t,indel=FALSE,keep_oq=true", true, kNoIndel | kKeepOQ, ""},
      {"use_oq=true", true, kUseOQ | kRemoveBIBD | kRemoveOQ, ""},
      {"use_oq=true,remove_oq=false,remove_bi_bd=false", true, kUseOQ, ""},
      {"table=t,remove_oq=true", false, kRemoveOQ, "QualCalFilter: remove_oq should be used with use_oq=true\n"},
      {"table=t,use_oq=true", false, kUseOQ | kRemoveBIBD | kRemoveOQ,
       "QualCalFilter: table and use_oq cannot be used together\n"},
      {"prior=3", false, 0, "QualCalFilter: missing param table\n"},
      {"table=t,levels=10/-5/20", false, 0, "QualCalFilter: Negative level -5\n"},
      {"table=t,levels=10/300", false, 0, "QualCalFilter: Level 300 is above 253\n"},
      {"table=t,keep_oq=yes,colour=red", false, 0,
       "QualCalFilter: Unknown param colour\nQualCalFilter: Unknown keep_oq val yes\n"},
  };
  for (const Case& c : cases) {
    QualCalFilter f;
    testing::internal::CaptureStderr();
    EXPECT_EQ(f.parse(c.text), c.valid) << (c.text ? c.text : "(none)");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << (c.text ? c.text : "(none)");
    EXPECT_EQ(f.flags, c.flags) << (c.text ? c.text : "(none)");
  }
  QualCalFilter twice;
  ASSERT_TRUE(twice.parse("table=t,prior=10,levels=10//20,prior=20"));
  EXPECT_EQ(twice.prior, 20.0);
  EXPECT_EQ(twice.levels, (std::vector<int>{10, 0, 20}));
}

TEST(QualCalFilterParse, OptionsReachTheTableOnlyWhenGiven) {
  Fixture f;
  auto build = [&](const char* options) {
    QualCalFilter filter;
    EXPECT_TRUE(filter.parse(options));
    std::unique_ptr<ReadQualCal> t(new ReadQualCal(f.path, false));
    filter.applyOptions(*t);
    t->init(false);
    t->findReadGroup("r", "ILLUMINA");
    return t;
  };
  auto plain = build("table=t");
  EXPECT_EQ(plain->args.priorOverride, -1.0);
  EXPECT_EQ(plain->args.minCorrectedQuality, 6);
  auto given = build("table=t,prior=5,min_qual=31,levels=10/20/30,rounding_down=true");
  EXPECT_EQ(given->args.priorOverride, 5.0);
  EXPECT_EQ(given->args.minCorrectedQuality, 31);
  // Rounding down: a value in 10..19 becomes 10.
  EXPECT_EQ(given->quantizedScore[17], 10);
  // The filter's own rounding_down default (true) does not reach the table.
  auto nearest = build("table=t,levels=10/20/30");
  EXPECT_EQ(nearest->quantizedScore[17], 20);
}

TEST(QualTransformSelect, CoverageConflictsAndWarnings) {
  Fixture f;
  std::deque<ReadGroupRecord> rgs(4);
  const char* ids[] = {"r", "other", "r", "nopl"};
  const char* pls[] = {"ILLUMINA", "ILLUMINA", "MYSTERY", nullptr};
  for (int i = 0; i < 4; ++i) {
    rgs[i].id = ids[i];
    rgs[i].platform = pls[i];
    rgs[i].index = i;
  }
  std::deque<ReadGroupRecord> known(rgs.begin(), rgs.begin() + 2);
  std::unique_ptr<ReadQualCal> a(new ReadQualCal(f.path, false)), b(new ReadQualCal(f.path, false));
  a->init(true);
  b->init(true);

  QualTransform one(known);
  testing::internal::CaptureStderr();
  one.selectTables({a.get()}, {0});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(one.slots()[0].table, 0);
  EXPECT_EQ(one.slots()[0].readGroup, 0);
  EXPECT_EQ(one.slots()[1].table, -1);
  EXPECT_EQ(one.leftAsTheyAre(), std::string(known[1].id) + " (in no table)");
  EXPECT_TRUE(one.needsBIBD(&known[0]));
  EXPECT_FALSE(one.needsBIBD(&known[1]));
  QualTransform noIndel(known);
  noIndel.selectTables({a.get()}, {kNoIndel});
  EXPECT_FALSE(noIndel.needsBIBD(&known[0]));

  std::deque<ReadGroupRecord> unknownOnly(rgs.begin() + 2, rgs.end());
  unknownOnly[0].index = 0;
  unknownOnly[1].index = 1;
  QualTransform unknown(unknownOnly);
  testing::internal::CaptureStderr();
  unknown.selectTables({a.get(), nullptr}, {0, kUseOQ | kRemoveOQ});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: read group r has an unknown platform MYSTERY, quality correction will not be applied\n"
            "Warning: none of the QualCal tables is applicable to the input BAM files\n");
  EXPECT_EQ(unknown.slots()[0].table, -1);
  EXPECT_EQ(unknown.leftAsTheyAre(), "r (unknown platform), nopl (no PL)");
  EXPECT_TRUE(unknown.useOQ());

  QualTransform both(known);
  testing::internal::CaptureStderr();
  EXPECT_EQ(errorOf([&] { both.selectTables({a.get(), b.get()}, {0, 0}); }), "Error: Conflicting QualCal tables");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: read group r is in more than one QualCal tables\n");
}

TEST(QualTransformFilter, KeepAndRestoreOQ) {
  Fixture f;
  std::deque<ReadGroupRecord> rgs(1);
  rgs[0].id = "r";
  rgs[0].platform = "ILLUMINA";
  std::unique_ptr<ReadQualCal> t(new ReadQualCal(f.path, false));
  t->init(true);
  QualTransform keep(rgs);
  keep.selectTables({t.get()}, {kKeepOQ | kNoIndel});
  t->delayed_init(nullptr);
  QualTransform restore(rgs);
  restore.selectTables({nullptr}, {kUseOQ | kRemoveBIBD | kRemoveOQ});

  const std::string in = phred({30, 30, 20, 40});
  TestRead r("ACGT", in);
  r.read->readGroup = &rgs[0];
  Read* kept = keep.filter(r.read.get());
  ASSERT_NE(kept, r.read.get());
  std::unique_ptr<Read> keptOwner(kept);
  EXPECT_NE(TestRead("ACGT", in).quals(), std::string(kept->quals, kept->quals + 4));
  bam1_t rec;
  kept->toBam(rec);
  const uint8_t* oq = bam_find_tag(&rec, "OQ");
  ASSERT_NE(oq, nullptr);
  EXPECT_EQ(std::string(bam_tag_string(oq)), in);
  EXPECT_EQ(bam_find_tag(&rec, "BI"), nullptr);  // indel=false adds nothing

  Read* back = restore.filter(kept);
  ASSERT_NE(back, kept);
  std::unique_ptr<Read> backOwner(back);
  EXPECT_EQ(std::string(back->quals, back->quals + 4), std::string(TestRead("ACGT", in).quals()));
  back->toBam(rec);
  EXPECT_EQ(bam_find_tag(&rec, "OQ"), nullptr);

  // keep_oq on a read that already has OQ: corrected, the old OQ stays.
  TestRead old("ACGT", in);
  bamtest::appendStringTag(old.record, "OQ", "!!!!");
  old.read.reset(new BAMRead(old.record, &rgs[0], false, 0));
  Read* same = keep.filter(old.read.get());
  EXPECT_EQ(same, old.read.get());
  same->toBam(rec);
  EXPECT_EQ(std::string(bam_tag_string(bam_find_tag(&rec, "OQ"))), "!!!!");
  EXPECT_NE(old.quals(), TestRead("ACGT", in).quals());

  // An OQ shorter than the read is a data error naming the read.
  TestRead bad("ACGT", in);
  bamtest::appendStringTag(bad.record, "OQ", "II");
  bad.read.reset(new BAMRead(bad.record, &rgs[0], false, 0));
  EXPECT_EQ(errorOf([&] { delete restore.filter(bad.read.get()); }),
            "Error: Read r1 has an OQ tag of 2 qualities for 4 bases\n");
}

}  // namespace
}  // namespace qcal
}  // namespace galvorin
