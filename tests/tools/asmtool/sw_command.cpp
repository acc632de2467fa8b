// asmtool sw: one pairwise alignment (or a batch of them) with any aligner, engine,
// strategy, weights and lane width, printed as one line of key=value fields.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "algo/assembler/cigar_tools.h"
#include "algo/assembler/smith_waterman.h"
#include "algo/assembler/sw_simd.h"
#include "tools/asmtool/asmtool.h"

namespace galvorin {
namespace {

// Runs pairwise alignments with settings taken from the command line. runSw fills one SwOptions,
// checks the engine, and passes the options to alignOne for the single pair or for each line of a
// batch file. alignOne builds a new aligner for each call and returns the result as text, so pairs
// share only the options. The SIMD choice is the exception: it is forced while the options are
// parsed and is not kept in the struct.
struct SwOptions {
  std::string aligner = "plain", engine = "vector", alphabet;
  int32_t strategy = SOFTCLIP;
  // --weights writes four integers starting at match, so the weights must stay four consecutive
  // int32_t fields in the order M, X, O, E.
  SWWeights weights = default_sw_weights;
  int32_t prefixMode = 0;
  bool alter = false, redo = false, limitPrefix = false;
  int32_t reuse[4] = {0, -1, 1, 0};  // keepRows, cutRow (-1: last row), backFrom, suffixRows
};

// The table index is returned as the strategy value, so the names must stay in the numeric order
// of the strategy constants.
int32_t parseStrategy(const std::string& s) {
  static const char* names[] = {"SOFTCLIP", "END_TO_END", "FREE_REFERENCE_END", "OVERHANG_AS_MATCH", "LOCAL"};
  for (int i = 0; i < 5; ++i)
    if (s == names[i]) return i;
  throw std::invalid_argument("unknown --strategy '" + s + "' (SOFTCLIP, END_TO_END, FREE_REFERENCE_END, OVERHANG_AS_MATCH, LOCAL)");
}

// Reads exactly n decimal integers separated by commas. Values are stored as they are parsed, so a
// failure can leave the first ones already written.
void parseInts(const std::string& s, int32_t* out, int n, const char* what) {
  const char* p = s.c_str();
  for (int k = 0; k < n; ++k) {
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    // Refuses a missing number, a separator other than a comma, and text after the last number.
    // With n = 4, "1,2" fails at the second number, so p is never read beyond the terminator.
    if (end == p || (k + 1 < n && *end != ',') || (k + 1 == n && *end)) throw std::invalid_argument(std::string("bad ") + what + " '" + s + "'");
    out[k] = int32_t(v);
    p = end + 1;
  }
}

std::string alignOne(const SwOptions& o, const std::string& ref, const std::string& read) {
  Cigar cigar;
  SWResult r;
  // The aligner delivers the cigar through this pointer, so cigar has to live until the result
  // text is built.
  r.cigar_out = &cigar;
  // The letters count only with --engine alphabet; otherwise the aligners get a null pointer and
  // length 0, even if --alphabet was given.
  const char* alpha = o.engine == "alphabet" ? o.alphabet.c_str() : nullptr;
  const int32_t alphaLen = alpha ? int32_t(o.alphabet.size()) : 0;
  const bool scalar = o.engine == "scalar";
  const int32_t n = int32_t(ref.size()), m = int32_t(read.size());
  if (o.aligner == "plain") {
    SWPairwiseAlignment sw(scalar, o.strategy);
    sw.align(&r, ref.data(), n, read.data(), m, &o.weights, alpha, alphaLen);
  } else if (o.aligner == "alt") {
    SWPairwiseAlignmentWithAlterPath sw(scalar, o.strategy);
    sw.align(&r, ref.data(), n, read.data(), m, &o.weights, alpha, alphaLen);
  } else if (o.aligner == "prefix") {
    SWPairwiseAlignmentPrefix sw;
    sw.prefix_mode = o.prefixMode;
    // One --alter switch sets all three alternative-path flags together.
    sw.alter_path_1 = sw.alter_path_2 = sw.alter_path_3 = o.alter;
    sw.redo_on_flags = o.redo;
    sw.limit_prefix = o.limitPrefix;
    sw.align(&r, ref.data(), n, read.data(), m, &o.weights, alpha, alphaLen);
  } else if (o.aligner == "twosided") {
    const int64_t P = int64_t(alignmentPad.size());
    // Both pads are subtracted from each length below, so shorter input would give a negative
    // buffer size. With a pad of 10 letters, a 120-letter reference leaves 100.
    if (n < 2 * P || m < 2 * P) throw std::invalid_argument("twosided needs both sequences padded with " + alignmentPad + " at each end");
    uint32_t cap = 0;
    void* buf = nullptr;
    AlignmentBuffer ab;
    prepareAlignmentBuffer(cap, buf, n - 2 * P, m - 2 * P, ab);
    SWPairwiseAlignment sw(false, o.strategy);
    // The buffer is released by hand, so the failure path has to free it as well before passing
    // the exception on.
    try {
      // A negative cut row is replaced by m, the full padded read length. The lengths passed here
      // include the pads, unlike those used to size the buffer.
      sw.alignTwoSided(&r, ref.data(), n, read.data(), m, &o.weights, ab.regions, o.reuse[0],
                       o.reuse[1] < 0 ? m : o.reuse[1], o.reuse[2], o.reuse[3]);
    } catch (...) {
      freeAlignmentBuffer(buf, cap);
      throw;
    }
    freeAlignmentBuffer(buf, cap);
  } else {
    throw std::invalid_argument("unknown --aligner '" + o.aligner + "' (plain, alt, prefix, twosided)");
  }
  // The fixed buffer holds only seven integers and their labels, which fit in 256 bytes. The cigar
  // has no such bound and is joined as a string.
  char tail[256];
  snprintf(tail, sizeof tail, " offset=%d score=%d end=%d,%d alt1000=%d alt2000=%d shiftable=%d", r.alignment_offset,
           r.score, r.end_row, r.end_col, int(r.alt_path_1000), int(r.alt_path_2000), int(r.junction_shiftable));
  return "cigar=" + cigarText(cigar) + tail;
}

int usage() {
  fprintf(stderr,
          "usage: asmtool sw [--aligner plain|alt|prefix|twosided] [--engine vector|scalar|alphabet]\n"
          "                  [--strategy NAME] [--weights M,X,O,E] [--alphabet LETTERS] [--simd scalar|sse4.1|avx2|avx512bw]\n"
          "                  [--prefix-mode N] [--alter] [--redo] [--limit-prefix] [--reuse KEEP,CUT,BACK,SUFFIX]\n"
          "                  (REF READ | --batch FILE)\n"
          "  --batch: one 'REF READ' pair per line, one result line each ('error=...' for a failed pair)\n");
  return 1;
}

int runSw(int argc, char** argv) {
  SwOptions o;
  std::string batch;
  int i = 1;
  // Options end at the first argument without a leading "--", so they must all come before the
  // sequences.
  for (; i < argc && !std::strncmp(argv[i], "--", 2); ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    if (a == "--aligner") o.aligner = value();
    else if (a == "--engine") o.engine = value();
    else if (a == "--strategy") o.strategy = parseStrategy(value());
    else if (a == "--weights") parseInts(value(), &o.weights.match, 4, "--weights");
    else if (a == "--alphabet") o.alphabet = value();
    else if (a == "--prefix-mode") parseInts(value(), &o.prefixMode, 1, "--prefix-mode");
    else if (a == "--alter") o.alter = true;
    else if (a == "--redo") o.redo = true;
    else if (a == "--limit-prefix") o.limitPrefix = true;
    else if (a == "--reuse") parseInts(value(), o.reuse, 4, "--reuse");
    else if (a == "--batch") batch = value();
    else if (a == "--simd") {
      const std::string w = value();
      bool found = false;
      // A name is accepted if it equals what swSimdName returns for one of these four widths, and
      // the width is forced at once.
      for (SwSimd s : {SwSimd::kScalar, SwSimd::kSse41, SwSimd::kAvx2, SwSimd::kAvx512})
        if (w == swSimdName(s)) swSimdForce(s), found = true;
      if (!found) throw std::invalid_argument("unknown --simd '" + w + "'");
    } else {
      fprintf(stderr, "asmtool sw: unknown option %s\n", a.c_str());
      return usage();
    }
  }
  // Checked after the loop so that --engine and --alphabet may come in either order.
  if (o.engine != "vector" && o.engine != "scalar" && o.engine != "alphabet")
    throw std::invalid_argument("unknown --engine '" + o.engine + "' (vector, scalar, alphabet)");
  if (o.engine == "alphabet" && o.alphabet.empty()) throw std::invalid_argument("--engine alphabet needs --alphabet");
  if (!batch.empty()) {
    if (i != argc) return usage();
    std::ifstream in(batch);
    if (!in) throw std::runtime_error("cannot open batch file " + batch);
    std::string line;
    int64_t lineNo = 0;
    while (std::getline(in, line)) {
      ++lineNo;
      // Splits at the first space; everything after it is the read. A line without a space, even a
      // blank one, ends the whole run, but results already printed stay.
      const size_t sp = line.find(' ');
      if (sp == std::string::npos)
        throw std::runtime_error(batch + ":" + std::to_string(lineNo) + ": expected 'REF READ'");
      // A failed pair prints its own error line and the batch goes on, so output line n still
      // belongs to input line n. An unknown --aligner also shows up here, once per pair.
      try {
        printf("%s\n", alignOne(o, line.substr(0, sp), line.substr(sp + 1)).c_str());
      } catch (const std::exception& e) {
        printf("error=%s\n", e.what());
      }
    }
    return 0;
  }
  if (argc - i != 2) return usage();
  printf("%s\n", alignOne(o, argv[i], argv[i + 1]).c_str());
  return 0;
}

AsmtoolCommandRegistrar reg("sw", "one Smith-Waterman alignment: cigar, offset, score, end cell, flags", &runSw);

}  // namespace
}  // namespace galvorin
