// PhaserAnnotator: the FORMAT annotation behind PGT and PID. It owns their header
// definitions and makes the two IDs known to the FORMAT registry, so that a caller
// enables them by name when it phases (and disables them when it does not: the lines
// then appear only in outputs that can carry the values). The values themselves are
// written by the phasers (algo/annotator/phaser.h) while a region is phased; the
// per-call annotation does nothing.
#pragma once

#include <string>

#include "algo/calling/annotation.h"

namespace galvorin {

// The PGT and PID rows, closed by a row without an ID.
extern const AnnotationDef kPhaserAnnotations[];

class PhaserAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord& record, AnnotationContext& context) override;
  // Joint genotyping keeps the median of the merged records' values.
  static Annotator::RawData* createRawData(const std::string& id);
};

}  // namespace galvorin
