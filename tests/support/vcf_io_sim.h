// A seeded call-set simulator for the writer tests: per contig position either a
// variant (REF of 1..4 bases) or a reference site with a GQ and a depth, and a shard
// engine that turns a shard's positions into a temporary file plus its head and tail
// GQ blocks the way the variant-calling engines do (flush before a call, the first
// block held back, the open block handed over at the shard end).
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "readdata/stream/io_handle.h"
#include "readdata/vcf/gvcf_writer.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin::vcfsim {

struct Site {
  bool variant = false;
  int refLength = 1;
  int gq = 0;
  int dp = 0;
  char base = 'A';
};

struct SimContig {
  std::string name;
  std::vector<Site> sites;
};

// GQ values come in runs so that blocks of several positions form; variants never
// start inside an earlier variant's REF.
inline std::vector<SimContig> makeGenome(uint32_t seed, const std::vector<std::pair<std::string, int>>& contigs,
                                         double variantRate = 0.01) {
  std::mt19937 rng(seed);
  std::vector<SimContig> out;
  for (const auto& [name, length] : contigs) {
    SimContig c{name, std::vector<Site>(static_cast<size_t>(length))};
    int gq = 30, dp = 20, covered = 0;
    for (int p = 0; p < length; ++p) {
      Site& s = c.sites[static_cast<size_t>(p)];
      s.base = "ACGT"[rng() % 4];
      if (rng() % 12 == 0) gq = static_cast<int>(rng() % 120);
      if (rng() % 7 == 0) dp = 5 + static_cast<int>(rng() % 40);
      s.gq = gq;
      s.dp = dp;
      if (p >= covered && std::uniform_real_distribution<double>(0, 1)(rng) < variantRate) {
        s.variant = true;
        s.refLength = 1 + static_cast<int>(rng() % 4);
        if (p + s.refLength > length) s.refLength = length - p;
        covered = p + s.refLength;
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

inline VCFHeader makeHeader(const std::vector<SimContig>& genome, const std::vector<std::string>& samples) {
  VCFHeader h;
  for (const SimContig& c : genome) {
    std::string len = std::to_string(c.sites.size());
    h.addLine("contig", c.name.c_str(), "length", len.c_str(), nullptr);
  }
  h.addInfo("END", "1", "Integer", "\"Stop position of the interval\"");
  h.addInfo("DP", "1", "Integer", "\"Depth\"");
  h.addFormat("MIN_DP", "1", "Integer", "\"Minimum depth in the block\"");
  h.addStandardFormat("GT");
  h.addStandardFormat("DP");
  h.addStandardFormat("GQ");
  h.addStandardFormat("PL");
  for (const std::string& s : samples) h.addSample(s.c_str());
  return h;
}

struct SimShard {
  size_t contig;
  int start, end;
};

// Shards of `size` bases (the last of a contig shorter); size <= 0: one per contig.
inline std::vector<SimShard> cut(const std::vector<SimContig>& genome, int size) {
  std::vector<SimShard> out;
  for (size_t c = 0; c < genome.size(); ++c) {
    int len = static_cast<int>(genome[c].sites.size());
    int step = size > 0 ? size : len;
    for (int s = 0; s < len; s += step) out.push_back({c, s, std::min(len, s + step)});
  }
  return out;
}

// Random cut points, at least one shard per contig.
inline std::vector<SimShard> cutRandom(const std::vector<SimContig>& genome, uint32_t seed, int pieces) {
  std::mt19937 rng(seed);
  std::vector<SimShard> out;
  for (size_t c = 0; c < genome.size(); ++c) {
    int len = static_cast<int>(genome[c].sites.size());
    std::vector<int> points{0, len};
    for (int i = 0; i < pieces; ++i) points.push_back(static_cast<int>(rng() % static_cast<unsigned>(len)));
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    for (size_t i = 0; i + 1 < points.size(); ++i) out.push_back({c, points[i], points[i + 1]});
  }
  return out;
}

// Random cuts moved out of every variant's REF span, so that no call straddles an edge.
inline std::vector<SimShard> cutOutsideVariants(const std::vector<SimContig>& genome, uint32_t seed, int pieces) {
  std::vector<SimShard> raw = cutRandom(genome, seed, pieces), out;
  for (const SimShard& s : raw) {
    const SimContig& c = genome[s.contig];
    // Move a cut out of a variant's REF span so no call straddles it.
    int start = s.start;
    if (!out.empty() && out.back().contig == s.contig) start = out.back().end;
    int end = s.end;
    for (int p = std::max(0, end - 4); p < end; ++p)
      if (c.sites[static_cast<size_t>(p)].variant && p + c.sites[static_cast<size_t>(p)].refLength > end)
        end = p + c.sites[static_cast<size_t>(p)].refLength;
    if (end <= start) continue;
    out.push_back({s.contig, start, end});
  }
  return out;
}

constexpr uint32_t kNoBlock = 4294967295u;

class Engine {
 public:
  Engine(VCFWriter* writer, const std::vector<SimContig>& genome, bool gvcf)
      : writer_(writer), genome_(genome), gvcf_(gvcf) {}

  // Writes one shard into `tmp` and returns its result.
  std::unique_ptr<GVCFWriter::Result> run(const SimShard& shard, const std::string& tmp) {
    const SimContig& c = genome_[shard.contig];
    contig_ = c.name;
    writer_->open(tmp.c_str());
    writer_->beginContig(c.name.c_str());
    first_ = GQBlock();
    first_.start = first_.end = kNoBlock;
    block_ = GQBlock();
    for (int p = shard.start; p < shard.end; ++p) {
      const Site& s = c.sites[static_cast<size_t>(p)];
      if (s.variant) {
        call(c, p);
      } else if (gvcf_) {
        addRefSite(static_cast<uint32_t>(p), s);
      }
    }
    if (block_.start < block_.end && block_.isSet() && static_cast<size_t>(shard.end) == c.sites.size()) flush();
    if (first_.start == kNoBlock) {
      if (block_.start < block_.end && block_.isSet()) {
        first_.makeEmpty(block_.start);
      } else {
        first_.makeEmpty(static_cast<uint32_t>(shard.end));
        block_.start = block_.end = static_cast<uint32_t>(shard.end);
      }
    }
    auto result = std::make_unique<GVCFWriter::Result>();
    result->head = std::move(first_);
    result->tail = std::move(block_);
    writer_->endContig(result.get());
    writer_->close();
    return result;
  }

 private:
  static const std::vector<int>& bands() {
    static const std::vector<int> b{1, 5, 10, 20, 30, 40, 50, 60, 70, 80, 90, 99, INT_MAX};
    return b;
  }

  void write(VCFRecord& r, uint32_t start, uint32_t end) {
    static const std::vector<std::string> kSample{"S1"};
    r.write(writer_->output(), kSample);
    writer_->indexRecord(start, end);
  }

  void flush() {
    if (first_.start == kNoBlock) {
      first_ = block_;
    } else {
      VCFRecord r;
      convertGQBlock(r, block_, contig_, "S1");
      write(r, static_cast<uint32_t>(r.pos), static_cast<uint32_t>(r.end));
    }
    block_.makeEmpty(block_.end);
  }

  void call(const SimContig& c, int p) {
    const Site& s = c.sites[static_cast<size_t>(p)];
    if (block_.isSet() && block_.start < block_.end) {
      flush();
    } else if (first_.start == kNoBlock) {
      first_.makeEmpty(static_cast<uint32_t>(p));
    }
    std::string ref;
    for (int k = 0; k < s.refLength; ++k) ref += c.sites[static_cast<size_t>(p + k)].base;
    VCFRecord r;
    r.chrom = c.name;
    r.pos = p;
    r.end = p + s.refLength;
    r.ref = Allele(ref.c_str(), static_cast<int32_t>(ref.size()));
    static const char kAlt[] = "T";
    r.alts.push_back(Allele(kAlt, 1));
    r.qual = 50;
    r.addInfo("DP", s.dp);
    r.addFormat("S1", "GT", "%s", "0/1");
    r.addFormat("S1", "DP", s.dp);
    write(r, static_cast<uint32_t>(p), static_cast<uint32_t>(p + s.refLength));
    // Empty just after the call: start at its end, end at its position.
    block_.makeEmpty(0);
    block_.start = static_cast<uint32_t>(p + s.refLength);
    block_.end = static_cast<uint32_t>(p);
    size_t e = static_cast<size_t>(p + s.refLength);
    block_.refBases.assign(1, e < c.sites.size() ? c.sites[e].base : '.');
  }

  void addRefSite(uint32_t from, const Site& site) {
    const uint32_t to = from + 1;
    uint32_t S = block_.start, E = block_.end;
    if (E < S) {
      if (S >= to) return;
      block_.end = S;
      if (S > from)
        from = S;
      else
        block_.start = from;
      block_.refBases.clear();
    } else {
      if (E >= to) return;
      if (from <= E) {
        from = E;
      } else {
        if (S < E) flush();
        block_.start = from;
      }
    }
    for (uint32_t i = from; i < to; ++i) {
      int gq = std::min(site.gq, 99);
      if (gq < block_.lowGQ || gq >= block_.highGQ) {
        block_.end = i;
        if (block_.start < i) flush();
        const auto& b = bands();
        size_t k = static_cast<size_t>(std::upper_bound(b.begin(), b.end(), gq) - b.begin());
        block_.highGQ = b[k];
        block_.lowGQ = k ? b[k - 1] : 0;
        block_.start = i;
      }
      block_.GQs.push_back(gq);
      block_.DPs.push_back(site.dp);
      int pls[3] = {0, gq, gq * 2 + 3};
      if (block_.minPL.empty()) block_.minPL.assign(3, INT_MAX);
      for (int j = 0; j < 3; ++j) block_.minPL[static_cast<size_t>(j)] = std::min(block_.minPL[static_cast<size_t>(j)], pls[j]);
      block_.refBases.push_back(site.base);
    }
    block_.end = to;
  }

  VCFWriter* writer_;
  const std::vector<SimContig>& genome_;
  bool gvcf_;
  std::string contig_;
  GQBlock first_;
  GQBlock block_;
};

// Writes the genome through `nClones` shard clones over `shards` (clone i takes shards
// i, i + n, ...) and joins them into `output`. Temporary files go to `tmpDir`.
inline void writeSharded(GVCFWriter& main, const std::vector<SimContig>& genome, const std::vector<SimShard>& shards,
                         int nClones, const std::string& tmpDir, bool gvcf, const std::string& output,
                         VCFHeader& header) {
  main.open(output.c_str());
  main.writeHeader(header);
  std::vector<std::unique_ptr<VCFWriter>> clones;
  for (int i = 0; i < nClones; ++i) clones.emplace_back(main.clone());
  for (size_t i = 0; i < shards.size(); ++i) {
    Engine e(clones[i % clones.size()].get(), genome, gvcf);
    std::string tmp = Algo::tempfile(tmpDir, "shard_" + std::to_string(i) + ".vcf" +
                                                 (output.size() > 3 && output.substr(output.size() - 3) == ".gz" ? ".gz" : ""),
                                     0);
    auto result = e.run(shards[i], tmp);
    main.mergeFile(result.get(), tmp.c_str());
    std::remove(tmp.c_str());
  }
  main.close();
}

}  // namespace galvorin::vcfsim

namespace galvorin::vcfsim {

// The whole data of a plain or BGZF (".gz") file.
inline std::string readDecompressed(const std::string& path) {
  std::unique_ptr<IOHandle> in(IOHandle::open_compressed(path.c_str(), "r"));
  std::string text;
  if (!in) return text;
  char buf[65536];
  for (int64_t n; (n = in->read(buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

inline std::vector<std::string> dataLines(const std::string& text) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < text.size()) {
    size_t nl = text.find('\n', p);
    if (nl == std::string::npos) nl = text.size();
    if (text[p] != '#') out.push_back(text.substr(p, nl - p));
    p = nl + 1;
  }
  return out;
}

// [start, end) of a data line: POS - 1 and END (INFO) or POS - 1 + len(REF).
inline std::pair<long, long> span(const std::string& line) {
  std::vector<std::string> cols;
  size_t p = 0;
  for (;;) {
    size_t t = line.find('\t', p);
    cols.push_back(line.substr(p, t == std::string::npos ? std::string::npos : t - p));
    if (t == std::string::npos) break;
    p = t + 1;
  }
  long start = std::stol(cols[1]) - 1;
  long end = start + static_cast<long>(cols[3].size());
  if (cols.size() > 7) {
    const std::string& info = cols[7];
    for (size_t q = info.find("END="); q != std::string::npos; q = info.find("END=", q + 1))
      if (q == 0 || info[q - 1] == ';') {
        end = std::stol(info.substr(q + 4));
        break;
      }
  }
  return {start, end};
}

}  // namespace galvorin::vcfsim
