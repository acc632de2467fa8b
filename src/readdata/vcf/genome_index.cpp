#include "readdata/vcf/genome_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <cstring>

#include "readdata/vcf/linear_index.h"
#include "readdata/vcf/tabix.h"

namespace galvorin {
namespace {

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

void mergeChunks(std::vector<Chunk>& chunks, int shift) {
  if (chunks.empty()) return;
  std::sort(chunks.begin(), chunks.end(),
            [](const Chunk& a, const Chunk& b) { return a.begin != b.begin ? a.begin < b.begin : a.end < b.end; });
  size_t out = 0;
  for (size_t i = 1; i < chunks.size(); ++i) {
    Chunk& last = chunks[out];
    if ((last.end >> shift) >= (chunks[i].begin >> shift))
      last.end = std::max(last.end, chunks[i].end);
    else
      chunks[++out] = chunks[i];
  }
  chunks.resize(out + 1);
}

off_t translateOffset(const BlockMap& map, off_t x, off_t emptyShift) {
  if (map.empty()) return x + emptyShift;
  auto it = map.upper_bound(x);
  if (it != map.begin()) --it;
  return x + (it->second - it->first);
}

bool hasGzExtension(const char* path) {
  const char* base = std::strrchr(path, '/');
  base = base ? base + 1 : path;
  const char* ext = std::strrchr(base, '.');
  return ext && std::strcmp(ext + 1, "gz") == 0;
}

GenomeIndex::GenomeIndex(const Param& param)
    : format(param.format), partial(param.partial), gvcf(param.gvcf), lazy(param.lazy) {}

GenomeIndex::~GenomeIndex() {
  for (auto& kv : contigIndices) delete kv.second;
}

GenomeIndex* GenomeIndex::create(const char* path, const Param& param) {
  std::string p(path);
  if (fileExists(p + ".idx")) return new LinearIndex(param);
  if (fileExists(p + ".tbi")) return new Tabix(param);
  return createForWriting(path, param);
}

GenomeIndex* GenomeIndex::createForWriting(const char* path, const Param& param) {
  if (hasGzExtension(path)) return new Tabix(param);
  return new LinearIndex(param);
}

bool GenomeIndex::save(const char* path) {
  if (!saveAs(path, path, std::string(path) + indexSuffix())) return false;
  // Readers take an ".idx" first: one left from an earlier write of this path, or a
  // ".tbi" beside a rewritten plain file, would describe other bytes.
  const std::string stale = std::string(path) + staleIndexSuffix();
  ::unlink(stale.c_str());
  return true;
}

const char* GenomeIndex::staleIndexSuffix() const {
  return std::strcmp(indexSuffix(), ".tbi") == 0 ? ".idx" : ".tbi";
}

GenomeIndex::ContigIndex* GenomeIndex::contigIndex(const char* contig) {
  auto it = contigIndices.find(contig);
  return it == contigIndices.end() ? nullptr : it->second;
}

std::map<std::string, GenomeIndex::ContigIndex*>::iterator GenomeIndex::listContig(const std::string& name) {
  auto [it, inserted] = contigIndices.emplace(name, nullptr);
  if (inserted) contigs.push_back(makeContig(it->first.c_str(), 0));
  return it;
}

void GenomeIndex::setContigs(const std::vector<Contig>& list) {
  contigs.clear();
  contigs.reserve(list.size());
  for (const Contig& c : list) {
    auto it = contigIndices.emplace(c.name, nullptr).first;
    Contig copy = c;
    copy.name = it->first.c_str();
    contigs.push_back(copy);
  }
}

bool GenomeIndex::hasPiece(const std::string& name) const {
  auto it = contigIndices.find(name);
  return it != contigIndices.end() && it->second;
}

void GenomeIndex::addContigIndex(ContigIndex* piece) {
  auto it = listContig(piece->name);
  if (it->second) throw std::logic_error("!pib.first->second: second piece for contig " + piece->name);
  it->second = piece;
  recordCount += static_cast<uint32_t>(piece->count);
}

}  // namespace galvorin
