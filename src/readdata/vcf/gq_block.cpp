/*
 * Trims, joins, stores and prints blocks of consecutive reference positions whose depths and
 * qualities are kept as runs. A block is filled from a temporary line by readGQBlock or from a
 * printed record by parseGQBlock. mergeGQBlock then settles where two neighbours meet, using
 * cutFront, truncateAt, join and handOver, which change the bounds together with the lists. The
 * result goes back to a temporary line through writeGQBlock, or out as a record through
 * convertGQBlock or formatGQBlock. Writer and reader of the temporary line must agree on field
 * order, and the two record printers on every column.
 */
#include "readdata/vcf/gq_block.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "base/error_catalog.h"
#include "readdata/stream/io_handle.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {
namespace {

// One byte, or -1 at the end of the data or on a stream error.
int getByte(IOHandle* in) {
  unsigned char c;
  // Going through unsigned char makes a 0xFF byte come back as 255, distinct from -1.
  return in->read(&c, 1) == 1 ? c : -1;
}

void appendInt(std::string& s, int v) {
  char num[16];
  int n = std::snprintf(num, sizeof num, "%d", v);
  s.append(num, static_cast<size_t>(n));
}

void appendRuns(std::string& s, const RunList& list) {
  bool first = true;
  for (const RunList::Run& r : list.runs()) {
    if (!first) s += '+';
    first = false;
    appendInt(s, r.value);
    if (r.count > 1) {
      s += 'x';
      appendInt(s, static_cast<int>(r.count));
    }
  }
}

// Keeps empty fields: "a::b" gives three entries and "" gives one empty entry, so the result has
// at least one element.
std::vector<std::string> split(const char* text, char sep) {
  std::vector<std::string> out;
  const char* p = text;
  for (;;) {
    const char* q = std::strchr(p, sep);
    if (!q) {
      out.emplace_back(p);
      return out;
    }
    out.emplace_back(p, static_cast<size_t>(q - p));
    p = q + 1;
  }
}

// Moves the start forward by k positions and leaves the end alone. The callers pass a k below the
// block's length, so at least one position remains.
void cutFront(GQBlock& b, uint32_t k) {
  b.GQs.eraseFront(k);
  b.DPs.eraseFront(k);
  // The held bases may cover only the front of the block, so k can exceed their number; erasing
  // past their end would be undefined.
  b.refBases.erase(b.refBases.begin(), b.refBases.begin() + std::min<size_t>(k, b.refBases.size()));
  b.start += k;
}

void truncateAt(GQBlock& b, uint32_t e) {
  // Needs e >= b.start: the subtraction is unsigned and would otherwise wrap to a huge length that
  // trims nothing.
  size_t n = e - b.start;
  b.GQs.truncate(std::min(n, b.GQs.size()));
  b.DPs.truncate(std::min(n, b.DPs.size()));
  if (b.refBases.size() > n) b.refBases.resize(n);
  b.end = e;
}

// b2 takes b1's content; b1 is left empty at b2's former end.
void handOver(GQBlock& b1, GQBlock& b2) {
  // Saved first because b2.end is overwritten below, while b1 has to end up at the old value.
  uint32_t formerEnd = b2.end;
  b2.lowGQ = b1.lowGQ;
  b2.highGQ = b1.highGQ;
  b2.start = b1.start;
  b2.end = b1.end;
  b2.minPL.swap(b1.minPL);
  b2.GQs.swap(b1.GQs);
  b2.DPs.swap(b1.DPs);
  b2.refBases.swap(b1.refBases);
  b1.makeEmpty(formerEnd);
}

// Extends b1 by the part of b2 it does not cover yet; needs b2.start <= b1.end <= b2.end. With b1
// = [100,110) and b2 = [105,120), from is 5, so b2's entries 5 to 14 are added and b1 becomes
// [100,120). Positions in the overlap keep b1's values.
void join(GQBlock& b1, const GQBlock& b2) {
  if (b1.minPL.size() != b2.minPL.size())
    throw std::runtime_error(formatError("GQ blocks at %u and %u have PL lists of different length (%zu and %zu)\n",
                                         b1.start + 1, b2.start + 1, b1.minPL.size(), b2.minPL.size()));
  size_t from = b1.end - b2.start;
  // The length before the extension: appendBases compares it with the bases b1 holds and adds none
  // if they stop short, since a gap would shift later bases to wrong positions.
  const size_t held = b1.size();
  b1.GQs.appendFrom(b2.GQs, std::min(from, b2.GQs.size()));
  b1.DPs.appendFrom(b2.DPs, std::min(from, b2.DPs.size()));
  if (from < b2.refBases.size()) b1.appendBases(held, b2.refBases.data() + from, b2.refBases.size() - from);
  for (size_t i = 0; i < b1.minPL.size(); ++i) b1.minPL[i] = std::min(b1.minPL[i], b2.minPL[i]);
  b1.end = b2.end;
}

}  // namespace

// Skips whole runs first, then part of one. For 10x2+11x3 and from = 3, the first run uses up 2,
// leaving skip = 1, and 11x2 is appended. A from at or past the end appends nothing.
void RunList::appendFrom(const RunList& other, size_t from) {
  size_t skip = from;
  for (const Run& r : other.runs_) {
    if (skip >= r.count) {
      skip -= r.count;
      continue;
    }
    append(r.value, r.count - skip);
    skip = 0;
  }
}

void RunList::truncate(size_t n) {
  if (n >= size_) return;
  // The early return guarantees n < size_, so the loop stops at a run reaching past n and never
  // leaves the vector. For 10x2+11x3 and n = 3 it stops at the second run with kept = 2, and that
  // run is cut to 11x1.
  size_t kept = 0, k = 0;
  while (kept + runs_[k].count <= n) kept += runs_[k++].count;
  if (kept < n) {
    runs_[k].count = static_cast<uint32_t>(n - kept);
    ++k;
  }
  runs_.resize(k);
  size_ = n;
}

void RunList::eraseFront(size_t n) {
  if (n >= size_) {
    clear();
    return;
  }
  size_t k = 0, dropped = 0;
  while (dropped + runs_[k].count <= n) dropped += runs_[k++].count;
  // The loop has passed every run ending at or before n, so this count stays above zero and no
  // empty run is left behind.
  runs_[k].count -= static_cast<uint32_t>(n - dropped);
  runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(k));
  size_ -= n;
}

int32_t RunList::at(size_t i) const {
  for (const Run& r : runs_) {
    if (i < r.count) return r.value;
    i -= r.count;
  }
  throw std::out_of_range("RunList::at");
}

// The least value needs one scan, and a single run needs no sort. Otherwise the runs are sorted by
// value and their counts walked: for 9x2+5x3, k = 2 gives 5 and k = 3 gives 9. An empty list
// throws.
int32_t RunList::nthSmallest(size_t k) const {
  if (k == 0 && !runs_.empty()) {
    int32_t least = runs_.front().value;
    for (const Run& r : runs_) least = std::min(least, r.value);
    return least;
  }
  // Most blocks of a gVCF are a base or a few long: one depth.
  if (runs_.size() == 1 && k < size_) return runs_.front().value;
  // Every block record asks for its median depth: the sorted copy keeps its storage.
  thread_local std::vector<Run> sorted;
  sorted.assign(runs_.begin(), runs_.end());
  std::sort(sorted.begin(), sorted.end(), [](const Run& a, const Run& b) { return a.value < b.value; });
  for (const Run& r : sorted) {
    if (k < r.count) return r.value;
    k -= r.count;
  }
  throw std::out_of_range("RunList::nthSmallest");
}

std::vector<int32_t> RunList::values() const {
  std::vector<int32_t> out;
  out.reserve(size_);
  for (const Run& r : runs_) out.insert(out.end(), r.count, r.value);
  return out;
}

bool RunList::operator==(const RunList& o) const {
  if (size_ != o.size_ || runs_.size() != o.runs_.size()) return false;
  for (size_t i = 0; i < runs_.size(); ++i)
    if (runs_[i].value != o.runs_[i].value || runs_[i].count != o.runs_[i].count) return false;
  return true;
}

void PrintTo(const RunList& list, std::ostream* os) {
  *os << "{";
  bool first = true;
  for (const RunList::Run& r : list.runs()) {
    *os << (first ? "" : ", ") << r.value;
    if (r.count > 1) *os << " x" << r.count;
    first = false;
  }
  *os << "}";
}

void GQBlock::appendBases(size_t held, size_t n, char base) {
  // Bases are matched to positions by index alone, so a block already missing bases must not get
  // later ones. The second test also keeps the subtraction below from wrapping.
  if (refBases.size() != held || held >= kHeldBases) return;
  refBases.insert(refBases.end(), std::min(n, kHeldBases - held), base);
}

void GQBlock::appendBases(size_t held, const char* bases, size_t n) {
  if (refBases.size() != held || held >= kHeldBases) return;
  refBases.insert(refBases.end(), bases, bases + std::min(n, kHeldBases - held));
}

void GQBlock::makeEmpty(uint32_t at) {
  lowGQ = highGQ = -1;
  start = end = at;
  minPL.clear();
  GQs.clear();
  DPs.clear();
  refBases.clear();
}

bool writeGQBlock(IOHandle* out, const GQBlock& block, const char* contig) {
  // An unset block counts as written unless the stream already has an error.
  if (!block.isSet()) return out->error() == 0;
  std::string line;
  char head[64];
  std::snprintf(head, sizeof head, "#FGQB\t%d\t%d\t%d\t", static_cast<int>(block.end - block.start), block.lowGQ,
                block.highGQ);
  line += head;
  line += contig;
  std::snprintf(head, sizeof head, "\t%u\t", block.start + 1);
  line += head;
  for (size_t i = 0; i < block.refBases.size();) {
    size_t j = i + 1;
    while (j < block.refBases.size() && block.refBases[j] == block.refBases[i]) ++j;
    line += block.refBases[i];
    if (j - i > 1) appendInt(line, static_cast<int>(j - i - 1));
    i = j;
  }
  // Positions past the held bases.
  if (block.refBases.size() < block.size()) {
    line += '.';
    // With 65536 bases held in a block of 70000 positions, rest is 4464 and ".4463" is printed.
    const size_t rest = block.size() - block.refBases.size();
    if (rest > 1) appendInt(line, static_cast<int>(rest - 1));
  }
  line += '\t';
  appendRuns(line, block.DPs);
  line += '\t';
  appendRuns(line, block.GQs);
  line += '\t';
  for (size_t i = 0; i < block.minPL.size(); ++i) {
    if (i) line += ',';
    appendInt(line, block.minPL[i]);
  }
  line += '\n';
  out->write(line.data(), line.size());
  return out->error() == 0;
}

// Leaves the first byte after the number in lookahead, so callers check the separator there: "12"
// and a tab returns 12 with the tab pending. A field without digits reads as 0.
int readInteger(IOHandle* in, int& lookahead) {
  if (lookahead == 0) lookahead = getByte(in);
  int sign = 1;
  if (lookahead == '-' || lookahead == '+' || lookahead == 0) {
    if (lookahead == '-') sign = -1;
    lookahead = getByte(in);
  }
  int64_t value = 0;
  while (lookahead >= '0' && lookahead <= '9') {
    value = value * 10 + (lookahead - '0');
    if (value > INT_MAX) value = INT_MAX;  // saturate rather than wrap on garbage
    // Digits are still consumed after saturation, so the separator is found where the field really
    // ends.
    lookahead = getByte(in);
  }
  return static_cast<int>(sign * value);
}

bool readRunLengths(IOHandle* in, size_t count, RunList& list) {
  list.clear();
  int la = getByte(in);
  while (la != '\t' && la != -1) {
    int value = readInteger(in, la);
    int n = 1;
    if (la == 'x') {
      // Clears the pending 'x' so that readInteger fetches the first digit of the count.
      la = 0;
      n = readInteger(in, la);
    }
    // Checked before appending, so the list never outgrows count and the subtraction cannot wrap.
    // With count 5, "10x2+11x3" fits, while "10x2+11x4" fails at its second run.
    if (n < 0 || static_cast<size_t>(n) > count - list.size()) return false;
    list.append(value, static_cast<size_t>(n));
    if (la != '+') break;
    la = getByte(in);
  }
  return la == '\t' && list.size() == count;
}

// The incoming size is the expected number of entries; on failure the list keeps its old content.
bool readRunLengths(IOHandle* in, std::vector<int>& list) {
  RunList runs;
  if (!readRunLengths(in, list.size(), runs)) return false;
  list = runs.values();
  return true;
}

bool readGQBlock(GQBlock& block, IOHandle* in, char* contig, int contigCapacity) {
  int64_t mark = in->seek(0, SEEK_CUR);
  char tag[6];
  int64_t n = in->read_until(tag, sizeof tag, '\t');
  if (n != 6 || std::memcmp(tag, "#FGQB\t", 6) != 0) {
    if (n > 0) in->seek(mark, SEEK_SET);
    block.makeEmpty(block.end);
    if (contigCapacity > 0) contig[0] = '\0';
    return true;
  }
  int la = 0;
  int length = readInteger(in, la);
  if (la != '\t' || length < 0) return false;
  la = 0;
  // Fields go straight into the block as they are read, so after a false return it may mix new and
  // old values and must not be used.
  block.lowGQ = readInteger(in, la);
  if (la != '\t') return false;
  la = 0;
  block.highGQ = readInteger(in, la);
  if (la != '\t') return false;
  int used = 0;
  for (;;) {
    int c = getByte(in);
    if (c == -1) return false;
    if (c == '\t') break;
    // One byte is reserved for the terminator: a capacity of 4 takes names of up to 3 bytes.
    if (used >= contigCapacity - 1) return false;
    contig[used++] = static_cast<char>(c);
  }
  contig[used] = '\0';
  la = 0;
  int pos = readInteger(in, la);
  if (la != '\t' || pos < 1) return false;
  block.start = static_cast<uint32_t>(pos - 1);
  // Both terms are below 2^31, so the sum fits in 32 bits.
  block.end = block.start + static_cast<uint32_t>(length);
  const size_t len = static_cast<size_t>(length);
  // The base runs are checked against the length before anything is sized by it, so
  // that a damaged length cannot allocate far beyond what the line describes.
  std::vector<std::pair<char, size_t>> baseRuns;
  size_t stored = 0;
  int c = getByte(in);
  while (c != '\t') {
    if (c == -1) return false;
    char base = static_cast<char>(c);
    la = getByte(in);
    int extra = 0;
    // A byte that is not a digit is already the next base or the closing tab. "A2CG" gives runs of
    // 3, 1 and 1, five positions in all.
    if (la >= '0' && la <= '9') extra = readInteger(in, la);
    if (la == -1) return false;
    size_t run = static_cast<size_t>(extra) + 1;
    if (run > len - stored) return false;
    baseRuns.emplace_back(base, run);
    stored += run;
    c = la;
  }
  if (stored != len) return false;
  block.refBases.clear();
  size_t held = 0;
  for (const auto& [base, run] : baseRuns) {
    // held counts every decoded position, so runs beyond the cap are dropped without disturbing
    // the count.
    block.appendBases(held, run, base);
    held += run;
  }
  if (!readRunLengths(in, len, block.DPs) || !readRunLengths(in, len, block.GQs)) return false;
  block.minPL.clear();
  c = getByte(in);
  // An empty PL list has to be caught here, because readInteger would turn the missing number into
  // a 0 entry.
  if (c == '\n') return true;
  if (c == -1) return false;
  la = c;
  for (;;) {
    block.minPL.push_back(readInteger(in, la));
    if (la != ',') break;
    la = 0;
  }
  return la == '\n';
}

void parseGQBlock(GQBlock& gqblk, const char* keys, const char* values) {
  std::vector<std::string> k = split(keys, ':');
  std::vector<std::string> v = split(values, ':');
  if (k.size() != v.size())
    throw std::runtime_error(
        formatError("gVCF block record has FORMAT %s but sample values %s (counts differ)\n", keys, values));
  const size_t n = gqblk.end - gqblk.start;
  for (size_t i = 0; i < k.size(); ++i) {
    if (k[i] == "DP") {
      // A record has one DP and one GQ for the whole block, so each position gets that same value.
      // Keys other than DP, GQ and PL are ignored.
      gqblk.DPs.assign(n, static_cast<int32_t>(std::strtol(v[i].c_str(), nullptr, 10)));
    } else if (k[i] == "GQ") {
      gqblk.GQs.assign(n, static_cast<int32_t>(std::strtol(v[i].c_str(), nullptr, 10)));
    } else if (k[i] == "PL") {
      gqblk.minPL.clear();
      for (const std::string& pl : split(v[i].c_str(), ','))
        gqblk.minPL.push_back(static_cast<int32_t>(std::strtol(pl.c_str(), nullptr, 10)));
    }
  }
  // A range of zero length ends here too, since assigning no entries leaves the lists empty.
  if (gqblk.DPs.empty() || gqblk.GQs.empty())
    throw std::runtime_error(formatError("gVCF block record without DP or GQ (FORMAT %s, values %s)\n", keys, values));
  // The record does not carry the bases of the later positions, so '.' stands for all of them;
  // formatGQBlock prints a leading '.' as N.
  gqblk.refBases.assign(std::min(n, GQBlock::kHeldBases), '.');
  // The band is not in the record either. With lowGQ set to the GQ itself, mergeGQBlock joins this
  // block only with one whose lowGQ equals that number.
  gqblk.lowGQ = gqblk.highGQ = gqblk.GQs.front();
}

void mergeGQBlock(GQBlock& b1, GQBlock& b2) {
  // The bounds are copied because the choice rests on the values at entry. When the blocks are not
  // handed over, each stays in its own argument, at most trimmed.
  const uint32_t s1 = b1.start, e1 = b1.end, s2 = b2.start, e2 = b2.end;
  if (b2.isSet()) {
    if (!b1.isSet()) {
      // An unset b1 still marks positions up to its start as covered. With s1 = 150, a b2 of
      // [140,200) is cut to [150,200), and one ending by 150 is replaced by b1's state.
      if (s1 >= e2)
        handOver(b1, b2);
      else if (s1 < s2)
        return;
      else
        cutFront(b2, s1 - s2);
      return;
    }
    if (s1 >= e2) {
      handOver(b1, b2);
    } else if (e2 <= e1) {
      // b2 ends inside b1, so b1's values win: [100,200) and [150,180) leave [100,180) in b2.
      truncateAt(b1, e2);
      handOver(b1, b2);
    } else if (e1 < s2) {
      return;
    } else if (b1.lowGQ != b2.lowGQ) {
      // Different bands never join, and the earlier block keeps the overlap: [100,150) and
      // [140,200) leave b2 as [150,200). Only lowGQ is compared.
      cutFront(b2, e1 - s2);
    } else {
      join(b1, b2);
      handOver(b1, b2);
    }
    return;
  }
  // Both are unset here: b2 stays only if its start and its end both lie beyond b1's.
  if (!b1.isSet()) {
    if (e2 <= e1)
      handOver(b1, b2);
    else if (s1 < s2)
      return;
    else
      handOver(b1, b2);
    return;
  }
  // An unset b2 cuts b1 at its end: [100,200) meeting an end of 150 becomes [100,150) and stays in
  // b1.
  if (e2 < s1)
    handOver(b1, b2);
  else if (e1 < e2)
    return;
  else
    truncateAt(b1, e2);
}

namespace {

// GQ of a block record: the second smallest minimum PL less the smallest (a repeated
// minimum gives 0; missing ones count as INT_MAX), at most 99.
int blockGQ(const std::vector<int32_t>& minPL) {
  // 64-bit values keep the difference from overflowing. PLs 0,30,400 give 30, and 0,200,900 give
  // the cap of 99.
  int64_t smallest = INT_MAX, second = INT_MAX;
  for (int32_t pl : minPL) {
    if (pl < smallest) {
      second = smallest;
      smallest = pl;
    } else if (pl < second) {
      second = pl;
    }
  }
  return static_cast<int>(std::min<int64_t>(second - smallest, 99));
}

// "0" for each PL value but one, joined by '/'.
void appendBlockGT(std::string& out, const std::vector<int32_t>& minPL) {
  // Three PLs give "0/0" and two give "0"; an empty list gives an empty GT.
  for (size_t i = 1; i < minPL.size(); ++i) out += i == 1 ? "0" : "/0";
}

std::string blockGT(const std::vector<int32_t>& minPL) {
  std::string gt;
  appendBlockGT(gt, minPL);
  return gt;
}

void appendNumber(std::string& s, int64_t v) {
  char num[24];
  s.append(num, static_cast<size_t>(std::to_chars(num, num + sizeof num, v).ptr - num));
}

}  // namespace

void convertGQBlock(VCFRecord& record, GQBlock& block, const std::string& contig, const std::string& sample) {
  record.clear();
  record.chrom = contig;
  record.pos = static_cast<int32_t>(block.start);
  record.end = static_cast<int32_t>(block.end);
  // Needs at least one held base. The record has to be written before the block's bases are
  // cleared or changed.
  record.ref = Allele(block.refBases.data(), 1);
  record.alts.push_back(kNonRefAllele);
  // The exclusive 0-based end equals the inclusive 1-based END, so no 1 is added: [99,150) prints
  // END=150.
  record.addInfo("END", static_cast<int>(block.end));
  record.addFormat(sample, "MIN_DP", static_cast<int>(block.DPs.nthSmallest(0)));
  // For an even count this takes the upper middle value: depths 10 and 12 give 12.
  record.addFormat(sample, "DP", static_cast<int>(block.DPs.nthSmallest(block.DPs.size() / 2)));
  for (int32_t pl : block.minPL) record.addFormat(sample, "PL", static_cast<int>(pl));
  record.formatMap[sample]["GT"].push_back(blockGT(block.minPL));
  record.addFormat(sample, "GQ", blockGQ(block.minPL));
}

// Has to change together with convertGQBlock, as both must yield the same bytes.
void formatGQBlock(std::string& line, const GQBlock& block, std::string_view contig, std::string_view sample,
                   const std::vector<std::string>& samples) {
  // The columns as VCFRecord::format lays them out: no ID, QUAL or FILTER; the FORMAT
  // keys GT first and the rest in byte order; PL only when the block has PLs.
  if (contig.empty())
    line += '.';
  else
    line.append(contig.data(), contig.size());
  line += '\t';
  // Narrowed to 32 bits as convertGQBlock does for pos, then widened so that adding 1 cannot
  // overflow.
  appendNumber(line, static_cast<int64_t>(static_cast<int32_t>(block.start)) + 1);
  line += "\t.\t";
  const char b = block.refBases.empty() ? 'N' : block.refBases[0];
  switch (b) {
    case 'A': case 'a': line += 'A'; break;
    case 'C': case 'c': line += 'C'; break;
    case 'G': case 'g': line += 'G'; break;
    case 'T': case 't': line += 'T'; break;
    default: line += 'N';
  }
  line += "\t<NON_REF>\t.\t.\tEND=";
  appendNumber(line, static_cast<int32_t>(block.end));
  if (samples.empty()) {
    line += '\n';
    return;
  }
  line += block.minPL.empty() ? "\tGT:DP:GQ:MIN_DP" : "\tGT:DP:GQ:MIN_DP:PL";
  for (const std::string& name : samples) {
    if (std::string_view(name) != sample) {
      line += "\t./.";
      continue;
    }
    line += '\t';
    // Depths 12, 10, 11 with PLs 0,30,400 print as "0/0:11:30:10:0,30,400".
    appendBlockGT(line, block.minPL);
    line += ':';
    appendNumber(line, block.DPs.nthSmallest(block.DPs.size() / 2));
    line += ':';
    appendNumber(line, blockGQ(block.minPL));
    line += ':';
    appendNumber(line, block.DPs.nthSmallest(0));
    for (size_t i = 0; i < block.minPL.size(); ++i) {
      line += i == 0 ? ':' : ',';
      appendNumber(line, block.minPL[i]);
    }
  }
  line += '\n';
}

}  // namespace galvorin
