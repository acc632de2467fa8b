// Command-line entry for tests/integration/vcfio_peers.sh, which compares our VCF
// writers, reader and sorter with bgzip, tabix, bcftools and an awk + sort oracle.
// Skipped unless GALVORIN_VCFIO_TOOL names a command:
//   vcf-join IN OUT SHARD_SIZE CLONES TMPDIR     shard IN's lines and join them again
//   gvcf-sim OUT SEED CUTS TMPDIR                simulated gVCF (CUTS 0: unsharded; > 0: cuts
//                                                outside calls; < 0: anywhere)
//   split IN MAIN TMPDIR GROUP=s,s...            sites-only MAIN plus group files
//   cache-windows IN WINDOWS THREADS OUT         one clone per thread
//   sort OUT TMPDIR THREADS FAI IN...            external sort in .fai contig order
// Errors are reported as test failures (non-zero exit) with the message.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "algo/algo.h"
#include "base/coop.h"
#include "readdata/stream/io_handle.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_parser.h"
#include "readdata/vcf/vcf_sorter.h"
#include "readdata/vcf/vcf_split_writer.h"
#include "support/vcf_io_sim.h"

namespace galvorin {
namespace {

// Splits on runs of whitespace, so no argument, paths included, can contain a blank.
std::vector<std::string> words(const char* text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

GenomeIndex::Param writerParam() {
  GenomeIndex::Param p;
  p.format = "vcf";
  return p;
}

struct Input {
  VCFHeader header;
  std::vector<std::string> lines;  // data lines with their newline
};

// Loads the header and then all data lines into memory. The header is read first from the same
// handle, which leaves the data lines for the loop.
Input readInput(const std::string& path) {
  Input in;
  std::unique_ptr<IOHandle> h(IOHandle::open_compressed(path.c_str(), "r"));
  if (!h) throw std::runtime_error("cannot open " + path);
  in.header.read(h.get());
  std::string line;
  char buf[65536];
  for (;;) {
    int64_t n = h->read_until(buf, sizeof buf, '\n');
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
    // A line longer than the buffer arrives in pieces, so it is collected until its newline shows
    // up. Only text ended by a newline becomes an entry.
    if (line.back() != '\n') continue;
    in.lines.push_back(line);
    line.clear();
  }
  return in;
}

// Cuts the lines into shards of `size` bases (0: one per contig) and joins them through
// `clones` shard clones of `main`.
void joinLines(VCFWriter& main, const Input& in, long size, int clones, const std::string& tmpDir, bool gvcfResult) {
  std::vector<std::unique_ptr<VCFWriter>> cl;
  for (int i = 0; i < clones; ++i) cl.emplace_back(main.clone());
  size_t i = 0, shard = 0;
  while (i < in.lines.size()) {
    const std::string contig = in.lines[i].substr(0, in.lines[i].find('\t'));
    long first = vcfsim::span(in.lines[i]).first;
    // The start alone picks the shard. With size 5000, starts 4999 and 5000 fall into buckets 0
    // and 1, and a record reaching over the border stays with its start.
    long bucket = size > 0 ? first / size : 0;
    // Clones take turns: with 4 clones, shard 5 goes to clone 1. Each clone is thus reopened for
    // later shards and must carry nothing over. At least one clone is needed for the modulo.
    VCFWriter& w = *cl[shard % cl.size()];
    std::string tmp = Algo::tempfile(tmpDir, "shard.vcf", 0);
    w.open(tmp.c_str());
    w.beginContig(contig.c_str());
    // The tab is part of the comparison so that chr1 doesn't also take the lines of chr10. Lines
    // are taken in input order, and a change of contig or bucket ends the shard.
    while (i < in.lines.size() && in.lines[i].compare(0, contig.size() + 1, contig + "\t") == 0 &&
           (size <= 0 || vcfsim::span(in.lines[i]).first / size == bucket)) {
      const std::string& l = in.lines[i++];
      w.output()->write(l.data(), l.size());
      auto [s, e] = vcfsim::span(l);
      // The line went to the output as raw bytes, so the writer has to be told its span separately
      // for the index.
      w.indexRecord(static_cast<uint32_t>(s), static_cast<uint32_t>(e));
    }
    std::unique_ptr<VCFWriter::Result> r;
    if (gvcfResult) {
      auto g = std::make_unique<GVCFWriter::Result>();
      r = std::move(g);
    } else {
      r = std::make_unique<VCFWriter::Result>();
    }
    // The order matters: endContig fills the result while the shard is open, close completes the
    // file, and only then can main read it by path. Merging straight after each shard keeps the
    // input order.
    w.endContig(r.get());
    w.close();
    if (auto* g = dynamic_cast<GVCFWriter::Result*>(r.get())) {
      g->head.makeEmpty(0);
      g->tail.makeEmpty(0);
    }
    main.mergeFile(r.get(), tmp.c_str());
    std::remove(tmp.c_str());
    ++shard;
  }
}

// Runs the one command named in the environment variable. Each branch checks its own word count
// before it uses further arguments, and a failed ASSERT leaves the function at once.
TEST(VcfIoPeerTool, Command) {
  const char* cmd = std::getenv("GALVORIN_VCFIO_TOOL");
  if (!cmd) GTEST_SKIP() << "driven by tests/integration/vcfio_peers.sh";
  std::vector<std::string> a = words(cmd);
  ASSERT_GE(a.size(), 3u) << cmd;

  if (a[0] == "vcf-join") {
    ASSERT_EQ(a.size(), 6u);
    Input in = readInput(a[1]);
    VCFWriter main("Join", writerParam());
    main.open(a[2].c_str());
    main.writeHeader(in.header);
    joinLines(main, in, std::atol(a[3].c_str()), std::atoi(a[4].c_str()), a[5], false);
    main.close();
  } else if (a[0] == "rewrite") {
    // Every data line parsed into the record model and written again.
    ASSERT_EQ(a.size(), 3u);
    Input in = readInput(a[1]);
    std::unique_ptr<IOHandle> out(IOHandle::open_compressed(a[2].c_str(), "w"));
    ASSERT_TRUE(out);
    in.header.write(out.get());
    for (std::string& l : in.lines) {
      if (!l.empty() && l.back() == '\n') l.pop_back();
      // The parser takes mutable, NUL-terminated text, so each line gets its own buffer, without
      // the newline. The buffer lives until the record has been written.
      std::vector<char> text(l.begin(), l.end());
      text.push_back('\0');
      VCFCache::Event ev;
      ASSERT_EQ(ev.parse(text.data()), 0) << l;
      VCFRecord r;
      parseVcfRecord(ev, in.header, r);
      r.write(out.get(), in.header.samples);
    }
    // The result of close is checked so that an error in the final write fails the command too.
    ASSERT_EQ(out->close(), 0);
  } else if (a[0] == "gvcf-sim") {
    ASSERT_EQ(a.size(), 5u);
    auto genome = vcfsim::makeGenome(static_cast<uint32_t>(std::atoi(a[2].c_str())),
                                     {{"chr1", 150000}, {"chr2", 60000}, {"chrM", 16569}});
    VCFHeader header = vcfsim::makeHeader(genome, {"S1"});
    int cuts = std::atoi(a[3].c_str());
    // The sign selects the way of cutting and the magnitude the amount: 5 calls cutOutsideVariants
    // with 5, -5 calls cutRandom with 5, and 0 leaves the genome unsharded.
    auto shards = cuts > 0   ? vcfsim::cutOutsideVariants(genome, 99, cuts)
                  : cuts < 0 ? vcfsim::cutRandom(genome, 99, -cuts)
                             : vcfsim::cut(genome, 0);
    GVCFWriter main("GVCF", writerParam());
    vcfsim::writeSharded(main, genome, shards, 8, a[4], true, a[1], header);
  } else if (a[0] == "split") {
    ASSERT_GE(a.size(), 5u);
    Input in = readInput(a[1]);
    std::map<std::string, std::vector<int>> groups;
    for (size_t k = 4; k < a.size(); ++k) {
      size_t eq = a[k].find('=');
      ASSERT_NE(eq, std::string::npos) << a[k];
      // An argument such as trio=0,2 adds 0 and 2 to the group trio. Naming a group twice extends
      // its list.
      std::vector<int>& g = groups[a[k].substr(0, eq)];
      std::stringstream list(a[k].substr(eq + 1));
      for (std::string n; std::getline(list, n, ',');) g.push_back(std::atoi(n.c_str()));
    }
    VCFSplitWriter main("Split", writerParam());
    main.open(a[2].c_str(), groups);
    // RECID has to be declared before writeHeader, or the written header would lack it.
    in.header.addInfo("RECID", "1", "Integer", "\"Record id of the split outputs\"");
    main.writeHeader(in.header);
    joinLines(main, in, 5000, 4, a[3], false);
    main.close();
  } else if (a[0] == "cache-windows") {
    ASSERT_EQ(a.size(), 5u);
    struct Window {
      std::string contig;
      Locus start, end;
    };
    std::vector<Window> windows;
    std::ifstream wf(a[2]);
    for (Window w; wf >> w.contig >> w.start >> w.end;) windows.push_back(w);
    const int threads = std::atoi(a[3].c_str());
    VCFCache parent(a[1].c_str(), GenomeIndex::Param());
    std::vector<std::unique_ptr<VCFCache>> clones;
    // All clones are made here, before any thread starts, so no thread touches parent directly.
    for (int t = 0; t < threads; ++t) clones.push_back(parent.clone());
    // Both vectors get their full size up front. Each thread then writes only its own slots, so no
    // lock is needed and nothing is reallocated meanwhile.
    std::vector<std::string> answers(windows.size());
    std::vector<std::string> errors(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      // t is captured by value because the loop changes it while threads run; the rest is shared
      // by reference.
      pool.emplace_back([&, t] {
        // An exception leaving a thread function would end the whole process, so its message is
        // kept for the main thread.
        try {
          VCFCache& c = *clones[static_cast<size_t>(t)];
          std::string contig;
          // Windows are dealt out in strides: with 4 threads, thread 1 handles windows 1, 5, 9 and
          // so on.
          for (size_t i = static_cast<size_t>(t); i < windows.size(); i += static_cast<size_t>(threads)) {
            const Window& w = windows[i];
            // The contig is set only when it changes, so neighbouring windows on one contig reuse
            // the clone's state.
            if (w.contig != contig) c.setContig(w.contig.c_str());
            contig = w.contig;
            c.fetch(w.start, w.end);
            std::vector<const VCFCache::Event*> ev;
            c.getEvents(w.start, w.end, ev);
            std::string& out = answers[i];
            // Starts are zero-based in the cache and are printed as POS, so 99 becomes 100. A
            // window without events keeps an empty answer.
            for (const auto* e : ev) out += (out.empty() ? "" : ",") + std::to_string(e->start + 1);
          }
        } catch (const std::exception& e) {
          errors[static_cast<size_t>(t)] = e.what();
        }
      });
    }
    // Joining comes before the ASSERT, which may return early; destroying a thread that is still
    // joinable would terminate the process.
    for (auto& th : pool) th.join();
    for (const std::string& e : errors) ASSERT_EQ(e, "");
    clones.clear();
    std::ofstream out(a[4]);
    for (size_t i = 0; i < windows.size(); ++i) out << i << "\t" << answers[i] << "\n";
  } else if (a[0] == "sort") {
    ASSERT_GE(a.size(), 6u);
    std::vector<std::string> names;
    std::vector<Contig> contigs;
    std::ifstream fai(a[4]);
    for (std::string line; std::getline(fai, line);) names.push_back(line);
    for (std::string& n : names) {
      std::string name = n.substr(0, n.find('\t'));
      // atol stops at the tab after the length, so the later .fai columns are ignored. The length
      // must be read before n is cut down to the name.
      long len = std::atol(n.c_str() + n.find('\t') + 1);
      n = name;
      contigs.push_back(makeContig(nullptr, static_cast<int32_t>(len)));
    }
    // The contigs point into these strings, so the pointers are set once the names are final.
    // names must stay unchanged for as long as contigs is used.
    for (size_t i = 0; i < names.size(); ++i) contigs[i].name = names[i].c_str();
    thread_coop coop;
    const int threads = std::atoi(a[3].c_str());
    if (threads > 0) coop.start_workers(threads);
    std::vector<std::string> inputs(a.begin() + 5, a.end());
    VCFHeader header;
    for (const Contig& c : contigs) {
      std::string len = std::to_string(contigLength(c));
      header.addLine("contig", c.name, "length", len.c_str(), nullptr);
    }
    std::string error;
    // Chunk limits from the environment make thousands of chunks cheap to test.
    const char* records = std::getenv("GALVORIN_SORT_CHUNK_RECORDS");
    const char* bytes = std::getenv("GALVORIN_SORT_CHUNK_BYTES");
    // Errors are stored instead of asserted here, so that the workers are stopped and joined
    // before the test can return.
    try {
      if (!records && !bytes) {
        sortVcfFiles("Sort", &contigs, inputs, a[1].c_str(), a[2] == "-" ? "" : a[2], &header,
                     threads > 0 ? &coop : nullptr);
      } else {
        // Either limit may be set alone: without a record limit 1000000 is used, and without a
        // byte limit the sorter keeps its own chunkBytes.
        VcfSorter sorter("Sort", &contigs, a[1], records ? std::atoi(records) : 1000000, 256);
        if (bytes) sorter.chunkBytes = static_cast<size_t>(std::atoll(bytes));
        sorter.setHeader(header);
        // "-" stands for no temporary directory and is passed on as an empty string. These
        // settings are made before the first addFile, and finish comes after the last one.
        sorter.tempDir = a[2] == "-" ? "" : a[2];
        sorter.coop = threads > 0 ? &coop : nullptr;
        for (const std::string& p : inputs) sorter.addFile(p.c_str());
        sorter.finish();
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
    coop.stop();
    coop.join_workers();
    ASSERT_EQ(error, "");
  } else {
    FAIL() << "unknown command " << a[0];
  }
}

}  // namespace
}  // namespace galvorin
