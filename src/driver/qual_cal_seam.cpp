// `-q` / `--read_filter QualCalFilter,...` before base quality recalibration exists:
// the name is known, so the user learns what is missing instead of reading "Unknown
// ReadFilter name". Registered as a placeholder: the recalibration unit's real
// QualCalFilter builder (whose tables the run sequence loads before the walk) wins over
// it whichever file initialises first.
#include <cstdio>

#include "base/error_catalog.h"
#include "readdata/bam/read_filter.h"

namespace galvorin {
namespace {

class UnavailableQualCalBuilder : public ReadFilterBuilder {
 public:
  UnavailableQualCalBuilder() : ReadFilterBuilder("QualCalFilter") {
    registerReadFilterBuilder("QualCalFilter", this, RegistrationRank::kPlaceholder);
  }
  ReadFilter* create(const char*) override {
    fputs(errorFormat("Base quality recalibration tables (-q, QualCalFilter) are not supported by this build\n"),
          stderr);
    return nullptr;
  }
};

UnavailableQualCalBuilder unavailableQualCal;

}  // namespace
}  // namespace galvorin
