// `-q` / `--read_filter QualCalFilter,...` before base quality recalibration exists:
// the name is known, so the user learns what is missing instead of reading "Unknown
// ReadFilter name". The recalibration unit replaces this file with the real
// QualCalFilter builder (whose tables the run sequence loads before the walk).
#include <cstdio>

#include "base/error_catalog.h"
#include "base/registry.h"

namespace galvorin {
namespace {

class UnavailableQualCalBuilder : public ReadFilterBuilder {
 public:
  UnavailableQualCalBuilder() : ReadFilterBuilder("QualCalFilter") { registerReadFilterBuilder("QualCalFilter", this); }
  ReadFilter* create(const char*) override {
    fputs(errorFormat("Base quality recalibration tables (-q, QualCalFilter) are not supported by this build\n"),
          stderr);
    return nullptr;
  }
};

UnavailableQualCalBuilder unavailableQualCal;

}  // namespace
}  // namespace galvorin
