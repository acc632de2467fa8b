// Applying recalibration tables: preparing a table of 100 read groups (on a pool of
// 8 workers and without one) and correcting 150-base reads, the per-read hot path
// the read source runs for every read. scripts/bench/bench_qual_apply.sh times whole
// ReadWriter runs with and without -q beside samtools.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/qcal/read_qual_cal.h"
#include "base/coop.h"
#include "readdata/bam/bam_record.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace qcal {
namespace {

// A seeded table: `groups` read groups, ten qualities, every context and 150 cycles
// each way for the mismatch event, a few rows for insertions and deletions.
std::string makeTable(int groups) {
  std::mt19937 rng(17);
  std::string t = "#:GALVORIN_QCAL_TABLE.V1:5\n#:GALVORIN_QCAL_TABLE:2:1;\n#:GALVORIN_QCAL_TABLE:Arguments:a\n"
                  "Argument\tValue\nmaximum_cycle_value\t500\n\n#:GALVORIN_QCAL_TABLE:3:0\n"
                  "#:GALVORIN_QCAL_TABLE:Quantized:q\nQualityScore\tCount\tQuantizedScore\n\n";
  // Each section states its row count ahead of its rows, so rows and counts are collected first
  // and joined at the end.
  std::string rt0, rt1, rt2;
  int n0 = 0, n1 = 0, n2 = 0;
  char line[256];
  // Expected errors at quality q, scaled by a random factor from 0.5 to 2.48. For 10000000
  // observations at q 30 the expectation is 10000, so the result lies between 5000 and 24800. This
  // moves the empirical quality off the reported one by varying amounts.
  auto errors = [&](long obs, int q) { return obs * std::pow(10.0, -q / 10.0) * (0.5 + (rng() % 100) / 50.0); };
  for (int g = 0; g < groups; ++g) {
    const std::string rg = "rg" + std::to_string(g);
    for (const char* ev : {"M", "I", "D"}) {
      snprintf(line, sizeof line, "%s\t%s\t30.0\t30.0\t10000000\t%.2f\n", rg.c_str(), ev, errors(10000000, 30));
      rt0 += line;
      ++n0;
    }
    for (int q = 5; q <= 41; q += 4) {
      snprintf(line, sizeof line, "%s\t%d\tM\t%d.00\t1000000\t%.2f\n", rg.c_str(), q, q, errors(1000000, q));
      rt1 += line;
      ++n1;
      // The low two bits of c choose the first base and the high two the second, so 16 values give
      // every pair once: c = 6 gives G (6 & 3 = 2) then C (6 >> 2 = 1).
      for (int c = 0; c < 16; ++c) {
        const char ctx[3] = {"ACGT"[c & 3], "ACGT"[c >> 2], 0};
        snprintf(line, sizeof line, "%s\t%d\t%s\tContext\tM\t%d.00\t60000\t%.2f\n", rg.c_str(), q, ctx, q,
                 errors(60000, q));
        rt2 += line;
        ++n2;
      }
      for (int cy = -150; cy <= 150; ++cy) {
        // There is no cycle 0, which leaves 300 cycle rows for each quality.
        if (!cy) continue;
        snprintf(line, sizeof line, "%s\t%d\t%d\tCycle\tM\t%d.00\t6000\t%.2f\n", rg.c_str(), q, cy, q,
                 errors(6000, q));
        rt2 += line;
        ++n2;
      }
    }
    // Insertions and deletions get one quality row each and no context or cycle rows.
    for (const char* ev : {"I", "D"}) {
      snprintf(line, sizeof line, "%s\t45\t%s\t45.00\t10000000\t%.2f\n", rg.c_str(), ev, errors(10000000, 45));
      rt1 += line;
      ++n1;
    }
  }
  // The counts must equal the rows written. For 100 groups they are 300, then 1200 (ten qualities
  // plus two indel rows each), then 316000 (ten qualities of 16 + 300 rows each).
  t += "#:GALVORIN_QCAL_TABLE:6:" + std::to_string(n0) + "\n#:GALVORIN_QCAL_TABLE:RecalTable0:\nh\n" + rt0 + "\n";
  t += "#:GALVORIN_QCAL_TABLE:6:" + std::to_string(n1) + "\n#:GALVORIN_QCAL_TABLE:RecalTable1:\nh\n" + rt1 + "\n";
  t += "#:GALVORIN_QCAL_TABLE:8:" + std::to_string(n2) + "\n#:GALVORIN_QCAL_TABLE:RecalTable2:\nh\n" + rt2 + "\n";
  return t;
}

// The path lives on the heap so that the exit hook can still read it after
// static destructors have run.
const std::string& tablePath() {
  // The first caller writes the file and later calls reuse it, so both benchmarks read the same
  // table. The process id keeps concurrent runs from sharing a path. If the initializer throws,
  // the static stays unset and the next call tries again.
  static const std::string* path = [] {
    auto* p = new std::string("/tmp/galvorin-qual-apply-bench-" + std::to_string(getpid()) + ".txt");
    FILE* f = fopen(p->c_str(), "w");
    if (!f) throw std::runtime_error(*p + ": cannot write the benchmark table");
    const std::string text = makeTable(100);
    const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered output can still fail at close, so both results count. fclose stands first in the
    // condition so that the file is closed even after a short write.
    if (fclose(f) != 0 || !written) throw std::runtime_error(*p + ": cannot write the benchmark table");
    // atexit takes a plain function pointer, so the lambda can't capture p and asks tablePath()
    // again, which by then returns the stored path.
    std::atexit([] { unlink(tablePath().c_str()); });
    return p;
  }();
  return *path;
}

// Loading is timed apart: the argument is the worker count (0: no pool).
void BM_PrepareTable100ReadGroups(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  thread_coop pool;
  if (workers) pool.start_workers(workers);
  for (auto _ : state) {
    state.PauseTiming();
    // Reading the file stays outside the timer, and init(true) leaves the preparation to the
    // delayed_init call below. The timer is running again when t is destroyed at the end of the
    // iteration, so its destruction is measured.
    ReadQualCal t(tablePath(), false);
    t.init(true);
    state.ResumeTiming();
    t.delayed_init(workers ? &pool : nullptr);
    benchmark::DoNotOptimize(t.table(99, 0));
  }
  if (workers) {
    pool.stop();
    pool.join_workers();
  }
}
BENCHMARK(BM_PrepareTable100ReadGroups)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecalibrateRead150(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count; the
  // static keeps the table from being loaded each time.
  static std::unique_ptr<ReadQualCal> table = [] {
    std::unique_ptr<ReadQualCal> t(new ReadQualCal(tablePath(), false));
    t->init(false);
    t->findReadGroup("rg7", "ILLUMINA");
    return t;
  }();
  // The reads are given a pointer to rg, so it is declared before them and outlives them.
  ReadGroupRecord rg;
  rg.id = "rg7";
  rg.platform = "ILLUMINA";
  std::mt19937 rng(5);
  std::vector<std::unique_ptr<BAMRead>> reads;
  bam1_t rec;
  for (int i = 0; i < 64; ++i) {
    std::string bases, quals;
    for (int j = 0; j < 150; ++j) {
      bases += "ACGT"[rng() % 4];
      // Qualities 5 to 41, the range makeTable covers, held as text with the usual offset of 33,
      // which is taken off again when they go into the record.
      quals += static_cast<char>(33 + 5 + rng() % 37);
    }
    rec.l_qname = 2;
    rec.l_qseq = 150;
    rec.n_cigar = 0;
    // Bit 0 of i selects the reverse strand and bit 1 the second read of a pair, so the four
    // combinations get 16 reads each: i = 3 gives 0x91, a reverse second read.
    rec.flag = static_cast<uint16_t>((i & 1 ? 0x10 : 0) | (i & 2 ? 0x81 : 0x41));
    // The sizes are the name with its terminator (2), 150 bases at two to a byte (75) and the
    // qualities (150). The length fields are set beforehand because bam_relayout receives nothing
    // but the record.
    bam_reserve_exact(&rec, 2 + 75 + 150);
    bam_relayout(&rec);
    rec.dataLength = 2 + 75 + 150;
    rec.data[0] = 'r';
    rec.data[1] = 0;
    bam_set_bases(&rec, bases.c_str(), false);
    for (int j = 0; j < 150; ++j) rec.qual()[j] = static_cast<uint8_t>(quals[j] - 33);
    reads.emplace_back(new BAMRead(rec, &rg, true, 0));
  }
  std::vector<uint8_t> q(150);
  std::string bi(150, 'N'), bd(150, 'N');
  size_t k = 0;
  for (auto _ : state) {
    // The mask works as a modulo because there are 64 reads, a power of two.
    BAMRead& r = *reads[k++ & 63];
    // Start from the read's own qualities each time; otherwise a read would be corrected from the
    // previous iteration's output. The copy and the read group lookup below are both timed.
    std::copy(r.quals, r.quals + 150, q.begin());
    table->recalibrateRead(r, q.data(), &bi[0], &bd[0], QualTableSlot{0, table->findReadGroup("rg7")});
    benchmark::DoNotOptimize(q.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 150);
}
BENCHMARK(BM_RecalibrateRead150);

}  // namespace
}  // namespace qcal
}  // namespace galvorin
