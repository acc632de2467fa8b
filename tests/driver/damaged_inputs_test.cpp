// Damaged read files in a whole run: the walk meets the damage after the headers were
// accepted, on any thread. The run must end non-zero with a message naming the file,
// never with a signal, a sanitizer report or a zero status after reading part of it,
// and with the offset of the block that failed. Records patched inside valid blocks
// must end in the reads samtools view gives, or in a failure naming the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bam_test_util.h"
#include "algo/calling/model_file.h"
#include "support/damaged_input.h"
#include "support/driver_run.h"
#include "support/model_keys.h"
#include "support/read_fixtures.h"
#include "support/run_child.h"

namespace galvorin {
namespace {

using bamtest::TempDir;
using testing_support::firstAuxType;
using testing_support::patchableSam;
using testing_support::recordOffsets;
using testing_support::runDriver;

TEST(DamagedReadInputs, WalkStopsWithTheFileName) {
  TempDir dir;
  const std::string good =
      bamtest::samToBam(dir, "good", testing_reads::makeVariedSam(91, 3000, {"rg1", "rg2"}), true);
  const std::string bytes = bamtest::readFile(good);
  const std::string index = bamtest::readFile(good + ".bai");
  ASSERT_GT(bytes.size(), 20000u);  // several BGZF blocks, so damage lands past the header

  struct Case {
    const char* what;
    std::string data;
    size_t damagedAt;  // first damaged (or missing) byte
    bool cut;          // the message must say the file is truncated
  };
  std::vector<Case> cases = {
      {"cut inside a late block", bytes.substr(0, bytes.size() - 3000), bytes.size() - 3000, true},
      {"cut inside the last data block", bytes.substr(0, bytes.size() - 40), bytes.size() - 40, true},
      {"cut in the middle", bytes.substr(0, bytes.size() / 2), bytes.size() / 2, true},
  };
  for (size_t at : {bytes.size() / 2, bytes.size() - 2000}) {
    std::string flipped = bytes;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x5a);
    cases.push_back({"byte flipped in a late block", flipped, at, false});
  }
  for (const char* threads : {"1", "4"}) {
    auto ok = runDriver({"-t", threads, "-i", good, "--algo", "_ReadCount", dir.file("ok.txt")});
    ASSERT_TRUE(ok.exited && ok.status == 0) << ok.err;
    for (const Case& c : cases) {
      const std::string path = dir.file("bad.bam");
      bamtest::writeFile(path, c.data);
      bamtest::writeFile(path + ".bai", index);
      auto r = runDriver({"-t", threads, "-i", path, "--algo", "_ReadCount", dir.file("out.txt")});
      SCOPED_TRACE(std::string(c.what) + ", threads " + threads);
      EXPECT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
      EXPECT_NE(r.status, 0) << r.err;
      EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
      if (c.cut) {
        EXPECT_NE(r.err.find("Failed to read " + path + ": truncated file"), std::string::npos) << r.err;
      }
      // The message names the file; the line after it says where: the start of the
      // block that failed (the one holding the damage), or of a block that the index
      // points at and the cut file no longer has.
      const std::string tag = "Error context: BGZF block at byte offset ";
      size_t k = r.err.find(tag);
      ASSERT_NE(k, std::string::npos) << r.err;
      ASSERT_NE(k, 0u);
      EXPECT_EQ(r.err[k - 1], '\n') << r.err;  // a line of its own
      const size_t offset = std::stoull(r.err.substr(k + tag.size()));
      const bool holdsDamage = offset <= c.damagedAt && offset + 65536 > c.damagedAt;
      EXPECT_TRUE(holdsDamage || offset >= c.data.size()) << r.err;
      ASSERT_LT(offset + 4, bytes.size());
      EXPECT_EQ(bytes.substr(offset, 4), std::string("\x1f\x8b\x08\x04", 4)) << "not a block start: " << offset;
    }
  }
}

TEST(DamagedReadInputs, PatchedRecordsEndInSamtoolsReadsOrAnError) {
  TempDir dir;
  const std::string sam = dir.write("good.sam", patchableSam(15));
  // Stored (level 0) blocks keep their sizes whatever bytes they hold, so the index
  // of the good file stays valid for every patched copy and the walk reaches the
  // damage through the index, as it does in a real run.
  const std::string raw = bamtest::run("samtools view --no-PG -u '" + sam + "' | bgzip -dc");
  const std::string good = dir.file("good.bam");
  bamtest::writeFile(dir.file("good.raw"), raw);
  bamtest::run("bgzip -l 0 -c '" + dir.file("good.raw") + "' > '" + good + "' && samtools index '" + good + "'");
  const std::string index = bamtest::readFile(good + ".bai");
  const std::vector<size_t> at = recordOffsets(raw);
  ASSERT_EQ(at.size(), 3020u);

  struct Case {
    const char* what;
    size_t record;   // index in file order
    int field;       // byte offset in the record; -1: the first aux field's type byte
    int32_t value;   // 32-bit value, or the type byte
    const char* message;  // a failure is required and says this; null: samtools decides
    bool read = false;    // must be read, as samtools reads it
  };
  const Case cases[] = {
      {"unchanged", 0, 4, 0, nullptr},
      {"foreign contig late in chr1", 1400, 4, 7, "out of bound tid 7"},
      {"foreign contig in chr2", 2200, 4, 2, "out of bound tid 2"},
      {"contig below -1", 700, 4, -2, "out of bound tid -2"},
      {"foreign contig among the unplaced reads", 3010, 4, 9, "out of bound tid 9"},
      {"position going back", 1000, 8, 10, "Unsorted positions"},
      // A record may be placed past its contig's end (samtools reads it); one placed
      // there before earlier positions is out of order.
      {"position past the contig end, earlier ones after it", 2900, 8, 50005, "Unsorted positions"},
      {"last record of chr2 past the contig end", 2999, 8, 50005, nullptr, true},
      {"last record of chr1 past the contig end", 1499, 8, 100020, nullptr, true},
      {"negative position", 400, 8, -5, "negative position -5"},
      {"unplaced read among placed ones", 2400, 4, -1, "unplaced read chr2_900"},
      {"unknown aux type", 1700, -1, '?', "corrupted record"},
  };
  for (const char* threads : {"1", "4"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + threads);
      std::string bytes = raw;
      const size_t where = c.field < 0 ? firstAuxType(raw, at[c.record]) : at[c.record] + c.field;
      if (c.field < 0) bytes[where] = static_cast<char>(c.value);
      else std::memcpy(&bytes[where], &c.value, 4);
      const std::string path = dir.file("bad.bam");
      bamtest::writeFile(dir.file("bad.raw"), bytes);
      bamtest::run("bgzip -l 0 -c '" + dir.file("bad.raw") + "' > '" + path + "'");
      bamtest::writeFile(path + ".bai", index);
      int peerStatus = 0;
      const std::string peer = testing_support::runCommand("samtools view '" + path + "' 2>/dev/null", &peerStatus);
      const std::string out = dir.file("out.bam");
      auto r = runDriver({"-t", threads, "-i", path, "--algo", "ReadWriter", out});
      ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
      if (c.message) {
        EXPECT_NE(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      }
      if (c.read) EXPECT_EQ(r.status, 0) << r.err;
      if (r.status == 0) {
        EXPECT_EQ(peerStatus, 0) << "samtools refuses what we accepted";
        int status = 0;
        EXPECT_TRUE(testing_support::runCommand("samtools view '" + out + "'", &status) == peer) << r.err;
        EXPECT_EQ(status, 0);
      } else {
        EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
      }
    }
  }
}

}  // namespace
}  // namespace galvorin

namespace galvorin {
namespace {

using testing_support::DamagedInputRow;
using testing_support::intactRow;
using testing_support::refusedRow;
using testing_support::runDamagedRow;

std::string gzipText(const TempDir& dir, const std::string& name, const std::string& text) {
  const std::string plain = dir.write(name + ".txt", text);
  bamtest::run("gzip -c '" + plain + "' > '" + dir.file(name) + "'");
  return dir.file(name);
}

// A CRAM input and its .crai: rows out of order, an index of another file and a file
// cut at a container boundary are refused naming the index; blank lines, CRLF line
// ends and a file missing only its EOF container read every read.
TEST(DamagedCramInputs, IndexRowsAreCheckedAgainstTheFile) {
  TempDir dir;
  const std::string ref = testing_driver::writeReference(dir.path(), {{"chr1", 100000}, {"chr2", 50000}});
  const std::string bam = bamtest::samToBam(dir, "reads", patchableSam(23), true);
  auto cram = [&](const std::string& name, int perSlice) {
    const std::string path = dir.file(name + ".cram");
    bamtest::run("samtools view -C --no-PG -T '" + ref + "' --output-fmt-option seqs_per_slice=" +
                 std::to_string(perSlice) + " -o '" + path + "' '" + bam + "' && samtools index '" + path + "'");
    return path;
  };
  const std::string good = cram("good", 200);
  const std::string coarse = cram("coarse", 1000);
  const std::string bytes = bamtest::readFile(good);
  const std::vector<std::string> rows = bamtest::lines(bamtest::run("gzip -dc '" + good + ".crai'"));
  ASSERT_GT(rows.size(), 10u);
  auto joined = [](const std::vector<std::string>& l) {
    std::string out;
    for (const std::string& x : l) out += x + "\n";
    return out;
  };
  // Each case: a copy of the CRAM (whole or cut) and the text of its index.
  auto variant = [&](const std::string& name, const std::string& data, const std::string& crai) {
    const std::string path = dir.write(name + ".cram", data);
    gzipText(dir, name + ".cram.crai", crai);
    return path;
  };
  std::vector<std::string> swapped = rows;
  std::swap(swapped[4], swapped[5]);
  std::vector<std::string> blank = rows;
  blank.insert(blank.begin() + 3, "");
  std::string crlf;
  for (const std::string& r : rows) crlf += r + "\r\n";
  const size_t lastContainer = static_cast<size_t>(std::stoll(bamtest::run("gzip -dc '" + good +
                                                                            ".crai' | cut -f4 | sort -n | tail -1")));
  const std::string shuffledPath = variant("shuffled", bytes, joined(swapped));
  const std::string blankPath = variant("blank", bytes, joined(blank));
  const std::string crlfPath = variant("crlf", bytes, crlf);
  const std::string foreignPath = variant("foreign", bytes, bamtest::run("gzip -dc '" + coarse + ".crai'"));
  const std::string cutPath = variant("cut", bytes.substr(0, lastContainer), joined(rows));
  const std::string noEofPath = variant("noeof", bytes.substr(0, bytes.size() - 38), joined(rows));
  // Indexes of earlier versions: of the header alone, of the chr1 reads, of every placed
  // read (the unplaced ones follow its last row and are read all the same).
  std::vector<std::string> chr1Rows, placedRows;
  for (const std::string& r : rows) {
    if (r.compare(0, 2, "0\t") == 0) chr1Rows.push_back(r);
    if (r.compare(0, 3, "-1\t") != 0) placedRows.push_back(r);
  }
  ASSERT_LT(chr1Rows.size(), placedRows.size());
  ASSERT_LT(placedRows.size(), rows.size());
  const std::string emptyPath = variant("empty", bytes, "");
  const std::string chr1Path = variant("chr1", bytes, joined(chr1Rows));
  const std::string placedPath = variant("placed", bytes, joined(placedRows));
  // All rows in two gzip members, as a concatenation of two compressed parts makes them.
  const std::string membersPath = dir.write("members.cram", bytes);
  {
    const std::vector<std::string> head(rows.begin(), rows.begin() + 3), tail(rows.begin() + 3, rows.end());
    const std::string a = gzipText(dir, "a.gz", joined(head)), b = gzipText(dir, "b.gz", joined(tail));
    bamtest::run("cat '" + a + "' '" + b + "' > '" + membersPath + ".crai'");
  }
  // Rows of the CRAM with more slices beside the one with fewer, from its second row on
  // and only those inside the smaller file: every row lies in the file, none names a
  // slice that is there.
  const std::string coarseBytes = bamtest::readFile(coarse);
  std::vector<std::string> inside;
  for (size_t i = 1; i < rows.size(); ++i) {
    long long f[6];
    ASSERT_EQ(std::sscanf(rows[i].c_str(), "%lld\t%lld\t%lld\t%lld\t%lld\t%lld", f, f + 1, f + 2, f + 3, f + 4, f + 5), 6);
    if (f[3] + f[4] + f[5] <= static_cast<long long>(coarseBytes.size())) inside.push_back(rows[i]);
  }
  ASSERT_GT(inside.size(), 2u);
  const std::string coarseForeign = variant("coarse_foreign", coarseBytes, joined(inside));

  for (const char* threads : {"1", "4"}) {
    const std::string intact = dir.file(std::string("intact") + threads + ".bam");
    auto ok = runDriver({"-t", threads, "-r", ref, "-i", good, "--algo", "ReadWriter", intact});
    ASSERT_TRUE(ok.exited && ok.status == 0) << ok.err;
    auto args = [&](const std::string& input, const std::string& out) {
      return std::vector<std::string>{"-t", threads, "-r", ref, "-i", input, "--algo", "ReadWriter", dir.file(out)};
    };
    const DamagedInputRow table[] = {
        refusedRow("two container rows swapped", args(shuffledPath, "o.bam"), shuffledPath + ".crai",
                   "is out of order at line 6"),
        refusedRow("the index of another CRAM of the reads", args(foreignPath, "o.bam"), foreignPath + ".crai", ""),
        refusedRow("cut at the last container", args(cutPath, "o.bam"), cutPath + ".crai",
                   "names a slice ending at byte"),
        intactRow("a blank line", args(blankPath, "blank.bam"), dir.file("blank.bam"), intact),
        intactRow("CRLF line ends", args(crlfPath, "crlf.bam"), dir.file("crlf.bam"), intact),
        intactRow("no EOF container", args(noEofPath, "noeof.bam"), dir.file("noeof.bam"), intact,
                  "Warning: EOF container is absent in " + noEofPath + "; the file may be truncated"),
        refusedRow("the index of the header alone", args(emptyPath, "o.bam"), emptyPath + ".crai",
                   "it knows no slice, yet the file's first container"),
        refusedRow("the index of the chr1 reads", args(chr1Path, "o.bam"), chr1Path + ".crai",
                   "yet the one behind it, at byte"),
        refusedRow("the index of a CRAM with fewer slices", args(coarseForeign, "o.bam"), coarseForeign + ".crai",
                   "line 1 names a slice at byte"),
        intactRow("rows of the placed reads only", args(placedPath, "placed.bam"), dir.file("placed.bam"), intact),
        intactRow("rows in two gzip members", args(membersPath, "members.bam"), dir.file("members.bam"), intact),
    };
    for (const DamagedInputRow& row : table) {
      SCOPED_TRACE(std::string("threads ") + threads);
      auto r = runDamagedRow(row);
      // One warning per file, not one per walker.
      if (!row.refused && !row.message.empty()) {
        EXPECT_EQ(r.err.find(row.message), r.err.rfind(row.message)) << r.err;
      }
    }
  }
}

}  // namespace
}  // namespace galvorin

namespace galvorin {
namespace {

using testing_support::intactRow;
using testing_support::refusedRow;
using testing_support::runDamagedRow;

// A VCF text bgzipped and indexed under `name` (".vcf.gz" added); its path.
std::string indexedVcf(const TempDir& dir, const std::string& name, const std::string& text) {
  const std::string plain = dir.write(name + ".vcf", text);
  bamtest::run("bgzip -f '" + plain + "' && tabix -f -p vcf '" + plain + ".gz'");
  return plain + ".gz";
}

const char* const kContigs = "##contig=<ID=chr1,length=100000>\n##contig=<ID=chr2,length=50000>\n";

// Records copied through to the output: a record cut short of its sample columns, or
// with a QUAL that is no number, is refused naming the file and the record, where the
// output would otherwise be one other readers reject.
TEST(DamagedVcfInputs, CopiedRecordsKeepTheirSamplesAndAQualNumber) {
  TempDir dir;
  const std::string ref = testing_driver::writeReference(dir.path(), {{"chr1", 100000}, {"chr2", 50000}});
  const std::string head = std::string("##fileformat=VCFv4.2\n") + kContigs +
                           "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n";
  const std::vector<std::string> records = {
      "chr1\t100\t.\tA\tC\t50.5\tPASS\tDP=10\tGT\t0/1\t1/1",
      "chr1\t2000\t.\tG\tT\t.\t.\tDP=12\tGT\t0/1\t0/0",
      "chr1\t2100\tbnd1\tA\tA[chr2:500[\t30\tPASS\tSVTYPE=BND\tGT\t0/1\t0/1",
      "chr2\t500\tbnd2\tC\t]chr1:2100]C\t30\tPASS\tSVTYPE=BND\tGT\t0/1\t0/1",
      "chr2\t900\t.\tT\tG\t70\tPASS\tDP=20\tGT\t1/1\t0/1",
  };
  auto vcf = [&](const std::string& name, size_t at, const std::string& line) {
    std::string text = head;
    for (size_t i = 0; i < records.size(); ++i) text += (i == at ? line : records[i]) + "\n";
    return indexedVcf(dir, name, text);
  };
  const std::string good = vcf("good", SIZE_MAX, "");
  const std::string noSamples = vcf("nosamples", 1, "chr1\t2000\t.\tG\tT\t.\t.\tDP=12");
  const std::string oneSample = vcf("onesample", 4, "chr2\t900\t.\tT\tG\t70\tPASS\tDP=20\tGT\t1/1");
  const std::string badQual = vcf("badqual", 0, "chr1\t100\t.\tA\tC\t12abc\tPASS\tDP=10\tGT\t0/1\t1/1");
  const std::string recal = indexedVcf(dir, "recal",
                                       std::string("##fileformat=VCFv4.2\n") + kContigs +
                                           "##INFO=<ID=VQSLOD,Number=1,Type=Float,Description=\"v\">\n"
                                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                                           "chr1\t100\t.\tN\t<VQSR>\t.\t.\tEND=100;VQSLOD=3.5;culprit=QD\n"
                                           "chr2\t900\t.\tN\t<VQSR>\t.\t.\tEND=900;VQSLOD=-4.0;culprit=MQ\n");
  const std::string tranches = dir.write(
      "snp.tranches",
      "# Variant quality score tranches file\n# Version number 5\n"
      "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,accessibleTruthSites,"
      "callsAtTruthSites,truthSensitivity\n"
      "99.00,10,20,2.0000,1.5000,1.0000,VQSRTrancheSNP0.00to99.00,SNP,100,90,0.9000\n"
      "100.00,10,20,2.0000,1.5000,-5.0000,VQSRTrancheSNP99.00to100.00,SNP,100,90,0.9000\n");
  auto apply = [&](const std::string& in, const std::string& out) {
    return std::vector<std::string>{"-t", "2", "-r", ref, "--algo", "ApplyVarCal", "--vcf", in, "--recal", recal,
                                    "--tranches_file", tranches, "--sensitivity", "99", dir.file(out)};
  };
  auto solve = [&](const std::string& in, const std::string& out) {
    return std::vector<std::string>{"-r", ref, "--algo", "SVSolver", "-v", in, dir.file(out)};
  };
  const std::string at2000 = "at the line of chr1:2000: 0, the header names 2";
  const std::string at900 = "at the line of chr2:900: 1, the header names 2";
  const std::string qual = "Invalid QUAL 12abc in vcf file " + badQual + ", at the line of chr1:100";
  const testing_support::DamagedInputRow table[] = {
      intactRow("ApplyVarCal, intact", apply(good, "a.vcf"), "", ""),
      refusedRow("ApplyVarCal, a record without samples", apply(noSamples, "x.vcf"), noSamples, at2000),
      refusedRow("ApplyVarCal, a record with one of two samples", apply(oneSample, "x.vcf"), oneSample, at900),
      refusedRow("ApplyVarCal, QUAL 12abc", apply(badQual, "x.vcf"), badQual, qual),
      intactRow("SVSolver, intact", solve(good, "s.vcf"), "", ""),
      refusedRow("SVSolver, a record without samples", solve(noSamples, "x.vcf"), noSamples, at2000),
      refusedRow("SVSolver, QUAL 12abc", solve(badQual, "x.vcf"), badQual, qual),
  };
  for (const auto& row : table) {
    runDamagedRow(row);
    if (row.refused) {
      EXPECT_FALSE(std::filesystem::exists(dir.file("x.vcf"))) << row.what << ": output left behind";
    }
  }
  // The intact runs wrote every record, the samples with them.
  for (const char* out : {"a.vcf", "s.vcf"}) {
    const std::vector<std::string> lines = bamtest::lines(bamtest::run("grep -v '^#' '" + dir.file(out) + "'"));
    ASSERT_EQ(lines.size(), records.size()) << out;
    for (const std::string& l : lines) EXPECT_EQ(std::count(l.begin(), l.end(), '\t'), 10) << out << ": " << l;
  }
}

// Model files damaged in every way a user meets: each algorithm that reads one names
// the file, and why it does not decode, before anything is written.
TEST(DamagedModelInputs, EveryReaderNamesTheFile) {
  TempDir dir;
  testing_support::useModelKeys(testing_support::makeModelKeys(dir, "k"));
  const std::string ref = testing_driver::writeReference(dir.path(), {{"chr1", 100000}, {"chr2", 50000}});
  const std::string bam = bamtest::samToBam(dir, "reads", patchableSam(31), true);
  const std::string vcf = indexedVcf(dir, "calls", std::string("##fileformat=VCFv4.2\n") + kContigs +
                                                        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n"
                                                        "chr1\t100\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\n");
  const std::string sealed = dir.file("good.model");
  ASSERT_TRUE(writeModelFile(sealed, "# model\n", "{\"model_ID\":\"m\"}"));
  const std::string text = bamtest::readFile(sealed);
  std::string random(600, '\0');
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 7919 + 13) % 251);
  struct Damage {
    const char* what;
    std::string bytes;
  } damages[] = {
      {"empty", ""},
      {"header only", "# model\n"},
      {"cut in half", text.substr(0, text.size() / 2)},
      {"a character flipped", [&] {
         std::string t = text;
         t[text.size() - 20] = t[text.size() - 20] == 'A' ? 'B' : 'A';
         return t;
       }()},
      {"random bytes", random},
  };
  for (const Damage& d : damages) {
    const std::string model = dir.write("bad.model", d.bytes);
    const std::vector<std::vector<std::string>> runs = {
        {"-r", ref, "--algo", "REVEdoviVuduz", "-m", model, "-v", vcf, dir.file("o.vcf.gz")},
        {"-r", ref, "--algo", "VIRizodApply", "--vcf", vcf, "--model", model, dir.file("o.vcf.gz")},
        {"-r", ref, "-i", bam, "--algo", "Lumenvar", "--model", model, dir.file("o.vcf.gz")},
    };
    for (const auto& args : runs) {
      auto r = runDamagedRow(refusedRow(std::string("model file ") + d.what + ", " + args[args.size() - 6], args, model,
                                        "Failed to decode model data of " + model + ": "));
      EXPECT_EQ(r.status, 1) << "a set-up error";
      EXPECT_FALSE(std::filesystem::exists(dir.file("o.vcf.gz")));
    }
  }
}

}  // namespace
}  // namespace galvorin
