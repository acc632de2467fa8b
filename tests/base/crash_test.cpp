#include "base/crash.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "support/run_child.h"

namespace galvorin {
namespace {

using testing_support::ChildResult;
using testing_support::runInChild;

// The register dump, then the backtrace header, in this order.
void expectReport(const std::string& err) {
  size_t regs = err.find("Registers:\n rax    ");
  ASSERT_NE(regs, std::string::npos) << err;
  for (const char* r : {"\n rcx    ", "\n rsp    ", "\n r15    ", "\n rip    ", "\n rflags "})
    EXPECT_NE(err.find(r, regs), std::string::npos) << r;
  size_t bt = err.find("Backtrace:\n", regs);
  EXPECT_NE(bt, std::string::npos) << err;
}

void raiseBoom() { throw std::runtime_error("boom"); }
void raiseInt() { throw 42; }
// An exception leaving a noexcept function reaches std::terminate with the exception
// active, as one escaping a worker thread does.
void callNoexcept(void (*fn)()) noexcept { fn(); }

TEST(CrashReport, FatalSignalInAnAlgorithmPrintsTheReportAndDiesBySignal) {
  ChildResult r = testing_support::runDriver({"--passthru", "--algo", "_TestCrash"});
  ASSERT_FALSE(r.exited) << r.err;
  EXPECT_EQ(r.signal, SIGSEGV);
  expectReport(r.err);
}

TEST(CrashReport, UncaughtExceptionNamesTypeAndMessageThenAborts) {
  ChildResult r = runInChild([] {
    installCrashHandlers();
    callNoexcept(raiseBoom);
    return 0;
  });
  ASSERT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.err.rfind("Uncaught exception \"std::runtime_error\": boom\nRegisters:\n", 0), 0u) << r.err;
  expectReport(r.err);

  ChildResult i = runInChild([] {
    installCrashHandlers();
    callNoexcept(raiseInt);
    return 0;
  });
  EXPECT_EQ(i.signal, SIGABRT);
  EXPECT_EQ(i.err.rfind("Uncaught exception \"int\": \n", 0), 0u) << i.err;
}

TEST(CrashReport, TerminateWithoutExceptionOnlyAborts) {
  ChildResult r = runInChild([] {
    installCrashHandlers();
    std::terminate();
    return 0;
  });
  ASSERT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.err.find("Uncaught exception"), std::string::npos);
  expectReport(r.err);
}

TEST(SystemDescription, OsAndProcessorLinesBuiltOnce) {
  const char* d = systemDescription();
  EXPECT_EQ(d, systemDescription());
  std::string s(d);
  EXPECT_EQ(s.rfind("os version: Linux ", 0), 0u) << s;
  EXPECT_NE(s.find("\ncpu vendor: "), std::string::npos) << s;
  EXPECT_NE(s.find("\n signature: "), std::string::npos) << s;
  EXPECT_NE(s.find("\n  features: "), std::string::npos) << s;
  EXPECT_LT(s.size(), 1024u);
  EXPECT_EQ(s.back(), '\n');
}

}  // namespace
}  // namespace galvorin
