/*
 * Reports how the process dies and describes the machine it ran on. installCrashHandlers routes
 * five fatal signals to signalReport and uncaught exceptions to terminateReport. The two paths
 * meet: terminateReport prints the exception, and its abort() raises SIGABRT, which enters
 * signalReport for registers and backtrace. systemDescription stands apart and keeps its text in a
 * static buffer.
 */
#include "base/crash.h"
#include "base/run_files.h"

#include <cpuid.h>
#include <cxxabi.h>
#include <execinfo.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <typeinfo>

namespace galvorin {
namespace {

// Only async-signal-safe calls below: a fixed buffer and write(2).
void writeAll(const char* s, size_t n) {
  // write may accept only part of the text, so the loop goes on from where it stopped; an error or
  // a zero return drops the rest.
  while (n > 0) {
    ssize_t w = write(STDERR_FILENO, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

void writeStr(const char* s) { writeAll(s, strlen(s)); }

// " %-6s %016lx\n" without stdio.
void writeRegister(const char* name, unsigned long value) {
  // A line takes 25 bytes: space, six for the name, space, sixteen hex digits, newline. Value 0x2a
  // under "rax" gives thirteen spare spaces' worth of nothing: the digits are zero-filled to
  // 000000000000002a.
  char line[32];
  size_t n = 0;
  line[n++] = ' ';
  size_t len = strlen(name);
  for (size_t i = 0; i < 6; ++i) line[n++] = i < len ? name[i] : ' ';
  line[n++] = ' ';
  static const char kHex[] = "0123456789abcdef";
  for (int shift = 60; shift >= 0; shift -= 4) line[n++] = kHex[(value >> shift) & 0xf];
  line[n++] = '\n';
  writeAll(line, n);
}

}  // namespace

void signalReport(int sig, siginfo_t* info, void* context) {
  writeStr("Registers:\n");
#if defined(__x86_64__)
  if (context) {
    const greg_t* g = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    static const struct {
      const char* name;
      int index;
    } kRegs[] = {{"rax", REG_RAX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rbx", REG_RBX}, {"rsp", REG_RSP},
                 {"rbp", REG_RBP}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},   {"r9", REG_R9},
                 {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
                 {"r15", REG_R15}, {"rip", REG_RIP}, {"rflags", REG_EFL}};
    for (const auto& r : kRegs) writeRegister(r.name, static_cast<unsigned long>(g[r.index]));
  }
#endif
  void* frames[256];
  int n = backtrace(frames, 256);
  if (n > 0) {
    writeStr("Backtrace:\n");
    // Writes straight to the descriptor, whereas backtrace_symbols would allocate its result with
    // malloc, which may be what crashed.
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
  }
  // What the run wrote so far is partial; it must not outlive the crash.
  removeTrackedFiles();
  // Returning re-runs the faulting instruction (or lets abort raise again), and the
  // default action then ends the process by this signal.
  signal(sig, SIG_DFL);
}

void terminateReport() {
  std::exception_ptr ep = std::current_exception();
  // terminate can be called with no exception in flight, for example when a joinable std::thread
  // is destroyed; only the signal report appears then.
  if (!ep) abort();
  std::string message;
  const char* raw = nullptr;
  try {
    // Rethrowing is the way to reach the object behind an exception_ptr. system_error derives from
    // std::exception, so its handler must come first.
    std::rethrow_exception(ep);
  } catch (const std::system_error& e) {
    message = e.what();
    if (message.empty()) message = e.code().category().message(e.code().value());
    raw = typeid(e).name();
  } catch (const std::exception& e) {
    message = e.what();
    raw = typeid(e).name();
  } catch (...) {
    // A thrown int or other foreign type has no what(); the C++ runtime still knows its type.
    const std::type_info* t = abi::__cxa_current_exception_type();
    raw = t ? t->name() : "";
  }
  if (raw && *raw == '*') ++raw;
  int status = 0;
  char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
  // When demangling fails the mangled name is printed instead.
  fprintf(stderr, "Uncaught exception \"%s\": %s\n", status == 0 && demangled ? demangled : raw, message.c_str());
  fflush(stderr);
  free(demangled);
  abort();
}

void installCrashHandlers() {
  // Loads the unwinder now; a signal handler must not load libraries.
  void* warm[1];
  backtrace(warm, 0);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = signalReport;
  sigemptyset(&sa.sa_mask);
  // SA_RESETHAND restores the default action on entry, so a second fault of the same kind inside
  // the handler ends the process instead of recursing.
  sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
  for (int sig : {SIGABRT, SIGBUS, SIGILL, SIGFPE, SIGSEGV}) sigaction(sig, &sa, nullptr);
  std::set_terminate(terminateReport);
}

void warmUpDeflate() {
  z_stream zs;
  // Null allocator fields make zlib use its own defaults.
  memset(&zs, 0, sizeof zs);
  if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) == Z_OK) deflateEnd(&zs);
}

const char* systemDescription() {
  static char buf[1024];
  static bool done = false;
  if (done) return buf;
  done = true;
  size_t used = 0;
  auto add = [&](const char* fmt, auto... args) {
    if (used >= sizeof buf) return;
    int n = snprintf(buf + used, sizeof buf - used, fmt, args...);
    // snprintf returns the untruncated length, so the sum is capped: 1000 used plus 40 wanted
    // gives 1023, the terminator's place.
    if (n > 0) used = std::min(sizeof buf - 1, used + static_cast<size_t>(n));
  };
  struct utsname u;
  if (uname(&u) == 0) add("os version: %s %s\n", u.sysname, u.release);
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  __cpuid(0, a, b, c, d);
  unsigned maxBasic = a;
  char vendor[13];
  // CPUID leaf 0 spells the vendor in the register order b, d, c.
  memcpy(vendor, &b, 4);
  memcpy(vendor + 4, &d, 4);
  memcpy(vendor + 8, &c, 4);
  vendor[12] = '\0';
  add("cpu vendor: %s\n", vendor);
  if (maxBasic >= 1) {
    __cpuid(1, a, b, c, d);
    add(" signature: %08x\n", a);
    add("  features: %08x %08x\n", d, c);
  }
  if (maxBasic > 6) {
    __cpuid_count(7, 0, a, b, c, d);
    add("  extended: %08x %08x\n", b, c);
  }
  __cpuid(0x80000000u, a, b, c, d);
  unsigned maxExt = a;
  if (maxExt > 0x80000000u) {
    __cpuid(0x80000001u, a, b, c, d);
    add("  amd bits: %08x %08x\n", d, c);
  }
  // The last brand leaf is 0x80000004. The line needs 12 bytes of label, up to 48 of text and a
  // newline, 61 in all, plus the terminator.
  if (maxExt > 0x80000003u && sizeof buf - used > 61) {
    // Twelve words hold the text; the thirteenth stays zero and ends the string.
    unsigned brand[13] = {0};
    for (unsigned leaf = 0; leaf < 3; ++leaf)
      __cpuid(0x80000002u + leaf, brand[leaf * 4], brand[leaf * 4 + 1], brand[leaf * 4 + 2], brand[leaf * 4 + 3]);
    add("     brand: %s\n", reinterpret_cast<const char*>(brand));
  }
#endif
  return buf;
}

}  // namespace galvorin
