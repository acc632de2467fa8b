// The lines the SV engine writes into its unsorted call file: the two header texts,
// the insertion record, the breakend record pair and the imprecise record (DEL, DUP,
// INV, FUS), and the parser of the SV type list.
//
// Whether records carry an (empty) normal-sample column is run state, carried by
// SvOutput, not a process-wide switch. ALT texts are built without a length limit.
// REF is the reference base at POS whenever SvOutput has a reference; the base a caller
// passes (read bases next to the breakpoint) stands in only without one. END always
// lies on the record's own contig: a junction to another contig is a <FUS> record that
// names its other end in CHR2 and POS2.
// Thread-safety: one stream is written by one caller at a time (the reference reader
// is the caller's).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace galvorin {

class FAHandle;

namespace svengine {

constexpr int kSvDel = 1, kSvInv = 2, kSvDup = 4, kSvFus = 8, kSvAll = 15;

struct SvOutput {
  std::FILE* stream = nullptr;
  bool hasNormalColumn = false;
  FAHandle* fasta = nullptr;  // none: REF is the base the writer is given
};

// The reference base at 1-based `pos` of `contig`, or `fallback` when there is no
// reference or the position lies outside the contig.
char referenceBase(const SvOutput& out, const std::string& contig, int64_t pos, char fallback);

// Header texts up to the column line without its line end ("...\tFORMAT").
const char* breakendHeader();
const char* impreciseHeader();

// "q<T>" when the rounded score is below the rounded threshold, else "PASS"; the
// rounded score (+ 0.5, truncated) in *qual.
std::string qualityFilter(double score, double threshold, int* qual);

void writeInsRecord(const SvOutput& out, const std::string& contig, int pos, char refBase, int support1, int depth1,
                    double score, double threshold, int support2, int depth2, uint32_t& counter);
void writeBndPair(const SvOutput& out, bool side1IsL, bool side2IsR, const std::string& ins1, const std::string& ins2,
                  const std::string& contig1, double score, double threshold, const std::string& contig2, int pos1,
                  int pos2, char ref1, char ref2, int support1, int depth1, int support2, int depth2);
// An imprecise record of one contig: POS = min(coord1, coord2), END = max + 1.
void writeImpreciseRecord(const SvOutput& out, const std::string& type, const std::string& contig, int coord1,
                          int coord2, uint32_t& counter, char refBase);
// An imprecise junction between two contigs: "<FUS>" at `pos` of `contig`, the other
// end at `matePos` of `mateContig` (CHR2, POS2); no END and no SVLEN.
void writeFusionRecord(const SvOutput& out, const std::string& contig, int pos, const std::string& mateContig,
                       int matePos, uint32_t& counter, char refBase);

// The bit set of a comma-separated list ("DEL,-INV", "ALL,-DUP"; case-insensitive); an
// unknown name is reported as "Error: unrecognized SV Type: <NAME>" and counts as 0.
int parseSvTypes(const std::string& text);

}  // namespace svengine
}  // namespace galvorin
