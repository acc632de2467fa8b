/*
 * Parses one OLD=FIELDS option and applies it in two places: to the field map of a matching @RG
 * header record and to the RG tag of raw BAM records. parse() must run first, since both steps
 * read the old id, new id and field map it stores. Both steps ignore inputs other than the one the
 * modifier is bound to. Modifiers are made through a replaceable factory pointer held in a
 * function-local static.
 */
#include "readdata/bam/read_group_modifier.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "base/error_catalog.h"
#include "base/parse.h"
#include "readdata/bam/bam_record.h"
#include "readdata/bam/merged_bam_header.h"

namespace galvorin {

// A recognised pair is consumed whole, so two backslashes followed by t give one backslash and a
// t, not a tab. For a trailing backslash p[1] is the terminator, no escape matches and the
// backslash is kept.
std::string unescapeOption(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '\\') {
      char c = p[1];
      char r = c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c == '\\' ? '\\' : 0;
      if (r) {
        out += r;
        ++p;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

bool ReadGroupModifier::parse(const char* option) {
  if (!option) throw std::invalid_argument(formatError("%s: Empty option\n", name.c_str()));
  text_ = unescapeOption(option);
  size_t eq = text_.find('=');
  // The first '=' splits the option, so field values may hold more of them but an old id cannot.
  if (eq == std::string::npos) throw std::invalid_argument(formatError("%s: Invalid option \"%s\"\n", name.c_str(), option));
  oldId_ = text_.substr(0, eq);
  fields_.clear();
  parseKeyValueMap(text_.c_str() + eq + 1, "\t", ":", fields_);
  auto id = fields_.find("ID");
  if (id == fields_.end()) {
    throw std::invalid_argument(
        formatError("%s: Invalid option \"%s\", no ID for readgroup %s\n", name.c_str(), option, oldId_.c_str()));
  }
  newId_ = id->second;
  // With equal ids just the header is redefined and modifyRecord() leaves the records as they are.
  changed_ = oldId_ != newId_;
  return true;
}

// With two inputs, an option given after both has index 2, and 2 < 2 fails. The warning shows tabs
// as \t and puts quotes around the fields.
bool ReadGroupModifier::checkInput(int32_t inputCount) const {
  if (inputIndex_ < inputCount) return true;
  std::string shown;
  bool quoted = false;
  for (char c : text_) {
    if (c == '\t') {
      shown += "\\t";
    } else if (c == '=' && !quoted) {
      shown += "=\"";
      quoted = true;
    } else {
      shown += c;
    }
  }
  shown += '"';
  fprintf(stderr, "Warning: No input BAM is after option --replace_rg %s\n", shown.c_str());
  return false;
}

// The new map replaces the old one whole: a tag missing from the option is gone afterwards.
bool ReadGroupModifier::modifyHeader(Fields& readGroupFields, int32_t inputIndex) const {
  if (!appliesTo(inputIndex)) return false;
  auto id = readGroupFields.find("ID");
  if (id == readGroupFields.end() || id->second != oldId_) return false;
  if (readGroupFields == fields_) return false;
  readGroupFields = fields_;
  return true;
}

bam1_t* ReadGroupModifier::modifyRecord(bam1_t* record, int32_t inputIndex) const {
  if (!appliesTo(inputIndex) || !changed_) return record;
  uint8_t* tag = bam_find_tag(record, "RG");
  if (tag) {
    const char* rg = readGroupText(record, tag);
    // Only a well-formed Z value can name the old read group.
    if (!rg || oldId_ != rg) return record;
    bam_remove_tag(record, tag);
  } else if (!oldId_.empty()) {
    // A record without a tag gets the new id when OLD is empty; otherwise it stays untouched.
    return record;
  }
  // The length counts the terminating zero that a Z value needs: "rg1b" is 5 bytes.
  bam_append_tag(record, "RG", 'Z', static_cast<int>(newId_.size() + 1), reinterpret_cast<const uint8_t*>(newId_.c_str()));
  return record;
}

bool applyHeaderModifiers(const std::vector<ReadGroupModifier*>& modifiers, ReadGroupModifier::Fields& readGroupFields,
                          int32_t inputIndex) {
  bool any = false;
  // Rules chain: rg1 to rg2 followed by rg2 to rg3 turns rg1 into rg3.
  for (const ReadGroupModifier* m : modifiers) {
    if (m && m->modifyHeader(readGroupFields, inputIndex)) any = true;
  }
  return any;
}

}  // namespace galvorin

namespace galvorin {

// The driver builds one modifier per --replace_rg, bound to the input given next.
ReadFilter* makeReadGroupModifier(int inputIndex, const char* options) {
  // parse() throws on a bad option; the unique_ptr then frees the modifier.
  auto m = std::make_unique<ReadGroupModifier>(inputIndex);
  m->parse(options);
  return m.release();
}

namespace {
ReplaceRgFactory& replaceRgSlot() {
  static ReplaceRgFactory f = &makeReadGroupModifier;
  return f;
}
}  // namespace

ReplaceRgFactory replaceRgFactory() { return replaceRgSlot(); }
void setReplaceRgFactory(ReplaceRgFactory factory) { replaceRgSlot() = factory; }
}  // namespace galvorin
