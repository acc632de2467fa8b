// Tagged, time-stamped diagnostic lines on standard error.
//
// One static Logger per source file that logs, with a tag (the file's main class).
// Lines are "%s.%06d %s %s:%s\n": local time "%F/%T", microseconds, tag, the
// five-character level name and the message. The threshold starts at INFO, so INFO
// and WARN are written and DEBUG and TRACE are not. The process-wide engine is set up
// before any other static initializer and takes no lock: each line is one fprintf.
//
// Writing: format the message yourself, then
//   if (log.level >= kLogInfo) log.engine->write(kLogInfo, text, log.tag);
// or use log.info(...) / log.warn(...), which do exactly that.
#pragma once

#include <cstddef>
#include <cstdio>

namespace galvorin {

enum LogLevel : int { kLogError = 0, kLogWarn = 1, kLogInfo = 2, kLogDebug = 3, kLogTrace = 4 };

class LoggerEngine {
 public:
  virtual ~LoggerEngine() {}
  virtual void write(int level, const char* message, const char* tag) = 0;
};

class FileLoggerEngine : public LoggerEngine {
 public:
  // Takes ownership of `file`; the destructor flushes and closes it.
  explicit FileLoggerEngine(FILE* file) : file_(file) {}
  ~FileLoggerEngine() override;
  void write(int level, const char* message, const char* tag) override;
  // The line for a given time, as write() prints it (for tests and reuse).
  static int formatLine(char* buf, size_t n, long sec, long usec, int level, const char* message,
                        const char* tag);

 private:
  FILE* file_;
};

// The process-wide engine (standard error, line buffered) and default level.
LoggerEngine* processLogEngine();
extern int defaultLogLevel;
// Five-character level names: "ERROR", "WARN ", "INFO ", "DEBUG", "TRACE".
const char* logLevelName(int level);

class Logger {
 public:
  // A null tag writes an "INIT" error line and ends the process with status 255.
  explicit Logger(const char* tag);
  Logger();

  void error(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  void warn(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  void info(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  void debug(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  void trace(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  bool enabled(int lvl) const { return engine && level >= lvl; }

  int level = kLogInfo;
  LoggerEngine* engine = nullptr;
  const char* tag = nullptr;
};

}  // namespace galvorin
