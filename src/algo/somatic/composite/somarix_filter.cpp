/*
 * Turns the numbers computed for each called allele into VCF values and a final FILTER set. Per
 * allele, the setters fill an EventStats, the first-pass filters are judged from it and its values
 * are printed into the record. Per region, finishRegionRecords drops weak records in the higher
 * syn modes, measures how the survivors cluster and settles FILTER. EventStats carries the state
 * between these steps, and later ones read fields that earlier ones wrote, so the order matters.
 */
#include "algo/somatic/composite/somarix_filter.h"

#include <algorithm>

namespace galvorin {
namespace somarix {

void setTumorValues(EventStats& s, const AlleleLods& main, const AlleleLods* lowMq, double minTumorLod) {
  s.tlod = main.tlod;
  s.tlodMargin = main.tlod - minTumorLod;
  s.nlod = main.nlod;
  s.nlodf = main.nlodf;
  s.tumorAf = main.af;
  s.tumorAfdp = main.afdp;
  // Without the low-mapping-quality category its fields keep their initial zeros.
  if (lowMq) {
    s.tlodLowMq = lowMq->tlod;
    s.nlodLowMq = lowMq->nlod;
    s.nlodfLowMq = lowMq->nlodf;
    s.tumorAfLowMq = lowMq->af;
    s.tumorAfdpLowMq = lowMq->afdp;
  }
}

void setCountValues(EventStats& s, const AltRefCounts& c, const AltRefCounts* low, double normalLodThreshold) {
  // Reads s.nlod, so setTumorValues must have filled s before this call.
  s.nlodMargin = s.nlod - normalLodThreshold;
  s.tumorAltHc = c.tumorAlt;
  s.tumorDphc = c.tumorAlt + c.tumorRef;
  s.normalAlt = c.normalAlt;
  s.normalAfdp = c.normalAlt + c.normalRef;
  // A depth of 0 gives a fraction of 0 instead of a division by zero; 2 ALT reads of 40 give 0.05.
  s.normalAf = s.normalAfdp >= 1 ? static_cast<double>(c.normalAlt) / s.normalAfdp : 0.0;
  s.normalAltHc = c.normalAltHC;
  s.normalDphc = c.normalAltHC + c.normalRefHC;
  if (low) {
    s.tumorAltHcLowMq = low->tumorAlt;
    s.tumorDphcLowMq = low->tumorAlt + low->tumorRef;
    s.normalAfdpLowMq = low->normalAlt + low->normalRef;
    s.normalAfLowMq = s.normalAfdpLowMq > 0 ? static_cast<double>(low->normalAlt) / s.normalAfdpLowMq : 0.0;
    s.normalAltHcLowMq = low->normalAltHC;
    s.normalDphcLowMq = low->normalAltHC + low->normalRefHC;
  }
}

// The tests are independent, so one allele can collect several filters. The normal-based tests are
// skipped without a normal sample, where nlod and the counts mean nothing.
void addFirstPassFilters(EventStats& s, const DAdavoziruruRazoBase::Param& param, const RecordSettings& region,
                         double normalLodThreshold, int numPass, bool ponHit) {
  if (region.haveNormal && s.nlod < normalLodThreshold) s.filters.insert("germline_risk");
  // Zero passing alleles also set this filter, not only two or more.
  if (numPass != 1) s.filters.insert("triallelic_site");
  if (s.tlod < static_cast<double>(param.min_tumor_lod)) s.filters.insert("t_lod_fstar");
  if (s.tumorAf < param.filter_t_alt_frac) s.filters.insert("low_t_alt_frac");
  if (ponHit) s.filters.insert("panel_of_normals");
  // Count or fraction may trip the first half, but the quality sum must also exceed its limit.
  // With Param's defaults, one ALT read with a sum of 20 passes and with 21 is filtered.
  if (region.haveNormal && (s.normalAlt >= param.max_normal_alt_cnt || s.normalAf >= param.max_normal_alt_frac) &&
      s.normalAltQualSum > param.max_normal_alt_qsum)
    s.filters.insert("alt_allele_in_normal");
  // Flags the loss of exactly one repeat unit: 8 to 7 repeats is caught, 8 to 6 or 7 to 8 is not.
  // Single-base repeats are exempt.
  if ((param.option_bits & DAdavoziruruRazoBase::kFilterStrContraction) && s.repeatUnitLength > 1 &&
      s.refRepeats - s.altRepeats == 1)
    s.filters.insert("str_contraction");
}

void writeAlleleValues(VCFRecord& rec, const EventStats& s, const RecordSettings& region, int hcnt,
                       const double* tumorEntropy, const double* normalEntropy) {
  const std::string& T = region.tumorName;
  // From mode 1 on the LOWMQ values are printed, so the setters need the low-mapping-quality
  // category by then or zeros are written.
  const bool lowMq = region.synMode >= 1;
  if (tumorEntropy) rec.addFormat(T, "HENTROPY", "%0.3f", *tumorEntropy);
  if (region.haveNormal && normalEntropy) rec.addFormat(region.normalName, "HENTROPY", "%0.3f", *normalEntropy);
  rec.addFormat(T, "GT", "%s", "0/1");
  rec.addInfo("HCNT", "%d", hcnt);
  rec.addInfo("NLOD", "%.2f", s.nlod);
  rec.addInfo("NLODF", "%.2f", s.nlodf);
  rec.addInfo("TLOD", "%.2f", s.tlod);
  if (lowMq) {
    rec.addInfo("TLODLOWMQ", "%.2f", s.tlodLowMq);
    rec.addInfo("NLODLOWMQ", "%.2f", s.nlodLowMq);
    rec.addInfo("NLODFLOWMQ", "%.2f", s.nlodfLowMq);
  }
  auto sampleValues = [&](const std::string& name, double af, int afdp, int althc, int dphc, double afLow,
                          int afdpLow, int althcLow, int dphcLow) {
    rec.addFormat(name, "AF", "%0.3f", af);
    rec.addFormat(name, "AFDP", "%d", afdp);
    rec.addFormat(name, "ALTHC", "%d", althc);
    rec.addFormat(name, "DPHC", "%d", dphc);
    if (!lowMq) return;
    rec.addFormat(name, "AFLOWMQ", "%0.3f", afLow);
    rec.addFormat(name, "AFDPLOWMQ", "%d", afdpLow);
    rec.addFormat(name, "ALTHCLOWMQ", "%d", althcLow);
    rec.addFormat(name, "DPHCLOWMQ", "%d", dphcLow);
  };
  sampleValues(T, s.tumorAf, s.tumorAfdp, s.tumorAltHc, s.tumorDphc, s.tumorAfLowMq, s.tumorAfdpLowMq,
               s.tumorAltHcLowMq, s.tumorDphcLowMq);
  if (!region.haveNormal) return;
  rec.addFormat(region.normalName, "GT", "%s", "0/0");
  sampleValues(region.normalName, s.normalAf, s.normalAfdp, s.normalAltHc, s.normalDphc, s.normalAfLowMq,
               s.normalAfdpLowMq, s.normalAltHcLowMq, s.normalDphcLowMq);
}

void computePValues(EventStats& s) {
  // PV derives its ALT counts from depth and fraction, while PV2 puts the high-confidence counts
  // against the same depths.
  s.pv = tumorNormalPValue(s.tumorAfdp, s.normalAfdp, roundedCount(s.tumorAfdp, s.tumorAf),
                           roundedCount(s.normalAfdp, s.normalAf));
  s.pv2 = tumorNormalPValue(s.tumorAfdp, s.normalAfdp, s.tumorAltHc, s.normalAltHc);
  s.pvLowMq = tumorNormalPValue(s.tumorAfdpLowMq, s.normalAfdpLowMq, roundedCount(s.tumorAfdpLowMq, s.tumorAfLowMq),
                                roundedCount(s.normalAfdpLowMq, s.normalAfLowMq));
  s.pvLowMq2 = tumorNormalPValue(s.tumorAfdpLowMq, s.normalAfdpLowMq, s.tumorAltHcLowMq, s.normalAltHcLowMq);
}

int synTableIndex(const std::string& contig, int refLength, int firstAltLength) {
  const bool chrx = contig == "X" || contig == "x" || contig == "chrX" || contig == "chrx";
  // A chrX record with a REF of length 1 and an ALT of length 3 gives 1 + 2 = 3. Equal lengths
  // above 1 still use the SNV table.
  return (refLength == firstAltLength ? 0 : 1) + (chrx ? 2 : 0);
}

// The first test that trips decides the filter, so their order sets which name a record gets. The
// p-values, ecnt and minEd must already be in s.
const char* synThresholdFilter(const EventStats& s, const double* T, bool haveNormal) {
  if (T[0] > s.tlodLowMq || T[1] > s.tumorAfLowMq) return "t_lod_fstar";
  if (haveNormal) {
    if ((s.germlineAtRisk ? T[3] : T[2]) > s.nlodfLowMq) return "germline_risk";
    if (s.pv > T[4] || s.pv2 > T[5]) return "germline_risk";
    const double low = s.normalAltHcLowMq;
    // The depth is raised to at least 1, so a normal without low-quality depth is still held to
    // T[7] rather than to 0.
    if (s.normalAltQualSum > T[6] && (low > std::max(s.normalAfdpLowMq, 1) * T[7] || low > T[8]))
      return "alt_allele_in_normal";
  }
  // minEd stays 0 when the region yields no distances, so 0 must not pass as a very short one.
  if (s.ecnt > T[9] && s.minEd < T[10] && s.minEd != 0) return "clustered_events";
  if (s.ecnt >= T[11]) return "homologous_mapping_event";
  if (haveNormal && s.ecnt > T[12] && s.normalAltHcLowMq > T[13]) return "multi_event_alt_allele_in_normal";
  return nullptr;
}

namespace {

// Whether the syn triage keeps a record; computes and writes its p-values where the
// triage asks for them.
bool triageKeeps(VCFRecord& rec, EventStats& s, const RecordSettings& region) {
  // A record is weak only if both categories fail the same measure. LODs of 3.5 and 5.0 with
  // fractions of 0.03 and 0.05 are not weak, as one category passes each.
  const bool weak = (s.tlod < 4.0 && s.tlodLowMq < 4.0) || (s.tumorAf < 0.04 && s.tumorAfLowMq < 0.04);
  if (!region.haveNormal) return !weak || region.givenMode;
  auto writePValues = [&] {
    computePValues(s);
    rec.addInfo("PV", "%.2f", s.pv);
    rec.addInfo("PV2", "%.2f", s.pv2);
    rec.addInfo("PVLOWMQ", "%.2f", s.pvLowMq);
    rec.addInfo("PVLOWMQ2", "%.2f", s.pvLowMq2);
  };
  // Given alleles are kept whatever their values; their p-values are computed only from mode 3 on.
  if (region.givenMode) {
    if (region.synMode >= 3) writePValues();
    return true;
  }
  const bool germlineLike = s.nlodf < 0.5 || s.nlodfLowMq < 0.5 || s.normalAltHc > 2 || s.normalAf > 0.05;
  if (germlineLike || weak) return false;
  if (region.synMode == 2) return true;
  computePValues(s);
  // Only the main category's p-values can drop a record; the low-quality pair is just reported.
  if (s.pv > 0.2 || s.pv2 > 0.2) return false;
  writePValues();
  return true;
}

}  // namespace

void finishRegionRecords(std::vector<VCFRecord>& records, std::vector<EventStats>& stats,
                         const RecordSettings& region) {
  // Compacts both lists in step so that they stay index-aligned. If the second of three records is
  // dropped, the third moves to index 1 and both lists shrink to 2.
  if (region.synMode >= 2) {
    size_t out = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      if (!triageKeeps(records[i], stats[i], region)) continue;
      // Discards the first-pass filters, so a record kept in mode 2 or 3 ends as PASS and in mode
      // 4 only the syn thresholds can fail it.
      stats[i].filters.clear();
      if (out != i) {
        records[out] = std::move(records[i]);
        stats[out] = std::move(stats[i]);
      }
      ++out;
    }
    records.resize(out);
    stats.resize(out);
  } else if (region.haveNormal) {
    for (size_t i = 0; i < records.size(); ++i) {
      EventStats& s = stats[i];
      computePValues(s);
      records[i].addInfo("PV", "%.4f", s.pv);
      records[i].addInfo("PV2", "%.4f", s.pv2);
    }
  }

  std::vector<Locus> positions;
  positions.reserve(records.size());
  // Positions are taken after the triage, so dropped records count neither as events nor as
  // neighbours.
  for (const VCFRecord& r : records) positions.push_back(static_cast<Locus>(r.pos));
  const EventDistances d = eventDistances(positions);
  for (size_t i = 0; i < records.size(); ++i) {
    EventStats& s = stats[i];
    s.ecnt = d.count;
    records[i].addInfo("ECNT", "%d", d.count);
    if (d.minEd.empty()) {
      records[i].addInfo("MIN_ED", "%s", ".");
      records[i].addInfo("MAX_ED", "%s", ".");
    } else {
      s.minEd = d.minEd[i];
      s.maxEd = d.maxEd;
      records[i].addInfo("MIN_ED", "%d", s.minEd);
      records[i].addInfo("MAX_ED", "%d", s.maxEd);
    }
  }

  // Runs as a separate pass because the thresholds read the ecnt and minEd set by the loop above.
  for (size_t i = 0; i < records.size(); ++i) {
    VCFRecord& r = records[i];
    EventStats& s = stats[i];
    if (region.synMode == 4) {
      // A record without an ALT gets length 0 and so falls to an indel table.
      const int t = synTableIndex(r.chrom, r.ref.length, r.alts.empty() ? 0 : r.alts[0].length);
      if (const char* f = synThresholdFilter(s, region.synTables[t], region.haveNormal)) s.filters.insert(f);
    }
    r.filters = s.filters;
    if (r.filters.empty()) r.filters.insert("PASS");
  }
}

}  // namespace somarix
}  // namespace galvorin
