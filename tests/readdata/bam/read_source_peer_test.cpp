// The read source against samtools as a peer: filters vs view -c -F/-q, read-group
// replacement vs addreplacerg, header-merge failures from inputs made with reheader,
// and persistent name sets read back with mdb_stat / mdb_dump.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "readdata/bam/read_cache.h"
#include "readdata/bam/read_filter.h"
#include "readdata/bam/read_group_modifier.h"
#include "readdata/bam/read_name_filter.h"
#include "support/bam_test_util.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using bamtest::TempDir;

using testing_reads::makeVariedSam;

// Owns the opened BAM files and keeps a matching list of plain pointers, the form ReadCache takes.
// A cache built on handles must be gone before this object, which the tests get by declaring it
// first.
struct Inputs {
  std::vector<std::unique_ptr<BAMHandle>> owned;
  std::vector<BAMHandle*> handles;
  void add(const std::string& bam) {
    ::testing::internal::CaptureStderr();
    owned.emplace_back(BAMHandle::open(bam, nullptr, true));
    ::testing::internal::GetCapturedStderr();
    handles.push_back(owned.back().get());
  }
};

// Every read the cache hands out once, walking each contig in steps, then the
// unplaced batches.
template <typename Fn>
void walkAll(ReadCache& cache, Fn fn) {
  // The loop runs over a copy of the contig list, so its references stay valid whatever the cache
  // does with its own header during the walk.
  for (const Contig& c : std::vector<Contig>(cache.header()->contigs)) {
    cache.setContig(c.name);
    for (uint32_t pos = 0; pos < c.length; pos += 1000) {
      uint32_t to = std::min(pos + 1000, c.length);
      cache.advance(pos, to);
      std::list<Read*> out;
      cache.getReads(pos, to, 0, out);
      for (Read* r : out) {
        // A read that crosses a step border can come out of both steps, so it is passed on only in
        // the one where it starts: with pos 990 and end 1010 it counts in step 0 and is skipped in
        // step 1000. Without this test the counts below would be too high.
        if (r->pos >= pos || pos == 0) fn(r);
      }
    }
  }
  // Records without a contig have no position to step over. They come in batches instead, each
  // collected before the next fill, until fillUnmapped returns 0.
  cache.setContig(nullptr);
  while (cache.fillUnmapped(100000) > 0) {
    std::list<Read*> out;
    cache.getAllReads(0, out);
    for (Read* r : out) fn(r);
  }
}

// stoll stops at the newline behind the number and throws when the output holds no number, so a
// samtools call that prints no count fails the test instead of passing for 0.
int64_t samtoolsCount(const std::string& args) {
  return std::stoll(bamtest::run("samtools view -c " + args));
}

TEST(ReadSourcePeers, FlagAndMapQualFiltersAgreeWithSamtools) {
  TempDir dir;
  std::string bam = bamtest::samToBam(dir, "in", makeVariedSam(11, 3000, {"rg1", "rg2"}), true);
  Inputs in;
  in.add(bam);
  // Both columns must select the same records. The names stand for SAM flag bits: DUP 0x400 plus
  // QCFAIL 0x200 is 0x600, and SECONDARY 0x100 plus SUPPLEMENTARY 0x800 plus UNMAP 0x4 is 0x904.
  // The q:0 row filters nothing out, so it also checks that walkAll hands out as many reads as the
  // file has records.
  struct Case {
    const char* filter;  // FlagFilter options, or "q:N" for MapQualFilter
    std::string samtoolsArgs;
  } cases[] = {
      {"drop=DUP+QCFAIL", "-F 0x600"},
      {"drop=SECONDARY+SUPPLEMENTARY+UNMAP", "-F 0x904"},
      {"drop=0x10", "-F 16"},
      {"q:20", "-q 20"},
      {"q:0", ""},
  };
  for (const Case& c : cases) {
    ReadCache cache(in.handles, nullptr);
    std::unique_ptr<ReadFilter> f;
    std::string spec = c.filter;
    // rfind with start 0 is a prefix test. For q:20, substr(2) leaves 20 and the filter is built
    // from MapQualFilter,min_map_qual=20; the other rows go through FlagFilter's own parser.
    if (spec.rfind("q:", 0) == 0) {
      f.reset(buildReadFilter(("MapQualFilter,min_map_qual=" + spec.substr(2)).c_str()));
    } else {
      auto* ff = new FlagFilter();
      ASSERT_TRUE(ff->parse(c.filter));
      f.reset(ff);
    }
    ASSERT_TRUE(f);
    cache.setFilters({f.get()});
    int64_t n = 0;
    walkAll(cache, [&](Read*) { ++n; });
    EXPECT_EQ(n, samtoolsCount(c.samtoolsArgs + " " + bam)) << c.filter;
  }
}

TEST(ReadSourcePeers, MultipleInputsCountAndOrder) {
  TempDir dir;
  Inputs in;
  std::string all;
  for (int i = 0; i < 4; ++i) {
    // Each input gets one group of its own and one called shared, so the merge is checked both for
    // a group from one file and for one that spans the four.
    std::string bam = bamtest::samToBam(dir, "in" + std::to_string(i),
                                        makeVariedSam(100 + i, 1500, {"rg" + std::to_string(i), "shared"}), true);
    in.add(bam);
    all += " " + bam;
  }
  ReadCache cache(in.handles, nullptr);
  std::map<std::string, int64_t> perRg;
  int64_t total = 0;
  walkAll(cache, [&](Read* r) {
    ++total;
    ++perRg[r->readGroup->id];
  });
  int64_t expected = 0;
  for (BAMHandle* h : in.handles) expected += samtoolsCount(h->path);
  EXPECT_EQ(total, expected);
  EXPECT_EQ(perRg["rg2"], samtoolsCount("-r rg2 " + dir.file("in2.bam")));
  int64_t shared = 0;
  for (BAMHandle* h : in.handles) shared += samtoolsCount("-r shared " + h->path);
  EXPECT_EQ(perRg["shared"], shared);
  // The merged stream is in coordinate order: compare with samtools merge.
  bamtest::run("samtools merge -o " + dir.file("merged.bam") + all + " && samtools index " + dir.file("merged.bam"));
  std::string merged = bamtest::run("samtools view " + dir.file("merged.bam") + " chr2 | cut -f 1,4 | head -200");
  ReadCache again(in.handles, nullptr);
  again.setContig("chr2");
  again.advance(0, 120000);
  std::list<Read*> out;
  again.getReads(0, 120000, 0, out);
  std::string ours;
  int k = 0;
  uint32_t prev = 0;
  for (Read* r : out) {
    EXPECT_GE(r->pos, prev);
    prev = r->pos;
    // Order is checked on every read, but only the first 200 are written out, matching head -200.
    // Read::pos counts from 0 and SAM from 1, so pos 999 is printed as 1000.
    if (k++ < 200) ours += std::string(r->name) + "\t" + std::to_string(r->pos + 1) + "\n";
  }
  // Same positions in the same order (ties among different names may order
  // differently, so compare the position column).
  auto positions = [](const std::string& text) {
    std::vector<std::string> p;
    for (const std::string& l : bamtest::lines(text)) p.push_back(l.substr(l.find('\t') + 1));
    return p;
  };
  EXPECT_EQ(positions(ours), positions(merged));
}

// name -> RG tag of every record the cache hands out.
std::map<std::string, std::string> ourTags(ReadCache& cache) {
  std::map<std::string, std::string> tags;
  walkAll(cache, [&](Read* r) {
    // The tag is taken from the stored record, not from r->readGroup, so the map shows what a
    // modifier did to the record itself. The cast needs the cache to hand out BAMRead objects.
    const bam1_t& rec = static_cast<BAMRead*>(r)->record();
    const char* t = readGroupText(&rec, bam_find_tag(&rec, "RG"));
    tags[r->name] = t ? t : "";
  });
  return tags;
}

std::map<std::string, std::string> samtoolsTags(const std::string& bam) {
  std::map<std::string, std::string> tags;
  for (const std::string& l : bamtest::lines(bamtest::run("samtools view " + bam))) {
    std::string name = l.substr(0, l.find('\t'));
    size_t p = l.find("\tRG:Z:");
    // The tab and RG:Z: take 6 characters, so the value starts at p + 6 and runs to the next tab.
    // If RG is the last field, find gives npos, the length stays huge and substr clips it to the
    // end of the line.
    tags[name] = p == std::string::npos ? "" : l.substr(p + 6, l.find('\t', p + 1) - p - 6);
  }
  return tags;
}

std::vector<std::string> samtoolsRgLines(const std::string& bam) {
  std::vector<std::string> out;
  for (const std::string& l : bamtest::lines(bamtest::run("samtools view -H " + bam)))
    if (l.rfind("@RG", 0) == 0) out.push_back(l);
  return out;
}

TEST(ReadSourcePeers, ReplaceRgAgreesWithAddreplacerg) {
  TempDir dir;
  std::string orphanBam = bamtest::samToBam(dir, "orphans", makeVariedSam(21, 800, {"rg1"}, 4), true);
  std::string singleBam = bamtest::samToBam(dir, "single", makeVariedSam(22, 800, {"rg1"}), true);
  struct Case {
    const char* what;
    std::string bam;
    const char* option;
    std::string samtoolsArgs;
    std::string line;  // the @RG line both must carry
    bool sameHeader;   // samtools also drops/replaces the old line
  } cases[] = {
      {"orphans get the new group", orphanBam, "=ID:new\\tSM:s", "-m orphan_only -r '@RG\\tID:new\\tSM:s'",
       "@RG\tID:new\tSM:s", true},
      {"all records move to the new ID", singleBam, "rg1=ID:rg1b\\tSM:s1", "-m overwrite_all -r '@RG\\tID:rg1b\\tSM:s1'",
       "@RG\tID:rg1b\tSM:s1", false},
      {"same ID, new fields", singleBam, "rg1=ID:rg1\\tSM:s2", "-w -m orphan_only -r '@RG\\tID:rg1\\tSM:s2'",
       "@RG\tID:rg1\tSM:s2", true},
  };
  for (const Case& c : cases) {
    std::string out = dir.file("peer.bam");
    bamtest::run("samtools addreplacerg --no-PG " + c.samtoolsArgs + " -o " + out + " " + c.bam);
    Inputs in;
    in.add(c.bam);
    ReadGroupModifier m(0);
    m.parse(c.option);
    // The one modifier serves twice: the cache's constructor gets it for the header, setFilters
    // for the reads. It must be parsed before the cache is built.
    std::vector<ReadHeaderModifier*> mods{&m};
    ReadCache cache(in.handles, &mods);
    cache.setFilters({&m});
    EXPECT_EQ(ourTags(cache), samtoolsTags(out)) << c.what;
    const auto& ours = cache.header()->readGroupLines;
    EXPECT_NE(std::find(ours.begin(), ours.end(), c.line), ours.end()) << c.what;
    auto theirs = samtoolsRgLines(out);
    EXPECT_NE(std::find(theirs.begin(), theirs.end(), c.line), theirs.end()) << c.what;
    // Rows with sameHeader unset compare only the new line, since samtools keeps the old rg1 line
    // there. The copies are sorted because the order of @RG lines may differ, while a missing or
    // doubled line still shows.
    if (c.sameHeader) {
      std::vector<std::string> a(ours), b(theirs);
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b) << c.what;
    }
  }
}

TEST(ReadSourcePeers, HeaderMergeFailuresFromReheaderedInputs) {
  TempDir dir;
  std::string base = bamtest::samToBam(dir, "base", makeVariedSam(31, 50, {"rg1"}), false);
  // reheader swaps only the header and leaves the records alone. They refer to contigs by index,
  // so the replacements keep the same three contigs in the same order.
  const std::string sq = "@SQ\tSN:chr1\tLN:200000\n@SQ\tSN:chr2\tLN:120000\n@SQ\tSN:chr3\tLN:80000\n";
  const std::string hd = "@HD\tVN:1.6\tSO:coordinate\n", rg = "@RG\tID:rg1\tSM:sample_rg1\tLB:lib\n";
  struct Case {
    const char* what;
    std::string header;
    std::string message;
  } cases[] = {
      {"unsorted", "@HD\tVN:1.6\tSO:unsorted\n" + sq + rg, "is not sorted by coordinate\n"},
      {"no HD", sq + rg, "Error: The header line (@HD) is missing in BAM file "},
      {"no RG", hd + sq, "Error: There is no readgroup (@RG) in BAM file "},
      {"RG without SM", hd + sq + rg + "@RG\tID:rg9\tLB:lib\n", "Error: Readgroup rg9 from BAM file "},
      {"RG conflict", hd + sq + "@RG\tID:rg1\tSM:other\tLB:lib\n",
       "Readgroup rg1 with different attributes is present in multiple bam files: "},
      {"M5 mismatch", hd + "@SQ\tSN:chr1\tLN:200000\tM5:0123\n@SQ\tSN:chr2\tLN:120000\n@SQ\tSN:chr3\tLN:80000\n" + rg,
       "M5:0123 does not match M5:4567 from previous input files\n"},
      {"AH", hd + "@SQ\tSN:chr1\tLN:200000\tAH:*\n@SQ\tSN:chr2\tLN:120000\n@SQ\tSN:chr3\tLN:80000\n" + rg,
       "Error: Inconsistent AH tag in @SQ lines for SN:chr1 in the input headers\n"},
  };
  // The first input carries an M5 so that the second's differing one shows.
  std::string firstHeader = hd + "@SQ\tSN:chr1\tLN:200000\tM5:4567\n@SQ\tSN:chr2\tLN:120000\n@SQ\tSN:chr3\tLN:80000\n" + rg;
  bamtest::writeFile(dir.file("h0.sam"), firstHeader);
  bamtest::run("samtools reheader " + dir.file("h0.sam") + " " + base + " > " + dir.file("first.bam"));
  int k = 0;
  for (const Case& c : cases) {
    std::string h = dir.file("h" + std::to_string(++k) + ".sam"), bad = dir.file("bad" + std::to_string(k) + ".bam");
    bamtest::writeFile(h, c.header);
    bamtest::run("samtools reheader " + h + " " + base + " > " + bad);
    std::vector<std::unique_ptr<BAMHandle>> owned;
    owned.emplace_back(BAMHandle::open(dir.file("first.bam"), nullptr, false));
    owned.emplace_back(BAMHandle::open(bad, nullptr, false));
    std::vector<BAMHandle*> handles{owned[0].get(), owned[1].get()};
    ::testing::internal::CaptureStderr();
    // The failure shows in two places: the exception has one fixed text, and the reason is printed
    // to stderr. If the constructor does not throw, error stays empty and the first check fails.
    std::string error;
    try {
      ReadCache cache(handles, nullptr);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "Error: Invalid input BAM files") << c.what;
    EXPECT_NE(printed.find(c.message), std::string::npos) << c.what << ": " << printed;
  }
}

TEST(ReadSourcePeers, NameSetReadBackByLmdbTools) {
  TempDir dir;
  std::string db = dir.file("names.db");
  std::vector<std::string> names;
  // The names are in numeric order, which is not byte order: read:14 sorts before read:7. The dump
  // comes in key order, hence the sorted copy at the end.
  for (int i = 0; i < 5000; ++i) names.push_back("read:" + std::to_string(i * 7));
  {
    StringMdbSet w(db, "w");
    w.open();
    std::list<const char*> batch;
    for (const auto& n : names) batch.push_back(n.c_str());
    w.insertAll(batch);
    // A name that is already stored must not add an entry; the count below stays 5000.
    w.insert(names[0].c_str());
  }
  // Our writer leaves no lock file beside the database (the tools below may).
  EXPECT_EQ(bamtest::run("ls " + dir.path()), "names.db\n");
  std::string stat = bamtest::run("mdb_stat -n " + db);
  EXPECT_NE(stat.find("Entries: 5000"), std::string::npos) << stat;
  std::vector<std::string> dumped;
  bool data = false;
  for (const std::string& l : bamtest::lines(bamtest::run("mdb_dump -n -p " + db))) {
    if (l == "HEADER=END") {
      data = true;
      continue;
    }
    if (!data || l == "DATA=END") continue;
    dumped.push_back(l.substr(1));  // printable form: one leading space per line
  }
  ASSERT_EQ(dumped.size(), 10000u);  // key line, empty value line
  std::vector<std::string> keys;
  for (size_t i = 0; i < dumped.size(); i += 2) {
    keys.push_back(dumped[i]);
    EXPECT_EQ(dumped[i + 1], "");
  }
  std::vector<std::string> sorted(names);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(keys, sorted);
}

}  // namespace
}  // namespace galvorin
