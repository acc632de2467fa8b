// The final Somarix merge on hand-made inputs: SV masks (with IMPRECISE widening and the
// extension), FILTER of the SV records, order on ties, the index, and the inputs it
// refuses.
#include "algo/somatic/composite/somarix_merge.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/bam_test_util.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using testing_support::TempDir;

// Both inputs start with these lines, and the contig names, lengths and order match
// Fixture::contigs. A test that needs positions above 20000 or a third contig has to change both
// places.
const char* kHeaderStart =
    "##fileformat=VCFv4.2\n##contig=<ID=c1,length=20000>\n##contig=<ID=c2,length=20000>\n";
const char* kSnvHeader =
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n";
// The two INFO lines exist only on the SV side, so finding SVTYPE in the merged header shows that
// SV header lines were carried over. The IMPRECISE case also uses CIPOS and CIEND, which have no
// header line here.
const char* kSvHeader =
    "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
    "##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"Type\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n";

std::string snv(const char* contig, int pos) {
  return std::string(contig) + "\t" + std::to_string(pos) + "\t.\tA\tC\t.\t.\t.\tGT\t0/1\t0/0\n";
}
// `extra` is pasted directly after the END value, so it must begin with a semicolon. For example,
// ";IMPRECISE;CIPOS=-50,50" after END=7000 gives "SVTYPE=DEL;END=7000;IMPRECISE;CIPOS=-50,50". The
// <DEL> allele is also what records() looks for to mark SV lines.
std::string sv(const char* contig, int pos, int end, const char* filter, const char* extra = "") {
  return std::string(contig) + "\t" + std::to_string(pos) + "\t.\tN\t<DEL>\t.\t" + filter + "\tSVTYPE=DEL;END=" +
         std::to_string(end) + extra + "\tGT\t0/1\t0/0\n";
}

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before the merge or a shell command opens it.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// gzread continues across the concatenated gzip members of a bgzip file. A file that can't be
// opened gives an empty string, so a missing output shows up as a mismatch in the caller's
// expected records.
std::string gunzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  std::string s;
  char buf[4096];
  for (int n; f && (n = gzread(f, buf, sizeof buf)) > 0;) s.append(buf, n);
  if (f) gzclose(f);
  return s;
}

// The data lines as "contig:pos" plus "*" for SV lines.
std::vector<std::string> records(const std::string& vcf) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < vcf.size()) {
    const size_t nl = vcf.find('\n', at);
    const std::string line = vcf.substr(at, nl - at);
    // Without a final newline, substr clamps to the end of the text, and setting `at` to the size
    // ends the loop after that last line.
    at = nl == std::string::npos ? vcf.size() : nl + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    out.push_back(line.substr(0, t1) + ":" + line.substr(t1 + 1, t2 - t1 - 1) +
                  (line.find("<DEL>") != std::string::npos ? "*" : ""));
  }
  return out;
}

// Runs one merge from text bodies in its own directory. The table tests create a new Fixture for
// each case, so an output found there can only come from that case.
struct Fixture {
  TempDir dir;
  std::vector<Contig> contigs{makeContig("c1", 20000), makeContig("c2", 20000)};
  std::vector<std::string> run(const std::string& snvBody, const std::string& svBody, int ext) {
    writeFile(dir.path() + "/snv.vcf", std::string(kHeaderStart) + kSnvHeader + snvBody);
    writeFile(dir.path() + "/sv.vcf", std::string(kHeaderStart) + kSvHeader + svBody);
    const std::string out = dir.path() + "/out.vcf.gz";
    mergeSomarixVcf("Somarix", dir.path() + "/snv.vcf", dir.path() + "/sv.vcf", out, contigs, ext);
    // The whole decompressed output is kept because records() drops the header, which
    // HeaderKeepsSnvSamplesAndAddsSvLines needs to search.
    text = gunzip(out);
    return records(text);
  }
  std::string text;
};

// Each case checks which SNVs survive, where the SV lines land and in what order. A kept SV masks
// its own span plus `ext` bases on both sides: 5801 to 7000 with ext 1000 drops 5001 and 7500 but
// keeps 4000 and 9001. With ext 0 masking is off altogether, so 6001 stays although it lies inside
// the SV.
TEST(SomarixMerge, MasksOrderAndFilters) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    std::string snvs, svs;
    int ext;
    V want;
  };
  // In the IMPRECISE case the low edge is 5801 - 50 - 1000 = 4751, so 4750 stays and 4752 goes.
  // The high edge is 7000 + 20 + 1000 = 8020, so 8020 goes and 8021 stays. In the last case 7500
  // is outside the second SV's mask, which starts near 7600, and is dropped only because the first
  // SV's mask reaches 8000.
  const std::vector<Case> cases = {
      {"ext 1000 drops 5000, keeps 3999", snv("c1", 4000) + snv("c1", 5001) + snv("c1", 9001),
       sv("c1", 5801, 7000, "PASS"), 1000, V{"c1:4000", "c1:5801*", "c1:9001"}},
      {"the mask of the SV before a record drops it too", snv("c1", 7500), sv("c1", 5801, 7000, "PASS"), 1000,
       V{"c1:5801*"}},
      {"ext 0 drops nothing", snv("c1", 5001) + snv("c1", 6001), sv("c1", 5801, 7000, "PASS"), 0,
       V{"c1:5001", "c1:5801*", "c1:6001"}},
      {"non-PASS neither written nor masking", snv("c1", 5001), sv("c1", 5801, 7000, "LowQual"), 1000, V{"c1:5001"}},
      {"FILTER . passes", snv("c1", 100), sv("c1", 5801, 7000, "."), 0, V{"c1:100", "c1:5801*"}},
      {"SV first on a tie", snv("c1", 5801), sv("c1", 5801, 7000, "PASS"), 0, V{"c1:5801*", "c1:5801"}},
      {"IMPRECISE widens by CIPOS low and CIEND high", snv("c1", 4750) + snv("c1", 4752) + snv("c1", 8020) +
                                                           snv("c1", 8021),
       sv("c1", 5801, 7000, "PASS", ";IMPRECISE;CIPOS=-50,50;CIEND=-20,20"), 1000,
       V{"c1:4750", "c1:5801*", "c1:8021"}},
      {"SVs are sorted; masks stay on their contig", snv("c1", 100) + snv("c2", 5001),
       sv("c2", 9000, 9100, "PASS") + sv("c1", 5801, 7000, "PASS"), 1000,
       V{"c1:100", "c1:5801*", "c2:5001", "c2:9000*"}},
      {"remaining SVs written at the end", "", sv("c1", 10, 20, "PASS") + sv("c2", 10, 20, "PASS"), 0,
       V{"c1:10*", "c2:10*"}},
      {"after the last SV, records are checked against the last two", snv("c1", 5001) + snv("c1", 7500) +
                                                                         snv("c1", 12000),
       sv("c1", 5801, 7000, "PASS") + sv("c1", 8600, 9000, "PASS"), 1000, V{"c1:5801*", "c1:8600*", "c1:12000"}},
  };
  for (const Case& c : cases) {
    Fixture f;
    EXPECT_EQ(f.run(c.snvs, c.svs, c.ext), c.want) << c.what;
  }
}

TEST(SomarixMerge, HeaderKeepsSnvSamplesAndAddsSvLines) {
  Fixture f;
  f.run(snv("c1", 100), sv("c1", 5801, 7000, "PASS"), 0);
  EXPECT_NE(f.text.find("##INFO=<ID=SVTYPE"), std::string::npos);
  EXPECT_NE(f.text.find("\tFORMAT\tTUMOR\tNORMAL\n"), std::string::npos);
  // Only the existence of the index is checked here; PeersAgreeOnOrderAndIndex queries its
  // content.
  std::FILE* idx = std::fopen((f.dir.path() + "/out.vcf.gz.tbi").c_str(), "rb");
  EXPECT_NE(idx, nullptr);
  if (idx) std::fclose(idx);
}

// Peers: bcftools reads the output, its positions come in bcftools sort's order, and region queries on
// our index give what they give on a tabix rebuild.
TEST(SomarixMerge, PeersAgreeOnOrderAndIndex) {
  Fixture f;
  std::string snvs, svs;
  // Each contig gets SNVs at 500, 1000, up to 15000. The loop is in genome order because the merge
  // refuses SNV records that go backwards.
  for (int i = 0; i < 60; ++i) snvs += snv(i < 30 ? "c1" : "c2", (i % 30 + 1) * 500);
  // Positions fall as i grows and the contigs alternate, so the SVs arrive unsorted: c2:16500,
  // c1:14000, c2:11500 and so on. All but c2:16500 share a position with an SNV, which exercises
  // ties, and ext 0 keeps those SNVs in the output.
  for (int i = 1; i <= 6; ++i) svs += sv(i % 2 ? "c2" : "c1", 19000 - i * 2500, 19000 - i * 2500 + 300, "PASS");
  f.run(snvs, svs, 0);
  const std::string out = f.dir.path() + "/out.vcf.gz";
  const std::string copy = f.dir.path() + "/copy.vcf.gz";
  // The exit status is echoed into the captured text, so a reader that prints records and then
  // fails is still noticed.
  const std::string view = bamtest::run("bcftools view -H " + out + " 2>&1; echo rc=$?");
  EXPECT_NE(view.find("rc=0"), std::string::npos) << view;
  // Positions only: on a tie our SV line comes first, bcftools sort orders by alleles.
  const std::string sorted = bamtest::run("bcftools sort " + out + " 2>/dev/null | bcftools view -H | cut -f1,2");
  EXPECT_EQ(bamtest::run("bcftools view -H " + out + " | cut -f1,2"), sorted);
  // The copy gets an index built by tabix from the same bytes, so a difference between the queries
  // below can come only from the index.
  bamtest::run("cp " + out + " " + copy + " && tabix -f -p vcf " + copy);
  // The regions include ties at their edges (c1:4000, c2:11500), a whole contig, and the empty end
  // of c1, where both sides must return nothing.
  for (const char* region : {"c1:1000-4000", "c1:6000-6300", "c2:1-20000", "c2:11500-12000", "c1:19999-20000"}) {
    EXPECT_EQ(bamtest::run(std::string("tabix ") + out + " " + region),
              bamtest::run(std::string("tabix ") + copy + " " + region))
        << region;
  }
  // Two failed queries would also compare equal, so one region known to hold records must return
  // text.
  EXPECT_NE(bamtest::run("tabix " + out + " c2:1-20000"), "");
}

TEST(SomarixMerge, RefusedInputsNameTheFile) {
  struct Case {
    const char* what;
    std::string snvs, svs;
    std::string wantFile, wantText;
  };
  // The INFO column alone is 70000 characters, which takes the line past the 65535 limit named in
  // the expected message.
  const std::string longLine = "c1\t100\t.\tA\tC\t.\t.\t" + std::string(70000, 'X') + "\tGT\t0/1\t0/0\n";
  // "sv.vcf" is not a substring of "snv.vcf", so wantFile really tells which of the two inputs was
  // blamed.
  const std::vector<Case> cases = {
      {"long line", longLine, "", "snv.vcf", "longer than 65535"},
      {"unknown contig", snv("chrZ", 5), "", "snv.vcf", "contig chrZ is not in the reference"},
      {"contig met again", snv("c1", 5) + snv("c2", 5) + snv("c1", 9), "", "snv.vcf", "contig c1 appears again"},
      {"records out of order", snv("c1", 50) + snv("c1", 9), "", "snv.vcf", "record at c1:9 out of order"},
      {"SV contig unknown", "", sv("chrZ", 5, 9, "PASS"), "sv.vcf", "not in the reference"},
  };
  for (const Case& c : cases) {
    Fixture f;
    try {
      f.run(c.snvs, c.svs, 0);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const std::runtime_error& e) {
      const std::string msg = e.what();
      EXPECT_NE(msg.find(c.wantFile), std::string::npos) << c.what << ": " << msg;
      EXPECT_NE(msg.find(c.wantText), std::string::npos) << c.what << ": " << msg;
    }
    // The fault may come after good records, as with c1:50 before c1:9, yet no output may remain
    // under the final name.
    std::FILE* out = std::fopen((f.dir.path() + "/out.vcf.gz").c_str(), "rb");
    EXPECT_EQ(out, nullptr) << c.what << ": a refused merge left an output";
    if (out) std::fclose(out);
  }
  Fixture f;
  EXPECT_THROW(mergeSomarixVcf("Somarix", f.dir.path() + "/none.vcf", f.dir.path() + "/none2.vcf",
                               f.dir.path() + "/o.vcf.gz", f.contigs, 0),
               std::runtime_error);
}

// Merge runs: --merge appends the partial outputs in the given order; the evidence
// merges interleave sorted files by position; an unreadable first file is named.
TEST(SomarixMerge, PartialFiles) {
  TempDir dir;
  const std::string d = dir.path();
  // Returns the path with ".gz" added, because bgzip replaces the plain file with the compressed
  // one. The index is built beside it.
  auto partial = [&](const std::string& name, const std::string& body) {
    writeFile(d + "/" + name, std::string(kHeaderStart) + kSnvHeader + body);
    bamtest::run("bgzip -f " + d + "/" + name + " && tabix -f -p vcf " + d + "/" + name + ".gz");
    return d + "/" + name + ".gz";
  };
  // Shard outputs: consecutive pieces of the genome, one contig split between them.
  const std::string s1 = partial("s1.vcf", snv("c1", 10) + snv("c1", 20));
  const std::string s2 = partial("s2.vcf", snv("c1", 30) + snv("c2", 5));
  mergeSomarixPartials("Somarix", 1, d + "/joined.vcf.gz", {s1, s2});
  EXPECT_EQ(records(gunzip(d + "/joined.vcf.gz")), (std::vector<std::string>{"c1:10", "c1:20", "c1:30", "c2:5"}));
  // c1:30 comes from the second part, so this query shows that the new index reaches past the
  // first part's records.
  EXPECT_EQ(bamtest::run("tabix " + d + "/joined.vcf.gz c1:25-35 | cut -f2"), "30\n");
  // The run's threads check the parts' records beside the join: the same output, and
  // the same refusal of a record damaged in the last part, a fault before an order
  // fault in the first, or parts out of order, as on one thread.
  const std::string badLast = partial("bad_last.vcf", snv("c1", 30) + "c2\t5\t.\tA\tC\tq\t.\t.\tGT\t0/1\t0/0\n");
  // The first record lacks its second sample column, and this part ends at c1:20 while s1 begins
  // at c1:10. The pair {badFirst, s1} therefore has two faults, and the column fault must be the
  // one reported.
  const std::string badFirst = partial("bad_first.vcf", "c1\t10\t.\tA\tC\t.\t.\t.\tGT\t0/1\n" + snv("c1", 20));
  const std::vector<std::vector<std::string>> refused = {{s1, badLast}, {badFirst, s1}, {s2, s1}};
  std::vector<std::string> oneThread(refused.size());
  // One thread has to run first: its messages fill oneThread, which the runs with 2 and 4 threads
  // are compared against. For one thread that comparison is trivially true, so the searches after
  // the loop check the actual wording.
  for (int threads : {1, 2, 4}) {
    const std::string out = d + "/t" + std::to_string(threads) + ".vcf.gz";
    mergeSomarixPartials("Somarix", 1, out, {s1, s2}, threads);
    EXPECT_EQ(records(gunzip(out)), (std::vector<std::string>{"c1:10", "c1:20", "c1:30", "c2:5"})) << threads;
    for (size_t k = 0; k < refused.size(); ++k) {
      // This placeholder stays when a merge wrongly succeeds, and then matches none of the
      // expected texts below.
      std::string msg = "(no error)";
      try {
        mergeSomarixPartials("Somarix", 1, d + "/refused.vcf.gz", refused[k], threads);
      } catch (const std::runtime_error& e) {
        msg = e.what();
      }
      if (threads == 1) oneThread[k] = msg;
      EXPECT_EQ(msg, oneThread[k]) << "parts " << k << " at " << threads << " threads";
    }
  }
  EXPECT_NE(oneThread[0].find("Invalid QUAL q"), std::string::npos) << oneThread[0];
  EXPECT_NE(oneThread[1].find("Wrong number of sample columns"), std::string::npos) << oneThread[1];
  EXPECT_NE(oneThread[2].find("does not follow"), std::string::npos) << oneThread[2];
  // Evidence files: each sorted, interleaved with the other.
  const std::string a = partial("a.vcf", snv("c1", 10) + snv("c1", 30));
  const std::string b = partial("b.vcf", snv("c1", 20) + snv("c2", 5));
  for (int mode : {2, 3}) {
    const std::string out = d + "/ev" + std::to_string(mode) + ".vcf.gz";
    mergeSomarixPartials("Somarix", mode, out, {a, b});
    EXPECT_EQ(records(gunzip(out)), (std::vector<std::string>{"c1:10", "c1:20", "c1:30", "c2:5"}));
    EXPECT_EQ(bamtest::run("tabix " + out + " c1:15-25 | cut -f2"), "20\n");
  }
  try {
    mergeSomarixPartials("Somarix", 2, d + "/x.vcf.gz", {d + "/missing.vcf.gz"});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Error: Failed to open file " + d + "/missing.vcf.gz: No such file or directory");
  }
}

TEST(SomarixMerge, RemoveWithIndex) {
  TempDir dir;
  const std::string gz = dir.path() + "/a.vcf.gz";
  // The content is a dummy, since removal is judged only by the return value and by whether the
  // files are gone.
  writeFile(gz, "x");
  writeFile(gz + ".tbi", "x");
  EXPECT_EQ(removeWithIndex(gz), 0);
  EXPECT_EQ(std::fopen(gz.c_str(), "r"), nullptr);
  EXPECT_EQ(std::fopen((gz + ".tbi").c_str(), "r"), nullptr);
  const std::string vcf = dir.path() + "/b.vcf";
  writeFile(vcf, "x");
  // A missing index changes the result to -1 but doesn't stop the VCF itself from being removed,
  // as the next check shows.
  EXPECT_EQ(removeWithIndex(vcf), -1);  // no .idx beside it
  EXPECT_EQ(std::fopen(vcf.c_str(), "r"), nullptr);
}

}  // namespace
}  // namespace galvorin
