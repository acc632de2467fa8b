// asmtool cigar: the CIGAR tools from the command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "algo/assembler/cigar_tools.h"
#include "tools/asmtool/asmtool.h"

namespace galvorin {
namespace {

int usage() {
  fprintf(stderr,
          "usage: asmtool cigar parse TEXT            -> cigar= elements=\n"
          "       asmtool cigar parse --file FILE     one CIGAR a line, prints the round-tripped text of each\n"
          "       asmtool cigar trim CIGAR START END  -> cigar=\n"
          "       asmtool cigar compose READ_CIGAR HAP_CIGAR READ_START -> cigar= offset=\n"
          "       asmtool cigar leftalign [--strict] CIGAR REF READ [REF_POS READ_POS] -> cigar=\n"
          "       asmtool cigar calc [--buffered] REF HAP -> ok= cigar=\n");
  return 1;
}

// The whole argument must be a decimal number: end == s catches text without digits, including an
// empty string, and *end catches a trailing character, so "12x" throws.
int64_t number(const char* s) {
  char* end = nullptr;
  const long long v = std::strtoll(s, &end, 10);
  if (end == s || *end) throw std::invalid_argument(std::string("not a number: '") + s + "'");
  return v;
}

// An empty result from non-empty text is taken as a parse failure and throws, while an empty
// argument passes through as an empty CIGAR.
Cigar cigarArg(const char* s) {
  Cigar c = parseCigar(s);
  if (c.empty() && *s) throw std::invalid_argument(std::string("malformed CIGAR '") + s + "'");
  return c;
}

int runCigar(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string sub = argv[1];
  // Lines go straight to parseCigar rather than through cigarArg, so a line it cannot parse does
  // not stop the run and each input line still gives one output line.
  if (sub == "parse" && argc == 4 && !std::strcmp(argv[2], "--file")) {
    std::ifstream in(argv[3]);
    if (!in) throw std::runtime_error(std::string("cannot open ") + argv[3]);
    std::string line;
    while (std::getline(in, line)) printf("%s\n", cigarText(parseCigar(line)).c_str());
    return 0;
  }
  if (sub == "parse" && argc == 3) {
    const Cigar c = parseCigar(argv[2]);
    printf("cigar=%s elements=%zu\n", cigarText(c).c_str(), c.size());
    return 0;
  }
  if (sub == "trim" && argc == 5) {
    Cigar c = cigarArg(argv[2]);
    trimCigar(c, number(argv[3]), number(argv[4]));
    printf("cigar=%s\n", cigarText(c).c_str());
    return 0;
  }
  if (sub == "compose" && argc == 5) {
    Cigar out;
    const int64_t off = composeCigars(cigarArg(argv[2]), cigarArg(argv[3]), out, number(argv[4]));
    printf("cigar=%s offset=%lld\n", cigarText(out).c_str(), (long long)off);
    return 0;
  }
  if (sub == "leftalign") {
    int i = 2;
    bool strict = false;
    // Stepping i past the flag lets the count check and the argument indexes below work the same
    // with and without it.
    if (i < argc && !std::strcmp(argv[i], "--strict")) strict = true, ++i;
    if (argc - i != 3 && argc - i != 5) return usage();
    const Cigar in = cigarArg(argv[i]);
    const std::string ref = argv[i + 1], read = argv[i + 2];
    const int64_t refPos = argc - i == 5 ? number(argv[i + 3]) : 0, readPos = argc - i == 5 ? number(argv[i + 4]) : 0;
    // The alignment gets raw pointers, so the CIGAR's span plus its start must fit both sequences.
    // For example, 4M1D3M covers 8 reference and 7 read bases; with REF_POS 2 and READ_POS 0, REF
    // needs at least 10 bases and READ at least 7.
    if (cigarRefLength(in) + refPos > int64_t(ref.size()) || cigarReadLength(in) + readPos > int64_t(read.size()))
      throw std::invalid_argument("CIGAR " + std::string(argv[i]) + " spans more than the given bases");
    Cigar out;
    leftAlignCigarSequentially(in, ref.data(), int64_t(ref.size()), read.data(), int64_t(read.size()), refPos, readPos,
                               out, strict);
    printf("cigar=%s\n", cigarText(out).c_str());
    return 0;
  }
  if (sub == "calc") {
    int i = 2;
    bool buffered = false;
    if (i < argc && !std::strcmp(argv[i], "--buffered")) buffered = true, ++i;
    if (argc - i != 2) return usage();
    const std::string ref = argv[i], hap = argv[i + 1];
    Cigar out;
    bool ok;
    if (buffered) {
      uint32_t cap = 0;
      // The buffer belongs to this block: prepareAlignmentBuffer sets buf and cap, and both must
      // reach freeAlignmentBuffer on the normal and the throwing path.
      void* buf = nullptr;
      AlignmentBuffer ab;
      prepareAlignmentBuffer(cap, buf, int64_t(ref.size()), int64_t(hap.size()), ab);
      // The haplotype length plus one pad at each end; a 50-base haplotype gives 50 plus twice the
      // pad length.
      const int32_t L = int32_t(hap.size() + 2 * alignmentPad.size());
      // Frees the buffer before passing the exception on to main, which prints it and returns 1.
      try {
        ok = calculateCigarBuffered(ref.data(), int64_t(ref.size()), hap.data(), int64_t(hap.size()), out, 0, L, 1, 0, ab);
      } catch (...) {
        freeAlignmentBuffer(buf, cap);
        throw;
      }
      freeAlignmentBuffer(buf, cap);
    } else {
      ok = calculateCigar(ref.data(), int64_t(ref.size()), hap.data(), int64_t(hap.size()), out);
    }
    // A failed calculation is a printed result, not a command error: it gives ok=0 with an empty
    // cigar= and still exits with 0.
    printf("ok=%d cigar=%s\n", int(ok), ok ? cigarText(out).c_str() : "");
    return 0;
  }
  return usage();
}

AsmtoolCommandRegistrar reg("cigar", "CIGAR tools: parse, trim, compose, leftalign, calc", &runCigar);

}  // namespace
}  // namespace galvorin
