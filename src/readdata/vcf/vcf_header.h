// VCFHeader: the "##" meta lines and the sample columns of a VCF file.
//
// Structured lines ("##TYPE=<ID=x,k=v,...>") are kept per type as an ID plus the other
// items exactly as they stood between commas (values keep their quotes; a comma inside
// a quoted value splits the item, and writing joins the pieces back unchanged).
// Unstructured lines are kept as their text after "##". Nothing else is interpreted.
//
// Written form: "##fileformat=VCFv4.2" first, then the structured lines by type in
// byte-wise type order (INFO and FORMAT sorted by ID, other types in insertion
// order), then the unstructured lines, then the "#CHROM" column line.
//
// Lines of any length are read and kept. Returned `const char*` values and Contig
// names point into the header and stay valid until the header is changed.
// Thread-safety: none; write() sorts in place, so even printing needs exclusive use.
//
// Contig lines of a reference may be given as a list (setContigLines): the header then
// holds the list (each name once, shared by copies of the header) instead of one Line
// per contig, writes and lists (getContigs) them as the "##contig" lines they stand
// for, before any "contig" Line. A change or search of "contig" lines through the
// methods (addLine, removeLine, findLine, merge) first turns the list into Lines; code
// reading lines["contig"] itself calls expandContigLines() first.
//
// addLine and merge find a line by its ID through an index beside `lines` (a header
// of 10^6 contig lines is built in linear time, not by searching the list for each
// one). The index follows lines appended to `lines` directly and notices a line that
// moved; a caller that renames a line's ID in place must call forgetIds().
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/reference/locus.h"

namespace galvorin {

class IOHandle;
class MergedBamHeader;

class VCFHeader {
 public:
  struct Line {
    std::string id;
    std::vector<std::string> items;  // "key=value", as read
  };

  std::vector<std::string> otherLines;
  std::vector<std::string> samples;
  std::map<std::string, std::vector<Line>> lines;
  // Whether read() met a "#CHROM" line, with or without a FORMAT column: a sites-only
  // file has one too, so its absence means the file's columns are unknown.
  bool columnLine = false;

  // Replaces the content by the header at the stream's position and leaves the
  // stream at the first data line. True when no stream error occurred and both a
  // fileformat line and a "#CHROM" line with a FORMAT column were seen; what was
  // parsed stays in the header either way.
  bool read(IOHandle* in);
  // Prints the header; true when the stream reports no error afterwards.
  bool write(IOHandle* out);

  // Adds or replaces (by ID, keeping the position) a structured line; the variadic
  // arguments are key/value C strings ended by nullptr.
  void addLine(const char* type, const char* id, ...);
  void addInfo(const char* id, const char* number, const char* type, const char* description);
  void addFormat(const char* id, const char* number, const char* type, const char* description);
  // FORMAT line of a built-in key (AD, DP, GQ, GT, PL); other IDs are ignored.
  void addStandardFormat(const char* id);
  void addOther(const char* key, const char* value);
  void addSample(const char* name);

  void removeOther(const char* key);
  // A null id removes the whole type.
  void removeLine(const char* type, const char* id);
  void removeInfo(const char* id) { removeLine("INFO", id); }
  void removeFormat(const char* id) { removeLine("FORMAT", id); }

  // Cursor scans. getOther with a key returns the value of the next "key=..." line
  // from cursor on; with a null key the next whole line. Null at the end.
  const char* getOther(const char* key, size_t& cursor) const;
  // Next line of the type whose id equals id (any line with a null id), or null.
  Line* findLine(const char* type, const char* id, size_t& cursor);
  bool getInfo(const char* id, const char*& number, const char*& type, const char*& description) const;
  bool getFormat(const char* id, const char*& number, const char*& type, const char*& description) const;

  // Appends the other header's samples (sampleIndex[i] = new index of its sample i),
  // unknown meta lines and structured lines with new IDs. False, at once, when the
  // other header lists a contig that this one does not.
  bool merge(const VCFHeader& other, std::vector<int>& sampleIndex);
  // Renames repeated sample names to "name:n" so that every column is unique; a
  // generated name never equals another sample's name, original or generated. True
  // when at least one name was repeated.
  bool makeSampleNamesUnique();
  // Contig lines grouped by their "assembly=" value (carried over to later lines that
  // have none); lengths from "length=", -1 when absent.
  std::map<std::string, std::vector<Contig>> getContigs() const;
  // Drops the ID index (it is made again when next needed).
  void forgetIds() { ids_.clear(); }

  // Contig lines "##contig=<ID=name,length=n,assembly=a>" held as a list.
  struct ContigList {
    std::vector<Contig> contigs;  // names point into `names`
    std::string assembly;
    std::string names;
  };
  // Replaces the contig lines (list and Lines) by the contigs, in their order, with one
  // assembly value. Throws std::invalid_argument for a control character, as addLine.
  void setContigLines(const std::vector<Contig>& contigs, const char* assembly);
  // The list, or null when the header holds none (an empty list is none).
  const std::shared_ptr<const ContigList>& contigList() const { return contigList_; }
  // Moves the list into lines["contig"] (before the Lines there).
  void expandContigLines();

 private:
  // Per type: the position of the first line of each ID among lines[type][0, covered),
  // in an open-addressing table of 1 + position (0: empty) that compares the lines'
  // own IDs, so that it holds no copy of them (4 to 8 bytes per line).
  struct IdIndex {
    size_t covered = 0;
    std::vector<uint32_t> slots;
  };
  static constexpr size_t kNoLine = static_cast<size_t>(-1);
  // The position in `list` (lines[type]) of the first line whose ID is `id`, or kNoLine.
  size_t positionOf(const std::string& type, const std::vector<Line>& list, const std::string& id);

  bool getTyped(const char* kind, const char* id, const char*& number, const char*& type,
                const char*& description) const;

  std::map<std::string, IdIndex> ids_;
  std::shared_ptr<const ContigList> contigList_;
};

// The position of the first control character (below 0x20, or 0x7f) of a sample
// name, npos when there is none. Such a name cannot be written to a "#CHROM" line
// or a table without breaking the line or the terminal it is shown on.
size_t firstControlCharacter(const std::string& name);
// The name with control characters and backslashes written as \xNN, for messages.
std::string printableName(const std::string& name);

// The check of every algorithm that writes the BAM inputs' sample names (SM) into a
// header or a table: a name holding a control character is refused, naming the read
// group and its file. Throws std::invalid_argument, the message led by `who`.
void refuseControlCharacterInSamples(const MergedBamHeader& bam, const std::string& who);

// Whether the file (plain, or BGZF by its ".gz" name) begins with "##fileformat".
bool isVcfFile(const char* path);

}  // namespace galvorin
