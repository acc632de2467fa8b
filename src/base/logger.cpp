#include "base/logger.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdlib>
#include <ctime>

namespace galvorin {

int defaultLogLevel = kLogInfo;

namespace {

const char* const kLevelNames[] = {"ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};

// Built before every other static initializer of the program so that static loggers
// elsewhere find the engine and the default level; never destroyed before them.
struct LogSetup {
  FileLoggerEngine* engine;
  LogSetup() : engine(new FileLoggerEngine(stderr)) {
    setlinebuf(stderr);
    defaultLogLevel = kLogInfo;
  }
  // Left alive on purpose: static loggers of later units may still log from their own
  // destructors, and closing stderr would silence every later diagnostic.
};

// Priority 101: the first of the program's static initializers.
__attribute__((init_priority(101))) LogSetup gLogSetup;

LogSetup& logSetup() { return gLogSetup; }

void writeV(const Logger& log, int level, const char* fmt, va_list ap) {
  if (!log.enabled(level)) return;
  char buf[4096];
  vsnprintf(buf, sizeof buf, fmt, ap);
  log.engine->write(level, buf, log.tag);
}

}  // namespace

const char* logLevelName(int level) { return level >= 0 && level <= kLogTrace ? kLevelNames[level] : "?????"; }

LoggerEngine* processLogEngine() { return logSetup().engine; }

FileLoggerEngine::~FileLoggerEngine() {
  if (!file_) return;
  fflush(file_);
  if (file_ != stderr) fclose(file_);
}

namespace {
void formatWhen(long sec, char (&when)[80]) {
  time_t t = sec;
  struct tm tmv;
  localtime_r(&t, &tmv);
  strftime(when, sizeof when, "%F/%T", &tmv);
}
}  // namespace

int FileLoggerEngine::formatLine(char* buf, size_t n, long sec, long usec, int level, const char* message,
                                 const char* tag) {
  char when[80];
  formatWhen(sec, when);
  return snprintf(buf, n, "%s.%06d %s %s:%s\n", when, static_cast<int>(usec), tag ? tag : "",
                  logLevelName(level), message ? message : "");
}

void FileLoggerEngine::write(int level, const char* message, const char* tag) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  char when[80];
  formatWhen(tv.tv_sec, when);
  // One call per line so lines of different threads stay whole.
  fprintf(file_, "%s.%06d %s %s:%s\n", when, static_cast<int>(tv.tv_usec), tag ? tag : "", logLevelName(level),
          message ? message : "");
}

Logger::Logger(const char* tag_) : level(kLogInfo), engine(nullptr), tag(tag_) {
  if (!tag_) {
    setlinebuf(stderr);
    FileLoggerEngine(stderr).write(kLogError, "Initial logger with NULL tag.", "INIT");
    exit(-1);
  }
  engine = processLogEngine();
  level = defaultLogLevel;
}

Logger::Logger() : level(defaultLogLevel), engine(processLogEngine()), tag(nullptr) {}

void Logger::error(const char* fmt, ...) const {
  va_list ap;
  va_start(ap, fmt);
  writeV(*this, kLogError, fmt, ap);
  va_end(ap);
}

void Logger::warn(const char* fmt, ...) const {
  va_list ap;
  va_start(ap, fmt);
  writeV(*this, kLogWarn, fmt, ap);
  va_end(ap);
}

void Logger::info(const char* fmt, ...) const {
  va_list ap;
  va_start(ap, fmt);
  writeV(*this, kLogInfo, fmt, ap);
  va_end(ap);
}

void Logger::debug(const char* fmt, ...) const {
  va_list ap;
  va_start(ap, fmt);
  writeV(*this, kLogDebug, fmt, ap);
  va_end(ap);
}

void Logger::trace(const char* fmt, ...) const {
  va_list ap;
  va_start(ap, fmt);
  writeV(*this, kLogTrace, fmt, ap);
  va_end(ap);
}

}  // namespace galvorin
