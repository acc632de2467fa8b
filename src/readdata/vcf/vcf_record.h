// VCFRecord: one output site, printed as one VCF data line; Allele: a byte view with
// one-byte codes for symbolic alleles.
//
// Coordinates: `pos` is 0-based and printed plus one; `end` is the exclusive 0-based
// end, not printed, used for the output index entry.
//
// Line layout written by VCFRecord::write:
//   CHROM POS ID REF ALT QUAL FILTER INFO [FORMAT sample...]
//   - empty CHROM/ID print ".", REF is upper-cased with non-ACGT bytes as 'N';
//   - symbolic alleles print their slot text ("<NON_REF>"), other ALTs as bytes;
//   - QUAL NaN prints ".", else "%.2f";
//   - FORMAT is the union of every sample's keys, "GT" first, then byte-wise; a
//     sample without values prints "./."; a missing value prints "./." in the first
//     column and "." elsewhere, except that trailing missing values are dropped;
//   - non-finite numbers print "inf", "-inf", "nan".
// Values are stored as formatted, without escaping.
//
// Ownership: the record owns its strings and maps, never the bytes its alleles point
// at (reference window, caller's buffers, the static code table), which must outlive
// write(). Thread-safety: none; each engine owns its record. The symbolic table and the
// constant alleles are read-only and shared.
#pragma once

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace galvorin {

class IOHandle;

struct Allele {
  const char* bases = nullptr;
  int32_t length = 0;
  // Non-zero marks the reference haplotype when a list of alleles serves as the
  // haplotypes of a likelihood computation.
  int32_t refMark = 0;

  Allele() = default;
  Allele(const char* b, int32_t n) : bases(b), length(n) {}

  // Pointer to the code byte whose slot text is exactly text[0, length), or to the
  // code-0 byte (an empty string) when no slot matches.
  static const char* lookupSymbolic(const char* text, int length);
  // Slot text of a filled symbolic allele, else the allele's bytes.
  static std::string toString(const Allele& a);
  // Slot text of a symbolic code, or null for an empty slot or a code above 31.
  static const char* symbolicText(unsigned code);
  bool isSymbolic() const { return length == 1 && static_cast<unsigned char>(bases[0]) < 32; }
  // Variant-type bits of the ALTs against this REF: 1 SNP, 2 indel, 4 MNP, 8 breakend
  // (an ALT beginning or ending in '.'). Empty ALTs and ALTs equal to REF add nothing.
  int variantType(const std::vector<Allele>& alts) const;
};

// Shared constant alleles: <NON_REF> (code 14), the spanning deletion "*", and the
// empty allele (length 0, pointing at the code-0 byte).
extern const Allele kNonRefAllele;
extern const Allele kSpanDelAllele;
extern const Allele kEmptyAllele;

class VCFRecord {
 public:
  Allele ref;
  std::vector<Allele> alts;
  std::string chrom;
  int32_t pos = 0;
  int32_t end = 0;
  std::string id;
  std::set<std::string> filters;
  double qual = std::nan("");
  std::map<std::string, std::vector<std::string>> infoMap;
  std::map<std::string, std::map<std::string, std::vector<std::string>>> formatMap;

  // Empties everything but `ref`, which callers set for every site.
  void clear();

  void vaddInfo(const std::string& key, const char* fmt, va_list args);
  void addInfo(const std::string& key, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void addInfo(const std::string& key, int v);
  void addInfo(const std::string& key, long v);
  void addInfo(const std::string& key, size_t v);
  void addInfo(const std::string& key, double v);
  // On: the key exists with no values (a flag); off: the key is removed.
  void setInfoFlag(const std::string& key, bool on);

  void vaddFormat(const std::string& sample, const std::string& key, const char* fmt, va_list args);
  void addFormat(const std::string& sample, const std::string& key, const char* fmt, ...)
      __attribute__((format(printf, 4, 5)));
  void addFormat(const std::string& sample, const std::string& key, int v);
  void addFormat(const std::string& sample, const std::string& key, long v);
  void addFormat(const std::string& sample, const std::string& key, size_t v);
  void addFormat(const std::string& sample, const std::string& key, double v);
  // The values of `key` in the sample's FORMAT map; an empty list when the sample or
  // the key is absent.
  const std::vector<std::string>& getFormat(const std::string& sample, const std::string& key) const;

  // Prints the line for the given sample columns (none: no FORMAT column). The
  // stream is not checked here; callers read IOHandle::error() afterwards.
  void write(IOHandle* out, const std::vector<std::string>& samples) const;
  // The same line appended to `line` (no stream involved).
  void format(std::string& line, const std::vector<std::string>& samples) const;
};

}  // namespace galvorin
