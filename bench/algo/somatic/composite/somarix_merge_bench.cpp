// The final Somarix merge (1 M SNV lines, 10 k SV lines on one 200 Mb contig) beside the
// peer pipeline that would do the same join: bcftools concat -a | bcftools sort.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "algo/somatic/composite/somarix_merge.h"

namespace galvorin {
namespace {

// Writes the two inputs into a private directory, compresses and indexes them, and removes the
// directory with all outputs when destroyed.
struct Data {
  std::string dir, snv, sv;
  int64_t bytes = 0;
  Data() {
    // mkdtemp fills in the X characters in place, so the pattern must be a writable array and not
    // a literal.
    char pattern[] = "/tmp/somarix-merge-bench-XXXXXX";
    dir = mkdtemp(pattern);
    snv = dir + "/snv.vcf";
    sv = dir + "/sv.vcf";
    const char* head = "##fileformat=VCFv4.2\n##contig=<ID=c1,length=200000000>\n"
                       "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
                       "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
                       "##INFO=<ID=TLOD,Number=1,Type=Float,Description=\"Tumor LOD\">\n"
                       "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n";
    std::ofstream a(snv), b(sv);
    a << head;
    b << head;
    // Positions run from 150 to 150000000 in rising order, as tabix needs, and stay within the
    // contig.
    for (int i = 0; i < 1000000; ++i)
      a << "c1\t" << (i + 1) * 150 << "\t.\tA\tC\t.\t.\tDP=50;TLOD=12.5\tGT\t0/1\t0/0\n";
    // The first deletion starts at 15007 and ends at 18007. SNV positions are multiples of 150, so
    // the added 7 keeps the two files from sharing a position.
    for (int i = 0; i < 10000; ++i)
      b << "c1\t" << (i + 1) * 15000 + 7 << "\t.\tN\t<DEL>\t.\tPASS\tEND=" << (i + 1) * 15000 + 3007
        << "\tGT\t0/1\t0/0\n";
    // Closing flushes the streams; the sizes and the shell commands below need the complete files.
    a.close();
    b.close();
    // Taken before bgzip replaces the files, so both benchmarks report throughput in uncompressed
    // input bytes.
    bytes = std::filesystem::file_size(snv) + std::filesystem::file_size(sv);
    std::system(("bgzip -f " + snv + " && bgzip -f " + sv + " && tabix -p vcf " + snv + ".gz && tabix -p vcf " + sv +
                 ".gz").c_str());
    // The command above needs the plain names, so the suffix is added only afterwards.
    snv += ".gz";
    sv += ".gz";
  }
  ~Data() { std::filesystem::remove_all(dir); }
};

Data& data() {
  // Built on first use and shared, so both benchmarks merge the same files and the set-up is paid
  // once, outside their timed loops.
  static Data d;
  return d;
}

void BM_SomarixFinalMerge(benchmark::State& state) {
  Data& d = data();
  const std::vector<Contig> contigs{makeContig("c1", 200000000)};
  for (auto _ : state) mergeSomarixVcf("Somarix", d.snv, d.sv, d.dir + "/out.vcf.gz", contigs, 1000);
  state.SetBytesProcessed(state.iterations() * d.bytes);
}
BENCHMARK(BM_SomarixFinalMerge)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerConcatSort(benchmark::State& state) {
  Data& d = data();
  // Each iteration writes the same output again, hence tabix -f to replace the index left by the
  // one before. Process start-up and indexing are part of the measured time.
  const std::string cmd = "bcftools concat -a " + d.snv + " " + d.sv + " 2>/dev/null | bcftools sort -T " + d.dir + " -Oz -o " + d.dir +
                          "/peer.vcf.gz 2>" + d.dir + "/peer.log && tabix -f -p vcf " + d.dir + "/peer.vcf.gz";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("bcftools failed");
  state.SetBytesProcessed(state.iterations() * d.bytes);
}
// The work happens in child processes, which this process's CPU time doesn't include.
BENCHMARK(BM_PeerConcatSort)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace galvorin
