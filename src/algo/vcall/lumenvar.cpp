#include "algo/vcall/lumenvar.h"

#include <cstring>
#include <vector>

namespace galvorin {

namespace {

// The Vadeduzode's options, with the phasing help of a caller that phases in every
// emit mode and the options of this caller's own, each placed after its neighbour.
const std::vector<OptionDescriptor>& optionTable() {
  static const std::vector<OptionDescriptor> table = [] {
    struct Extra {
      const char* after;
      OptionDescriptor option;
    };
    static const Extra kExtras[] = {
        {"dbsnp",
         {"var_type", required_argument, 0,
          "Variant types to call: comma separated list of\nsnp, indel or bnd (default: snp,indel)"}},
        {"emit_mode", {"filter_chimeric_reads", required_argument, 0, "Filter out chimeric reads during genotyping"}},
        {"sample", {"trim_adaptor", no_argument, 0, "Trim off adaptor bases"}},
        {"trim_soft_clip", {"trim_str_errors", required_argument, 0, nullptr}},
        {"clean_nocall_base", {"min_base_qual_asm", required_argument, 0, nullptr}},
    };
    std::vector<OptionDescriptor> out;
    for (const OptionDescriptor* o = Vadeduzode::options(); o->name; ++o) {
      out.push_back(*o);
      if (std::strcmp(o->name, "phasing") == 0)
        out.back().help = "Disable/enable phasing: 0 or 1 (default: 1)\n(applicable only to diploid samples)";
      for (const Extra& e : kExtras)
        if (std::strcmp(o->name, e.after) == 0) out.push_back(e.option);
    }
    out.push_back(OptionDescriptor{nullptr, 0, 0, nullptr});
    return out;
  }();
  return table;
}

Vadeduzode::Flavour lumenvarFlavour() {
  Vadeduzode::Flavour f;
  f.options = optionTable().data();
  f.defaults.assemble_mode = 8;
  f.defaults.clipMode = 0;
  f.defaults.minBaseQualCopy = 6;
  f.asmQualFollowsMinBaseQual = false;
  f.phaseEveryMode = true;
  f.chimericFollowsBnd = true;
  f.modelTuning = Lumenvar::modelTuningOptions();
  return f;
}

}  // namespace

const OptionDescriptor* Lumenvar::options() { return optionTable().data(); }

std::set<std::string> Lumenvar::modelTuningOptions() {
  // A model tunes how calls are made, never what is read or written or for whom: the
  // file and sample options and merge stay the command line's, and so do the flags
  // (a model's algo_param gives every option a value).
  static const char* const kRefused[] = {"bam_output", "given", "dbsnp", "sample", "merge"};
  std::set<std::string> out;
  for (const OptionDescriptor* o = options(); o->name; ++o) {
    if (o->has_arg != required_argument) continue;
    bool refused = false;
    for (const char* r : kRefused) refused = refused || std::string(r) == o->name;
    if (!refused) out.insert(o->name);
  }
  return out;
}

Lumenvar::Lumenvar(RunContext* context, int argc, char** argv) : Vadeduzode(context, argc, argv, lumenvarFlavour()) {}

namespace {
const TemplateAlgoBuilder<Lumenvar> kBuilder("Lumenvar", "Lumenvar");
}  // namespace

}  // namespace galvorin
