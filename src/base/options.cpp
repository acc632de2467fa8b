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
    flag_slots_.assign(descriptors_.size(), 0);
    for (size_t i = 0; i < descriptors_.size(); ++i) {
      const OptionDescriptor& d = descriptors_[i];
      if (d.letter) {
        short_options_ += d.letter;
        if (d.has_arg == 1) short_options_ += ":";
        if (d.has_arg == 2) short_options_ += "::";
      }
      // A long-only row reports through a slot of its own: getopt_long takes rows that
      // agree in has_arg, flag and value for one option, so rows with a null flag and
      // value 0 would make a prefix of two of them name the first instead of being
      // refused as ambiguous. With a flag it still returns 0 and sets *index.
      long_options_[i] = {d.name, d.has_arg, d.letter ? nullptr : &flag_slots_[i], d.letter};
    }
    long_options_[descriptors_.size()] = {nullptr, 0, nullptr, 0};
    // 0, not 1: glibc then starts its scan afresh (from argv[1], optind 1 after the
    // first call) and forgets where an earlier, abandoned scan stood. With 1 it would
    // resume inside the last argument it had half read (a refused ambiguous prefix
    // leaves its pointer there), which may belong to an argument list that is gone.
    optind = 0;
  }
  const int c = getopt_long(argc, argv, short_options_.c_str(), long_options_, index);
  if (c == '?' || c == ':') {
    std::string& refused = refusedOption();
    if (optopt > 0 && optopt < 128 && optopt != '?') {
      refused = std::string("-") + static_cast<char>(optopt);
    } else if (optind > 0 && optind <= argc && argv[optind - 1]) {
      refused = argv[optind - 1];
      refused = refused.substr(0, refused.find('='));
    }
    // An option of this table is refused only when its value is missing.
    bool own = false;
    for (const OptionDescriptor& d : descriptors_)
      own = own || (refused.size() == 2 && d.letter && refused[1] == d.letter) ||
            (refused.compare(0, 2, "--") == 0 && refused.compare(2, std::string::npos, d.name) == 0);
    refusedForValue() = own;
  }
  return c;
}

bool& OptionSet::refusedForValue() {
  static bool missing = false;
  return missing;
}
bool OptionSet::lastRefusedLacksValue() { return !refusedOption().empty() && refusedForValue(); }

std::string& OptionSet::refusedOption() {
  static std::string refused;
  return refused;
}
const std::string& OptionSet::lastRefused() { return refusedOption(); }
void OptionSet::clearLastRefused() {
  refusedOption().clear();
  refusedForValue() = false;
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
