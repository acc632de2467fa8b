// Fuzzes the recalibration table reader and what is built from a loaded table: the
// correction tables (every lookup of a few reads of two platforms against every read
// group) and the plot rows of the counts-only form. A table that loads must never
// index outside what it built.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include "algo/qcal/plot_data.h"
#include "algo/qcal/read_qual_cal.h"
#include "fuzz/fuzz_input.h"
#include "readdata/bam/bam_record.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"

using namespace galvorin;

namespace {

void correctReads(qcal::ReadQualCal& table) {
  ReadGroupRecord rg;
  rg.id = "g";
  static const char* const kBases[] = {"ACGTNACGTTTGCA", "TTTTAAAACCCCGGGGN", "A"};
  for (const auto& named : table.readGroupIndex) {
    for (const char* platform : {"ILLUMINA", "IONTORRENT"}) {
      const int r = table.findReadGroup(named.first, platform);
      for (const char* bases : kBases)
        for (uint16_t flag : {0, 0x10, 0x91}) {
          const std::string b(bases);
          bam1_t rec;
          rec.l_qname = 2;
          rec.flag = flag;
          rec.l_qseq = static_cast<int32_t>(b.size());
          const int64_t need = 2 + (rec.l_qseq + 1) / 2 + rec.l_qseq;
          bam_reserve_exact(&rec, need);
          bam_relayout(&rec);
          rec.dataLength = static_cast<int32_t>(need);
          rec.data[0] = 'r';
          rec.data[1] = 0;
          bam_set_bases(&rec, b.c_str(), false);
          for (int32_t i = 0; i < rec.l_qseq; ++i) rec.qual()[i] = static_cast<uint8_t>((i * 37 + 2) % 96);
          BAMRead read(rec, &rg, true, 0);
          std::string bi(b.size(), 'N'), bd(b.size(), '!');
          try {
            table.recalibrateRead(read, read.quals, &bi[0], &bd[0], qcal::QualTableSlot{0, r});
          } catch (const std::exception&) {
            // a read longer than the table's cycle limit
          }
        }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  close(fuzz::writeInput(data, size));
  try {
    qcal::ReadQualCal table(fuzz::path(), false);
    table.setStaticLevels({3, 20, 40});
    table.init(false);
    correctReads(table);
  } catch (const std::exception&) {
    // refused tables say why on standard error
  }
  try {
    qcal::ReadQualCal counts(fuzz::path(), true);
    counts.init(false);
    std::ostringstream out;
    qcal::writePlotData(counts, out, "Before");
  } catch (const std::exception&) {
  }
  return 0;
}
