// Crash report and system description.
//
// installCrashHandlers() is the first thing main does: on SIGABRT, SIGBUS, SIGILL,
// SIGFPE or SIGSEGV the handler prints the interrupted thread's registers and a
// symbolised backtrace to standard error, then lets the default action end the
// process by the same signal. An exception escaping every handler prints its type and
// message ("Uncaught exception \"%s\": %s\n") and aborts (which adds the report).
#pragma once

#include <csignal>

namespace galvorin {

void installCrashHandlers();
// Sets up and ends one deflate stream so zlib's lazy set-up is done before threads run.
void warmUpDeflate();
void signalReport(int sig, siginfo_t* info, void* context);
void terminateReport();
// "os version: ...", the processor identification lines; built on the first call
// (main thread only) and kept in a static buffer.
const char* systemDescription();

}  // namespace galvorin
