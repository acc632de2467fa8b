// Candidate haplotypes of an active region, their reference locations, the variant
// events a haplotype carries against the reference haplotype, and the de-duplicating
// set one local assembly fills.
//
// CIGARs are vectors of BAM-encoded elements (length << 4 | op); the op codes are the
// indexes of "MIDNSHP=XB". A haplotype's CIGAR describes the haplotype (as the read)
// against the reference window of its location.
#pragma once

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "readdata/bam/bam_record.h"

namespace galvorin {

using Cigar = std::vector<uint32_t>;

// The op codes by their letters; cigarOp, cigarLen and cigarConsumesRef (of an op or a
// whole element alike) come from the BAM record header, so both can be included together.
enum HapCigarOp : uint32_t {
  kCigarM = 0, kCigarI = 1, kCigarD = 2, kCigarN = 3, kCigarS = 4,
  kCigarH = 5, kCigarP = 6, kCigarEq = 7, kCigarX = 8, kCigarB = 9,
};

inline uint32_t cigarElem(uint32_t len, uint32_t op) { return len << 4 | op; }
bool cigarConsumesRead(uint32_t op);
int64_t cigarRefLength(const Cigar& c);
int64_t cigarReadLength(const Cigar& c);

struct GenomeLoc {
  int32_t start = 0;
  int32_t end = 0;               // exclusive
  const char* contig = "";       // not owned; "" means unplaced
  std::string toString() const;  // "contig:start-end" or "unmapped"
};

class Haplotype {
 public:
  Haplotype() = default;
  // A non-owning view of `len` bases (the caller's buffer outlives the haplotype).
  Haplotype(const char* bases, uint64_t len, GenomeLoc loc, bool isRef, double score, Cigar cigar);
  virtual ~Haplotype();
  Haplotype(const Haplotype&) = delete;
  Haplotype& operator=(const Haplotype&) = delete;

  // The reference haplotype of a region: a view of `bases`, isRef, one M of the length.
  static Haplotype reference(const char* bases, GenomeLoc loc);

  struct Event;
  // Appends (never clears) the events of this haplotype against `ref`.
  void getEvents(const Haplotype& ref, std::vector<Event>& out) const;
  std::string toString(bool withScore) const;
  static void printEvents(std::ostream& os, const Haplotype& hap, const Haplotype& ref, bool withScore);

  const char* bases = nullptr;
  uint64_t len = 0;
  GenomeLoc loc;
  bool isRef = false;
  double score = 0;
  Cigar cigar;
  bool ownsBases = false;
};

enum EventType : int32_t { EVENT_SNP = 0, EVENT_INSERTION = 1, EVENT_DELETION = 2, EVENT_SOFTCLIP = 3 };

// The allele is `length` bases of haplotype->bases from `offset`, so an event is valid
// only while its haplotype lives.
struct Haplotype::Event {
  int32_t type = EVENT_SNP;
  GenomeLoc loc;
  const Haplotype* haplotype = nullptr;
  int32_t offset = 0;
  int32_t length = 0;
  std::string allele() const { return std::string(haplotype->bases + offset, length); }
};
using Event = Haplotype::Event;

// Ordered-set order: shorter first, equal lengths by bytes.
struct HaplotypeBasesLess {
  bool operator()(const Haplotype* a, const Haplotype* b) const;
};
// Lexicographic order: bytes over the shorter length, then the shorter first.
bool haplotypeLexLess(const Haplotype* a, const Haplotype* b);

class AssemblyResultSet {
 public:
  AssemblyResultSet() = default;
  ~AssemblyResultSet();
  AssemblyResultSet(const AssemblyResultSet&) = delete;
  AssemblyResultSet& operator=(const AssemblyResultSet&) = delete;

  // Stores a deep copy unless the same bases are already held; true when stored.
  // A null haplotype throws the C string "input haplotype == NULL".
  bool add(const Haplotype* h);

  // Drops (and deletes) every haplotype stored after the first n.
  void truncate(size_t n);

  // Whether a haplotype with the same bases is held.
  bool contains(const Haplotype* h) const { return set_.count(const_cast<Haplotype*>(h)) != 0; }
  size_t size() const { return list_.size(); }
  const std::set<Haplotype*, HaplotypeBasesLess>& ordered() const { return set_; }
  const std::vector<Haplotype*>& added() const { return list_; }
  const Haplotype* referenceHaplotype() const { return ref_; }

 private:
  std::set<Haplotype*, HaplotypeBasesLess> set_;
  std::vector<Haplotype*> list_;
  Haplotype* ref_ = nullptr;
};

void printHaplotypeCoords(std::ostream& os, const std::vector<const Haplotype*>& haps);

}  // namespace galvorin
