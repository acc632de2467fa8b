#include "driver/driver.h"

#include <cstdio>
#include <cstring>

namespace galvorin {

int driverMain(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("galvorin-genomics-201808.05\n");
    return 0;
  }
  std::fprintf(stderr, "Usage: %s [options] --algo <algo_name> [algo_options]\n", argv[0]);
  return 0;
}

}  // namespace galvorin
