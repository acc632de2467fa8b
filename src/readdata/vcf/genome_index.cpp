/*
 * Picks the index kind for a path, keeps the contig list with the pieces it owns, and supplies the
 * chunk and offset arithmetic. addContigIndex enters a piece and lists its contig when the name is
 * new, which isListed finds out through a hash table brought up to date on demand. setContigs
 * swaps the list and drops that table. save leaves the writing to the kind's saveAs and then
 * removes the other kind's index.
 */
#include "readdata/vcf/genome_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <cstring>
#include <functional>
#include <string_view>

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
  // Compacts in place: out is the last chunk kept and never passes i. With shift 16, [0x10000,
  // 0x20010) and [0x20400, 0x30000) meet in block 2 and become [0x10000, 0x30000).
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
  // upper_bound gives the first key above x, so the entry wanted is one back. With {100: 500, 200:
  // 650}, 150 uses the shift 400 and gives 550; 50 has no earlier entry, uses the same shift and
  // gives 450.
  auto it = map.upper_bound(x);
  if (it != map.begin()) --it;
  return x + (it->second - it->first);
}

bool hasGzExtension(const char* path) {
  // The directory part is cut off first, so "dir.gz/file" does not count.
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

const char* GenomeIndex::storeName(const std::string& name) {
  const size_t need = name.size() + 1;
  if (need > blockLeft_) {
    // A name longer than a block gets a block of its own size; what was left of the previous block
    // stays unused.
    const size_t size = std::max<size_t>(need, 64 * 1024);
    nameBlocks_.emplace_back(new char[size]);
    blockFree_ = nameBlocks_.back().get();
    blockLeft_ = size;
  }
  char* at = blockFree_;
  std::memcpy(at, name.c_str(), need);
  blockFree_ += need;
  blockLeft_ -= need;
  return at;
}

bool GenomeIndex::isListed(const std::string& name) {
  auto hash = [](const char* text) { return std::hash<std::string_view>()(std::string_view(text)); };
  auto insert = [&](size_t k) {
    // The table size is a power of two, so the mask replaces a modulo.
    const size_t mask = listedSlots_.size() - 1;
    for (size_t h = hash(contigs[k].name) & mask;; h = (h + 1) & mask) {
      uint32_t& s = listedSlots_[h];
      if (s == 0) {
        s = static_cast<uint32_t>(k + 1);
        return;
      }
      // A repeated name keeps the slot of its first position.
      if (std::strcmp(contigs[s - 1].name, contigs[k].name) == 0) return;
    }
  };
  // Contigs appended since the last look join the table, which stays at most half full.
  if (listedCovered_ > contigs.size()) listedCovered_ = 0, listedSlots_.clear();
  if (listedCovered_ < contigs.size()) {
    // Nine contigs need 18 slots, so a table of 16 is replaced by one of 32 and refilled from
    // position 0.
    if (contigs.size() * 2 > listedSlots_.size()) {
      size_t size = 16;
      while (size < contigs.size() * 2) size *= 2;
      listedSlots_.assign(size, 0);
      listedCovered_ = 0;
    }
    for (; listedCovered_ < contigs.size(); ++listedCovered_) insert(listedCovered_);
  }
  // Without slots the mask below would wrap around.
  if (listedSlots_.empty()) return false;
  const size_t mask = listedSlots_.size() - 1;
  for (size_t h = hash(name.c_str()) & mask;; h = (h + 1) & mask) {
    const uint32_t s = listedSlots_[h];
    // Half the slots or more are empty, so the probe always ends.
    if (s == 0) return false;
    if (name == contigs[s - 1].name) return true;
  }
}

void GenomeIndex::listContig(const std::string& name) {
  if (!isListed(name)) contigs.push_back(makeContig(storeName(name), 0));
}

void GenomeIndex::setContigs(const std::vector<Contig>& list, std::shared_ptr<const void> names) {
  // The new list may be this index's own (a copy of `contigs`): its names stay valid,
  // as the stores only grow.
  std::vector<Contig> fresh;
  fresh.reserve(list.size());
  for (const Contig& c : list) {
    Contig copy = c;
    if (!names) copy.name = storeName(c.name ? c.name : "");
    fresh.push_back(copy);
  }
  if (names) nameOwners_.push_back(std::move(names));
  contigs = std::move(fresh);
  // The slots hold positions in the old list.
  listedSlots_.clear();
  listedCovered_ = 0;
}

bool GenomeIndex::hasPiece(const std::string& name) const {
  auto it = contigIndices.find(name);
  return it != contigIndices.end() && it->second;
}

void GenomeIndex::addContigIndex(ContigIndex* piece) {
  auto [it, inserted] = contigIndices.emplace(piece->name, piece);
  // On a duplicate the earlier piece stays and the new one still belongs to the caller.
  if (!inserted) throw std::logic_error("!pib.first->second: second piece for contig " + piece->name);
  listContig(piece->name);
  recordCount += static_cast<uint32_t>(piece->count);
}

}  // namespace galvorin
