// The run sequence: from the settled command line to the end-of-run reports, as a list
// of stages run in order. A stage that refuses the run prints why and stops it with
// exit status 1; a new step of the run (loading recalibration tables, a CRAM
// reference, script algorithms, ...) is a new stage in that list.
//
// Ownership: the sequence owns the task pool, the driver's run context, the algorithms
// and the job directory; the inputs it opens belong to the DriverParams, which outlive
// it. On an early stop the job directory's contents go first, then the algorithms,
// then the pool; the inputs go with the DriverParams.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "base/coop.h"
#include "base/name_index.h"
#include "driver/driver_params.h"
#include "driver/job_dir.h"
#include "readdata/reference/interval.h"

namespace galvorin {

class RunSequence {
 public:
  // params.groups index into argv.
  RunSequence(DriverParams& params, char** argv);
  RunSequence(const RunSequence&) = delete;
  RunSequence& operator=(const RunSequence&) = delete;

  // Runs every stage in order and returns the exit status: 1 when a stage refused the
  // run, else the first non-zero Algo::exitStatus() in group order (read after
  // finish), else 0. May end the process with quick_exit(-1) when an algorithm task
  // throws.
  int run();
  // True when a stage refused the run (nothing of it may stay behind); a run that
  // completed with an algorithm's status keeps its committed outputs.
  bool refused() const { return refused_; }

 private:
  // Each stage answers false to stop the run (having printed why).
  using Stage = bool (RunSequence::*)();

  bool announce();            // the command line, the start report's first lines
  bool openInputs();          // the reference, the input handles, the read cache
  bool settleContigs();       // the run's contig list, checked against inputs and intervals
  bool buildAlgorithms();     // one algorithm per group, the algo and reads report lines
  bool refuseInputOutputs();  // no output may be an input or another output
  bool recordPart();          // a --shard run: the record its partial outputs carry
  bool createJobDirectory();  // then the start report goes out
  bool prepareAlgorithms();
  void warnIntervalsPastContigEnds() const;  // of settleContigs: one warning per interval
  bool traverse();            // traversal modes: walkers and the merger over the shards
  bool finishAlgorithms();
  bool commitOutputs();       // the run succeeded: outputs take their names
  bool report();              // job metrics, closing the inputs, timers

  bool traversal() const { return params_.mode != kModeNonTraversal; }

  DriverParams& params_;
  char** argv_;
  thread_coop pool_;
  RunContext ctx_;
  std::vector<std::string> inputSizes_;
  int inputsWithoutCounts_ = 0;
  // Contig names point into the reference index or the merged header.
  std::vector<Contig> contigs_;
  NameIndex contigIndex_;  // without reads: numbers the names as contigs_ lists them
  // The position of contig `name` in contigs_, or -1.
  int32_t contigPosition(const char* name) const;
  std::vector<std::unique_ptr<Algo>> algos_;
  JobDirectory jobDir_;
  std::string report_;     // printed once the job directory exists
  std::string endReport_;  // printed after the job metrics
  int algoStatus_ = 0;     // first non-zero Algo::exitStatus() after finish
  bool refused_ = false;
};

// RunSequence(params, argv).run(); argc is not needed beyond params.groups.
int runSequence(DriverParams& params, int argc, char** argv);

}  // namespace galvorin
