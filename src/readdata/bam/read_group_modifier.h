// --replace_rg OLD=FIELDS: redefines (or adds, with an empty OLD) one read group of
// the input given next on the command line, both in the merged header and in every
// raw record of that input, without rewriting the file.
//
// FIELDS is the new @RG record as tab-separated TAG:VALUE fields including ID; the
// option text may spell tab, newline, carriage return and backslash as \t \n \r \\.
// Example: rg1=ID:rg1b\tSM:s1\tPL:ILLUMINA.
//
// Thread-safety: modifyRecord() runs on every walker at once; it changes only the
// record it is given.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "readdata/bam/read_filter.h"

namespace galvorin {

struct bam1_t;

class ReadGroupModifier : public ReadHeaderModifier {
 public:
  using Fields = std::map<std::string, std::string>;

  // Bound to the input at position inputIndex (the number of inputs given before).
  explicit ReadGroupModifier(int32_t inputIndex) : ReadHeaderModifier("replace_rg"), inputIndex_(inputIndex) {}

  Read* filter(Read* read) override { return read; }
  // Throws std::invalid_argument on a bad option.
  bool parse(const char* option) override;

  // May replace the fields of one @RG record of the given input; true when it did.
  virtual bool modifyHeader(Fields& readGroupFields, int32_t inputIndex) const;
  // May change one raw record of the given input in place; never drops it.
  virtual bam1_t* modifyRecord(bam1_t* record, int32_t inputIndex) const;
  virtual bool appliesTo(int32_t inputIndex) const { return inputIndex == inputIndex_; }

  // Warns and answers false when no input follows the option.
  bool checkInput(int32_t inputCount) const;

  int32_t inputIndex() const { return inputIndex_; }
  bool changed() const { return changed_; }
  const std::string& text() const { return text_; }
  const std::string& oldId() const { return oldId_; }
  const std::string& newId() const { return newId_; }
  const Fields& fields() const { return fields_; }

 private:
  int32_t inputIndex_;
  bool changed_ = false;
  std::string text_;
  std::string oldId_;
  std::string newId_;
  Fields fields_;
};

// Offers readGroupFields to every non-null modifier in order (each sees what the ones
// before it left); true when any of them replaced the fields.
bool applyHeaderModifiers(const std::vector<ReadGroupModifier*>& modifiers, ReadGroupModifier::Fields& readGroupFields,
                          int32_t inputIndex);

// The --replace_rg factory: a parsed modifier bound to input `inputIndex` (throws on a
// bad option).
ReadFilter* makeReadGroupModifier(int inputIndex, const char* options);

// What the driver calls for each --replace_rg: makeReadGroupModifier unless replaced
// (tests put a recording double in its place and restore the one they found).
using ReplaceRgFactory = ReadFilter* (*)(int inputIndex, const char* options);
ReplaceRgFactory replaceRgFactory();
void setReplaceRgFactory(ReplaceRgFactory factory);

// Backslash escapes of the option text: \t \n \r \\; any other backslash stays.
std::string unescapeOption(const char* text);

}  // namespace galvorin
