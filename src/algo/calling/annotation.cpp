/*
 * Holds the INFO and FORMAT registries, which map an ID to the builders serving it, and the base
 * annotator's output helpers. Builders enter through their definition tables, and a lookup scores
 * the candidates under one ID against the algorithm. Header lines and INFO values both depend on
 * the annotator's enabled sets, so these must be filled before either is written.
 */
#include "algo/calling/annotation.h"

#include <cstdarg>

#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {

// Created on first use, so static builders in other source files can register before main whatever
// the order of static initialization.
AnnotationRegistry& infoAnnotationRegistry() {
  static AnnotationRegistry r;
  return r;
}

AnnotationRegistry& formatAnnotationRegistry() {
  static AnnotationRegistry r;
  return r;
}

namespace {
AnnotationRegistry& registryOf(int kind) {
  return kind == kInfoAnnotation ? infoAnnotationRegistry() : formatAnnotationRegistry();
}
}  // namespace

void registerAnnotations(const AnnotationDef* definitions, AnnotatorBuilder* builder) {
  for (const AnnotationDef* d = definitions; d && d->id; ++d) registryOf(d->kind).add(d->id, builder);
}

void unregisterAnnotations(const AnnotationDef* definitions, AnnotatorBuilder* builder) {
  for (const AnnotationDef* d = definitions; d && d->id; ++d) {
    AnnotationRegistry& r = registryOf(d->kind);
    // MultiRegistry only removes whole names: keep the other builders of the ID.
    std::vector<AnnotatorBuilder*> others;
    // The others are copied out before the removal, which would invalidate the range, and go back
    // in the order found, since that order settles ties in chooseAnnotatorBuilder. Repeated
    // entries of `builder` all go.
    auto range = r.findAll(d->id);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second != builder) others.push_back(it->second);
    r.remove(d->id);
    for (AnnotatorBuilder* b : others) r.add(d->id, b);
  }
}

AnnotatorBuilder* chooseAnnotatorBuilder(const AnnotationRegistry& registry, const std::string& id,
                                         const Algo* algo) {
  AnnotatorBuilder* best = nullptr;
  int bestScore = 0;
  auto range = registry.findAll(id);
  for (auto it = range.first; it != range.second; ++it) {
    int s = it->second->score(algo);
    // Starting from 0 with a strict comparison rejects score 0 and keeps the earlier of equals:
    // scores 1, 10, 10 choose the second builder.
    if (s > bestScore) {
      best = it->second;
      bestScore = s;
    }
  }
  return best;
}

void Annotator::addHeaderLines(VCFHeader& header) {
  for (const AnnotationDef* d = definitions_; d && d->id; ++d) {
    if (d->kind == kInfoAnnotation) {
      header.removeInfo(d->id);
      if (isInfoEnabled(d->id)) header.addInfo(d->id, d->number, d->type, d->description);
    } else {
      header.removeFormat(d->id);
      if (isFormatEnabled(d->id)) header.addFormat(d->id, d->number, d->type, d->description);
    }
  }
}

void Annotator::addInfo(VCFRecord& record, const std::string& id, const char* fmt, ...) const {
  // A disabled ID returns before any formatting, so callers need not test it first.
  if (!isInfoEnabled(id)) return;
  va_list args;
  va_start(args, fmt);
  record.vaddInfo(id, fmt, args);
  va_end(args);
}

void Annotator::addInfoInt(VCFRecord& record, const std::string& id, int value) const {
  addInfo(record, id, "%d", value);
}

void Annotator::addInfoFloat(VCFRecord& record, const std::string& id, double value) const {
  addInfo(record, id, "%.2f", value);
}

}  // namespace galvorin
