// A tiny reference and BAM whose read groups carry given sample names, and an
// algorithm constructed in-process on them (or on none), for the tests of the
// options and sample checks of the tumor/normal algorithms.
#pragma once

#include <getopt.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"
#include "support/driver_run.h"
#include "support/read_fixtures.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace testing_support {

// Reference c1 (2000 bases) and one BAM with one read group (and one read) per sample.
struct SampleInputs {
  TempDir dir;
  std::string ref, bam;
  explicit SampleInputs(const std::vector<std::string>& samples) {
    ref = testing_driver::writeReference(dir.path(), {{"c1", 2000}});
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:2000\n";
    for (size_t i = 0; i < samples.size(); ++i)
      sam += "@RG\tID:g" + std::to_string(i) + "\tSM:" + samples[i] + "\n";
    for (size_t i = 0; i < samples.size(); ++i)
      sam += "r" + std::to_string(i) + "\t0\tc1\t" + std::to_string(100 + i) + "\t60\t10M\t*\t0\t0\tACGTACGTAC\t*\tRG:Z:g" +
             std::to_string(i) + "\n";
    bam = testing_reads::writeSamAsBam(dir.path(), "in", sam);
  }
};

// The algorithm A made from `args` (its name first), keeping the constructor's error
// text; without inputs the run is a non-traversal one.
template <typename A>
struct MadeAlgo {
  std::unique_ptr<FAHandle> reference;
  std::unique_ptr<BAMHandle> handle;
  std::unique_ptr<ReadCache> cache;
  RunContext ctx;
  std::unique_ptr<A> algo;
  std::string error;

  MadeAlgo(const SampleInputs* in, std::vector<std::string> args, bool withRef = true, bool withBam = true) {
    if (in && withRef) {
      reference = std::make_unique<FAHandle>(in->ref.c_str());
      ctx.reference = reference.get();
    }
    if (in && withBam) {
      handle.reset(BAMHandle::open(in->bam, reference.get(), true));
      cache = std::make_unique<ReadCache>(std::vector<BAMHandle*>{handle.get()}, nullptr);
      ctx.cache = cache.get();
    }
    if (!ctx.reference && !ctx.cache) ctx.mode = kModeNonTraversal;
    ctx.cmdline = "driver";
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    optind = 1;
    try {
      algo = std::make_unique<A>(&ctx, static_cast<int>(args.size()), argv.data());
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
};

}  // namespace testing_support
}  // namespace galvorin
