// The read metrics algorithms built on ReadMetricsAlgo: AlignmentStat,
// MeanQualityByCycle, QualDistribution, BaseDistributionByCycle and QualityYield.
// Each differs only in its options and its factories.
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/metrics/alignment_summary.h"
#include "algo/metrics/quality_metrics.h"
#include "algo/metrics/read_metrics.h"
#include "base/options.h"

namespace galvorin {
namespace {

constexpr const char* kGroup = "Metrics";

// Exactly "true" or "false", case included; the other texts name the option.
bool strictBool(const std::string& algo, const char* option, const char* value) {
  // A null value matches neither text and falls through to the throw, so strcmp is never handed a
  // null pointer.
  if (value && !std::strcmp(value, "true")) return true;
  if (value && !std::strcmp(value, "false")) return false;
  throw std::invalid_argument(algo + ": set true or false for argument " + option);
}

// The constructor does the whole setup: it parses the options, takes the output name, checks the
// inputs and the path, and hands the base one factory. Reading data and writing the table are left
// to the base class.
class AlignmentStat : public ReadMetricsAlgo {
 public:
  AlignmentStat(RunContext* context, int argc, char** argv) : ReadMetricsAlgo(context, argc, argv) {
    static const OptionDescriptor kOptions[] = {
        {"adapter_seq", required_argument, 0, "Comma separated list of adapters\n(default: 6 illumina adapters)"},
        {nullptr, 0, 0, nullptr},
    };
    // The defaults go in before parsing and stay in force unless adapter_seq is given.
    std::vector<std::string> adapters = defaultAdapters();
    OptionSet options(kOptions);
    // In help mode the constructor stops here with no output path and no factories. The base's
    // prepare and finish then have nothing to do, because both test for that state.
    if (printUsageInHelpMode("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                             "         --algo %s [algo_options] aln_metrics.txt\n\n",
                             options))
      return;
    // The header is built before parsing, so it shows argv as it was passed in. The true asks for
    // an empty argument to be written as '', which keeps an empty adapter_seq value visible in the
    // header.
    buildHeader(argc, argv, true);
    int index = 0;
    // parse gives 0 for an option from the table and -1 at the end; other values are rejected with
    // the character they stand for.
    for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
      if (c != 0) throw std::invalid_argument(name_ + ": unknown option " + std::string(1, static_cast<char>(c)));
      // Each adapter_seq replaces the defaults and the list of an earlier adapter_seq. With an
      // empty value the list stays empty, which means no adapters rather than the default ones.
      adapters.clear();
      if (optarg && *optarg) {
        // Every piece between commas is one adapter, empty ones included.
        std::string text = optarg;
        // For "AC,,GT" the first comma is at 2 and gives "AC", the next search starts at 3 and
        // finds a comma right there, giving "", and the tail from 4 gives "GT".
        size_t from = 0;
        for (size_t k; (k = text.find(',', from)) != std::string::npos; from = k + 1)
          adapters.push_back(text.substr(from, k - from));
        // The text after the last comma has no comma to end it, so the loop leaves it for this
        // line; "AC," ends with an empty adapter.
        adapters.push_back(text.substr(from));
      }
    }
    // This has to follow the option loop, because it reads the optind that parsing leaves behind.
    const std::string out = positionalOutput(argc, argv);
    requireReferenceAndReads();
    // This records and checks the path; the file itself is created in prepare.
    openOutput(out);
    std::vector<std::unique_ptr<ReadMetricsFactory>> f;
    f.emplace_back(new CategoryAlignmentSummaryFactory(adapters));
    // The base takes ownership of the factories and at once creates the metrics that shard results
    // are merged into.
    setFactories(std::move(f));
  }
};

// MeanQualityByCycle and QualDistribution: no options, the metric and its OQ twin.
template <typename Metric>
class QualityTableAlgo : public ReadMetricsAlgo {
 public:
  // The derived class passes its usage text, a format with two %s that both receive the
  // algorithm's name.
  QualityTableAlgo(RunContext* context, int argc, char** argv, const char* usage) : ReadMetricsAlgo(context, argc, argv) {
    static const OptionDescriptor kOptions[] = {{nullptr, 0, 0, nullptr}};
    OptionSet options(kOptions);
    if (printUsageInHelpMode(usage, options)) return;
    buildHeader(argc, argv, false);
    int index = 0;
    // The option table is empty, so one call is enough: anything but the end of the options is an
    // error.
    if (options.parse(argc, argv, &index) != -1) throw std::invalid_argument(name_ + ": unknown option");
    const std::string out = positionalOutput(argc, argv);
    requireReferenceAndReads();
    openOutput(out);
    // Both selections leave out reads that failed the quality check but keep unmapped ones, since
    // alignedReadsOnly stays false. They differ in useOQ alone.
    ReadSelection plain, oq;
    plain.pfReadsOnly = oq.pfReadsOnly = true;
    oq.useOQ = true;
    std::vector<std::unique_ptr<ReadMetricsFactory>> f;
    // The factory stores a copy of the selection and its metrics point into that copy, so the
    // locals may go away when the constructor returns. The order of the two factories is the order
    // of the tables in the file.
    f.emplace_back(new ConfiguredMetricFactory<Metric, ReadSelection>(plain));
    f.emplace_back(new ConfiguredMetricFactory<Metric, ReadSelection>(oq));
    setFactories(std::move(f));
  }
};

// Picks the metric and the usage text; the template's constructor does the rest.
class MeanQualityByCycle : public QualityTableAlgo<MeanQualityByCycleMetric> {
 public:
  MeanQualityByCycle(RunContext* context, int argc, char** argv)
      : QualityTableAlgo(context, argc, argv,
                         "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                         "         --algo %s mq_metrics.txt\n\n") {}
};

// Same pattern as MeanQualityByCycle, with the histogram metric in place of the per-cycle one.
class QualDistribution : public QualityTableAlgo<QualityDistributionMetric> {
 public:
  QualDistribution(RunContext* context, int argc, char** argv)
      : QualityTableAlgo(context, argc, argv,
                         "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                         "         --algo %s qd_metrics.txt\n\n") {}
};

class BaseDistributionByCycle : public ReadMetricsAlgo {
 public:
  BaseDistributionByCycle(RunContext* context, int argc, char** argv) : ReadMetricsAlgo(context, argc, argv) {
    // The row order matters: the loop below takes row 0 as alignedReadsOnly and any other row as
    // pfReadsOnly. A new option needs its own case there.
    static const OptionDescriptor kOptions[] = {
        {"aligned_reads_only", required_argument, 0, "Calculate the base distribution over aligned reads only\n(default: false)"},
        {"pf_reads_only", required_argument, 0, "Calculate the base distribution over PF reads only\n(default: false)"},
        {nullptr, 0, 0, nullptr},
    };
    OptionSet options(kOptions);
    if (printUsageInHelpMode("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                             "         --algo %s bd_metrics.txt\n\n",
                             options))
      return;
    buildHeader(argc, argv, false);
    ReadSelection s;
    int index = 0;
    for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
      if (c != 0) throw std::invalid_argument(name_ + ": unknown option");
      // parse sets index to the row of the option it matched, so the name in an error message
      // comes from the same table as the help.
      const char* option = kOptions[index].name;
      // A bad value throws before the selection is touched. When an option is repeated, the last
      // value wins.
      const bool value = strictBool(name_, option, optarg);
      (index == 0 ? s.alignedReadsOnly : s.pfReadsOnly) = value;
    }
    const std::string out = positionalOutput(argc, argv);
    requireReferenceAndReads();
    openOutput(out);
    std::vector<std::unique_ptr<ReadMetricsFactory>> f;
    // The factory copies s, so the selection has to be complete by now; later changes to s would
    // not reach the metrics.
    f.emplace_back(new ConfiguredMetricFactory<BaseDistributionByCycleMetric, ReadSelection>(s));
    setFactories(std::move(f));
  }
};

class QualityYield : public ReadMetricsAlgo {
 public:
  QualityYield(RunContext* context, int argc, char** argv) : ReadMetricsAlgo(context, argc, argv) {
    // Row 0 is includeSecondary and the other row includeSupplementary, as the assignment in the
    // loop assumes.
    static const OptionDescriptor kOptions[] = {
        {"include_secondary", required_argument, 0, "Include bases from secondary alignments in metrics\n(default: false)"},
        {"include_supplementary", required_argument, 0,
         "Include bases from supplementary alignments in metrics\n(default: false)"},
        {nullptr, 0, 0, nullptr},
    };
    OptionSet options(kOptions);
    if (printUsageInHelpMode("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                             "         --algo %s qy_metrics.txt\n\n",
                             options))
      return;
    buildHeader(argc, argv, false);
    // Both switches start false, so without options secondary and supplementary reads are left
    // out, while unmapped reads and reads that failed the quality check still enter the totals.
    QualityYieldConfig config;
    int index = 0;
    for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
      if (c != 0) throw std::invalid_argument(name_ + ": unknown option");
      const bool value = strictBool(name_, kOptions[index].name, optarg);
      (index == 0 ? config.includeSecondary : config.includeSupplementary) = value;
    }
    const std::string out = positionalOutput(argc, argv);
    requireReferenceAndReads();
    openOutput(out);
    std::vector<std::unique_ptr<ReadMetricsFactory>> f;
    f.emplace_back(new ConfiguredMetricFactory<QualityYieldMetric, QualityYieldConfig>(config));
    setFactories(std::move(f));
  }
};

// Nothing in this file refers to these objects again. Constructing them at program start is their
// whole use, and maybe_unused keeps the compiler quiet about that.
[[maybe_unused]] TemplateAlgoBuilder<AlignmentStat> alignmentStat("AlignmentStat", kGroup);
[[maybe_unused]] TemplateAlgoBuilder<MeanQualityByCycle> meanQualityByCycle("MeanQualityByCycle", kGroup);
[[maybe_unused]] TemplateAlgoBuilder<QualDistribution> qualDistribution("QualDistribution", kGroup);
[[maybe_unused]] TemplateAlgoBuilder<BaseDistributionByCycle> baseDistribution("BaseDistributionByCycle", kGroup);
[[maybe_unused]] TemplateAlgoBuilder<QualityYield> qualityYield("QualityYield", kGroup);

}  // namespace
}  // namespace galvorin
