/*
 * Looks up argv[1] in a registry that the command sources fill through static registrars, then
 * runs the match with argv shifted by one. Exceptions derived from std::exception end here as a
 * message and status 1.
 */
#include "tools/asmtool/asmtool.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace galvorin {

// Constructed on first use, so registrars can add commands during static initialization whatever
// order the source files initialize in.
Registry<AsmtoolCommand>& asmtoolCommands() {
  static Registry<AsmtoolCommand> commands;
  return commands;
}

}  // namespace galvorin

namespace {

int usage(FILE* out) {
  fprintf(out, "usage: asmtool <command> [options]\ncommands:\n");
  for (const auto& c : galvorin::asmtoolCommands()) fprintf(out, "  %-10s %s\n", c.first.c_str(), c.second.summary);
  return out == stdout ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(stderr);
  if (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")) return usage(stdout);
  const galvorin::AsmtoolCommand cmd = galvorin::asmtoolCommands().find(argv[1]);
  if (!cmd.run) {
    fprintf(stderr, "asmtool: unknown command '%s'\n", argv[1]);
    return usage(stderr);
  }
  try {
    return cmd.run(argc - 1, argv + 1);
  } catch (const std::exception& e) {
    fprintf(stderr, "asmtool %s: %s\n", argv[1], e.what());
    return 1;
  }
}
