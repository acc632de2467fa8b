// CRAMImpl over a CRAM made by samtools from seeded reads: served by the loopback HTTP
// server (with its .crai, or with only a .bai) it reads what the local file gives, whole
// and by region; the fetch states' counters and the cram_dumpstat line show which
// regions moved the file and which re-used the loaded slice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "readdata/bam/bam_handle.h"
#include "readdata/bam/bam_record.h"
#include "readdata/cram/cram_engine.h"
#include "readdata/cram/cram_impl.h"
#include "readdata/reference/fasta.h"
#include "support/bam_test_util.h"
#include "support/loopback_server.h"

namespace galvorin {
namespace {

using test::LoopbackServer;
using test::ObjectServer;
using test::ReceivedRequest;

// chr1 and chr2 of kToyHeader with random bases; 6000 reads copied from them (a
// mismatch every 50 bases), 20 unplaced. Slices of 200 reads, two to a container, so
// that regions meet container and slice boundaries often.
struct CramFixture {
  bamtest::TempDir dir;
  std::string ref, cram;
  CramFixture() {
    std::mt19937 rng(52);
    std::map<std::string, std::string> seqs{{"chr1", ""}, {"chr2", ""}};
    std::string fa;
    for (auto& [name, seq] : seqs) {
      const size_t len = name == "chr1" ? 100000 : 50000;
      for (size_t i = 0; i < len; ++i) seq += "ACGT"[rng() % 4];
      fa += ">" + name + "\n";
      for (size_t i = 0; i < len; i += 60) fa += seq.substr(i, 60) + "\n";
    }
    ref = dir.file("ref.fa");
    bamtest::writeFile(ref, fa);
    bamtest::run("samtools faidx '" + ref + "'");
    std::ostringstream sam;
    sam << bamtest::kToyHeader;
    int i = 0;
    for (const char* contig : {"chr1", "chr2"}) {
      const std::string& seq = seqs[contig];
      std::vector<int> starts;
      for (int k = 0; k < 3000; ++k) starts.push_back(static_cast<int>(rng() % (seq.size() - 120)));
      std::sort(starts.begin(), starts.end());
      for (int p : starts) {
        std::string read = seq.substr(static_cast<size_t>(p), 100), qual(100, 'I');
        for (size_t k = rng() % 50; k < read.size(); k += 50) read[k] = read[k] == 'A' ? 'C' : 'A';
        for (char& q : qual) q = static_cast<char>('#' + rng() % 40);
        sam << "r" << i++ << "\t" << (rng() % 2 ? 16 : 0) << "\t" << contig << "\t" << p + 1 << "\t60\t100M\t*\t0\t0\t"
            << read << "\t" << qual << "\tRG:Z:rg1\n";
      }
    }
    for (int k = 0; k < 20; ++k) sam << "u" << k << "\t4\t*\t0\t0\t*\t*\t0\t0\tACGTN\t#####\tRG:Z:rg1\n";
    const std::string bam = bamtest::samToBam(dir, "in", sam.str(), false);
    cram = dir.file("in.cram");
    bamtest::run("samtools view --no-PG -C -T '" + ref + "' --output-fmt-option seqs_per_slice=200 " +
                 "--output-fmt-option slices_per_container=2 -o '" + cram + "' '" + bam + "' 2>&1");
    bamtest::run("samtools index '" + cram + "' 2>&1");
  }
};

CramFixture& fixture() {
  static CramFixture f;
  return f;
}

std::string recordText(const bam1_t& r) {
  std::string out;
  auto put = [&out](const auto& v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
  put(r.tid), put(r.pos), put(r.mapq), put(r.flag), put(r.n_cigar), put(r.l_qseq), put(r.mtid), put(r.mpos);
  out.append(reinterpret_cast<const char*>(r.data), static_cast<size_t>(r.dataLength));
  return out;
}

std::vector<std::string> wholeFile(const std::string& path, FAHandle* ref) {
  std::unique_ptr<BAMHandle> h(BAMHandle::open(path, ref, false));
  h->getHeader();
  std::vector<std::string> out;
  bam1_t* rec = nullptr;
  while (h->bam_read1(rec) > 0) out.push_back(recordText(*rec));
  bam_free(rec);
  return out;
}

using Region = std::tuple<int32_t, int32_t, int32_t>;
const Region kRegions[] = {{0, 0, 1000}, {0, 40000, 41000}, {0, 99000, 100000}, {1, 100, 30000}, {-1, 0, 0}};

// Every region through one handle's fetch state, then again through a clone.
std::vector<std::vector<std::string>> byRegion(const std::string& path, FAHandle* ref) {
  std::unique_ptr<BAMHandle> h(BAMHandle::open(path, ref, true));
  h->getHeader();
  std::vector<std::vector<std::string>> out;
  for (int pass = 0; pass < 2; ++pass) {
    std::unique_ptr<BAMHandle> clone;
    BAMHandle* use = h.get();
    if (pass == 1) {
      clone.reset(h->reopen());
      clone->setReference(ref);
      use = clone.get();
    }
    std::unique_ptr<BAMHandle::FetchState> fs(use->newFetchState());
    for (auto [tid, beg, end] : kRegions) {
      fs->fetch(tid, beg, end, beg);
      std::vector<std::string> got;
      for (; fs->current; fs->advance()) got.push_back(recordText(*fs->current));
      out.push_back(got);
    }
  }
  return out;
}

// Serves several files by path from one port.
struct Site {
  explicit Site(const std::map<std::string, std::string>& files) {
    for (const auto& [path, local] : files) objects[path] = std::make_unique<ObjectServer>(bamtest::readFile(local));
    server = LoopbackServer::http([this](const ReceivedRequest& r, int) {
      auto it = objects.find(r.target);
      return it == objects.end() ? test::httpResponse(404, "Not Found", "") : it->second->answer(r);
    });
  }
  std::map<std::string, std::unique_ptr<ObjectServer>> objects;
  std::unique_ptr<LoopbackServer> server;
};

TEST(RemoteCram, HttpReadsWhatTheLocalFileGives) {
  test::ScopedEnv proxy("http_proxy", nullptr), proxy2("HTTP_PROXY", nullptr);
  CramFixture& f = fixture();
  FAHandle ref(f.ref.c_str());
  // A second copy indexed only by a .bai derived from the .crai.
  const std::string baiOnly = f.dir.file("bai/in.cram");
  bamtest::run("mkdir -p '" + f.dir.file("bai") + "' && cp '" + f.cram + "' '" + baiOnly + "'");
  {
    CramIndex crai(f.cram);
    crai.loadCrai(f.cram);
    ASSERT_TRUE(cram_bai_from_rows(crai.rows, baiOnly + ".bai", 2));
  }
  Site site({{"/d/in.cram", f.cram}, {"/d/in.cram.crai", f.cram + ".crai"}, {"/b/in.cram", baiOnly},
             {"/b/in.cram.bai", baiOnly + ".bai"}});
  const std::vector<std::string> local = wholeFile(f.cram, &ref);
  ASSERT_EQ(local.size(), 6020u);
  const auto localRegions = byRegion(f.cram, &ref);
  for (const auto& r : localRegions) EXPECT_FALSE(r.empty());
  for (const std::string& url : {site.server->url("/d/in.cram"), site.server->url("/b/in.cram")}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(wholeFile(url, &ref) == local);
    const auto remote = byRegion(url, &ref);
    ASSERT_EQ(remote.size(), localRegions.size());
    for (size_t i = 0; i < remote.size(); ++i) EXPECT_TRUE(remote[i] == localRegions[i]) << "region " << i;
  }
  // The indexes were found by opening them, and the reads were ranged.
  int craiGets = 0, ranged = 0;
  for (const ReceivedRequest& r : site.server->requests()) {
    craiGets += r.target == "/d/in.cram.crai" && r.method == "GET";
    ranged += !r.header("range").empty();
  }
  EXPECT_GT(craiGets, 0);
  EXPECT_GT(ranged, 0);
}

// An indexed handle on the fixture's CRAM, header read (the reference outlives it).
struct OpenedCram {
  FAHandle ref;
  std::unique_ptr<BAMHandle> h;
  CRAMImpl* cram = nullptr;
  OpenedCram() : ref(fixture().ref.c_str()), h(BAMHandle::open(fixture().cram, &ref, true)) {
    h->getHeader();
    cram = dynamic_cast<CRAMImpl*>(h.get());
  }
};

TEST(CramIndex, RangeOptionSeeksThroughTheInstalledTree) {
  OpenedCram o;
  ASSERT_NE(o.cram, nullptr);
  std::unique_ptr<BAMHandle>& h = o.h;
  cram_fd* fd = o.cram->engine();
  ASSERT_NE(fd->index, nullptr);
  // Read into the file first, so that the seek has a loaded container to drop.
  bam1_t* rec = nullptr;
  ASSERT_GT(h->bam_read1(rec), 0);
  const int64_t droppedBefore = fd->stat[CRAM_STAT_DROPPED];
  ASSERT_EQ(cram_set_range(fd, 1, 20000, 20100), 0);
  EXPECT_EQ(fd->current_container, nullptr);
  EXPECT_GT(fd->stat[CRAM_STAT_DROPPED], droppedBefore);
  int n = 0;
  while (h->bam_read1(rec) > 0) {
    ASSERT_EQ(rec->tid, 1);
    EXPECT_LE(rec->pos, 20100);
    EXPECT_GE(bam_ref_end(rec), 20000);
    ++n;
  }
  EXPECT_GT(n, 0);
  bam_free(rec);
  EXPECT_EQ(cram_set_range(fd, 7, 0, 10), -1);  // no such reference in the index
}

struct Counts {
  int64_t seeks, fseeks;
};

TEST(CramCounters, ContiguousRegionsDoNotSeekAndReusedSlicesCount) {
  CramFixture& f = fixture();
  OpenedCram o;
  ASSERT_NE(o.cram, nullptr);
  std::unique_ptr<BAMHandle>& h = o.h;
  CRAMImpl* cram = o.cram;
  std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
  auto drain = [&] {
    int n = 0;
    for (; fs->current; fs->advance()) ++n;
    return n;
  };
  auto counts = [&] { return Counts{h->seeks, h->fseeks}; };
  fs->fetch(0, 10000, 10500, 10000);
  EXPECT_GT(drain(), 0);
  const Counts first = counts();
  EXPECT_EQ(first.seeks, 1);
  EXPECT_EQ(first.fseeks, 1);
  // Regions that continue exactly where the last one ended: no positioning at all,
  // across slice and container boundaries.
  int contiguous = 0;
  for (int32_t b = 10500; b < 40000; b += 500) {
    fs->fetch(0, b, b + 500, b);
    contiguous += drain();
  }
  EXPECT_GT(contiguous, 500);
  EXPECT_EQ(counts().seeks, first.seeks);
  EXPECT_EQ(counts().fseeks, first.fseeks);
  const int64_t rewindsBefore = cram->engine()->stat[CRAM_STAT_REWIND_SLICES];
  fs->fetch(0, 40000, 40050, 40000);
  EXPECT_GT(drain(), 0);
  // A later region inside the loaded slice restarts it: counted as a seek and a
  // re-used slice; the file does not move.
  fs->fetch(0, 40100, 40400, 40100);
  EXPECT_GT(drain(), 0);
  EXPECT_EQ(cram->engine()->stat[CRAM_STAT_REWIND_SLICES], rewindsBefore + 1);
  EXPECT_EQ(counts().seeks, first.seeks + 1);
  EXPECT_EQ(counts().fseeks, first.fseeks);
  // Far away: a real seek.
  fs->fetch(1, 30000, 30100, 30000);
  EXPECT_GT(drain(), 0);
  EXPECT_EQ(counts().fseeks, first.fseeks + 1);

  // The engine's own line at close, with the file's name.
  const int64_t rewinds = cram->engine()->stat[CRAM_STAT_REWIND_SLICES];
  test::ScopedEnv dump("cram_dumpstat", "1");
  fs.reset();
  testing::internal::CaptureStderr();
  cram->close();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string want = "containers/slices/rewind_slices";
  const size_t at = err.find("cram stat: total ");
  ASSERT_NE(at, std::string::npos) << err;
  long containers = 0, slices = 0, rw = 0;
  ASSERT_EQ(std::sscanf(err.c_str() + at, "cram stat: total %ld/%ld/%ld", &containers, &slices, &rw), 3) << err;
  EXPECT_EQ(rw, rewinds);
  EXPECT_GE(slices, containers);
  EXPECT_NE(err.find(want), std::string::npos);
  EXPECT_NE(err.find(f.cram), std::string::npos) << err;
}

TEST(CramCounters, ClonesAddToTheirSourceAndZeroPrintsNothing) {
  CramFixture& f = fixture();
  FAHandle ref(f.ref.c_str());
  for (const char* value : {"1", "0"}) {
    SCOPED_TRACE(std::string("cram_dumpstat=") + value);
    std::unique_ptr<BAMHandle> h(BAMHandle::open(f.cram, &ref, true));
    h->getHeader();
    std::unique_ptr<BAMHandle> clone(h->reopen());
    clone->setReference(&ref);
    std::unique_ptr<BAMHandle::FetchState> fs(clone->newFetchState());
    fs->fetch(1, 0, 50000, 0);
    int n = 0;
    for (; fs->current; fs->advance()) ++n;
    EXPECT_EQ(n, 3000);
    fs.reset();
    test::ScopedEnv dump("cram_dumpstat", value);
    testing::internal::CaptureStderr();
    clone->close();
    const std::string cloneErr = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cloneErr.find("cram stat"), std::string::npos) << cloneErr;
    testing::internal::CaptureStderr();
    h->close();
    const std::string err = testing::internal::GetCapturedStderr();
    if (*value == '0') {
      EXPECT_EQ(err.find("cram stat"), std::string::npos) << err;
      continue;
    }
    const size_t at = err.find("reads/skipped/dropped ");
    ASSERT_NE(at, std::string::npos) << err;
    long reads = 0;
    ASSERT_EQ(std::sscanf(err.c_str() + err.rfind(' ', at - 2) + 1, "%ld/", &reads), 1) << err;
    EXPECT_GE(reads, 3000) << "the clone's reads are in its source's line: " << err;
  }
}

}  // namespace
}  // namespace galvorin
