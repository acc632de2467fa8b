/*
 * Parses the meta lines and column line of a VCF file into a VCFHeader, lets callers edit and
 * merge them in memory, and prints them back. read() fills otherLines, samples and lines; the add,
 * remove, find and merge methods work on those same containers, and write() prints them in a fixed
 * order. Two private members must stay in step with them: contigList_, a compact form of contig
 * lines that is expanded before addLine, removeLine, findLine or merge touch those, and ids_, the
 * hash index positionOf() builds on demand. The free functions at the end check sample names and
 * recognise a VCF file by its first bytes.
 */
#include "readdata/vcf/vcf_header.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>

#include "base/error_catalog.h"
#include "base/text.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/stream/io_handle.h"
#include "readdata/stream/line_reader.h"

namespace galvorin {
namespace {

// No tab at the end: write() ends the line right here when there are no samples.
const char kColumns[] = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
// Holds the tab after FORMAT too, so a match in read() means that a sample field follows.
const char kFormatColumn[] = "\tFORMAT\t";

struct StandardFormat {
  const char* id;
  const char* number;
  const char* type;
  const char* description;
};

// Descriptions carry their own quotes because addLine stores values unchanged. The null id ends
// the table for addStandardFormat.
const StandardFormat kStandardFormats[] = {
    {"AD", ".", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {"DP", "1", "Integer", "\"Read depth\""},
    {"GQ", "1", "Integer", "\"Genotype quality\""},
    {"GT", "1", "String", "\"Genotype\""},
    {"PL", "G", "Integer", "\"The phred-scaled genotype likelihoods rounded to the closest integer\""},
    {nullptr, nullptr, nullptr, nullptr},
};

bool startsWith(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  return s.size() >= n && s.compare(0, n, prefix) == 0;
}

// "key=" prefix test for unstructured lines: longer than the key, '=' right after it.
bool isKeyLine(const std::string& s, const char* key) {
  size_t n = std::strlen(key);
  return s.size() > n && s[n] == '=' && s.compare(0, n, key) == 0;
}

}  // namespace

bool VCFHeader::read(IOHandle* in) {
  otherLines.clear();
  samples.clear();
  lines.clear();
  // Indexed positions belong to the old lines; kept, they would point at the wrong new ones.
  ids_.clear();
  contigList_.reset();
  columnLine = false;
  bool sawFormat = false, sawColumns = false;
  std::string line;
  // A CR before the newline ends the line, as in CRLF files: it is no part of the last
  // sample name or of any meta line.
  LineReader::Options options;
  options.stripCR = true;
  LineReader reader(in, options);
  for (;;) {
    // Taken before each line, since only after reading it is it known whether the line belongs to
    // the header.
    int64_t restart = in->seek(0, SEEK_CUR);
    if (reader.next() < 1) break;
    line.assign(reader.data(), reader.size());
    // An empty line also ends the header: line[0] is then '\0'.
    if (line[0] != '#') {
      in->seek(restart, SEEK_SET);
      break;
    }
    const size_t prefix = sizeof kColumns - 1;
    if (line.compare(0, 6, "#CHROM") == 0) columnLine = true;
    // The first comparison succeeds only if the line has at least prefix characters, which keeps
    // the second one's start position within the string.
    if (line.compare(0, prefix, kColumns) == 0 && line.compare(prefix, sizeof kFormatColumn - 1, kFormatColumn) == 0) {
      size_t p = prefix + sizeof kFormatColumn - 1;
      size_t stop = line.size();
      for (;;) {
        size_t tab = line.find('\t', p);
        if (tab == std::string::npos || tab >= stop) {
          samples.emplace_back(line, p, stop - p);
          break;
        }
        // Two tabs in a row give an empty name, so samples[i] still matches the i-th sample
        // column.
        samples.emplace_back(line, p, tab - p);
        p = tab + 1;
      }
      sawColumns = true;
      continue;
    }
    while (!line.empty() && (line.back() == '\t' || line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // A "#CHROM" line without FORMAT and samples ends here, so a sites-only file leaves sawColumns
    // false.
    if (line.size() < 2 || line[1] != '#') continue;
    size_t eq = line.find('=');
    if (eq != std::string::npos && eq + 1 < line.size() && line[eq + 1] == '<' && line.back() == '>' &&
        line.size() > eq + 2) {
      auto& list = lines[line.substr(2, eq - 2)];
      list.emplace_back();
      Line& l = list.back();
      // b starts just after '<' and e is the index of the closing '>'. In
      // "##contig=<ID=chr1,length=5>" eq is 8, b is 10 and e is 26; the comma at 17 gives the ID
      // the 4 characters from 13, and the next round stores "length=5".
      size_t b = eq + 2, e = line.size() - 1;
      for (;;) {
        size_t comma = line.find(',', b);
        if (comma == std::string::npos || comma > e) comma = e;
        // The ID is taken wherever it stands among the items; write() puts it first again. A line
        // without one keeps an empty id.
        if (line.compare(b, 3, "ID=") == 0 && comma - b >= 3)
          l.id.assign(line, b + 3, comma - b - 3);
        else
          l.items.emplace_back(line, b, comma - b);
        if (comma >= e) break;
        b = comma + 1;
      }
      continue;
    }
    // The version is not stored: write() prints its own fileformat line, and a copy in otherLines
    // would make a second one.
    if (eq != std::string::npos && line.compare(2, eq - 2, "fileformat") == 0 && eq - 2 == 10) {
      sawFormat = true;
      continue;
    }
    otherLines.emplace_back(line, 2);
  }
  // False does not mean the header is unusable: a sites-only file gives false with its meta lines
  // parsed.
  return in->error() == 0 && sawFormat && sawColumns;
}

bool VCFHeader::write(IOHandle* out) {
  // Written in pieces: a header of 10^6 contig lines is not first made into one text.
  std::string text = "##fileformat=VCFv4.2\n";
  // Sends the collected text once it has reached `above` bytes; flush(0) sends whatever is left.
  // Write results are not looked at here, as the stream's error state is asked at the end.
  auto flush = [&](size_t above) {
    if (text.size() < above) return;
    out->write(text.data(), text.size());
    text.clear();
  };
  const size_t kPiece = 64 * 1024;
  bool listDone = !contigList_;
  // Prints the list directly, with the same fields in the same order as the Lines
  // expandContigLines() would make, so expanding does not change the output.
  auto writeList = [&]() {
    listDone = true;
    for (const Contig& c : contigList_->contigs) {
      text += "##contig=<ID=";
      text += c.name;
      text += ",length=";
      text += std::to_string(c.length);
      text += ",assembly=";
      text += contigList_->assembly;
      text += ">\n";
      flush(kPiece);
    }
  };
  for (auto& [type, list] : lines) {
    // Puts the list at its place in type order, before the first type not below "contig". Capitals
    // sort before small letters, so with FORMAT, INFO and contig present it comes after INFO and
    // ahead of the contig Lines.
    if (!listDone && type >= "contig") writeList();
    if (type == "INFO" || type == "FORMAT") {
      // Stable, so lines that share an ID keep their order and the first one stays the one that
      // lookups find. Sorting moves lines, hence the index of this type is dropped next.
      std::stable_sort(list.begin(), list.end(), [](const Line& a, const Line& b) { return a.id < b.id; });
      ids_.erase(type);
    }
    for (const Line& l : list) {
      text += "##";
      text += type;
      text += "=<ID=";
      text += l.id;
      for (const std::string& item : l.items) {
        text += ',';
        text += item;
      }
      text += ">\n";
      flush(kPiece);
    }
  }
  // Every type sorted below "contig", or there were no types, so the loop never reached the list's
  // place.
  if (!listDone) writeList();
  for (const std::string& o : otherLines) {
    text += "##";
    text += o;
    text += '\n';
    flush(kPiece);
  }
  text += kColumns;
  // Without samples the FORMAT column is left out as well, which gives the eight-column sites-only
  // form.
  if (!samples.empty()) {
    text += "\tFORMAT";
    for (const std::string& s : samples) {
      text += '\t';
      text += s;
      flush(kPiece);
    }
  }
  text += '\n';
  flush(0);
  return out->error() == 0;
}

namespace {

// A header record is one line: a value with a line break (or any other control
// character) would end it early and make the rest a line of its own.
void refuseControlChars(const char* key, const char* value) {
  // A null value counts as empty and passes.
  const std::string v = value ? value : "";
  if (!hasControlChar(v)) return;
  throw std::invalid_argument(formatError("VCF header line ##%s: the value \"%s\" holds a control character\n", key,
                                          showControlChars(v).c_str()));
}

}  // namespace

void VCFHeader::addLine(const char* type, const char* id, ...) {
  std::vector<const char*> args;
  va_list ap;
  va_start(ap, id);
  while (const char* a = va_arg(ap, const char*)) args.push_back(a);
  va_end(ap);
  // Everything is checked before the header is touched, so a throw leaves it as it was.
  refuseControlChars(type, type);
  refuseControlChars(type, id);
  for (const char* a : args) refuseControlChars(type, a);
  const std::string key(type);
  if (key == "contig") expandContigLines();
  auto& list = lines[key];
  // A known ID keeps its place and id and only has its items replaced. A new line goes to the end
  // and enters the index at the next positionOf() call.
  const size_t at = positionOf(key, list, id);
  Line* line = nullptr;
  if (at != kNoLine) {
    line = &list[at];
  } else {
    list.emplace_back();
    line = &list.back();
    line->id = id;
  }
  line->items.clear();
  // Arguments go in pairs: "Number", "1", "Type", "Integer" become "Number=1" and "Type=Integer".
  // A last key without a value is dropped.
  for (size_t i = 0; i + 1 < args.size(); i += 2) line->items.push_back(std::string(args[i]) + "=" + args[i + 1]);
}

void VCFHeader::addInfo(const char* id, const char* number, const char* type, const char* description) {
  addLine("INFO", id, "Number", number, "Type", type, "Description", description, nullptr);
}

void VCFHeader::addFormat(const char* id, const char* number, const char* type, const char* description) {
  addLine("FORMAT", id, "Number", number, "Type", type, "Description", description, nullptr);
}

void VCFHeader::addStandardFormat(const char* id) {
  // A match goes through addLine, so a FORMAT line already present under this ID gets the built-in
  // text.
  for (const StandardFormat* f = kStandardFormats; f->id; ++f) {
    if (std::strcmp(f->id, id) == 0) {
      addFormat(f->id, f->number, f->type, f->description);
      return;
    }
  }
}

// The whole text is kept: a cut line (such as a long reference path) would be a
// silently wrong header.
void VCFHeader::addOther(const char* key, const char* value) {
  refuseControlChars(key, key);
  refuseControlChars(key, value);
  otherLines.push_back(std::string(key) + "=" + value);
}

void VCFHeader::addSample(const char* name) { samples.emplace_back(name); }

void VCFHeader::removeOther(const char* key) {
  otherLines.erase(std::remove_if(otherLines.begin(), otherLines.end(),
                                  [key](const std::string& s) { return isKeyLine(s, key); }),
                   otherLines.end());
}

void VCFHeader::removeLine(const char* type, const char* id) {
  if (std::strcmp(type, "contig") == 0) expandContigLines();
  auto it = lines.find(type);
  if (it == lines.end()) return;
  if (!id) {
    // Must come before lines.erase(it), which destroys the key that it->first refers to.
    ids_.erase(it->first);
    lines.erase(it);
    return;
  }
  auto& list = it->second;
  list.erase(std::remove_if(list.begin(), list.end(), [id](const Line& l) { return l.id == id; }), list.end());
  // Lines after a removed one have moved up, so their indexed positions no longer hold.
  ids_.erase(it->first);
  if (list.empty()) lines.erase(it);
}

// Looks an ID up in a hash table of line positions after bringing the table up to date with the
// list. The list may have been changed by callers, so the table is first tested, then extended by
// the new lines, or rebuilt from nothing if the test fails.
size_t VCFHeader::positionOf(const std::string& type, const std::vector<Line>& list, const std::string& id) {
  IdIndex& index = ids_[type];
  auto find = [&](const std::string& key) -> size_t {
    if (index.slots.empty()) return kNoLine;
    const size_t mask = index.slots.size() - 1;
    // The table size is a power of two, so the mask replaces a division and wraps the probe
    // around. At least half the slots are empty, which guarantees that the loop meets a 0 and
    // ends.
    for (size_t h = std::hash<std::string>()(key) & mask;; h = (h + 1) & mask) {
      const uint32_t s = index.slots[h];
      if (s == 0) return kNoLine;
      if (list[s - 1].id == key) return s - 1;
    }
  };
  // The first line of its ID joins the table; a repeated ID keeps the first, the one a
  // search from the start finds.
  auto insert = [&](size_t k) {
    const size_t mask = index.slots.size() - 1;
    for (size_t h = std::hash<std::string>()(list[k].id) & mask;; h = (h + 1) & mask) {
      uint32_t& s = index.slots[h];
      if (s == 0) {
        s = static_cast<uint32_t>(k + 1);
        return;
      }
      if (list[s - 1].id == list[k].id) return;
    }
  };
  // Room for `lines` IDs at half load at most.
  auto grow = [&](size_t lines) {
    // With 16 slots 8 lines still fit (8 * 2 = 16); the ninth leads to 32 slots. Doubling keeps
    // the total cost of appending linear.
    if (lines * 2 <= index.slots.size()) return;
    size_t size = 16;
    while (size < lines * 2) size *= 2;
    index.slots.assign(size, 0);
    // A slot depends on the mask, so after a size change the lines already covered are placed
    // again.
    for (size_t k = 0; k < index.covered; ++k) insert(k);
  };
  // The last line indexed still has its place: a cheap sign that no caller reordered or
  // cut the list.
  auto agrees = [&](size_t k) {
    const size_t f = find(list[k].id);
    return f != kNoLine && f <= k;
  };
  // The size test stands first because agrees() reads list[covered - 1], and the table may hold
  // positions beyond the end of a shortened list. A fresh IdIndex has covered 0, so the lines
  // below are all inserted again.
  if (index.covered > list.size() || (index.covered > 0 && !agrees(index.covered - 1))) index = IdIndex();
  // Lines appended since the last look (by this header or by a caller) join the table.
  if (index.covered < list.size()) {
    grow(list.size());
    for (; index.covered < list.size(); ++index.covered) insert(index.covered);
  }
  return find(id);
}

const char* VCFHeader::getOther(const char* key, size_t& cursor) const {
  if (!key) {
    if (cursor >= otherLines.size()) return nullptr;
    return otherLines[cursor++].c_str();
  }
  size_t n = std::strlen(key);
  while (cursor < otherLines.size()) {
    // The cursor moves past a line before it is tested, so the next call goes on after the line
    // returned.
    const std::string& s = otherLines[cursor++];
    if (isKeyLine(s, key)) return s.c_str() + n + 1;
  }
  return nullptr;
}

VCFHeader::Line* VCFHeader::findLine(const char* type, const char* id, size_t& cursor) {
  // Expanding changes the header, which is why this search is not const. It comes before the
  // lookup, since it may create the "contig" entry.
  if (std::strcmp(type, "contig") == 0) expandContigLines();
  auto it = lines.find(type);
  if (it == lines.end()) return nullptr;
  auto& list = it->second;
  if (!id) {
    if (cursor >= list.size()) return nullptr;
    return &list[cursor++];
  }
  while (cursor < list.size()) {
    // The pointer goes into the vector, so adding or removing lines of this type can invalidate
    // it.
    Line& l = list[cursor++];
    if (l.id == id) return &l;
  }
  return nullptr;
}

bool VCFHeader::getTyped(const char* kind, const char* id, const char*& number, const char*& type,
                         const char*& description) const {
  // Values the line does not have stay null even when the result is true, so callers test each
  // one.
  number = type = description = nullptr;
  auto it = lines.find(kind);
  if (it == lines.end()) return false;
  for (const Line& l : it->second) {
    // Only the first line of the ID counts; the return after the item loop ends the search there.
    if (l.id != id) continue;
    for (const std::string& item : l.items) {
      if (startsWith(item, "Number="))
        number = item.c_str() + 7;
      else if (startsWith(item, "Type="))
        type = item.c_str() + 5;
      else if (startsWith(item, "Description="))
        description = item.c_str() + 12;
    }
    return true;
  }
  return false;
}

bool VCFHeader::getInfo(const char* id, const char*& number, const char*& type, const char*& description) const {
  return getTyped("INFO", id, number, type, description);
}

bool VCFHeader::getFormat(const char* id, const char*& number, const char*& type, const char*& description) const {
  return getTyped("FORMAT", id, number, type, description);
}

bool VCFHeader::merge(const VCFHeader& other, std::vector<int>& sampleIndex) {
  sampleIndex.clear();
  for (const std::string& s : other.samples) {
    // Taken before the push, so it is the new column's index: with 2 samples here, the other's
    // first becomes 2. Equal names are not joined; makeSampleNamesUnique() can tell them apart
    // afterwards.
    sampleIndex.push_back(static_cast<int>(samples.size()));
    samples.push_back(s);
  }
  // Compared as whole text, so the same key with another value is added as a further line.
  for (const std::string& o : other.otherLines)
    if (std::find(otherLines.begin(), otherLines.end(), o) == otherLines.end()) otherLines.push_back(o);
  expandContigLines();
  if (other.contigList_) {
    auto& mine = lines["contig"];
    // A missing contig ends the merge, but the samples and text lines appended above stay in this
    // header.
    for (const Contig& c : other.contigList_->contigs)
      if (positionOf("contig", mine, c.name) == kNoLine) return false;
  }
  for (const auto& [type, list] : other.lines) {
    auto& mine = lines[type];
    for (const Line& l : list) {
      // An ID already here wins, even if the other header describes it differently. Lines pushed
      // below are indexed on the next call, so an ID repeated in the other header is added once.
      if (positionOf(type, mine, l.id) != kNoLine) continue;
      if (type == "contig") return false;
      mine.push_back(l);
    }
  }
  return true;
}

void VCFHeader::setContigLines(const std::vector<Contig>& contigs, const char* assembly) {
  refuseControlChars("contig", assembly);
  auto list = std::make_shared<ContigList>();
  list->assembly = assembly;
  size_t size = 0;
  for (const Contig& c : contigs) {
    // This first pass checks and measures the names, each with its final '\0', before anything is
    // stored.
    refuseControlChars("contig", c.name);
    size += std::strlen(c.name) + 1;
  }
  // Reserved whole, so that the names do not move while the list points into them.
  list->names.reserve(size);
  list->contigs.reserve(contigs.size());
  for (const Contig& c : contigs) {
    // For "chr1" and "chr2" the buffer holds 10 bytes, with the names at offsets 0 and 5. The '\0'
    // copied with each name lets Contig::name be used as a C string.
    const size_t at = list->names.size();
    list->names.append(c.name, std::strlen(c.name) + 1);
    Contig entry = c;
    entry.name = list->names.data() + at;
    list->contigs.push_back(entry);
  }
  // The list is dropped first, or removeLine would expand it into Lines only to delete them. The
  // new list is complete by now, so contigs whose names point into the old one have already been
  // copied.
  contigList_.reset();
  removeLine("contig", nullptr);
  if (!list->contigs.empty()) contigList_ = std::move(list);
}

void VCFHeader::expandContigLines() {
  if (!contigList_) return;
  // Held locally so that the names stay alive during the loop. Copies of the header that share the
  // list keep theirs.
  const std::shared_ptr<const ContigList> list = std::move(contigList_);
  contigList_.reset();
  auto& mine = lines["contig"];
  std::vector<Line> expanded;
  expanded.reserve(list->contigs.size() + mine.size());
  for (const Contig& c : list->contigs) {
    expanded.emplace_back();
    Line& l = expanded.back();
    l.id = c.name;
    l.items.push_back("length=" + std::to_string(c.length));
    l.items.push_back("assembly=" + list->assembly);
  }
  for (Line& l : mine) expanded.push_back(std::move(l));
  mine = std::move(expanded);
  // The Lines that were there before have moved back by the length of the list.
  ids_.erase("contig");
}

bool VCFHeader::makeSampleNamesUnique() {
  std::map<std::string, size_t> seen;
  // Holds the original names from the start, so a generated name cannot collide with a sample
  // further on. For A, A, A:1 the second A finds "A:1" taken and becomes "A:2".
  std::set<std::string> taken(samples.begin(), samples.end());
  bool repeated = false;
  for (std::string& s : samples) {
    // Counts by original name; the first bearer has n 0 and keeps its name, and later ones start
    // trying at their own count.
    size_t n = seen[s]++;
    if (n == 0) continue;
    repeated = true;
    std::string candidate;
    do {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, ":%zu", n++);
      candidate = s + suffix;
    } while (taken.count(candidate));
    taken.insert(candidate);
    s = candidate;
  }
  return repeated;
}

std::map<std::string, std::vector<Contig>> VCFHeader::getContigs() const {
  std::map<std::string, std::vector<Contig>> result;
  // Lives outside the loop so that a line without "assembly=" takes the last value seen, the
  // list's included.
  std::string assembly;
  if (contigList_) {
    assembly = contigList_->assembly;
    std::vector<Contig>& group = result[assembly];
    for (const Contig& c : contigList_->contigs) group.push_back(makeContig(c.name, contigLength(c)));
  }
  auto it = lines.find("contig");
  if (it == lines.end()) return result;
  for (const Line& l : it->second) {
    if (l.id.empty()) continue;  // a contig line without ID names no contig
    int32_t length = -1;
    for (const std::string& item : l.items) {
      if (startsWith(item, "length="))
        length = static_cast<int32_t>(std::strtol(item.c_str() + 7, nullptr, 10));
      else if (startsWith(item, "assembly="))
        assembly = item.substr(9);
    }
    result[assembly].push_back(makeContig(l.id.c_str(), length));
  }
  return result;
}

size_t firstControlCharacter(const std::string& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    // Where char is signed, bytes from 0x80 up, as in UTF-8 names, would be negative and pass for
    // control characters without the cast.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) return i;
  }
  return std::string::npos;
}

std::string printableName(const std::string& name) {
  std::string out;
  for (char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // The backslash is escaped too, as \x5c, so a name that really contains the text \x09 is not
    // shown like one with a tab.
    if (c < 0x20 || c == 0x7f || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

void refuseControlCharacterInSamples(const MergedBamHeader& bam, const std::string& who) {
  for (const ReadGroupRecord& rg : bam.readGroups) {
    if (!rg.sample) continue;
    const std::string name = rg.sample;
    const size_t bad = firstControlCharacter(name);
    if (bad == std::string::npos) continue;
    const std::vector<std::string> files = bam.filesOfReadGroup(rg.id);
    throw std::invalid_argument(
        formatError("%s: Sample name \"%s\" (SM of read group %s in BAM file %s) holds the control character 0x%02x\n",
                    who.c_str(), printableName(name).c_str(), rg.id, files.empty() ? "?" : files[0].c_str(),
                    static_cast<unsigned char>(name[bad])));
  }
}

bool isVcfFile(const char* path) {
  std::unique_ptr<IOHandle> h(IOHandle::open_compressed(path, "r"));
  if (!h) return false;
  char buf[12];
  // A file shorter than 12 bytes gives false, as does one that cannot be opened.
  int64_t n = h->read(buf, sizeof buf);
  return n == 12 && std::memcmp(buf, "##fileformat", 12) == 0;
}

}  // namespace galvorin
