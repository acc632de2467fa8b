// The @SQ M5 fill of a CRAM header being written: every @SQ line without M5 gets the
// MD5 of its reference's upper-case bases. Whole genomes are hashed on 16 threads, each
// over a group of whole references of about equal total length and with a private
// reference cache, so that the FASTA is read in parallel; the header is edited on the
// calling thread once every thread has been joined.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/coop.h"
#include "readdata/cram/cram_encode.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_ref.h"
#include "readdata/cram/sam_text_header.h"

namespace galvorin {
namespace {

constexpr int kGroups = 16;
constexpr int64_t kPiece = 4194304;

struct Work {
  char m5[33] = {0};
  int state = 0;  // 0 not computed, 1 computed, -1 failed
};

struct Group {
  size_t first = 0, end = 0;
  std::unique_ptr<CramRef> cache;
};

bool hasM5(sam_text_header* h, const char* name) {
  sam_header_line* line = sam_text_header_find_line(h, "SQ", "SN", name);
  return !line || sam_text_header_find_tag(line, "M5", nullptr);
}

// MD5 of the reference's bases in 4 Mi-base pieces, each given back once hashed.
void hashReference(CramRef* cache, const cram_ref_list::entry& ref, Work& w) {
  w.state = -1;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return;
  std::string upper;
  try {
    // A FASTA sequence of another length than the header's has another checksum.
    if (cache->length(ref.name.c_str()) != static_cast<int64_t>(ref.length)) {
      std::fprintf(stderr, "Reference %s has %lld bases, the header says %u\n", ref.name.c_str(),
                   static_cast<long long>(cache->length(ref.name.c_str())), ref.length);
      return;
    }
    for (int64_t at = 0; at < ref.length; at += kPiece) {
      const int64_t end = std::min<int64_t>(ref.length, at + kPiece);
      const char* p = cache->get(ref.name.c_str(), at, end);
      if (!p) return;
      upper.assign(p, static_cast<size_t>(end - at));
      cache->release(p);
      upperCaseAscii(upper.data(), upper.size());
      if (EVP_DigestUpdate(ctx.get(), upper.data(), upper.size()) != 1) return;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return;
  }
  unsigned char digest[16];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &n) != 1) return;
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    w.m5[2 * i] = kHex[digest[i] >> 4];
    w.m5[2 * i + 1] = kHex[digest[i] & 15];
  }
  w.state = 1;
}

int fillM5(cram_fd* fd, sam_text_header* h) {
  const size_t n = h->refs.size();
  auto* source = static_cast<CramRef*>(fd->reference_list.source);
  // Only a file with a reference attached gets its checksums filled in.
  if (n == 0 || !source) return 0;
  if (fd->reference_list.refs.size() < n) return -1;
  std::vector<Work> work(n);
  int64_t total = 0;
  for (size_t i = 0; i < n; ++i) total += fd->reference_list.refs[i].length;

  // Length-balanced groups of whole references.
  const int64_t threshold = std::max<int64_t>(1, total / kGroups);
  std::vector<Group> groups(kGroups);
  size_t next = 0;
  int made = 0;
  int64_t sum = 0;
  for (size_t i = 0; i < n && made < kGroups - 1; ++i) {
    sum += fd->reference_list.refs[i].length;
    if (sum >= threshold) {
      groups[static_cast<size_t>(made)].first = next;
      groups[static_cast<size_t>(made)].end = i + 1;
      next = i + 1;
      ++made;
      sum = 0;
    }
  }
  if (next < n) {
    groups[static_cast<size_t>(made)].first = next;
    groups[static_cast<size_t>(made)].end = n;
  }
  // A private pool: its 16 workers each start on one group's job, then help with what
  // is left; once the fill drops its own count they end as the queue runs dry.
  bool anyNeeded = false;
  for (Group& g : groups) {
    bool needed = false;
    for (size_t i = g.first; i < g.end && !needed; ++i) needed = !hasM5(h, fd->reference_list.refs[i].name.c_str());
    if (!needed) continue;
    anyNeeded = true;
    try {
      g.cache.reset(source->cloneForThread());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return -1;
    }
  }
  if (anyNeeded) {
    thread_coop pool;
    for (Group& g : groups) {
      thread_coop::task_type job([&, gp = &g] {
        for (size_t i = gp->first; i < gp->end && gp->cache; ++i)
          if (!hasM5(h, fd->reference_list.refs[i].name.c_str()))
            hashReference(gp->cache.get(), fd->reference_list.refs[i], work[i]);
      });
      pool.enqueue(std::move(job));
    }
    try {
      pool.start_workers(kGroups);
    } catch (const std::exception& e) {
      // Too few threads: what did not start is hashed on this thread below.
      std::fprintf(stderr, "%s\n", e.what());
    }
    pool.stop();
    pool.join_workers();
    // A job the pool could not run leaves its references in state 0 for the pass below.
  }

  for (size_t i = 0; i < n; ++i) {
    const cram_ref_list::entry& ref = fd->reference_list.refs[i];
    sam_header_line* line = sam_text_header_find_line(h, "SQ", "SN", ref.name.c_str());
    if (!line) return -1;
    if (sam_text_header_find_tag(line, "M5", nullptr)) continue;
    if (work[i].state == 0) {
      if (!source) return -1;
      hashReference(source, ref, work[i]);
    }
    if (work[i].state < 0) {
      std::fprintf(stderr, "Failed to compute the MD5 of reference %s for %s\n", ref.name.c_str(), fd->file_name);
      return -1;
    }
    if (sam_text_header_set_tags(h, line, {{"M5", work[i].m5}}) < 0) return -1;
  }
  return 0;
}

const bool kInstalled = (cram_set_sq_md5_filler(&fillM5), cram_install_encoder(), true);

}  // namespace
}  // namespace galvorin
