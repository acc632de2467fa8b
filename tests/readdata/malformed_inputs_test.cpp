// Damaged inputs for every reader: small valid fixtures are corrupted in fixed, seeded
// ways (cut short, bytes flipped, length fields made huge, NUL bytes, CRLF, no final
// newline, empty file) and each result is read in a child process. The child must
// either finish with sane results or fail with a message that names the file; a
// signal, a sanitizer report, a timeout or a runaway allocation fails the case.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/bam_index.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read_filter.h"
#include "readdata/bam/read_name_filter.h"
#include "readdata/reference/fasta.h"
#include "readdata/reference/interval.h"
#include "readdata/reference/refseq.h"
#include "readdata/stream/bgzf_handle.h"
#include "readdata/stream/gzip_handle.h"
#include "readdata/stream/io_handle.h"
#include "readdata/vcf/gq_block.h"
#include "readdata/vcf/linear_index.h"
#include "readdata/vcf/tabix.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_indexer.h"
#include "support/bam_test_util.h"
#include "support/run_child.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ while Clang answers through __has_feature, so both paths set
// the same macro. It switches off the address-space limit in childLoop, because AddressSanitizer
// reserves terabytes of virtual memory for its shadow and could not run under a 2 GiB cap.
#define MALFORMED_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MALFORMED_UNDER_ASAN 1
#endif
#endif

namespace galvorin {
namespace {

using bamtest::TempDir;

// ------------------------------------------------------------------ corruptions

struct Variant {
  // Label printed in front of a failure, so it has to say which damage was done and where.
  std::string what;
  // Usually the full content of the damaged file. The read filter test puts an option string here
  // and the directory test a reader's name, which their own write callbacks interpret.
  std::string bytes;
};

// Builds the four bytes by shifting, so the result is little-endian whatever the host order is:
// 0x7fffffff becomes ff ff ff 7f.
std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// Offsets spread over the whole input plus a few seeded ones, so that every field of
// a small fixture is hit by some case while the case count stays bounded.
std::vector<size_t> offsets(size_t size, size_t spread, uint32_t seed) {
  // The set sorts the offsets and drops repeats, which are common in short inputs: with 10 bytes
  // and a spread of 24, k = 0, 1 and 2 all give offset 0.
  std::set<size_t> at;
  // Must come before the seeded offsets, since rng() % size would divide by zero.
  if (size == 0) return {};
  // For 240 bytes and a spread of 24 this gives 0, 10, up to 230. Offset 0 is in the result for
  // any non-empty input, while the last bytes are reached only by short inputs or by a seeded
  // offset.
  for (size_t k = 0; k < spread; ++k) at.insert(k * size / spread);
  // The standard fixes the output sequence of mt19937, and no distribution object is used, so one
  // seed gives the same offsets with every standard library and a failing case can be repeated.
  std::mt19937 rng(seed);
  for (int k = 0; k < 8; ++k) at.insert(rng() % size);
  return {at.begin(), at.end()};
}

// Adds the empty input and up to three variants for each offset. With a spread of 24 there are at
// most 32 offsets, which makes 1 + 32 * 3 - 1 = 96 variants; the one taken off is the cut at 0.
void addCommon(std::vector<Variant>& out, const std::string& valid, size_t spread, uint32_t seed) {
  out.push_back({"empty", ""});
  for (size_t at : offsets(valid.size(), spread, seed)) {
    // A cut at 0 would only repeat the "empty" variant.
    if (at > 0) out.push_back({"cut at " + std::to_string(at), valid.substr(0, at)});
    std::string flip = valid;
    // XOR with 0xff changes every bit, so this variant differs from the valid input at any offset.
    // The NUL variant below can equal the valid input where the byte is already zero, so a reader
    // may rightly accept it.
    flip[at] = static_cast<char>(flip[at] ^ 0xff);
    out.push_back({"flip at " + std::to_string(at), flip});
    std::string nul = valid;
    nul[at] = '\0';
    out.push_back({"NUL at " + std::to_string(at), nul});
  }
}

// Corruptions for line-based text.
std::vector<Variant> textVariants(const std::string& valid, uint32_t seed) {
  std::vector<Variant> out;
  addCommon(out, valid, 24, seed);
  std::string noNewline = valid;
  while (!noNewline.empty() && noNewline.back() == '\n') noNewline.pop_back();
  out.push_back({"no final newline", noNewline});
  std::string crlf;
  // Each newline becomes two bytes and every other byte is copied, so lines keep their content but
  // gain a trailing carriage return that a reader could take for part of the last field.
  for (char c : valid) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  out.push_back({"CRLF", crlf});
  // The 5000-byte name comes with three columns, so it looks like a record and not just noise. The
  // valid text follows unchanged, which shows whether a reader finds its place again after the
  // long line.
  out.push_back({"overlong first line", std::string(5000, 'A') + "\t1\t2\n" + valid});
  // The 3000 digits overflow any built-in integer type if a reader takes them for a number. Where
  // the valid text has no final newline, the long text continues its last line.
  std::string longLast = valid + std::string(3000, 'C') + "\t" + std::string(3000, '9') + "\n";
  out.push_back({"overlong last line", longLast});
  out.push_back({"only newlines", "\n\n\n"});
  // The explicit length of 8 is needed because the literal holds NUL bytes; without it the string
  // would end after four bytes. The first two bytes are the gzip magic number, so a reader that
  // detects compression by content meets plain text behind it.
  out.push_back({"binary junk", std::string("\x1f\x8b\x08\x04\0\0\xff\xff", 8) + valid});
  return out;
}

// Corruptions for binary data: also huge and negative 32-bit values over every
// aligned field.
std::vector<Variant> binaryVariants(const std::string& valid, uint32_t seed) {
  std::vector<Variant> out;
  addCommon(out, valid, 24, seed);
  // Stops at byte 512 to bound the work: at most 128 fields with four values each, so 512
  // variants. Writing the test as at + 4 <= size, not at <= size - 4, avoids unsigned wrap-around
  // for inputs shorter than four bytes.
  for (size_t at = 0; at + 4 <= valid.size() && at < 512; at += 4) {
    // As signed 32-bit numbers these are the largest value, the smallest value, -1 and 2^30. The
    // last one is positive and looks harmless, but multiplied by a 4-byte element size it wraps to
    // 0 in 32 bits.
    for (uint32_t v : {0x7fffffffu, 0x80000000u, 0xffffffffu, 0x40000000u}) {
      std::string s = valid;
      s.replace(at, 4, le32(v));
      char name[64];
      std::snprintf(name, sizeof name, "0x%08x at %zu", v, at);
      out.push_back({name, s});
    }
  }
  // Gzip and BGZF allow members to follow one another, so a doubled compressed file can be valid
  // and yield its content twice. Readers with an upper bound on their output have to leave room
  // for that.
  out.push_back({"doubled", valid + valid});
  return out;
}

// ------------------------------------------------------------------ child runner

// The cases of one input run in a child process, one after another; a child that
// dies (signal, sanitizer report, timeout) or finds a bad case is replaced by a new
// one that goes on with the next case, so a fork is paid only per failure.
//
// A case passes when the reader finishes (returns true), or reports failure by its
// result or by a std::exception, having printed or thrown text that names a file of
// the fixture directory; it also must stay below a memory ceiling and a time limit.

constexpr long kMaxRssKb = 600 * 1024;
// Limit for one case, enforced with alarm(). SIGALRM is not handled in the child, so its default
// action kills the process and the parent reports the signal.
constexpr unsigned kCaseSeconds = 5;

// For each case the child sends kStarted and then kPassed or kBad. A kStarted with no second
// report is how the parent knows which case killed the child.
enum Report : int32_t { kStarted = 1, kPassed = 2, kBad = 3 };

// A message is three int32 values (type, case index, text length) followed by the text. Native
// byte order is enough, since both ends of the pipe are the same program after a fork.
void sendReport(int fd, int32_t type, int32_t index, const std::string& text) {
  int32_t head[3] = {type, index, static_cast<int32_t>(text.size())};
  std::string msg(reinterpret_cast<const char*>(head), sizeof head);
  msg += text;
  // A pipe may take only part of a long message, so the rest is sent in further rounds. A write
  // that makes no progress ends the child with its own exit code, as there is then no way left to
  // report.
  for (size_t done = 0; done < msg.size();) {
    ssize_t n = ::write(fd, msg.data() + done, msg.size() - done);
    if (n <= 0) _exit(98);
    done += static_cast<size_t>(n);
  }
}

// Returns true only when all n bytes have arrived. End of file and a read error both give false,
// even in the middle of a message, so a child that dies while writing ends the parent's loop and
// its partial message is dropped.
bool readFull(int fd, void* dst, size_t n) {
  char* p = static_cast<char*>(dst);
  while (n > 0) {
    ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Runs cases from index `from` until one is bad or the list ends, and never returns to the
// caller's code. The input is written before kStarted is sent, so a child that exits while
// preparing a case is reported by the parent as having ended before that case, not as a reader
// failure.
[[noreturn]] void childLoop(int fd, size_t from, const std::vector<Variant>& variants,
                            const std::function<void(const Variant&)>& write, const std::function<bool()>& read,
                            const std::vector<std::string>& needles, const std::string& errPath) {
#ifndef MALFORMED_UNDER_ASAN
  // 2048 << 20 is 2 GiB of address space. An allocation driven by a damaged length field then
  // fails at once, typically as std::bad_alloc, instead of loading the machine; that exception is
  // caught below and still has to come with text naming the file.
  rlimit as{2048ul << 20, 2048ul << 20};
  setrlimit(RLIMIT_AS, &as);
#endif
  for (size_t i = from; i < variants.size(); ++i) {
    const int32_t index = static_cast<int32_t>(i);
    write(variants[i]);
    // Opening with "w" empties the file for each case, so a file name printed for an earlier case
    // cannot excuse a silent failure in this one. The parent reads the same file when the child
    // dies.
    if (!std::freopen(errPath.c_str(), "w", stderr)) _exit(97);
    sendReport(fd, kStarted, index, "");
    // Armed only around the read and cleared right after it, so time spent writing the input or
    // checking the result does not count against the reader.
    alarm(kCaseSeconds);
    bool ok = false;
    bool threw = false;
    try {
      ok = read();
    } catch (const std::exception& e) {
      // The exception text goes to the same stream as printed messages, so the search for a file
      // name below covers both ways of failing. The consistency checks in the readers of this file
      // mostly throw a std::logic_error without a path, which is what turns them into failed
      // cases.
      std::fprintf(stderr, "\nthrown: %s\n", e.what());
      threw = true;
    }
    alarm(0);
    std::fflush(stderr);
    const std::string printed = bamtest::readFile(errPath);
    // ru_maxrss is the peak of the whole process, in kilobytes on Linux, and never falls. Because
    // the child exits at its first bad case, a peak above the limit belongs to the current case
    // and is not carried over to the next ones.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::string why;
    if (usage.ru_maxrss > kMaxRssKb)
      why = "used " + std::to_string(usage.ru_maxrss / 1024) + " MiB\n";
    else if ((threw || !ok) && std::none_of(needles.begin(), needles.end(), [&](const std::string& n) {
               return printed.find(n) != std::string::npos;
             }))
      why = "failure message does not name the file\n";
    // The child stops here because its memory peak stays high and its state may be damaged. The
    // parent starts a new process for the next case.
    if (!why.empty()) {
      sendReport(fd, kBad, index, why + printed);
      _exit(0);
    }
    // The text doubles as a flag: "rejected" means the reader refused the input in an acceptable
    // way, and an empty text means it accepted it. The parent only tests whether the text is
    // empty.
    sendReport(fd, kPassed, index, threw || !ok ? "rejected" : "");
  }
  // _exit skips static destructors, atexit handlers and stdio flushing, all of which were copied
  // from the parent by fork and must take effect only there.
  _exit(0);
}

// Returns one line per failed case (at most a few: one broken reader must not flood
// the log); `rejected` counts the cases the reader refused cleanly.
std::vector<std::string> runCases(const std::vector<Variant>& variants, const std::function<void(const Variant&)>& write,
                                  const std::function<bool()>& read, const std::vector<std::string>& needles,
                                  const std::string& errPath, size_t* rejected = nullptr) {
  std::vector<std::string> failures;
  // Index of the first case without a verdict; each new child starts from it. It moves forward on
  // every verdict and every death, so no case runs twice.
  size_t next = 0;
  while (next < variants.size() && failures.size() < 5) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // Output still in the stdio buffers would be copied into the child and could be written a
    // second time from there.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
      ::close(fds[0]);
      // Does not return, so everything below this block runs in the parent.
      childLoop(fds[1], next, variants, write, read, needles, errPath);
    }
    ::close(fds[1]);
    // Index of the case that has been announced but has no verdict yet, or -1 if there is none.
    int32_t started = -1;
    // Set when the child sent kBad and then exited on purpose, so that its early end is not taken
    // for a second failure.
    bool stopped = false;
    // The loop ends at end of file, which comes only when no process holds the write end any more.
    // That is why the parent closes its own copy first; otherwise it would wait here for ever
    // after the child's exit.
    for (;;) {
      int32_t head[3];
      if (!readFull(fds[0], head, sizeof head)) break;
      std::string text(static_cast<size_t>(head[2]), '\0');
      if (head[2] > 0 && !readFull(fds[0], text.data(), text.size())) break;
      const size_t at = static_cast<size_t>(head[1]);
      if (head[0] == kStarted) {
        started = head[1];
      } else {
        started = -1;
        next = at + 1;
        if (head[0] == kPassed && rejected && !text.empty()) ++*rejected;
        if (head[0] == kBad) {
          failures.push_back(variants[at].what + ": " + text);
          stopped = true;
        }
      }
    }
    ::close(fds[0]);
    int status = 0;
    // Comes after the pipe is drained: a child blocked on a full pipe would never exit, and
    // waiting for it first would hang both.
    waitpid(pid, &status, 0);
    // If cases 0 to 6 passed and the child died in case 7, started is 7: the death is recorded
    // with the signal or exit code and the captured stderr, and the next child begins at 8.
    if (started >= 0) {
      std::string how = WIFSIGNALED(status) ? std::string("killed by signal ") + strsignal(WTERMSIG(status))
                                             : "exit code " + std::to_string(WEXITSTATUS(status));
      failures.push_back(variants[static_cast<size_t>(started)].what + ": " + how + "\n" + bamtest::readFile(errPath));
      next = static_cast<size_t>(started) + 1;
    } else if (!stopped && next < variants.size()) {
      // The child ended between two cases, for instance because stderr could not be reopened. No
      // reader is to blame, and a new child would most likely stop at the same place, so the run
      // is given up.
      failures.push_back("child ended before case " + variants[next].what);
      break;
    }
  }
  return failures;
}

// Writes every variant to `target` (raw, or through `write`) and reads it with `read`.
// `alsoAccepted`: messages whose fixed text has no file name.
void runVariants(const std::string& format, const std::string& target, const std::vector<Variant>& variants,
                 const std::function<bool()>& read, const TempDir& dir,
                 const std::function<void(const std::string&, const std::string&)>& write = nullptr,
                 std::vector<std::string> alsoAccepted = {}, bool everyTextIsValid = false) {
  // Called in the child before each case, so the damaged file replaces the previous one on disk
  // and the last variant stays there after the run. A caller that needs the valid file again must
  // write it back.
  auto put = [&](const Variant& v) {
    if (write) write(target, v.bytes);
    else bamtest::writeFile(target, v.bytes);
  };
  // The directory prefix is accepted in place of the exact target, because a message may rightly
  // name a neighbouring file, such as the data file when its index is the damaged one.
  alsoAccepted.push_back(dir.path() + "/");
  size_t rejected = 0;
  for (const std::string& f : runCases(variants, put, read, alsoAccepted, dir.file("child.stderr"), &rejected))
    ADD_FAILURE() << format << ", " << f;
  // A reader that accepts every corruption is not reading what the case wrote.
  if (!everyTextIsValid) {
    EXPECT_GT(rejected, 0u) << format;
  }
}

// The decompressed bytes as one BGZF file, as our writer makes it.
void writeBgzf(const std::string& path, const std::string& bytes) {
  BGZFHandle out(IOHandle::open(path.c_str(), "w"), -1);
  // Empty input makes no write call, so the file then holds only what close() puts there.
  if (!bytes.empty()) out.write(bytes.data(), bytes.size());
  if (out.close() != 0) throw std::runtime_error("cannot write " + path);
}

// The path is passed to the shell in single quotes and so must not contain one itself.
std::string inflate(const std::string& path) { return bamtest::run("bgzip -dc '" + path + "'"); }

// Reads a whole stream in pieces, with a cap so that a stream that never ends is
// seen as a fault rather than a hang; a read error is reported with the name.
bool drain(IOHandle* in, const std::string& path, std::string* text = nullptr) {
  // Reads in pieces of 64 KiB: a negative count is an error, zero is the end of the stream, and
  // anything else is added to the total. The caller keeps the text only if it passes a string.
  char buf[65536];
  int64_t total = 0;
  for (;;) {
    int64_t n = in->read(buf, sizeof buf);
    if (n < 0) {
      std::fprintf(stderr, "Failed to read %s: %s\n", path.c_str(), in->error_string());
      return false;
    }
    if (n == 0) return true;
    if (text) text->append(buf, static_cast<size_t>(n));
    total += n;
    // 64 MiB is far above the roughly 30 KB of text in the stream fixtures, so only a reader that
    // keeps producing data gets here.
    if (total > (64 << 20)) throw std::runtime_error("stream of " + path + " does not end");
  }
}

// ------------------------------------------------------------------ text readers

const char* const kFasta =
    ">chr1 first contig\n"
    "ACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT\n"
    "acgtacgtacgtacgtacgtacgtacgtacgtacgtacgtacgtacgtacgtacgtNNNN\n"
    "GATTACA\n"
    ">chr2\n"
    "TTTTTGGGGGCCCCCAAAAATTTTTGGGGGCCCCCAAAAATTTTTGGGGGCCCCCAAAAA\n"
    "TTGCA\n";

bool readFasta(const std::string& path) {
  FAHandle fa(path.c_str());
  // The copy is fetched from in turn with the original, so state that the two should not share
  // would show up as a wrong count.
  FAHandle copy(fa);
  std::vector<Contig> contigs;
  std::map<std::string, int> indexOf;
  fa.getContigs(contigs, indexOf);
  // Exactly as long as the longest fetch below; the window there must not grow without this
  // buffer.
  std::vector<char> out(1000);
  for (size_t row = 0; row < fa.contigCount(); ++row) {
    const char* name = fa.contigName(row);
    const FaiEntry* e = fa.entry(name);
    if (!e) throw std::logic_error("listed contig without an entry");
    // A damaged index may claim 4294967295 bases, which would take over four million fetches per
    // handle. With the cap there are at most 21 window starts, from 0 to 19940.
    const Locus len = std::min<Locus>(e->length, 20000);
    // A step of 997 with windows of up to 1000 bases makes neighbours overlap by three bases and
    // moves each start to another place within its FASTA line.
    for (Locus start = 0; start < len; start += 997) {
      const Locus end = std::min<Locus>(start + 1000, len);
      for (FAHandle* h : {&fa, &copy}) {
        int n = h->fetch(name, start, end, out.data());
        if (n < 0) return false;
        // A negative count is an ordinary refusal, but a positive count that differs from the
        // request means the caller would use bases that were never filled in.
        if (n != static_cast<int>(end - start)) throw std::logic_error("fetch returned a short count");
      }
    }
  }
  return true;
}

TEST(MalformedInputs, Fasta) {
  TempDir dir;
  std::string fa = dir.file("ref.fa");
  bamtest::writeFile(fa, kFasta);
  bamtest::run("samtools faidx '" + fa + "'");
  const std::string fai = bamtest::readFile(fa + ".fai");
  ASSERT_TRUE(readFasta(fa));
  runVariants("FASTA", fa, textVariants(kFasta, 1), [&] { return readFasta(fa); }, dir);
  // The children left the last damaged FASTA on disk. It has to be valid again so that the next
  // run tests damage to the index alone.
  bamtest::writeFile(fa, kFasta);
  std::vector<Variant> indexVariants = textVariants(fai, 2);
  // The columns are name, length, offset of the first base, bases per line and bytes per line; the
  // true line for chr1 is 127, 19, 60, 61. Each of these lines spoils one property: 2^32 - 1 as
  // the length, 2^64 - 1 as the offset so that any addition wraps, an offset beyond the file, and
  // lines with no room for a newline.
  indexVariants.push_back({"huge length", "chr1\t4294967295\t19\t60\t61\n"});
  indexVariants.push_back({"huge offset", "chr1\t127\t18446744073709551615\t60\t61\n"});
  indexVariants.push_back({"offset past the end", "chr1\t127\t999999999999\t60\t61\n"});
  indexVariants.push_back({"one base per line", "chr1\t127\t19\t1\t1\n"});
  runVariants("FASTA index", fa + ".fai", indexVariants, [&] { return readFasta(fa); }, dir);
}

// Goes on after loading through padding, merging, splitting and the conversion to a locus set, so
// that intervals accepted from a damaged file also pass through the arithmetic that uses them.
bool loadIntervals(const std::string& path) {
  IntervalList list;
  if (!list.load(path.c_str())) return false;
  if (list.kind() != IntervalList::Plain) list.targets();
  list.pad(5);
  list.merge();
  list.split(1 << 20);
  LocusSet set;
  list.contigSet(set);
  set.normalize();
  return true;
}

TEST(MalformedInputs, IntervalFiles) {
  struct Case {
    const char* format;
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"BED", "t.bed", "track name=x\n#comment\nchr1\t10\t20\tfirst\nchr1 30 40\nchr2\t0\t5\tsecond\t0\t+\n"},
      {"Picard", "t.interval_list",
       "@HD\tVN:1.0\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:500\nchr1\t11\t20\t+\tt1\nchr2\t1\t500\t-\tt2\n"},
      {"plain", "t.list", "chr1:11-20\nchr2\n#x\nchr1:100+50\n"},
  };
  // Each format gets its own seed, and so its own extra offsets, while repeated runs still produce
  // the same cases.
  uint32_t seed = 10;
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.file(c.name);
    bamtest::writeFile(path, c.text);
    ASSERT_TRUE(loadIntervals(path)) << c.format;
    runVariants(c.format, path, textVariants(c.text, seed++), [&] { return loadIntervals(path); }, dir);
  }
}

// Runs in the test process itself, with stderr captured and dropped. The numbers sit at the 32-bit
// edge: 4294967296 is one more than an unsigned 32-bit value can hold, and 1+4294967295 overflows
// when start and length are added.
TEST(MalformedInputs, RegionStrings) {
  // Cut in place and parsed without a file; only "fails cleanly or parses" matters.
  const char* const texts[] = {"", ":", "chr1:", "chr1:0", "chr1:1-0", "chr1:5-1", "chr1:4294967296",
                               "chr1:1+4294967295", "chr1:4294967295+1", "chr1:-", "chr1:1-", "chr1:1--2",
                               "chr1:1,,chr2", ",", "chr1:1-2x", "NO_COOR:5", "a:b:1-2", "chr1:00001-00002"};
  ::testing::internal::CaptureStderr();
  for (const char* t : texts) {
    IntervalList list;
    parseIntervalString(list, t);
    for (const auto& slot : list.perContig())
      for (const IntervalEntry& e : slot) EXPECT_LE(e.start, e.end) << t;
    // parseLocusSet needs a writable buffer because it cuts the text in place, and string literals
    // must not be modified.
    std::string copy = t;
    LocusSet set;
    parseLocusSet(copy.data(), set);
  }
  ::testing::internal::GetCapturedStderr();
}

bool loadRefSeq(const std::string& path) {
  RefSeqTable t;
  if (!t.load(path.c_str())) return false;
  std::vector<const RefSeqGene*> genes;
  t.lookup("chr1", 0, 1 << 30, genes, true);
  return true;
}

TEST(MalformedInputs, RefSeqTable) {
  TempDir dir;
  const std::string text =
      "0\tNM_1\tchr1\t+\t100\t500\t150\t450\t2\t100,300,\t200,500,\t0\tGENE1\tcmpl\tcmpl\t0,1,\n"
      "0\tNM_2\tchr1\t-\t1000\t2000\t1000\t2000\t1\t1000,\t2000,\t0\tGENE2\tincmpl\tunk\t2,\n";
  std::string path = dir.file("refGene.txt");
  bamtest::writeFile(path, text);
  ASSERT_TRUE(loadRefSeq(path));
  std::vector<Variant> variants = textVariants(text, 20);
  // The count is 2147483647 but each list has one element, so a reader that sizes arrays by the
  // count before looking at the lists would ask for gigabytes. In the next variant, -3 turns into
  // a huge number if it is converted to an unsigned size.
  variants.push_back({"huge exon count", "0\tNM_1\tchr1\t+\t1\t5\t1\t5\t2147483647\t1,\t5,\t0\tG\tcmpl\tcmpl\t0,\n"});
  variants.push_back({"negative exon count", "0\tNM_1\tchr1\t+\t1\t5\t1\t5\t-3\t1,\t5,\t0\tG\tcmpl\tcmpl\t0,\n"});
  runVariants("RefSeq", path, variants, [&] { return loadRefSeq(path); }, dir);
}

bool loadNames(const std::string& path) {
  StringHashSet names;
  if (!names.load(path.c_str())) {
    std::fprintf(stderr, "Failed to open %s\n", path.c_str());
    return false;
  }
  names.contains("read1");
  // The fixture has six lines and the overlong first line adds a seventh, so at one name per line
  // eight is never exceeded.
  if (names.size() > 8) throw std::logic_error("more names than lines");
  return true;
}

TEST(MalformedInputs, ReadNameLists) {
  TempDir dir;
  const std::string text = "read1\n  read2  \n#skip\nread3\t\n\nread4";
  std::string path = dir.file("names.txt");
  bamtest::writeFile(path, text);
  ASSERT_TRUE(loadNames(path));
  // Every line is a name: nothing is refused, only the count is bounded.
  runVariants("read names", path, textVariants(text, 30), [&] { return loadNames(path); }, dir, nullptr, {}, true);
}

bool readVcfHeader(const std::string& path) {
  std::unique_ptr<IOHandle> in(IOHandle::open(path.c_str(), "r"));
  if (!in) throw std::runtime_error("cannot open " + path);
  VCFHeader header;
  // The result is held back until the contig list and the unique sample names have been computed,
  // so both calls also run on a header that was only partly read.
  bool ok = header.read(in.get());
  header.getContigs();
  header.makeSampleNamesUnique();
  if (!ok) std::fprintf(stderr, "Invalid VCF header in %s\n", path.c_str());
  return ok;
}

// Holds a comma inside a quoted description and the sample name s1 twice, which makes the header
// code handle quoting and renaming. The records are sorted by contig and position because the
// tabix and indexer tests index the same text.
const char* const kVcf =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=chr1,length=1000>\n"
    "##contig=<ID=chr2,length=500,assembly=x>\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth, total\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##source=\"quoted, value\"\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\ts1\n"
    "chr1\t10\t.\tA\tC\t50\tPASS\tDP=3\tGT\t0/1\t1/1\n"
    "chr1\t200\t.\tG\tT\t50\tPASS\tDP=4\tGT\t0/1\t0/0\n"
    "chr2\t5\t.\tT\tA\t50\tPASS\tDP=5\tGT\t1/1\t0/1\n";

TEST(MalformedInputs, VcfHeader) {
  TempDir dir;
  std::string path = dir.file("calls.vcf");
  bamtest::writeFile(path, kVcf);
  ASSERT_TRUE(readVcfHeader(path));
  runVariants("VCF header", path, textVariants(kVcf, 40), [&] { return readVcfHeader(path); }, dir);
}

bool readGqBlocks(const std::string& path) {
  std::unique_ptr<IOHandle> in(IOHandle::open(path.c_str(), "r"));
  if (!in) throw std::runtime_error("cannot open " + path);
  // The fixture holds two blocks, so the last two rounds read at the end of the file, which must
  // count as success and not as a malformed line.
  for (int k = 0; k < 4; ++k) {
    GQBlock block;
    // The size is passed along with the buffer, so a contig name longer than 31 characters must be
    // refused or cut, not written past the end.
    char contig[32];
    if (!readGQBlock(block, in.get(), contig, sizeof contig)) {
      std::fprintf(stderr, "Malformed block line in %s\n", path.c_str());
      return false;
    }
    if (block.isSet() && (block.GQs.size() != block.size() || block.DPs.size() != block.size()))
      throw std::logic_error("block arrays do not match its length");
  }
  return true;
}

TEST(MalformedInputs, GqBlockLines) {
  TempDir dir;
  std::string path = dir.file("blocks.tmp");
  {
    std::unique_ptr<IOHandle> out(IOHandle::open(path.c_str(), "w"));
    GQBlock b;
    b.lowGQ = 10;
    b.highGQ = 20;
    // The block covers positions 99 up to but not including 105, so the three per-position arrays
    // need 105 - 99 = 6 entries each. readGqBlocks checks the same relation after reading.
    b.start = 99;
    b.end = 105;
    b.refBases = {'A', 'A', 'C', 'G', 'G', 'G'};
    b.DPs = {3, 3, 4, 4, 4, 9};
    b.GQs = {12, 12, 12, 15, 15, 19};
    b.minPL = {0, 12, 40};
    ASSERT_TRUE(writeGQBlock(out.get(), b, "chr1"));
    b.start = 200;
    b.end = 201;
    b.refBases = {'T'};
    b.DPs = {1};
    b.GQs = {11};
    ASSERT_TRUE(writeGQBlock(out.get(), b, "chr2"));
    ASSERT_EQ(out->close(), 0);
  }
  const std::string text = bamtest::readFile(path);
  ASSERT_TRUE(readGqBlocks(path));
  std::vector<Variant> variants = textVariants(text, 50);
  // Lengths the runs do not add up to must fail before anything is sized by them.
  variants.push_back({"huge length, short runs", "#FGQB\t2147483647\t10\t20\tchr1\t100\tA5\t3x6\t1x6\t\n"});
  variants.push_back({"huge length, huge run", "#FGQB\t2147483647\t10\t20\tchr1\t100\tA2147483647\t3\t1\t\n"});
  runVariants("GQ blocks", path, variants, [&] { return readGqBlocks(path); }, dir);
}

// ------------------------------------------------------------------ compressed streams

const std::string& streamText() {
  static const std::string text = [] {
    std::string s;
    // Both constants are prime and i stays below 10007, so all 3000 numbers differ and the text
    // does not repeat itself. The largest product, 2999 * 7919, is about 23.7 million and fits an
    // int.
    for (int i = 0; i < 3000; ++i) s += "line " + std::to_string(i * 7919 % 10007) + "\n";
    return s;
  }();
  return text;
}

TEST(MalformedInputs, BgzfStream) {
  TempDir dir;
  std::string plain = dir.file("text.txt");
  bamtest::writeFile(plain, streamText());
  bamtest::run("bgzip -c '" + plain + "' > '" + plain + ".gz'");
  const std::string bytes = bamtest::readFile(plain + ".gz");
  std::string path = dir.file("data.gz");
  auto read = [&] {
    std::unique_ptr<IOHandle> in(IOHandle::open_compressed(path.c_str(), "r"));
    if (!in) {
      std::fprintf(stderr, "Failed to open %s\n", path.c_str());
      return false;
    }
    std::string text;
    if (!drain(in.get(), path, &text)) return false;
    // Twice the text is the most a legitimate variant can give, namely the "doubled" file read as
    // two streams in a row.
    if (text.size() > 2 * streamText().size()) throw std::logic_error("more text than was written");
    return true;
  };
  bamtest::writeFile(path, bytes);
  ASSERT_TRUE(read());
  std::vector<Variant> variants = binaryVariants(bytes, 60);
  // The fields of the first block header and trailer, one by one.
  const size_t blockSize = static_cast<size_t>(static_cast<uint8_t>(bytes[16]) | static_cast<uint8_t>(bytes[17]) << 8) + 1;
  // BSIZE stores the block length minus one, low byte first: the bytes 1b 00 give 27 + 1 = 28. The
  // first block must end before the file does, because the ISIZE edits below address its last four
  // bytes.
  ASSERT_LT(blockSize, bytes.size());
  // Patches one little-endian 16-bit field in a fresh copy of the valid file, so each variant has
  // a single wrong field.
  auto set16 = [&](size_t at, uint16_t v, const char* what) {
    std::string b = bytes;
    b[at] = static_cast<char>(v & 0xff);
    b[at + 1] = static_cast<char>(v >> 8);
    variants.push_back({std::string(what) + " " + std::to_string(v), b});
  };
  // A block needs 18 header bytes and 8 trailer bytes. A BSIZE of 25 means 26 bytes in total and
  // leaves nothing for deflate data, while 24 cannot even hold both; a length computed by
  // subtraction would turn negative there.
  for (uint16_t v : {0, 5, 23, 24, 25, 0xffff}) set16(16, v, "BSIZE");
  // The normal value is 6, one subfield of two name bytes, two length bytes and the two bytes of
  // BSIZE. The values 5 and 7 miss it by one on either side.
  for (uint16_t v : {0, 2, 4, 5, 7, 0xffff}) set16(10, v, "XLEN");
  set16(14, 0, "subfield length");
  // ISIZE is the uncompressed size in the block trailer. BGZF allows at most 65536 bytes per
  // block, so 65536 is the last permitted value and 65537 the first forbidden one; none may lead
  // to a write past the output buffer.
  for (uint32_t v : {0u, 1u, 65536u, 65537u, 0xffffffffu}) {
    std::string b = bytes;
    b.replace(blockSize - 4, 4, le32(v));
    variants.push_back({"ISIZE " + std::to_string(v), b});
  }
  // The end-of-file marker of BGZF is a fixed empty block of 28 bytes, so cutting that many leaves
  // whole data blocks without a marker.
  variants.push_back({"no end-of-file block", bytes.substr(0, bytes.size() - 28)});
  variants.push_back({"only the end-of-file block", bytes.substr(bytes.size() - 28)});
  variants.push_back({"plain text named .gz", streamText()});
  runVariants("BGZF", path, variants, read, dir);
}

TEST(MalformedInputs, GzipStream) {
  TempDir dir;
  std::string plain = dir.file("text.txt");
  bamtest::writeFile(plain, streamText());
  bamtest::run("gzip -c '" + plain + "' > '" + plain + ".gz'");
  const std::string bytes = bamtest::readFile(plain + ".gz");
  std::string path = dir.file("data.gz");
  auto read = [&] {
    IOHandle* raw = IOHandle::open(path.c_str(), "r");
    if (!raw) return false;
    GzipHandle in(raw, -1);
    // The text is not collected: the test asks only that the stream ends or fails with a message.
    return drain(&in, path);
  };
  bamtest::writeFile(path, bytes);
  ASSERT_TRUE(read());
  runVariants("gzip", path, binaryVariants(bytes, 60), read, dir);
}

// ------------------------------------------------------------------ BAM and its index

std::string smallSam() {
  // Covers the record shapes a parser branches on: a mate pair, a secondary alignment without
  // sequence, clips with an insertion and a deletion, an array and a float tag, a second contig
  // and an unplaced read. Positions rise within each contig and the unplaced read comes last, as
  // indexing requires. Sequence and CIGAR must agree: 2S3M2I1D2M uses 2 + 3 + 2 + 2 = 9 bases.
  std::string s = bamtest::kToyHeader;
  s += "@CO\tcomment line\n";
  s += "p1\t99\tchr1\t100\t60\t5M\t=\t300\t205\tACGTA\tIIIII\tRG:Z:rg1\tNM:i:0\tXB:B:s,-3,7\n";
  s += "s1\t256\tchr1\t150\t0\t3=1X1=\t*\t0\t0\t*\t*\tRG:Z:rg1\tXZ:Z:text\n";
  s += "c1\t0\tchr1\t200\t30\t2S3M2I1D2M\t*\t0\t0\tACGTACGTA\t*\tRG:Z:rg1\tXF:f:1.5\n";
  s += "p1\t147\tchr1\t300\t60\t5M\t=\t100\t-205\tTTTTT\t#####\tRG:Z:rg1\n";
  s += "m2\t0\tchr2\t10\t60\t4M\t*\t0\t0\tGGCC\tABCD\tRG:Z:rg1\n";
  s += "u1\t4\t*\t0\t0\t*\t*\t0\t0\tNNNN\t!!!!\tRG:Z:rg1\n";
  return s;
}

// Reads the file sequentially, or with its index contig by contig and the unplaced
// section (then chr1 again, a re-fetch); *reads gets the distinct records of one pass.
bool readBam(const std::string& path, bool indexed, int64_t* reads = nullptr) {
  std::unique_ptr<BAMHandle> h(BAMHandle::open(path, nullptr, indexed));
  if (!h) return false;
  h->readHeader();
  // Built only for its effect: merging must cope with whatever header the damaged file produced.
  MergedBamHeader merged({h.get()}, nullptr);
  int count = 0;
  std::set<std::string> pass;
  // Name, flag, contig and position identify a record: name p1, flag 99, contig 0 and zero-based
  // position 99 give p1/99/0/99. Both mates of a pair count, as their flags differ, while a record
  // returned twice counts once.
  auto key = [](const bam1_t* r) {
    return std::string(r->qname()) + "/" + std::to_string(r->flag) + "/" + std::to_string(r->tid) + "/" +
           std::to_string(r->pos);
  };
  auto check = [&](const bam1_t* r) {
    // The mate contig is checked where it is translated (the read cache), not here.
    if (r->tid < -1 || r->tid >= h->header->nTargets || r->dataLength < r->l_qname || r->l_qname == 0 ||
        r->data[r->l_qname - 1] != '\0')
      throw std::logic_error("reader handed out an invalid record");
    // The result is dropped; the call is made to see that computing the end position copes with an
    // accepted record.
    bam_ref_end(r);
    // The largest fixture read here has 3000 records, and the indexed pass reads chr1 twice, so
    // 20000 is reached only by a reader that goes round in circles.
    if (++count > 20000) throw std::logic_error("more records than were written");
  };
  if (!indexed) {
    BamRecordPtr holder(new bam1_t);
    bam1_t* r = holder.get();
    while (h->bam_read1(r) > 0) {
      check(r);
      pass.insert(key(r));
    }
    if (reads) *reads = static_cast<int64_t>(pass.size());
    return true;
  }
  // Declared after the handle and so destroyed before it, which matters because the fetch state
  // was created from it.
  std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
  int k = 0;
  for (int32_t tid : {0, 1, -1, 0}) {
    fs->fetch(tid, 0, 1 << 28, 0);
    while (fs->current) {
      check(fs->current);
      // Leaves out the fourth fetch, the repeat of contig 0. A record that turns up only on the
      // repeat must not hide that the first pass missed it.
      if (k < 3) pass.insert(key(fs->current));
      fs->advance();
    }
    ++k;
  }
  if (reads) *reads = static_cast<int64_t>(pass.size());
  return true;
}

// The distinct reads samtools view finds in the same bytes (the whole file, or with
// the index the two contigs and the unplaced section, where a damaged index can make
// it repeat reads); -1 when samtools refuses the file.
int64_t samtoolsCount(const std::string& path, bool indexed) {
  int status = 0;
  const std::string regions = indexed ? " chr1 chr2 '*'" : "";
  const std::string out =
      testing_support::runCommand("samtools view '" + path + "'" + regions + " 2>/dev/null", &status);
  if (status != 0) return -1;
  std::set<std::string> reads;  // name, flag, contig, position
  for (const std::string& line : bamtest::lines(out)) {
    size_t end = 0;
    // Each round moves `end` to the next tab, so after four rounds it stands behind the position
    // column: a line starting p1, 99, chr1, 100 is cut to these four fields. With fewer tabs `end`
    // becomes npos and the whole line is kept.
    for (int field = 0; field < 4 && end != std::string::npos; ++field) end = line.find('\t', end ? end + 1 : 0);
    reads.insert(line.substr(0, end));
  }
  return static_cast<int64_t>(reads.size());
}

// readBam, which must not accept the file with fewer reads than samtools finds in it.
// The complaint names no file, so the case runner reports it as a fault.
bool readBamAsSamtools(const std::string& path, bool indexed) {
  int64_t reads = 0;
  if (!readBam(path, indexed, &reads)) return false;
  const int64_t peer = samtoolsCount(path, indexed);
  // The comparison goes one way only. With 5 reads here and 6 from samtools the case fails, but a
  // reader that recovers more is accepted, and the -1 of a samtools refusal can never be larger
  // than the count.
  if (peer > reads)
    throw std::logic_error("accepted with " + std::to_string(reads) + " reads where samtools view finds " +
                           std::to_string(peer));
  return true;
}

class MalformedBam : public ::testing::Test {
 protected:
  // Also checks that the undamaged file reads well in both modes; otherwise every refusal in the
  // tests would look like a success.
  void SetUp() override {
    bam = bamtest::samToBam(dir, "small", smallSam(), true);
    compressed = bamtest::readFile(bam);
    payload = inflate(bam);
    bai = bamtest::readFile(bam + ".bai");
    ASSERT_TRUE(readBam(bam, false));
    ASSERT_TRUE(readBam(bam, true));
  }
  TempDir dir;
  // `bam` is the path of the valid file and `compressed` its bytes on disk, `payload` is the same
  // data after BGZF decompression, and `bai` the bytes of its index.
  std::string bam, compressed, payload, bai;
};

TEST_F(MalformedBam, CompressedBytes) {
  std::string path = dir.file("bad.bam");
  runVariants("BAM (compressed)", path, binaryVariants(compressed, 70), [&] { return readBamAsSamtools(path, false); },
              dir);
}

TEST_F(MalformedBam, DecompressedBytes) {
  std::string path = dir.file("bad.bam");
  std::vector<Variant> variants = binaryVariants(payload, 71);
  // The damaged payload is compressed again by writeBgzf, so block checksums match and the damage
  // reaches the header and record parsers instead of being stopped in the BGZF layer.
  runVariants("BAM (decompressed)", path, variants, [&] { return readBamAsSamtools(path, false); }, dir, writeBgzf);
}

TEST_F(MalformedBam, CutAtABlockBoundaryIsNotSilent) {
  // Without the end-of-file block a file cut between blocks reads as a shorter valid
  // one; opening it must say so.
  std::string path = dir.file("cut.bam");
  // The intact file is tried too, because a warning that appears for every file would be as
  // useless as none.
  for (bool cut : {false, true}) {
    bamtest::writeFile(path, cut ? compressed.substr(0, compressed.size() - 28) : compressed);
    ::testing::internal::CaptureStderr();
    std::unique_ptr<BAMHandle> h(BAMHandle::open(path, nullptr, false));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Warning: EOF marker is absent in " + path + "; the file may be truncated\n") !=
                  std::string::npos,
              cut)
        << err;
  }
}

// Damaged header text in an otherwise well-formed file: the header parser and the
// header merge see every corruption of the text itself.
TEST_F(MalformedBam, HeaderText) {
  const std::string text =
      "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:100000\n@SQ\tSN:chr2\tLN:50000\n"
      "@RG\tID:rg1\tSM:s1\tLB:l1\tPL:ILLUMINA\n@RG\tID:rg2\tSM:s2\n@PG\tID:p\tPN:x\tCL:a b\n@CO\tfree text\n";
  // Builds the decompressed start of a BAM file: magic, text length, text, contig count, then for
  // each contig the name length with its NUL (5 for chr1), the name and the contig length. The
  // binary contig list stays correct whatever happens to the text, so the two can contradict each
  // other.
  auto payload = [](const std::string& t) {
    std::string b = std::string("BAM\1", 4) + le32(static_cast<uint32_t>(t.size())) + t + le32(2);
    for (auto [name, length] : {std::pair<const char*, uint32_t>{"chr1", 100000}, {"chr2", 50000}})
      b += le32(static_cast<uint32_t>(std::strlen(name) + 1)) + name + std::string(1, '\0') + le32(length);
    return b;
  };
  std::string path = dir.file("bad.bam");
  writeBgzf(path, payload(text));
  ASSERT_TRUE(readBam(path, false));
  std::vector<Variant> variants = textVariants(text, 74);
  for (const char* extra : {"@RG\tID:rg1\tSM:other\n", "@RG\tSM:noid\n", "@RG\tID:\n", "@RG\n", "@RG\tID:x\tSM\n",
                            "@SQ\tSN:chr3\n", "@SQ\tLN:5\n", "@HD\n", "@\n", "@XX\tA:B\n", "\t\t\n"})
    variants.push_back({std::string("extra line ") + extra, text + extra});
  // Has to follow all the text edits: from here on `bytes` is a whole BAM header whose length
  // field matches the damaged text, while the labels still give offsets within the text.
  for (Variant& v : variants) v.bytes = payload(v.bytes);
  runVariants("BAM header text", path, variants, [&] { return readBamAsSamtools(path, false); }, dir, writeBgzf);
}

TEST_F(MalformedBam, Index) {
  std::string path = dir.file("bad.bam");
  // The BAM data stays intact, so every failure in this test comes from the damaged index beside
  // it.
  bamtest::writeFile(path, compressed);
  runVariants("BAM index", path + ".bai", binaryVariants(bai, 72), [&] { return readBamAsSamtools(path, true); },
              dir);
}

// ------------------------------------------------------------------ VCF indexes

bool loadTabix(const std::string& path, bool lazy) {
  GenomeIndex::Param p;
  p.lazy = lazy;
  Tabix index(p);
  if (!index.load(path.c_str())) return false;
  for (const char* name : {"chr1", "chr2", "chr3"}) {
    GenomeIndex::ContigIndex* ci = index.contigIndex(name);
    // Contigs that are not in the index give null, as chr3 does for the valid file; a damaged name
    // can do the same to chr1 or chr2.
    if (!ci) continue;
    std::vector<Chunk> chunks;
    // 2^29 is the end of the coordinate range that the tabix binning scheme covers, so the query
    // touches every bin and the whole linear index of the contig.
    ci->query(0, 1u << 29, chunks);
    index.release(ci);
  }
  return true;
}

TEST(MalformedInputs, TabixIndex) {
  TempDir dir;
  std::string vcf = dir.file("calls.vcf");
  bamtest::writeFile(vcf, kVcf);
  bamtest::run("bgzip '" + vcf + "' && tabix -p vcf '" + vcf + ".gz'");
  std::string data = vcf + ".gz";
  const std::string tbi = bamtest::readFile(data + ".tbi");
  const std::string payload = inflate(data + ".tbi");
  for (bool lazy : {false, true}) {
    ASSERT_TRUE(loadTabix(data, lazy));
    auto read = [&] { return loadTabix(data, lazy); };
    runVariants("tabix (compressed)", data + ".tbi", binaryVariants(tbi, 80), read, dir);
    runVariants("tabix (decompressed)", data + ".tbi", binaryVariants(payload, 81), read, dir, writeBgzf);
  }
}

bool loadLinear(const std::string& path) {
  LinearIndex index(GenomeIndex::Param{});
  if (!index.load(path.c_str())) return false;
  for (const char* name : {"chr1", "chr2", "chrU"}) {
    GenomeIndex::ContigIndex* ci = index.contigIndex(name);
    if (!ci) continue;
    std::vector<Chunk> chunks;
    ci->query(0, 1u << 30, chunks);
    index.release(ci);
  }
  return true;
}

TEST(MalformedInputs, LinearIndex) {
  for (uint32_t type : {1u, 2u}) {
    TempDir dir;
    std::string data = dir.file("x.vcf");
    bamtest::writeFile(data, std::string(1000, 'x'));
    {
      LinearIndex index(GenomeIndex::Param{});
      index.header.type = type;
      // chrU is listed as a contig but gets no index of its own below, so the lookups in
      // loadLinear also meet a contig known by name only.
      std::vector<Contig> list = {Contig{"chr1", 0, 1000}, Contig{"chr2", 0, 2000}, Contig{"chrU", 0, 5}};
      index.setContigs(list);
      for (const char* name : {"chr1", "chr2"}) {
        auto* p = index.newContigIndex(name);
        p->setStart(name[3] == '1' ? 0 : 500);
        // The third argument is the end offset in the data file: chr1 takes bytes 0 to 500 in
        // steps of 100 and chr2 bytes 500 to 1000, which together cover the 1000-byte file written
        // above. Starts and offsets are added in rising order before finish().
        for (int i = 0; i < 5; ++i) p->add(i * 100, i * 100 + 1, (name[3] == '1' ? 0 : 500) + (i + 1) * 100);
        p->finish();
        index.addContigIndex(p);
      }
      ASSERT_TRUE(index.save(data.c_str()));
    }
    const std::string idx = bamtest::readFile(data + ".idx");
    ASSERT_TRUE(loadLinear(data));
    runVariants("linear index type " + std::to_string(type), data + ".idx", binaryVariants(idx, 90 + type),
                [&] { return loadLinear(data); }, dir);
  }
}

// Only an exception counts as a refusal here; returning at all means the file was indexed.
bool indexVcf(const std::string& path) {
  indexVcfFile(path.c_str(), nullptr);
  return true;
}

TEST(MalformedInputs, VcfIndexer) {
  TempDir dir;
  std::string text = dir.file("calls.vcf");
  bamtest::writeFile(text, kVcf);
  ASSERT_TRUE(indexVcf(text));
  std::vector<Variant> variants = textVariants(kVcf, 100);
  variants.push_back({"no header", "chr1\t10\t.\tA\tC\t50\tPASS\t.\n"});
  // A chr1 record after chr2 breaks both the contig order and the position order.
  variants.push_back({"unsorted", std::string(kVcf) + "chr1\t5\t.\tA\tC\t50\tPASS\t.\n"});
  variants.push_back({"huge END", std::string(kVcf) + "chr2\t6\t.\tA\tC\t50\tPASS\tEND=99999999999\n"});
  // 4294967297 is 2^32 + 1, so a parser that cuts it to 32 bits would see the believable position
  // 1. The END value in the variant before it does not fit 32 bits either.
  variants.push_back({"huge POS", std::string(kVcf) + "chr2\t4294967297\t.\tA\tC\t50\tPASS\t.\n"});
  // The short-line message is the indexer's fixed text, which has only the line number.
  const std::vector<std::string> shortLine = {"Too few fields at line "};
  runVariants("VCF indexer (text)", text, variants, [&] { return indexVcf(text); }, dir, nullptr, shortLine);
  std::string packed = dir.file("packed.vcf.gz");
  writeBgzf(packed, kVcf);
  const std::string bytes = bamtest::readFile(packed);
  ASSERT_TRUE(indexVcf(packed));
  runVariants("VCF indexer (BGZF)", packed, binaryVariants(bytes, 101), [&] { return indexVcf(packed); }, dir,
              nullptr, shortLine);
}

TEST(MalformedInputs, ReadFilterOptions) {
  // No file is involved: only crashes, hangs and runaway memory count as faults.
  const char* const texts[] = {"", "=", ",", ";", "drop", "drop=", "drop=,", "=DUP", "drop=0x", "drop=99999999999",
                               "drop=-1", "pass=READ1,,drop=all", "min_align_len=99999999999", "count_both_ends",
                               "min_map_qual=-5", "min_map_qual=1e9", "read_name=", "read_name=|||",
                               "read_name=a;;read_name=b", "include=maybe", "exclude", "mark_dup=",
                               "read_name_file=", "read_name_file=|", "read_name=a,read_name_file=/nonexistent/x"};
  std::vector<Variant> variants;
  for (const char* t : texts) variants.push_back({std::string("options \"") + t + "\"", t});
  // Set by the write callback and read by parseAll. Both run in the same child, so the change is
  // seen there although the parent's copy stays as it is.
  std::string options;
  auto parseAll = [&] {
    FlagFilter flags;
    MapQualFilter mapq;
    OverclippingFilter clip;
    ReadNameFilter names;
    // All four parsers get the same string, so each one also meets the options and the broken
    // syntax meant for the others.
    flags.parse(options.c_str());
    mapq.parse(options.c_str());
    clip.parse(options.c_str());
    names.parse(options.c_str());
    return true;
  };
  TempDir dir;
  for (const std::string& f :
       runCases(variants, [&](const Variant& v) { options = v.bytes; }, parseAll, {""}, dir.file("child.stderr")))
    ADD_FAILURE() << "read filter, " << f;
}

// Enough records for several BGZF blocks, so that cuts and flips also land on block
// boundaries and inside records that span two blocks.
TEST_F(MalformedBam, MultiBlockFile) {
  std::string sam = bamtest::kToyHeader;
  std::mt19937 rng(5);
  for (int i = 0; i < 3000; ++i) {
    std::string seq;
    // Random bases compress badly, which keeps the compressed file large enough to fill several
    // blocks; the fixed seed keeps its content the same on each run.
    for (int k = 0; k < 40; ++k) seq += "ACGT"[rng() % 4];
    sam += "q" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(1 + i * 20) + "\t60\t40M\t*\t0\t0\t" + seq +
           "\t*\tRG:Z:rg1\n";
  }
  std::string big = bamtest::samToBam(dir, "big", sam, true);
  const std::string bytes = bamtest::readFile(big);
  std::string path = dir.file("bad.bam");
  std::vector<Variant> variants;
  // Uses only the cuts, flips and NUL bytes, at most 144 variants with 48 offsets. The 512 field
  // overwrites of binaryVariants would touch just the start of the file and cost a pass over 3000
  // records each.
  addCommon(variants, bytes, 40, 73);
  runVariants("BAM (several blocks)", path, variants, [&] { return readBam(path, false); }, dir);
  // The index belongs to the undamaged file, so its offsets can point past a cut or into a damaged
  // block, and the reader has to notice this while seeking.
  bamtest::writeFile(path + ".bai", bamtest::readFile(big + ".bai"));
  runVariants("BAM (several blocks, indexed)", path, variants, [&] { return readBam(path, true); }, dir);
}

// A damaged block in the middle of a file: the error keeps its message and says which
// file and which block, so that the run's report can point at the damage.
TEST_F(MalformedBam, DamagedBlockErrorCarriesFileAndBlockOffset) {
  std::string sam = bamtest::kToyHeader;
  for (int i = 0; i < 4000; ++i)
    sam += "q" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(1 + i * 20) + "\t60\t8M\t*\t0\t0\tACGTACGT\t*\tRG:Z:rg1\n";
  const std::string bytes = bamtest::readFile(bamtest::samToBam(dir, "many", sam, false));
  std::vector<size_t> starts;  // block starts, from each header's BSIZE
  for (size_t at = 0; at + 18 <= bytes.size();
       at += 1 + (static_cast<unsigned char>(bytes[at + 16]) | static_cast<unsigned char>(bytes[at + 17]) << 8))
    starts.push_back(at);
  // The last start belongs to the empty end-of-file block and the first block holds the header.
  // With four or more blocks, size / 2 and size - 3 both fall between them, so readHeader() below
  // still works and the damage must surface in the record loop.
  ASSERT_GE(starts.size(), 4u);
  struct Case {
    const char* what;
    size_t damaged;  // index of the damaged block
    size_t byte;     // offset inside it
    const char* why;
  } cases[] = {
      {"deflate data", starts.size() / 2, 40, nullptr},  // zlib error or CRC mismatch
      {"block header", starts.size() - 3, 0, "corrupted or invalid header"},
  };
  const std::string path = dir.file("damaged.bam");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = bytes;
    // XOR with a non-zero mask is sure to change the byte. Byte 0 belongs to the gzip magic, while
    // byte 40 lies behind the 18-byte block header, in the deflate data.
    damaged[starts[c.damaged] + c.byte] ^= 0x5a;
    bamtest::writeFile(path, damaged);
    std::unique_ptr<BAMHandle> h(BAMHandle::open(path, nullptr, false));
    h->readHeader();
    BamRecordPtr holder(new bam1_t);
    bam1_t* r = holder.get();
    try {
      while (h->bam_read1(r) > 0) {
      }
      ADD_FAILURE() << "the damage went unnoticed";
    } catch (const Error& e) {
      const std::string message = e.what();
      // rfind with position 0 matches only at the start, so the message must begin with this text
      // and not merely contain it.
      EXPECT_EQ(message.rfind("Error: Failed to read " + path + ": ", 0), 0u) << message;
      if (c.why) {
        EXPECT_NE(message.find(c.why), std::string::npos) << message;
      }
      EXPECT_EQ(e.context().path, path);
      // The reported offset is that of the damaged block in the compressed file, not that of the
      // last good block or of the position inside the decompressed data.
      EXPECT_EQ(e.context().offset, static_cast<int64_t>(starts[c.damaged]));
      EXPECT_EQ(e.context().inBlock, 0);
      EXPECT_EQ(errorContextLine(e),
                "Error context: BGZF block at byte offset " + std::to_string(starts[c.damaged]) + " (data offset 0)");
    }
  }
}

bool readNameDb(const std::string& path) {
  StringMdbSet set(path, "r");
  set.open();
  set.contains("read1");
  set.contains("absent");
  return set.size() >= 0;
}

TEST(MalformedInputs, ReadNameDatabase) {
  TempDir dir;
  std::string db = dir.file("names.db");
  {
    // The inner scope destroys the writer before the file is read back, so the bytes are not taken
    // from a database still open for writing.
    StringMdbSet w(db, "w", 1 << 20);
    w.open();
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(w.insert(("read" + std::to_string(i)).c_str()));
  }
  const std::string bytes = bamtest::readFile(db);
  ASSERT_TRUE(readNameDb(db));
  std::vector<Variant> variants;
  // The database is damaged with cuts, flips and NUL bytes at up to 40 places, and each child both
  // opens it and looks up a present and an absent name.
  addCommon(variants, bytes, 32, 110);
  // LMDB failures have a fixed text that names the call, not the file.
  runVariants("read name database", db, variants, [&] { return readNameDb(db); }, dir, nullptr, {"mdb failed"});
}

TEST(MalformedInputs, DirectoryGivenAsFile) {
  // open() succeeds on a directory and only the first read fails: that failure must
  // not be taken for an empty file.
  TempDir dir;
  const std::string path = dir.file("adir.gz");
  // The tabix and linear index readers add .tbi and .idx to the path they are given, so
  // directories with those names are made as well; otherwise these readers would only meet a
  // missing file.
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  ::mkdir((path + ".tbi").c_str(), 0755);
  ::mkdir((path + ".idx").c_str(), 0755);
  struct Reader {
    const char* name;
    std::function<bool()> read;
  };
  const std::vector<Reader> readers = {
      {"FASTA", [&] { return readFasta(path); }},
      {"intervals", [&] { return loadIntervals(path); }},
      {"RefSeq", [&] { return loadRefSeq(path); }},
      {"read names", [&] { return loadNames(path); }},
      {"BAM", [&] { return readBam(path, false); }},
      {"tabix", [&] { return loadTabix(path, false); }},
      {"linear index", [&] { return loadLinear(path); }},
      {"VCF indexer", [&] { return indexVcf(path); }},
  };
  std::vector<Variant> variants;
  // The bytes carry the reader's name instead of file content; `put` turns it back into an index.
  for (const Reader& r : readers) variants.push_back({r.name, r.name});
  // Chosen by `put` and used by the read callback, both inside the child, so the parent's value
  // does not matter.
  size_t which = 0;
  auto put = [&](const Variant& v) {
    // Ends without a bounds check because each variant was built from an entry of `readers`, so
    // its name is always found.
    for (which = 0; readers[which].name != v.bytes; ++which) {
    }
  };
  for (const std::string& f :
       runCases(variants, put,
                [&]() -> bool {
                  // Success is the fault in this test. The exception text names no path, so unless
                  // the reader also printed one the case is reported as bad; returning false
                  // leaves the usual check that the refusal named the directory.
                  if (readers[which].read()) throw std::logic_error("a directory was read as a valid file");
                  return false;
                },
                {dir.path() + "/"}, dir.file("child.stderr")))
    ADD_FAILURE() << "directory, " << f;
}

}  // namespace
}  // namespace galvorin
