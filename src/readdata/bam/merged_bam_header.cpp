/*
 * Builds one contig list, one set of read groups and the collected header lines out of all inputs,
 * then answers lookups against them. Construction merges the contig names of every input first,
 * because the text pass that follows resolves @SQ names through that list. The text pass cuts each
 * header into lines and routes them by record type, sending @RG lines on through the read-group
 * modifiers. Mismatches between headers print a message and raise a shared flag, and the
 * constructor throws at its end. The later reference check may reorder the contigs; @SQ fields and
 * per-input name tables are tied to names, not positions, and need no change then.
 */
#include "readdata/bam/merged_bam_header.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string_view>

#include "base/error_catalog.h"
#include "base/text.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/read_group_modifier.h"

namespace galvorin {

namespace {

// The pointer returned is the map's own text: it holds only while that entry stays in place and
// unmodified.
const char* attr(const HeaderAttributes& a, const char* key) {
  auto it = a.find(key);
  return it == a.end() ? nullptr : it->second.c_str();
}

}  // namespace

std::string formatHeaderLine(const std::string& type, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string line = "@" + type;
  for (const auto& [k, v] : pairs) {
    line += '\t';
    line += k;
    line += ':';
    line += v;
  }
  return line;
}

std::string buildHeaderLine(const std::string& type, const HeaderAttributes& attributes) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(attributes.size());
  auto id = attributes.find("ID");
  // Key order alone would put CN before ID, so ID is taken out of turn here and skipped in the
  // loop below.
  if (id != attributes.end()) pairs.emplace_back(*id);
  for (const auto& kv : attributes) {
    if (kv.first != "ID") pairs.emplace_back(kv);
  }
  return formatHeaderLine(type, pairs);
}

bool parseHeaderLine(const char* line, size_t length, std::string& type, HeaderAttributes& attributes) {
  attributes.clear();
  // On false the attributes are already cleared but `type` keeps its old value, so callers must
  // test the result first.
  if (length == 0 || line[0] != '@') return false;
  const char* end = line + length;
  const char* tab = static_cast<const char*>(memchr(line, '\t', length));
  if (!tab) return false;
  type.assign(line + 1, tab);
  const char* p = tab + 1;
  for (;;) {
    const char* q = static_cast<const char*>(memchr(p, '\t', end - p));
    const char* fe = q ? q : end;
    // Only the first colon splits a field, so "UR:file:/x" gives key UR and value "file:/x". A key
    // that occurs twice on a line keeps its last value.
    const char* colon = static_cast<const char*>(memchr(p, ':', fe - p));
    if (colon) {
      attributes[std::string(p, colon)] = std::string(colon + 1, fe);
    } else {
      // A field without a colon, as in the free text of a comment line, becomes a key with an
      // empty value.
      attributes[std::string(p, fe)] = std::string();
    }
    if (!q) break;
    p = q + 1;
  }
  return true;
}

void uniqueInOrder(std::vector<std::string>& lines) {
  std::set<std::string> seen;
  std::vector<std::string> kept;
  kept.reserve(lines.size());
  for (std::string& l : lines) {
    // The set takes a copy before the text is moved into `kept`; moving first would leave nothing
    // to compare later lines with.
    if (seen.insert(l).second) kept.push_back(std::move(l));
  }
  lines.swap(kept);
}

const char* readGroupText(const bam1_t* record, const uint8_t* tp) {
  if (!record || !tp || !record->data) return nullptr;
  const uint8_t* limit = record->data + record->dataLength;
  // `tp` must point at the type byte inside this record's data; the bounds are tested before the
  // byte is read.
  if (tp < record->data || tp >= limit || *tp != 'Z') return nullptr;
  const uint8_t* value = tp + 1;
  // The terminator is searched for only up to the record's end, so callers can use the result with
  // strcmp without running past the data.
  if (value >= limit || !memchr(value, 0, limit - value)) return nullptr;
  return reinterpret_cast<const char*>(value);
}

// ---------------------------------------------------------------------------------

MergedBamHeader::MergedBamHeader(const std::vector<BAMHandle*>& inputs,
                                 const std::vector<ReadHeaderModifier*>* modifiers)
    : handles(inputs) {
  if (modifiers) {
    for (ReadHeaderModifier* m : *modifiers) {
      // Modifiers of other kinds are passed over; the rest of the class sees only the read-group
      // ones.
      if (auto* rg = dynamic_cast<ReadGroupModifier*>(m)) modifiers_.push_back(rg);
    }
  }
  bool error = false;
  // Must come before mergeText, which compares @SQ lines through the contig numbering made here.
  mergeContigs(error);
  readGroupRenames.resize(handles.size());
  for (size_t i = 0; i < handles.size(); ++i) mergeText(i, error);
  // The copies in programLinesByInput are left as they are, since there a repeated line still
  // tells which input it came from.
  uniqueInOrder(programLines);
  uniqueInOrder(commentLines);
  uniqueInOrder(otherLines);
  // Conflicts are reported only now because the list of files defining a read group is complete
  // only after the last input.
  for (const auto& [id, bad] : conflicting_) {
    if (!bad) continue;
    std::string msg = "Readgroup " + id + " with different attributes is present in multiple bam files: ";
    const auto& files = readGroupFiles_[id];
    for (size_t k = 0; k < files.size(); ++k) {
      if (k) msg += ", ";
      msg += maskCredentials(files[k]);
    }
    msg += ".";
    fprintf(stderr, "%s\n", msg.c_str());
  }
  if (error) throw std::runtime_error(formatError("Invalid input BAM files"));
}

// Works in two passes: the first collects names and lengths, the second fills the per-input
// tables, which need the final contig count. With inputs {chr1, chr2} and {chr2, chr3} the merged
// list is chr1, chr2, chr3, and the second input gets mergedToInput {-1, 0, 1} and inputToName
// {chr2, chr3}.
void MergedBamHeader::mergeContigs(bool& error) {
  for (BAMHandle* h : handles) {
    if (!h->header) h->readHeader();
    if (h->headerTextReleased())
      throw std::logic_error(formatError("The header of %s was merged before and its text freed\n", h->path.c_str()));
    if (!h->header) {
      const char* msg = formatError("Cannot read header from BAM file %s\n", h->path.c_str());
      fputs(msg, stderr);
      // An unreadable header ends the merge at once, unlike the mismatches below, since there is
      // no contig list to go on with.
      throw std::runtime_error(msg);
    }
    const RawBamHeader* hd = h->header;
    // Inputs mostly share one contig list: the largest is room enough, without the
    // doubling's slack and copies for 10^6 scaffolds.
    const size_t targets = static_cast<size_t>(std::max(hd->nTargets, 0));
    if (targets > contigs.capacity()) {
      contigs.reserve(targets);
      contigOrder_.reserve(targets);
    }
    for (int32_t k = 0; k < hd->nTargets; ++k) {
      // A null name counts as the empty name, here and in the second pass, so the lookup there
      // finds what was inserted here.
      const char* name = hd->targetName[k] ? hd->targetName[k] : "";
      auto [id, fresh] = contigNames_.insert(name);
      if (fresh) {
        // Name numbers run in the order of first insertion, so this push lands at index `id`.
        // Until the reference check reorders the contigs, number and merged index are equal.
        contigOrder_.push_back(static_cast<int32_t>(contigs.size()));
        contigs.push_back(Contig{contigNames_.name(id), 0, hd->targetLen[k]});
        continue;
      }
      Contig& c = contigs[static_cast<size_t>(contigOrder_[static_cast<size_t>(id)])];
      if (c.length != hd->targetLen[k]) {
        fprintf(stderr, errorFormat("Incompatible contig length (%s) among input BAM files\n"), name);
        error = true;
        // Keeping the larger length lets the comparison go on: after 1000 and 1200 the entry holds
        // 1200, and a third input with 1000 is reported too.
        c.length = std::max(c.length, hd->targetLen[k]);
      }
    }
  }
  mergedToInput.assign(handles.size(), {});
  inputToName.assign(handles.size(), {});
  for (size_t i = 0; i < handles.size(); ++i) {
    const RawBamHeader* hd = handles[i]->header;
    mergedToInput[i].assign(contigs.size(), -1);
    inputToName[i].resize(hd->nTargets);
    for (int32_t k = 0; k < hd->nTargets; ++k) {
      const int32_t id = contigNames_.find(hd->targetName[k] ? hd->targetName[k] : "");
      // An input that lists a name twice keeps the later of its own indices here, while
      // inputToName holds both entries.
      mergedToInput[i][contigOrder_[static_cast<size_t>(id)]] = k;
      inputToName[i][k] = contigNames_.name(id);
    }
  }
}

void MergedBamHeader::mergeText(size_t input, bool& error) {
  BAMHandle* h = handles[input];
  const char* file = h->path.c_str();
  const RawBamHeader* hd = h->header;
  // The text ends at its first NUL or at lText, whichever comes first, so NUL padding never
  // reaches the line parser.
  std::string text = hd->text ? std::string(hd->text, strnlen(hd->text, hd->lText)) : std::string();
  // The modifiers are offered a record with an empty ID; if they accept it, it is appended as one
  // more @RG line. It then takes the same path as the input's own lines, including addReadGroup
  // and its pass through the modifiers, and counts as a read group for the check at the end.
  HeaderAttributes added{{"ID", ""}};
  if (applyHeaderModifiers(modifiers_, added, static_cast<int32_t>(input))) {
    if (!text.empty() && text.back() != '\n') text += '\n';  // keep the added line a line of its own
    text += buildHeaderLine("RG", added);
    text += '\n';
  }
  bool noHD = true, noRG = true;
  std::string type;
  HeaderAttributes a;
  size_t p = 0;
  while (p < text.size()) {
    size_t nl = text.find('\n', p);
    // A last line without a newline ends at the text's end; `p` then lands one past it and the
    // loop stops.
    size_t e = nl == std::string::npos ? text.size() : nl;
    const char* line = text.data() + p;
    size_t len = e - p;
    p = e + 1;
    // Blank lines, lines without '@' and lines without a tab are dropped without a message.
    if (!parseHeaderLine(line, len, type, a)) continue;
    std::string lineText(line, len);
    if (type == "CO") {
      commentLines.push_back(std::move(lineText));
    } else if (type == "PG") {
      // Copied first and moved second: the plain list loses its duplicates later, while the pair
      // keeps the input index by which mergeProgramRecords groups the records.
      programLines.push_back(lineText);
      programLinesByInput.emplace_back(std::move(lineText), static_cast<int32_t>(input));
    } else if (type == "HD") {
      noHD = false;
      auto so = a.find("SO");
      // A missing SO is treated like a wrong one: only an explicit "coordinate" passes.
      if (so == a.end() || so->second != "coordinate") {
        fprintf(stderr, errorFormat("BAM file %s is not sorted by coordinate\n"), file);
        error = true;
      }
    } else if (type == "SQ") {
      auto sn = a.find("SN");
      auto m5 = a.find("M5");
      // What earlier lines of this contig gave (its M5 is the first input's).
      HeaderAttributes before;
      // Must be read before addSqAttributes runs below, otherwise the line would be compared with
      // itself.
      const bool recorded = sn != a.end() && sqAttributes(sn->second, before);
      if (m5 != a.end()) {
        if (sn == a.end()) {
          fprintf(stderr, errorFormat("BAM file %s does not have SN at one @SQ line\n"), file);
          error = true;
        } else if (const char* m5First = attr(before, "M5")) {
          // The first M5 met for a contig has nothing to match and is accepted, even when earlier
          // inputs listed the contig without one; later inputs are then held to it.
          if (m5->second != m5First) {
            fprintf(stderr, errorFormat("BAM file %s @SQ SN:%s M5:%s does not match M5:%s from previous input files\n"),
                    file, sn->second.c_str(), m5->second.c_str(), m5First);
            error = true;
          }
        }
      }
      if (sn == a.end()) {
        fprintf(stderr, errorFormat("BAM file %s does not have SN at one @SQ line\n"), file);
        error = true;
      } else {
        // SN and LN are the contig list's own; only the rest is kept, once per contig,
        // and a contig of SN and LN alone is only marked seen (a draft assembly's header
        // has 10^6 such @SQ lines).
        const int32_t known = contigIndexOf(sn->second);
        // Tells a contig whose earlier line had no further fields from one not met yet. Only the
        // former makes a missing AH count: a first line of SN and LN alone followed by one with
        // AH:* compares "" with "*" and is an error.
        const bool plainSeen = !recorded && known >= 0 && static_cast<size_t>(known) < sqPlainSeen_.size() &&
                               sqPlainSeen_[known];
        if (recorded || plainSeen) {
          const char* ah0 = attr(before, "AH");
          const char* ah1 = attr(a, "AH");
          // An absent AH and an empty one are equal here.
          if (strcmp(ah0 ? ah0 : "", ah1 ? ah1 : "") != 0) {
            fprintf(stderr, errorFormat("Inconsistent AH tag in @SQ lines for SN:%s in the input headers\n"),
                    sn->second.c_str());
            error = true;
          }
        }
        const bool extra = std::any_of(a.begin(), a.end(), [](const auto& kv) { return kv.first != "SN" && kv.first != "LN"; });
        // A name outside the contig list goes to addSqAttributes even without further fields: the
        // empty entry made there is its mark of having been seen.
        if (!recorded && !extra && known >= 0) {
          // Grown on the first plain line only, to the full contig count, so headers whose lines
          // all carry fields never pay for it.
          if (sqPlainSeen_.size() <= static_cast<size_t>(known)) sqPlainSeen_.resize(contigs.size(), false);
          sqPlainSeen_[known] = true;
        } else {
          addSqAttributes(sn->second, a);
        }
      }
    } else if (type == "RG") {
      // Set even if addReadGroup rejects or drops the record; the check at the end asks only
      // whether an @RG line was there.
      noRG = false;
      addReadGroup(input, a, std::move(lineText), error);
    } else {
      otherLines.push_back(std::move(lineText));
    }
  }
  if (noHD) {
    fprintf(stderr, errorFormat("The header line (@HD) is missing in BAM file %s\n"), file);
    error = true;
  }
  if (noRG) {
    fprintf(stderr, errorFormat("There is no readgroup (@RG) in BAM file %s\n"), file);
    error = true;
  }
}

namespace {

// "\tK:V" per attribute but SN and LN, in key order.
std::string encodeSqFields(const HeaderAttributes& a) {
  // With M5:ab, SN:chr1 and UR:f the result is "\tM5:ab\tUR:f", which can be appended to an output
  // @SQ line as it stands.
  std::string out;
  for (const auto& [k, v] : a) {
    if (k == "SN" || k == "LN") continue;
    out += '\t';
    out += k;
    out += ':';
    out += v;
  }
  return out;
}

// The attributes of encoded fields (keys never hold a colon: a line's key ends at its first).
void decodeSqFields(std::string_view fields, HeaderAttributes& out) {
  // Each round eats one tab and one field: "\tM5:ab\tUR:file:/x" gives M5=ab and UR=file:/x.
  // Values must hold no tab, which parseHeaderLine ensures by splitting at tabs.
  while (!fields.empty()) {
    fields.remove_prefix(1);  // the tab
    const size_t end = std::min(fields.find('\t'), fields.size());
    const std::string_view field = fields.substr(0, end);
    const size_t colon = std::min(field.find(':'), field.size());
    out.emplace(std::string(field.substr(0, colon)),
                std::string(colon < field.size() ? field.substr(colon + 1) : std::string_view()));
    fields.remove_prefix(end);
  }
}

}  // namespace

bool MergedBamHeader::sqAttributes(const std::string& name, HeaderAttributes& out) const {
  out.clear();
  const int32_t number = contigNames_.find(name);
  if (number >= 0) {
    // A zero-length span means no fields were stored, because addSqAttributes never writes an
    // empty one.
    if (static_cast<size_t>(number) >= sqSpans_.size() || sqSpans_[number].length == 0) return false;
    decodeSqFields(std::string_view(sqPool_).substr(sqSpans_[number].at, sqSpans_[number].length), out);
    return true;
  }
  // For names outside the contig list an entry counts as met even when it is empty.
  auto it = sqOther_.find(name);
  if (it == sqOther_.end()) return false;
  out = it->second;
  return true;
}

void MergedBamHeader::addSqAttributes(const std::string& name, const HeaderAttributes& attributes) {
  const int32_t number = contigNames_.find(name);
  if (number < 0) {
    HeaderAttributes& kept = sqOther_[name];
    for (const auto& kv : attributes)
      if (kv.first != "SN" && kv.first != "LN") kept.insert(kv);
    return;
  }
  HeaderAttributes merged;
  // Starting from the stored fields makes the inserts below keep earlier values, since insert
  // leaves an existing key alone.
  sqAttributes(name, merged);
  const size_t had = merged.size();
  for (const auto& kv : attributes)
    if (kv.first != "SN" && kv.first != "LN") merged.insert(kv);
  if (merged.size() == had) return;  // nothing new: the fields stand
  const std::string fields = encodeSqFields(merged);
  // Spans hold 32-bit offsets, so the pool's new end must fit before anything is appended.
  if (sqPool_.size() + fields.size() > UINT32_MAX)
    throw std::runtime_error(formatError("The input headers' @SQ lines are too long to merge\n"));
  // Sized and indexed by name number, not merged index, so a later reordering of the contigs
  // leaves the spans valid.
  if (sqSpans_.size() <= static_cast<size_t>(number)) sqSpans_.resize(contigNames_.size());
  // Taken before the append, while the pool's size is still the start of the new fields. With 10
  // bytes in the pool, 6 bytes of fields get span {10, 6}; if the contig later gains a key, its
  // whole set is written again at the end and the old 6 bytes stay behind unused.
  sqSpans_[number] = SqSpan{static_cast<uint32_t>(sqPool_.size()), static_cast<uint32_t>(fields.size())};
  sqPool_ += fields;
}

std::string MergedBamHeader::sqFields(const char* name) const {
  const int32_t number = contigNames_.find(name);
  if (number >= 0) {
    if (static_cast<size_t>(number) >= sqSpans_.size()) return std::string();
    // The pool already holds the output form, so the fields are copied without decoding; an empty
    // span gives an empty text.
    return sqPool_.substr(sqSpans_[number].at, sqSpans_[number].length);
  }
  auto it = sqOther_.find(name);
  return it == sqOther_.end() ? std::string() : encodeSqFields(it->second);
}

void MergedBamHeader::addReadGroup(size_t input, HeaderAttributes a, std::string line, bool& error) {
  const char* file = handles[input]->path.c_str();
  // mergeProgramRecords may give programs new IDs, which a PG value here would not follow. Without
  // a PG and without modifier changes the line stays exactly as read; a rebuilt one has ID first
  // and the other keys in order.
  if (a.erase("PG")) line = buildHeaderLine("RG", a);
  if (!modifiers_.empty() && applyHeaderModifiers(modifiers_, a, static_cast<int32_t>(input))) {
    // Modifiers that empty the record remove the read group: it is neither listed nor an error.
    if (a.empty()) return;
    // Erased again because the modifiers may have set it.
    a.erase("PG");
    line = buildHeaderLine("RG", a);
  }
  auto idIt = a.find("ID");
  if (idIt == a.end()) {
    fprintf(stderr, errorFormat("Readgroup from %s does not have ID\n"), file);
    error = true;
    return;
  }
  const std::string id = idIt->second;
  // Recorded before the duplicate test, so the conflict message names every file that defines the
  // group, not just the first.
  readGroupFiles_[id].push_back(handles[input]->path);
  auto known = readGroupIndex.find(id);
  if (known != readGroupIndex.end()) {
    // Compares the attributes as they stand after the modifiers and without PG, so inputs that
    // differ only in PG share the group. The first definition is the one kept in either case.
    if (firstAttributes_[id] != a) {
      conflicting_[id] = true;
      error = true;
    }
    return;
  }
  auto idx = static_cast<int32_t>(readGroups.size());
  auto slot = readGroupIndex.emplace(id, idx).first;
  // The deque keeps earlier records in place as it grows, which is what keeps ReadGroupRecord
  // pointers valid.
  readGroups.emplace_back();
  ReadGroupRecord& rg = readGroups.back();
  rg.id = slot->first.c_str();
  // A copy, because `a` is still needed for firstAttributes_ below.
  rg.attributes = a;
  rg.index = idx;
  rg.header = this;
  auto sm = rg.attributes.find("SM");
  if (sm == rg.attributes.end()) {
    fprintf(stderr, errorFormat("Readgroup %s from BAM file %s has no SM tag\n"), id.c_str(), file);
    error = true;
  } else {
    // An already known sample gives back its old index: groups with SM x, y, x get sample indices
    // 0, 1, 0.
    auto [s, fresh] = sampleIndex.emplace(sm->second, static_cast<int32_t>(samples.size()));
    if (fresh) samples.push_back(s->first.c_str());
    rg.sample = s->first.c_str();
    rg.sampleIndex = s->second;
  }
  // These point into rg.attributes, so they must be set after it is filled, and it must not be
  // changed afterwards.
  rg.platform = attr(rg.attributes, "PL");
  rg.center = attr(rg.attributes, "CN");
  rg.library = attr(rg.attributes, "LB");
  rg.platformUnit = attr(rg.attributes, "PU");
  firstAttributes_[id] = std::move(a);
  readGroupLines.push_back(std::move(line));
}

std::vector<std::string> MergedBamHeader::filesOfReadGroup(const std::string& id) const {
  auto it = readGroupFiles_.find(id);
  return it == readGroupFiles_.end() ? std::vector<std::string>() : it->second;
}

MergedBamHeader::ReadGroupRef MergedBamHeader::readGroupOf(const bam1_t* record, int32_t inputIndex) const {
  const char* file = inputIndex >= 0 && inputIndex < static_cast<int32_t>(handles.size())
                         ? handles[inputIndex]->path.c_str()
                         : "";
  const uint8_t* tag = bam_find_tag(record, "RG");
  if (!tag) throw std::runtime_error(formatError("Read %s from %s has no readgroup\n", record->qname(), file));
  const char* rg = readGroupText(record, tag);
  if (!rg) {
    throw std::runtime_error(
        formatError("Read %s from %s has a malformed readgroup tag (not a terminated Z value)\n", record->qname(), file));
  }
  // Records mostly carry the read group of the record before them on the same thread:
  // that one is compared first. Its id is the map's key, so equal text means the
  // index the map would give.
  thread_local const MergedBamHeader* lastHeader = nullptr;
  thread_local size_t lastIndex = 0;
  // A stale cached index cannot give a wrong group: it is bounds-checked and its id compared in
  // this header's own list, where ids are unique.
  if (lastHeader == this && lastIndex < readGroups.size() && std::strcmp(readGroups[lastIndex].id, rg) == 0)
    return {&readGroups[lastIndex], static_cast<int32_t>(lastIndex)};
  auto it = readGroupIndex.find(rg);
  if (it == readGroupIndex.end()) {
    throw std::runtime_error(
        formatError("Read %s from %s has a readgroup %s not present in the BAM header\n", record->qname(), file, rg));
  }
  // Reached only after a successful lookup, so a failed one leaves the cached pair as it was.
  lastHeader = this;
  lastIndex = static_cast<size_t>(it->second);
  return {&readGroups[it->second], it->second};
}

int32_t MergedBamHeader::mergedIndexOf(int32_t inputIndex, int32_t own) const {
  if (inputIndex < 0 || inputIndex >= static_cast<int32_t>(inputToName.size())) return -1;
  const auto& names = inputToName[inputIndex];
  if (own < 0 || own >= static_cast<int32_t>(names.size())) return -1;
  // Going through the name instead of a stored index keeps the answer right after the contigs take
  // the reference's order.
  return contigIndexOf(names[own]);
}

// A contig that is missing from the reference or has another length gives -1 with the merged order
// untouched. If only an input's order is wrong, the contigs and tables are still rearranged before
// -1 is returned.
int32_t MergedBamHeader::checkBamContigsAgainstReference(const std::vector<Contig>& ref) {
  // Each merged contig's reference position, found through the merged names (a name the
  // reference repeats keeps its last position, as a map did): 10^6 scaffolds cost no
  // second index of names.
  std::vector<int32_t> refPosition(contigs.size(), -1);
  for (size_t k = 0; k < ref.size(); ++k) {
    // Reference contigs that no input lists give -1 and are ignored.
    const int32_t m = ref[k].name ? contigIndexOf(ref[k].name) : -1;
    if (m >= 0) refPosition[static_cast<size_t>(m)] = static_cast<int32_t>(k);
  }
  bool failed = false;
  // The first input whose header lists the contig, for the message.
  auto fileOf = [&](const char* name) -> const char* {
    // A linear scan over all names, run only when a message is printed.
    for (size_t i = 0; i < inputToName.size() && i < handles.size(); ++i)
      for (const char* n : inputToName[i])
        if (n && std::strcmp(n, name) == 0) return handles[i]->path.c_str();
    return "";
  };
  for (size_t m = 0; m < contigs.size(); ++m) {
    const int32_t k = refPosition[m];
    if (k < 0) {
      fprintf(stderr, errorFormat("Contig %s from the bam files is not present in the reference (bam file %s)\n"),
              contigs[m].name, fileOf(contigs[m].name));
      failed = true;
    } else if (ref[static_cast<size_t>(k)].length != contigs[m].length) {
      fprintf(stderr,
              errorFormat("Contig %s has different size in the bam files than in the reference (bam file %s)\n"),
              contigs[m].name, fileOf(contigs[m].name));
      failed = true;
    }
  }
  if (failed) return -1;
  // Distinct names hold distinct reference positions: the merged contigs in reference
  // order are read off the positions' table.
  std::vector<int32_t> atPosition(ref.size(), -1);
  // Relies on the return above: from here on every refPosition entry is valid. For merged {chr2,
  // chr1} and reference {chr1, chrM, chr2}, refPosition is {2, 0}, atPosition becomes {1, -1, 0},
  // and the sorted list is chr1, chr2.
  for (size_t m = 0; m < contigs.size(); ++m) atPosition[static_cast<size_t>(refPosition[m])] = static_cast<int32_t>(m);
  // Swapping with an empty vector frees the table before the second contig list is allocated.
  std::vector<int32_t>().swap(refPosition);
  std::vector<Contig> sorted;
  sorted.reserve(contigs.size());
  for (const int32_t m : atPosition)
    if (m >= 0) sorted.push_back(contigs[static_cast<size_t>(m)]);
  std::vector<int32_t>().swap(atPosition);
  contigs.swap(sorted);
  // Name numbers stay and only their merged indices change. This must precede the loop below,
  // whose contigIndexOf calls read contigOrder_.
  for (size_t k = 0; k < contigs.size(); ++k)
    contigOrder_[static_cast<size_t>(contigNames_.find(contigs[k].name))] = static_cast<int32_t>(k);
  int32_t result = 0;
  for (size_t i = 0; i < handles.size(); ++i) {
    // The old table was laid out in the previous merged order, so it is filled anew.
    mergedToInput[i].assign(contigs.size(), -1);
    int32_t prev = -1;
    for (size_t k = 0; k < inputToName[i].size(); ++k) {
      const int32_t m = contigIndexOf(inputToName[i][k]);
      // An input may skip contigs but not step back: merged indices 0, 2 pass, while 1, 0 fail.
      // The loop goes on after a failure so that the table is complete and further inputs are
      // checked.
      if (m < prev) {
        fprintf(stderr,
                "Contigs in bam file %s are not in the same order as the reference contigs. The input bam file need be "
                "sorted in the reference order.\n",
                handles[i]->path.c_str());
        result = -1;
      }
      prev = m;
      mergedToInput[i][m] = static_cast<int32_t>(k);
    }
  }
  return result;
}

}  // namespace galvorin
