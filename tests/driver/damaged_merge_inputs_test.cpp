// The parts of split runs, damaged or mismatched, handed to the merges of the callers
// that join them (VEvez --merge, Somarix --merge, DEdurarudaze2 and DEvuroderadu
// --merge, VEvez --merge_txt): every such run must end non-zero with a message naming
// the part and leave no output, and the intact parts must join to the unsplit run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "readdata/vcf/vcf_indexer.h"
#include "support/driver_run.h"
#include "support/read_fixtures.h"
#include "support/run_child.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using testing_support::readFile;
using testing_support::runCommand;
using testing_support::runDriver;
using testing_support::TempDir;
using testing_support::writeFile;

bool exists(const std::string& path) { return testing_support::pathExists(path); }

std::string sh(const std::string& command) { return testing_support::runCommandOrThrow(command); }

std::string records(const std::string& vcfGz) { return sh("bgzip -dc '" + vcfGz + "' | grep -v '^#' || true"); }

// The sequence of each contig of a FASTA written by writeReference.
std::map<std::string, std::string> readFasta(const std::string& path) {
  std::map<std::string, std::string> out;
  std::string text = readFile(path), name;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    if (!line.empty() && line[0] == '>') name = line.substr(1);
    else out[name] += line;
    at = nl + 1;
  }
  return out;
}

// One tumor sample S1 with reads over chr1 (across the cut at 15000) and chr2 (across
// the cut at 10000), a site list for _TestCaller, and the outputs of three --shard
// runs (the second one of two regions, on both contigs) and of the unsplit run:
// VCF parts of _TestCaller (a caller of the shared framework, whose parts are the
// same kind of file every caller writes), VEvez call_stats tables and wiggle tracks.
struct Parts {
  TempDir dir;
  std::string ref, bam, sites;
  std::vector<std::string> vcf, gvcf, stats, wig;  // the three parts of each kind
  std::string wholeVcf, wholeStats, wholeWig;
};

Parts* makeParts() {
  auto* p = new Parts;
  TempDir& d = p->dir;
  p->ref = testing_driver::writeReference(d.path(), {{"chr1", 30000}, {"chr2", 20000}});
  const auto seq = readFasta(p->ref);
  std::mt19937 rng(93);
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:30000\n@SQ\tSN:chr2\tLN:20000\n@RG\tID:g\tSM:S1\n";
  int n = 0;
  for (auto [contig, from, to] : {std::tuple<const char*, int, int>{"chr1", 14700, 15300}, {"chr2", 9700, 10300}}) {
    std::vector<int> starts;
    for (int i = 0; i < 120; ++i) starts.push_back(from + static_cast<int>(rng() % static_cast<unsigned>(to - from)));
    std::sort(starts.begin(), starts.end());
    for (int s : starts) {
      std::string bases = seq.at(contig).substr(s, 50);
      // Alternate bases at a few fixed loci in about half the reads: candidates for
      // the call_stats table.
      for (int locus = from + 37; locus < to + 50; locus += 61)
        if (locus >= s && locus < s + 50 && rng() % 2) bases[locus - s] = bases[locus - s] == 'A' ? 'C' : 'A';
      sam += "r" + std::to_string(n++) + "\t0\t" + contig + "\t" + std::to_string(s + 1) + "\t60\t50M\t*\t0\t0\t" +
             bases + "\t" + std::string(50, 'I') + "\tRG:Z:g\n";
    }
  }
  p->bam = testing_reads::writeSamAsBam(d.path(), "s1", sam);
  std::string sites =
      "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=30000>\n##contig=<ID=chr2,length=20000>\n"
      "##FORMAT=<ID=GL,Number=G,Type=Float,Description=\"log10 genotype likelihoods\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";
  for (auto [contig, length] : {std::pair<const char*, int>{"chr1", 30000}, {"chr2", 20000}})
    for (int pos = 200; pos < length - 10; pos += 700) {
      const char ref = seq.at(contig)[pos];
      sites += std::string(contig) + "\t" + std::to_string(pos + 1) + "\t.\t" + ref + "\t" + (ref == 'A' ? "C" : "A") +
               "\t.\t.\t.\tGL\t-30.00,-15.00,0.00\n";
    }
  p->sites = d.file("sites.vcf");
  writeFile(p->sites, sites);
  sh("bgzip -f '" + p->sites + "' && tabix -f -p vcf '" + p->sites + ".gz'");
  p->sites += ".gz";

  const std::vector<std::vector<std::string>> shards = {
      {"--shard", "chr1:1-15000"},
      {"--shard", "chr1:15001-30000", "--shard", "chr2:1-10000"},
      {"--shard", "chr2:10001-20000"},
      {}};
  for (size_t i = 0; i < shards.size(); ++i) {
    const std::string tag = i < 3 ? "p" + std::to_string(i + 1) : "whole";
    auto run = [&](std::vector<std::string> args) {
      std::vector<std::string> all = {"-t", "2", "-r", p->ref, "-i", p->bam};
      all.insert(all.end(), shards[i].begin(), shards[i].end());
      all.insert(all.end(), args.begin(), args.end());
      auto r = runDriver(all);
      if (!r.exited || r.status != 0) throw std::runtime_error("fixture run failed: " + r.err);
    };
    const std::string vcf = d.file(tag + ".vcf.gz"), gvcf = d.file(tag + ".g.vcf.gz");
    const std::string stats = d.file(tag + ".stats.txt"), wig = d.file(tag + ".wig");
    run({"--algo", "_TestCaller", "--sites", p->sites, vcf});
    run({"--algo", "_TestCaller", "--sites", p->sites, "--emit_mode", "gvcf", gvcf});
    run({"--algo", "VEvez", "--tumor_sample", "S1", "--call_stats_out", stats, "--tumor_depth_out", wig,
         d.file(tag + ".vevez.vcf.gz")});
    if (i < 3) {
      p->vcf.push_back(vcf);
      p->gvcf.push_back(gvcf);
      p->stats.push_back(stats);
      p->wig.push_back(wig);
    } else {
      p->wholeVcf = vcf;
      p->wholeStats = stats;
      p->wholeWig = wig;
    }
  }
  return p;
}

class DamagedMergeInputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { parts_ = makeParts(); }
  static void TearDownTestSuite() {
    delete parts_;
    parts_ = nullptr;
  }

  // A copy of `part` with its text changed by `edit`, compressed as the part was, with
  // the part's own index beside it (as after an edit in place).
  static std::string damaged(const std::string& part, const std::string& name,
                             const std::function<std::string(std::string)>& edit, bool keepIndex = true) {
    const std::string out = parts_->dir.file(name);
    const bool gz = part.size() > 3 && part.compare(part.size() - 3, 3, ".gz") == 0;
    const std::string text = gz ? sh("bgzip -dc '" + part + "'") : readFile(part);
    const std::string plain = out + (gz ? ".txt" : "");
    writeFile(plain, edit(text));
    if (gz) sh("bgzip -c '" + plain + "' > '" + out + "'");
    if (gz && keepIndex) writeFile(out + ".tbi", readFile(part + ".tbi"));
    return out;
  }

  static Parts* parts_;
};

Parts* DamagedMergeInputs::parts_ = nullptr;

// Replaces the first data line's field `column` (0-based) by `value`.
std::function<std::string(std::string)> setField(int column, const std::string& value) {
  return [=](std::string t) {
    size_t line = 0;
    while (t.compare(line, 1, "#") == 0) line = t.find('\n', line) + 1;
    size_t at = line;
    for (int k = 0; k < column; ++k) at = t.find('\t', at) + 1;
    const size_t end = t.find_first_of("\t\n", at);
    return t.replace(at, end - at, value);
  };
}

struct Case {
  const char* what;
  std::vector<std::string> parts;
  std::string named;    // the part the message must name
  std::string message;  // a piece of it
};

// On one thread, where the merge checks each record as it reads it, and on every
// core, where the records are checked ahead on the other threads.
void expectRefused(const std::vector<std::string>& algoArgs, const Case& c, const std::string& out) {
  for (const char* threads : {"1", ""}) {
    std::vector<std::string> args;
    if (*threads) args = {"-t", threads};
    args.insert(args.end(), algoArgs.begin(), algoArgs.end());
    args.push_back(out);
    args.insert(args.end(), c.parts.begin(), c.parts.end());
    auto r = runDriver(args);
    SCOPED_TRACE(std::string(c.what) + " with " + algoArgs[1] + (*threads ? " at -t 1" : " on every core"));
    ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
    EXPECT_NE(r.status, 0) << r.err;
    // The part is named as a part, or (a header or record every VCF reader refuses) as
    // the readers name it.
    EXPECT_TRUE(r.err.find("partial file " + c.named + " ") != std::string::npos ||
                r.err.find("vcf file " + c.named) != std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out)) << "an output was left: " << out;
  }
}

TEST_F(DamagedMergeInputs, VcfPartsAreCheckedByEveryMerge) {
  const Parts& p = *parts_;
  const auto& v = p.vcf;
  ASSERT_NE(records(v[0]), "");
  ASSERT_NE(records(v[1]), "");
  const std::string copy = p.dir.file("copy.vcf.gz");
  writeFile(copy, readFile(v[0]));
  writeFile(copy + ".tbi", readFile(v[0] + ".tbi"));
  auto renameSample = [](std::string t) {
    const size_t at = t.find("\tS1\n");
    return t.replace(at, 4, "\tS9\n");
  };
  auto dropSampleColumn = [](std::string t) {
    size_t line = 0;
    while (t.compare(line, 1, "#") == 0) line = t.find('\n', line) + 1;
    const size_t nl = t.find('\n', line);
    return t.erase(t.rfind('\t', nl), nl - t.rfind('\t', nl));
  };
  auto cut = [](std::string t) { return t.substr(0, t.size() - 7); };
  auto swapRecords = [](std::string t) {
    size_t a = 0;
    while (t.compare(a, 1, "#") == 0) a = t.find('\n', a) + 1;
    const size_t b = t.find('\n', a) + 1, e = t.find('\n', b) + 1;
    return t.substr(0, a) + t.substr(b, e - b) + t.substr(a, b - a) + t.substr(e);
  };
  auto headerLine = [](std::string t) { return t.insert(t.find("#CHROM"), "##INFO=<ID=XX,Number=1,Type=Integer,Description=\"x\">\n"); };
  // The next part starting with the record the part before it ends with (runs over
  // overlapping ranges): freshly indexed, so only the join's order check can see it.
  const std::string lastOfFirst = sh("bgzip -dc '" + v[0] + "' | grep -v '^#' | tail -n 1");
  const std::string overlap = damaged(
      v[1], "overlap.vcf.gz",
      [&](std::string t) {
        size_t line = 0;
        while (t.compare(line, 1, "#") == 0) line = t.find('\n', line) + 1;
        return t.insert(line, lastOfFirst);
      },
      false);
  sh("tabix -f -p vcf '" + overlap + "'");
  // A part cut short as a full disk leaves it: no BGZF end-of-file block.
  const std::string cutShort = damaged(v[2], "short.vcf.gz", cut);
  sh("head -c -28 '" + cutShort + "' > '" + cutShort + ".x' && mv '" + cutShort + ".x' '" + cutShort + "'");
  // A whole part whose last line lacks its newline, indexed again.
  const std::string cutPart = damaged(v[1], "cut.vcf.gz", cut, false);
  sh("tabix -f -p vcf '" + cutPart + "'");
  const Case cases[] = {
      {"parts out of order", {v[1], v[0], v[2]}, v[0], "does not follow " + v[1]},
      {"a later contig first", {v[2], v[0], v[1]}, v[0], "does not follow " + v[2]},
      {"the same part twice", {v[0], v[0], v[1]}, v[0], "is given twice"},
      {"a copy of a part", {v[0], copy, v[1]}, copy, "does not follow " + v[0]},
      {"the last record again", {v[0], overlap, v[2]}, overlap, "does not follow " + v[0]},
      {"other samples", {v[0], damaged(v[1], "s9.vcf.gz", renameSample), v[2]}, p.dir.file("s9.vcf.gz"),
       "has other samples or columns than " + v[0]},
      {"another header", {v[0], damaged(v[1], "hdr.vcf.gz", headerLine), v[2]}, p.dir.file("hdr.vcf.gz"),
       "has another header than " + v[0]},
      {"POS abc", {v[0], damaged(v[1], "abc.vcf.gz", setField(1, "abc")), v[2]}, p.dir.file("abc.vcf.gz"),
       "Invalid POS in vcf file " + p.dir.file("abc.vcf.gz") + ", at the line of chr1:abc"},
      {"empty POS", {v[0], damaged(v[1], "nopos.vcf.gz", setField(1, "")), v[2]}, p.dir.file("nopos.vcf.gz"),
       "Invalid POS in vcf file " + p.dir.file("nopos.vcf.gz")},
      {"POS .", {v[0], damaged(v[1], "dot.vcf.gz", setField(1, ".")), v[2]}, p.dir.file("dot.vcf.gz"),
       "Invalid POS in vcf file " + p.dir.file("dot.vcf.gz") + ", at the line of chr1:."},
      {"QUAL a word", {v[0], damaged(v[1], "qual.vcf.gz", setField(5, "quality")), v[2]}, p.dir.file("qual.vcf.gz"),
       "Invalid QUAL quality in vcf file " + p.dir.file("qual.vcf.gz")},
      {"records out of order", {v[0], damaged(v[1], "swap.vcf.gz", swapRecords), v[2]}, p.dir.file("swap.vcf.gz"),
       "is not sorted: its line of chr1:"},
      {"a record without its sample column", {v[0], damaged(v[1], "cols.vcf.gz", dropSampleColumn), v[2]},
       p.dir.file("cols.vcf.gz"), "Wrong number of sample columns in vcf file " + p.dir.file("cols.vcf.gz")},
      {"a part without its last newline before another", {v[0], cutPart, v[2]}, cutPart,
       "ends without a newline, but is not the last part"},
      {"the last part cut mid-line, without its end block", {v[0], v[1], cutShort}, cutShort,
       "is cut in the middle of a line"},
      {"empty", {v[0], damaged(v[1], "empty.vcf.gz", [](std::string) { return std::string(); }), v[2]},
       p.dir.file("empty.vcf.gz"), "Empty vcf file " + p.dir.file("empty.vcf.gz")},
      {"re-compressed, old index", {v[0], damaged(v[1], "rebgz.vcf.gz", [](std::string t) { return t; }), v[2]},
       p.dir.file("rebgz.vcf.gz"), "does not match its index"},
  };
  const std::vector<std::vector<std::string>> merges = {
      {"--algo", "VEvez", "--merge"},
      {"--algo", "Somarix", "--merge"},
      {"--algo", "DEdurarudaze2", "--merge"},
      {"--algo", "DEvuroderadu", "--merge"},
  };
  for (const auto& m : merges) {
    for (const Case& c : cases) expectRefused(m, c, p.dir.file("out.vcf.gz"));
    // The intact parts join to the records of the unsplit run.
    std::vector<std::string> args = m;
    const std::string out = p.dir.file("joined.vcf.gz");
    args.push_back(out);
    args.insert(args.end(), v.begin(), v.end());
    auto r = runDriver(args);
    ASSERT_TRUE(r.exited && r.status == 0) << m[1] << "\n" << r.err;
    EXPECT_EQ(records(out), records(p.wholeVcf)) << m[1];
    // A last part with a record on a contig its header does not list, indexed again:
    // read as every VCF reader reads it, every record joined.
    const std::string extra =
        damaged(v[2], "chr7.vcf.gz", [&](std::string t) { return t + "chr7" + records(v[2]).substr(4, records(v[2]).find('\n') - 3); },
                false);
    sh("tabix -f -p vcf '" + extra + "'");
    args.back() = extra;
    r = runDriver(args);
    ASSERT_TRUE(r.exited && r.status == 0) << m[1] << "\n" << r.err;
    EXPECT_EQ(records(out), records(p.wholeVcf) + records(extra).substr(records(extra).rfind("chr7\t"))) << m[1];
  }
}

TEST_F(DamagedMergeInputs, GvcfPartsWithTheirBlockLines) {
  const Parts& p = *parts_;
  const auto& g = p.gvcf;
  // The block lines ("#FGQB") between the records are part of a gVCF part.
  ASSERT_NE(sh("bgzip -dc '" + g[0] + "' | grep -c '^#FGQB' || true"), "0\n");
  const std::string joined = p.dir.file("joined.g.vcf.gz");
  auto r = runDriver({"--algo", "DEdurarudaze2", "--merge", joined, g[0], g[1], g[2]});
  ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  // A part re-compressed after it was indexed: the copy by the old index would take
  // the block line at its end for a record.
  const std::string rebgz = damaged(g[1], "rebgz.g.vcf.gz", [](std::string t) { return t; });
  const Case c = {"re-compressed gVCF part", {g[0], rebgz, g[2]}, rebgz, "does not match its index"};
  expectRefused({"--algo", "DEdurarudaze2", "--merge"}, c, p.dir.file("out.g.vcf.gz"));
  const Case twice = {"gVCF part twice", {g[0], g[1], g[1]}, g[1], "is given twice"};
  expectRefused({"--algo", "Somarix", "--merge"}, twice, p.dir.file("out.g.vcf.gz"));
}

TEST_F(DamagedMergeInputs, CallStatsAndWigglePartsAreChecked) {
  const Parts& p = *parts_;
  const auto& s = p.stats;
  const auto& w = p.wig;
  ASSERT_GT(sh("tail -n +3 '" + s[0] + "' | wc -l"), "0\n");
  ASSERT_GT(sh("tail -n +3 '" + s[2] + "' | wc -l"), "0\n");
  const std::vector<std::string> merge = {"--algo", "VEvez", "--merge", "--merge_txt"};
  // Intact: the tables and the tracks join to the unsplit run's.
  for (const auto& [list, whole] : {std::pair<std::vector<std::string>, std::string>{s, p.wholeStats}, {w, p.wholeWig}}) {
    const std::string out = p.dir.file("joined.txt");
    std::vector<std::string> args = merge;
    args.push_back(out);
    args.insert(args.end(), list.begin(), list.end());
    auto r = runDriver(args);
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    if (list == s) {
      EXPECT_EQ(readFile(out), readFile(whole));
    }
    // A wiggle part keeps its own block lines, so every value keeps its position.
    if (list == w) {
      EXPECT_EQ(sh("awk '/^fixedStep/ {split($2,c,\"=\"); split($3,a,\"=\"); k=c[2]; p=a[2]; next} /^track/ {next} {print k, p++, $0}' '" + out + "'"),
                sh("awk '/^fixedStep/ {split($2,c,\"=\"); split($3,a,\"=\"); k=c[2]; p=a[2]; next} /^track/ {next} {print k, p++, $0}' '" + whole + "'"));
    }
  }
  auto row = [&](const std::string& t, int n) {  // the n-th data row (0-based) of a table
    size_t at = 0;
    for (int k = 0; k < 2 + n; ++k) at = t.find('\n', at) + 1;
    return t.substr(at, t.find('\n', at) + 1 - at);
  };
  const std::string bgzf = p.dir.file("stats.gz");
  sh("bgzip -c '" + s[1] + "' > '" + bgzf + "'");
  const std::string tumorOnly = readFile(s[0]);
  std::string normalRow = row(tumorOnly, 0);
  {
    size_t at = 0;
    for (int k = 0; k < 6; ++k) at = normalRow.find('\t', at) + 1;
    normalRow.replace(at, normalRow.find('\t', at) - at, "N1");
  }
  const Case cases[] = {
      {"cut mid-line", {s[0], damaged(s[1], "cut.txt", [](std::string t) { return t.substr(0, t.size() - 20); }), s[2]},
       p.dir.file("cut.txt"), "is cut in the middle of a line"},
      {"a row of 85 columns", {s[0], damaged(s[2], "wide.txt", [&](std::string t) { return t + row(t, 0).substr(0, row(t, 0).size() - 1) + std::string(34, '\t') + "\n"; }), s[1]},
       p.dir.file("wide.txt"), "has a row of 85 columns where the column line has 51"},
      {"empty part", {s[0], damaged(s[1], "empty.txt", [](std::string) { return std::string(); }), s[2]},
       p.dir.file("empty.txt"), "is empty"},
      {"BGZF given as text", {s[0], bgzf, s[2]}, bgzf, "is compressed"},
      {"tumor/normal among tumor-only", {s[0], damaged(s[2], "tn.txt", [&](std::string t) { return t.substr(0, t.find('\n', t.find('\n') + 1) + 1) + normalRow.replace(0, normalRow.find('\t'), "chr2"); }), s[1]},
       p.dir.file("tn.txt"), "has a row of other samples (tumor S1, normal N1)"},
      {"the same part twice", {s[0], s[0], s[2]}, s[0], "is given twice"},
      {"a copy of a part", {s[0], damaged(s[0], "again.txt", [](std::string t) { return t; }), s[2]},
       p.dir.file("again.txt"), "does not follow " + s[0]},
      {"parts out of order", {s[1], s[0]}, s[0], "does not follow " + s[1]},
      {"a wiggle among tables", {s[0], w[1]}, w[1], "is a wiggle track and " + s[0] + " is not"},
      {"wiggle parts out of order", {w[1], w[0]}, w[0], "does not follow " + w[1]},
      {"wiggle cut mid-line", {w[0], damaged(w[1], "cut.wig", [](std::string t) { return t.substr(0, t.size() - 1); })},
       p.dir.file("cut.wig"), "is cut in the middle of a line"},
      {"wiggle value that is no number", {w[0], damaged(w[1], "word.wig", [](std::string t) { return t + "many\n"; })},
       p.dir.file("word.wig"), "has a value that is no number"},
  };
  for (const Case& c : cases) expectRefused(merge, c, p.dir.file("out.txt"));
}

// Parts whose lines end in CR LF (a part rewritten by another program, compressed and
// indexed again, or kept as text with an index of ours) join as their LF parts join,
// wherever they stand among the parts: the same records, an index that finds them, no
// CR in the output. Every merge that joins VCF parts, of VCF and gVCF parts, and the
// text merge of call_stats tables and wiggle tracks.
TEST_F(DamagedMergeInputs, CrLfPartsJoinAsTheirLfParts) {
  const Parts& p = *parts_;
  auto crlf = [](const std::string& t) {
    std::string o;
    for (char c : t) o += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return o;
  };
  auto text = [](const std::string& f) {
    return f.size() > 3 && f.compare(f.size() - 3, 3, ".gz") == 0 ? sh("bgzip -dc '" + f + "'") : readFile(f);
  };
  // The parts of a kind as text files with indexes of ours (the runs write BGZF).
  auto plainParts = [&](const std::vector<std::string>& parts, const std::string& tag) {
    std::vector<std::string> out;
    for (size_t i = 0; i < parts.size(); ++i) {
      out.push_back(p.dir.file(tag + std::to_string(i) + ".vcf"));
      writeFile(out.back(), text(parts[i]));
      indexVcfFile(out.back().c_str(), nullptr);
    }
    return out;
  };
  struct Kind {
    const char* what;
    std::vector<std::string> parts;
    std::string ext;
    std::vector<std::vector<std::string>> merges;
  };
  const std::vector<std::vector<std::string>> vcfMerges = {
      {"--algo", "VEvez", "--merge"},
      {"--algo", "Somarix", "--merge"},
      {"--algo", "DEdurarudaze2", "--merge"},
      {"--algo", "DEvuroderadu", "--merge"},
  };
  const Kind kinds[] = {
      {"VCF parts", p.vcf, ".vcf.gz", vcfMerges},
      {"gVCF parts", p.gvcf, ".g.vcf.gz", {{"--algo", "DEdurarudaze2", "--merge"}, {"--algo", "Somarix", "--merge"}}},
      {"text VCF parts", plainParts(p.vcf, "plain"), ".vcf", {{"--algo", "DEvuroderadu", "--merge"}, {"--algo", "VEvez", "--merge"}}},
      {"text gVCF parts", plainParts(p.gvcf, "gplain"), ".g.vcf", {{"--algo", "DEdurarudaze2", "--merge"}}},
      {"call_stats tables", p.stats, ".txt", {{"--algo", "VEvez", "--merge", "--merge_txt"}}},
      {"wiggle tracks", p.wig, ".wig", {{"--algo", "VEvez", "--merge", "--merge_txt"}}},
  };
  const std::pair<const char*, std::vector<size_t>> where[] = {
      {"the first", {0}}, {"the middle", {1}}, {"the last", {2}}, {"every", {0, 1, 2}}};
  int n = 0;
  for (const Kind& k : kinds) {
    const bool vcf = k.ext.find(".vcf") != std::string::npos, gz = k.ext.find(".gz") != std::string::npos;
    for (const auto& m : k.merges) {
      auto join = [&](const std::vector<std::string>& parts, const std::string& out) {
        std::vector<std::string> args = m;
        args.push_back(out);
        args.insert(args.end(), parts.begin(), parts.end());
        return runDriver(args);
      };
      const std::string lf = p.dir.file("lf" + std::to_string(n) + k.ext);
      auto r = join(k.parts, lf);
      ASSERT_TRUE(r.exited && r.status == 0) << k.what << " " << m[1] << "\n" << r.err;
      for (const auto& [name, crParts] : where) {
        SCOPED_TRACE(std::string(k.what) + " joined by " + m[1] + ", " + name + " part with CR LF line ends");
        std::vector<std::string> parts = k.parts;
        for (size_t i : crParts) {
          const std::string cr = p.dir.file("cr" + std::to_string(n) + "_" + std::to_string(i) + k.ext);
          writeFile(cr, crlf(text(k.parts[i])));
          if (gz) sh("bgzip -f '" + cr + "' && mv '" + cr + ".gz' '" + cr + "' && tabix -f -p vcf '" + cr + "'");
          else if (vcf) indexVcfFile(cr.c_str(), nullptr);
          parts[i] = cr;
        }
        const std::string out = p.dir.file("out" + std::to_string(n) + k.ext);
        r = join(parts, out);
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string got = exists(out) ? text(out) : std::string();
        EXPECT_EQ(got.find('\r'), std::string::npos);
        auto body = [](const std::string& t) {  // without the header lines (dates, commands)
          std::string b;
          for (size_t at = 0; at < t.size();) {
            const size_t nl = std::min(t.find('\n', at), t.size());
            if (t[at] != '#') b += t.substr(at, nl + 1 - at);
            at = nl + 1;
          }
          return b;
        };
        if (vcf) EXPECT_EQ(body(got), body(text(lf)));
        else EXPECT_EQ(got, text(lf));
        // The output's index finds every record where the LF join's finds them.
        if (gz && exists(out))
          for (const char* region : {"chr1", "chr2:9000-11000", "chr2"})
            EXPECT_EQ(sh("tabix '" + out + "' " + region), sh("tabix '" + lf + "' " + region)) << region;
        ++n;
      }
    }
  }
}

}  // namespace
}  // namespace galvorin
