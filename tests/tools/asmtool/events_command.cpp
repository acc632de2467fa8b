// asmtool events: the events of a haplotype against the reference haplotype, one line
// each: TYPE contig:start-end ALLELE.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/cigar_tools.h"
#include "algo/assembler/haplotype.h"
#include "tools/asmtool/asmtool.h"

namespace galvorin {
namespace {

int runEvents(int argc, char** argv) {
  std::string contig = "chr";
  int i = 1;
  // The option is recognized only ahead of the positional arguments, and four of those must remain
  // after it.
  if (i + 1 < argc && std::string(argv[i]) == "--contig") contig = argv[i + 1], i += 2;
  if (argc - i != 4) {
    fprintf(stderr, "usage: asmtool events [--contig NAME] START REF HAP CIGAR\n"
                    "  START: 0-based reference position of REF and of the haplotype's CIGAR\n");
    return 1;
  }
  char* end = nullptr;
  const long start = std::strtol(argv[i], &end, 10);
  if (end == argv[i] || *end || start < 0) throw std::invalid_argument(std::string("bad START '") + argv[i] + "'");
  const std::string ref = argv[i + 1], hap = argv[i + 2];
  const Cigar cigar = parseCigar(argv[i + 3]);
  if (cigar.empty()) throw std::invalid_argument(std::string("malformed CIGAR '") + argv[i + 3] + "'");
  // The haplotype must be consumed exactly, but REF may run past the alignment. 3M1I2M needs a
  // 6-base haplotype and at least 5 bases of REF.
  if (cigarRefLength(cigar) > int64_t(ref.size()) || cigarReadLength(cigar) != int64_t(hap.size()))
    throw std::invalid_argument("CIGAR " + std::string(argv[i + 3]) + " does not span the haplotype over the reference");
  const GenomeLoc rl{int32_t(start), int32_t(start + ref.size()), contig.c_str()};
  const Haplotype refHap = Haplotype::reference(ref.c_str(), rl);
  // The end comes from the reference bases the CIGAR consumes, not from the haplotype's length:
  // START 100 with 3M1I2M gives 100 to 105, although the haplotype has 6 bases.
  const Haplotype h(hap.c_str(), hap.size(), GenomeLoc{int32_t(start), int32_t(start + cigarRefLength(cigar)), contig.c_str()},
                    false, 0, cigar);
  std::vector<Event> ev;
  h.getEvents(refHap, ev);
  // Indexed directly by the event's type, so the order here must follow that type's numeric
  // values, and a new type needs an entry of its own.
  static const char* names[] = {"SNP", "INS", "DEL", "SOFTCLIP"};
  for (const Event& e : ev) printf("%s %s %s\n", names[e.type], e.loc.toString().c_str(), e.allele().c_str());
  return 0;
}

AsmtoolCommandRegistrar reg("events", "events of a haplotype CIGAR against the reference", &runEvents);

}  // namespace
}  // namespace galvorin
