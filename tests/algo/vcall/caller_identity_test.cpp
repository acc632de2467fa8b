// The calling engine end to end through _TestCaller: one seeded multi-contig fixture
// called with any thread count, shard size or split into --shard runs joined by
// --merge gives the same VCF and gVCF bytes, leaves no temporary file, and satisfies
// the field's tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/driver_run.h"
#include "support/read_fixtures.h"
#include "support/temp_dir.h"
#include "support/vcf_io_sim.h"
#include "support/vcf_test_util.h"

namespace galvorin {
namespace {

namespace fs = std::filesystem;
using testing_driver::DriverRun;
using testing_driver::runDriver;
using testing_support::TempDir;

// The lengths matter to the cuts: chr1 spans three 10,000-base shards and passes position 16385,
// chr2 spans two shards, and chr3 fits in one.
const std::vector<std::pair<std::string, int>> kContigs = {{"chr1", 26000}, {"chr2", 14500}, {"chr3", 7300}};

// A failing command is recorded without ending the test, and its output is still returned. In a
// pipeline the shell reports the status of the last command.
std::string sh(const std::string& cmd) {
  int status = 0;
  std::string out = vcftest::run(cmd, &status);
  EXPECT_EQ(status, 0) << cmd << "\n" << out;
  return out;
}

// Joins the wrapped sequence lines of each record. The key is the whole header line after '>', so
// it matches a contig name only if the header carries nothing else.
std::map<std::string, std::string> readFasta(const std::string& path) {
  std::map<std::string, std::string> seqs;
  std::istringstream in(testing_support::readFile(path));
  std::string line, name;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '>')
      name = line.substr(1);
    else
      seqs[name] += line;
  }
  return seqs;
}

// Two decimals keep the GL columns short; a difference below 0.005 may vanish in the text.
std::string fmt(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// Sites every 40 to 400 positions: SNPs (one or two ALTs), deletions and insertions,
// called with every kind of evidence; a known-sites file with IDs for some of them
// (matching, other ALT, other REF) and a few of its own.
struct Fixture {
  std::string ref, bam, bam3, sites, dbsnp;  // bam: sample S1; bam3: S1, S2 and S3
};

// Writes the reference, the two BAMs and the two site files, then compresses and indexes the
// latter. The genotype evidence sits in the GL columns of the sites file, and the BAMs carry one
// short read per contig.
Fixture makeFixture(const TempDir& dir) {
  Fixture f;
  f.ref = testing_driver::writeReference(dir.path(), kContigs);
  auto seqs = readFasta(f.ref);
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n";
  for (const auto& [name, len] : kContigs) sam += "@SQ\tSN:" + name + "\tLN:" + std::to_string(len) + "\n";
  sam += "@RG\tID:g0\tSM:S1\n";
  for (const auto& [name, len] : kContigs)
    sam += "r" + name + "\t0\t" + name + "\t100\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:g0\n";
  f.bam = testing_reads::writeSamAsBam(dir.path(), "s1", sam);
  // Reuses the one-sample text: everything before its @RG line, three read groups instead of one,
  // then everything after that line. The reads name g0, which still belongs to S1.
  std::string sam3 = sam.substr(0, sam.find("@RG"));
  for (int i = 0; i < 3; ++i) sam3 += "@RG\tID:g" + std::to_string(i) + "\tSM:S" + std::to_string(i + 1) + "\n";
  sam3 += sam.substr(sam.find("\n", sam.find("@RG")) + 1);
  f.bam3 = testing_reads::writeSamAsBam(dir.path(), "s3", sam3);

  // One generator feeds the whole fixture, so an added or moved draw changes every site after it.
  std::mt19937 rng(1919);
  std::string head = "##fileformat=VCFv4.2\n";
  for (const auto& [name, len] : kContigs) head += "##contig=<ID=" + name + ",length=" + std::to_string(len) + ">\n";
  std::string sitesText = head +
                          "##FORMAT=<ID=GL,Number=G,Type=Float,Description=\"log10 genotype likelihoods\">\n"
                          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\tS3\n";
  std::string dbText = head + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  const char bases[] = "ACGT";
  int id = 0;
  // Confident deletions across the places where the runs cut: the --shard ends at
  // chr1:12345 and chr2:7000 and the 10,000-base shards.
  const std::map<std::string, std::vector<int>> acrossCuts = {{"chr1", {9998, 12342, 19998}}, {"chr2", {6998, 9998}}};
  for (const auto& [name, len] : kContigs) {
    const std::string& seq = seqs[name];
    auto cutsIt = acrossCuts.find(name);
    // A contig without an entry, such as chr3, gets an empty list.
    const std::vector<int> cuts = cutsIt == acrossCuts.end() ? std::vector<int>{} : cutsIt->second;
    size_t nextCut = 0;
    int covered = -1;  // last position the sites so far cover
    // Takes a zero-based position and writes a deletion of three bases anchored on the base before
    // them. For 12342 the record has POS 12343 and spans 12343 to 12346, across the shard end at
    // 12345.
    auto emitCut = [&](int at) {
      sitesText += name + "\t" + std::to_string(at + 1) + "\t.\t" + seq.substr(at, 4) + "\t" + seq.substr(at, 1) +
                   "\t.\t.\t.\tGL\t-30.00,-15.00,0.00\t-30.00,-15.00,0.00\t-20.00,0.00,-20.00\n";
      covered = at + 3;
    };
    // Stops ten bases short of the contig end, so the longest REF of four bases and the look at
    // the following base stay inside the sequence.
    for (int pos = 30 + static_cast<int>(rng() % 50); pos < len - 10; pos += 40 + static_cast<int>(rng() % 360)) {
      while (nextCut < cuts.size() && cuts[nextCut] < pos + 6) emitCut(cuts[nextCut++]);
      // Keeps the records sorted and apart: a random site is dropped unless at least five free
      // positions separate it from the last one.
      if (pos <= covered + 5) continue;
      const int kind = static_cast<int>(rng() % 10);
      std::string refText(1, seq[pos]), alts;
      int nAlts = 1;
      // Six in ten sites are SNPs, the last of those six kinds with two ALTs; deletions and
      // insertions get two in ten each.
      if (kind < 6) {
        char a = bases[rng() % 4];
        // An ALT equal to the reference base would be no variant, so it is swapped for a base that
        // differs.
        if (a == seq[pos]) a = a == 'A' ? 'C' : 'A';
        alts = std::string(1, a);
        if (kind == 5) {
          char b = a == 'G' ? 'T' : 'G';
          // The second ALT must differ from both the first and REF. With REF G and first ALT C,
          // the choice G collides with REF and A is taken.
          if (b == seq[pos]) b = 'C' == a ? 'A' : 'C';
          alts += std::string(",") + b;
          nAlts = 2;
        }
      } else if (kind < 8) {
        refText = seq.substr(pos, 2 + rng() % 3);  // deletion
        alts = std::string(1, seq[pos]);
      } else {
        alts = std::string(1, seq[pos]) + bases[rng() % 4] + bases[rng() % 4];  // insertion
      }
      // Evidence per sample: 0 confident hom-ref, 1 het, 2 hom-alt, 3 weak, 4 flat, 5 no data.
      auto sampleGL = [&]() {
        // Each sample draws its own kind of evidence, so one site can mix confident, flat and
        // missing samples.
        const int ev = static_cast<int>(rng() % 6);
        std::vector<double> gl;
        const double depth = 2 + rng() % 30;
        auto glOf = [&](int altCopies) {  // the ALT-1 genotypes; ALT 2 unsupported
          // Each copy away from the truth costs 0.4 * depth, from 0.8 at depth 2 to 12.4 at depth
          // 31, so calls fall on both sides of the thresholds.
          for (int g = 0; g < 3; ++g) gl.push_back(-0.4 * depth * std::abs(g - altCopies) - 0.01 * (rng() % 7));
        };
        switch (ev) {
          case 0: glOf(0); break;
          case 1: glOf(1); break;
          case 2: glOf(2); break;
          case 3: gl = {-2.9 - 0.1 * (rng() % 8), 0, -5}; break;  // QUAL about 10 to 20
          case 4: gl = {0, 0, 0}; break;
          default: break;
        }
        // A missing value is written as a single dot, whatever the number of ALTs.
        if (gl.empty()) return std::string(".");
        // The list is built from copies before the vector grows. A flat 0, 0, 0 becomes 0, 0, 0,
        // -4, -4, -8 and so is no longer flat at a two-ALT site.
        if (nAlts == 2) gl.insert(gl.end(), {gl[0] - 4, gl[1] - 4, gl[0] - 8});  // 0/2 1/2 2/2 far below
        // Shifts the values so that the best genotype is written as 0.00.
        double best = -1e9;
        for (double v : gl) best = std::max(best, v);
        std::string text;
        for (double v : gl) text += (text.empty() ? "" : ",") + fmt(v - best);
        return text;
      };
      std::string glText = sampleGL();
      for (int extra = 0; extra < 2; ++extra) glText += "\t" + sampleGL();
      sitesText += name + "\t" + std::to_string(pos + 1) + "\t.\t" + refText + "\t" + alts + "\t.\t.\t.\tGL\t" +
                   glText + "\n";
      // Zero-based and inclusive, like the value emitCut leaves, so both kinds of record take part
      // in the spacing check.
      covered = pos + static_cast<int>(refText.size()) - 1;
      // Three of the five outcomes try to add a known site: the same alleles, another ALT, or a
      // longer REF. The other two leave the site unknown.
      const int known = static_cast<int>(rng() % 5);
      std::string firstAlt = alts.substr(0, alts.find(','));
      if (known == 0) {
        dbText += name + "\t" + std::to_string(pos + 1) + "\trs" + std::to_string(++id) + "\t" + refText + "\t" +
                  firstAlt + "\t.\t.\t.\n";
      } else if (known == 1 && refText.size() == 1) {
        // Picks a base other than the first ALT. If it happens to be the reference base, nothing
        // is written.
        std::string other = firstAlt == "T" ? "G" : "T";
        if (other != refText)
          dbText += name + "\t" + std::to_string(pos + 1) + "\trs" + std::to_string(++id) + "\t" + refText + "\t" +
                    other + "\t.\t.\t.\n";
      } else if (known == 2 && refText.size() == 1) {
        // REF takes in the next base and ALT is the first base alone, so this is a one-base
        // deletion starting at the same position as the SNP or insertion.
        dbText += name + "\t" + std::to_string(pos + 1) + "\trs" + std::to_string(++id) + "\t" + refText +
                  seq[pos + 1] + "\t" + refText + "\t.\t.\t.\n";
      }
    }
    while (nextCut < cuts.size()) emitCut(cuts[nextCut++]);
  }
  f.sites = dir.file("sites.vcf");
  f.dbsnp = dir.file("dbsnp.vcf");
  vcftest::writeText(f.sites, sitesText);
  vcftest::writeText(f.dbsnp, dbText);
  sh("bgzip -f " + f.sites + " && tabix -f -p vcf " + f.sites + ".gz && bgzip -f " + f.dbsnp + " && tabix -f -p vcf " +
     f.dbsnp + ".gz");
  // bgzip replaces the plain file with the .gz one, so from here on the paths must name the
  // compressed files.
  f.sites += ".gz";
  f.dbsnp += ".gz";
  return f;
}

// The output without its command-line line (it names the run's own options and date).
std::string body(const std::string& path) {
  std::string text = vcfsim::readDecompressed(path), out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("##GalvorinCommandLine", 0) != 0) out += line + "\n";
  return out;
}

// Every data line of `text` on `contig` whose span [POS, END] (END from INFO, else
// POS + len(REF) - 1) meets [from, to], 1-based: what an index query must return.
std::string overlapping(const std::string& text, const std::string& contig, long from, long to) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string col[8];
    // Reads up to INFO, the eighth column; FORMAT and the samples play no part in the overlap.
    for (auto& c : col) std::getline(f, c, '\t');
    if (col[0] != contig) continue;
    const long pos = std::stol(col[1]);
    long end = pos + static_cast<long>(col[3].size()) - 1;
    const size_t at = col[7].find("END=");
    // The match has to start a key, at the front of INFO or after a semicolon, so a longer key
    // that merely ends in END does not set the span.
    if (at != std::string::npos && (at == 0 || col[7][at - 1] == ';')) end = std::stol(col[7].substr(at + 4));
    // Keeps the whole line, newline included, so the result can be compared byte for byte with
    // what tabix prints.
    if (pos <= to && end >= from) out += line + "\n";
  }
  return out;
}

// Region queries through the output's own .tbi, around the places where the runs cut
// (the --shard ends, the 10,000-base shards) and over whole contigs. A record that
// reaches across position 16385, the first of the index's second 16 kb window, is
// found there only when the index entry carries the record's real end.
void expectIndexFindsEveryRecord(const std::string& path) {
  const std::string text = vcfsim::readDecompressed(path);
  const struct {
    const char* contig;
    long from, to;
  } regions[] = {{"chr1", 1, 150},      {"chr1", 9990, 10010}, {"chr1", 12340, 12350}, {"chr1", 16385, 16390},
                 {"chr1", 19990, 20010}, {"chr2", 6990, 7010},  {"chr2", 1, 14500},    {"chr3", 7000, 7300},
                 {"chr1", 25990, 26000}};
  for (const auto& r : regions) {
    const std::string region = std::string(r.contig) + ":" + std::to_string(r.from) + "-" + std::to_string(r.to);
    const std::string want = overlapping(text, r.contig, r.from, r.to);
    // An empty expectation would be met by an index that finds nothing, so each region must hold
    // at least one record.
    ASSERT_FALSE(want.empty()) << region;
    if (r.from == 16385) {
      const size_t tab = want.find('\t');
      // Reads POS of the first overlapping record. It must lie before the window edge, otherwise
      // this region would not test the record's end at all.
      EXPECT_LT(std::stol(want.substr(tab + 1)), 16385) << "no record reaches across the window edge";
    }
    EXPECT_EQ(sh("tabix " + path + " " + region), want) << path << " " << region;
  }
}

// Lists names directly in the folder, subdirectories included, so a job directory left behind
// shows up as well as a file.
std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class CallerIdentity : public ::testing::Test {
 protected:
  // The fixture is built once and shared by the tests of this suite, which write their own outputs
  // and altered copies under other names.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    fixture_ = new Fixture(makeFixture(*dir_));
  }
  static void TearDownTestSuite() {
    // The fixture holds only path strings into the folder of dir_, so it goes first.
    delete fixture_;
    delete dir_;
  }

  // Runs the caller; the output folder must hold nothing new but the output and its index.
  void call(const std::vector<std::string>& driverOpts, const std::vector<std::string>& callerOpts,
            const std::string& out, const std::string& bam = "") {
    const std::string folder = fs::path(out).parent_path().string();
    fs::create_directories(folder);
    // Taken before the run, since several runs write into the same folder and earlier outputs must
    // not count as leftovers.
    std::set<std::string> before = listing(folder);
    std::vector<std::string> args = {"-r", fixture_->ref, "-i", bam.empty() ? fixture_->bam : bam};
    args.insert(args.end(), driverOpts.begin(), driverOpts.end());
    // The order of the arguments counts: driver options come before --algo, the caller's own after
    // it, and the output path last.
    args.insert(args.end(), {"--algo", "_TestCaller", "--sites", fixture_->sites, "--dbsnp", fixture_->dbsnp,
                             "--emit_conf", "10"});
    args.insert(args.end(), callerOpts.begin(), callerOpts.end());
    args.push_back(out);
    DriverRun r = runDriver(args);
    // A fatal failure here leaves only this helper; the calling test goes on and then fails on the
    // output it reads.
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> after = listing(folder);
    for (const std::string& n : before) after.erase(n);
    const std::string name = fs::path(out).filename().string();
    after.erase(name);
    after.erase(name + ".idx");
    after.erase(name + ".tbi");
    // gtest evaluates the streamed message only on failure, so begin() is not dereferenced when
    // the set is empty.
    EXPECT_TRUE(after.empty()) << "left beside " << out << ": " << *after.begin();
  }

  static TempDir* dir_;
  static Fixture* fixture_;
};

TempDir* CallerIdentity::dir_ = nullptr;
Fixture* CallerIdentity::fixture_ = nullptr;

// Takes the single-thread run as the standard, and compares every other way of running, including
// the merged parts, with its text.
TEST_F(CallerIdentity, AnyThreadCountShardSizeOrShardSplitGivesTheSameBytes) {
  struct Mode {
    std::string name, ext;
    std::vector<std::string> opts;
    std::string bam;
  } modes[] = {{"vcf", ".vcf", {"--annotation", "_TCALLED,_TALTS"}, fixture_->bam3},
               {"gvcf", ".g.vcf.gz", {"--emit_mode", "gvcf", "--annotation", "MIN_DP"}, fixture_->bam}};
  const std::string tmp = dir_->file("jobtmp");
  fs::create_directories(tmp);
  for (const Mode& m : modes) {
    const std::string base = dir_->file(m.name);
    const std::string t1 = base + "/t1" + m.ext, t8 = base + "/t8" + m.ext, tp = base + "/tp" + m.ext,
                      td = base + "/td" + m.ext;
    call({"-t", "1"}, m.opts, t1, m.bam);
    call({"-t", "8"}, m.opts, t8, m.bam);
    call({"-t", "8", "--traverse_param", "10000/100"}, m.opts, tp, m.bam);
    call({"-t", "4", "--temp_dir", tmp}, m.opts, td, m.bam);
    EXPECT_TRUE(listing(tmp).empty()) << "the job directory is removed";
    const std::string want = body(t1);
    // Guards against a set of equal but nearly empty outputs.
    ASSERT_GT(want.size(), 1000u);
    if (m.name == "vcf") {
      // The registry's annotators ran on every call and saw the dropped ALTs too.
      int calls = 0, dropped = 0, allCalled = 0, someNot = 0;
      std::istringstream in(want);
      std::string line;
      while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        ++calls;
        EXPECT_NE(line.find("_TCALLED="), std::string::npos) << line;
        allCalled += line.find("_TCALLED=3") != std::string::npos;
        someNot += line.find("_TCALLED=1") != std::string::npos || line.find("_TCALLED=2") != std::string::npos;
        std::istringstream f(line);
        std::string col[8];
        for (auto& c : col) std::getline(f, c, '\t');
        // One ALT is left in the column while the annotator counted two, so an ALT was dropped
        // after the annotators saw it.
        if (col[4].find(',') == std::string::npos && col[7].find("_TALTS=2") != std::string::npos) ++dropped;
      }
      EXPECT_GT(calls, 50);
      EXPECT_GT(dropped, 0) << "no call with a dropped ALT";
      EXPECT_GT(allCalled, 0);
      EXPECT_GT(someNot, 0) << "no call with a sample left uncalled";
    }
    EXPECT_EQ(body(t8), want) << m.name;
    EXPECT_EQ(body(tp), want) << m.name;
    EXPECT_EQ(body(td), want) << m.name;
    // Only this mode writes a compressed output that tabix can query; the other writes a plain
    // .vcf.
    if (m.ext == ".g.vcf.gz")
      for (const std::string& p : {t1, tp}) expectIndexFindsEveryRecord(p);

    // Disjoint --shard runs, one cut inside chr1 and one at the edge of chr2.
    std::vector<std::vector<std::string>> shards = {
        {"--shard", "chr1:1-12345"},
        {"--shard", "chr1:12346-26000", "--shard", "chr2:1-7000"},
        {"--shard", "chr2:7001-14500", "--shard", "chr3"},
    };
    std::vector<std::string> parts;
    for (size_t i = 0; i < shards.size(); ++i) {
      std::string part = base + "/part" + std::to_string(i) + m.ext;
      std::vector<std::string> opts = {"-t", "3"};
      opts.insert(opts.end(), shards[i].begin(), shards[i].end());
      // Goes through call(), so each partial run is also checked for leftovers.
      call(opts, m.opts, part, m.bam);
      parts.push_back(part);
    }
    const std::string joined = base + "/joined" + m.ext;
    std::vector<std::string> args = {"--algo", "_TestCaller", "--merge", joined};
    // The parts follow the output path and are given in genome order.
    args.insert(args.end(), parts.begin(), parts.end());
    DriverRun r = runDriver(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(body(joined), want) << m.name;
    if (m.ext == ".g.vcf.gz") expectIndexFindsEveryRecord(joined);
  }
}

// Spans [POS, POS + len(REF)) of every record of the expanded gVCF, per contig.
TEST_F(CallerIdentity, PeersAcceptTheOutputsAndTheGvcfCoversEveryPositionOnce) {
  const std::string vcf = dir_->file("peer/calls.vcf"), gvcf = dir_->file("peer/calls.g.vcf.gz");
  call({"-t", "8"}, {}, vcf, fixture_->bam3);
  call({"-t", "8"}, {"--emit_mode", "gvcf", "--annotation", "MIN_DP"}, gvcf);
  for (const std::string& p : {vcf, gvcf}) {
    sh("bcftools view " + p + " > /dev/null");
    // A valid file makes the validator print nothing. Its error stream is joined in, so a warning
    // fails the check as well.
    EXPECT_EQ(sh("vcf-validator " + p + " 2>&1"), "") << p;
  }
  // Expands each reference block to one record per position and keeps contig, POS and REF, which
  // is what the coverage count needs.
  std::string expanded =
      sh("bcftools convert --gvcf2vcf -f " + fixture_->ref + " " + gvcf + " 2>/dev/null | grep -v '^#' | cut -f 1,2,4");
  std::map<std::string, std::vector<int>> covered;
  for (const auto& [name, len] : kContigs) covered[name].assign(len, 0);
  std::istringstream in(expanded);
  std::string contig, ref;
  long pos = 0;
  int records = 0;
  while (in >> contig >> pos >> ref) {
    ++records;
    // POS is 1-based and the vector starts at 0. at() throws on a position outside the contig
    // instead of writing past its end.
    for (size_t i = 0; i < ref.size(); ++i) ++covered[contig].at(pos - 1 + i);
  }
  // The contigs hold 47,800 positions. The count may fall short of that because one deletion
  // record covers several, but a block left unexpanded would pull it far lower.
  EXPECT_GT(records, 40000);
  for (const auto& [name, counts] : covered) {
    int wrong = 0, first = -1;
    for (size_t i = 0; i < counts.size(); ++i)
      if (counts[i] != 1 && ++wrong == 1) first = static_cast<int>(i) + 1;
    EXPECT_EQ(wrong, 0) << name << ": first position not covered once: " << first;
  }
  // Calls, reference blocks and no-calls are all there.
  std::string text = vcfsim::readDecompressed(gvcf);
  EXPECT_NE(text.find("<NON_REF>\t.\t.\tEND="), std::string::npos);
  // The DB flag among the other INFO keys of a call.
  bool db = false;
  // The four forms are the flag alone, first, in the middle and last in INFO, so a longer key
  // containing DB does not match.
  for (const char* form : {"\tDB\t", "\tDB;", ";DB;", ";DB\t"}) db = db || text.find(form) != std::string::npos;
  EXPECT_TRUE(db);
  EXPECT_NE(text.find("LowQual"), std::string::npos);
}

TEST_F(CallerIdentity, AFailingRunLeavesNoShardFileOrDirectory) {
  // A site line cut short in chr2: the run stops there, after shards of chr1 were
  // written and merged.
  std::string text = vcfsim::readDecompressed(fixture_->sites);
  // The newline and tab around the name keep the header's contig line from matching, so this finds
  // the first data line of chr2.
  const size_t at = text.find("\nchr2\t");
  ASSERT_NE(at, std::string::npos);
  // Goes in after the newline, which makes it a line of its own with only two columns.
  text.insert(at + 1, "chr2\t5\n");
  const std::string broken = dir_->file("broken/sites.vcf");
  fs::create_directories(dir_->file("broken"));
  vcftest::writeText(broken, text);
  sh("bgzip -f " + broken + " && tabix -f -p vcf " + broken + ".gz");
  // And a site whose likelihoods fit no ploidy.
  std::string wrong = vcfsim::readDecompressed(fixture_->sites) + "chr3\t7295\t.\tA\tC,G\t.\t.\t.\tGL\t0,-1,-2,-3\t0,-1,-2,-3\t0,-1,-2,-3\n";
  // The added site lies behind the last generated one, so the file stays sorted for tabix. Three
  // alleles need 3 values at ploidy 1 and 6 at ploidy 2, so 4 values fit neither.
  const std::string odd = dir_->file("broken/odd.vcf");
  vcftest::writeText(odd, wrong);
  sh("bgzip -f " + odd + " && tabix -f -p vcf " + odd + ".gz");
  // Run 0 meets the short line, run 1 meets it with the job directory inside the watched folder,
  // and run 2 meets the odd GL count near the end of the last contig.
  for (int c = 0; c < 3; ++c) {
    const bool jobDir = c == 1;
    const std::string folder = dir_->file("broken/run" + std::to_string(c));
    const std::string input = c == 2 ? odd + ".gz" : broken + ".gz";
    fs::create_directories(folder);
    // Small shards cut chr1 into 13 pieces, so there is work to clean up by the time chr2 fails.
    std::vector<std::string> args = {"-r", fixture_->ref, "-i", fixture_->bam, "-t", "4", "--traverse_param",
                                     "2000/100"};
    if (jobDir) args.insert(args.end(), {"--temp_dir", folder});
    args.insert(args.end(), {"--algo", "_TestCaller", "--sites", input, "--emit_mode", "gvcf",
                             folder + "/calls.g.vcf.gz"});
    DriverRun r = runDriver(args);
    EXPECT_NE(r.status, 0);
    const std::string what = c == 2 ? "_TestCaller: " + input + ": chr3:7295: 4 GL values fit no ploidy of 3 alleles"
                                    : "Corrupted vcf file " + input;
    EXPECT_NE(r.err.find(what), std::string::npos) << r.err;
    // The folder must be empty: a partly written output counts as a leftover too.
    std::set<std::string> left = listing(folder);
    EXPECT_TRUE(left.empty()) << *left.begin();
  }
}

TEST_F(CallerIdentity, KnownSiteIdsAreThoseThatBcftoolsAnnotateGives) {
  const std::string withIds = dir_->file("ids/with.vcf"), without = dir_->file("ids/without.vcf.gz");
  call({"-t", "4"}, {}, withIds);
  // Built by hand because call() passes --dbsnp on every run, and this output has to stay without
  // IDs for bcftools to fill in.
  std::vector<std::string> args = {"-r", fixture_->ref, "-i", fixture_->bam, "-t", "4", "--algo", "_TestCaller",
                                   "--sites", fixture_->sites, "--emit_conf", "10", without};
  DriverRun r = runDriver(args);
  ASSERT_EQ(r.status, 0) << r.err;
  // Compares CHROM to ALT, so the records themselves must agree as well as their IDs.
  std::string ours = sh("grep -v '^#' " + withIds + " | cut -f 1-5");
  std::string peer = sh("bcftools annotate -a " + fixture_->dbsnp + " -c ID " + without + " | grep -v '^#' | cut -f 1-5");
  EXPECT_EQ(ours, peer);
  // Two outputs without any ID would also be equal, so at least one known site must have matched.
  EXPECT_NE(ours.find("\trs"), std::string::npos);
}

}  // namespace
}  // namespace galvorin
