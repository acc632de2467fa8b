// The records of one Somarix region: per called allele its statistics (EventStats),
// the INFO and FORMAT values they print as, the first-pass FILTERs; per region the
// syn-mode triage, ECNT/MIN_ED/MAX_ED, the syn-threshold FILTERs and the final FILTER
// text. The engine hands in the numbers it computed (somarix_stats.h,
// somarix_downsample.h) and writes the records these functions complete.
//
// The syn tables are passed in, never read from a process-wide place here, so that two
// detectors of one run can keep their own.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "algo/somatic/composite/somarix_downsample.h"
#include "algo/somatic/composite/somarix_options.h"
#include "algo/somatic/composite/somarix_stats.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {
namespace somarix {

// Everything one record's filters and values are made from; zero when created.
struct EventStats {
  int32_t normalAlt = 0;
  double tlod = 0, tlodMargin = 0, tlodLowMq = 0, tumorAf = 0, tumorAfLowMq = 0;
  double nlod = 0, nlodMargin = 0, nlodLowMq = 0, nlodf = 0, nlodfLowMq = 0, normalAf = 0, normalAfLowMq = 0;
  int32_t tumorAfdp = 0, tumorAfdpLowMq = 0, normalAfdp = 0, normalAfdpLowMq = 0;
  int32_t tumorAltHc = 0, normalAltHc = 0, tumorAltHcLowMq = 0, normalAltHcLowMq = 0;
  int32_t tumorDphc = 0, normalDphc = 0, tumorDphcLowMq = 0, normalDphcLowMq = 0;
  int32_t normalAltQualSum = 0;
  int32_t ecnt = 0, minEd = 0, maxEd = 0;
  double pv = 0, pv2 = 0, pvLowMq = 0, pvLowMq2 = 0;
  bool germlineAtRisk = false;
  int32_t repeatUnitLength = 0;
  std::string repeatUnit;
  int32_t refRepeats = 0, altRepeats = 0;
  std::set<std::string> filters;
};

// What a region's records share.
struct RecordSettings {
  int synMode = 0;           // 0 plain, 1 LOWMQ values, 2-4 triage, 4 thresholds
  bool haveNormal = false;
  bool givenMode = false;
  std::string tumorName, normalName;
  const double (*synTables)[SynThresholds::kCount] = SynThresholds::kDefaults;
};

// The tumor values of the main (and, with lowMq, the low-mapping-quality) category.
void setTumorValues(EventStats& s, const AlleleLods& main, const AlleleLods* lowMq, double minTumorLod);
// The normal values: NLOD margin against the site's threshold, and the high-confidence
// normal counts; c2 is also the normal alt count of the first-pass filter.
void setCountValues(EventStats& s, const AltRefCounts& main, const AltRefCounts* lowMq, double normalLodThreshold);

// The first-pass FILTERs of one allele, given the site's number of passing alleles and
// whether a panel of normals has an event at POS.
void addFirstPassFilters(EventStats& s, const DAdavoziruruRazoBase::Param& param, const RecordSettings& region,
                         double normalLodThreshold, int numPass, bool ponHit);

// INFO and FORMAT values of one record before the annotators run (HCNT, the LODs, the
// tumor's and normal's fractions and counts, HENTROPY when entropies are given).
void writeAlleleValues(VCFRecord& record, const EventStats& s, const RecordSettings& region, int hcnt,
                       const double* tumorEntropy, const double* normalEntropy);

// PV, PV2, PVLOWMQ and PVLOWMQ2 from the depths, fractions and high-confidence counts.
void computePValues(EventStats& s);

// Which syn table a record uses: "snv:" when REF and its first ALT have one length,
// else "indel:"; the chrx tables only for the contigs X, x, chrX and chrx.
int synTableIndex(const std::string& contig, int refLength, int firstAltLength);
// The syn-threshold FILTER of a record (at most one), or null.
const char* synThresholdFilter(const EventStats& s, const double* T, bool haveNormal);

// After phasing: triage (syn modes 2-4; the records it drops are erased from both
// lists), p-values, ECNT/MIN_ED/MAX_ED and, per record, the syn-threshold FILTER and
// the FILTER set ("PASS" when empty). records and stats are index-aligned.
void finishRegionRecords(std::vector<VCFRecord>& records, std::vector<EventStats>& stats,
                         const RecordSettings& region);

}  // namespace somarix
}  // namespace galvorin
