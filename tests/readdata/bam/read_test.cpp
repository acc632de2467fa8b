/*
 * Checks what a Read makes of an alignment record. BAMRead keeps its own copy of a bam1_t, exposes
 * its fields, decodes the bases on first use and can add BI and BD strings; toBam turns a read
 * back into a record. A typical test fills a RecordSpec, has buildRecord make the record, appends
 * tags and only then constructs the read, since later changes to the record would not reach the
 * copy. Fields left unset in the spec count too: tests rely on the name r1, position 100 and the
 * ten bases ACGTACGTAC.
 */
#include "readdata/bam/read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/bam/merged_bam_header.h"
#include "support/bam_test_util.h"
#include "support/fake_bam_handle.h"

namespace galvorin {
namespace {

using bamtest::buildRecord;
using bamtest::RecordSpec;

TEST(Read, FieldsComeFromTheRecord) {
  bam1_t r;
  RecordSpec s;
  s.name = "frag7";
  s.flag = 0x1 | 0x20 | 0x40;
  s.pos = 1000;
  s.cigar = "2S6M2I";
  s.mtid = 0;
  s.mpos = 1200;
  s.isize = 250;
  s.quals = "ABCDEFGHIJ";
  buildRecord(r, s);
  BAMRead read(r, nullptr, false, 3);
  EXPECT_STREQ(read.name, "frag7");
  EXPECT_EQ(read.pos, 1000u);
  // Of 2S6M2I only the 6M moves along the reference, so end is 1000 + 6, while all three
  // operations count for the length of 10.
  EXPECT_EQ(read.end, 1006u);
  EXPECT_EQ(read.length, 10);
  EXPECT_EQ(read.nCigar, 3);
  EXPECT_EQ(read.cigarString(), "2S6M2I");
  EXPECT_EQ(read.mateTid, 0);
  EXPECT_EQ(read.matePos, 1200);
  EXPECT_EQ(read.isize, 250);
  EXPECT_EQ(read.inputIndex, 3);
  EXPECT_EQ(read.getQuals()[0], 'A' - 33);
  EXPECT_EQ(read.bases, nullptr);  // decoded on first use only
  EXPECT_EQ(std::string(read.getBases(), 10), "ACGTACGTAC");
  EXPECT_EQ(read.getBases(), read.bases);
  EXPECT_EQ(read.extFlags, 0);
  EXPECT_EQ(read.combinedFlag(), 0x61u);
}

TEST(Read, ExtendedFlagsAndEnd) {
  struct Case {
    const char* what;
    uint16_t flag;
    uint8_t mapq;
    int32_t mtid;
    std::string cigar;
    uint8_t ext;
    // End follows from the default position 100 and the CIGAR: 10M gives 110, and 5M5B5M gives 100
    // + 5 - 5 + 5 = 105 because B steps back. A read without a CIGAR still covers one position and
    // ends at 101. The bad-mate bit needs a paired read, a mapped mate and a different contig
    // together; dropping one of the first two clears it.
    Locus end;
  };
  const Case cases[] = {
      {"plain", 0, 60, -1, "10M", 0, 110},
      {"mapq 255", 0, 255, -1, "10M", extflag::kNoMapQual, 110},
      {"mapq 0", 0, 0, -1, "10M", extflag::kZeroMapQual, 110},
      {"mate on other contig", 0x1, 60, 1, "10M", extflag::kBadMate, 110},
      {"mate unmapped elsewhere", 0x1 | 0x8, 60, 1, "10M", 0, 110},
      {"unpaired, mate elsewhere", 0, 60, 1, "10M", 0, 110},
      {"bad mate and mapq 0", 0x1, 0, 1, "10M", extflag::kBadMate | extflag::kZeroMapQual, 110},
      {"no cigar", 0x4, 60, -1, "*", 0, 101},
      {"back step", 0, 60, -1, "5M5B5M", 0, 105},
  };
  for (const auto& c : cases) {
    bam1_t r;
    RecordSpec s;
    s.flag = c.flag;
    s.mapq = c.mapq;
    s.mtid = c.mtid;
    s.cigar = c.cigar;
    if (c.cigar == "*") s.bases = "ACGTACGTAC";
    buildRecord(r, s);
    BAMRead read(r, nullptr, false, 0);
    EXPECT_EQ(read.extFlags, c.ext) << c.what;
    EXPECT_EQ(read.end, c.end) << c.what;
  }
}

TEST(Read, BIBDAreAddedOnlyWhereMissing) {
  bam1_t r;
  buildRecord(r, RecordSpec{});
  bamtest::appendStringTag(r, "BI", "ABCDEFGHIJ");
  BAMRead read(r, nullptr, true, 0);
  EXPECT_EQ(std::string(read.getBI(), 10), "ABCDEFGHIJ");
  EXPECT_EQ(std::string(read.getBD(), 11), std::string(10, 'N') + '\0');
  // Exactly one BI and one BD now, the BD appended last.
  std::vector<uint8_t*> fields;
  bam_list_tags(&read.record(), fields);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fields[1]), 3), "BDZ");
  EXPECT_GE(read.record().capacity, read.record().dataLength + read.length);
  EXPECT_EQ(std::string(read.getBases(), 10), "ACGTACGTAC");  // room behind the data intact
}

// Reads freed and made again reuse objects and record buffers: every new read must
// still hold exactly its own record, with room for appended BI/BD, whatever size the
// buffer it got had before (sizes around the 64-byte classes and past the largest).
TEST(Read, ReusedReadsHoldOnlyTheirOwnRecord) {
  const int lengths[] = {1, 10, 13, 14, 50, 51, 200, 700, 1500, 3000};
  std::vector<Read*> live;
  for (int round = 0; round < 3; ++round) {
    for (int len : lengths) {
      for (bool bibd : {false, true}) {
        RecordSpec spec;
        spec.name = "q" + std::to_string(round) + "_" + std::to_string(len);
        // Letter and quality change with the round, so bytes left over from an earlier read in a
        // reused buffer would show: len 10 gives G, then T, then A.
        spec.bases = std::string(static_cast<size_t>(len), "ACGT"[(len + round) % 4]);
        spec.quals = std::string(static_cast<size_t>(len), static_cast<char>('#' + round));
        bam1_t r;
        buildRecord(r, spec);
        auto* read = new BAMRead(r, nullptr, bibd, round);
        const bam1_t& got = read->record();
        SCOPED_TRACE(spec.name + (bibd ? " bibd" : ""));
        ASSERT_GE(got.dataLength, r.dataLength);
        EXPECT_EQ(0, std::memcmp(got.data, r.data, static_cast<size_t>(r.dataLength)));
        // BI and BD each take two name bytes, a type byte, len characters and a final zero, so len
        // + 4; for len 10 the record grows by 28 bytes.
        EXPECT_EQ(got.dataLength, bibd ? r.dataLength + 2 * (len + 4) : r.dataLength);
        EXPECT_GE(got.capacity, got.dataLength);
        EXPECT_EQ(std::string(read->getBases(), static_cast<size_t>(len)), spec.bases);
        EXPECT_STREQ(read->name, spec.name.c_str());
        live.push_back(read);
      }
    }
    // Free every other read (so buffers of all sizes go back), keep the rest alive.
    for (size_t i = 0; i < live.size(); i += 2) {
      delete live[i];
      live[i] = nullptr;
    }
    live.erase(std::remove(live.begin(), live.end(), nullptr), live.end());
  }
  for (Read* r : live) delete r;
}

TEST(Read, BIBDShorterThanTheReadCountAsAbsent) {
  // Callers read `length` bytes from getBI/getBD, so a short or non-string value must
  // never be handed out.
  bam1_t r;
  buildRecord(r, RecordSpec{});
  bamtest::appendStringTag(r, "BI", "AB");
  bamtest::appendIntTag(r, "BD", 'i', 7);
  BAMRead plain(r, nullptr, false, 0);
  // With bibd off the record is left alone, but the getters still reject the two-character BI and
  // the integer BD. Comparing pointers shows that the shared run is handed out, not a value that
  // happens to look like it.
  EXPECT_EQ(plain.getBI(), Read::nRun());
  EXPECT_EQ(plain.getBD(), Read::nRun());
  BAMRead fixed(r, nullptr, true, 0);
  EXPECT_EQ(std::string(fixed.getBI(), 10), std::string(10, 'N'));
  EXPECT_EQ(std::string(fixed.getBD(), 10), std::string(10, 'N'));
}

// Every tag name of a record, in stored order.
std::vector<std::string> tagNames(const bam1_t& r) {
  std::vector<uint8_t*> fields;
  bam_list_tags(&r, fields);
  std::vector<std::string> out;
  for (uint8_t* f : fields) out.emplace_back(reinterpret_cast<char*>(f), 2);
  return out;
}

TEST(Read, UnusableBIBDAreReplacedNeverDoubled) {
  // Through the constructor and through addBIBD, a BI/BD that is too short or not a
  // string gives way to one 'N' run of the read's length; a usable one stays as is.
  struct Case {
    const char* what;
    std::function<void(bam1_t&)> tags;
    std::string bi, bd;  // expected values
  };
  const std::string n10(10, 'N');
  const std::vector<Case> cases = {
      {"short BI, integer BD", [](bam1_t& r) {
         bamtest::appendStringTag(r, "BI", "AB");
         bamtest::appendIntTag(r, "BD", 'i', 7);
       }, n10, n10},
      {"usable BI, short BD", [](bam1_t& r) {
         bamtest::appendStringTag(r, "BI", "IIIIIIIIII");
         bamtest::appendStringTag(r, "BD", "");
       }, "IIIIIIIIII", n10},
      {"two short BIs around NM", [](bam1_t& r) {
         bamtest::appendStringTag(r, "BI", "A");
         bamtest::appendIntTag(r, "NM", 'C', 3);
         bamtest::appendStringTag(r, "BI", "B");
       }, n10, n10},
  };
  for (const Case& c : cases) {
    for (bool viaAdd : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (viaAdd ? ", addBIBD" : ", constructor"));
      bam1_t r;
      buildRecord(r, RecordSpec{});
      c.tags(r);
      BAMRead read(r, nullptr, !viaAdd, 0);
      if (viaAdd) read.addBIBD();
      const auto names = tagNames(read.record());
      EXPECT_EQ(std::count(names.begin(), names.end(), "BI"), 1);
      EXPECT_EQ(std::count(names.begin(), names.end(), "BD"), 1);
      EXPECT_EQ(std::string(read.getBI(), 10), c.bi);
      EXPECT_EQ(std::string(read.getBD(), 10), c.bd);
      EXPECT_EQ(*(read.getBI() + 10), '\0');
      EXPECT_EQ(bam_check_record(const_cast<bam1_t*>(&read.record())), nullptr);
      // In the last row NM lies between two useless BI fields. Both must go while NM keeps its
      // value, so a removal that cuts from the first to the last would fail here.
      if (std::find(names.begin(), names.end(), "NM") != names.end()) {
        EXPECT_EQ(bam_tag_int(bam_find_tag(&read.record(), "NM")), 3);
      }
      EXPECT_EQ(std::string(read.getBases(), 10), "ACGTACGTAC");
    }
  }
}

TEST(Read, NRunCoversTheLongestRead) {
  // Reads without BI/BD longer than the first run must not read past the shared run;
  // a run handed out before it grew stays readable.
  const char* before = Read::nRun();
  bam1_t r;
  RecordSpec s;
  s.bases = std::string(3 * Read::kNRunLength + 7, 'A');
  buildRecord(r, s);
  BAMRead read(r, nullptr, false, 0);
  const size_t n = static_cast<size_t>(read.length);
  EXPECT_EQ(std::string(read.getBI(), n), std::string(n, 'N'));
  EXPECT_EQ(std::string(read.getBD(), n), std::string(n, 'N'));
  Read plain;
  plain.length = static_cast<int32_t>(n) * 2;
  EXPECT_EQ(std::string(plain.getBI(), n * 2), std::string(n * 2, 'N'));
  // Both longer requests may have replaced the run by now. The pointer taken at the start must
  // still read as N, so a grown run may not free or overwrite the one before it.
  EXPECT_EQ(std::string(before, Read::kNRunLength), std::string(Read::kNRunLength, 'N'));
}

TEST(Read, BIWithoutTagIsTheSharedNRun) {
  bam1_t r;
  buildRecord(r, RecordSpec{});
  BAMRead read(r, nullptr, false, 0);
  EXPECT_EQ(read.getBI(), Read::nRun());
  EXPECT_EQ(read.getBD(), Read::nRun());
  EXPECT_EQ(std::string(Read::nRun(), Read::kNRunLength), std::string(Read::kNRunLength, 'N'));
}

TEST(Read, AddBIBDMovesBufferAndKeepsFieldEdits) {
  bam1_t r;
  RecordSpec s;
  s.bases = std::string(300, 'G');
  buildRecord(r, s);
  bamtest::appendStringTag(r, "BD", std::string(300, 'D'));
  BAMRead read(r, nullptr, false, 0);
  // Decoding first gives read.bases a value, which addBIBD must clear: the buffer moves, and the
  // old pointer would dangle. name has to be pointed at the new buffer for the same reason.
  read.getBases();
  read.tid = 5;  // a translated contig must survive
  read.addBIBD();
  EXPECT_EQ(read.tid, 5);
  EXPECT_STREQ(read.name, "r1");
  EXPECT_EQ(read.bases, nullptr);
  EXPECT_EQ(std::string(read.getBases(), 300), std::string(300, 'G'));
  EXPECT_EQ(std::string(read.getBI(), 300), std::string(300, 'N'));
  EXPECT_EQ(std::string(read.getBD(), 300), std::string(300, 'D'));  // existing BD kept, not doubled
  std::vector<uint8_t*> fields;
  bam_list_tags(&read.record(), fields);
  EXPECT_EQ(fields.size(), 2u);
  read.addBIBD();  // nothing more to do
  bam_list_tags(&read.record(), fields);
  EXPECT_EQ(fields.size(), 2u);
}

TEST(Read, BAMReadToBamTakesTranslatedFieldsAndDropsPG) {
  bam1_t r;
  RecordSpec s;
  s.quals = "IIIIIIIIII";
  buildRecord(r, s);
  bamtest::appendIntTag(r, "NM", 'C', 1);
  bamtest::appendStringTag(r, "PG", "bwa");
  bamtest::appendIntTag(r, "AS", 'C', 9);
  BAMRead read(r, nullptr, false, 0);
  read.tid = 7;
  read.mateTid = 7;
  read.flag |= 0x400;
  bam1_t out;
  read.toBam(out);
  EXPECT_EQ(out.tid, 7);
  EXPECT_EQ(out.mtid, 7);
  EXPECT_EQ(out.flag, 0x400);
  EXPECT_EQ(out.pos, 100);
  EXPECT_EQ(bam_find_tag(&out, "PG"), nullptr);
  EXPECT_EQ(bam_tag_int(bam_find_tag(&out, "AS")), 9);
  // With the mate contig put back, the records must compare equal although PG and the 0x400 bit
  // still differ.
  out.mtid = r.mtid;
  EXPECT_EQ(bam_compare_records(&r, &out, 1, nullptr, nullptr, true, 0x400), 0);
}

// A derived read (as a realigner would make) goes through the base toBam.
class PlainRead : public Read {
 public:
  // The base class fields point into this object's own members, so a copied or moved PlainRead
  // would point at the old one. end is set by hand to 16390 and does not follow from 2M2I; it puts
  // the read across the window border at 16384.
  explicit PlainRead(std::string n) : name_(std::move(n)) {
    name = name_.c_str();
    bases = bases_;
    quals = quals_;
    length = 4;
    pos = 16380;
    end = 16390;
    cigar = cigar_;
    nCigar = 2;
  }

 private:
  std::string name_;
  char bases_[4] = {'A', 'C', 'G', 'T'};
  uint8_t quals_[4] = {30, 31, 32, 33};
  // A packed CIGAR entry is the length shifted left by 4 plus the operation code: 2M is 32 and 2I
  // is 33.
  uint32_t cigar_[2] = {2u << 4 | CIGAR_MATCH, 2u << 4 | CIGAR_INS};
};

TEST(Read, BaseToBamPacksFieldsAndRefusesLongNames) {
  PlainRead read("derived");
  bam1_t out;
  read.toBam(out);
  EXPECT_STREQ(out.qname(), "derived");
  EXPECT_EQ(out.bin, bam_reg2bin(16380, 16390));
  // 16380 >> 14 is 0 and 16389 >> 14 is 1, so no 16 KiB bin holds the whole read. The next level
  // up has 128 KiB bins numbered from 585, and the first of them does.
  EXPECT_EQ(out.bin, 585u + (16380 >> 17));  // spans two 16 KiB windows
  EXPECT_EQ(out.l_aux, 0);
  char b[5] = {};
  bam_get_bases(&out, b, false);
  EXPECT_STREQ(b, "ACGT");
  EXPECT_EQ(out.qual()[3], 33);
  EXPECT_EQ(cigarToString(out.n_cigar, out.cigar()), "2M2I");

  // The name length is stored in one byte and counts the final zero: 254 characters make 255 and
  // fit, 255 would make 256.
  PlainRead longName(std::string(255, 'x'));
  bam1_t out2;
  EXPECT_THROW(longName.toBam(out2), std::invalid_argument);
  PlainRead maxName(std::string(254, 'x'));
  maxName.toBam(out2);
  EXPECT_EQ(out2.l_qname, 255);
}

TEST(Read, FlagMaskTextAndNames) {
  char buf[32];
  EXPECT_STREQ(readFlagMaskString(0x404, buf), "-d-------u--");
  // The text runs from the highest bit down. It has 12 characters for the standard flags and 21
  // once a higher bit is set; bits 12 to 15 have no letter and show as dashes even in 0x1FFFFF.
  EXPECT_STREQ(readFlagMaskString(0x10004, buf), "----M-------------u--");
  EXPECT_STREQ(readFlagMaskString(0, buf), "------------");
  EXPECT_STREQ(readFlagMaskString(0x1FFFFF, buf), "C0NFM----Sdqs21RrUuPp");
  EXPECT_STREQ(readFlagName(0), "paired");
  EXPECT_STREQ(readFlagName(11), "Supplementary");
  EXPECT_EQ(readFlagName(12), nullptr);
  EXPECT_STREQ(readFlagName(16), "badMate");
  EXPECT_STREQ(readFlagName(20), "badCigar");
  EXPECT_EQ(readFlagName(21), nullptr);
}

TEST(Read, CompareOrdersAtOnePosition) {
  bam1_t a, b;
  RecordSpec s;
  buildRecord(a, s);
  s.name = "r2";
  buildRecord(b, s);
  BAMRead ra(a, nullptr, false, 0), rb(b, nullptr, false, 0);
  EXPECT_LT(ra.compare(rb), 0);
  EXPECT_GT(rb.compare(ra), 0);
  // Each step from here makes one key equal so that the next decides: strand first, then name,
  // then isize.
  ra.flag |= 0x10;  // reverse strand sorts after forward, whatever the name
  EXPECT_GT(ra.compare(rb), 0);
  ra.flag = rb.flag;
  ra.name = rb.name;
  EXPECT_EQ(ra.compare(rb), 0);
  ra.isize = -3;
  EXPECT_LT(ra.compare(rb), 0);
}

TEST(Read, ContigNamesComeFromTheReadGroupsMergedHeader) {
  testing_reads::HeaderOnlyHandle in("a.bam", "@HD\tVN:1.6\tSO:coordinate\n@RG\tID:g\tSM:s\n",
                                     {{"chr1", 1000}, {"chr2", 2000}});
  MergedBamHeader header({&in}, nullptr);
  ASSERT_EQ(header.readGroups.size(), 1u);
  // rg points into header's vector, so the header must outlive the reads. It is also their way to
  // the contig names: a read without a group has none to give.
  const ReadGroupRecord* rg = &header.readGroups[0];

  bam1_t r;
  RecordSpec s;
  s.tid = 1;
  s.mtid = 5;  // beyond the contig list
  buildRecord(r, s);
  BAMRead noGroup(r, nullptr, false, 0);
  BAMRead read(r, rg, false, 0);
  EXPECT_EQ(noGroup.contigName(), nullptr);
  EXPECT_EQ(read.contigName(), header.contigs[1].name);
  EXPECT_STREQ(read.contigName(), "chr2");
  EXPECT_EQ(read.mateContigName(), nullptr);
  read.mateTid = 0;
  EXPECT_STREQ(read.mateContigName(), "chr1");
  // With two contigs, -1 and 2 are the nearest indexes out of range; both must give null rather
  // than read outside the list.
  read.tid = -1;
  EXPECT_EQ(read.contigName(), nullptr);
  read.tid = 2;
  EXPECT_EQ(read.contigName(), nullptr);

  ReadGroupRecord detached;  // a read group without a header has no names to give
  BAMRead orphan(r, &detached, false, 0);
  EXPECT_EQ(orphan.contigName(), nullptr);
}

}  // namespace
}  // namespace galvorin
