// The intake's record store: every record reads back as the BAM record it was given
// (fixed fields, bytes, a dropped field left out), with its CIGAR on a 4-byte boundary,
// across chunk ends and for a record longer than a chunk, and the records behind a
// reader can be given back while the later ones stay intact.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "readdata/bam/bam_record.h"
#include "readdata/cram/cram_encode.h"
#include "readdata/cram/cram_record_store.h"

namespace galvorin {
namespace {

struct Made {
  bam1_t fixed;
  std::vector<uint8_t> data;      // what the store is given
  std::vector<uint8_t> expected;  // what it must hold (the cut field left out)
  int32_t cut = 0, cutLength = 0, auxLength = 0;
};

// A record of name length `nameLength` (NUL included), one CIGAR op, `bases` bases and
// `auxBytes` bytes of tags; with `cutLength`, that many tag bytes at the tags' start are
// the field the writer drops.
Made makeRecord(int index, uint8_t nameLength, int32_t bases, int32_t auxBytes, int32_t cutLength = 0) {
  Made m;
  m.fixed.tid = index % 3;
  m.fixed.pos = 1000 + index;
  m.fixed.bin = static_cast<uint16_t>(index);
  m.fixed.mapq = static_cast<uint8_t>(index % 61);
  m.fixed.l_qname = nameLength;
  m.fixed.flag = static_cast<uint16_t>(index & 0xfff);
  m.fixed.n_cigar = 1;
  m.fixed.l_qseq = bases;
  m.fixed.mtid = 2;
  m.fixed.mpos = 5000 - index;
  m.fixed.isize = -index;
  for (uint8_t i = 0; i + 1 < nameLength; ++i) m.data.push_back(static_cast<uint8_t>('a' + (index + i) % 26));
  m.data.push_back(0);
  const uint32_t op = static_cast<uint32_t>(bases) << 4;
  for (int k = 0; k < 4; ++k) m.data.push_back(static_cast<uint8_t>(op >> (8 * k)));
  for (int32_t i = 0; i < (bases + 1) / 2 + bases; ++i) m.data.push_back(static_cast<uint8_t>(i * 7 + index));
  const size_t auxAt = m.data.size();
  for (int32_t i = 0; i < auxBytes; ++i) m.data.push_back(static_cast<uint8_t>(i * 13 + index));
  m.auxLength = auxBytes;
  m.cut = static_cast<int32_t>(auxAt);
  m.cutLength = cutLength;
  m.expected = m.data;
  m.expected.erase(m.expected.begin() + static_cast<std::ptrdiff_t>(auxAt),
                   m.expected.begin() + static_cast<std::ptrdiff_t>(auxAt) + cutLength);
  return m;
}

void add(cram_record_store& store, const Made& m) {
  cram_record_parts p;
  p.fixed = &m.fixed;
  p.data = m.data.data();
  p.length = static_cast<int32_t>(m.data.size());
  p.auxLength = m.auxLength;
  p.cut = m.cut;
  p.cutLength = m.cutLength;
  store.add(p);
}

void expectHolds(const cram_record_store& store, size_t i, const Made& m) {
  SCOPED_TRACE("record " + std::to_string(i));
  const bam1_t* r = store[i];
  EXPECT_EQ(r->tid, m.fixed.tid);
  EXPECT_EQ(r->pos, m.fixed.pos);
  EXPECT_EQ(r->bin, m.fixed.bin);
  EXPECT_EQ(r->mapq, m.fixed.mapq);
  EXPECT_EQ(r->l_qname, m.fixed.l_qname);
  EXPECT_EQ(r->flag, m.fixed.flag);
  EXPECT_EQ(r->n_cigar, m.fixed.n_cigar);
  EXPECT_EQ(r->l_qseq, m.fixed.l_qseq);
  EXPECT_EQ(r->mtid, m.fixed.mtid);
  EXPECT_EQ(r->mpos, m.fixed.mpos);
  EXPECT_EQ(r->isize, m.fixed.isize);
  EXPECT_EQ(r->l_aux, m.auxLength - m.cutLength);
  ASSERT_EQ(r->dataLength, static_cast<int32_t>(m.expected.size()));
  EXPECT_EQ(0, std::memcmp(r->data, m.expected.data(), m.expected.size()));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r->cigar()) % 4, 0u);
  EXPECT_EQ(r->cigar()[0], static_cast<uint32_t>(m.fixed.l_qseq) << 4);
}

TEST(CramRecordStore, RecordsReadBackWholeAcrossChunksAndAfterTheOnesBehindAreReleased) {
  // Name lengths of every residue mod 4, a dropped field now and then, and one record
  // longer than a chunk among many that fill several chunks.
  std::vector<Made> made;
  const int n = 3000;
  for (int i = 0; i < n; ++i) {
    const bool huge = i == 1234;
    made.push_back(makeRecord(i, static_cast<uint8_t>(1 + i % 13), huge ? 200 : 150,
                              huge ? static_cast<int32_t>(cram_record_store::kChunkBytes) + 77 : 40 + i % 9,
                              i % 5 == 0 ? 7 : 0));
  }
  cram_record_store store;
  for (const Made& m : made) add(store, m);
  ASSERT_EQ(store.size(), made.size());
  for (size_t i = 0; i < made.size(); ++i) expectHolds(store, i, made[i]);

  // A reader going through in order gives back what is behind it; the rest stays.
  for (size_t i : {size_t(1), size_t(900), size_t(1234), size_t(1235), size_t(2999)}) {
    store.releaseBefore(i);
    EXPECT_EQ(store.size(), made.size());
    for (size_t k = i; k < made.size(); k += 97) expectHolds(store, k, made[k]);
    expectHolds(store, made.size() - 1, made.back());
  }

  // Emptied, the store takes a new set of records from index 0.
  store.clear();
  EXPECT_EQ(store.size(), 0u);
  for (int i = 0; i < 10; ++i) add(store, made[static_cast<size_t>(i)]);
  for (size_t i = 0; i < 10; ++i) expectHolds(store, i, made[i]);
}

}  // namespace
}  // namespace galvorin
