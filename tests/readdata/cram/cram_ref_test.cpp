#include "readdata/cram/cram_ref.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "readdata/cram/cram_structs.h"
#include "readdata/reference/fasta.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using testing_support::TempDir;

// A FASTA of two contigs ("long": 40000 bases, "short": 1000) with its .fai.
struct Reference {
  TempDir dir;
  std::string path;
  std::string longSeq, shortSeq;
  Reference() {
    std::mt19937 rng(3);
    for (int i = 0; i < 40000; ++i) longSeq += "ACGT"[rng() % 4];
    for (int i = 0; i < 1000; ++i) shortSeq += "ACGT"[rng() % 4];
    std::string fa, fai;
    size_t offset = 0;
    for (auto [name, seq] : {std::pair<std::string, std::string*>{"long", &longSeq}, {"short", &shortSeq}}) {
      const std::string head = ">" + name + "\n";
      offset += head.size();
      fa += head;
      fai += name + "\t" + std::to_string(seq->size()) + "\t" + std::to_string(offset) + "\t60\t61\n";
      for (size_t i = 0; i < seq->size(); i += 60) {
        const std::string line = seq->substr(i, 60) + "\n";
        fa += line;
        offset += line.size();
      }
    }
    path = dir.write("ref.fa", fa);
    dir.write("ref.fa.fai", fai);
  }
};

TEST(CramRef, HitsMissesPurgesAndReleases) {
  Reference ref;
  FAHandle fa(ref.path.c_str());
  CramRef cache(&fa);
  // A miss reads at least 16384 bases; a request inside them is a hit.
  const char* a = cache.get("long", 100, 200);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::string(a, 100), ref.longSeq.substr(100, 100));
  const char* b = cache.get("long", 1000, 1100);
  EXPECT_EQ(b, a + 900);
  EXPECT_EQ(cache.stats().reads, 1);
  EXPECT_EQ(cache.stats().read_len, 16384);
  EXPECT_EQ(cache.stats().gets, 2);
  // Two gets of one range give one pointer twice; each needs its release.
  const char* c = cache.get("long", 1000, 1100);
  EXPECT_EQ(c, b);
  cache.release(a);
  cache.release(b);
  cache.release(c);
  EXPECT_EQ(cache.cachedSlices(), 1);  // released slices stay until a purge
  EXPECT_THROW(cache.release(c), std::runtime_error);
  // The next miss purges every unreferenced slice first (default limit 0).
  const char* d = cache.get("long", 30000, 30100);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(cache.cachedSlices(), 1);
  EXPECT_EQ(cache.stats().purges, 1);
  // Near the end the fetch is cut at the contig's end; at or past it nothing is read.
  EXPECT_EQ(cache.cachedLength(), 10000);
  EXPECT_EQ(std::string(d, 100), ref.longSeq.substr(30000, 100));
  EXPECT_EQ(cache.get("long", 40000, 40010), nullptr);
  cache.release(d);
  // A contig shorter than the minimum is fetched whole and freed at its last release.
  const char* s1 = cache.get("short", 0, 10);
  const char* s2 = cache.get("short", 990, 1000);
  ASSERT_NE(s1, nullptr);
  EXPECT_EQ(s2, s1 + 990);
  const int before = cache.cachedSlices();
  cache.release(s1);
  EXPECT_EQ(cache.cachedSlices(), before);
  cache.release(s2);
  EXPECT_EQ(cache.cachedSlices(), before - 1);
  // Unknown contigs raise the message with the name.
  try {
    cache.get("chrZ", 0, 10);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("CramRef: Unknow reference chrZ"), std::string::npos) << e.what();
  }
  cache.release(nullptr);
}

TEST(CramRef, RegistryFollowsTheReferenceAndEngineShims) {
  Reference ref;
  auto fa = std::make_unique<FAHandle>(ref.path.c_str());
  CramRef* shared = CramRef::forReference(fa.get());
  EXPECT_EQ(CramRef::forReference(fa.get()), shared);
  cram_fd fd;
  fd.reference_list.refs.push_back({"long", 40000});
  EXPECT_THROW(cram_get_ref(&fd, 0, 1, 10), std::runtime_error);  // no cache installed
  fd.reference_list.source = shared;
  char* p = cram_get_ref(&fd, 0, 11, 20);  // 1-based, inclusive
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 10), ref.longSeq.substr(10, 10));
  cram_release_ref(&fd, p);
  // A private copy reads the same bases through its own handle.
  std::unique_ptr<CramRef> clone(shared->cloneForThread());
  const char* q = clone->get("long", 10, 20);
  EXPECT_EQ(std::string(q, 10), ref.longSeq.substr(10, 10));
  clone->release(q);
  // Dropping the reference drops its cache: the next lookup makes a fresh one.
  CramRef::dropReference(fa.get());
  fa.reset();
  auto again = std::make_unique<FAHandle>(ref.path.c_str());
  CramRef* fresh = CramRef::forReference(again.get());
  EXPECT_EQ(fresh->stats().gets, 0);
  CramRef::dropReference(again.get());
}

// Eight threads on one cache: every pointer holds the right bases (run under
// ThreadSanitizer in CI).
TEST(CramRef, EightThreadsShareOneCache) {
  Reference ref;
  FAHandle fa(ref.path.c_str());
  CramRef cache(&fa);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < 400; ++i) {
        const int64_t start = rng() % 39000;
        const int64_t len = 1 + rng() % 900;
        const char* p = cache.get("long", start, start + len);
        if (!p || std::memcmp(p, ref.longSeq.data() + start, static_cast<size_t>(len)) != 0) ++wrong;
        cache.release(p);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(cache.stats().gets, 3200);
}

}  // namespace
}  // namespace galvorin
