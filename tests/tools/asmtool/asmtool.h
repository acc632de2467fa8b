// asmtool: a test-only harness over the assembly and likelihood units (never part of
// driver). Each subcommand registers itself from its own file:
//
//   static AsmtoolCommandRegistrar reg("phmm", "per-clip log10 likelihoods", &runPhmm);
//
// `run` gets the arguments after the subcommand name (argv[0] is the name) and returns
// the exit status; errors go to standard error with a non-zero status.
#pragma once

#include <string>

#include "base/registry.h"

namespace galvorin {

struct AsmtoolCommand {
  const char* summary = nullptr;
  int (*run)(int argc, char** argv) = nullptr;
};

Registry<AsmtoolCommand>& asmtoolCommands();

struct AsmtoolCommandRegistrar {
  AsmtoolCommandRegistrar(const char* name, const char* summary, int (*run)(int, char**)) {
    asmtoolCommands().add(name, AsmtoolCommand{summary, run});
  }
};

}  // namespace galvorin
