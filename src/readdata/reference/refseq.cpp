/*
 * Parses a tab-separated transcript table into memory and answers range queries against its exons.
 * load() turns each data line into a transcript, validates it, and files the kept ones under both
 * their contig and their gene; owned_ keeps the objects alive while the two maps hold plain
 * pointers to them. findTranscripts() scans one contig's list, and lookup() reduces those hits to
 * genes. Both read what load() built, so loading has to finish before the first query.
 */
#include "readdata/reference/refseq.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.h"

namespace galvorin {
namespace {

// The highest column read is index 15, so a line with this many columns can be indexed without
// further checks.
constexpr int kColumns = 16;

int toInt(const char* s) { return static_cast<int>(std::strtol(s, nullptr, 10)); }

// Returns the word's position, which must stay equal to its RefSeqCdsStat value: "incmpl" gives 2,
// kCdsIncmpl. An unlisted word gives -1, which makes load() fail.
int cdsStat(const char* s) {
  static const char* const kWords[] = {"none", "unk", "incmpl", "cmpl"};
  for (int i = 0; i < 4; ++i)
    if (std::strcmp(s, kWords[i]) == 0) return i;
  return -1;
}

bool isCoding(int stat) { return stat == kCdsIncmpl || stat == kCdsCmpl; }

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
// getdelim's buffer, grown by getdelim itself and freed once at the end.
struct LineBuffer {
  char* data = nullptr;
  size_t capacity = 0;
  ~LineBuffer() { std::free(data); }
};

}  // namespace

size_t parseIntList(char* text, std::vector<int>& values) {
  values.clear();
  for (char* piece = text;;) {
    char* comma = std::strchr(piece, ',');
    if (comma) *comma = '\0';
    values.push_back(toInt(piece));
    if (!comma) break;
    piece = comma + 1;
  }
  return values.size();
}

bool RefSeqTable::load(const char* path) {
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path, "r"));
  if (!f) {
    const int err = errno;
    std::fprintf(stderr, "Failed to open RefSeq file %s, %s\n", maskCredentials(path).c_str(), std::strerror(err));
    return false;
  }
  LineBuffer buf;
  ssize_t n;
  while ((n = getdelim(&buf.data, &buf.capacity, '\n', f.get())) >= 0) {
    char* raw = buf.data;
    if (raw[0] == '#') continue;
    while (n > 0 && (raw[n - 1] == '\n' || raw[n - 1] == '\r')) raw[--n] = '\0';
    // Copied before the tabs become terminators, so the error messages below can still print the
    // whole line.
    std::string line(raw, static_cast<size_t>(n));

    // These pointers reach into the line buffer, which the next getdelim call overwrites, so
    // anything kept must be copied out.
    std::vector<char*> cols;
    for (char* p = raw;;) {
      cols.push_back(p);
      char* tab = std::strchr(p, '\t');
      if (!tab) break;
      *tab = '\0';
      p = tab + 1;
    }
    if (cols.size() < kColumns) {
      std::fprintf(stderr, "Failed to parse transcripts in RefSeq file %s, expecting at least 16 columns\n", path);
      return false;
    }
    auto t = std::make_unique<RefSeqTranscript>();
    t->name = cols[1];
    t->txStart = toInt(cols[4]);
    t->txEnd = toInt(cols[5]);
    t->cdsStart = toInt(cols[6]);
    t->cdsEnd = toInt(cols[7]);
    t->exonCount = toInt(cols[8]);
    parseIntList(cols[9], t->exonStarts);
    parseIntList(cols[10], t->exonEnds);
    parseIntList(cols[15], t->exonFrames);
    // Drops the extra 0 left by a final comma: with exonCount 2, "10,20," parses as 10, 20, 0 and
    // is cut to 10, 20. A list that is too short stays short and fails the count check below.
    for (auto* list : {&t->exonStarts, &t->exonEnds, &t->exonFrames})
      if (t->exonCount >= 0 && list->size() > static_cast<size_t>(t->exonCount)) list->resize(t->exonCount);
    t->cdsStartStat = cdsStat(cols[13]);
    t->cdsEndStat = cdsStat(cols[14]);
    if (t->cdsStartStat < 0 || t->cdsEndStat < 0) {
      std::fprintf(stderr, "Unknown cds stat descr at line \"%s\" in RefSeq file %s\n", line.c_str(), path);
      return false;
    }
    // A negative count can never match a list (every list has at least one value).
    for (auto* list : {&t->exonStarts, &t->exonEnds, &t->exonFrames}) {
      if (t->exonCount < 0 || list->size() != static_cast<size_t>(t->exonCount)) {
        std::fprintf(stderr,
                     "Exon starts or ends or frames count does not match exonCount at line \"%s\" in RefSeq file %s\n",
                     line.c_str(), path);
        return false;
      }
    }
    // Comes after validation, so a malformed line fails the load even when its transcript is
    // non-coding.
    if (!isCoding(t->cdsStartStat) || !isCoding(t->cdsEndStat) || t->cdsStart == t->cdsEnd) continue;

    // std::map never moves its entries, so the gene pointers, and the contig key's characters used
    // for chrom, survive later inserts.
    auto [git, fresh] = byGene_.try_emplace(cols[12]);
    RefSeqGene& gene = git->second;
    if (fresh) {
      // The new entry is already counted, so ids run 0, 1, 2 in order of first appearance.
      gene.id = static_cast<int>(byGene_.size()) - 1;
      gene.name = cols[12];
    }
    t->gene = &gene;
    gene.transcripts.push_back(t.get());
    auto cit = byContig_.try_emplace(cols[2]).first;
    t->chrom = cit->first.c_str();
    cit->second.push_back(t.get());
    exonCount_ += t->exonCount;
    ++transcriptCount_;
    owned_.push_back(std::move(t));
  }
  // getdelim answers -1 for a read error too (a directory opens fine): not an end.
  if (std::ferror(f.get())) {
    std::fprintf(stderr, "Failed to read RefSeq file %s, %s\n", path, std::strerror(errno));
    return false;
  }
  // The map iterates by gene name; indexing by id restores first-appearance order.
  genes_.assign(byGene_.size(), nullptr);
  for (auto& kv : byGene_) genes_[kv.second.id] = &kv.second;
  return true;
}

bool RefSeqTable::findTranscripts(const char* chrom, int start, int end, std::vector<RefSeqTranscript*>& out) const {
  out.clear();
  auto it = byContig_.find(chrom);
  if (it == byContig_.end()) return false;
  for (RefSeqTranscript* t : it->second) {
    // Ranges are half-open, so a query ending at 100 misses a transcript starting at 100. This
    // test only rules transcripts out: a query inside an intron passes it but matches no exon
    // below.
    if (!(start < t->txEnd && t->txStart < end && t->exonCount > 0)) continue;
    for (int i = 0; i < t->exonCount; ++i) {
      if (t->exonStarts[i] < end && start < t->exonEnds[i]) {
        out.push_back(t);
        break;
      }
    }
  }
  return !out.empty();
}

bool RefSeqTable::lookup(const char* chrom, int start, int end, std::vector<const RefSeqGene*>& genes,
                         bool repeat) const {
  genes.clear();
  std::vector<RefSeqTranscript*> found;
  findTranscripts(chrom, start, end, found);
  for (RefSeqTranscript* t : found) {
    bool seen = false;
    if (!repeat)
      for (const RefSeqGene* g : genes)
        if (g == t->gene) seen = true;
    if (!seen) genes.push_back(t->gene);
  }
  return !genes.empty();
}

}  // namespace galvorin
