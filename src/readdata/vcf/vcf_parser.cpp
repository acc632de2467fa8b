#include "readdata/vcf/vcf_parser.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace galvorin {
namespace {

// Symbolic texts with a code of their own become that code; any other "<...>" text
// (<DEL>, <*>, <DUP:TANDEM>) stays its bytes, so that it is written back as read.
Allele makeAllele(const char* text, int length) {
  if (length > 2 && text[0] == '<' && text[length - 1] == '>') {
    const char* code = Allele::lookupSymbolic(text, length);
    if (code[0] != 0) return Allele(code, 1);
  }
  return Allele(text, length);
}

void splitInto(const char* text, int length, std::vector<std::string>& out) {
  out.clear();
  const char* p = text;
  const char* end = text + length;
  for (;;) {
    const char* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p)));
    if (!comma) {
      out.emplace_back(p, end);
      return;
    }
    out.emplace_back(p, comma);
    p = comma + 1;
  }
}

}  // namespace

VCFRecord& parseVcfRecord(const VCFCache::Event& event, const VCFHeader& header, VCFRecord& record) {
  record.clear();
  record.chrom = event.chrom();
  record.pos = event.start;
  record.end = event.end;
  const char* id = event.idText();
  if (std::strcmp(id, ".") != 0) record.id = id;
  const char* ref = event.refText();
  record.ref = makeAllele(ref, static_cast<int>(std::strlen(ref)));

  const char* alt = event.altText();
  if (std::strcmp(alt, ".") != 0) {
    const char* p = alt;
    const char* end = alt + std::strlen(alt);
    // An ALT column with an empty piece is malformed; the piece stays an empty allele.
    for (;;) {
      const char* comma = std::strchr(p, ',');
      const char* stop = comma ? comma : end;
      record.alts.push_back(makeAllele(p, static_cast<int>(stop - p)));
      if (!comma) break;
      p = comma + 1;
    }
  }

  const char* qual = event.qualText();
  record.qual = std::strcmp(qual, ".") == 0 ? std::nan("") : std::strtod(qual, nullptr);

  const char* filter = event.filterText();
  if (std::strcmp(filter, ".") != 0) {
    const char* p = filter;
    for (;;) {
      const char* semi = std::strchr(p, ';');
      record.filters.insert(semi ? std::string(p, semi) : std::string(p));
      if (!semi) break;
      p = semi + 1;
    }
  }

  VCFFieldIterator it;
  std::vector<std::string> values;
  for (it.init(&event, -1); it.index >= 0; it.next()) {
    std::string key(it.key, static_cast<size_t>(it.keyLength));
    if (key == ".") continue;
    if (it.value) {
      splitInto(it.value, it.valueLength, values);
      record.infoMap[key] = values;
    } else {
      record.setInfoFlag(key, true);
    }
  }

  for (size_t s = 0; s < header.samples.size(); ++s) {
    for (it.init(&event, static_cast<int>(s)); it.index >= 0; it.next()) {
      // Keys past the end of a short column have no value at all (not an empty one).
      if (!it.present) break;
      if (it.valueLength == 1 && it.value[0] == '.') continue;
      splitInto(it.value, it.valueLength, values);
      record.formatMap[header.samples[s]][std::string(it.key, static_cast<size_t>(it.keyLength))] = values;
    }
  }
  return record;
}

}  // namespace galvorin
