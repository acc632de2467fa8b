// cram_inspect: a test-only harness over the CRAM engine (never part of driver). Each
// subcommand registers itself from its own file:
//
//   static CramInspectRegistrar reg("blocks", "containers and blocks of a CRAM", &runBlocks);
//
// `run` gets the arguments after the subcommand name (argv[0] is the name) and returns
// the exit status; errors go to standard error with a non-zero status.
#pragma once

#include <memory>

#include "base/registry.h"

namespace galvorin {

struct CramInspectCommand {
  const char* summary = nullptr;
  int (*run)(int argc, char** argv) = nullptr;
};

Registry<CramInspectCommand>& cramInspectCommands();

struct CramInspectRegistrar {
  CramInspectRegistrar(const char* name, const char* summary, int (*run)(int, char**)) {
    cramInspectCommands().add(name, CramInspectCommand{summary, run});
  }
};

class FAHandle;
struct cram_fd;

// Arguments "[-r ref.fa] x.cram" of a subcommand: false (after printing the usage line
// "usage: cram_inspect <usage>") when no file is named.
bool parseRefAndPath(int argc, char** argv, const char* usage, const char*& refPath, const char*& path);

// Opens a CRAM for reading with the reference at refPath (none when null) installed
// through its CramRef, the reference kept in `ref`; null after printing why not.
cram_fd* openCramWithReference(const char* path, const char* refPath, std::unique_ptr<FAHandle>& ref);

}  // namespace galvorin
