// Our VCF text and indexes against the field's tools: bcftools and vcf-validator must
// accept what we write, tabix must answer the same regions with our .tbi as with its
// own, our loader must read tabix's .tbi, and htsjdk must read our .idx (both types).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "readdata/vcf/gq_block.h"
#include "readdata/vcf/linear_index.h"
#include "readdata/vcf/tabix.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_indexer.h"
#include "readdata/vcf/vcf_record.h"
#include "support/vcf_test_util.h"

namespace galvorin {
namespace {

using vcftest::run;
using vcftest::TempDir;

// What writeCalls put into the file, kept in memory as the truth that the index answers are
// checked against.
struct Site {
  std::string chrom;
  uint32_t start, end;  // 0-based, end exclusive
};

struct Region {
  std::string chrom;
  uint32_t start, end;  // 0-based, end exclusive
};

const char* kContigs[] = {"chr1", "chr2", "chrX"};
// Serves as the contig length in the header, the limit for record starts and the clip for random
// regions, so the three stay in step.
const uint32_t kLength = 12000000;

// A seeded call set written with our header and record writers: SNVs, deletions of up
// to 300 bases, and gVCF reference blocks of up to 20000 bases.
std::vector<Site> writeCalls(const std::string& path, unsigned seed) {
  VCFHeader h;
  for (const char* c : kContigs) h.addLine("contig", c, "length", std::to_string(kLength).c_str(), nullptr);
  h.addLine("ALT", "NON_REF", "Description", "\"Any other allele\"", nullptr);
  h.addLine("FILTER", "LowQual", "Description", "\"Low quality\"", nullptr);
  h.addInfo("END", "1", "Integer", "\"End position of the block\"");
  h.addInfo("DP", "1", "Integer", "\"Total depth\"");
  for (const char* f : {"GT", "DP", "GQ", "PL", "AD"}) h.addStandardFormat(f);
  h.addFormat("MIN_DP", "1", "Integer", "\"Minimum depth in the block\"");
  h.addOther("source", "galvorin-peer-test");
  h.addOther("reference", "file:///data/ref/genome.fa");
  h.addSample("S1");
  h.addSample("S2");

  std::mt19937 rng(seed);
  // The alleles below are built from pointers into this string, so it is filled before the first
  // record and left alone while records are written. A REF starts at offset 99 at most and is at
  // most 300 bases long, and 99 + 300 stays within the 400.
  static std::string bases;
  bases.clear();
  for (int i = 0; i < 400; ++i) bases += "ACGT"[rng() % 4];
  std::vector<Site> sites;
  std::unique_ptr<IOHandle> out(IOHandle::open(path.c_str(), "w"));
  EXPECT_TRUE(h.write(out.get()));
  VCFRecord r;
  std::vector<GQBlock> blocks(1);
  for (const char* c : kContigs) {
    uint32_t pos = 1 + rng() % 5000;
    // Leaves room for the longest block: a start of at most 11969999 plus 20000 bases ends at
    // 11989999, still inside the contig.
    while (pos < kLength - 30000) {
      r.clear();
      unsigned kind = rng() % 10;
      if (kind < 2) {  // reference block
        GQBlock& b = blocks[0];
        uint32_t len = 1 + rng() % 20000;
        b.makeEmpty(pos);
        b.end = pos + len;
        b.lowGQ = 20;
        b.highGQ = 30;
        b.GQs.assign(len, 20 + static_cast<int>(rng() % 10));
        const int dp = 5 + static_cast<int>(rng() % 20);
        // The three parts add up to len even for the shortest block: len 1 gives 0 + 1 + 0. The
        // single 3 lies below any dp, which starts at 5, so in a longer block the minimum depth
        // differs from the usual one.
        b.DPs.assign(len / 3, dp);
        b.DPs.push_back(3);
        b.DPs.append(dp, len - len / 3 - 1);
        b.refBases.assign(len, bases[pos % bases.size()]);
        b.minPL = {0, 30, 300};
        convertGQBlock(r, b, c, "S1");
        sites.push_back({c, b.start, b.end});
      } else {
        // Kinds 2 and 3 are deletions with a REF of 2 to 300 bases, kinds 4 to 9 are SNVs. With
        // kinds 0 and 1 as blocks, that is about 20%, 20% and 60% of the records.
        uint32_t refLen = kind < 4 ? 2 + rng() % 299 : 1;
        r.chrom = c;
        r.pos = static_cast<int32_t>(pos);
        r.ref = Allele(bases.data() + rng() % 100, static_cast<int32_t>(refLen));
        // A deletion keeps the first REF base as its ALT. The "T" is only a filler that the next
        // line replaces for a single-base REF.
        r.alts = {Allele(refLen > 1 ? r.ref.bases : "T", 1)};
        // ALT has to differ from REF: an A becomes C, any other base becomes A.
        if (refLen == 1) r.alts = {Allele(r.ref.bases[0] == 'A' ? "C" : "A", 1)};
        r.qual = (rng() % 5 == 0) ? std::nan("") : (rng() % 100000) / 100.0;
        r.filters.insert(rng() % 4 == 0 ? "LowQual" : "PASS");
        r.addInfo("DP", static_cast<int>(rng() % 100));
        for (const char* s : {"S1", "S2"}) {
          r.addFormat(s, "GT", "%s", rng() % 2 ? "0/1" : "1/1");
          r.addFormat(s, "DP", static_cast<int>(rng() % 50));
          r.addFormat(s, "GQ", static_cast<int>(rng() % 99));
          // Two adds under one key make the list "3,4", one depth for REF and one for ALT.
          r.addFormat(s, "AD", 3);
          r.addFormat(s, "AD", 4);
          r.addFormat(s, "PL", "%d,%d,%d", 30, 0, 400);
        }
        sites.push_back({c, pos, pos + refLen});
      }
      r.write(out.get(), h.samples);
      // A step of at least 1 keeps the starts rising, as an indexed file needs. It is at most 3000
      // while a block can span 20000, so records overlap and a region can match a record that
      // starts far before it.
      pos += 1 + rng() % 3000;
    }
  }
  EXPECT_EQ(out->close(), 0);
  return sites;
}

std::vector<Region> randomRegions(unsigned seed, size_t n) {
  std::mt19937 rng(seed);
  std::vector<Region> regions;
  for (size_t i = 0; i < n; ++i) {
    const char* c = kContigs[rng() % 3];
    uint32_t s = rng() % kLength;
    // About a quarter of the regions are a single base wide, where an off-by-one in the
    // coordinates shows at once.
    uint32_t w = rng() % 4 == 0 ? 1 : 1 + rng() % 60000;
    regions.push_back({c, s, std::min(s + w, kLength)});
  }
  // Has an empty answer, because the first record of a contig starts at position 1 or later.
  regions.push_back({"chr1", 0, 1});
  // Covers the tail of the last contig, past the final record, which ends at 11989999 at the
  // latest.
  regions.push_back({"chrX", kLength - 40000, kLength});
  return regions;
}

// "chrom\tpos" of every site overlapping the region, in file order.
std::vector<std::string> expected(const std::vector<Site>& sites, const Region& q) {
  std::vector<std::string> out;
  // Half-open overlap: a site [99, 103) matches a region starting at 102 but not one starting at
  // 103. It is printed with the 1-based POS 100.
  for (const Site& s : sites)
    if (s.chrom == q.chrom && s.start < q.end && s.end > q.start) out.push_back(s.chrom + "\t" + std::to_string(s.start + 1));
  return out;
}

// Reads the records of a region through our index: chunk by chunk from the data
// stream, keeping lines that overlap the region.
std::vector<std::string> viaIndex(GenomeIndex& index, const std::string& data, const Region& q) {
  std::vector<std::string> out;
  auto* ci = index.contigIndex(q.chrom.c_str());
  // A contig the index does not know has no records, so the answer is empty and not an error.
  if (!ci) return out;
  std::vector<Chunk> chunks;
  bool found = ci->query(q.start, q.end, chunks);
  // Given back before the early return below, so that an unsuccessful query releases it too.
  index.release(ci);
  if (!found) return out;
  // Opens the .gz files of the tabix test as well as the plain files of the htsjdk test. The chunk
  // bounds are offsets as this handle's seek takes them; for BGZF they are virtual offsets, which
  // can be compared but not subtracted.
  std::unique_ptr<IOHandle> in(IOHandle::open_compressed(data.c_str(), "r"));
  std::set<off_t> seen;  // a line is reported once even if two chunks reach it
  for (const Chunk& c : chunks) {
    if (in->seek(c.begin, SEEK_SET) < 0) ADD_FAILURE() << "seek " << c.begin;
    std::string line(1 << 16, '\0');
    for (;;) {
      // The offset is taken before the line is read. It decides whether the line still belongs to
      // the chunk and identifies the line in seen.
      off_t at = in->seek(0, SEEK_CUR);
      if (at >= c.end) break;
      int64_t n = in->read_until(&line[0], line.size(), '\n');
      if (n <= 0) break;
      std::string l(line, 0, static_cast<size_t>(n));
      std::vector<std::string> f;
      std::stringstream ss(l);
      std::string tok;
      while (f.size() < 8 && std::getline(ss, tok, '\t')) f.push_back(tok);
      // Header lines and lines of a neighbouring contig are passed over, not taken as the end of
      // the chunk.
      if (f.size() < 8 || f[0] != q.chrom) continue;
      uint32_t s = static_cast<uint32_t>(std::stoul(f[1]) - 1);
      // Starts rise within a contig, so no later line of this chunk can overlap the region either.
      if (s >= q.end) break;
      uint32_t e = s + static_cast<uint32_t>(f[3].size());
      // END counts only at the start of INFO or after a semicolon, so a longer key that ends in
      // END does not match. Its 1-based inclusive value equals the 0-based exclusive end and needs
      // no correction: POS 100 with END=250 covers [99, 250).
      size_t k = f[7].find("END=");
      if (k != std::string::npos && (k == 0 || f[7][k - 1] == ';')) e = static_cast<uint32_t>(std::stoul(f[7].substr(k + 4)));
      if (e > q.start && seen.insert(at).second) out.push_back(f[0] + "\t" + f[1]);
    }
  }
  return out;
}

// Turns 0-based half-open into the 1-based inclusive form of tabix: [99, 200) on chr1 becomes
// chr1:100-200. The end stays the same number.
std::string regionArg(const Region& r) {
  return r.chrom + ":" + std::to_string(r.start + 1) + "-" + std::to_string(r.end);
}

// One call set for the whole suite: writing it is the slow part.
class VcfPeerTest : public testing::Test {
 protected:
  // Runs before the first fixture object is built, which matters because the members calls and
  // sites bind to *shared during construction.
  static void SetUpTestSuite() {
    shared = new Shared;
    shared->calls = shared->dir.file("calls.vcf");
    shared->sites = writeCalls(shared->calls, 7);
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  void SetUp() override {
    for (const char* tool : {"bcftools", "tabix"})
      if (!vcftest::haveTool(tool)) GTEST_SKIP() << tool << " not installed";
    // Guards against comparing next to nothing. Steps average about 1500 bases, so three contigs
    // of 12 million give about 24000 sites.
    ASSERT_GT(sites.size(), 20000u);
  }
  struct Shared {
    TempDir dir;
    std::string calls;
    std::vector<Site> sites;
  };
  static Shared* shared;
  // A fresh folder for each test, since gtest builds a new fixture object every time, so files of
  // one test never meet those of another.
  TempDir dir;
  const std::string& calls = shared->calls;
  const std::vector<Site>& sites = shared->sites;
};

VcfPeerTest::Shared* VcfPeerTest::shared = nullptr;

// Checks the text by having bcftools print the same fields from four files: ours, the bcftools
// copy, our rewrite of that copy, and the BGZF file.
TEST_F(VcfPeerTest, WrittenTextIsAcceptedAndRoundTrips) {
  int rc = 0;
  std::string err = run("bcftools view -Ov -o /dev/null '" + calls + "' 2>&1", &rc);
  EXPECT_EQ(rc, 0) << err;
  // bcftools can warn on stderr and still return 0, so the merged output must be empty as well.
  EXPECT_EQ(err, "");
  if (vcftest::haveTool("vcf-validator")) {
    std::string v = run("vcf-validator '" + calls + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << v;
    EXPECT_EQ(v, "") << v.substr(0, 2000);
  }
  // The backslashes are doubled so that bcftools itself receives \t and \n and expands them. The
  // part in brackets is repeated for each sample.
  const std::string query =
      "bcftools query -f '%CHROM\\t%POS\\t%REF\\t%ALT\\t%QUAL\\t%FILTER\\t%INFO/DP\\t%INFO/END[\\t%GT:%DP:%GQ:%AD:%PL:%MIN_DP]\\n' ";
  std::string ours = run(query + "'" + calls + "'");
  // Two failed queries would both give empty text and compare as equal; the size rules that out.
  EXPECT_GT(ours.size(), 1000000u);

  // A header written by bcftools, read and written back by us, with the records copied.
  std::string peer = dir.file("peer.vcf");
  run("bcftools view -Ov -o '" + peer + "' '" + calls + "'");
  std::string rt = dir.file("rt.vcf");
  {
    auto in = vcftest::openRead(peer);
    VCFHeader h;
    // Reading the header leaves the stream at the first data line, so the loop below copies the
    // records byte for byte.
    ASSERT_TRUE(h.read(in.get()));
    EXPECT_EQ(h.samples, (std::vector<std::string>{"S1", "S2"}));
    std::unique_ptr<IOHandle> out(IOHandle::open(rt.c_str(), "w"));
    ASSERT_TRUE(h.write(out.get()));
    char buf[65536];
    int64_t n;
    while ((n = in->read(buf, sizeof buf)) > 0) out->write(buf, static_cast<size_t>(n));
    // Closed before bcftools opens the file, so the text is complete and a late write error fails
    // the test here.
    ASSERT_EQ(out->close(), 0);
  }
  EXPECT_EQ(run(query + "'" + rt + "'"), ours);
  EXPECT_EQ(run(query + "'" + peer + "'"), ours);
  err = run("bcftools view -Ov -o /dev/null '" + rt + "' 2>&1", &rc);
  EXPECT_EQ(rc, 0) << err;

  // The BGZF copy made by the indexer reads back the same.
  std::string gz = dir.file("calls.vcf.gz");
  indexVcfFile(calls.c_str(), gz.c_str());
  EXPECT_EQ(run(query + "'" + gz + "'"), ours);
}

TEST_F(VcfPeerTest, TabixAnswersTheSameWithOurIndex) {
  std::string ours = dir.file("ours.vcf.gz");
  std::string peer = dir.file("peer.vcf.gz");
  indexVcfFile(calls.c_str(), ours.c_str());
  // Both files hold the same bytes, so any difference in the answers can come only from the index.
  ASSERT_EQ(std::system(("cp '" + ours + "' '" + peer + "' && tabix -p vcf '" + peer + "'").c_str()), 0);
  std::vector<Region> regions = randomRegions(11, 1000);
  std::string args;
  for (const Region& r : regions) args += " " + regionArg(r);
  int rc1 = 0, rc2 = 0;
  std::string a = run("tabix '" + ours + "'" + args + " 2>&1", &rc1);
  std::string b = run("tabix '" + peer + "'" + args + " 2>&1", &rc2);
  EXPECT_EQ(rc1, 0);
  EXPECT_EQ(rc2, 0);
  EXPECT_GT(a.size(), 100000u);
  // Compared as a bool because EXPECT_EQ would print both texts, each over 100000 characters, on a
  // failure.
  EXPECT_TRUE(a == b) << "tabix output differs between the two indexes";

  // Indexing a file that bgzip compressed, in place.
  std::string inPlace = dir.file("bgzip.vcf.gz");
  ASSERT_EQ(std::system(("bgzip -c '" + calls + "' > '" + inPlace + "'").c_str()), 0);
  // A null output path leaves the data file as it is and puts the index beside it.
  indexVcfFile(inPlace.c_str(), nullptr);
  EXPECT_TRUE(run("tabix '" + inPlace + "'" + args + " 2>&1") == a) << "in-place index answers differently";

  // Our loader on both indexes, against a scan of the written sites.
  for (const std::string& data : {ours, peer}) {
    SCOPED_TRACE(data);
    for (bool lazy : {false, true}) {
      GenomeIndex::Param p;
      p.lazy = lazy;
      Tabix index(p);
      ASSERT_TRUE(index.load(data.c_str()));
      size_t mismatches = 0;
      // Each query opens and reads the file again, so only a part of the 1002 regions is tried:
      // every third (334) with the full load, every 21st (48) with the lazy one.
      for (size_t i = 0; i < regions.size(); i += lazy ? 21 : 3) {
        auto want = expected(sites, regions[i]);
        auto got = viaIndex(index, data, regions[i]);
        // Counts every mismatch but describes only the first five.
        if (got != want && mismatches++ < 5)
          ADD_FAILURE() << regionArg(regions[i]) << ": " << got.size() << " records, expected " << want.size();
      }
      EXPECT_EQ(mismatches, 0u);
    }
  }
}

// Indexes a plain file with a LinearIndex of the given type, as the indexer would.
void indexPlain(const std::string& path, uint32_t type) {
  LinearIndex index(GenomeIndex::Param{"vcf"});
  index.header.type = type;
  auto in = vcftest::openRead(path);
  std::string line(1 << 16, '\0');
  std::unique_ptr<GenomeIndex::ContigIndex> piece;
  for (;;) {
    // Start of the line about to be read. If that line opens a new contig, this becomes the start
    // of the contig's piece.
    off_t before = in->seek(0, SEEK_CUR);
    int64_t n = in->read_until(&line[0], line.size(), '\n');
    if (n <= 0) break;
    if (line[0] == '#') continue;
    std::stringstream ss(std::string(line, 0, static_cast<size_t>(n)));
    std::string chrom, pos, id, ref, alt, qual, filter, info;
    std::getline(ss, chrom, '\t');
    std::getline(ss, pos, '\t');
    std::getline(ss, id, '\t');
    std::getline(ss, ref, '\t');
    std::getline(ss, alt, '\t');
    std::getline(ss, qual, '\t');
    std::getline(ss, filter, '\t');
    std::getline(ss, info, '\t');
    uint32_t s = static_cast<uint32_t>(std::stoul(pos) - 1);
    uint32_t e = s + static_cast<uint32_t>(ref.size());
    size_t k = info.find("END=");
    if (k != std::string::npos && (k == 0 || info[k - 1] == ';')) e = static_cast<uint32_t>(std::stoul(info.substr(k + 4)));
    // The index takes one piece per contig, so a change of name closes the old piece: finish()
    // first, then ownership passes to the index. This relies on the lines being grouped by contig.
    if (!piece || piece->name != chrom) {
      if (piece) {
        piece->finish();
        index.addContigIndex(piece.release());
      }
      piece.reset(index.newContigIndex(chrom.c_str()));
      piece->setStart(before);
    }
    // The third argument is the offset after the line, where this record ends and the next begins.
    piece->add(s, e, in->seek(0, SEEK_CUR));
  }
  // No later contig closes the last piece, so it is done here. The file must therefore hold at
  // least one record, or piece would be null.
  piece->finish();
  index.addContigIndex(piece.release());
  ASSERT_TRUE(index.save(path.c_str()));
}

// Compiles a small Java program against htsjdk, lets it answer the regions through each index
// type, and compares its output with a scan of the sites.
TEST_F(VcfPeerTest, HtsjdkReadsOurLinearIndexOfBothTypes) {
  if (!vcftest::haveTool("javac") || access("/usr/share/java/htsjdk.jar", R_OK) != 0)
    GTEST_SKIP() << "javac or htsjdk not installed";
  std::string classes = dir.file("classes");
  std::string src = std::string(GALVORIN_TEST_DATA) + "/htsjdk/IdxCheck.java";
  int rc = 0;
  std::string out = run("mkdir -p '" + classes + "' && javac -cp /usr/share/java/htsjdk.jar -d '" + classes + "' '" +
                            src + "' 2>&1",
                        &rc);
  ASSERT_EQ(rc, 0) << out;
  std::vector<Region> regions = randomRegions(23, 1000);
  std::string regionFile = dir.file("regions.txt");
  {
    std::string text;
    for (const Region& r : regions) text += r.chrom + "\t" + std::to_string(r.start + 1) + "\t" + std::to_string(r.end) + "\n";
    vcftest::writeText(regionFile, text);
  }
  // Each expected line begins with the number of its region, so a record found for the wrong
  // region is a difference too: region 7 and a site at 0-based 99 on chr1 give 7, chr1, 100.
  std::string want;
  for (size_t i = 0; i < regions.size(); ++i)
    for (const std::string& s : expected(sites, regions[i])) want += std::to_string(i) + "\t" + s + "\n";

  struct Kind {
    uint32_t type;
    const char* javaClass;
  };
  for (Kind k : {Kind{1, "LinearIndex"}, Kind{2, "IntervalTreeIndex"}}) {
    SCOPED_TRACE(k.type);
    std::string data = dir.file("t" + std::to_string(k.type) + ".vcf");
    ASSERT_EQ(std::system(("cp '" + calls + "' '" + data + "'").c_str()), 0);
    // The type this process writes by itself goes through the real indexer; the other one is built
    // by indexPlain.
    if (k.type == LinearIndex::processType())
      indexVcfFile(data.c_str(), nullptr);
    else
      indexPlain(data, k.type);
    // Stderr is dropped here because stdout is compared exactly.
    std::string got = run("java -cp '" + classes + "':/usr/share/java/htsjdk.jar IdxCheck '" + data + "' '" +
                              regionFile + "' 2>/dev/null",
                          &rc);
    ASSERT_EQ(rc, 0);
    // The first output line names the index class htsjdk loaded, which shows that it read the
    // intended type.
    std::string head = std::string("index\t") + k.javaClass + "\n";
    ASSERT_EQ(got.compare(0, head.size(), head), 0) << got.substr(0, 200);
    EXPECT_TRUE(got.substr(head.size()) == want) << "htsjdk query results differ";

    // Our own loader must give the same answers from the same file, for both types.
    LinearIndex index(GenomeIndex::Param{});
    ASSERT_TRUE(index.load(data.c_str()));
    size_t mismatches = 0;
    for (size_t i = 0; i < regions.size(); ++i)
      if (viaIndex(index, data, regions[i]) != expected(sites, regions[i]) && mismatches++ < 5)
        ADD_FAILURE() << regionArg(regions[i]);
    EXPECT_EQ(mismatches, 0u);
  }
}

}  // namespace
}  // namespace galvorin
