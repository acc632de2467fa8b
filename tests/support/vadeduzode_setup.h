// What a walker holds for one Vadeduzode engine over contig "c1" of one BAM: the
// reference, the reader and read cache, the run and walker contexts (one shard over
// [start, end) with its traversal interval) and the algorithm made from its options.
// The engine itself is left to the test, which builds it on `walker` and `*algo`.
// With `lumenvar` the algorithm is Lumenvar (the same engine, Lumenvar's options).
#pragma once

#include <getopt.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/lumenvar.h"
#include "algo/vcall/vadeduzode.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"

namespace galvorin {
namespace testing_support {

struct VadeduzodeSetup {
  // `options` come before the output path `out`; `prepare` runs the algorithm's
  // preparation as the driver does before the walk.
  VadeduzodeSetup(const std::string& ref, const std::string& bam, const std::vector<std::string>& options,
                  const std::string& out, Locus start, Locus end, bool prepare, bool lumenvar = false)
      : reference(ref.c_str()),
        handle(BAMHandle::open(bam, &reference, true)),
        cache({handle.get()}, nullptr),
        interval{"c1", start, end} {
    ctx.reference = &reference;
    ctx.cache = &cache;
    ctx.cmdline = "driver -r " + ref + " -i " + bam;
    std::vector<std::string> args = {lumenvar ? "Lumenvar" : "Vadeduzode"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(out);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    optind = 1;
    if (lumenvar)
      algo = std::make_unique<Lumenvar>(&ctx, static_cast<int>(args.size()), argv.data());
    else
      algo = std::make_unique<Vadeduzode>(&ctx, static_cast<int>(args.size()), argv.data());
    if (prepare) algo->prepare();
    contig = *cache.setContig("c1");
    walker = ctx;
    walker.contig = &contig;
    walker.shard.contig = "c1";
    walker.shard.start = start;
    walker.shard.end = end;
    walker.shard.interval = &interval;
  }
  VadeduzodeSetup(const VadeduzodeSetup&) = delete;
  VadeduzodeSetup& operator=(const VadeduzodeSetup&) = delete;

  FAHandle reference;
  std::unique_ptr<BAMHandle> handle;
  ReadCache cache;
  RunContext ctx, walker;
  Contig contig;
  Interval interval;
  std::unique_ptr<Vadeduzode> algo;
};

}  // namespace testing_support
}  // namespace galvorin
