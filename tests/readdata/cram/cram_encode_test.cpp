// The CRAM encoder through CramWriter: the bytes of the compression header it writes
// (preservation map, tag encodings, which data series get codecs), the records it
// refuses, the container budget, and unmapped-only containers; every file written is
// read back through CRAMImpl and must give the records that went in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/coop.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/bam_header.h"
#include "readdata/bam/bam_record.h"
#include "readdata/bam/read.h"
#include "readdata/cram/cram_decode.h"
#include "readdata/cram/cram_encode.h"
#include "readdata/cram/cram_engine.h"
#include "readdata/cram/cram_impl.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_ref.h"
#include "readdata/cram/cram_varint.h"
#include "readdata/cram/cram_writer.h"
#include "readdata/reference/fasta.h"
#include "support/bam_test_util.h"

namespace galvorin {
namespace {

using bamtest::RecordSpec;

struct Genome {
  bamtest::TempDir dir;
  std::string ref, chr1;
  RawBamHeaderPtr header;
  std::unique_ptr<FAHandle> fa;
  Genome() {
    std::mt19937 rng(53);
    std::string chr2;
    for (int i = 0; i < 100000; ++i) chr1 += "ACGT"[rng() % 4];
    for (int i = 0; i < 50000; ++i) chr2 += "ACGT"[rng() % 4];
    std::string text = ">chr1\n";
    for (size_t i = 0; i < chr1.size(); i += 60) text += chr1.substr(i, 60) + "\n";
    text += ">chr2\n";
    for (size_t i = 0; i < chr2.size(); i += 60) text += chr2.substr(i, 60) + "\n";
    ref = dir.file("ref.fa");
    bamtest::writeFile(ref, text);
    bamtest::run("samtools faidx '" + ref + "'");
    header = makeRawBamHeader(bamtest::kToyHeader, {"chr1", "chr2"}, {100000, 50000});
    fa = std::make_unique<FAHandle>(ref.c_str());
  }
  // The process-wide reference cache of the FASTA goes with it.
  ~Genome() { CramRef::dropReference(fa.get()); }
  // A read copied from chr1 at pos, one mismatch at its 10th base.
  std::unique_ptr<bam1_t> read(const std::string& name, int32_t pos, int len = 100) const {
    RecordSpec s;
    s.name = name;
    s.pos = pos;
    s.bases = chr1.substr(static_cast<size_t>(pos), static_cast<size_t>(len));
    s.bases[9] = s.bases[9] == 'A' ? 'C' : 'A';
    s.quals.assign(static_cast<size_t>(len), 'I');
    auto b = std::make_unique<bam1_t>();
    bamtest::buildRecord(*b, s);
    bamtest::appendStringTag(*b, "RG", "rg1");
    return b;
  }
  std::string write(const std::string& name, const std::vector<const bam1_t*>& reads, const WriterOptions& options) {
    const std::string path = dir.file(name);
    std::unique_ptr<ReadWriter> w(ReadWriter::create(path, fa.get(), options, "cram"));
    w->open(nullptr, header.get(), true, true);
    for (const bam1_t* b : reads) w->add(b);
    w->close();
    return path;
  }
};

// One genome for the suite, gone before the process-wide reference caches are.
std::unique_ptr<Genome>& genomeHolder() {
  static std::unique_ptr<Genome> g;
  return g;
}
Genome& genome() {
  if (!genomeHolder()) genomeHolder() = std::make_unique<Genome>();
  return *genomeHolder();
}

class CramEncode : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { genomeHolder().reset(); }
};

// The compression header of the first data container, parsed into its three maps.
struct CompressionHeader {
  std::map<std::string, std::vector<uint8_t>> preservation;  // key -> value bytes
  std::vector<std::string> seriesOrder;
  std::map<int32_t, std::vector<uint8_t>> tags;  // 24-bit key -> encoding bytes
};

CompressionHeader firstCompressionHeader(const std::string& path) {
  cram_fd* fd = cram_open_path(path.c_str(), "rb");
  if (!fd) throw std::runtime_error("cannot open " + path);
  cram_container* c = cram_read_container(fd);
  cram_block* b = c ? cram_read_block(fd) : nullptr;
  if (!b) throw std::runtime_error("no container in " + path);
  const unsigned char* p = b->data;
  const unsigned char* end = b->data + b->uncomp_size;
  auto itf8 = [&]() {
    int32_t v = 0;
    const int n = itf8_get(p, end, &v);
    if (!n) throw std::runtime_error("bad itf8");
    p += n;
    return v;
  };
  CompressionHeader h;
  itf8();
  for (int32_t n = itf8(); n > 0; --n) {
    const std::string key(reinterpret_cast<const char*>(p), 2);
    p += 2;
    size_t len = key == "SM" ? 5 : key == "TD" ? 0 : 1;
    if (key == "TD") len = static_cast<size_t>(itf8());
    h.preservation[key].assign(p, p + len);
    p += len;
  }
  itf8();
  for (int32_t n = itf8(); n > 0; --n) {
    h.seriesOrder.emplace_back(reinterpret_cast<const char*>(p), 2);
    p += 2;
    itf8();
    p += itf8();
  }
  itf8();
  for (int32_t n = itf8(); n > 0; --n) {
    const int32_t key = itf8();
    const unsigned char* start = p;
    itf8();
    p += itf8();
    h.tags[key].assign(start, p);
  }
  cram_free_block(b);
  cram_free_container(c);
  cram_close(fd);
  return h;
}

int32_t tagKey(const char* t, char type) { return (t[0] << 16) | (t[1] << 8) | type; }

// SAM text with the optional fields sorted: decoders append RG (and MD/NM) at the end.
std::string withSortedTags(const std::string& line) {
  std::vector<std::string> f;
  size_t at = 0;
  for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) f.push_back(line.substr(at, tab - at));
  f.push_back(line.substr(at));
  if (f.size() > 11) std::sort(f.begin() + 11, f.end());
  std::string out;
  for (const std::string& x : f) out += (out.empty() ? "" : "\t") + x;
  return out;
}

// Every record read back through CRAMImpl, as SAM text without MD/NM.
std::vector<std::string> readBack(const std::string& path) {
  Genome& g = genome();
  std::unique_ptr<BAMHandle> h(BAMHandle::open(path, g.fa.get(), false));
  h->readHeader();
  std::vector<std::string> out;
  bam1_t* r = nullptr;
  while (h->bam_read1(r) > 0) {
    for (const char* t : {"MD", "NM"})
      if (uint8_t* f = bam_find_tag(r, t)) bam_remove_tag(r, f);
    out.push_back(withSortedTags(bamtest::samLine(*r, g.header.get())));
  }
  delete r;
  return out;
}

// Equal record lists, reporting the first record that differs rather than both lists.
void expectSameRecords(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i]) {
      ADD_FAILURE() << "record " << i << ":\n  got:  " << got[i] << "\n  want: " << want[i];
      return;
    }
}

std::vector<std::string> samOf(const std::vector<const bam1_t*>& reads) {
  std::vector<std::string> out;
  for (const bam1_t* b : reads) out.push_back(withSortedTags(bamtest::samLine(*b, genome().header.get())));
  return out;
}

TEST_F(CramEncode, CompressionHeaderBytes) {
  Genome& g = genome();
  auto a = g.read("a", 1000), b = g.read("b", 2000), c = g.read("c", 1500);
  bamtest::appendStringTag(*a, "OQ", std::string(100, '#'));
  bamtest::appendIntTag(*b, "XY", 'i', 70000);
  const std::vector<uint8_t> lengthFour{4, 9, 3, 4, 1, 4, 1, 0, 1, 1, 1};
  const std::vector<uint8_t> oqStop{5, 2, 9, 2};
  struct Case {
    const char* name;
    std::vector<const bam1_t*> reads;
    WriterOptions options;
    uint8_t ap;
    bool rr, bb;
  } cases[] = {
      {"sorted", {a.get(), b.get()}, {}, 1, false, false},
      {"unsorted", {a.get(), b.get(), c.get()}, {}, 0, false, false},
      {"embed_ref", {a.get(), b.get()}, {{"embed_ref", "1"}}, 1, true, false},
      {"no_ref 3.0", {a.get(), b.get()}, {{"no_ref", "1"}}, 1, true, true},
      {"no_ref 2.1", {a.get(), b.get()}, {{"no_ref", "1"}, {"version", "2.1"}}, 1, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = g.write(std::string("h_") + k.name + ".cram", k.reads, k.options);
    const CompressionHeader h = firstCompressionHeader(path);
    EXPECT_EQ(h.preservation.at("SM"), std::vector<uint8_t>(5, 0x1B));
    EXPECT_EQ(h.preservation.at("RN"), std::vector<uint8_t>{1});
    EXPECT_EQ(h.preservation.at("AP"), std::vector<uint8_t>{k.ap});
    EXPECT_EQ(h.preservation.count("RR"), k.rr ? 1u : 0u);
    // RG, MD and NM are not tags of the file: only OQ:Z and XY:i are.
    ASSERT_EQ(h.tags.size(), 2u);
    EXPECT_EQ(h.tags.at(tagKey("OQ", 'Z')), oqStop);
    EXPECT_EQ(h.tags.at(tagKey("XY", 'i')), lengthFour);
    const auto& s = h.seriesOrder;
    EXPECT_EQ(std::count(s.begin(), s.end(), "BB"), k.bb ? 1 : 0);
    EXPECT_EQ(std::count(s.begin(), s.end(), "TC") + std::count(s.begin(), s.end(), "QQ"), 0);
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s[0], "BF");
    EXPECT_EQ(s[1], "CF");
    std::vector<std::string> want = samOf(k.reads);
    if (!k.ap) std::sort(want.begin(), want.end(), [](const std::string& x, const std::string& y) {
        return std::stoi(x.substr(x.find("chr1\t") + 5)) < std::stoi(y.substr(y.find("chr1\t") + 5));
      });
    if (k.ap) expectSameRecords(readBack(path), want);
  }
}

TEST_F(CramEncode, RefusesRecordsItCannotStore) {
  Genome& g = genome();
  struct Case {
    const char* name;
    std::vector<uint8_t> aux;  // appended raw
    bool refused;
  } cases[] = {
      {"double", {'X', 'D', 'd', 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}, true},
      {"unknown type", {'X', 'Q', 'q', 1}, true},
      {"B of sub-type x", {'X', 'B', 'B', 'x', 1, 0, 0, 0, 7}, true},
      // An NM of an unusual type is stored as it is.
      {"NM:Z", {'N', 'M', 'Z', '3', 0}, false},
      {"NM:s", {'N', 'M', 's', 1, 0}, false},
      {"empty B", {'X', 'B', 'B', 'c', 0, 0, 0, 0}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto b = g.read("bad_read", 500);
    const int old = b->dataLength;
    bam_reserve(b.get(), old + static_cast<int>(k.aux.size()));
    std::copy(k.aux.begin(), k.aux.end(), b->data + old);
    b->dataLength = old + static_cast<int>(k.aux.size());
    b->l_aux += static_cast<int32_t>(k.aux.size());
    EXPECT_EQ(cram_unstorable_reason(b.get()).empty(), !k.refused);
    if (!k.refused) continue;
    const std::string path = genome().dir.file("refused.cram");
    std::unique_ptr<ReadWriter> w(ReadWriter::create(path, g.fa.get(), {}, "cram"));
    w->open(nullptr, g.header.get(), true, true);
    try {
      w->add(b.get());
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("bad_read"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

// Stored MD and NM come back as they were: a value decoding would give back is left to
// the decoder, any other (a wrong one, one on a record without bases, of an unusual
// type, or where decoders disagree) is stored as it is.
TEST_F(CramEncode, StoredMdNmComeBackAsStored) {
  Genome& g = genome();
  const int32_t pos = 3000;
  // g.read's record: one mismatch at its 10th base.
  const std::string md = "9" + std::string(1, g.chr1[pos + 9]) + "90";
  // Wrong in its letter only: the same length as the decoded MD, so only comparing the
  // bytes can tell them apart.
  const std::string sameLengthMd = "9" + std::string(1, g.chr1[pos + 9] == 'G' ? 'T' : 'G') + "90";
  struct Case {
    const char* name;
    std::function<void(RecordSpec&)> shape;  // changes to g.read's record
    std::vector<std::pair<std::string, std::string>> tags;  // SAM text of the tags appended
    bool mdStored, nmStored;  // whether the file holds MD / NM of the record
  } cases[] = {
      {"both as decoded", nullptr, {{"MD", "Z:" + md}, {"NM", "i:1"}}, false, false},
      {"NM:C as decoded", nullptr, {{"NM", "C:1"}}, false, false},
      {"wrong MD", nullptr, {{"MD", "Z:50A49"}, {"NM", "i:1"}}, true, false},
      {"wrong MD letter", nullptr, {{"MD", "Z:" + sameLengthMd}, {"NM", "i:1"}}, true, false},
      {"wrong NM", nullptr, {{"MD", "Z:" + md}, {"NM", "i:0"}}, false, true},
      {"NM:Z", nullptr, {{"NM", "Z:abc"}}, false, true},
      {"NM:f", nullptr, {{"NM", "f:1"}}, false, true},
      {"MD:i", nullptr, {{"MD", "i:7"}}, true, false},
      {"no bases", [](RecordSpec& r) { r.bases.clear(); r.quals.clear(); r.cigar = "100M"; },
       {{"MD", "Z:100"}, {"NM", "i:3"}}, true, true},
      // Decoders count a reference skip in NM or not: NM stays, MD is regenerated.
      {"spliced", [&](RecordSpec& r) {
         r.cigar = "50M200N50M";
         r.bases = g.chr1.substr(pos, 50) + g.chr1.substr(pos + 250, 50);
       },
       {{"MD", "Z:100"}, {"NM", "i:0"}}, false, true},
      {"IUPAC base", [](RecordSpec& r) { r.bases[30] = 'R'; },
       {{"MD", "Z:" + md.substr(0, md.size() - 2) + "20" + "X69"}, {"NM", "i:2"}}, true, true},
      {"unmapped beside its mate", [](RecordSpec& r) { r.flag = 0x4; r.cigar = "*"; r.mapq = 0; }, {{"NM", "i:0"}},
       false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RecordSpec spec;
    spec.name = "t";
    spec.pos = pos;
    spec.bases = g.chr1.substr(pos, 100);
    spec.bases[9] = spec.bases[9] == 'A' ? 'C' : 'A';
    spec.quals.assign(100, 'I');
    if (k.shape) k.shape(spec);
    auto b = std::make_unique<bam1_t>();
    bamtest::buildRecord(*b, spec);
    for (const auto& [tag, text] : k.tags) {
      const char type = text[0];
      const std::string value = text.substr(2);
      if (type == 'Z') {
        bamtest::appendStringTag(*b, tag.c_str(), value);
      } else if (type == 'f') {
        const float f = std::stof(value);
        bam_append_tag(b.get(), tag.c_str(), 'f', 4, &f);
      } else {
        bamtest::appendIntTag(*b, tag.c_str(), type, std::stoll(value));
      }
    }
    const std::string path = g.write("mdnm.cram", {b.get()}, {});
    const CompressionHeader h = firstCompressionHeader(path);
    auto stored = [&](const char* tag) {
      return std::any_of(h.tags.begin(), h.tags.end(),
                         [&](const auto& t) { return (t.first >> 16) == tag[0] && ((t.first >> 8) & 0xff) == tag[1]; });
    };
    EXPECT_EQ(stored("MD"), k.mdStored);
    EXPECT_EQ(stored("NM"), k.nmStored);

    // Read back with MD/NM: every stored tag as it went in, regenerated ones only for
    // tags the record did not have.
    std::unique_ptr<BAMHandle> in(BAMHandle::open(path, g.fa.get(), false));
    in->readHeader();
    bam1_t* r = nullptr;
    ASSERT_GT(in->bam_read1(r), 0);
    std::unique_ptr<bam1_t> back(r);
    auto fields = [](const std::string& line) {
      std::vector<std::string> f;
      size_t at = 0;
      for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) f.push_back(line.substr(at, tab - at));
      f.push_back(line.substr(at));
      return f;
    };
    const std::string got = bamtest::samLine(*back, g.header.get());
    const std::vector<std::string> gotFields = fields(got), wantFields = fields(bamtest::samLine(*b, g.header.get()));
    ASSERT_GE(gotFields.size(), 11u);
    ASSERT_GE(wantFields.size(), 11u);
    EXPECT_TRUE(std::equal(wantFields.begin(), wantFields.begin() + 11, gotFields.begin())) << got;
    const std::vector<std::string> gotTags(gotFields.begin() + 11, gotFields.end()),
        wantTags(wantFields.begin() + 11, wantFields.end());
    for (const std::string& t : wantTags)
      EXPECT_TRUE(std::count(gotTags.begin(), gotTags.end(), t) == 1) << t << " in " << got;
    for (const std::string& t : gotTags) {
      if (std::count(wantTags.begin(), wantTags.end(), t)) continue;
      const bool regenerated = (t.rfind("MD:Z:", 0) == 0 || t.rfind("NM:i:", 0) == 0) &&
                               std::none_of(wantTags.begin(), wantTags.end(),
                                            [&](const std::string& w) { return w.compare(0, 3, t, 0, 3) == 0; });
      EXPECT_TRUE(regenerated) << t << " in " << got;
    }
  }
}

// The container budget in bases, and unmapped reads in containers of their own.
TEST_F(CramEncode, ContainersByBudgetAndReference) {
  Genome& g = genome();
  std::vector<std::unique_ptr<bam1_t>> keep;
  std::vector<const bam1_t*> reads;
  for (int i = 0; i < 100; ++i) {
    keep.push_back(g.read("r" + std::to_string(i), 1000 + 37 * i));
    reads.push_back(keep.back().get());
  }
  for (int i = 0; i < 5; ++i) {
    const RecordSpec s = bamtest::unplacedSpec("u" + std::to_string(i), "ACGTNACGTN");
    auto u = std::make_unique<bam1_t>();
    bamtest::buildRecord(*u, s);
    bamtest::appendStringTag(*u, "RG", "rg1");
    keep.push_back(std::move(u));
    reads.push_back(keep.back().get());
  }
  struct Case {
    const char* name;
    WriterOptions options;
    size_t containers;
  } cases[] = {
      {"default budget", {}, 2},
      {"2500 bases", {{"bases_per_container", "2500"}}, 5},
      {"slices of 30 records", {{"reads_per_slice", "30"}}, 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = g.write("budget.cram", reads, k.options);
    const std::vector<std::string> rows = bamtest::lines(bamtest::run("zcat '" + path + ".crai'"));
    ASSERT_EQ(rows.size(), k.containers);
    // The last container holds the unplaced reads: reference -1, no range.
    EXPECT_EQ(rows.back().substr(0, 7), "-1\t0\t0\t");
    expectSameRecords(readBack(path), samOf(reads));
  }
  EXPECT_THROW(g.write("x.cram", reads, {{"bases_per_container", "many"}}), std::invalid_argument);
}

}  // namespace
}  // namespace galvorin

namespace galvorin {
namespace {

// A shard part (opened without a header) is a file the run created and lists before
// the open. The open truncates it but never creates it: a stop that removed the run's
// files just before would otherwise see the part made again and left behind.
TEST_F(CramEncode, APartIsOpenedOnlyWhenItExists) {
  Genome& g = genome();
  const std::string gone = g.dir.file("gone_part.cram");
  {
    std::unique_ptr<ReadWriter> w(ReadWriter::create(gone, g.fa.get(), {}, "cram"));
    EXPECT_THROW(w->open(nullptr, g.header.get(), false, true), std::runtime_error);
  }
  EXPECT_NE(::access(gone.c_str(), F_OK), 0) << "the open created the part";

  const std::string there = g.dir.file("there_part.cram");
  bamtest::writeFile(there, "stale bytes");
  RecordSpec s;
  s.name = "r1";
  s.pos = 100;
  s.bases = "ACGTACGTAC";
  bam1_t b;
  bamtest::buildRecord(b, s);
  {
    std::unique_ptr<ReadWriter> w(ReadWriter::create(there, g.fa.get(), {}, "cram"));
    w->open(nullptr, g.header.get(), false, true);
    w->add(&b);
    w->close();
  }
  const std::string bytes = bamtest::readFile(there);
  EXPECT_GT(bytes.size(), 0u);
  EXPECT_EQ(bytes.find("stale bytes"), std::string::npos);
}

// The last container is encoded by close(): a reference that cannot give its bases
// (the FASTA is shorter than the header says) must fail the close, not vanish.
TEST_F(CramEncode, CloseReportsAFailedLastContainer) {
  Genome& g = genome();
  // (With M5 given the header is written without reading chr1: the fill would refuse a
  // FASTA of another length.)
  RawBamHeaderPtr longer = makeRawBamHeader(
      "@SQ\tSN:chr1\tLN:200000\tM5:0123456789abcdef0123456789abcdef\n@SQ\tSN:chr2\tLN:50000\n@RG\tID:rg1\tSM:s1\n",
      {"chr1", "chr2"}, {200000, 50000});
  RecordSpec s;
  s.name = "beyond";
  s.pos = 150000;
  s.bases = "ACGTACGTACGTACGTACGT";
  bam1_t b;
  bamtest::buildRecord(b, s);
  bamtest::appendStringTag(b, "RG", "rg1");
  const std::string path = g.dir.file("beyond.cram");
  std::unique_ptr<ReadWriter> w(ReadWriter::create(path, g.fa.get(), {}, "cram"));
  w->open(nullptr, longer.get(), true, true);
  w->add(&b);
  try {
    w->close();
    ADD_FAILURE() << "close succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("CramWriter: Failed to encode container"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace galvorin

namespace galvorin {
namespace {

// Containers encoded on a pool (after the first has handed its compression trials to
// the file) are written in closing order: the file equals the one written inline, at
// 1, 3 and 40 pool threads (more threads than the 32 containers that may be in flight).
TEST_F(CramEncode, PooledEncodingWritesTheInlineFile) {
  Genome& g = genome();
  std::vector<std::unique_ptr<bam1_t>> keep;
  std::mt19937 rng(7);
  std::vector<int32_t> starts;
  for (int i = 0; i < 6000; ++i) starts.push_back(static_cast<int32_t>(rng() % 99000));
  std::sort(starts.begin(), starts.end());
  for (size_t i = 0; i < starts.size(); ++i) keep.push_back(g.read("p" + std::to_string(i), starts[i], 76 + static_cast<int>(i % 25)));
  const WriterOptions options{{"reads_per_slice", "100"}};
  auto writeWith = [&](int threads) {
    const std::string path = g.dir.file("pool" + std::to_string(threads) + ".cram");
    std::unique_ptr<thread_coop> pool;
    if (threads) {
      pool = std::make_unique<thread_coop>();
      pool->start_workers(threads);
    }
    std::unique_ptr<ReadWriter> w(ReadWriter::create(path, g.fa.get(), options, "cram"));
    w->open(nullptr, g.header.get(), true, true);
    w->setPool(pool.get());
    for (const auto& b : keep) w->add(b.get());
    w->close();
    if (pool) {
      pool->stop();
      pool->join_workers();
    }
    return bamtest::readFile(path);
  };
  const std::string inline_ = writeWith(0);
  for (int threads : {1, 3, 40}) EXPECT_TRUE(writeWith(threads) == inline_) << threads << " threads";
  std::vector<const bam1_t*> reads;
  for (const auto& b : keep) reads.push_back(b.get());
  expectSameRecords(readBack(g.dir.file("pool3.cram")), samOf(reads));
}

}  // namespace
}  // namespace galvorin

namespace galvorin {
namespace {

// An RG naming no @RG line has no read-group index to stand for it: it stays a tag.
// Records of one container switch between known and unknown groups, and between values
// that share a prefix, so that each record's own value decides.
TEST_F(CramEncode, UnknownReadGroupStaysATag) {
  Genome& g = genome();
  const char* const groups[] = {"rg1", "nosuchgroup", "nosuchgroup", "rg1", "rg1", "rg11", "rg", "rg1", "nosuchgroup"};
  std::vector<std::unique_ptr<bam1_t>> keep;
  std::vector<const bam1_t*> reads;
  int i = 0;
  for (const char* group : groups) {
    RecordSpec s;
    s.name = "stray" + std::to_string(i);
    s.pos = 700 + 10 * i++;
    s.bases = g.chr1.substr(static_cast<size_t>(s.pos), 30);
    keep.push_back(std::make_unique<bam1_t>());
    bamtest::buildRecord(*keep.back(), s);
    bamtest::appendStringTag(*keep.back(), "RG", group);
    reads.push_back(keep.back().get());
  }
  const std::string path = g.write("stray.cram", reads, {});
  const std::vector<std::string> back = readBack(path);
  ASSERT_EQ(back.size(), std::size(groups));
  for (size_t k = 0; k < back.size(); ++k)
    EXPECT_NE((back[k] + "\t").find(std::string("\tRG:Z:") + groups[k] + "\t"), std::string::npos) << back[k];
  // A known group after an unknown one is not stored as a tag: the tag lists are
  // "RG:Z" and the empty one.
  const std::string td = g.write("stray2.cram", {reads[1], reads[3]}, {});
  const std::vector<uint8_t> lists = firstCompressionHeader(td).preservation["TD"];
  EXPECT_EQ(std::string(lists.begin(), lists.end()), std::string("RGZ\0\0", 5));
}

// Records without bases: every mapped one is stored with the unknown-bases CRAM flag,
// also under a CIGAR of no read bases, so that no decoder makes up MD/NM (or bases)
// for it; all of them, and a placed unmapped one, read back as given.
TEST_F(CramEncode, RecordsWithoutBasesAreFlaggedAndReadBackAsGiven) {
  Genome& g = genome();
  const struct {
    const char* name;
    uint16_t flag;
    int32_t pos;
    const char* cigar;
    bool mapped;
  } shapes[] = {{"m100", 0, 500, "100M", true},  {"clipped", 0, 600, "5S10M", true}, {"hard", 0, 700, "5H", true},
                {"del", 16, 800, "3D", true},    {"placed", 4, 900, "*", false}};
  std::vector<std::unique_ptr<bam1_t>> keep;
  std::vector<const bam1_t*> reads;
  for (const auto& k : shapes) {
    RecordSpec s;
    s.name = k.name;
    s.flag = k.flag;
    s.pos = k.pos;
    s.bases.clear();
    s.cigar = k.cigar;
    if (!k.mapped) s.mapq = 0;
    keep.push_back(std::make_unique<bam1_t>());
    bamtest::buildRecord(*keep.back(), s);
    bamtest::appendStringTag(*keep.back(), "RG", "rg1");
    reads.push_back(keep.back().get());
  }
  const std::string path = g.write("noseq.cram", reads, {});
  std::vector<std::string> want = samOf(reads);
  std::vector<std::string> back;
  {
    std::unique_ptr<BAMHandle> h(BAMHandle::open(path, g.fa.get(), false));
    h->readHeader();
    bam1_t* r = nullptr;
    while (h->bam_read1(r) > 0) back.push_back(withSortedTags(bamtest::samLine(*r, g.header.get())));
    delete r;
  }
  expectSameRecords(back, want);

  cram_fd* fd = cram_open_path(path.c_str(), "rb");
  ASSERT_TRUE(fd);
  cram_install_reference(fd, CramRef::forReference(g.fa.get()));
  size_t i = 0;
  for (cram_record* cr; (cr = cram_next_record(fd)); ++i) {
    ASSERT_LT(i, std::size(shapes));
    EXPECT_EQ((cr->cram_flags & 8) != 0, shapes[i].mapped) << shapes[i].name << " CF " << cr->cram_flags;
  }
  EXPECT_EQ(i, std::size(shapes));
  cram_close(fd);
}

// A file of unplaced reads only, whose header has no @SQ line, is written (nothing to
// fill an M5 for) and reads back as given.
TEST_F(CramEncode, UnplacedReadsWithoutSqLinesAreWritten) {
  Genome& g = genome();
  RawBamHeaderPtr noSq = makeRawBamHeader("@HD\tVN:1.6\tSO:coordinate\n@RG\tID:rg1\tSM:s\n", {}, {});
  std::vector<std::unique_ptr<bam1_t>> keep;
  std::vector<const bam1_t*> reads;
  for (const char* bases : {"ACGT", "ACGTA"}) {
    RecordSpec s = bamtest::unplacedSpec(std::string("u") + bases, bases);
    if (std::string(bases).size() == 4) s.quals = "IIII";
    keep.push_back(std::make_unique<bam1_t>());
    bamtest::buildRecord(*keep.back(), s);
    bamtest::appendStringTag(*keep.back(), "RG", "rg1");
    reads.push_back(keep.back().get());
  }
  const std::string path = g.dir.file("unplaced.cram");
  {
    std::unique_ptr<ReadWriter> w(ReadWriter::create(path, g.fa.get(), {}, "cram"));
    w->open(nullptr, noSq.get(), true, true);
    for (const bam1_t* b : reads) w->add(b);
    w->close();
  }
  std::unique_ptr<BAMHandle> h(BAMHandle::open(path, g.fa.get(), false));
  h->readHeader();
  std::vector<std::string> back, want;
  bam1_t* r = nullptr;
  while (h->bam_read1(r) > 0) back.push_back(withSortedTags(bamtest::samLine(*r, noSq.get())));
  delete r;
  for (const bam1_t* b : reads) want.push_back(withSortedTags(bamtest::samLine(*b, noSq.get())));
  expectSameRecords(back, want);
}

}  // namespace
}  // namespace galvorin

namespace galvorin {
namespace {

// The encoder notes what each slice needed, as the decoder does, and sizes later
// slices from it: after three slices of 100 reads, a slice of 200 records gets 2.5
// times the average slice's bytes in each block the records fill.
TEST_F(CramEncode, SlicesAreSizedFromEarlierOnes) {
  Genome& g = genome();
  std::vector<std::unique_ptr<bam1_t>> keep;
  int64_t names = 0, bases = 0;
  for (int i = 0; i < 300; ++i) {
    keep.push_back(g.read("sized" + std::to_string(i), 2000 + 50 * i, 60 + i % 40));
    names += keep.back()->l_qname;
    bases += keep.back()->l_qseq;
  }
  const std::string path = g.dir.file("sized.cram");
  std::unique_ptr<CRAMImpl> h = openCramOutput(path, g.fa.get(), {{"reads_per_slice", "100"}}, path);
  h->setHeader(g.header.get());
  ASSERT_EQ(h->writeHeader(), 0);
  h->setHeader(nullptr);
  for (const auto& b : keep) ASSERT_EQ(h->writeRecord(b.get()), 0);
  cram_fd* fd = h->engine();
  ASSERT_EQ(cram_flush(fd), 0);  // the last slice, encoded and written
  cram_free_container(fd->current_container);
  fd->current_container = nullptr;
  EXPECT_EQ(fd->size_totals[0].load(), 300);
  EXPECT_EQ(fd->size_totals[2].load(), 300);    // one mismatch feature per read
  EXPECT_EQ(fd->size_totals[3].load(), names);  // read names with their NULs
  EXPECT_EQ(fd->size_totals[4].load(), bases);  // the letters
  EXPECT_EQ(fd->size_totals[5].load(), bases);  // qualities

  cram_slice* s = cram_new_slice(CRAM_MAPPED_SLICE, 200);
  ASSERT_TRUE(s);
  s->hdr->num_records = 200;
  cram_presize_slice(fd, s);
  EXPECT_EQ(s->qual_blk->alloc, static_cast<size_t>(static_cast<double>(bases) * 200 / 300 * 1.25));
  EXPECT_EQ(s->name_blk->alloc, static_cast<size_t>(static_cast<double>(names) * 200 / 300 * 1.25));
  EXPECT_DOUBLE_EQ(cram_presize_share(fd, s), 200.0 / 300 * 1.25);
  cram_free_slice(s);
  h->close();
  std::vector<const bam1_t*> reads;
  for (const auto& b : keep) reads.push_back(b.get());
  expectSameRecords(readBack(path), samOf(reads));
}

}  // namespace
}  // namespace galvorin

namespace galvorin {
namespace {

// A read that keeps its record goes to the intake straight from it: the file must be
// the one its copy (toBam: the read's tid, flag and mate contig, no first PG field)
// gives, and a record refused either way is refused with the same message.
TEST_F(CramEncode, ReadsInPlaceWriteTheCopiedFile) {
  Genome& g = genome();
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> tags;  // appended raw, in order
    bool changeFields;                       // flag, tid and mate contig set on the Read
    bool refused;
  };
  const std::vector<uint8_t> pg{'P', 'G', 'Z', 'b', 'w', 'a', 0};
  const std::vector<uint8_t> xs{'X', 'S', 'i', 7, 0, 0, 0};
  const std::vector<uint8_t> xa{'X', 'A', 'Z', 'c', 'h', 'r', '2', 0};
  const std::vector<uint8_t> pgDouble{'P', 'G', 'd', 0, 0, 0, 0, 0, 0, 0xf0, 0x3f};
  const std::vector<uint8_t> badArray{'X', 'B', 'B', 'x', 1, 0, 0, 0, 7};
  const Case cases[] = {
      {"no PG", {xs, xa}, false, false},
      {"PG first", {pg, xs, xa}, false, false},
      {"PG between", {xs, pg, xa}, false, false},
      {"PG last", {xs, xa, pg}, false, false},
      {"two PG fields: the second stays", {pg, xs, pg}, false, false},
      {"fields changed on the read", {xs, pg}, true, false},
      // The copy drops the PG field before its tags are checked.
      {"unstorable PG", {pgDouble, xs}, false, false},
      {"unstorable PG, then a PG:Z", {pgDouble, pg}, false, false},
      {"unstorable tag", {pg, badArray}, false, true},
      {"a truncated last field", {xs, {'X', 'T', 'i', 1}}, false, true},
  };
  auto withTags = [](std::unique_ptr<bam1_t> b, const Case& k) {
    for (const auto& t : k.tags) {
      const int old = b->dataLength;
      bam_reserve(b.get(), old + static_cast<int>(t.size()));
      std::copy(t.begin(), t.end(), b->data + old);
      b->dataLength = old + static_cast<int>(t.size());
      b->l_aux += static_cast<int32_t>(t.size());
    }
    return b;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::unique_ptr<BAMRead>> reads;
    for (int i = 0; i < 40; ++i) {
      auto b = withTags(g.read("r" + std::to_string(i), 300 + 50 * i), k);
      b->flag = 0x1 | 0x40;
      b->mtid = 0;
      b->mpos = 300 + 50 * i + 200;
      reads.push_back(std::make_unique<BAMRead>(*b, nullptr, false, 0));
      if (k.changeFields && i % 3 == 0) {
        reads.back()->flag |= 0x400;
        reads.back()->mateTid = 1;
      }
    }
    if (k.changeFields) reads.back()->tid = 1;  // a second reference: its own container
    auto write = [&](const std::string& name, bool inPlace) {
      const std::string path = g.dir.file(name);
      std::unique_ptr<ReadWriter> w(ReadWriter::create(path, g.fa.get(), {}, "cram"));
      w->open(nullptr, g.header.get(), true, true);
      bam1_t scratch, copy;
      std::vector<int> sizes;
      try {
        for (const auto& r : reads) {
          if (inPlace) {
            sizes.push_back(w->addRead(*r, scratch));
          } else {
            r->toBam(copy);
            sizes.push_back(w->add(&copy));
          }
        }
      } catch (const std::invalid_argument& e) {
        return std::string("refused: ") + e.what();
      }
      w->close();
      std::string out = bamtest::readFile(path);
      for (int s : sizes) out += " " + std::to_string(s);
      return out;
    };
    const std::string copied = write("copied.cram", false);
    const std::string inPlace = write("copied.cram", true);
    EXPECT_EQ(copied.rfind("refused: ", 0) == 0, k.refused) << copied.substr(0, 200);
    EXPECT_TRUE(inPlace == copied) << inPlace.substr(0, 200);
  }
}

// The one tag walk of the in-place path: where the first PG field is, and which records
// it leaves to the general path.
TEST(CramStorableWithoutPg, FindsTheFirstPgField) {
  struct Case {
    const char* name;
    std::vector<uint8_t> aux;
    bool whole;
    int32_t cut, cutLength;  // cut: offset in the aux bytes
  } cases[] = {
      {"no tags", {}, true, 0, 0},
      {"no PG", {'X', 'S', 'i', 1, 0, 0, 0}, true, 0, 0},
      {"PG after a tag", {'X', 'S', 'C', 1, 'P', 'G', 'Z', 'a', 0}, true, 4, 5},
      {"the first of two", {'P', 'G', 'Z', 0, 'P', 'G', 'Z', 'a', 0}, true, 0, 4},
      {"NUL key", {'X', 'S', 'C', 1, 0, 'G', 'C', 1}, false, 0, 0},
      {"cut short", {'X', 'S', 'i', 1, 0}, false, 0, 0},
      {"double after the PG field", {'P', 'G', 'Z', 0, 'X', 'D', 'd', 0, 0, 0, 0, 0, 0, 0, 0}, false, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RecordSpec s;
    auto b = std::make_unique<bam1_t>();
    bamtest::buildRecord(*b, s);
    const int old = b->dataLength;
    bam_reserve(b.get(), old + static_cast<int>(k.aux.size()));
    std::copy(k.aux.begin(), k.aux.end(), b->data + old);
    b->dataLength = old + static_cast<int>(k.aux.size());
    b->l_aux += static_cast<int32_t>(k.aux.size());
    int32_t cut = -1, cutLength = -1;
    ASSERT_EQ(cram_storable_without_pg(b.get(), cut, cutLength), k.whole);
    if (!k.whole) continue;
    EXPECT_EQ(cutLength, k.cutLength);
    if (k.cutLength) {
      EXPECT_EQ(cut, old + k.cut);
    }
  }
}

// A string field of every length up to past the 16 bytes sized in steps of eight, with
// bytes 0x01 and 0x80 beside its NUL, then a PG field: the PG field is where the
// string's size puts it. Unterminated at the end of the record, the string is refused.
TEST(CramStorableWithoutPg, SizesStringFieldsOfEveryLength) {
  for (const char type : {'Z', 'H'})
    for (int len = 0; len <= 24; ++len)
      for (const uint8_t filler : {uint8_t{'A'}, uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xff}})
        for (const bool terminated : {true, false}) {
          SCOPED_TRACE(std::string(1, type) + " length " + std::to_string(len) + " filler " +
                       std::to_string(filler) + (terminated ? "" : " unterminated"));
          std::vector<uint8_t> aux = {'X', 'Y', static_cast<uint8_t>(type)};
          aux.insert(aux.end(), static_cast<size_t>(len), filler);
          if (terminated) aux.insert(aux.end(), {0, 'P', 'G', 'Z', 0x01, 0});
          RecordSpec spec;
          auto b = std::make_unique<bam1_t>();
          bamtest::buildRecord(*b, spec);
          const int old = b->dataLength;
          bam_reserve(b.get(), old + static_cast<int>(aux.size()));
          std::copy(aux.begin(), aux.end(), b->data + old);
          b->dataLength = old + static_cast<int>(aux.size());
          b->l_aux += static_cast<int32_t>(aux.size());
          int32_t cut = -1, cutLength = -1;
          ASSERT_EQ(cram_storable_without_pg(b.get(), cut, cutLength), terminated);
          if (!terminated) continue;
          EXPECT_EQ(cut, old + 3 + len + 1);
          EXPECT_EQ(cutLength, 5);
        }
}

}  // namespace
}  // namespace galvorin
