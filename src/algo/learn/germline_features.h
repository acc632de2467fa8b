// The germline model's features: one VCF record of a Lumenvar call set turned into the
// numbers the SNP and indel classifiers read, shared by the model filter (prediction)
// and the training-table writer, so that a model sees in use exactly what it saw in
// training.
//
// Flow for one processing window [from, to) of an engine:
//
//   records [from - 1000, to + 1000)  --parseFeatureRecord-->  list (file order)
//   setDbPresent(list, flag); computeNeighbourFeatures(list)
//   for each record in [from, to): copy -> computeFeatures(copy, snp, indel)
//                                        -> appendFeatureRow / formatFeatureRow
//
// The margins let records near the window's edges see their neighbours (adjacent
// records up to 1000 bases away, windows of 20, 100, 200 and 1000 bases).
//
// Number conventions that stored models depend on, kept on purpose:
//   - -999 marks a missing value and enters the arithmetic as that number; AD values
//     default to 0 instead;
//   - divisions by zero give the IEEE result (inf, nan), nothing is special-cased;
//   - truncation to 32 bits turns NaN and out-of-range values into INT_MIN;
//   - the window means of QUAL, MQ, NBQ, ReadPosEndDist and AD_diff_DP sum the values
//     scaled by 10^6 as 32-bit integers that wrap around (a QUAL of 3000 adds
//     INT_MIN), the GQ mean sums raw GQ values in 32 bits.
//
// Errors: a numeric INFO or FORMAT value that is not a number throws
// std::invalid_argument naming the key and contig:POS ("." counts as missing). The
// encoder sets are immutable after construction and shared by every walker.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace galvorin {

class VCFRecord;
class VCFHeader;

namespace learn {

// Names of the window statistics, in their order in FeatureRecord::nbMean.
enum NeighbourStat : int { kNbQual, kNbMq, kNbNbq, kNbGq, kNbReadPosEndDist, kNbAdDiffDp, kNbStats };

struct FeatureRecord {
  int32_t dbPresent = 0;
  int32_t label = -1;  // set by the training side; -1: unlabelled
  bool indel = false;  // REF or some ALT text is not exactly one character long
  std::string chrom;
  int32_t pos = 0;  // 0-based start

  double qual = 0;
  double mqRankSum = -999, fs = -999, mq = -999, sor = -999;
  int32_t dp = -999;
  double qd = -999, nbq = -999;
  int32_t gq = -999, sampleDp = -999, udp = -999;
  bool db = false;
  double readPosEndDist = -999, entropy = -999;
  std::string ac, mleafClass, ref, alt, ru;
  std::string refAlt, acMleaf;  // SNP records, by encodeCategories

  int32_t ad[3] = {0, 0, 0};
  int32_t pl[6] = {-999, -999, -999, -999, -999, -999};
  double plRatio[5] = {0, 0, 0, 0, 0};  // PL[k] / PL[0], k = 1..5
  double plMiddle = 0;
  double plDiffOverDp = 0, dpDiffRatio = 0, ad1R = 0, ad2R = 0, adDiffDp = 0, pl12DiffR = 0, pl12DiffDp = 0,
         pl23DiffDp = 0, pl13DiffDp = 0;
  int32_t ad12Diff = 0;
  double mqByNbq = 0, mqrsByDp = 0, udpR = 0, gqByDp = 0, pl34DiffR = 0, pl35DiffR = 0;
  int32_t pl01Diff = 0, pl02Diff = 0, udpDiff = 0;

  double mqPrevDiffR = 0, mqAfterDiffR = 0, posDistMean = 0, mqDiffMean = 0, qualPrevDiffR = 0, qualAfterDiffR = 0;
  int32_t nb[4] = {0, 0, 0, 0};            // half-widths 20, 100, 200, 1000
  double nbMean[kNbStats][3] = {};          // half-widths 100, 200, 1000

  int32_t ruLength = 0;
  double ruRatio[4] = {0, 0, 0, 0};  // A, C, G, T
  int32_t acCode = 0, dbCode = 0, refCode = 0, altCode = 0, acMleafCode = 0, refAltCode = 0, ruCode = 0;
  double gc = -999;

  // The named vector (assembleFeatureVector).
  std::map<std::string, int32_t> nameIndex;
  std::vector<double> values;
  std::vector<std::string> names;
};

// The first value of an INFO key as a double (standard string-to-double rules, a
// leading number suffices); `fallback` when the key is absent, has no value or the
// value is ".". Throws std::invalid_argument for a value that is not a number.
double getInfoDouble(const VCFRecord& record, const std::string& key, double fallback);
// Value `index` of the INFO key as a base-10 integer kept in its low 32 bits.
int32_t getInfoInt(const VCFRecord& record, const std::string& key, int32_t fallback);
// Value `index` of the sample's FORMAT key, as getInfoInt.
int32_t getFormatInt(const VCFRecord& record, const std::string& sample, const std::string& key, size_t index,
                     int32_t fallback);

// Fills the record's own values from one input line; the header's first sample is the
// sample (it must have one).
void parseFeatureRecord(const VCFRecord& record, const VCFHeader& header, FeatureRecord& out);
void setDbPresent(std::vector<FeatureRecord>& records, int32_t flag);
// Adjacent-record values, window counts and means of a list of one contig's records in
// file order (positions ascending). Linear in the list per half-width.
void computeNeighbourFeatures(std::vector<FeatureRecord>& records);

// Truncation toward zero to 32 bits; NaN and values outside the range give INT_MIN.
int32_t truncToInt32(double x);

}  // namespace learn
}  // namespace galvorin
