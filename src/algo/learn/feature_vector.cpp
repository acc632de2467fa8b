/*
 * Turns a FeatureRecord into classifier input in two steps: encodeCategories replaces texts by
 * table codes, then assembleFeatureVector lays the codes and measurements out in one fixed order.
 * That order is written twice, as the names in commonNames and as the values in
 * assembleFeatureVector, and the two have to change together. Rows then leave by one of two
 * routes: by name through the record's own index, or by position through columns that
 * featureColumns resolved once for a kind. The shared name lists are function-local statics, built
 * on first use.
 */
#include "algo/learn/feature_vector.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace galvorin {
namespace learn {

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise stay private to this unit.
const char* const kVersionMismatch =
    "DNAModel: model file does not match the software version. You may want to use a newer software version.";

namespace {

// The letter order is part of the codes: the SNP tables are generated from it without sorting.
// encodeCategories also fills ruRatio in this order, which has to match RU_A_r, RU_C_r, RU_G_r,
// RU_T_r.
const char kBases[] = "ACGT";

// The codes are 0, 1 and 2 in this order; another AC text, such as "1,2", encodes as 3.
std::vector<std::string> acTable() { return {"1,1", "1", "2"}; }

// Each letter X, then X,Y for each other letter Y.
std::vector<std::string> snpAltTable() {
  // Four groups of four make 16 entries: "A" is 0, "A,C" 1, "A,T" 3, "C" 4. Allele order counts,
  // so "C,A" has its own code, 5.
  std::vector<std::string> t;
  for (int x = 0; x < 4; ++x) {
    t.emplace_back(1, kBases[x]);
    for (int y = 0; y < 4; ++y)
      if (y != x) t.push_back(std::string(1, kBases[x]) + "," + kBases[y]);
  }
  return t;
}

// R_Y, then R_Y,Z for each Z that is neither R nor Y.
std::vector<std::string> refAltTable() {
  // Twelve ordered pairs with three entries each make 36 codes: "A_C" is 0, "A_C,G" 1, "A_C,T" 2,
  // "A_G" 3 and "C_T" 15.
  std::vector<std::string> t;
  for (int r = 0; r < 4; ++r)
    for (int y = 0; y < 4; ++y) {
      if (y == r) continue;
      const std::string head = std::string(1, kBases[r]) + "_" + kBases[y];
      t.push_back(head);
      for (int z = 0; z < 4; ++z)
        if (z != r && z != y) t.push_back(head + "," + kBases[z]);
    }
  return t;
}

// Every text of 1 to 3 bases.
std::vector<std::string> shortTexts() {
  // Gives 4 + 16 + 64 = 84 texts. Both callers filter and sort them, so the order made here
  // reaches no code.
  std::vector<std::string> t;
  for (int a = 0; a < 4; ++a) {
    t.emplace_back(1, kBases[a]);
    for (int b = 0; b < 4; ++b) {
      t.push_back(std::string(1, kBases[a]) + kBases[b]);
      for (int c = 0; c < 4; ++c) t.push_back(std::string(1, kBases[a]) + kBases[b] + kBases[c]);
    }
  }
  return t;
}

// Indel REF and ALT: texts whose first and last bases differ (single bases count),
// then "multi", in byte order.
std::vector<std::string> indelAlleleTable() {
  std::vector<std::string> t;
  for (const std::string& s : shortTexts())
    if (s.size() == 1 || s.front() != s.back()) t.push_back(s);
  t.push_back("multi");
  // The sort fixes the codes. 4 single bases, 12 pairs, 48 triples and "multi" make 65 entries;
  // lower case sorts after upper case, so "multi" is 64, while "A" is 0, "AAC" 1 and "AC" 4.
  std::sort(t.begin(), t.end());
  return t;
}

// Repeat units: none, the lengths 4 to 14, texts of 1 to 3 bases but homopolymers of
// 2 or 3, "multi"; in byte order.
std::vector<std::string> ruTable() {
  std::vector<std::string> t = {""};
  for (int len = 4; len <= 14; ++len) t.push_back(std::to_string(len));
  for (const std::string& s : shortTexts())
    if (s.size() == 1 || s.find_first_not_of(s[0]) != std::string::npos) t.push_back(s);
  t.push_back("multi");
  // The lengths sort as text, so "10" to "14" come before "4"; a numeric order would shift the
  // codes.
  std::sort(t.begin(), t.end());
  return t;
}

// Names the first 71 values of the vector. Nothing at run time checks that assembleFeatureVector
// stores its values in this order, so a mismatch would go unnoticed and feed a model the wrong
// columns.
const std::vector<std::string>& commonNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n = {"QUAL",
                                  "MQRankSum",
                                  "FS",
                                  "MQ",
                                  "SOR",
                                  "DP",
                                  "QD",
                                  "NBQ",
                                  "GQ",
                                  "Entropy",
                                  "ReadPosEndDist",
                                  "AC",
                                  "DB",
                                  "REF",
                                  "ALT",
                                  "AD_0",
                                  "AD_2",
                                  "PL_1",
                                  "PL_2",
                                  "PL_3",
                                  "PL_1_r",
                                  "PL_5_r",
                                  "PLdiffOverDP",
                                  "DPdiffratio",
                                  "AD_1_r",
                                  "AD_2_r",
                                  "AD_diff_DP",
                                  "PL_12_diff_r",
                                  "AD_12_diff",
                                  "PL_12_diff_DP",
                                  "MQ_by_NBQ",
                                  "MQRS_by_DP",
                                  "UDP_r",
                                  "GQ_by_DP",
                                  "PL_34_diff_r",
                                  "PL_35_diff_r",
                                  "PL_01_diff",
                                  "PL_02_diff",
                                  "PL_23_diff_DP",
                                  "PL_13_diff_DP",
                                  "mq_prev_diff_r",
                                  "mq_after_diff_r",
                                  "pos_dist_mean",
                                  "mq_diff_mean",
                                  "qual_prev_diff_r",
                                  "qual_after_diff_r",
                                  "UDP_diff",
                                  "NB_20",
                                  "NB_100",
                                  "NB_200",
                                  "NB_1000"};
    // Statistic outside, width inside, like the nbMean loops of assembleFeatureVector: 6 x 3 = 18
    // names after the 51 literal ones, 69 so far.
    for (const char* stat : {"QUAL", "MQ", "NBQ", "GQ", "ReadPosEndDist", "AD_diff_DP"})
      for (const char* w : {"100", "200", "1000"}) n.push_back(std::string("NB_") + stat + "_MEAN_" + w);
    // These two have to stay last, because baseFeatureNames leaves them out by cutting the list at
    // 69.
    n.push_back("GC");
    n.push_back("DB_present");
    return n;
  }();
  return names;
}

}  // namespace

// The acMleaf texts join AC with the class text set by parseFeatureRecord, so both spellings have
// to agree to the character, including the blank in "[0.5, 0.5]". A pair outside the four, such as
// "1_[1.0]", encodes as 4.
SnpEncoderSet::SnpEncoderSet()
    : ac(acTable()),
      db(std::vector<bool>{false, true}),
      ref(std::vector<std::string>{"A", "C", "G", "T"}),
      alt(snpAltTable()),
      refAlt(refAltTable()),
      acMleaf(std::vector<std::string>{"1,1_[0.5, 0.5]", "1_[0.5]", "2_[0.5]", "2_[1.0]"}) {}

// REF and ALT get equal tables, so an allele text has the same code in either field.
IndelEncoderSet::IndelEncoderSet()
    : ac(acTable()), db(std::vector<bool>{false, true}), ref(indelAlleleTable()), alt(indelAlleleTable()), ru(ruTable()) {}

// Needs the raw texts of a parsed record and may run only once on an indel: a second pass would
// take a stored "multi" for a five-character unit and turn it into "5".
void encodeCategories(FeatureRecord& f, const SnpEncoderSet& snp, const IndelEncoderSet& indel) {
  if (f.indel) {
    const size_t len = f.ru.size();
    int count[4] = {0, 0, 0, 0};
    for (char c : f.ru)
      for (int b = 0; b < 4; ++b)
        if (c == kBases[b]) ++count[b];
    // Has to use the raw unit, before it is replaced below. The added 0.25 and 1 keep an empty
    // unit defined, at 0.25 for each base; "AC" gives 1.25 / 3 = 0.417 for A and C and 0.25 / 3 =
    // 0.083 for G and T.
    for (int b = 0; b < 4; ++b) f.ruRatio[b] = (count[b] + 0.25) / (static_cast<double>(len) + 1);
    f.ruLength = static_cast<int32_t>(len);
    // A unit of 4 to 14 characters is reduced to its length, so "ACGTA" becomes "5"; shorter ones
    // are looked up as they are.
    if (len >= 15)
      f.ru = "multi";
    else if (len >= 4)
      f.ru = std::to_string(len);
    // The size is that of the joined text with its commas, so ALT "A,AT" has four characters and
    // becomes "multi". A short text that the table lacks, such as "ATA", encodes as 65.
    if (f.ref.size() > 3) f.ref = "multi";
    if (f.alt.size() > 3) f.alt = "multi";
    f.acCode = indel.ac.encode(f.ac);
    f.dbCode = indel.db.encode(f.db);
    f.refCode = indel.ref.encode(f.ref);
    f.altCode = indel.alt.encode(f.alt);
    f.ruCode = indel.ru.encode(f.ru);
  } else {
    // The joined keys let one code stand for a combination: REF "A" with ALT "C,G" gives "A_C,G",
    // code 1.
    f.refAlt = f.ref + "_" + f.alt;
    f.acMleaf = f.ac + "_" + f.mleafClass;
    f.acCode = snp.ac.encode(f.ac);
    f.dbCode = snp.db.encode(f.db);
    f.refCode = snp.ref.encode(f.ref);
    f.altCode = snp.alt.encode(f.alt);
    f.acMleafCode = snp.acMleaf.encode(f.acMleaf);
    f.refAltCode = snp.refAlt.encode(f.refAlt);
  }
}

namespace {

std::map<std::string, int32_t> indexOf(const std::vector<std::string>& names) {
  std::map<std::string, int32_t> index;
  for (size_t p = 0; p < names.size(); ++p) index[names[p]] = static_cast<int32_t>(p);
  return index;
}

}  // namespace

// Expects encodeCategories to have run, since it reads the codes and, for an indel, ruRatio. The
// values are replaced rather than appended, so assembling a record again does not lengthen its
// vector.
void assembleFeatureVector(FeatureRecord& f, bool named) {
  std::vector<double>& v = f.values;
  v = {f.qual,
       f.mqRankSum,
       f.fs,
       f.mq,
       f.sor,
       static_cast<double>(f.dp),
       f.qd,
       f.nbq,
       static_cast<double>(f.gq),
       f.entropy,
       f.readPosEndDist,
       static_cast<double>(f.acCode),
       static_cast<double>(f.dbCode),
       static_cast<double>(f.refCode),
       static_cast<double>(f.altCode),
       static_cast<double>(f.ad[0]),
       static_cast<double>(f.ad[2]),
       static_cast<double>(f.pl[1]),
       static_cast<double>(f.pl[2]),
       static_cast<double>(f.pl[3]),
       f.plRatio[0],
       f.plRatio[4],
       f.plDiffOverDp,
       f.dpDiffRatio,
       f.ad1R,
       f.ad2R,
       f.adDiffDp,
       f.pl12DiffR,
       static_cast<double>(f.ad12Diff),
       f.pl12DiffDp,
       f.mqByNbq,
       f.mqrsByDp,
       f.udpR,
       f.gqByDp,
       f.pl34DiffR,
       f.pl35DiffR,
       static_cast<double>(f.pl01Diff),
       static_cast<double>(f.pl02Diff),
       f.pl23DiffDp,
       f.pl13DiffDp,
       f.mqPrevDiffR,
       f.mqAfterDiffR,
       f.posDistMean,
       f.mqDiffMean,
       f.qualPrevDiffR,
       f.qualAfterDiffR,
       static_cast<double>(f.udpDiff)};
  // The counts take positions 47 to 50 and the means 51 to 68, which puts GC at 69 and DB_present
  // at 70.
  for (int w = 0; w < 4; ++w) v.push_back(f.nb[w]);
  for (int s = 0; s < kNbStats; ++s)
    for (int w = 0; w < 3; ++w) v.push_back(f.nbMean[s][w]);
  v.push_back(f.gc);
  v.push_back(f.dbPresent);
  if (f.indel) {
    for (int b = 0; b < 4; ++b) v.push_back(f.ruRatio[b]);
    v.push_back(f.ruCode);
  } else {
    v.push_back(f.refAltCode);
    v.push_back(f.acMleafCode);
  }
  // A record left without names can be read by position, but formatFeatureRow and appendFeatureRow
  // depend on the index built below.
  if (!named) return;
  f.names = featureNames(f.indel);
  if (f.nameIndex.empty()) {
    // The index of a fresh record is the same for every record of its kind.
    static const std::map<std::string, int32_t> snpIndex = indexOf(featureNames(false)),
                                                indelIndex = indexOf(featureNames(true));
    f.nameIndex = f.indel ? indelIndex : snpIndex;
    return;
  }
  // An index that already has entries is updated in place: the vector's names get their positions
  // and other entries stay.
  for (size_t p = 0; p < f.names.size(); ++p) f.nameIndex[f.names[p]] = static_cast<int32_t>(p);
}

const std::vector<std::string>& featureNames(bool indel) {
  // Building on first use lets this list draw on functions defined further down, and the returned
  // reference stays valid between calls.
  static const std::vector<std::string> snp = [] {
    std::vector<std::string> n = commonNames();
    n.insert(n.end(), snpOnlyFeatureNames().begin(), snpOnlyFeatureNames().end());
    return n;
  }();
  static const std::vector<std::string> ind = [] {
    std::vector<std::string> n = commonNames();
    n.insert(n.end(), indelOnlyFeatureNames().begin(), indelOnlyFeatureNames().end());
    return n;
  }();
  return indel ? ind : snp;
}

// Meant to be resolved once per kind and reused for many records, as each name costs a linear
// search. Columns follow the order of the list, and a repeated name gives a repeated column.
std::vector<int32_t> featureColumns(const std::vector<std::string>& names, bool indel) {
  const std::vector<std::string>& all = featureNames(indel);
  std::vector<int32_t> columns;
  if (names.empty()) {
    for (size_t p = 0; p < all.size(); ++p) columns.push_back(static_cast<int32_t>(p));
    return columns;
  }
  for (const std::string& name : names) {
    auto it = std::find(all.begin(), all.end(), name);
    if (it == all.end()) throw std::invalid_argument(kVersionMismatch);
    columns.push_back(static_cast<int32_t>(it - all.begin()));
  }
  return columns;
}

// Reads without a bounds check, so the record has to be assembled and the columns resolved for its
// kind: position 71 is REF_ALT_inter in a SNP vector but RU_A_r in an indel one.
void appendFeatureColumns(const FeatureRecord& f, std::vector<double>& matrix, const std::vector<int32_t>& columns) {
  for (int32_t c : columns) matrix.push_back(f.values[static_cast<size_t>(c)]);
}

void computeFeatures(FeatureRecord& record, const SnpEncoderSet& snp, const IndelEncoderSet& indel) {
  encodeCategories(record, snp, indel);
  assembleFeatureVector(record);
}

const std::vector<std::string>& baseFeatureNames() {
  // A name added to commonNames ahead of "GC" has to raise this 69 as well, or the last window
  // mean drops out of the default lists.
  static const std::vector<std::string> names(commonNames().begin(), commonNames().begin() + 69);
  return names;
}

const std::vector<std::string>& snpOnlyFeatureNames() {
  static const std::vector<std::string> names = {"REF_ALT_inter", "AC_MLEAF_inter"};
  return names;
}

const std::vector<std::string>& indelOnlyFeatureNames() {
  static const std::vector<std::string> names = {"RU_A_r", "RU_C_r", "RU_G_r", "RU_T_r", "RU"};
  return names;
}

// A place in this list is not a vector position: the kind's own names start at 69 here but at 71
// in the vector, so values have to be fetched through featureColumns or the name index.
std::vector<std::string> defaultFeatureNames(bool indel) {
  std::vector<std::string> names = baseFeatureNames();
  const std::vector<std::string>& own = indel ? indelOnlyFeatureNames() : snpOnlyFeatureNames();
  names.insert(names.end(), own.begin(), own.end());
  return names;
}

namespace {

// Works on a record assembled with names. An unknown name throws std::invalid_argument; at()
// throws std::out_of_range if the index points past the values.
double valueOf(const FeatureRecord& f, const std::string& name) {
  auto it = f.nameIndex.find(name);
  if (it == f.nameIndex.end()) throw std::invalid_argument(kVersionMismatch);
  return f.values.at(static_cast<size_t>(it->second));
}

}  // namespace

std::string formatFeatureRow(const FeatureRecord& f, std::vector<std::string>& names) {
  // This fills the caller's own list, so later rows written with it keep the columns of the first
  // record, and a record of the other kind then fails on a name it lacks.
  if (names.empty()) names = f.names;
  std::string row = std::to_string(f.label) + "," + f.chrom + "," + std::to_string(static_cast<uint32_t>(f.pos));
  char buf[32];
  for (const std::string& name : names) {
    std::snprintf(buf, sizeof buf, ",%g", valueOf(f, name));
    row += buf;
  }
  row += '\n';
  return row;
}

void appendFeatureText(const FeatureRecord& f, const std::vector<int32_t>& columns, std::string& out) {
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%d,", f.label);
  out.append(buf, static_cast<size_t>(n));
  out += f.chrom;
  n = std::snprintf(buf, sizeof buf, ",%u", static_cast<uint32_t>(f.pos));
  out.append(buf, static_cast<size_t>(n));
  const double* v = f.values.data();
  for (int32_t c : columns) {
    // to_chars in general form with precision 6 is printf's "%g" (the same digits,
    // "inf", "-nan", ...) without the format parsing that dominates a table's cost.
    buf[0] = ',';
    // to_chars writes no terminating zero, so the length has to come from r.ptr.
    const std::to_chars_result r = std::to_chars(buf + 1, buf + sizeof buf, v[c], std::chars_format::general, 6);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
  }
  out += '\n';
}

void appendFeatureRow(const FeatureRecord& f, std::vector<double>& matrix, const std::vector<std::string>& names) {
  const std::vector<std::string>& list = names.empty() ? f.names : names;
  if (list.empty()) return;
  const size_t start = matrix.size();
  // Names are looked up while values are pushed, so an unknown one may surface in mid-row; cutting
  // back to start removes the partial row and keeps the matrix rectangular.
  try {
    for (const std::string& name : list) matrix.push_back(valueOf(f, name));
  } catch (...) {
    matrix.resize(start);
    throw;
  }
}

}  // namespace learn
}  // namespace galvorin
