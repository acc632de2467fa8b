// Physical phasing of the calls of one active region: which calls of one sample lie
// on the same haplotype, judged from the candidate haplotypes the caller assembled for
// the region. The result goes onto the calls as the FORMAT values PID (phase-set
// identifier, shared by the members of one group) and PGT (the phased genotype).
//
// Protocol: while a region is processed the caller appends each output record to a
// buffer it owns; right after appending a site's record it calls add() with the
// site's ALT alleles and, per allele (REF first), the haplotypes that carry it. After
// the last site it calls phase() once per sample; a second call computes the same
// grouping again for another sample and adds its spans again. Then it destroys the
// phaser and writes the buffered records.
//
// Sites refer to their records by buffer index plus one (the buffer's size at add
// time), never by pointer, so the buffer may grow between calls.
//
// BuggyPhaser (the one every caller uses, in mode 2) phases biallelic calls by which
// haplotypes carry the ALT. GraphPhaser keeps every haplotype's allele at every site
// and phases windows of consecutive sites by their distinct haplotype paths (mode 0)
// or by haplotype multiplicities that reproduce the sample's GT allele counts (modes
// 1 and 2, through solve()).
//
// Ownership: the buffer stays with the caller. Thread-safety: one phaser per engine
// and region; nothing is shared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/vcf/vcf_record.h"

namespace galvorin {

class Phaser {
 public:
  // refHap: the index of the reference haplotype among the region's haplotypes, -1
  // when there is none.
  Phaser(int numHaps, int refHap, std::vector<VCFRecord>* records)
      : numHaps_(numHaps), refHap_(refHap), records_(records) {}
  virtual ~Phaser() {}
  Phaser(const Phaser&) = delete;
  Phaser& operator=(const Phaser&) = delete;

  // allelehaps[0] lists the haplotypes carrying REF, allelehaps[k] those carrying
  // alts[k-1]; a trailing <NON_REF> may have no entry.
  virtual void add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& allelehaps) = 0;
  virtual void phase(const char* sample) = 0;

  // Sum over every group or window written so far of the distance between its first
  // and last record's positions.
  int phaseSpan() const { return phaseSpan_; }
  int numHaps() const { return numHaps_; }
  int refHap() const { return refHap_; }

 protected:
  VCFRecord& record(int32_t reference) { return (*records_)[static_cast<size_t>(reference) - 1]; }
  int32_t recordCount() const { return static_cast<int32_t>(records_->size()); }
  // Writes PID, then PGT, for the sample.
  void writePhase(VCFRecord& r, const char* sample, const std::string& pid, const std::string& pgt);

  int numHaps_;
  int refHap_;
  std::vector<VCFRecord>* records_;
  int phaseSpan_ = 0;
};

// True for an ALT that phasing leaves out: empty, or <NON_REF> (symbolic or spelled).
bool isDroppedAlt(const Allele& a);

// A fixed-size set of haplotype bits, ordered bit 0 first with a clear bit before a set
// one.
class HapBits {
 public:
  explicit HapBits(int n = 0) : n_(n), words_((static_cast<size_t>(n) + 63) / 64, 0) {}
  void fill(bool on);
  void set(int i, bool on);
  bool test(int i) const { return (words_[i >> 6] >> (i & 63)) & 1; }
  bool none() const;
  int size() const { return n_; }
  bool operator==(const HapBits& o) const { return n_ == o.n_ && words_ == o.words_; }
  bool operator<(const HapBits& o) const;

 private:
  int n_;
  std::vector<uint64_t> words_;
};

class BuggyPhaser : public Phaser {
 public:
  BuggyPhaser(int numHaps, int refHap, std::vector<VCFRecord>* records, int mode);

  void add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& allelehaps) override;
  void phase(const char* sample) override;

  // The haplotype whose carrying status the patterns are taken against.
  int anchor() const { return refHap_ == 0 ? 1 : 0; }
  int mode() const { return mode_; }
  // Per accepted site: bit h set when haplotype h's carrying status differs from the
  // anchor's (the reference haplotype's bit always clear), and the record reference,
  // negated when the anchor lacks the ALT.
  const std::vector<HapBits>& patterns() const { return patterns_; }
  const std::vector<int32_t>& vars() const { return vars_; }

 private:
  void phase1(const char* sample);
  void phase2(const char* sample);
  std::string pidOf(int32_t reference);

  int mode_;
  HapBits work_;
  std::vector<HapBits> patterns_;
  std::vector<int32_t> vars_;
};

class GraphPhaser : public Phaser {
 public:
  GraphPhaser(int numHaps, int refHap, std::vector<VCFRecord>* records, int mode);

  void add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& allelehaps) override;
  void phase(const char* sample) override;

  int mode() const { return mode_; }
  // Per site: record reference, ALT count, allele slots (REF and the kept ALTs).
  const std::vector<int32_t>& vars() const { return vars_; }
  const std::vector<int>& numAlts() const { return numAlts_; }
  const std::vector<int>& numSlots() const { return numSlots_; }
  // Per haplotype and site: the slot it carries, or numAlts + 1 when it carries none.
  const std::vector<std::vector<int>>& hapVarAllele() const { return hapVarAllele_; }

 private:
  void phase0(const char* sample);
  void phase1(const char* sample);
  void phase2(const char* sample);
  // The running slot sums, the haplotypes' 0/1 slot vectors and the sample's allele
  // copies per slot.
  void buildSystem(const char* sample, std::vector<int>& locusIndex, std::vector<std::vector<char>>& incidence,
                   std::vector<int>& counts);
  void writeWindow(const char* sample, int s, int e, const std::vector<int>& locusIndex,
                   const std::vector<std::vector<char>>& columns, const std::vector<int>& x);
  std::string alleleText(const VCFRecord& r, int slot) const;

  std::vector<int32_t> vars_;
  std::vector<int> numAlts_;
  std::vector<int> numSlots_;
  std::vector<std::vector<int>> hapVarAllele_;
  int mode_;
};

// Solves A·x = counts in the least-squares sense, A's column j being paths[j] (0/1 per
// allele slot), and rounds x to integers. 0 when the normal matrix has a zero pivot
// (dependent or empty columns), 1 when x is non-negative and reproduces counts
// exactly, 2 otherwise. x is resized to one entry per column once the substitution
// succeeded; otherwise it is left as it was.
int solve(const std::vector<std::vector<char>>& paths, const std::vector<int>& counts, std::vector<int>& x);

}  // namespace galvorin
