/*
 * Turns finished calls into VCF lines and prints them straight to the stream of the SvOutput it is
 * given. Insertions and breakends take their QUAL and FILTER from qualityFilter, while the
 * imprecise records carry a fixed quality of 100 with PASS and look up REF through referenceBase.
 * Nothing is kept between calls but the two header texts. parseSvTypes stands apart and turns a
 * list of type names into the kSv bits.
 */
#include "algo/sv/engine/sv_records.h"

#include <algorithm>
#include <cctype>

#include "readdata/reference/fasta.h"

namespace galvorin {
namespace svengine {

namespace {

// A tag or filter that a writer below starts to use needs its line here, which puts it into both
// headers.
const char kInfoLines[] =
  "##fileformat=VCFv4.1\n"
  "##INFO=<ID=CIPOS,Number=2,Type=Integer,Description=\"Confidence interval around POS for imprecise "
  "variants\">\n"
  "##INFO=<ID=CIEND,Number=2,Type=Integer,Description=\"Confidence interval around END for imprecise "
  "variants\">\n"
  "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End position of the variant described in this "
  "record\">\n"
  "##INFO=<ID=IMPRECISE,Number=0,Type=Flag,Description=\"Imprecise structural variation\">\n"
  "##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"Type of structural variant\">\n"
  "##INFO=<ID=SVLEN,Number=.,Type=Integer,Description=\"Difference in length between REF and ALT alleles\">\n"
  "##INFO=<ID=SOMATIC,Number=0,Type=Flag,Description=\"Somatic mutation in primary\">\n"
  "##INFO=<ID=VAF,Number=1,Type=Float,Description=\"Variant Allele Frequency\">\n"
  "##INFO=<ID=DPR,Number=1,Type=Float,Description=\"Avg Depth in Region (+/- 1bp)\">\n"
  "##INFO=<ID=MATEID,Number=1,Type=String,Description=\"Breakend mate\">\n"
  "##INFO=<ID=CHR2,Number=1,Type=String,Description=\"Contig of the other end of a junction between two "
  "contigs\">\n"
  "##INFO=<ID=POS2,Number=1,Type=Integer,Description=\"Position of the other end of a junction between two "
  "contigs\">\n"
  "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
  // Breakend and insertion lines carry read counts and may fail the quality threshold
  // (always 30 here): both are declared, so that readers take the records as written.
  "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Read counts of the reference and the alternate "
  "allele\">\n"
  "##FILTER=<ID=q30,Description=\"Quality below 30\">\n";

const char kColumns[] = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";

// Either mode may write every kind of record (the type list and the realignment stage
// decide), so both headers declare every symbolic ALT; they differ only in order.
const char kAltBnd[] = "##ALT=<ID=BND,Description=\"Breakend\">\n";
const char kAltIns[] = "##ALT=<ID=INS,Description=\"Insertion\">\n";
const char kAltImprecise[] =
  "##ALT=<ID=INV,Description=\"Inversion\">\n"
  "##ALT=<ID=DUP,Description=\"Duplication\">\n"
  "##ALT=<ID=DEL,Description=\"Deletion\">\n";
const char kAltFus[] = "##ALT=<ID=FUS,Description=\"Junction between two contigs\">\n";

}  // namespace

// The text is built on the first call and lives until the program ends, so the returned pointer
// stays valid and must not be freed.
const char* breakendHeader() {
  static const std::string h = std::string(kInfoLines) + kAltBnd + kAltIns + kAltImprecise + kAltFus + kColumns;
  return h.c_str();
}

const char* impreciseHeader() {
  static const std::string h = std::string(kInfoLines) + kAltImprecise + kAltIns + kAltFus + kAltBnd + kColumns;
  return h.c_str();
}

char referenceBase(const SvOutput& out, const std::string& contig, int64_t pos, char fallback) {
  char base = 0;
  // fetch takes a 0-based half-open range, so 1-based position 100 becomes [99, 100), and the test
  // for pos > 0 keeps the start from falling below zero. Any result but exactly one base leads to
  // the fallback, which is returned as given, without the change to upper case.
  if (out.fasta && pos > 0 && out.fasta->fetch(contig.c_str(), static_cast<Locus>(pos - 1), static_cast<Locus>(pos), &base) == 1)
    return static_cast<char>(std::toupper(static_cast<unsigned char>(base)));
  return fallback;
}

std::string qualityFilter(double score, double threshold, int* qual) {
  // Both numbers are rounded before they are compared: with a threshold of 30, a score of 29.6
  // becomes 30 and passes, while 29.4 becomes 29 and gives q30.
  const int q = static_cast<int>(score + 0.5), t = static_cast<int>(threshold + 0.5);
  if (qual) *qual = q;
  return q < t ? "q" + std::to_string(t) : "PASS";
}

void writeInsRecord(const SvOutput& out, const std::string& contig, int pos, char refBase, int support1, int depth1,
                    double score, double threshold, int support2, int depth2, uint32_t& counter) {
  int qual = 0;
  const std::string filter = qualityFilter(score, threshold, &qual);
  // The reads of both sides are pooled: depths 40 and 35 with supports 12 and 10 print as 53,22.
  // The clamp keeps the reference count from going negative when the supports exceed the depths.
  std::fprintf(out.stream, "%s\t%d\t.\t%c\t<INS>\t%d\t%s\tSVTYPE=INS;SOMATIC\tGT:AD\t./.:%d,%d%s\n", contig.c_str(),
               pos, refBase, qual, filter.c_str(), std::max(0, depth1 + depth2 - support1 - support2),
               support1 + support2, out.hasNormalColumn ? "\t./.:.,." : "");
  ++counter;
}

void writeBndPair(const SvOutput& out, bool side1IsL, bool side2IsR, const std::string& ins1, const std::string& ins2,
                  const std::string& contig1, double score, double threshold, const std::string& contig2, int pos1,
                  int pos2, char ref1, char ref2, int support1, int depth1, int support2, int depth2) {
  int qual = 0;
  const std::string filter = qualityFilter(score, threshold, &qual);
  // The bracket shows which way the mate's sequence runs from its position, and inserted bases
  // stand between the base and the bracket. An 'R' side at chr1:100 with base A joined to an 'L'
  // side at chr2:200 with base C gives A[chr2:200[ in the first line and ]chr1:100]C in the
  // second.
  const char b1 = side2IsR ? ']' : '[';
  const std::string mate2 = b1 + contig2 + ":" + std::to_string(pos2) + b1;
  const std::string alt1 = side1IsL ? mate2 + ins1 + ref1 : std::string(1, ref1) + ins1 + mate2;
  // Each line's bracket follows the side of the other record, so b1 and b2 must change together or
  // the two mates would describe different junctions.
  const char b2 = side1IsL ? '[' : ']';
  const std::string mate1 = b2 + contig1 + ":" + std::to_string(pos1) + b2;
  const std::string alt2 = side2IsR ? std::string(1, ref2) + ins2 + mate1 : mate1 + ins2 + ref2;
  const char* normal = out.hasNormalColumn ? "\t./.:.,." : "";
  std::fprintf(out.stream, "%s\t%d\t.\t%c\t%s\t%d\t%s\tSVTYPE=BND;SOMATIC\tGT:AD\t./.:%d,%d%s\n", contig1.c_str(), pos1,
               ref1, alt1.c_str(), qual, filter.c_str(), std::max(0, depth1 - support1), support1, normal);
  std::fprintf(out.stream, "%s\t%d\t.\t%c\t%s\t%d\t%s\tSVTYPE=BND;SOMATIC\tGT:AD\t./.:%d,%d%s\n", contig2.c_str(), pos2,
               ref2, alt2.c_str(), qual, filter.c_str(), std::max(0, depth2 - support2), support2, normal);
}

void writeImpreciseRecord(const SvOutput& out, const std::string& type, const std::string& contig, int coord1,
                          int coord2, uint32_t& counter, char refBase) {
  // The coordinates may come in either order: 1999 and 1000 give POS 1000, END 2000 and SVLEN
  // 1000. SVLEN is a positive span, for deletions too.
  const int pos = std::min(coord1, coord2), end = std::max(coord1, coord2) + 1;
  std::fprintf(out.stream,
               "%s\t%d\t.\t%c\t<%s>\t%d\tPASS\tCIPOS=%d,%d;IMPRECISE;SVTYPE=%s;SVLEN=%d;SOMATIC;CIEND=%d,%d;END=%d\tGT\t"
               "./.%s\n",
               contig.c_str(), pos, referenceBase(out, contig, pos, refBase), type.c_str(), 100, -100, 100,
               type.c_str(), end - pos, -100, 100, end, out.hasNormalColumn ? "\t./." : "");
  ++counter;
}

void writeFusionRecord(const SvOutput& out, const std::string& contig, int pos, const std::string& mateContig,
                       int matePos, uint32_t& counter, char refBase) {
  std::fprintf(out.stream,
               "%s\t%d\t.\t%c\t<FUS>\t%d\tPASS\tCIPOS=%d,%d;IMPRECISE;SVTYPE=FUS;SOMATIC;CHR2=%s;POS2=%d\tGT\t./.%s\n",
               contig.c_str(), pos, referenceBase(out, contig, pos, refBase), 100, -100, 100, mateContig.c_str(),
               matePos, out.hasNormalColumn ? "\t./." : "");
  ++counter;
}

int parseSvTypes(const std::string& text) {
  // Exclusions are collected apart and applied at the end, so the order of the items does not
  // matter: "ALL,-DUP" and "-DUP,ALL" both give 15 without 4, which is 11.
  int include = 0, exclude = 0;
  bool all = false;
  size_t from = 0;
  // The <= gives one more round after a trailing comma, and one for an empty text; that empty item
  // is reported as unrecognized and adds no bits.
  while (from <= text.size()) {
    size_t comma = text.find(',', from);
    if (comma == std::string::npos) comma = text.size();
    std::string item = text.substr(from, comma - from);
    from = comma + 1;
    const bool minus = !item.empty() && item[0] == '-';
    if (minus) item.erase(0, 1);
    for (char& c : item) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int bits = 0;
    if (item == "INV") bits = kSvInv;
    else if (item == "DEL") bits = kSvDel;
    else if (item == "DUP") bits = kSvDup;
    else if (item == "FUS") bits = kSvFus;
    else if (item == "ALL") all = true;
    else std::fprintf(stderr, "Error: unrecognized SV Type: %s\n", item.c_str());
    if (item == "ALL") continue;  // with or without '-': ALL, excluding nothing
    if (minus)
      exclude |= bits;
    else
      include |= bits;
  }
  // Exclusions count only together with ALL: "DEL,-INV" gives 1, from DEL alone, and "-INV" by
  // itself gives 0.
  return all ? kSvAll & ~exclude : include;
}

}  // namespace svengine
}  // namespace galvorin
