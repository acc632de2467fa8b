/*
 * Derives variant events from a haplotype's CIGAR, prints haplotypes, orders them and keeps the
 * de-duplicated set of an assembly. getEvents walks the CIGAR with one cursor in the reference
 * bases and one in the haplotype's own, and printEvents formats what it finds. The result set
 * holds each haplotype in an ordered set, for lookup by bases, and in a list, for order of
 * arrival; both point to the same objects, which the list's loop deletes.
 */
#include "algo/assembler/haplotype.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "algo/assembler/cigar_tools.h"

namespace galvorin {

namespace {
// Which ops consume read bases, indexed by op code (MIDNSHP=XB).
constexpr bool kConsumesRead[16] = {true, true, false, false, true, false, false, true, true, false};

// N and other ambiguity codes are not regular, so they give rise to no event; lower-case bases
// count.
bool regular(char c) {
  switch (c) {
    case 'A': case 'C': case 'G': case 'T': case 'a': case 'c': case 'g': case 't': return true;
    default: return false;
  }
}
bool allRegular(const char* p, int64_t n) {
  for (int64_t k = 0; k < n; ++k)
    if (!regular(p[k])) return false;
  return true;
}
}  // namespace

// The mask lets a whole CIGAR element be passed as well as a bare op, and keeps the index inside
// the table.
bool cigarConsumesRead(uint32_t op) { return kConsumesRead[op & 0xf]; }

// For 5S10M2D3I this gives 12, while cigarReadLength gives 18.
int64_t cigarRefLength(const Cigar& c) {
  int64_t n = 0;
  for (uint32_t e : c) if (cigarConsumesRef(cigarOp(e))) n += cigarLen(e);
  return n;
}
int64_t cigarReadLength(const Cigar& c) {
  int64_t n = 0;
  for (uint32_t e : c) if (cigarConsumesRead(cigarOp(e))) n += cigarLen(e);
  return n;
}

std::string GenomeLoc::toString() const {
  if (!contig || !*contig) return "unmapped";
  char buf[1024];
  snprintf(buf, sizeof buf, "%s:%d-%d", contig, start, end);
  return buf;
}

Haplotype::Haplotype(const char* b, uint64_t n, GenomeLoc l, bool ref, double s, Cigar c)
    : bases(b), len(n), loc(l), isRef(ref), score(s), cigar(std::move(c)) {}

Haplotype::~Haplotype() {
  if (ownsBases) delete[] bases;
}

// An empty or reversed location yields zero bases and a single 0M element.
Haplotype Haplotype::reference(const char* b, GenomeLoc l) {
  const uint32_t n = l.end > l.start ? uint32_t(l.end - l.start) : 0;
  return Haplotype(b, n, l, true, 0, Cigar{cigarElem(n, kCigarM)});
}

// r is the offset into the reference bases and h into this haplotype's. Indels are anchored on the
// base before them. With the reference starting at 100, 5M2I5M gives an insertion at 104-105 with
// offset 4 and length 3; 5M2D5M gives a deletion at 104-107 with offset 4 and length 1.
void Haplotype::getEvents(const Haplotype& ref, std::vector<Event>& out) const {
  const int32_t s = ref.loc.start;
  int64_t r = int64_t(loc.start) - s;
  int64_t h = 0;
  const char* rb = ref.bases;
  const size_t count = cigar.size();
  auto emit = [&](int32_t type, int64_t from, int64_t to, int64_t off, int64_t n) {
    Event e;
    e.type = type;
    e.loc = GenomeLoc{int32_t(from), int32_t(to), ref.loc.contig};
    e.haplotype = this;
    e.offset = int32_t(off);
    e.length = int32_t(n);
    out.push_back(e);
  };
  for (size_t i = 0; i < count; ++i) {
    const uint32_t op = cigarOp(cigar[i]);
    const int64_t n = cigarLen(cigar[i]);
    // A CIGAR that runs past either sequence is a caller's bug; say so rather than
    // read past the bases.
    if (r < 0 || (cigarConsumesRef(op) && r + n > int64_t(ref.len)) || (cigarConsumesRead(op) && h + n > int64_t(len)))
      throw std::invalid_argument("haplotype CIGAR " + cigarText(cigar) + " at " + loc.toString() +
                                  " runs past the reference haplotype " + ref.loc.toString() + " or its own " +
                                  std::to_string(len) + " bases");
    switch (op) {
      case kCigarM: case kCigarEq: case kCigarX:
        for (int64_t j = 0; j < n; ++j) {
          const char a = rb[r + j], b = bases[h + j];
          if (a != b && regular(a) && regular(b)) emit(EVENT_SNP, s + r + j, s + r + j + 1, h + j, 1);
        }
        r += n;
        h += n;
        break;
      case kCigarI:
        // An insertion at either end of the CIGAR has no aligned base on both sides and is not
        // reported.
        if (i != 0 && i + 1 != count && r > 0 && regular(rb[r - 1]) && allRegular(bases + h, n))
          emit(EVENT_INSERTION, s + r - 1, s + r, h - 1, n + 1);
        h += n;
        break;
      case kCigarD:
        if (r > 0 && regular(rb[r - 1]) && allRegular(rb + r, n)) emit(EVENT_DELETION, s + r - 1, s + r + n, h - 1, 1);
        r += n;
        break;
      case kCigarS: {
        // The assemblers never place a clip inside a CIGAR; such input is a caller's bug.
        if (!(i == 0 || i + 1 == count)) throw std::logic_error("iC == 0 || iC == cigar.numCigarElements() - 1");
        // A leading clip is anchored on the first aligned base, a trailing one on the last. From
        // the same start at 100, 4S20M gives 100-101 with offset 0 and 20M4S gives 119-120 with
        // offset 19, both 5 bases long.
        const int64_t d = i == 0 ? 0 : -1;
        if (r + d < 0) throw std::logic_error("refPos + delta >= 0");
        if (regular(rb[r + d]) && allRegular(bases + h, n)) emit(EVENT_SOFTCLIP, s + r + d, s + r + d + 1, h + d, n + 1);
        h += n;
        break;
      }
      default:
        if (cigarConsumesRef(op)) r += n;
        if (cigarConsumesRead(op)) h += n;
        break;
    }
  }
}

// The bases are taken by length, so they need no terminating zero. The score is printed in rounded
// thousandths: 0.25 appears as 250*.001.
std::string Haplotype::toString(bool withScore) const {
  std::string out = "bases=";
  out.append(bases ? bases : "", bases ? len : 0);
  char buf[128];
  snprintf(buf, sizeof buf, ",len=%d,GenomeLoc=", int(len));
  out += buf;
  out += loc.toString();
  snprintf(buf, sizeof buf, ",isRef=%c,score=%d*.001,cigar=", isRef ? 't' : 'f',
           withScore ? int(std::lround(1000 * score)) : 0);
  out += buf;
  out += cigarText(cigar);
  return out;
}

void Haplotype::printEvents(std::ostream& os, const Haplotype& hap, const Haplotype& ref, bool withScore) {
  std::vector<Event> ev;
  hap.getEvents(ref, ev);
  os << hap.toString(withScore) << ",events=EventMap{";
  for (const Event& e : ev) os << e.loc.toString() << '/' << e.allele() << ',';
  os << '}';
}

// Location, score and isRef play no part, so haplotypes with equal bases are duplicates wherever
// they lie.
bool HaplotypeBasesLess::operator()(const Haplotype* a, const Haplotype* b) const {
  if (a == b) return false;
  if (a->len != b->len) return a->len < b->len;
  return std::memcmp(a->bases, b->bases, a->len) < 0;
}

// Unlike the set order this puts shared prefixes next to each other: AC, ACG, ACT, whatever
// follows.
bool haplotypeLexLess(const Haplotype* a, const Haplotype* b) {
  const uint64_t n = std::min(a->len, b->len);
  const int c = n ? std::memcmp(a->bases, b->bases, n) : 0;
  if (c) return c < 0;
  return a->len < b->len;
}

AssemblyResultSet::~AssemblyResultSet() {
  for (Haplotype* h : list_) delete h;
}

void AssemblyResultSet::truncate(size_t n) {
  while (list_.size() > n) {
    Haplotype* h = list_.back();
    list_.pop_back();
    // Erase before deleting, because the set's comparison reads the bases.
    set_.erase(h);
    if (ref_ == h) ref_ = nullptr;
    delete h;
  }
  if (!ref_)
    for (Haplotype* h : list_)
      if (h->isRef) {
        ref_ = h;
        break;
      }
}

// The copy is a snapshot: location, score and CIGAR must be final before the call. The contig
// pointer is copied as a pointer, so its text must outlive the set. For equal bases the first one
// stored stays.
bool AssemblyResultSet::add(const Haplotype* h) {
  if (!h) throw "input haplotype == NULL";
  if (set_.count(const_cast<Haplotype*>(h))) return false;
  char* copy = new char[h->len + 1 < 2 ? 2 : h->len + 1];
  if (h->len) std::memcpy(copy, h->bases, h->len);
  copy[h->len] = 0;
  Haplotype* c = new Haplotype(copy, h->len, h->loc, h->isRef, h->score, h->cigar);
  c->ownsBases = true;
  set_.insert(c);
  list_.push_back(c);
  if (c->isRef && !ref_) ref_ = c;
  return true;
}

// The first entry is printed as the reference, so the caller must put it there.
void printHaplotypeCoords(std::ostream& os, const std::vector<const Haplotype*>& haps) {
  if (!haps.empty()) os << "Ref haplotype coords " << haps.front()->loc.toString() << '\n';
  os << "Haplotype count " << haps.size() << '\n';
}

}  // namespace galvorin
