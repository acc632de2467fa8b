/*
 * Checks how VCFHeader reads, looks up, edits, merges and writes VCF header text, and how
 * isVcfFile recognises a file. Text goes through real files in a TempDir: readHeader parses it and
 * drains what is left of the stream, writeHeader returns what the header writes back. Two tests
 * compare against a second model rather than fixed text: a header built from a contig list against
 * one built line by line, and the ID lookup against a plain search of the lines. Tests share no
 * state, but within one test the order of calls matters, since later steps build on the lines left
 * by earlier ones.
 */
#include "readdata/vcf/vcf_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "support/vcf_test_util.h"

namespace galvorin {
namespace {

using vcftest::TempDir;

// The header is kept even when ok is false, so a test can look at what had been parsed before
// read() gave its answer.
struct ReadResult {
  bool ok;
  VCFHeader header;
  std::string rest;  // what the stream still holds after read()
};

// Each call overwrites h.vcf in the given directory, so one TempDir can serve a whole table of
// cases. The stream is read to its end after the header, which lets a caller prove that read()
// stops right after the #CHROM line and leaves the first record to the next reader.
ReadResult readHeader(const TempDir& dir, const std::string& text) {
  std::string path = dir.file("h.vcf");
  vcftest::writeText(path, text);
  auto in = vcftest::openRead(path);
  ReadResult r;
  r.ok = r.header.read(in.get());
  char buf[256];
  int64_t n;
  while ((n = in->read(buf, sizeof buf)) > 0) r.rest.append(buf, static_cast<size_t>(n));
  return r;
}

// Takes the header by non-const reference because writing may reorder its lines in memory: INFO
// and FORMAT end up sorted by ID. A failed write is recorded by EXPECT_TRUE without stopping the
// test, so the text comparison in the caller still runs.
std::string writeHeader(const TempDir& dir, VCFHeader& h) {
  return vcftest::writeVia(dir.file("out.vcf"), [&](IOHandle* out) { EXPECT_TRUE(h.write(out)); });
}

// The input mixes line types, IDs out of order, a repeated ID, a line without ID and one without
// its closing bracket, to pin down what is normalised on output and what passes through.
TEST(VCFHeaderTest, ReadsAndWritesBackInCanonicalOrder) {
  TempDir dir;
  const std::string text =
      "##fileformat=VCFv4.1\n"
      "##source=test\n"
      "##INFO=<ID=ZZ,Number=1,Type=Integer,Description=\"Last, by ID\">\n"
      "##contig=<ID=chr2,length=200>\n"
      "##INFO=<ID=AA,Number=1,Type=Integer,Description=\"First\">\n"
      "##INFO=<ID=AA,Number=1,Type=Integer,Description=\"Duplicate kept\">\n"
      "##FILTER=<Description=\"no id\">\n"
      "##INFO=<ID=BROKEN,Number=1\n"
      "##contig=<ID=chr1,length=100>\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n"
      "chr1\t1\t.\tA\tC\t.\t.\t.\tGT\t0/1\t1/1\n";
  ReadResult r = readHeader(dir, text);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.rest, "chr1\t1\t.\tA\tC\t.\t.\t.\tGT\t0/1\t1/1\n");
  EXPECT_EQ(r.header.samples, (std::vector<std::string>{"S1", "S2"}));
  const char *number, *type, *desc;
  ASSERT_TRUE(r.header.getInfo("ZZ", number, type, desc));
  EXPECT_STREQ(number, "1");
  EXPECT_STREQ(type, "Integer");
  EXPECT_STREQ(desc, "\"Last");  // the quoted comma splits the item
  // BROKEN has no closing ">", so it is no INFO entry to look up; its text survives as a plain
  // line and comes back among the others below.
  EXPECT_FALSE(r.header.getInfo("BROKEN", number, type, desc));
  // The version becomes 4.2 and structured lines come out grouped by type. INFO is sorted by ID
  // with the two AA lines in their read order, while contigs stay as read (chr2 before chr1)
  // because their order carries meaning. Plain lines follow the structured ones. The description
  // split at its comma is whole again, as the pieces are joined by commas.
  EXPECT_EQ(writeHeader(dir, r.header),
            "##fileformat=VCFv4.2\n"
            "##FILTER=<ID=,Description=\"no id\">\n"
            "##INFO=<ID=AA,Number=1,Type=Integer,Description=\"First\">\n"
            "##INFO=<ID=AA,Number=1,Type=Integer,Description=\"Duplicate kept\">\n"
            "##INFO=<ID=ZZ,Number=1,Type=Integer,Description=\"Last, by ID\">\n"
            "##contig=<ID=chr2,length=200>\n"
            "##contig=<ID=chr1,length=100>\n"
            "##source=test\n"
            "##INFO=<ID=BROKEN,Number=1\n"
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n");
}

TEST(VCFHeaderTest, ReadResultAndSampleColumnCases) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::vector<std::string> samples;
  };
  const std::string ff = "##fileformat=VCFv4.2\n";
  const std::string cols = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
  // A false result does not mean empty samples: without a fileformat line the name A is still
  // parsed. Exactly one CR before the newline belongs to the line end, so "B\r\r\n" yields "B\r",
  // and a CR elsewhere is part of the name. The last line may end at end of file instead of a
  // newline.
  const Case cases[] = {
      {"sites only", ff + cols + "\n", false, {}},
      {"FORMAT without sample", ff + cols + "\tFORMAT\n", false, {}},
      {"no fileformat", cols + "\tFORMAT\tA\n", false, {"A"}},
      {"no newline at end", ff + cols + "\tFORMAT\tA\tB", true, {"A", "B"}},
      {"CRLF line end ends the last name", "##fileformat=VCFv4.2\r\n" + cols + "\tFORMAT\tA\tB\r\n", true, {"A", "B"}},
      {"CR inside a name stays", ff + cols + "\tFORMAT\tA\rX\tB\r\r\n", true, {"A\rX", "B\r"}},
      {"long name", ff + cols + "\tFORMAT\t" + std::string(9000, 'n') + "\tX\n", true, {std::string(9000, 'n'), "X"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadResult r = readHeader(dir, c.text);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.header.samples, c.samples);
  }
}

// Long values are tried both through read() and through addOther, since text reaches the header by
// either path and must not be cut in either.
TEST(VCFHeaderTest, KeepsLinesOfAnyLength) {
  TempDir dir;
  std::string longRef = "file:///" + std::string(5000, 'r') + ".fa";
  std::string longInfo = "##INFO=<ID=LONG,Number=1,Type=String,Description=\"" + std::string(6000, 'd') + "\">\n";
  ReadResult r = readHeader(dir, "##fileformat=VCFv4.2\n##reference=" + longRef + "\n" + longInfo +
                                     "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n");
  ASSERT_TRUE(r.ok);
  size_t cursor = 0;
  const char* ref = r.header.getOther("reference", cursor);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref, longRef);
  const char *number, *type, *desc;
  ASSERT_TRUE(r.header.getInfo("LONG", number, type, desc));
  // 6000 letters plus the two quotes, which stay part of the value.
  EXPECT_EQ(std::strlen(desc), 6002u);

  VCFHeader h;
  std::string value(300, 'v');
  h.addOther("reference", value.c_str());
  // The cursor holds where the next search resumes, so it has to go back to zero before searching
  // another header.
  cursor = 0;
  EXPECT_EQ(h.getOther("reference", cursor), value);
}

// One header is carried through adds, lookups and removals, so the counts expected further down
// depend on the calls above them.
TEST(VCFHeaderTest, AddReplaceRemoveAndLookups) {
  VCFHeader h;
  h.addInfo("DP", "1", "Integer", "\"Depth\"");
  h.addInfo("AF", "A", "Float", "\"Freq\"");
  h.addInfo("DP", "1", "Integer", "\"Total depth\"");  // replaces in place
  h.addStandardFormat("GQ");
  h.addStandardFormat("XX");  // not built in
  // addLine takes key and value pairs up to a nullptr. "Dangling" is a key whose value is the
  // terminator, so it is dropped and only Description is stored.
  h.addLine("FILTER", "LowQual", "Description", "\"Low\"", "Dangling", nullptr);
  h.addOther("source", "a");
  // Shares a prefix with "source", so it shows that keys are compared whole: neither the lookup
  // nor the removal of "source" may touch it.
  h.addOther("sourceX", "b");
  h.addOther("source", "c");
  ASSERT_EQ(h.lines["INFO"].size(), 2u);
  EXPECT_EQ(h.lines["INFO"][0].id, "DP");
  EXPECT_EQ(h.lines["INFO"][0].items.back(), "Description=\"Total depth\"");
  EXPECT_EQ(h.lines["FORMAT"].size(), 1u);
  EXPECT_EQ(h.lines["FILTER"][0].items, (std::vector<std::string>{"Description=\"Low\""}));
  const char *number, *type, *desc;
  ASSERT_TRUE(h.getFormat("GQ", number, type, desc));
  EXPECT_STREQ(desc, "\"Genotype quality\"");

  // The same cursor runs through successive calls: the first gives "a", the next skips sourceX and
  // gives "c", and the third finds nothing more.
  size_t cursor = 0;
  EXPECT_STREQ(h.getOther("source", cursor), "a");
  EXPECT_STREQ(h.getOther("source", cursor), "c");
  EXPECT_EQ(h.getOther("source", cursor), nullptr);
  cursor = 0;
  // A null key matches whatever the key is, so the walk meets source=a, sourceX=b and source=c.
  size_t count = 0;
  while (h.getOther(nullptr, cursor)) ++count;
  EXPECT_EQ(count, 3u);

  // AF occurs once, so a second call with the advanced cursor returns null. A null ID asks for any
  // line of the type, and there is no ALT line to give.
  cursor = 0;
  EXPECT_NE(h.findLine("INFO", "AF", cursor), nullptr);
  EXPECT_EQ(h.findLine("INFO", "AF", cursor), nullptr);
  EXPECT_EQ(h.findLine("ALT", nullptr, cursor), nullptr);

  h.removeOther("source");
  EXPECT_EQ(h.otherLines, (std::vector<std::string>{"sourceX=b"}));
  h.removeInfo("DP");
  h.removeInfo("AF");
  // Removing the last line of a type must drop its map entry too. count() is used because
  // lines["INFO"] would itself create an empty entry and hide a leftover.
  EXPECT_EQ(h.lines.count("INFO"), 0u);
  h.removeLine("FORMAT", nullptr);
  EXPECT_EQ(h.lines.count("FORMAT"), 0u);

  TempDir dir;
  // With no samples the column line ends at INFO, without a FORMAT column. Such text can be
  // written, although read() answers false for a header with no sample columns.
  EXPECT_EQ(writeHeader(dir, h),
            "##fileformat=VCFv4.2\n##FILTER=<ID=LowQual,Description=\"Low\">\n##sourceX=b\n"
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
}

// The first holder of a name keeps it and later ones get ":1", ":2" and so on, skipping names in
// use anywhere in the list. In {"A", "A", "A:1"} the second A cannot become A:1, since the third
// sample already has it, and so becomes A:2. A name that already has a suffix gets another: the
// repeated A:1 turns into A:1:1.
TEST(VCFHeaderTest, UniqueSampleNames) {
  struct Case {
    std::vector<std::string> in, out;
    bool repeated;
  };
  const Case cases[] = {
      {{"A", "A", "A"}, {"A", "A:1", "A:2"}, true},
      {{"A:1", "A", "A"}, {"A:1", "A", "A:2"}, true},
      {{"A", "A", "A:1"}, {"A", "A:2", "A:1"}, true},
      {{"A", "A:1", "A", "A:1"}, {"A", "A:1", "A:2", "A:1:1"}, true},
      {{"A", "B"}, {"A", "B"}, false},
      {{}, {}, false},
  };
  for (const Case& c : cases) {
    VCFHeader h;
    h.samples = c.in;
    EXPECT_EQ(h.makeSampleNamesUnique(), c.repeated);
    EXPECT_EQ(h.samples, c.out);
    // Checks distinctness apart from the expected lists, so a mistake in the table cannot let a
    // repeated name through.
    std::set<std::string> distinct(h.samples.begin(), h.samples.end());
    EXPECT_EQ(distinct.size(), h.samples.size());
  }
}

// Merging treats each kind of content differently: samples are appended, identical plain lines are
// not repeated, known IDs keep the receiver's version, and an unknown contig makes the merge fail.
TEST(VCFHeaderTest, MergeAndContigGroups) {
  VCFHeader a, b;
  a.addSample("S1");
  a.addLine("contig", "chr1", "length", "100", "assembly", "b37", nullptr);
  a.addLine("contig", "chr2", nullptr);
  a.addLine("contig", "chrM", "length", "16569", "assembly", "mt", nullptr);
  a.addOther("source", "x");
  a.addInfo("DP", "1", "Integer", "\"a\"");
  b.addSample("S1");
  b.addSample("S2");
  b.addOther("source", "x");
  b.addOther("note", "y");
  b.addInfo("DP", "1", "Integer", "\"b\"");
  b.addInfo("AF", "A", "Float", "\"f\"");
  b.addLine("contig", "chr1", nullptr);

  std::vector<int> index;
  ASSERT_TRUE(a.merge(b, index));
  // index gives, for each sample of b, its column in a. Since a already holds one sample, b's S1
  // and S2 land at 1 and 2; equal names are not folded together, which leaves S1 twice.
  EXPECT_EQ(index, (std::vector<int>{1, 2}));
  EXPECT_EQ(a.samples, (std::vector<std::string>{"S1", "S1", "S2"}));
  EXPECT_EQ(a.otherLines, (std::vector<std::string>{"source=x", "note=y"}));
  ASSERT_EQ(a.lines["INFO"].size(), 2u);
  EXPECT_EQ(a.lines["INFO"][0].items.back(), "Description=\"a\"");

  VCFHeader c;
  c.addLine("contig", "chrX", nullptr);
  // chrX is not among the contigs of a, so the two headers cannot be merged.
  EXPECT_FALSE(a.merge(c, index));

  // A contig line without ID (as read from "##contig=<length=5>") names no contig.
  VCFHeader::Line noId;
  noId.items = {"length=5"};
  auto& contigs = a.lines["contig"];
  // Inserted at position 2, between chr2 and chrM, so skipping it must not disturb the contigs on
  // either side.
  contigs.insert(contigs.begin() + 2, noId);
  auto groups = a.getContigs();
  // chr2 has no assembly of its own and is placed in b37, the group of chr1 before it, rather than
  // in a group of its own. Its missing length reads as -1.
  ASSERT_EQ(groups.size(), 2u);
  ASSERT_EQ(groups["b37"].size(), 2u);
  EXPECT_STREQ(groups["b37"][0].name, "chr1");
  EXPECT_EQ(contigLength(groups["b37"][0]), 100);
  EXPECT_STREQ(groups["b37"][1].name, "chr2");
  EXPECT_EQ(contigLength(groups["b37"][1]), -1);
  EXPECT_EQ(contigLength(groups["mt"][0]), 16569);
}

// Contig lines given as a list stand for the Lines addLine would make: whatever is done
// to the header after (nothing, a replace, an append, removals, a search, merges either
// way, a copy), its written text, its contig groups and its Lines equal those of the
// header built line by line; for no, one and many contigs, with types sorting before and
// after "contig". Copies share the one list.
TEST(VCFHeaderTest, ContigListStandsForItsLines) {
  TempDir dir;
  // Each operation answers what it returned (true when nothing), to compare both ways.
  using Op = std::function<bool(VCFHeader&)>;
  std::vector<int> index;
  VCFHeader named, unnamed;
  // c1 is among the contigs only when there are two or more (c0, c1, ...). With none or one, the
  // merge meets a different situation, and the test asks only that both headers answer alike.
  named.addLine("contig", "c1", nullptr);
  unnamed.addLine("contig", "cX", nullptr);
  struct Case {
    const char* name;
    Op op;
  };
  // Each operation is run on a header holding the list and on one holding Lines. Removing c0
  // empties the contigs when there is just one, so that path is covered too.
  const Case ops[] = {
      {"nothing", [](VCFHeader&) { return true; }},
      {"replace", [](VCFHeader& h) { h.addLine("contig", "c1", "length", "7", nullptr); return true; }},
      {"append", [](VCFHeader& h) { h.addLine("contig", "extra", "length", "9", nullptr); return true; }},
      {"remove one", [](VCFHeader& h) { h.removeLine("contig", "c0"); return true; }},
      {"remove all", [](VCFHeader& h) { h.removeLine("contig", nullptr); return true; }},
      {"find", [](VCFHeader& h) {
         size_t cursor = 0;
         VCFHeader::Line* l = h.findLine("contig", "c1", cursor);
         // Changes the line through the returned pointer. The change has to show up in later
         // output, so a search on a listed header must hand out a real stored line, not a
         // temporary one.
         if (l) l->items.push_back("x=1");
         return l != nullptr;
       }},
      {"merge in a listed contig", [&](VCFHeader& h) { return h.merge(named, index); }},
      {"merge in an unknown contig", [&](VCFHeader& h) { return h.merge(unnamed, index); }},
      {"copy", [](VCFHeader& h) {
         VCFHeader copy = h;
         h = copy;
         return true;
       }},
  };
  for (int n : {0, 1, 3, 1000}) {
    std::vector<std::string> names;
    std::vector<Contig> contigs;
    for (int i = 0; i < n; ++i) names.push_back("c" + std::to_string(i));
    // A second loop, because names must be complete before c_str() is taken: growing the vector
    // could move its strings and leave earlier pointers dangling.
    for (int i = 0; i < n; ++i) contigs.push_back(makeContig(names[i].c_str(), 100 + i));
    // ALT and INFO sort before "contig" and zeta after it, as upper case comes first in byte
    // order. The contigs must therefore be written in the middle, wherever they are stored.
    auto start = [](VCFHeader& h) {
      h.addLine("ALT", "NON_REF", "Description", "\"any\"", nullptr);
      h.addLine("zeta", "z", "k", "v", nullptr);
      h.addInfo("DP", "1", "Integer", "\"d\"");
      h.addOther("reference", "file://r.fa");
      h.addSample("S");
    };
    for (const Case& c : ops) {
      SCOPED_TRACE(std::to_string(n) + " contigs, " + c.name);
      VCFHeader byLines, byList;
      start(byLines);
      start(byList);
      for (const Contig& k : contigs)
        byLines.addLine("contig", k.name, "length", std::to_string(k.length).c_str(), "assembly", "b37", nullptr);
      byList.addLine("contig", "stale", nullptr);  // replaced by the list
      byList.setContigLines(contigs, "b37");
      // An empty list is stored as no list at all. The stale line is gone in that case as well,
      // which the absent map entry confirms.
      EXPECT_EQ(byList.contigList() != nullptr, n > 0);
      EXPECT_EQ(byList.lines.count("contig"), 0u);
      VCFHeader copy = byList;
      EXPECT_EQ(copy.contigList().get(), byList.contigList().get());  // shared, not copied
      // The return values are compared as well as the effects, so a merge must be accepted or
      // refused alike by both forms.
      EXPECT_EQ(c.op(byList), c.op(byLines));
      EXPECT_EQ(writeHeader(dir, byList), writeHeader(dir, byLines));
      auto a = byList.getContigs(), b = byLines.getContigs();
      ASSERT_EQ(a.size(), b.size());
      for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        EXPECT_EQ(ia->first, ib->first);
        ASSERT_EQ(ia->second.size(), ib->second.size());
        for (size_t i = 0; i < ia->second.size(); ++i) {
          EXPECT_STREQ(ia->second[i].name, ib->second[i].name);
          EXPECT_EQ(contigLength(ia->second[i]), contigLength(ib->second[i]));
        }
      }
      // The list lives outside `lines`, so it has to be expanded before the Lines can be compared.
      // An operation may already have expanded or removed it, and the call must then change
      // nothing. Where no contigs are left, indexing creates empty entries on both sides and the
      // sizes agree at 0.
      byList.expandContigLines();
      const auto& la = byList.lines["contig"];
      const auto& lb = byLines.lines["contig"];
      ASSERT_EQ(la.size(), lb.size());
      for (size_t i = 0; i < la.size(); ++i) {
        EXPECT_EQ(la[i].id, lb[i].id);
        EXPECT_EQ(la[i].items, lb[i].items);
      }
      // The copy taken before is untouched by what was done to the header.
      EXPECT_EQ(copy.getContigs()["b37"].size(), static_cast<size_t>(n));
    }
    // A header holding the list merges into one of Lines as those Lines would.
    VCFHeader target;
    // The target's lines carry no length or assembly, so the merge succeeds on names alone.
    for (const Contig& k : contigs) target.addLine("contig", k.name, nullptr);
    VCFHeader source;
    source.setContigLines(contigs, "b37");
    EXPECT_TRUE(target.merge(source, index));
    VCFHeader smaller;
    // Without contigs, end() - 1 would be undefined. With one contig the shortened list is empty,
    // so the merge must fail even though the receiver has no contigs.
    if (n > 0) {
      smaller.setContigLines(std::vector<Contig>(contigs.begin(), contigs.end() - 1), "b37");
      EXPECT_FALSE(smaller.merge(source, index));
    }
    // read() replaces the list with what it reads.
    std::string path = dir.file("read.vcf");
    vcftest::writeText(path, "##fileformat=VCFv4.2\n##contig=<ID=r1>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n");
    auto in = vcftest::openRead(path);
    ASSERT_TRUE(source.read(in.get()));
    EXPECT_EQ(source.contigList(), nullptr);
    ASSERT_EQ(source.getContigs()[""].size(), 1u);
  }
  std::string bad = "c\n1";
  // A newline in a name or a tab in the assembly would break the line-based text, so
  // setContigLines throws instead of storing it.
  EXPECT_THROW(VCFHeader().setContigLines({makeContig(bad.c_str(), 5)}, "b37"), std::invalid_argument);
  EXPECT_THROW(VCFHeader().setContigLines({makeContig("c1", 5)}, "b\t37"), std::invalid_argument);
}

// addLine and merge find lines through an ID index; whatever the order of adds, reads,
// direct appends, removals and writes, the lines must be those a search of the list from
// its start gives: the first line of an ID replaced in place, new IDs appended in order.
TEST(VCFHeaderTest, LinesFoundByIdAsASearchFromTheStart) {
  using Lines = std::map<std::string, std::vector<VCFHeader::Line>>;
  // Builds the same Line that addLine makes from the single pair "k" and v.
  auto line = [](const std::string& id, const std::string& v) { return VCFHeader::Line{id, {"k=" + v}}; };
  // The reference behaviour, written as a plain linear search: the first line with the ID gets new
  // items and keeps its place, and an unknown ID goes to the end. Later repeats of the ID are left
  // alone.
  auto searchAdd = [](Lines& m, const std::string& type, const VCFHeader::Line& l) {
    auto& list = m[type];
    for (auto& x : list)
      if (x.id == l.id) {
        x.items = l.items;
        return;
      }
    list.push_back(l);
  };
  enum Kind { kAdd, kAppend, kRemove, kWrite, kRead, kMerge, kRename };
  // Fields an operation does not need stay empty. For kRemove an empty id means the whole type,
  // and for kRename the id is the new name of the type's first line.
  struct Op {
    Kind kind;
    std::string type, id, value;
  };
  struct Case {
    const char* what;
    std::vector<Op> ops;
  };
  // c2 occurs twice and INFO is out of ID order, so later adds must pick the first c2 and a write
  // has sorting to do.
  const std::string file =
      "##fileformat=VCFv4.2\n##contig=<ID=c2,length=2>\n##contig=<ID=c1,length=1>\n##contig=<ID=c2,length=3>\n"
      "##INFO=<ID=Z,k=z>\n##INFO=<ID=A,k=a>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n";
  // Each case makes remembered positions go stale in its own way. In "removed", dropping c1 moves
  // c2 from position 1 to 0. In "sorted by a write", INFO goes from Z, A, M to A, M, Z, so the
  // next add of Z must replace position 2, and B is then appended after it. In "read repeats",
  // adding c2 with 9 gives c2=9, c1=1, c2=3.
  const Case cases[] = {
      {"one", {{kAdd, "contig", "c1", "1"}}},
      {"first and last replaced", {{kAdd, "contig", "c1", "1"}, {kAdd, "contig", "c2", "2"}, {kAdd, "contig", "c3", "3"},
                                   {kAdd, "contig", "c3", "4"}, {kAdd, "contig", "c1", "5"}}},
      {"types apart", {{kAdd, "contig", "x", "1"}, {kAdd, "FILTER", "x", "2"}, {kAdd, "contig", "x", "3"}}},
      {"read repeats: the first replaced", {{kRead, "", "", ""}, {kAdd, "contig", "c2", "9"}, {kAdd, "contig", "c3", "1"}}},
      {"appended by a caller", {{kAdd, "contig", "c1", "1"}, {kAppend, "contig", "c2", "2"}, {kAppend, "contig", "c1", "3"},
                                {kAdd, "contig", "c2", "4"}, {kAdd, "contig", "c1", "5"}}},
      {"removed", {{kAdd, "contig", "c1", "1"}, {kAdd, "contig", "c2", "2"}, {kRemove, "contig", "c1", ""},
                   {kAdd, "contig", "c2", "3"}, {kAdd, "contig", "c1", "4"}, {kRemove, "contig", "", ""},
                   {kAdd, "contig", "c1", "5"}}},
      {"sorted by a write", {{kRead, "", "", ""}, {kAdd, "INFO", "M", "m"}, {kWrite, "", "", ""}, {kAdd, "INFO", "Z", "y"},
                             {kAdd, "INFO", "B", "b"}, {kAdd, "INFO", "A", "x"}}},
      {"renamed in place", {{kAdd, "contig", "c1", "1"}, {kAdd, "contig", "c2", "2"}, {kRename, "contig", "c9", ""},
                            {kAdd, "contig", "c2", "3"}, {kAdd, "contig", "c9", "4"}}},
      {"merged", {{kAdd, "contig", "c1", "1"}, {kAdd, "contig", "c2", "2"}, {kAdd, "INFO", "A", "a"}, {kMerge, "", "", ""},
                  {kAdd, "INFO", "B", "c"}, {kAdd, "contig", "c2", "3"}}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VCFHeader h;
    Lines model;
    for (const Op& op : c.ops) {
      switch (op.kind) {
        case kAdd:
          h.addLine(op.type.c_str(), op.id.c_str(), "k", op.value.c_str(), nullptr);
          searchAdd(model, op.type, line(op.id, op.value));
          break;
        case kAppend:
          // Pushes straight into the public map, past addLine and without forgetIds(), so the next
          // addLine has to notice the extra lines by itself.
          h.lines[op.type].push_back(line(op.id, op.value));
          model[op.type].push_back(line(op.id, op.value));
          break;
        case kRemove:
          h.removeLine(op.type.c_str(), op.id.empty() ? nullptr : op.id.c_str());
          if (op.id.empty()) {
            model.erase(op.type);
          } else {
            auto& l = model[op.type];
            l.erase(std::remove_if(l.begin(), l.end(), [&](const VCFHeader::Line& x) { return x.id == op.id; }), l.end());
            if (l.empty()) model.erase(op.type);
          }
          break;
        case kWrite:
          // The text is not used here; the call is made for its side effect of sorting INFO and
          // FORMAT in memory. The model uses a stable sort so that lines with equal IDs keep their
          // order.
          writeHeader(dir, h);
          for (const char* t : {"INFO", "FORMAT"})
            std::stable_sort(model[t].begin(), model[t].end(),
                             [](const VCFHeader::Line& a, const VCFHeader::Line& b) { return a.id < b.id; });
          break;
        case kRead:
          h = readHeader(dir, file).header;
          // The model starts from what was parsed, so this case tests the adds that follow a read,
          // not the parsing.
          model = h.lines;
          break;
        // The contigs come in the opposite order and with other values, yet the receiver's lines
        // must stay as they are. Both IDs have to be known already, or the merge would be refused.
        case kMerge: {
          VCFHeader other;
          other.addLine("contig", "c2", "k", "x", nullptr);
          other.addLine("contig", "c1", "k", "y", nullptr);
          other.addLine("INFO", "B", "k", "b", nullptr);
          other.addLine("INFO", "A", "k", "z", nullptr);
          std::vector<int> index;
          ASSERT_TRUE(h.merge(other, index));
          searchAdd(model, "INFO", line("B", "b"));  // new IDs only; A and the contigs are known
          break;
        }
        case kRename:
          h.lines[op.type][0].id = op.id;
          // After an ID is changed in place, the header must be told to drop its remembered IDs:
          // the number of lines is unchanged, and c9 now stands where c1 was.
          h.forgetIds();
          model[op.type][0].id = op.id;
          break;
      }
      // Indexing the model can leave types with no lines, for instance FORMAT after a write. They
      // are pruned before the number of types is compared, and this happens after each operation,
      // so a failure shows up at the step that caused it.
      for (auto it = model.begin(); it != model.end();) it = it->second.empty() ? model.erase(it) : std::next(it);
      ASSERT_EQ(h.lines.size(), model.size());
      for (const auto& [type, list] : model) {
        ASSERT_EQ(h.lines[type].size(), list.size()) << type;
        for (size_t i = 0; i < list.size(); ++i) {
          EXPECT_EQ(h.lines[type][i].id, list[i].id) << type << " " << i;
          EXPECT_EQ(h.lines[type][i].items, list[i].items) << type << " " << i;
        }
      }
    }
  }

  // Many contigs, each tenth one added again: the written text keeps the first order.
  VCFHeader many;
  std::string expected = "##fileformat=VCFv4.2\n";
  for (int i = 0; i < 20000; ++i) {
    const std::string id = "scaffold" + std::to_string(i);
    many.addLine("contig", id.c_str(), "length", "5", nullptr);
    // i / 2 is smaller than i, so the line already exists and is replaced in place. For i = 9, 19,
    // 29 the IDs are scaffold4, scaffold9, scaffold14, and the last, for i = 19999, is
    // scaffold9999.
    if (i % 10 == 9) many.addLine("contig", ("scaffold" + std::to_string(i / 2)).c_str(), "length", "7", nullptr);
  }
  // The replaced IDs are those below 10000 that leave 4 when divided by 5; they show length 7 at
  // their first position, and the rest keep 5.
  for (int i = 0; i < 20000; ++i)
    expected += "##contig=<ID=scaffold" + std::to_string(i) + ",length=" +
                (i < 10000 && i % 5 == 4 ? "7" : "5") + ">\n";
  expected += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  EXPECT_EQ(writeHeader(dir, many), expected);
}

// The content decides, not the extension: c.vcf is refused, while "##fileformat" alone is enough,
// with no version or newline. A file that cannot be found gives false.
TEST(VCFHeaderTest, IsVcfFile) {
  TempDir dir;
  vcftest::writeText(dir.file("a.vcf"), "##fileformat=VCFv4.2\n");
  vcftest::writeText(dir.file("b.vcf"), "##fileformat");
  vcftest::writeText(dir.file("c.vcf"), "#CHROM\tPOS\n");
  EXPECT_TRUE(isVcfFile(dir.file("a.vcf").c_str()));
  EXPECT_TRUE(isVcfFile(dir.file("b.vcf").c_str()));
  EXPECT_FALSE(isVcfFile(dir.file("c.vcf").c_str()));
  EXPECT_FALSE(isVcfFile(dir.file("missing.vcf").c_str()));
  std::string gz = dir.file("d.vcf.gz");
  {
    // The handle is closed and released inside this block, so the compressed data is complete on
    // disk before isVcfFile opens the file.
    std::unique_ptr<IOHandle> out(IOHandle::open_compressed(gz.c_str(), "w"));
    ASSERT_TRUE(out);
    // 21 is the length of the text including its newline, without the terminating null.
    out->write("##fileformat=VCFv4.2\n", 21);
    out->close();
  }
  EXPECT_TRUE(isVcfFile(gz.c_str()));
}

}  // namespace
}  // namespace galvorin
