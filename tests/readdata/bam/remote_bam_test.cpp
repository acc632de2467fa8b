// Remote inputs read exactly what the local file gives: raw bytes, the BGZF stream
// and the BAM records (whole file and indexed regions), over loopback HTTP and HTTPS.
// RemoteAcceptance runs the same comparison for URLs served by real servers and
// proxies (tests/integration/remote_inputs.sh names them in GALVORIN_REMOTE_ACCEPT).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "readdata/bam/bam_handle.h"
#include "readdata/stream/bgzf_handle.h"
#include "readdata/stream/http_file.h"
#include "support/bam_test_util.h"
#include "support/loopback_server.h"

namespace galvorin {
namespace {

using test::LoopbackServer;
using test::ObjectServer;
using test::ReceivedRequest;

// Reads until a call returns 0 or less. The check after the loop then tells a normal end (0) from
// a failed read (negative); the bytes gathered so far are returned in both cases.
std::string readAll(IOHandle* h) {
  std::string out, buf(65536, '\0');
  int64_t n;
  while ((n = h->read(buf.data(), buf.size())) > 0) out.append(buf.data(), static_cast<size_t>(n));
  EXPECT_EQ(n, 0);
  return out;
}

// Bytes at random offsets and lengths, through two handles of the same object.
void compareRandomReads(const std::string& url, const std::string& local, unsigned seed) {
  std::unique_ptr<IOHandle> r(IOHandle::open(url.c_str(), "r"));
  std::unique_ptr<IOHandle> l(IOHandle::open(local.c_str(), "r"));
  ASSERT_NE(r, nullptr) << url << ": " << strerror(errno);
  ASSERT_NE(l, nullptr) << local;
  ASSERT_EQ(r->size(), l->size()) << url;
  // Every third read goes through this duplicate, so two handles of one object are used in turn.
  // Each read seeks first, so none depends on where the other handle stopped.
  std::unique_ptr<IOHandle> rd(r->dup());
  std::mt19937 rng(seed);
  const int64_t size = l->size();
  std::string a, b;
  for (int i = 0; i < 30; ++i) {
    IOHandle* rr = i % 3 == 2 ? rd.get() : r.get();
    // An empty object has no offset to draw and a modulo by 0 is undefined, so it is read at 0.
    int64_t off = size ? static_cast<int64_t>(rng() % static_cast<uint64_t>(size)) : 0;
    // Every fifth length may reach 3,000,000 bytes, the others 5000. Lengths are not cut to what
    // is left, so a read near the end comes back short, and both sides must give the same count.
    size_t len = 1 + rng() % (i % 5 == 0 ? 3000000 : 5000);
    ASSERT_EQ(rr->seek(off, SEEK_SET), off);
    ASSERT_EQ(l->seek(off, SEEK_SET), off);
    // Both buffers are zeroed over the full length, so after a short read the comparison also
    // covers the bytes past the count.
    a.assign(len, '\0');
    b.assign(len, '\0');
    int64_t na = rr->read(a.data(), len), nb = l->read(b.data(), len);
    ASSERT_EQ(na, nb) << url << " at " << off;
    ASSERT_TRUE(a == b) << url << " differs at " << off << "+" << len;
  }
}

void compareBGZF(const std::string& url, const std::string& local) {
  std::unique_ptr<IOHandle> r(new BGZFHandle(IOHandle::open(url.c_str(), "r"), -1));
  std::unique_ptr<IOHandle> l(new BGZFHandle(IOHandle::open(local.c_str(), "r"), -1));
  std::string ra = readAll(r.get()), la = readAll(l.get());
  // Two empty streams would compare equal, so the local one has to hold something.
  EXPECT_GT(la.size(), 0u);
  EXPECT_TRUE(ra == la) << url << ": inflated streams differ (" << ra.size() << " vs " << la.size() << " bytes)";
}

// The whole record: fixed fields and the variable bytes.
std::string recordBytes(const bam1_t& r) {
  std::string out;
  // Fields are appended one by one, not as one struct copy, because padding bytes and pointer
  // values may differ between equal records.
  auto put = [&out](const auto& v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
  put(r.tid), put(r.pos), put(r.bin), put(r.mapq), put(r.l_qname), put(r.flag), put(r.n_cigar), put(r.l_qseq);
  put(r.mtid), put(r.mpos), put(r.isize), put(r.l_aux);
  out.append(reinterpret_cast<const char*>(r.data), static_cast<size_t>(r.dataLength));
  return out;
}

std::vector<std::string> allRecords(const std::string& path, std::string* headerText) {
  std::unique_ptr<BAMHandle> h(BAMHandle::open(path, nullptr, false));
  RawBamHeader* header = h->getHeader();
  if (headerText) headerText->assign(header->text, header->lText);
  std::vector<std::string> out;
  // The first read supplies the record through this pointer and later calls get the same one back,
  // so each record's bytes are copied out before the next read. It is freed here, after the loop.
  bam1_t* rec = nullptr;
  while (h->bam_read1(rec) > 0) out.push_back(recordBytes(*rec));
  delete rec;
  return out;
}

std::vector<std::string> regionRecords(const std::string& path, int32_t tid, int32_t beg, int32_t end) {
  std::unique_ptr<BAMHandle> h(BAMHandle::open(path, nullptr, true));
  h->getHeader();
  // Declared after the handle, so it is destroyed first, while the handle it came from still
  // exists.
  std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
  fs->fetch(tid, beg, end, 0);
  std::vector<std::string> out;
  for (; fs->current; fs->advance()) out.push_back(recordBytes(*fs->current));
  return out;
}

void compareBAM(const std::string& url, const std::string& local, bool indexed) {
  std::string rh, lh;
  std::vector<std::string> remote = allRecords(url, &rh), here = allRecords(local, &lh);
  EXPECT_EQ(rh, lh) << url;
  ASSERT_EQ(remote.size(), here.size()) << url;
  EXPECT_GT(here.size(), 0u);
  for (size_t i = 0; i < here.size(); ++i) ASSERT_TRUE(remote[i] == here[i]) << url << " record " << i;
  if (!indexed) return;
  // The last region, tid -1, asks for the reads that have no contig. Each region must match at
  // least one local record, so an indexed input needs reads in all four.
  for (auto [tid, beg, end] : {std::tuple<int, int, int>{0, 0, 1000}, {0, 40000, 41000}, {1, 100, 30000}, {-1, 0, 0}}) {
    auto r = regionRecords(url, tid, beg, end), l = regionRecords(local, tid, beg, end);
    EXPECT_GT(l.size(), 0u);
    EXPECT_TRUE(r == l) << url << " region " << tid << ":" << beg << "-" << end;
  }
}

// A sorted BAM of random reads (poorly compressible, so it spans several 1 MiB fills).
std::string makeBam(const bamtest::TempDir& dir, int reads) {
  std::mt19937 rng(42);
  std::ostringstream sam;
  sam << bamtest::kToyHeader;
  const char* bases = "ACGT";
  int pos = 1;
  for (int i = 0; i < reads; ++i) {
    // Steps of 0 to 11 keep positions in rising order within a contig. With 14000 reads, 9333 go
    // to chr1 and end near 51000, so the region 40000-41000 in compareBAM is covered.
    pos += static_cast<int>(rng() % 12);
    const char* contig = i < reads * 2 / 3 ? "chr1" : "chr2";
    if (i == reads * 2 / 3) pos = 1;
    std::string seq(150, 'A'), qual(150, 'I');
    // Qualities run from '#' to 'J', which are printable and never a tab, so they cannot break the
    // SAM line.
    for (int k = 0; k < 150; ++k) seq[k] = bases[rng() % 4], qual[k] = static_cast<char>('#' + rng() % 40);
    sam << "read" << i << "\t0\t" << contig << "\t" << pos << "\t60\t150M\t*\t0\t0\t" << seq << "\t" << qual
        << "\tRG:Z:rg1\n";
  }
  // Reads without a contig come last, as coordinate order requires, and give the tid -1 region its
  // records.
  for (int i = 0; i < 20; ++i) sam << "unplaced" << i << "\t4\t*\t0\t0\t*\t*\t0\t0\tACGTN\t#####\tRG:Z:rg1\n";
  return bamtest::samToBam(dir, "in", sam.str(), true);
}

// Serves several objects by path from one port.
struct Site {
  Site(const std::map<std::string, std::string>& files, SSL_CTX* tls) {
    for (const auto& [path, local] : files) objects[path] = std::make_unique<ObjectServer>(bamtest::readFile(local));
    // The handler keeps a pointer to this Site and looks the path up on each request, so a Site
    // must stay where it was built.
    server = LoopbackServer::http(
        [this](const ReceivedRequest& r, int) {
          auto it = objects.find(r.target);
          return it == objects.end() ? test::httpResponse(404, "Not Found", "") : it->second->answer(r);
        },
        tls);
  }
  // The server is declared after the map and so destroyed before it, while the objects its handler
  // reads still exist.
  std::map<std::string, std::unique_ptr<ObjectServer>> objects;
  std::unique_ptr<LoopbackServer> server;
};

TEST(RemoteBAM, HttpAndHttpsReadWhatTheLocalFileGives) {
  test::ScopedEnv proxy("http_proxy", nullptr), proxy2("HTTP_PROXY", nullptr);
  bamtest::TempDir dir;
  const std::string bam = makeBam(dir, 14000);
  ASSERT_GT(IOHandle::file_size(bam.c_str()), 2 * HTTPFile::kBufferSize);
  test::TestPKI pki;
  // The process-wide client reads the bundle setting at its first TLS connection,
  // which no earlier test makes.
  std::string bundle = dir.file("ca.pem");
  bamtest::writeFile(bundle, pki.caPem());
  test::ScopedEnv ca("GALVORIN_CA_BUNDLE", bundle.c_str());
  Site plain({{"/data/in.bam", bam}, {"/data/in.bam.bai", bam + ".bai"}}, nullptr);
  // The certificate is issued for localhost, so the https URL below must use that host name.
  Site tls({{"/data/in.bam", bam}, {"/data/in.bam.bai", bam + ".bai"}}, pki.serverContext("localhost"));
  for (const std::string& url : {plain.server->url("/data/in.bam"), tls.server->url("/data/in.bam", "https", "localhost")}) {
    SCOPED_TRACE(url);
    compareRandomReads(url, bam, 5);
    compareBGZF(url, bam);
    compareBAM(url, bam, true);
  }
}

TEST(RemoteAcceptance, ServedInputsEqualLocalFiles) {
  const char* list = std::getenv("GALVORIN_REMOTE_ACCEPT");
  if (!list) GTEST_SKIP() << "GALVORIN_REMOTE_ACCEPT not set (run by tests/integration/remote_inputs.sh)";
  // One "<url>\t<local path>" per line (names may hold blanks).
  std::ifstream in(list);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    // A line without a tab is skipped and not counted, so a list with no usable line fails the
    // final check.
    if (tab == std::string::npos) continue;
    const std::string url = line.substr(0, tab), local = line.substr(tab + 1);
    SCOPED_TRACE(url);
    // A fatal assertion inside a helper ends only that helper, so the other comparisons and the
    // remaining URLs still run.
    compareRandomReads(url, local, 100 + n);
    compareBGZF(url, local);
    // Regions are compared only if the local file has its index beside it.
    compareBAM(url, local, std::ifstream(local + ".bai").good());
    ++n;
  }
  EXPECT_GT(n, 0);
}

}  // namespace
}  // namespace galvorin
