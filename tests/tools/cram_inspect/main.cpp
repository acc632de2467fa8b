/*
 * Dispatches the first command-line word to a handler that registered itself in a shared table
 * during static initialization, and supplies the argument parsing and CRAM opening that handlers
 * share. Exceptions escaping a handler become a message and status 1.
 */
#include <cstdio>
#include <cstring>
#include <exception>

#include "readdata/cram/cram_engine.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_ref.h"
#include "readdata/reference/fasta.h"
#include "tools/cram_inspect/cram_inspect.h"

namespace galvorin {

cram_fd* openCramWithReference(const char* path, const char* refPath, std::unique_ptr<FAHandle>& ref) {
  if (refPath) ref = std::make_unique<FAHandle>(refPath);
  cram_fd* fd = cram_open_path(path, "rb");
  if (!fd) {
    const std::string& why = cram_version_refusal();
    std::fprintf(stderr, "cram_inspect: cannot open %s as CRAM%s%s\n", path, why.empty() ? "" : ": ", why.c_str());
    return nullptr;
  }
  // Only the raw pointer is passed on; ownership stays in the caller's ref, which should outlive
  // fd.
  if (ref) cram_install_reference(fd, CramRef::forReference(ref.get()));
  return fd;
}

bool parseRefAndPath(int argc, char** argv, const char* usage, const char*& refPath, const char*& path) {
  refPath = path = nullptr;
  for (int i = 1; i < argc; ++i) {
    // A later plain argument replaces an earlier one: "-r a.fa x.cram y.cram" leaves path at
    // y.cram.
    if (!std::strcmp(argv[i], "-r") && i + 1 < argc)
      refPath = argv[++i];
    else
      path = argv[i];
  }
  if (!path) std::fprintf(stderr, "usage: cram_inspect %s\n", usage);
  return path != nullptr;
}

Registry<CramInspectCommand>& cramInspectCommands() {
  // Built on first call, so registrars in other source files can add to it whatever order their
  // static constructors run in.
  static Registry<CramInspectCommand> commands;
  return commands;
}

}  // namespace galvorin

namespace {

int usage(FILE* out) {
  std::fprintf(out, "usage: cram_inspect <command> [options]\ncommands:\n");
  for (const auto& c : galvorin::cramInspectCommands())
    std::fprintf(out, "  %-10s %s\n", c.first.c_str(), c.second.summary);
  // Requested help exits 0; the same text printed for a mistake exits 1.
  return out == stdout ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(stderr);
  if (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")) return usage(stdout);
  const galvorin::CramInspectCommand cmd = galvorin::cramInspectCommands().find(argv[1]);
  if (!cmd.run) {
    std::fprintf(stderr, "cram_inspect: unknown command '%s'\n", argv[1]);
    return usage(stderr);
  }
  try {
    // Shifted by one so the handler sees its own name as argv[0] and options from index 1.
    return cmd.run(argc - 1, argv + 1);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cram_inspect %s: %s\n", argv[1], e.what());
    return 1;
  }
}
