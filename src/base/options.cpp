#include "base/options.h"

#include <cfloat>
#include <cstdarg>
#include <cstring>

namespace galvorin {

OptionSet& OptionSet::addOption(const OptionDescriptor& row) {
  descriptors_.push_back(row);
  invalidate();
  return *this;
}

OptionSet& OptionSet::addOptions(const OptionDescriptor* table) {
  for (const OptionDescriptor* r = table; r && r->name; ++r) descriptors_.push_back(*r);
  invalidate();
  return *this;
}

void OptionSet::invalidate() {
  delete[] long_options_;
  long_options_ = nullptr;
  short_options_.clear();
}

int OptionSet::parse(int argc, char** argv, int* index) {
  if (!long_options_) {
    long_options_ = new struct option[descriptors_.size() + 1];
    for (size_t i = 0; i < descriptors_.size(); ++i) {
      const OptionDescriptor& d = descriptors_[i];
      if (d.letter) {
        short_options_ += d.letter;
        if (d.has_arg == 1) short_options_ += ":";
        if (d.has_arg == 2) short_options_ += "::";
      }
      long_options_[i] = {d.name, d.has_arg, nullptr, d.letter};
    }
    long_options_[descriptors_.size()] = {nullptr, 0, nullptr, 0};
    optind = 1;
  }
  return getopt_long(argc, argv, short_options_.c_str(), long_options_, index);
}

void OptionSet::printHelp(FILE* out, const char* heading, ...) {
  if (descriptors_.empty()) return;
  if (heading) {
    va_list ap;
    va_start(ap, heading);
    vfprintf(out, heading, ap);
    va_end(ap);
  }
  constexpr int kHelpColumn = 24;
  for (const OptionDescriptor& d : descriptors_) {
    if (!d.help) continue;
    int col = d.letter ? fprintf(out, "  -%c, --%s", d.letter, d.name) : fprintf(out, "      --%s", d.name);
    if (col > kHelpColumn - 1) {
      fputc('\n', out);
      col = 0;
    }
    fprintf(out, "%*s", kHelpColumn - col, "");
    const char* text = d.help;
    for (;;) {
      const char* nl = std::strchr(text, '\n');
      if (!nl) {
        fprintf(out, "%s\n", text);
        break;
      }
      fprintf(out, "%.*s\n", static_cast<int>(nl - text), text);
      text = nl + 1;
      fprintf(out, "%*s", kHelpColumn, "");
    }
  }
}

std::string rangeErrorText(const double& lo, double hi) {
  char buf[1024];  // "%f" of DBL_MAX alone is 316 characters
  if (hi == DBL_MAX)
    snprintf(buf, sizeof buf, "not a double >= %f", lo);
  else
    snprintf(buf, sizeof buf, "out of range [%f, %f]", lo, hi);
  return buf;
}

}  // namespace galvorin
