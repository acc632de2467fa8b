// The pileup caller's indels end to end on hand-built reads: which CIGAR indels become
// candidates (support, coverage share, the 80-base margins, truncated insertions, an
// insertion followed by a deletion, non-ACGT bases, short inserts, mapping quality),
// how a site's alleles are cut back for the record, and the two rules that drop a
// site or keep an empty read row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/driver_run.h"
#include "support/read_fixtures.h"
#include "support/temp_dir.h"
#include "support/vcf_test_util.h"

namespace galvorin {
namespace {

using testing_driver::DriverRun;
using testing_driver::runDriver;
using testing_support::TempDir;

constexpr int kContigLength = 2000;

// A fixed pseudo-random reference without long repeats.
std::string makeReference() {
  std::string s;
  uint32_t x = 12345;
  for (int i = 0; i < kContigLength; ++i) {
    x = x * 1103515245u + 12345u;
    s += "ACGT"[(x >> 16) & 3];
  }
  return s;
}

const std::string& reference() {
  static const std::string ref = makeReference();
  return ref;
}

// One SAM read: bases follow the reference through the CIGAR (M takes reference bases,
// D skips them, I takes `inserted`, S takes `clipped` in order, 'A's past its end); quals
// 40 unless given.
struct SamRead {
  std::string name;
  int pos;  // 0-based
  std::string cigar;
  std::string inserted{};
  std::string sample = "S1";
  int mapq = 60;
  int flag = 0;
  int matePos = -1;  // 0-based
  int isize = 0;
  std::string quals{};
  std::string clipped{};
  std::string lead{};  // replaces the first bases of the read
};

std::string readBases(const SamRead& r) {
  std::string out;
  int ref = r.pos;
  size_t ins = 0, clip = 0;
  std::istringstream in(r.cigar);
  int n;
  char op;
  while (in >> n >> op) {
    if (op == 'M') out += reference().substr(ref, n), ref += n;
    else if (op == 'D') ref += n;
    else if (op == 'I') out += r.inserted.substr(ins, n), ins += n;
    else if (op == 'S') {
      for (int i = 0; i < n; ++i, ++clip) out += clip < r.clipped.size() ? r.clipped[clip] : 'A';
    }
  }
  out.replace(0, std::min(r.lead.size(), out.size()), r.lead.substr(0, out.size()));
  return out;
}

std::string samLine(const SamRead& r) {
  const std::string bases = readBases(r);
  std::ostringstream line;
  line << r.name << '\t' << r.flag << "\tc1\t" << r.pos + 1 << '\t' << r.mapq << '\t' << r.cigar << '\t'
       << (r.matePos >= 0 ? "=" : "*") << '\t' << r.matePos + 1 << '\t' << r.isize << '\t' << bases << '\t'
       << (r.quals.empty() ? std::string(bases.size(), 'I') : r.quals) << "\tRG:Z:" << r.sample << '\n';
  return line.str();
}

// `n` copies of a read shape, names unique, every other one one base further right.
void addReads(std::vector<SamRead>& reads, int n, SamRead shape) {
  for (int i = 0; i < n; ++i) {
    SamRead r = shape;
    r.name = shape.name + std::to_string(reads.size());
    reads.push_back(r);
  }
}

// Reference reads 100M over `anchor`, starting 30 to 60 bases before it.
void addRefReads(std::vector<SamRead>& reads, int n, int anchor, const std::string& sample = "S1") {
  for (int i = 0; i < n; ++i) {
    SamRead r;
    r.name = "ref" + std::to_string(reads.size());
    r.pos = anchor - 30 - (i * 7) % 31;
    r.cigar = "100M";
    r.sample = sample;
    reads.push_back(r);
  }
}

struct Record {
  int pos;  // 1-based
  std::string ref, alt, qual;
  std::vector<std::string> samples;  // the sample columns
};

struct CallRun {
  int status = -1;
  std::string err;
  std::vector<Record> records;
  const Record* at(int pos1) const {
    for (const Record& r : records)
      if (r.pos == pos1) return &r;
    return nullptr;
  }
};

// Writes the reference and the reads (two samples), runs the caller, reads its VCF.
// With `given` (VCF body lines), the sites are given in a bgzipped, indexed VCF.
CallRun callIndels(const std::vector<SamRead>& reads, const std::vector<std::string>& extra = {},
                   const std::string& given = "") {
  TempDir dir;
  const std::string fa = dir.path() + "/ref.fa";
  {
    std::ofstream out(fa);
    out << ">c1\n";
    for (size_t i = 0; i < reference().size(); i += 60) out << reference().substr(i, 60) << '\n';
  }
  vcftest::run("samtools faidx " + fa);
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:" + std::to_string(kContigLength) +
                    "\n@RG\tID:S1\tSM:S1\n@RG\tID:S2\tSM:S2\n";
  std::vector<SamRead> sorted = reads;
  std::stable_sort(sorted.begin(), sorted.end(), [](const SamRead& x, const SamRead& y) { return x.pos < y.pos; });
  for (const SamRead& r : sorted) sam += samLine(r);
  const std::string bam = testing_reads::writeSamAsBam(dir.path(), "in", sam);
  const std::string vcf = dir.path() + "/out.vcf";
  std::vector<std::string> args = {"-t", "2", "-r", fa, "-i", bam, "--algo", "Vudazered", "--var_type", "indel"};
  args.insert(args.end(), extra.begin(), extra.end());
  if (!given.empty()) {
    const std::string path = dir.path() + "/given.vcf";
    std::ofstream(path) << "##fileformat=VCFv4.2\n##contig=<ID=c1,length=" << kContigLength
                        << ">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                        << given;
    vcftest::run("bgzip -f " + path + " && tabix -p vcf " + path + ".gz");
    args.push_back("--given");
    args.push_back(path + ".gz");
  }
  args.push_back(vcf);
  const DriverRun d = runDriver(args);
  CallRun run;
  run.status = d.status;
  run.err = d.err;
  std::ifstream in(vcf);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::istringstream cols(line);
    for (std::string c; std::getline(cols, c, '\t');) f.push_back(c);
    if (f.size() < 10) continue;
    Record r{std::stoi(f[1]), f[3], f[4], f[5], {}};
    for (size_t i = 9; i < f.size(); ++i) r.samples.push_back(f[i]);
    run.records.push_back(r);
  }
  return run;
}

std::string refAt(int pos0, int n) { return reference().substr(pos0, n); }

// Candidate selection: each case builds the reads around one anchor and states the
// record it must give there (empty REF: no record at the anchor).
TEST(VudazeredIndelTest, CandidateTable) {
  struct Case {
    std::string what;
    int anchor;  // 0-based
    std::vector<SamRead> reads;
    std::string ref, alt;  // the record at the anchor
  };
  std::vector<Case> cases;
  const int a = 500;
  auto del2 = [&](int n, const std::string& sample = "S1") {
    std::vector<SamRead> r;
    addReads(r, n, SamRead{"d", a - 49, "50M2D50M", "", sample});
    return r;
  };
  {
    Case c{"a 2-base deletion in 4 reads", a, del2(4), "", ""};
    addRefReads(c.reads, 12, a);
    cases.push_back(c);
  }
  {
    Case c{"in 5 reads of 20 covering", a, del2(5), refAt(a, 3), refAt(a, 1)};
    addRefReads(c.reads, 15, a);
    cases.push_back(c);
  }
  {
    Case c{"in 5 reads of 21 covering", a, del2(5), "", ""};
    addRefReads(c.reads, 16, a);
    cases.push_back(c);
  }
  {
    // The share is per sample: 16 reference reads of another sample do not dilute it.
    Case c{"in 5 of 5 reads of S1 beside 16 of S2", a, del2(5), refAt(a, 3), refAt(a, 1)};
    addRefReads(c.reads, 16, a, "S2");
    cases.push_back(c);
  }
  {
    // Support is counted over all samples once each sample passes its share.
    Case c{"4 reads of S1 and 4 of S2", a, del2(4), refAt(a, 3), refAt(a, 1)};
    for (SamRead& r : del2(4, "S2")) c.reads.push_back(r);
    cases.push_back(c);
  }
  {
    std::vector<SamRead> r;
    addReads(r, 8, SamRead{"q", a - 49, "50M2D50M", "", "S1", 16});
    Case c{"mapping quality 16 < 17", a, r, "", ""};
    cases.push_back(c);
  }
  {
    // 50M2I3D48M: the insertion next to a deletion adds no allele, the deletion does;
    // so "GG" has the support of the 4 plain insertion reads only.
    std::vector<SamRead> r;
    addReads(r, 8, SamRead{"id", a - 49, "50M2I3D48M", "GG"});
    addReads(r, 4, SamRead{"gg", a - 59, "60M2I40M", "GG"});
    Case c{"50M2I3D48M", a, r, refAt(a, 4), refAt(a, 1)};
    cases.push_back(c);
  }
  {
    std::vector<SamRead> r;
    addReads(r, 8, SamRead{"n", a - 49, "50M3I50M", "ANC"});
    Case c{"an insertion with N", a, r, "", ""};
    cases.push_back(c);
  }
  {
    std::vector<SamRead> r;
    addReads(r, 8, SamRead{"i", a - 49, "50M3I50M", "ATC"});
    Case c{"an insertion of ATC", a, r, refAt(a, 1), refAt(a, 1) + "ATC"};
    cases.push_back(c);
  }
  {
    // Three reads show "ACG"; two stop inside it after "AC" and come later in the
    // list: they add to "ACG", which reaches 5.
    std::vector<SamRead> r;
    addReads(r, 3, SamRead{"full", a - 69, "70M3I30M", "ACG"});
    addReads(r, 2, SamRead{"cut", a - 39, "40M2I", "AC"});
    Case c{"AC joining ACG", a, r, refAt(a, 1), refAt(a, 1) + "ACG"};
    addRefReads(c.reads, 5, a);
    cases.push_back(c);
  }
  {
    // The truncated reads first: "AC" is an allele of its own when "ACG" is not yet
    // there, and neither reaches 5.
    std::vector<SamRead> r;
    addReads(r, 2, SamRead{"cut", a - 69, "70M2I", "AC"});
    addReads(r, 3, SamRead{"full", a - 39, "40M3I60M", "ACG"});
    Case c{"AC before ACG", a, r, "", ""};
    addRefReads(c.reads, 5, a);
    cases.push_back(c);
  }
  {
    // The indel right at the window start (after a soft clip) is not an event.
    std::vector<SamRead> r;
    addReads(r, 8, SamRead{"s", a + 1, "20S2I78M", "GG"});
    Case c{"insertion after a soft clip", a, r, "", ""};
    cases.push_back(c);
  }
  {
    // A forward read of a short insert (80) stops being usable after its 80th base.
    std::vector<SamRead> r;
    addReads(r, 8, SamRead{"short", a - 84, "85M2D15M", "", "S1", 60, 0x1 | 0x20 | 0x40, a - 104, 80});
    Case c{"insert 80, deletion at base 86", a, r, "", ""};
    cases.push_back(c);
    std::vector<SamRead> u;
    addReads(u, 8, SamRead{"long", a - 84, "85M2D15M", "", "S1", 60, 0x1 | 0x20 | 0x40, a - 104, 300});
    cases.push_back(Case{"insert 300, deletion at base 86", a, u, refAt(a, 3), refAt(a, 1)});
  }
  {
    std::vector<SamRead> r;
    addReads(r, 8, SamRead{"near", 31, "30M2D50M"});
    cases.push_back(Case{"anchor 60", 60, r, "", ""});
    std::vector<SamRead> q;
    addReads(q, 8, SamRead{"near", 30, "50M2D50M"});
    cases.push_back(Case{"anchor 79", 79, q, "", ""});
    std::vector<SamRead> u;
    addReads(u, 8, SamRead{"ok", 31, "50M2D50M"});
    cases.push_back(Case{"anchor 80", 80, u, refAt(80, 3), refAt(80, 1)});
    std::vector<SamRead> v;
    addReads(v, 8, SamRead{"end", kContigLength - 129, "50M2D50M"});
    cases.push_back(Case{"anchor 80 bases before the contig end", kContigLength - 80, v, "", ""});
    std::vector<SamRead> w;
    addReads(w, 8, SamRead{"end", kContigLength - 130, "50M2D50M"});
    cases.push_back(Case{"anchor 81 bases before the contig end", kContigLength - 81, w, refAt(kContigLength - 81, 3),
                         refAt(kContigLength - 81, 1)});
  }
  {
    // Reads that end too close past the anchor to show a 10-base insertion, or that the
    // aligner clipped there, say nothing against it: 5 of the 5 reads that could show
    // it do. The 16 reads that can show it and do not still dilute it below a quarter.
    const std::string ins10 = "GATTACAGTC";
    std::vector<SamRead> r;
    addReads(r, 5, SamRead{"i10", a - 49, "50M10I50M", ins10});
    addReads(r, 16, SamRead{"short", a - 60, "66M"});
    cases.push_back(
        Case{"insertion beside 16 reads ending 5 bases past it", a, r, refAt(a, 1), refAt(a, 1) + ins10});
    std::vector<SamRead> u;
    addReads(u, 5, SamRead{"d2", a - 49, "50M2D50M"});
    addReads(u, 16, SamRead{"clip", a - 60, "61M20S"});
    cases.push_back(Case{"deletion beside 16 reads clipped at it", a, u, refAt(a, 3), refAt(a, 1)});
    std::vector<SamRead> v;
    addReads(v, 5, SamRead{"i10", a - 49, "50M10I50M", ins10});
    addRefReads(v, 16, a);
    cases.push_back(Case{"insertion in 5 of 21 reads that show it", a, v, "", ""});
  }
  {
    // A 1-base indel at the start of the reference's TTTTTT at 1197..1202 can sit
    // anywhere in the run: reads that end inside it (or less than 2 bases past it) look
    // alike with and without the indel and do not count against it.
    const int h = 1196;
    std::vector<SamRead> r;
    addReads(r, 5, SamRead{"d1", h - 49, "50M1D50M"});
    addReads(r, 16, SamRead{"inrun", h - 59, "64M"});
    cases.push_back(Case{"deletion in a run beside 16 reads ending in it", h, r, refAt(h, 2), refAt(h, 1)});
    std::vector<SamRead> u;
    addReads(u, 5, SamRead{"i1", h - 49, "50M1I50M", "T"});
    addReads(u, 16, SamRead{"inrun", h - 59, "64M"});
    cases.push_back(Case{"insertion in a run beside 16 reads ending in it", h, u, refAt(h, 1), refAt(h, 1) + "T"});
    std::vector<SamRead> v;
    addReads(v, 5, SamRead{"d1", h - 49, "50M1D50M"});
    addReads(v, 16, SamRead{"past", h - 59, "70M"});
    cases.push_back(Case{"deletion in a run beside 16 reads past it", h, v, "", ""});
  }
  {
    // Two reads show the insertion in their CIGAR; three more were clipped where it
    // starts (at their end) or ends (at their start) and spell it in their clipped
    // bases: together 5. Clips of other bases add nothing.
    const std::string ins = "TTGACCAGTTCAGG";
    std::vector<SamRead> r;
    addReads(r, 2, SamRead{"i", a - 49, "50M14I50M", ins});
    addRefReads(r, 4, a);
    SamRead tail{"tail", a - 79, "80M20S"};
    tail.clipped = ins + refAt(a + 1, 6);
    addReads(r, 2, tail);
    SamRead head{"head", a + 1, "20S80M"};
    head.clipped = refAt(a - 5, 6) + ins;
    addReads(r, 1, head);
    cases.push_back(Case{"insertion in 2 CIGARs and 3 clips", a, r, refAt(a, 1), refAt(a, 1) + ins});
    std::vector<SamRead> u;
    addReads(u, 2, SamRead{"i", a - 49, "50M14I50M", ins});
    addRefReads(u, 4, a);
    addReads(u, 3, SamRead{"tail", a - 79, "80M20S"});
    cases.push_back(Case{"insertion in 2 CIGARs and 3 clips of other bases", a, u, "", ""});
    // A deletion of 3: a clip at a read's end reads on after the deleted bases, a clip
    // at a read's start ends at the anchor.
    std::vector<SamRead> d;
    addReads(d, 2, SamRead{"d", a - 49, "50M3D50M"});
    SamRead dtail{"dtail", a - 79, "80M12S"};
    dtail.clipped = refAt(a + 4, 12);
    addReads(d, 2, dtail);
    SamRead dhead{"dhead", a + 4, "12S80M"};
    dhead.clipped = refAt(a - 11, 12);
    addReads(d, 1, dhead);
    cases.push_back(Case{"deletion in 2 CIGARs and 3 clips", a, d, refAt(a, 4), refAt(a, 1)});
  }
  for (const Case& c : cases) {
    const CallRun run = callIndels(c.reads);
    ASSERT_EQ(run.status, 0) << c.what << "\n" << run.err;
    const Record* r = run.at(c.anchor + 1);
    if (c.ref.empty()) {
      EXPECT_TRUE(run.records.empty()) << c.what << ": a record at " << run.records[0].pos << " "
                                       << run.records[0].ref << " " << run.records[0].alt;
      continue;
    }
    if (r == nullptr) {
      ADD_FAILURE() << c.what << ": no record at the anchor";
      continue;
    }
    EXPECT_EQ(r->ref, c.ref) << c.what;
    EXPECT_EQ(r->alt, c.alt) << c.what;
    EXPECT_EQ(run.records.size(), 1u) << c.what;
  }
}

// A homozygous 30-base insertion with reads of the insertion haplotype that the aligner
// placed at the anchor with one mismatch (they start with the last inserted base): on the
// insertion haplotype such a read lies 30 bases further on than its locus says, and its
// slices must reach that far, or it counts for the reference and the call turns 0/1.
TEST(VudazeredIndelTest, LongInsertionSlicesReachTheShiftedReads) {
  const int a = 900;
  const std::string ins = "GATTACAGTCCATGGTACCTTGCAGAGTCA";
  ASSERT_NE(ins.back(), refAt(a, 1)[0]);
  std::vector<SamRead> reads;
  addReads(reads, 8, SamRead{"i", a - 49, "50M30I70M", ins});
  SamRead shifted{"shifted", a, "150M"};
  shifted.lead = ins.substr(ins.size() - 1);
  addReads(reads, 4, shifted);
  const CallRun run = callIndels(reads);
  ASSERT_EQ(run.status, 0) << run.err;
  const Record* r = run.at(a + 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->alt, refAt(a, 1) + ins);
  EXPECT_EQ(r->samples[0].substr(0, 3), "1/1") << r->samples[0];
}

// Two candidates at one anchor: REF spans the anchor and the longest deletion, and the
// insertion ALT carries the bases after the anchor that the deletion removes.
TEST(VudazeredIndelTest, DeletionAndInsertionShareOneRecord) {
  const int a = 700;
  std::vector<SamRead> reads;
  addReads(reads, 7, SamRead{"d", a - 49, "50M2D50M"});
  addReads(reads, 7, SamRead{"i", a - 59, "60M1I40M", "T"});
  const CallRun run = callIndels(reads);
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.records.size(), 1u);
  const Record& r = run.records[0];
  EXPECT_EQ(r.pos, a + 1);
  EXPECT_EQ(r.ref, refAt(a, 3));
  // ALTs in the order of their haplotypes' bases (the window ends at 1200, 200 bases
  // past the step): both follow the reference up to the anchor.
  const std::string del = refAt(a, 1), ins = refAt(a, 1) + "T" + refAt(a + 1, 2);
  const bool delFirst = refAt(a + 3, 1200 - (a + 3)) < "T" + refAt(a + 1, 1200 - (a + 1));
  const std::string want = delFirst ? del + "," + ins : ins + "," + del;
  EXPECT_EQ(r.alt, want);
  EXPECT_EQ(r.samples[0].substr(0, 3), "1/2") << r.samples[0];
}

// Reads that cannot be clipped (every base at quality 20 or below) keep rows of zeros,
// and their sample counts as having a likelihood vector: in emit mode "all" a site
// whose reads are all of that kind is still handed to the model and written. A
// 400-base deletion leaves no slice of the window to score once it is taken off: the
// first read that is clipped drops the whole site, whatever the others show.
TEST(VudazeredIndelTest, UnclippedReadsAndReadsWithoutSlice) {
  const int a = 500;
  const std::string flat(100, '5');  // quality 20
  std::vector<SamRead> reads;
  addReads(reads, 6, SamRead{"d", a - 49, "50M400D50M"});
  for (SamRead& r : reads) r.quals = flat;
  const CallRun kept = callIndels(reads, {"--emit_mode", "all"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  ASSERT_EQ(kept.records.size(), 1u);
  EXPECT_EQ(kept.records[0].pos, a + 1);
  EXPECT_EQ(kept.records[0].ref, refAt(a, 401));
  // The model makes it a reference call: the deletion is dropped from the record.
  EXPECT_EQ(kept.records[0].alt, ".");
  EXPECT_EQ(kept.records[0].samples[0].substr(0, 3), "0/0");
  EXPECT_TRUE(callIndels(reads).records.empty());  // flat vectors call nothing

  SamRead good{"good", a - 30, "100M"};
  reads.push_back(good);
  const CallRun dropped = callIndels(reads, {"--emit_mode", "all"});
  ASSERT_EQ(dropped.status, 0) << dropped.err;
  EXPECT_TRUE(dropped.records.empty()) << dropped.records[0].pos;

  // A 300-base deletion: the slices, shortened by it, end before the reads differ from
  // the reference, so nothing is called either.
  std::vector<SamRead> big;
  addReads(big, 8, SamRead{"big", a - 49, "50M300D50M"});
  const CallRun none = callIndels(big);
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_TRUE(none.records.empty()) << none.records[0].pos << " " << none.records[0].ref.size();
}

// A given deletion over reads that cannot be clipped is still genotyped (a QUAL from
// the model); with no read over it at all, emit mode "all" writes it with QUAL missing.
// Given alleles keep their anchor base: REF "AT"-style records stay as given.
TEST(VudazeredIndelTest, GivenDeletionWithFlatAndWithoutReads) {
  const int a = 800;
  const std::string given = "c1\t" + std::to_string(a + 1) + "\t.\t" + refAt(a, 3) + "\t" + refAt(a, 1) + "\t.\tPASS\t.\n";
  std::vector<SamRead> flat;
  addRefReads(flat, 6, a);
  for (SamRead& r : flat) r.quals = std::string(100, '5');
  const CallRun scored = callIndels(flat, {"--emit_mode", "all"}, given);
  ASSERT_EQ(scored.status, 0) << scored.err;
  ASSERT_EQ(scored.records.size(), 1u);
  EXPECT_EQ(scored.records[0].ref, refAt(a, 3));
  EXPECT_EQ(scored.records[0].alt, refAt(a, 1));
  EXPECT_NE(scored.records[0].qual, ".");

  std::vector<SamRead> elsewhere;
  addRefReads(elsewhere, 6, a - 300);
  const CallRun bare = callIndels(elsewhere, {"--emit_mode", "all"}, given);
  ASSERT_EQ(bare.status, 0) << bare.err;
  ASSERT_EQ(bare.records.size(), 1u);
  EXPECT_EQ(bare.records[0].ref, refAt(a, 3));
  EXPECT_EQ(bare.records[0].alt, refAt(a, 1));
  EXPECT_EQ(bare.records[0].qual, ".");

  // Reads carrying it: a call, with the given alleles as they are.
  std::vector<SamRead> carrying;
  addReads(carrying, 8, SamRead{"d", a - 49, "50M2D50M"});
  const CallRun called = callIndels(carrying, {}, given);
  ASSERT_EQ(called.status, 0) << called.err;
  ASSERT_EQ(called.records.size(), 1u);
  EXPECT_EQ(called.records[0].ref + "/" + called.records[0].alt, refAt(a, 3) + "/" + refAt(a, 1));
  EXPECT_EQ(called.records[0].samples[0].substr(0, 3), "1/1") << called.records[0].samples[0];
}

TEST(VudazeredIndelTest, VariantTypeValues) {
  std::vector<SamRead> reads;
  addReads(reads, 8, SamRead{"d", 451, "50M2D50M"});
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--var_type", "both"}, ""},
      {{"--var_type", "ALL"}, ""},
      {{"--var_type", "Indel"}, ""},
      {{"--var_type", "indels"}, "Vudazered: unknown variant type indels"},
      {{"--var_type", ""}, "Vudazered: unknown variant type "},
  };
  for (const Case& c : cases) {
    const CallRun run = callIndels(reads, c.args);
    if (c.error.empty()) {
      ASSERT_EQ(run.status, 0) << c.args[1] << run.err;
      ASSERT_NE(run.at(501), nullptr) << c.args[1];
    } else {
      EXPECT_NE(run.status, 0) << c.args[1];
      EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
      EXPECT_TRUE(run.records.empty());
    }
  }
}

}  // namespace
}  // namespace galvorin
