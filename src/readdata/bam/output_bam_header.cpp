#include "readdata/bam/output_bam_header.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>

#include "base/error_catalog.h"
#include "base/header_text.h"
#include "base/parse.h"
#include "base/text.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/merged_bam_header.h"

namespace galvorin {

const char* const kProgramVersion = "galvorin-genomics-201808.05";

namespace {

bool isLinkKey(const std::string& k) { return k == "ID" || k == "PP"; }

const std::string* findAttribute(const ProgramRecord& r, const char* key) {
  auto it = r.attributes.find(key);
  return it == r.attributes.end() ? nullptr : &it->second;
}

// Compares the attributes other than ID and PP as one lexicographic sequence over the
// union of both key sets: at the first key where the records differ, a record
// without the key is less, else the smaller value is. For records with the same keys
// this is the plain value-by-value order; unlike a walk over one side's keys it is a
// strict weak order for any two key sets, so records with different attributes are
// never taken for one program.
int compareAttributes(const ProgramRecord& a, const ProgramRecord& b) {
  auto ia = a.attributes.begin(), ib = b.attributes.begin();
  for (;;) {
    while (ia != a.attributes.end() && isLinkKey(ia->first)) ++ia;
    while (ib != b.attributes.end() && isLinkKey(ib->first)) ++ib;
    const bool ea = ia == a.attributes.end(), eb = ib == b.attributes.end();
    if (ea || eb) return ea == eb ? 0 : (ea ? -1 : 1);
    if (ia->first != ib->first) return ia->first < ib->first ? 1 : -1;  // the side lacking the smaller key is less
    if (ia->second != ib->second) return ia->second < ib->second ? -1 : 1;
    ++ia;
    ++ib;
  }
}

struct RecordLess {
  bool operator()(const ProgramRecord* a, const ProgramRecord* b) const { return programRecordLess(a, b); }
};

// One distinct program of the merged set.
struct Entry {
  const ProgramRecord* first;                     // the record that made the entry
  std::vector<std::pair<std::string, int>> occurrences;  // (ID, input index)
  std::string newId;
};

std::string inputName(const MergedBamHeader& merged, int input) {
  if (input >= 0 && static_cast<size_t>(input) < merged.handles.size() && merged.handles[input])
    return merged.handles[input]->path;
  return "input " + std::to_string(input);
}

}  // namespace

bool programRecordLess(const ProgramRecord* a, const ProgramRecord* b) {
  while (a && b) {
    if (a->cycleId != b->cycleId) return a->cycleId < b->cycleId;
    if (a->twin != b->twin) return a->twin < b->twin;
    int c = compareAttributes(*a, *b);
    if (c != 0) return c < 0;
    a = a->parent;
    b = b->parent;
  }
  // Equal so far: the record whose chain ends first is less.
  return !a && b;
}

bool hasProgramCycle(const std::vector<ProgramRecord>& records, const std::string& id, int budget) {
  std::string current = id;
  for (;;) {
    if (budget <= 0) return true;
    const ProgramRecord* found = nullptr;
    for (const ProgramRecord& r : records) {
      const std::string* rid = findAttribute(r, "ID");
      if (rid && *rid == current) {
        found = &r;
        break;
      }
    }
    if (!found) return false;
    const std::string* pp = findAttribute(*found, "PP");
    if (!pp) return false;
    current = *pp;
    --budget;
  }
}

std::string buildProgramLine(const std::map<std::string, std::string>& attributes) {
  return buildHeaderLine("PG", attributes);
}

void mergeProgramRecords(const MergedBamHeader& merged, std::vector<std::string>& programLines,
                         std::set<std::string>& programIds, std::set<std::string>& leafProgramIds) {
  // Records grouped by input, line order kept within an input.
  std::map<int, std::vector<ProgramRecord>> byInput;
  for (const auto& [line, input] : merged.programLinesByInput) {
    ProgramRecord r;
    parseKeyValueMap(line.c_str(), "\t", ":", r.attributes);
    r.attributes.erase("@PG");
    r.input = input;
    byInput[input].push_back(std::move(r));
  }

  for (auto& [input, records] : byInput) {
    const std::string file = inputName(merged, input);
    std::map<std::string, ProgramRecord*> byId;
    for (ProgramRecord& r : records) {
      const std::string* id = findAttribute(r, "ID");
      if (!id)
        throw std::runtime_error(formatError("BAM file %s has \"@PG\" line that doesn't contain 'ID'\n", file.c_str()));
      if (!byId.emplace(*id, &r).second)
        throw std::runtime_error(
            formatError("BAM file %s has duplicated \"@PG\" lines for 'ID' %s\n", file.c_str(), id->c_str()));
    }
    // A PP that leads round a cycle is legal in the format (samtools reads such a
    // header): its record is copied as written but linked to no parent, so that the
    // chains stay finite and it counts as a leaf.
    std::set<std::string> cyclic;
    for (auto& [id, r] : byId) {
      const std::string* pp = findAttribute(*r, "PP");
      if (!pp) continue;
      if (!byId.count(*pp))
        throw std::runtime_error(
            formatError("BAM file %s has \"@PG\" line that has invalid 'PP' %s\n", file.c_str(), pp->c_str()));
      if (hasProgramCycle(records, *pp, static_cast<int>(records.size()))) {
        cyclic.insert(id);
        r->cycleId = id;
      }
    }
    for (auto& [id, r] : byId) {
      const std::string* pp = findAttribute(*r, "PP");
      if (!pp || cyclic.count(id)) continue;
      ProgramRecord* parent = byId[*pp];
      r->parent = parent;
      ++parent->children;
    }
  }

  // Records of one input are distinct programs even where their fields agree (forks
  // of one parent): each is numbered among its equals, and only records of several
  // inputs with equal numbers are unified.
  for (auto& [input, records] : byInput)
    for (size_t i = 0; i < records.size(); ++i)
      for (size_t j = 0; j < i; ++j)
        if (!programRecordLess(&records[i], &records[j]) && !programRecordLess(&records[j], &records[i]))
          records[i].twin = records[j].twin + 1;

  // Unify: equivalent records of several inputs become one entry.
  std::map<const ProgramRecord*, Entry, RecordLess> entries;
  for (auto& [input, records] : byInput) {
    for (const ProgramRecord& r : records) {
      auto it = entries.find(&r);
      if (it == entries.end()) it = entries.emplace(&r, Entry{&r, {}, {}}).first;
      it->second.occurrences.emplace_back(*findAttribute(r, "ID"), input);
    }
  }

  // Name.
  std::set<std::string> used;
  for (auto& [key, e] : entries) {
    std::sort(e.occurrences.begin(), e.occurrences.end());
    const std::string& firstId = e.occurrences.front().first;
    std::string base = firstId;
    std::string candidate = base;
    const std::string* pn = findAttribute(*e.first, "PN");
    for (int n = 1; used.count(candidate); ++n) {
      if (base == firstId && pn) base = *pn;
      candidate = base + "_" + std::to_string(n);
    }
    used.insert(candidate);
    e.newId = candidate;
  }

  // Emit.
  std::vector<std::string> lines;
  std::set<std::string> ids, leaves;
  for (auto& [key, e] : entries) {
    std::map<std::string, std::string> a = e.first->attributes;
    a["ID"] = e.newId;
    if (e.first->parent) a["PP"] = entries.find(e.first->parent)->second.newId;
    ids.insert(e.newId);
    if (e.first->children == 0) leaves.insert(e.newId);
    lines.push_back(buildProgramLine(a));
  }
  programLines.insert(programLines.end(), lines.begin(), lines.end());
  programIds.insert(ids.begin(), ids.end());
  leafProgramIds.insert(leaves.begin(), leaves.end());
}

void OutputBamHeader::addProgram(const std::string& programId, const std::string& commandLine,
                                 const std::string& programName) {
  // One header line of tab-separated fields: a tab or a line break in a value would
  // split the record or add lines of the value's choosing. The command line holds
  // whatever its arguments hold and is written with such characters escaped; the
  // program's names are the program's own.
  for (const auto& [tag, value] : {std::pair<const char*, const std::string&>{"ID", programId},
                                   std::pair<const char*, const std::string&>{"PN", programName}})
    if (hasControlChar(value))
      throw std::invalid_argument(formatError("BAM header @PG %s: the value \"%s\" holds a control character\n", tag,
                                              showControlChars(value).c_str()));
  if (programLines.empty() && merged) mergeProgramRecords(*merged, programLines, programIds, leafProgramIds);

  std::map<std::string, std::string> a;
  a["PN"] = programName.empty() ? programId : programName;
  a["VN"] = kProgramVersion;
  a["CL"] = headerCommandLine(commandLine);

  int n = 0;
  auto freshId = [&]() {
    std::string id = programId;
    while (programIds.count(id)) id = programId + "_" + std::to_string(++n);
    programIds.insert(id);
    return id;
  };
  if (leafProgramIds.empty()) {
    // Inputs without any program record still learn which program wrote this file.
    a["ID"] = freshId();
    programLines.push_back(buildProgramLine(a));
    return;
  }
  for (const std::string& leaf : leafProgramIds) {
    std::map<std::string, std::string> copy = a;
    copy["ID"] = freshId();
    copy["PP"] = leaf;
    programLines.push_back(buildProgramLine(copy));
  }
}

std::string OutputBamHeader::text() const {
  const std::vector<Contig>& list = contigs.empty() && merged ? merged->contigs : contigs;
  auto pick = [this](const std::vector<std::string>& own, const std::vector<std::string> MergedBamHeader::*field)
      -> const std::vector<std::string>& {
    if (!own.empty() || !merged) return own;
    return merged->*field;
  };
  std::string t;
  t += hdLine.empty() ? "@HD\tVN:1.5\tSO:coordinate" : hdLine;
  t += '\n';
  for (const Contig& c : list) {
    t += "@SQ\tSN:";
    t += c.name;
    t += "\tLN:";
    t += std::to_string(c.length);
    if (merged) t += merged->sqFields(c.name);
    t += '\n';
  }
  auto lines = [&t](const std::vector<std::string>& v) {
    for (const std::string& l : v) {
      t += l;
      t += '\n';
    }
  };
  lines(pick(readGroupLines, &MergedBamHeader::readGroupLines));
  lines(programLines);
  lines(pick(commentLines, &MergedBamHeader::commentLines));
  lines(pick(otherLines, &MergedBamHeader::otherLines));
  return t;
}

RawBamHeader* OutputBamHeader::toRaw() const {
  const std::vector<Contig>& list = contigs.empty() && merged ? merged->contigs : contigs;
  const std::string t = text();
  RawBamHeaderPtr raw(new RawBamHeader);
  raw->nTargets = static_cast<int32_t>(list.size());
  raw->targetName = static_cast<char**>(std::calloc(list.size() ? list.size() : 1, sizeof(char*)));
  raw->targetLen = static_cast<uint32_t*>(std::calloc(list.size() ? list.size() : 1, sizeof(uint32_t)));
  raw->text = static_cast<char*>(std::malloc(t.size() + 1));
  if (!raw->targetName || !raw->targetLen || !raw->text) throw std::bad_alloc();
  // Every name in one block: 10^6 scaffold names are not 10^6 allocations.
  size_t bytes = 0;
  for (const Contig& c : list) bytes += std::strlen(c.name) + 1;
  raw->nameBlock = static_cast<char*>(std::malloc(bytes ? bytes : 1));
  if (!raw->nameBlock) throw std::bad_alloc();
  char* at = raw->nameBlock;
  for (size_t i = 0; i < list.size(); ++i) {
    const size_t n = std::strlen(list[i].name) + 1;
    std::memcpy(at, list[i].name, n);
    raw->targetName[i] = at;
    at += n;
    raw->targetLen[i] = list[i].length;
  }
  std::memcpy(raw->text, t.data(), t.size());
  raw->text[t.size()] = '\0';
  raw->lText = static_cast<uint32_t>(t.size());
  return raw.release();
}

}  // namespace galvorin
