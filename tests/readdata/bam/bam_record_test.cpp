/*
 * Checks the functions that build, read, edit, compare and decode a single BAM record. A record is
 * a set of fixed fields plus one data buffer holding name, CIGAR, packed bases, qualities and aux
 * fields in that order, so many expected numbers here are byte counts along that buffer. Tests
 * fill a bam1_t through buildRecord, whose default RecordSpec gives a read r1 of ten aligned bases
 * from position 100, and append aux fields behind the rest. The decoder test goes the other way:
 * it encodes a good record into a block, damages one place at a time and expects a named reason.
 */
#include "readdata/bam/bam_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/bam_test_util.h"

namespace galvorin {
namespace {

using bamtest::buildRecord;
using bamtest::RecordSpec;

// One CIGAR and start with the expected end, which is exclusive: 10M from 100 covers 100 to 109
// and ends at 110.
struct EndCase {
  const char* cigar;
  int32_t pos;
  Locus end;
};

// B steps back by read bases, not by reference positions. For 10M2D5B10M from 100 the first two
// operations reach 112, the step back undoes the 2D and five of the ten M to reach 105, and the
// last 10M ends at 115. Hard clips and padding add nothing, so 2H5=1X3M2P from 7 ends at 7 + 5 + 1
// + 3 = 16.
TEST(BamRecord, ReferenceEndWalksCigarAndStepsBack) {
  const EndCase cases[] = {
      {"*", 100, 100},          // no CIGAR: end = pos
      {"10M", 100, 110},
      {"3S4M2I1M", 100, 105},   // soft clips and insertions consume no reference
      {"5M10D5M", 0, 20},
      {"4M100N4M", 10, 118},
      {"10M5B10M", 100, 115},   // back 5 over the first 10M
      {"10M2D5B10M", 100, 115},  // the deletion passed is stepped back too
      {"3M5B10M", 100, 110},     // fewer than 5 read bases before B: restart at pos
      {"10M5B", 100, 110},       // B at the end ends the walk
      {"2H5=1X3M2P", 7, 16},
  };
  for (const auto& c : cases) {
    bam1_t r;
    RecordSpec s;
    s.pos = c.pos;
    s.cigar = c.cigar;
    // With no bases stored, the CIGARs need not agree with a read length.
    s.bases = "";
    buildRecord(r, s);
    EXPECT_EQ(bam_ref_end(&r), c.end) << c.cigar;
  }
}

TEST(BamRecord, BasesPackAndUnpackInBothOrientations) {
  bam1_t r;
  RecordSpec s;
  s.bases = "ACGTN";
  buildRecord(r, s);
  // Five letters and a NUL, zero-filled so that the string comparison finds an end.
  char out[6] = {};
  bam_get_bases(&r, out, true);  // forward strand: revcomp has no effect
  EXPECT_STREQ(out, "ACGTN");
  // 0x10 marks the reverse strand. ACGTN reversed is NTGCA, whose complement is NACGT; N stays N.
  r.flag = 0x10;
  bam_get_bases(&r, out, true);
  EXPECT_STREQ(out, "NACGT");
  bam_get_bases(&r, out, false);
  EXPECT_STREQ(out, "ACGTN");

  // Packing with revcomp on a reverse read stores the reverse complement.
  bam_set_bases(&r, "AACGT", true);
  // Read without revcomp to see the stored letters: AACGT reversed is TGCAA, whose complement is
  // ACGTT.
  bam_get_bases(&r, out, false);
  EXPECT_STREQ(out, "ACGTT");
  // Letters outside the table pack as '='.
  bam_set_bases(&r, "acgtN", false);
  bam_get_bases(&r, out, false);
  EXPECT_STREQ(out, "====N");
}

// An aux field is two tag letters, one type byte and the value, so each append of a scalar or
// string adds 3 bytes plus the value's size.
TEST(BamRecord, AuxAppendFindRemoveAndGrowth) {
  bam1_t r;
  RecordSpec s;
  s.name = "read";         // 5 bytes with its NUL
  s.bases = "ACGTACGTAC";  // one CIGAR word, 5 packed bytes, 10 quality bytes
  buildRecord(r, s);
  ASSERT_EQ(r.dataLength, 5 + 4 + 5 + 10);
  // Capacity exactly 96 and dataLength 87, then a 10-byte field makes 100.
  ASSERT_TRUE(bam_reserve_exact(&r, 96));
  ASSERT_EQ(r.capacity, 96);
  // 59 letters and a NUL make a 60-byte value; with its 3-byte head it takes the data from 24 to
  // 87.
  std::vector<uint8_t> filler(87 - 24 - 3 - 1, 'x');
  filler.push_back(0);
  bam_append_tag(&r, "XF", 'Z', int(filler.size()), filler.data());
  ASSERT_EQ(r.dataLength, 87);
  ASSERT_EQ(r.capacity, 96);
  bam_append_tag(&r, "XT", 'Z', 10, "xxxxxxxxx");  // 3 + 10 bytes -> dataLength 100
  EXPECT_EQ(r.dataLength, 100);
  // 100 bytes no longer fit in 96, so the append grows the buffer to the next power of two, not to
  // the exact need.
  EXPECT_EQ(r.capacity, 128);

  bamtest::appendIntTag(r, "NM", 'C', 3);
  bamtest::appendStringTag(r, "PG", "bwa");
  bamtest::appendIntTag(r, "XS", 's', -7);
  const int withPg = r.dataLength;
  EXPECT_EQ(bam_tag_int(bam_find_tag(&r, "NM")), 3);
  EXPECT_EQ(bam_tag_int(bam_find_tag(&r, "XS")), -7);
  EXPECT_STREQ(bam_tag_string(bam_find_tag(&r, "PG")), "bwa");
  EXPECT_EQ(bam_find_tag(&r, "ZZ"), nullptr);
  bam_remove_pg(&r);
  // PG took 2 + 1 + 4 bytes, the 4 being bwa and its NUL.
  EXPECT_EQ(r.dataLength, withPg - 7);
  EXPECT_EQ(bam_find_tag(&r, "PG"), nullptr);
  // The tag is looked up afresh, since a pointer taken before the removal would now be 7 bytes
  // off.
  EXPECT_EQ(bam_tag_int(bam_find_tag(&r, "XS")), -7);  // fields behind moved down intact

  std::vector<uint8_t*> fields;
  bam_list_tags(&r, fields);
  // XF, XT, NM and XS remain. A listed pointer marks the first tag letter, while bam_find_tag
  // returns the type byte two further on.
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fields[3]), 2), "XS");
}

TEST(BamRecord, TagValuesAndText) {
  bam1_t r;
  buildRecord(r, RecordSpec{});
  bamtest::appendIntTag(r, "NM", 'C', 3);
  bamtest::appendIntTag(r, "XC", 'c', -3);
  bamtest::appendIntTag(r, "XU", 'S', 65000);
  // This value is above the int32_t range, so the two formatters differ: the brief one prints it
  // as signed, 4000000000 - 4294967296 = -294967296.
  bamtest::appendIntTag(r, "XI", 'I', 4000000000LL);
  char a = 'q';
  bam_append_tag(&r, "XA", 'A', 1, &a);
  // 1.5 is exact in binary, so both texts can be compared letter by letter.
  float f = 1.5f;
  bam_append_tag(&r, "XF", 'f', 4, &f);
  bamtest::appendStringTag(r, "XZ", "hello");
  // A B value is a subtype letter, a 4-byte element count and the elements: 1 + 4 + 3 * 2 = 11
  // bytes.
  uint8_t arr[5 + 3 * 2];
  arr[0] = 's';
  int32_t n = 3;
  std::memcpy(arr + 1, &n, 4);
  int16_t vals[3] = {-1, 2, 300};
  std::memcpy(arr + 5, vals, 6);
  bam_append_tag(&r, "XB", 'B', sizeof arr, arr);

  struct Case {
    const char* tag;
    const char* brief;  // bam_format_tag
    const char* sam;    // samtools-style text
  };
  const Case cases[] = {
      {"NM", "NM:i:3", "NM:i:3"},
      {"XC", "XC:i:-3", "XC:i:-3"},
      {"XU", "XU:i:65000", "XU:i:65000"},
      {"XI", "XI:i:-294967296", "XI:i:4000000000"},
      {"XA", "XA:A:q", "XA:A:q"},
      {"XF", "XF:f:1.500000", "XF:f:1.5"},
      {"XZ", "XZ:Z:hello", "XZ:Z:hello"},
      {"XB", "XB:B:-", "XB:B:s,-1,2,300"},
  };
  for (const auto& c : cases) {
    uint8_t* t = bam_find_tag(&r, c.tag);
    ASSERT_NE(t, nullptr) << c.tag;
    char buf[64];
    // The formatters want the start of the field, so the pointer to the type byte goes back over
    // the two tag letters.
    bam_format_tag(buf, sizeof buf, t - 2);
    EXPECT_STREQ(buf, c.brief);
    std::string sam;
    // The end of the data is passed along, which gives the formatter a bound for values without a
    // fixed size.
    EXPECT_TRUE(bam_format_tag_sam(sam, t - 2, r.data + r.dataLength));
    EXPECT_EQ(sam, c.sam);
  }
  EXPECT_EQ(bam_tag_char(bam_find_tag(&r, "XA")), 'q');
  // A getter for another type answers 0 or nullptr instead of reinterpreting the bytes.
  // bam_tag_int also takes a null pointer, so an absent tag and a stored zero read the same.
  EXPECT_EQ(bam_tag_char(bam_find_tag(&r, "NM")), 0);
  EXPECT_EQ(bam_tag_string(bam_find_tag(&r, "NM")), nullptr);
  EXPECT_EQ(bam_tag_int(nullptr), 0);
}

TEST(BamRecord, DamagedAuxIsNeverWalkedPast) {
  bam1_t r;
  buildRecord(r, RecordSpec{});
  bamtest::appendIntTag(r, "NM", 'C', 3);
  bamtest::appendStringTag(r, "XZ", "abc");
  // Cut the string's NUL off: the walk must stop instead of running past the data.
  r.dataLength -= 1;
  // Both counts drop together so that they still agree on where the record ends.
  r.l_aux -= 1;
  EXPECT_NE(bam_find_tag(&r, "NM"), nullptr);
  EXPECT_EQ(bam_find_tag(&r, "XZ"), nullptr);
  std::vector<uint8_t*> fields;
  bam_list_tags(&r, fields);
  // The walk runs from the front, so NM before the damage is still listed and the cut XZ is not.
  EXPECT_EQ(fields.size(), 1u);
  // A B array whose count runs past the end.
  const uint8_t arr[] = {'X', 'Y', 'B', 'i', 0xff, 0xff, 0xff, 0x0f, 1, 2, 3, 4};
  // The count reads little-endian as 0x0fffffff, or 268435455 elements of 4 bytes, and only one is
  // there.
  EXPECT_EQ(bam_aux_field_size(arr, arr + sizeof arr), -1);
  // The element size of an unknown subtype cannot be told, so even a count of zero is refused.
  const uint8_t badSub[] = {'X', 'Y', 'B', 'q', 0, 0, 0, 0};
  EXPECT_EQ(bam_aux_field_size(badSub, badSub + sizeof badSub), -1);
  // Type i needs four value bytes and two are left.
  const uint8_t shortInt[] = {'X', 'Y', 'i', 1, 2};
  EXPECT_EQ(bam_aux_field_size(shortInt, shortInt + sizeof shortInt), -1);
}

TEST(BamRecord, CloneAssignAndBuild) {
  bam1_t r;
  RecordSpec s;
  s.quals = "IIIII#####";
  buildRecord(r, s);
  bamtest::appendIntTag(r, "NM", 'C', 1);
  BamRecordPtr c(bam_clone(&r));
  // A clone allocates just what it holds, 3 + 4 + 5 + 10 + 4 = 26 bytes, while bam_assign below
  // rounds up to a power of two.
  EXPECT_EQ(c->capacity, r.dataLength);
  EXPECT_EQ(bam_compare_records(&r, c.get(), 5, nullptr, nullptr, false, 0), 0);
  bam1_t d;
  bam_assign(&d, &r);
  EXPECT_EQ(d.capacity, 32);  // next power of two at or above 26
  EXPECT_EQ(bam_compare_records(&r, &d, 5, nullptr, nullptr, false, 0), 0);
  EXPECT_EQ(r.qual()[0], 'I' - 33);
  EXPECT_EQ(r.bin, bam_reg2bin(100, 110));

  bam1_t noQual;
  buildRecord(noQual, RecordSpec{});
  // Without qualities the bytes are filled with 0xff, the BAM mark for missing ones.
  EXPECT_EQ(noQual.qual()[0], 0xff);
}

// The CIGAR follows the name in the buffer, so its address shifts with the name length, yet it is
// read as 4-byte words. Lengths 1 to 9 meet every remainder modulo 4 at least twice, and each is
// tried after building, decoding, cloning and assigning.
TEST(BamRecord, CigarIsAlignedWhateverTheNameLength) {
  auto aligned = [](const bam1_t& r) { return reinterpret_cast<uintptr_t>(r.cigar()) % 4 == 0; };
  bam1_t reused;  // one record reused across names, as the reader does
  for (int len = 1; len <= 9; ++len) {
    RecordSpec s;
    s.name = std::string(size_t(len), 'q');
    bam1_t r;
    buildRecord(r, s);
    EXPECT_TRUE(aligned(r)) << len;
    EXPECT_STREQ(r.qname(), s.name.c_str());
    std::vector<uint8_t> block(kBamCoreSize + size_t(r.dataLength));
    bam_encode_core(&r, block.data());
    std::memcpy(block.data() + kBamCoreSize, r.data, size_t(r.dataLength));
    ASSERT_EQ(bam_decode_record(block.data(), block.size(), &reused), nullptr);
    EXPECT_TRUE(aligned(reused)) << len;
    EXPECT_EQ(bam_ref_end(&reused), 110u);
    BamRecordPtr c(bam_clone(&r));
    EXPECT_TRUE(aligned(*c)) << len;
    bam1_t d;
    bam_assign(&d, &reused);
    EXPECT_TRUE(aligned(d)) << len;
    // This copy went through encoding, decoding and assignment, so equality at depth 5 shows that
    // alignment changed no data byte.
    EXPECT_EQ(bam_compare_records(&d, &r, 5, nullptr, nullptr, false, 0), 0);
  }
}

// l_qname is a single byte and counts the NUL, so 254 letters fill it at 255 and one more cannot
// be stored.
TEST(BamRecord, OverlongNameIsRefused) {
  bam1_t r;
  std::string name(255, 'n');
  try {
    bam_build_record(&r, name.c_str(), int(name.size()), 0, 0, 0, 1, 0, 0, nullptr, -1, -1, 0, 0, nullptr, nullptr,
                     0, nullptr);
    FAIL() << "a 255-character name was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("longer than 254 characters"), std::string::npos) << e.what();
  }
  EXPECT_EQ(r.data, nullptr);  // left as it was
  std::string ok(254, 'n');
  EXPECT_EQ(bam_build_record(&r, ok.c_str(), 254, 0, 0, 0, 1, 0, 0, nullptr, -1, -1, 0, 0, nullptr, nullptr, 0,
                             nullptr),
            0);
  EXPECT_EQ(r.l_qname, 255);
}

TEST(BamRecord, MateFlagsAndInsertSize) {
  // The first read is mapped and reverse; the second is unmapped and carries a stale 0x8. Syncing
  // sets or clears 0x8 and 0x20 on each from the other's 0x4 and 0x10, so f1 gains 0x8 and f2
  // loses it.
  uint16_t f1 = 0x1 | 0x10, f2 = 0x1 | 0x4 | 0x8 | 0x20;
  bam_sync_mate_flags(f1, f2);
  EXPECT_EQ(f1, 0x1 | 0x10 | 0x8);  // mate unmapped, mate forward
  EXPECT_EQ(f2, 0x1 | 0x4 | 0x20);  // mate mapped, mate reverse

  // The size runs between 5' ends: a forward read counts from its start, a reverse read from its
  // end, giving 400 - 100 = 300, and the sign flips with the order. Different references or an
  // unmapped read give 0, as do two forward reads that both start at 100.
  EXPECT_EQ(bam_calc_isize(0, 0, 100, 200, 0, 0x10, 300, 400), 300);
  EXPECT_EQ(bam_calc_isize(0, 0x10, 300, 400, 0, 0, 100, 200), -300);
  EXPECT_EQ(bam_calc_isize(0, 0, 100, 200, 1, 0x10, 300, 400), 0);
  EXPECT_EQ(bam_calc_isize(0, 0x4, 100, 200, 0, 0x10, 300, 400), 0);
  EXPECT_EQ(bam_calc_isize(0, 0, 100, 200, 0, 0, 100, 150), 0);
}

// Each difference is undone before the next is set, so every check rests on one field.
TEST(BamRecord, CompareCoreOrderAndIgnoreMask) {
  bam1_t a, b;
  buildRecord(a, RecordSpec{});
  buildRecord(b, RecordSpec{});
  EXPECT_EQ(bam_compare_core(&a, &b, false, 0), 0);
  b.flag |= 0x400;
  EXPECT_EQ(bam_compare_core(&a, &b, false, 0x400), 0);
  EXPECT_LT(bam_compare_core(&a, &b, false, 0), 0);
  b.flag = 0;
  b.tid = -1;  // unplaced sorts last
  EXPECT_LT(bam_compare_core(&a, &b, false, 0), 0);
  // With the third argument true the reference no longer counts.
  EXPECT_EQ(bam_compare_core(&a, &b, true, 0), 0);
  b.tid = 0;
  b.flag = 0x10;  // forward strand first
  EXPECT_LT(bam_compare_core(&a, &b, false, 0), 0);
  b.flag = 0;
  b.isize = 5;
  EXPECT_NE(bam_compare_core(&a, &b, false, 0), 0);
  // The isize switch travels in the same argument as the flag bits to ignore.
  EXPECT_EQ(bam_compare_core(&a, &b, false, kCompareIgnoreIsize), 0);
}

TEST(BamRecord, CompareRecordsByDepthAndTags) {
  bam1_t a, b;
  buildRecord(a, RecordSpec{});
  buildRecord(b, RecordSpec{});
  bamtest::appendIntTag(a, "NM", 'C', 1);
  bamtest::appendStringTag(a, "XZ", "x");
  bamtest::appendStringTag(b, "XZ", "x");
  bamtest::appendIntTag(b, "NM", 'i', 1);  // other order, other integer type
  // The list has opposite meanings by depth: at 2 it names the tags to compare, at 4 the tags to
  // leave out.
  std::vector<std::string> nm = {"NM"};
  std::vector<std::string> none;
  EXPECT_EQ(bam_compare_records(&a, &b, 1, nullptr, nullptr, false, 0), 0);
  EXPECT_EQ(bam_compare_records(&a, &b, 2, &nm, nullptr, false, 0), 0);
  EXPECT_EQ(bam_compare_records(&a, &b, 4, &none, nullptr, false, 0), 0);  // order-insensitive
  EXPECT_NE(bam_compare_records(&a, &b, 5, nullptr, nullptr, false, 0), 0);  // raw bytes differ
  std::vector<std::string> onlyA = {"XA"};
  bamtest::appendIntTag(a, "XA", 'C', 1);
  // A tag held by one side alone decides the sign: 1 if the first record has it, -1 if the second
  // does.
  EXPECT_EQ(bam_compare_records(&a, &b, 2, &onlyA, nullptr, false, 0), 1);
  EXPECT_EQ(bam_compare_records(&b, &a, 2, &onlyA, nullptr, false, 0), -1);
  EXPECT_EQ(bam_compare_records(&a, &b, 4, &onlyA, nullptr, false, 0), 0);  // ignored at depth 4
}

TEST(BamRecord, CompareRefusesBIValuesThatOverrunTheRecord) {
  bam1_t a, b;
  buildRecord(a, RecordSpec{});
  buildRecord(b, RecordSpec{});
  bamtest::appendStringTag(a, "BI", "NNNNNNNNNN");
  // BI is compared along the read, one letter per base, so two letters cannot serve ten bases. The
  // error names the second file because b is the second argument.
  bamtest::appendStringTag(b, "BI", "NN");  // shorter than the 10 bases
  std::vector<std::string> bi = {"BI"};
  try {
    bam_compare_records(&a, &b, 2, &bi, nullptr, false, 0);
    FAIL() << "short BI accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Error: Corrupted aux data for tag BI in the second bam file, read name r1\n");
  }
}

// One encoded alignment block (core + data) for the decoder tests.
std::vector<uint8_t> encode(const bam1_t& r) {
  std::vector<uint8_t> out(kBamCoreSize + static_cast<size_t>(r.dataLength));
  bam_encode_core(&r, out.data());
  std::memcpy(out.data() + kBamCoreSize, r.data, static_cast<size_t>(r.dataLength));
  return out;
}

TEST(BamRecord, DecoderChecksEveryLength) {
  bam1_t src;
  RecordSpec s;
  s.quals = "IIIIIIIIII";
  buildRecord(src, s);
  bamtest::appendIntTag(src, "NM", 'C', 2);
  bam1_t out;
  std::vector<uint8_t> good = encode(src);
  ASSERT_EQ(bam_decode_record(good.data(), good.size(), &out), nullptr);
  EXPECT_EQ(bam_compare_records(&src, &out, 5, nullptr, nullptr, false, 0), 0);
  // l_aux is what remains after the other parts, here NM with its one-byte value: 2 + 1 + 1.
  EXPECT_EQ(out.l_aux, 4);

  struct Case {
    const char* what;
    size_t offset;  // byte to change (0 = none)
    uint8_t value;
    size_t cut;  // bytes removed from the end
    const char* expect;
  };
  // The name is r1 and a NUL, so offset 2 from here is the NUL and 3 the first CIGAR byte; zeroing
  // that byte makes the operation length 0 against ten bases. Bytes 16 to 19 of the core are the
  // little-endian sequence length: 0x80 in byte 19 sets the sign bit, and 1 in byte 17 turns 10
  // into 266.
  const size_t nameAt = kBamCoreSize;  // l_qname is byte 8 of the core
  const Case cases[] = {
      {"core only", 0, 0, good.size() - kBamCoreSize, "block shorter than the fixed part"},
      {"zero name length", 8, 0, 0, "empty read name"},
      {"name length past the data", 8, 250, 0, "name, CIGAR and sequence lengths exceed the record"},
      {"name without NUL", nameAt + 2, 'x', 0, "read name not NUL-terminated"},
      {"sequence length negative", 19, 0x80, 0, "negative sequence length"},
      {"sequence longer than data", 17, 1, 0, "name, CIGAR and sequence lengths exceed the record"},
      {"aux cut inside a field", 0, 0, 1, "damaged aux data"},
      {"cigar length disagrees", nameAt + 3, 0x00, 0, "CIGAR and sequence lengths differ"},
  };
  for (const auto& c : cases) {
    // Every case starts from the good block, and the byte is changed before the cut so that its
    // offset is still in range.
    std::vector<uint8_t> bad = good;
    if (c.offset) bad[c.offset] = c.value;
    bad.resize(bad.size() - c.cut);
    const char* why = bam_decode_record(bad.data(), bad.size(), &out);
    ASSERT_NE(why, nullptr) << c.what;
    EXPECT_STREQ(why, c.expect) << c.what;
  }
}

}  // namespace
}  // namespace galvorin
