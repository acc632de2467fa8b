// The read-writer factories give the CRAM writers for every format but "bam"; shard
// parts of both formats are made at their first record.
#include "readdata/cram/cram_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/coop.h"
#include "readdata/bam/bam_header.h"
#include "readdata/bam/read_writer.h"
#include "readdata/reference/fasta.h"
#include "support/bam_test_util.h"

namespace galvorin {
namespace {

// Every format but "bam" is CRAM; the parallel CRAM writer needs a reference to open.
TEST(ReadWriterFactories, OtherFormatsAreCram) {
  RawBamHeaderPtr header = makeRawBamHeader("@SQ\tSN:c1\tLN:100\n", {"c1"}, {100});
  for (const char* format : {"cram", "CRAM", "sam"}) {
    SCOPED_TRACE(format);
    std::unique_ptr<ReadWriter> w(ReadWriter::create("x.cram", nullptr, {}, format));
    EXPECT_NE(dynamic_cast<CramWriter*>(w.get()), nullptr);
    std::unique_ptr<ParallelReadWriter> p(ParallelReadWriter::create("x.cram", nullptr, {}, format));
    ASSERT_NE(dynamic_cast<ParallelCramWriter*>(p.get()), nullptr);
    try {
      p->open(header.get());
      ADD_FAILURE() << "opened without a reference";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("CramWriter: cram output requires reference"), std::string::npos) << e.what();
    }
  }
  EXPECT_NE(dynamic_cast<BamWriter*>(std::unique_ptr<ReadWriter>(ReadWriter::create("x.bam", nullptr, {}, "BaM")).get()),
            nullptr);
}

// `n` sorted reads from `start` on `tid` (-1: unplaced), every 5th one unmapped.
std::vector<BamRecordPtr> shardReads(int32_t tid, int32_t start, int n) {
  std::vector<BamRecordPtr> out;
  for (int i = 0; i < n; ++i) {
    bamtest::RecordSpec s;
    s.name = "r" + std::to_string(tid) + "_" + std::to_string(i);
    s.tid = tid;
    s.pos = tid < 0 ? -1 : start + i * 17;
    s.bases = std::string(50 + i % 40, "ACGT"[i % 4]);
    s.quals = std::string(s.bases.size(), static_cast<char>('#' + i % 30));
    if (tid < 0 || i % 5 == 2) {
      s.flag = 0x4;
      s.cigar = "*";
    }
    BamRecordPtr r(new bam1_t);
    bamtest::buildRecord(*r, s);
    out.push_back(std::move(r));
  }
  return out;
}

// A shard that writes no record makes no part file; its result, without a path, must
// merge exactly as an empty part does: the same output and index bytes, in both
// formats, with and without a compression pool. Records indexed without a part are a
// fault of the caller, and a part that cannot be made stops the shard at its first
// record.
TEST(ReadWriterParts, AShardWithoutRecordsMakesNoPartAndMergesLikeAnEmptyOne) {
  bamtest::TempDir dir;
  std::mt19937 rng(3);
  std::string fa;
  for (const auto& [name, length] : {std::pair<const char*, int>{"chr1", 100000}, {"chr2", 50000}}) {
    fa += std::string(">") + name + "\n";
    for (int i = 0; i < length; ++i) {
      fa += "ACGT"[rng() % 4];
      if (i % 60 == 59 || i + 1 == length) fa += '\n';
    }
  }
  const std::string refPath = dir.file("ref.fa");
  bamtest::writeFile(refPath, fa);
  bamtest::run("samtools faidx '" + refPath + "'");
  FAHandle ref(refPath.c_str());
  RawBamHeaderPtr header =
      makeRawBamHeader(std::string(bamtest::kToyHeader), {"chr1", "chr2"}, {100000, 50000});
  thread_coop pool;
  pool.start_workers(2);
  // chr1 with reads, a stretch and all of chr2 without, the unplaced reads.
  std::vector<std::vector<BamRecordPtr>> shards;
  shards.push_back(shardReads(0, 100, 400));
  shards.emplace_back();
  shards.emplace_back();
  shards.push_back(shardReads(-1, 0, 30));
  const std::string partDir = dir.file("parts");
  std::filesystem::create_directory(partDir);
  auto partsLeft = [&] {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(partDir), {}));
  };

  for (const std::string format : {"bam", "cram"}) {
    const std::string out = dir.file("out." + format);
    const std::vector<std::string> files =
        format == "bam" ? std::vector<std::string>{out, out + ".bai"}
                        : std::vector<std::string>{out, out + ".crai", out + ".bai"};
    std::vector<std::string> bytes[2];
    for (int atFirstRecord = 0; atFirstRecord < 2; ++atFirstRecord) {
      SCOPED_TRACE(format + (atFirstRecord ? ", parts made at the first record" : ", parts made up front"));
      std::unique_ptr<ParallelReadWriter> pw(ParallelReadWriter::create(out, &ref, {}, format));
      pw->open(header.get());
      std::unique_ptr<ReadWriter> w(ReadWriter::create(out, &ref, {}, format));
      for (size_t k = 0; k < shards.size(); ++k) {
        thread_coop* shardPool = k % 2 ? &pool : nullptr;
        auto result = std::make_unique<ParallelReadWriter::Result>();
        const std::string part = partDir + "/part" + std::to_string(k);
        int made = 0;
        if (atFirstRecord) {
          w->openPartAtFirstRecord(
              [&] {
                ++made;
                bamtest::writeFile(part, "");
                result->path = part;
                return part;
              },
              header.get(), shardPool);
        } else {
          bamtest::writeFile(part, "");
          result->path = part;
          w->open(part.c_str(), header.get(), false, true);
          if (shardPool) w->setPool(shardPool);
        }
        for (const auto& r : shards[k]) w->add(r.get());
        w->close();
        result->data = w->takeResultData();
        if (atFirstRecord) {
          EXPECT_EQ(made, shards[k].empty() ? 0 : 1) << "shard " << k;
          EXPECT_EQ(partsLeft(), shards[k].empty() ? 0u : 1u) << "shard " << k;
          if (shards[k].empty()) {
            EXPECT_EQ(result->data, nullptr) << "shard " << k;
          }
        }
        pw->merge(result.release());
        EXPECT_EQ(partsLeft(), 0u) << "shard " << k;
      }
      pw->close();
      EXPECT_EQ(bamtest::run("samtools view -c -T '" + refPath + "' '" + out + "'"), "430\n");
      for (const std::string& f : files) bytes[atFirstRecord].push_back(bamtest::readFile(f));
      for (const std::string& f : files) std::filesystem::remove(f);
    }
    for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(bytes[0][i] == bytes[1][i]) << format << ": " << files[i];

    // A result that indexes records but has no part file is refused.
    std::unique_ptr<ParallelReadWriter> pw(ParallelReadWriter::create(out, &ref, {}, format));
    pw->open(header.get());
    std::unique_ptr<ReadWriter> w(ReadWriter::create(out, &ref, {}, format));
    const std::string part = partDir + "/orphan";
    w->openPartAtFirstRecord(
        [&] {
          bamtest::writeFile(part, "");
          return part;
        },
        header.get(), nullptr);
    for (const auto& r : shards[0]) w->add(r.get());
    w->close();
    auto orphan = std::make_unique<ParallelReadWriter::Result>();
    orphan->data = w->takeResultData();
    EXPECT_THROW(pw->merge(orphan.release()), std::logic_error) << format;
    std::filesystem::remove(part);

    // A part that cannot be made stops the shard at its first record, with the maker's message.
    w->openPartAtFirstRecord([]() -> std::string { throw std::runtime_error("no room for the part"); }, header.get(),
                             nullptr);
    try {
      w->add(shards[0][0].get());
      ADD_FAILURE() << format << ": a record was written without its part";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "no room for the part") << format;
    }
    EXPECT_EQ(partsLeft(), 0u) << format;
  }
  pool.stop();
  pool.join_workers();
}

}  // namespace
}  // namespace galvorin
