// MergedBamHeader: the one header that stands for all BAM inputs of a run.
//
//  - one contig list in which every read's contig index is expressed (input order of
//    first appearance, then reference order after checkBamContigsAgainstReference),
//    with per-input tables: mergedToInput[input][merged] = the input's own index or -1,
//    inputToName[input][own] = the merged contig's name;
//  - one set of read groups (ReadGroupRecord, first-seen order) and samples;
//  - the inputs' @PG, @CO and other header lines, ready for output headers.
//
// Built once on the main thread (by the read cache); every problem of every input is
// printed before the constructor throws "Invalid input BAM files". Afterwards it is
// only read, concurrently, by every walker; ReadGroupRecord pointers stay valid for
// the header's life.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/name_index.h"
#include "readdata/bam/bam_record.h"
#include "readdata/reference/interval.h"

namespace galvorin {

class BAMHandle;
class MergedBamHeader;
class ReadHeaderModifier;
class ReadGroupModifier;

struct ReadGroupRecord {
  const char* id = nullptr;  // text held by the header's readGroupIndex
  std::map<std::string, std::string> attributes;  // all fields kept, ID included
  const char* sample = nullptr;  // SM (held by sampleIndex), null when absent
  const char* platform = nullptr;  // PL, CN, LB, PU: texts held by `attributes`
  const char* center = nullptr;
  const char* library = nullptr;
  const char* platformUnit = nullptr;
  int32_t index = 0;
  int32_t sampleIndex = -1;
  const MergedBamHeader* header = nullptr;
};

// One header line's attributes, ordered by key.
using HeaderAttributes = std::map<std::string, std::string>;

// "@" + type, then "\t" key ":" value per pair in the given order; no newline.
std::string formatHeaderLine(const std::string& type, const std::vector<std::pair<std::string, std::string>>& pairs);
// The same with ID first and the other keys in byte order.
std::string buildHeaderLine(const std::string& type, const HeaderAttributes& attributes);
// Reads one header line (without its newline): false for a line not starting with
// '@' or without any tab.
bool parseHeaderLine(const char* line, size_t length, std::string& type, HeaderAttributes& attributes);
// Removes every text that repeats an earlier one, keeping first occurrences in order.
void uniqueInOrder(std::vector<std::string>& lines);

// The text value of a record's RG field given by its type byte, or null unless it is
// a Z value whose terminating NUL lies inside the record's data.
const char* readGroupText(const bam1_t* record, const uint8_t* typePointer);

class MergedBamHeader {
 public:
  struct ReadGroupRef {
    const ReadGroupRecord* readGroup;
    int32_t index;
  };

  // modifiers: the run's read-header modifiers (null when none); the read-group
  // modifiers among them rewrite @RG records per input. Throws std::runtime_error
  // after every problem has been printed.
  MergedBamHeader(const std::vector<BAMHandle*>& handles, const std::vector<ReadHeaderModifier*>* modifiers);
  MergedBamHeader(const MergedBamHeader&) = delete;
  MergedBamHeader& operator=(const MergedBamHeader&) = delete;

  // The read group of one record of input `inputIndex`; throws std::runtime_error
  // when it has none, an unknown one or a malformed RG field.
  ReadGroupRef readGroupOf(const bam1_t* record, int32_t inputIndex) const;

  // 0 when the merged contigs agree with the reference (then in reference order), -1
  // otherwise (every problem printed).
  int32_t checkBamContigsAgainstReference(const std::vector<Contig>& referenceContigs);

  // The input files whose headers define read group `id` (empty for an unknown one).
  std::vector<std::string> filesOfReadGroup(const std::string& id) const;

  // The merged contig index of input `inputIndex`'s own contig `own`, or -1.
  int32_t mergedIndexOf(int32_t inputIndex, int32_t own) const;
  // The merged contig index of the contig named `name`, or -1.
  int32_t contigIndexOf(std::string_view name) const {
    const int32_t id = contigNames_.find(name);
    return id < 0 ? -1 : contigOrder_[static_cast<size_t>(id)];
  }

  std::vector<BAMHandle*> handles;
  std::vector<std::vector<int32_t>> mergedToInput;
  std::vector<std::vector<const char*>> inputToName;
  std::vector<Contig> contigs;  // names point into contigNames_
  // The attributes of contig `name`'s @SQ lines but SN and LN, from every input (the
  // first value of each), as the "\tK:V" fields of an output @SQ line in key order;
  // empty when there are none.
  std::string sqFields(const char* name) const;
  // Adds `attributes` (SN and LN aside) to contig `name`'s, keeping values already there.
  void addSqAttributes(const std::string& name, const HeaderAttributes& attributes);
  std::map<std::string, int32_t, std::less<>> readGroupIndex;  // looked up by char* per record
  std::deque<ReadGroupRecord> readGroups;
  std::vector<std::string> readGroupLines;
  std::vector<std::string> programLines;
  std::vector<std::string> commentLines;
  std::vector<std::string> otherLines;
  std::vector<std::pair<std::string, int32_t>> programLinesByInput;
  std::map<std::string, int32_t> sampleIndex;
  std::vector<const char*> samples;
  std::vector<std::map<std::string, std::string>> readGroupRenames;

 private:
  void mergeContigs(bool& error);
  void mergeText(size_t input, bool& error);
  void addReadGroup(size_t input, HeaderAttributes attributes, std::string line, bool& error);

  std::vector<ReadGroupModifier*> modifiers_;
  std::map<std::string, HeaderAttributes> firstAttributes_;
  std::map<std::string, std::vector<std::string>> readGroupFiles_;
  std::map<std::string, bool> conflicting_;
  // By merged contig index: an @SQ line of SN and LN alone was met (no fields).
  std::vector<bool> sqPlainSeen_;
  // By contig name number: where its @SQ fields lie in sqPool_. A draft assembly's
  // header may give 10^6 @SQ lines an M5 and a UR each: a map of attributes per line
  // would cost some 400 bytes a contig.
  struct SqSpan {
    uint32_t at = 0, length = 0;
  };
  std::vector<SqSpan> sqSpans_;
  std::string sqPool_;
  // @SQ lines of names the inputs' contig lists lack.
  std::map<std::string, HeaderAttributes> sqOther_;
  // The fields of contig `name` decoded; whether an @SQ line with fields was met.
  bool sqAttributes(const std::string& name, HeaderAttributes& out) const;
  // Every input's contig names once, numbered as first met; contigOrder_[number] is the
  // contig's merged index (the two differ once the contigs take the reference's order).
  NameIndex contigNames_;
  std::vector<int32_t> contigOrder_;
};

}  // namespace galvorin
