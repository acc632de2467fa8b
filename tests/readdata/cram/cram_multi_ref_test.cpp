// The engine's own record intake over a genome of many small contigs: it packs short
// reference stretches into shared (multi-reference) slices once two stretches in a row
// are small, and only then. Records go straight to CRAMImpl::writeRecord (CramWriter
// closes a container at every reference change and so never mixes references). Every
// file must read back, through our reader and through samtools, as the records that
// went in; samtools must index it as our index build does.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "readdata/bam/bam_handle.h"
#include "readdata/bam/bam_header.h"
#include "readdata/bam/bam_record.h"
#include "readdata/cram/cram_impl.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_ref.h"
#include "readdata/cram/cram_writer.h"
#include "readdata/reference/fasta.h"
#include "support/bam_test_util.h"

namespace galvorin {
namespace {

using bamtest::RecordSpec;

constexpr int kContigs = 200;
constexpr int kContigLength = 3000;

struct SmallContigs {
  bamtest::TempDir dir;
  std::string ref;
  std::vector<std::string> seqs;
  RawBamHeaderPtr header;
  std::unique_ptr<FAHandle> fa;
  SmallContigs() {
    std::mt19937 rng(119);
    std::string fasta, text;
    std::vector<std::string> names;
    std::vector<uint32_t> lengths;
    for (int c = 0; c < kContigs; ++c) {
      std::string s;
      for (int i = 0; i < kContigLength; ++i) s += "ACGT"[rng() % 4];
      const std::string name = "ctg" + std::to_string(c);
      fasta += ">" + name + "\n";
      for (size_t i = 0; i < s.size(); i += 60) fasta += s.substr(i, 60) + "\n";
      text += "@SQ\tSN:" + name + "\tLN:" + std::to_string(kContigLength) + "\n";
      names.push_back(name);
      lengths.push_back(kContigLength);
      seqs.push_back(s);
    }
    text = "@HD\tVN:1.6\tSO:coordinate\n" + text + "@RG\tID:rg1\tSM:s1\n";
    ref = dir.file("many.fa");
    bamtest::writeFile(ref, fasta);
    bamtest::run("samtools faidx '" + ref + "'");
    header = makeRawBamHeader(text, names, lengths);
    fa = std::make_unique<FAHandle>(ref.c_str());
  }
  ~SmallContigs() { CramRef::dropReference(fa.get()); }

  // perContig records on each of the first `contigs` contigs, sorted: pairs within a
  // contig (mate fields consistent, so they attach), a mismatch, a deletion and a soft
  // clip; then two unplaced unmapped reads.
  std::vector<std::unique_ptr<bam1_t>> reads(int contigs, int perContig) const {
    std::vector<std::unique_ptr<bam1_t>> out;
    for (int c = 0; c < contigs; ++c) {
      const std::string& s = seqs[static_cast<size_t>(c)];
      for (int k = 0; k < perContig; ++k) {
        const int pair = k / 2, mate = k % 2;
        const int32_t left = 100 + pair * 40, right = left + 300;
        RecordSpec r;
        r.name = "c" + std::to_string(c) + "p" + std::to_string(pair);
        r.tid = c;
        r.pos = mate ? right : left;
        const bool paired = !(perContig % 2 == 1 && k == perContig - 1);
        if (paired) {
          r.flag = static_cast<uint16_t>(0x1 | 0x2 | (mate ? 0x80 | 0x10 : 0x40 | 0x20));
          r.mtid = c;
          r.mpos = mate ? left : right;
          r.isize = mate ? -(right + 100 - left) : right + 100 - left;
        } else {
          r.name += "s";
        }
        r.bases = s.substr(static_cast<size_t>(r.pos), 100);
        r.bases[20] = r.bases[20] == 'A' ? 'G' : 'A';
        if (k % 3 == 2) {
          r.cigar = "5S45M2D50M";
          r.bases = "TTTTT" + s.substr(static_cast<size_t>(r.pos), 45) + s.substr(static_cast<size_t>(r.pos) + 47, 50);
          if (paired) r.isize = mate ? -(right + 100 - left) : right + 100 - left;
        }
        r.quals.assign(r.bases.size(), static_cast<char>('#' + (k % 30)));
        auto b = std::make_unique<bam1_t>();
        bamtest::buildRecord(*b, r);
        bamtest::appendStringTag(*b, "RG", "rg1");
        bamtest::appendIntTag(*b, "XS", 'i', c);
        out.push_back(std::move(b));
      }
    }
    for (int u = 0; u < 2; ++u) {
      RecordSpec r = bamtest::unplacedSpec("unplaced" + std::to_string(u), "ACGTTGCANN");
      r.quals = "IIIIIIIIII";
      auto b = std::make_unique<bam1_t>();
      bamtest::buildRecord(*b, r);
      out.push_back(std::move(b));
    }
    // Sorted by contig, then position (the soft-clipped and paired records interleave).
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
      const uint32_t tx = static_cast<uint32_t>(x->tid), ty = static_cast<uint32_t>(y->tid);
      return tx != ty ? tx < ty : x->pos < y->pos;
    });
    return out;
  }

  // The records through the engine's intake only, as CRAMImpl's users other than
  // CramWriter write them.
  std::string writeThroughEngine(const std::string& name, const std::vector<std::unique_ptr<bam1_t>>& reads,
                                 const WriterOptions& options, FAHandle* reference = nullptr,
                                 RawBamHeader* withHeader = nullptr) const {
    const std::string path = dir.file(name);
    std::unique_ptr<CRAMImpl> h = openCramOutput(path, reference ? reference : fa.get(), options, path);
    h->setHeader(withHeader ? withHeader : header.get());
    EXPECT_EQ(h->writeHeader(), 0);
    h->setHeader(nullptr);
    for (const auto& b : reads) EXPECT_EQ(h->writeRecord(b.get()), 0);
    h->close();
    return path;
  }

  std::string writeBam(const std::vector<std::unique_ptr<bam1_t>>& reads) const {
    const std::string path = dir.file("many.bam");
    std::unique_ptr<ReadWriter> w(ReadWriter::create(path, fa.get(), {}, "bam"));
    w->open(nullptr, header.get(), true, false);
    for (const auto& b : reads) w->add(b.get());
    w->close();
    return path;
  }
};

// SAM data lines with MD/NM dropped (a CRAM decoder may regenerate them) and the
// optional fields sorted.
std::vector<std::string> dataLines(const std::string& samText) {
  std::vector<std::string> out;
  for (const std::string& line : bamtest::lines(samText)) {
    if (line.empty() || line[0] == '@') continue;
    std::vector<std::string> f;
    size_t at = 0;
    for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) f.push_back(line.substr(at, tab - at));
    f.push_back(line.substr(at));
    std::vector<std::string> tags(f.size() > 11 ? f.begin() + 11 : f.end(), f.end());
    tags.erase(std::remove_if(tags.begin(), tags.end(),
                              [](const std::string& t) { return t.rfind("MD:", 0) == 0 || t.rfind("NM:", 0) == 0; }),
               tags.end());
    std::sort(tags.begin(), tags.end());
    f.resize(std::min<size_t>(f.size(), 11));
    f.insert(f.end(), tags.begin(), tags.end());
    std::string joined;
    for (const std::string& x : f) joined += (joined.empty() ? "" : "\t") + x;
    out.push_back(joined);
  }
  return out;
}

// Reference ids of the data containers, and of their slices, in file order.
struct Layout {
  std::vector<int32_t> containers, slices;
  int64_t multiRecords = 0;  // records in slices of reference -2
};

Layout layoutOf(const std::string& path) {
  Layout out;
  cram_fd* fd = cram_open_path(path.c_str(), "rb");
  if (!fd) throw std::runtime_error("cannot open " + path);
  while (cram_container* c = cram_read_container(fd)) {
    if (c->record_count == 0 && c->reference_id == -1) {
      cram_free_container(c);
      break;  // end of file
    }
    out.containers.push_back(c->multi_ref ? -2 : c->reference_id);
    cram_block* hdr = cram_read_block(fd);
    cram_free_block(hdr);
    for (int s = 0; s < c->landmark_count; ++s) {
      cram_slice* sl = cram_read_slice(fd);
      if (!sl) throw std::runtime_error("bad slice in " + path);
      out.slices.push_back(sl->hdr->ref_seq_id);
      if (sl->hdr->ref_seq_id == -2) out.multiRecords += sl->hdr->num_records;
      cram_free_slice(sl);
    }
    cram_free_container(c);
  }
  cram_close(fd);
  return out;
}

std::vector<std::string> ourRecords(const std::string& path, const SmallContigs& g) {
  std::unique_ptr<BAMHandle> h(BAMHandle::open(path, g.fa.get(), false));
  h->readHeader();
  std::string text;
  bam1_t* r = nullptr;
  while (h->bam_read1(r) > 0) text += bamtest::samLine(*r, g.header.get()) + "\n";
  delete r;
  return dataLines(text);
}

// Equal record lists, reporting the first record that differs.
void expectSameRecords(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i]) {
      ADD_FAILURE() << "record " << i << ":\n  got:  " << got[i] << "\n  want: " << want[i];
      return;
    }
}

TEST(CramMultiRef, ShortStretchesShareSlices) {
  SmallContigs g;
  struct Case {
    const char* name;
    int contigs, perContig;
    WriterOptions options;
    bool multi;          // some slice holds several references
    size_t containers;   // data containers (0: not checked)
    bool shuffled = false;  // records in no order: references come back within a slice
  } cases[] = {
      // From the second reference change on every stretch joins the open slice.
      {"automatic, 3 reads per contig", kContigs, 3, {}, true, 2},
      {"automatic, 3.0 vs 2.1", kContigs, 3, {{"version", "2.1"}}, true, 2},
      // Slices of 40 records fill mid-contig: each later container mixes again.
      {"automatic, full slices", kContigs, 3, {{"reads_per_slice", "40"}}, true, 0},
      {"explicitly on", 20, 4, {{"multi_ref_per_slice", "1"}}, true, 0},
      // Stretches of 25 records reach reads_per_slice / 4 + 10 = 20: never mixed.
      {"long stretches", 8, 25, {{"reads_per_slice", "40"}}, false, 0},
      {"off", 30, 3, {{"multi_ref_per_slice", "0"}}, false, 31},
      // An embedded reference is one sequence per slice.
      {"embed_ref", 30, 3, {{"embed_ref", "1"}}, false, 31},
      {"embed_ref, explicitly on", 30, 3, {{"embed_ref", "1"}, {"multi_ref_per_slice", "1"}}, false, 31},
      {"no_ref", kContigs, 3, {{"no_ref", "1"}}, true, 2},
      {"unsorted", 40, 3, {}, true, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto reads = g.reads(k.contigs, k.perContig);
    if (k.shuffled) std::shuffle(reads.begin(), reads.end(), std::mt19937(k.contigs));
    const std::string cram = g.writeThroughEngine("many.cram", reads, k.options);
    const Layout layout = layoutOf(cram);
    const bool anyMulti = std::count(layout.slices.begin(), layout.slices.end(), -2) > 0;
    EXPECT_EQ(anyMulti, k.multi);
    if (k.containers) {
      EXPECT_EQ(layout.containers.size(), k.containers);
    }
    // A mixed slice sits in a mixed container.
    for (size_t i = 0; i < layout.slices.size() && layout.slices.size() == layout.containers.size(); ++i) {
      if (layout.slices[i] == -2) {
        EXPECT_EQ(layout.containers[i], -2) << "container " << i;
      }
    }
    if (k.multi) {
      EXPECT_GT(layout.multiRecords, static_cast<int64_t>(reads.size()) / 2);
    }

    const std::string bam = g.writeBam(reads);
    const std::vector<std::string> want = dataLines(bamtest::run("samtools view '" + bam + "'"));
    ASSERT_EQ(want.size(), reads.size());
    const bool refless = k.options.count("no_ref") || k.options.count("embed_ref");
    const std::string peer = refless ? "samtools view '" + cram + "'"
                                     : "samtools view -T '" + g.ref + "' '" + cram + "'";
    expectSameRecords(dataLines(bamtest::run(peer)), want);
    expectSameRecords(ourRecords(cram, g), want);
    bamtest::run("samtools quickcheck '" + cram + "'");

    // samtools index reads our slices as our own index build does: one row per run
    // of one reference within a mixed slice.
    if (refless || k.shuffled) continue;
    bamtest::run("samtools index '" + cram + "'");
    const std::string theirs = bamtest::run("zcat '" + cram + ".crai'");
    bamtest::run("rm -f '" + cram + ".crai'");
    CramIndex rebuilt(cram, g.fa.get(), "2");
    EXPECT_EQ(bamtest::run("zcat '" + cram + ".crai'"), theirs);
    // Region counts through our .crai equal samtools'.
    std::unique_ptr<BAMHandle> h(BAMHandle::open(cram, g.fa.get(), true));
    h->getHeader();
    std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
    for (int tid : {0, 1, 2, k.contigs / 2, k.contigs - 1}) {
      fs->fetch(tid, 0, kContigLength, 0);
      size_t n = 0;
      for (; fs->current; fs->advance()) ++n;
      const std::string count =
          bamtest::run("samtools view -c -T '" + g.ref + "' '" + cram + "' ctg" + std::to_string(tid));
      EXPECT_EQ(std::to_string(n) + "\n", count) << "ctg" << tid;
    }
    bamtest::run("rm -f '" + cram + ".crai' '" + cram + ".bai'");
  }
}

// The @SQ M5 fill over more references than it has threads: every checksum equals
// samtools dict's, also from a lower-case copy of the FASTA, and M5 values already in
// the header are kept as they are (even a wrong one: they are not checked).
TEST(CramM5Fill, EveryReferenceOnSixteenThreads) {
  SmallContigs g;
  auto m5Lines = [](const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& line : bamtest::lines(text)) {
      if (line.rfind("@SQ", 0) != 0) continue;
      const size_t sn = line.find("SN:"), m5 = line.find("M5:");
      out.push_back(line.substr(sn, line.find('\t', sn) - sn) + " " +
                    (m5 == std::string::npos ? "-" : line.substr(m5, 35)));
    }
    return out;
  };
  const std::vector<std::string> want = m5Lines(bamtest::run("samtools dict '" + g.ref + "'"));
  ASSERT_EQ(want.size(), static_cast<size_t>(kContigs));
  const std::string plain = g.writeThroughEngine("m5.cram", {}, {});
  EXPECT_EQ(m5Lines(bamtest::run("samtools view -H '" + plain + "'")), want);

  std::string lower = bamtest::readFile(g.ref);
  for (char& c : lower)
    if (c == 'A' || c == 'C' || c == 'G' || c == 'T') c = static_cast<char>(c + 32);
  const std::string lowerPath = g.dir.file("lower.fa");
  bamtest::writeFile(lowerPath, lower);
  bamtest::run("samtools faidx '" + lowerPath + "'");
  {
    FAHandle lowerFa(lowerPath.c_str());
    const std::string fromLower = g.writeThroughEngine("m5lower.cram", {}, {}, &lowerFa);
    CramRef::dropReference(&lowerFa);
    EXPECT_EQ(m5Lines(bamtest::run("samtools view -H '" + fromLower + "'")), want);
  }

  std::string text;
  std::vector<std::string> names;
  std::vector<uint32_t> lengths;
  std::vector<std::string> expected = want;
  for (int c = 0; c < kContigs; ++c) {
    names.push_back("ctg" + std::to_string(c));
    lengths.push_back(kContigLength);
    text += "@SQ\tSN:" + names.back() + "\tLN:" + std::to_string(kContigLength);
    if (c % 7 == 3) {
      text += "\tM5:0123456789abcdef0123456789abcdef";
      expected[static_cast<size_t>(c)] = "SN:" + names.back() + " M5:0123456789abcdef0123456789abcdef";
    }
    text += "\n";
  }
  RawBamHeaderPtr given = makeRawBamHeader(text, names, lengths);
  const std::string kept = g.writeThroughEngine("m5kept.cram", {}, {}, nullptr, given.get());
  EXPECT_EQ(m5Lines(bamtest::run("samtools view -H '" + kept + "'")), expected);

  // One reference of three 4 Mi-base pieces (the last one short) beside short ones: the
  // long one is a group of its own.
  std::mt19937 rng(122);
  std::string fasta, longText;
  names.clear();
  lengths.clear();
  for (int c = 0; c < 5; ++c) {
    const uint32_t len = c == 1 ? 9000001u : 1000u + static_cast<uint32_t>(c);
    std::string seq(len, 'A');
    for (char& b : seq) b = "ACGTacgtN"[rng() % 9];
    names.push_back("big" + std::to_string(c));
    lengths.push_back(len);
    fasta += ">" + names.back() + "\n";
    for (size_t i = 0; i < seq.size(); i += 80) fasta += seq.substr(i, 80) + "\n";
    longText += "@SQ\tSN:" + names.back() + "\tLN:" + std::to_string(len) + "\n";
  }
  const std::string bigPath = g.dir.file("big.fa");
  bamtest::writeFile(bigPath, fasta);
  bamtest::run("samtools faidx '" + bigPath + "'");
  RawBamHeaderPtr bigHeader = makeRawBamHeader(longText, names, lengths);
  FAHandle bigFa(bigPath.c_str());
  const std::string big = g.writeThroughEngine("m5big.cram", {}, {}, &bigFa, bigHeader.get());
  CramRef::dropReference(&bigFa);
  EXPECT_EQ(m5Lines(bamtest::run("samtools view -H '" + big + "'")),
            m5Lines(bamtest::run("samtools dict '" + bigPath + "'")));
}

}  // namespace
}  // namespace galvorin
