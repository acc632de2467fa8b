/*
 * Turns arithmetic expressions over VCF fields into integer stack code once, then runs that code
 * for each data line or record. The constructor parses a text with Grammar into a tree, and
 * Compiler appends its postfix code to arrays shared by all expressions, with one slot in table_
 * for each distinct variable. resolveNames then checks the variables against the header and
 * indexes their slots by field name. Each evaluate call starts its own slot values at NaN, fills
 * those the input has and hands them to run.
 */
#include "algo/mlfilter/variant_expression.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <list>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <boost/fusion/include/adapt_struct.hpp>
#include <boost/optional.hpp>
#include <boost/spirit/include/qi.hpp>
#include <boost/variant/recursive_variant.hpp>

#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {
namespace ast {

struct nil {};
struct unary;
struct expression;

struct variable {
  std::string name;
  boost::optional<uint32_t> sample;
  boost::optional<uint32_t> subscript;
};

// Signs and binary operators have separate tokens, so -x and a - x stay apart. The numbers are not
// the Opcode values; Compiler maps one to the other.
enum optoken { op_plus = 0, op_minus = 1, op_times = 2, op_divide = 3, op_percent = 4, op_positive = 5, op_negative = 6 };

typedef boost::variant<nil, double, variable, boost::recursive_wrapper<unary>, boost::recursive_wrapper<expression>>
    operand;

struct unary {
  optoken operator_;
  operand operand_;
};

struct operation {
  optoken operator_;
  operand operand_;
};

// A chain of operators of one precedence level, applied from the left: 8 - 3 - 2 is first 8 and
// rest (-, 3), (-, 2), which gives 3.
struct expression {
  operand first;
  std::list<operation> rest;
};

// Table order: no sample before any sample; then sample, name, no subscript before any.
bool operator<(const variable& a, const variable& b) {
  // std::map needs a strict order in which only equal variables tie, so AD<0>[0] and AD<0>[1] get
  // separate slots. The order also decides which bad name resolveNames reports first.
  if (a.sample.has_value() != b.sample.has_value()) return !a.sample.has_value();
  if (a.sample && *a.sample != *b.sample) return *a.sample < *b.sample;
  if (a.name != b.name) return a.name < b.name;
  if (a.subscript.has_value() != b.subscript.has_value()) return !a.subscript.has_value();
  return a.subscript && *a.subscript < *b.subscript;
}

}  // namespace ast
}  // namespace galvorin

// The member order must be the order in which the grammar rules yield their parts, as Spirit fills
// the structs by position.
BOOST_FUSION_ADAPT_STRUCT(galvorin::ast::variable, name, sample, subscript)
BOOST_FUSION_ADAPT_STRUCT(galvorin::ast::unary, operator_, operand_)
BOOST_FUSION_ADAPT_STRUCT(galvorin::ast::operation, operator_, operand_)
BOOST_FUSION_ADAPT_STRUCT(galvorin::ast::expression, first, rest)

namespace galvorin {
namespace {

namespace qi = boost::spirit::qi;
namespace ascii = boost::spirit::ascii;
using Iterator = std::string::const_iterator;

// The two push codes are followed by one more int, an index into the constants or the slots; the
// others stand alone.
enum Opcode : int32_t {
  kNegate = 0,
  kAdd = 1,
  kSubtract = 2,
  kMultiply = 3,
  kDivide = 4,
  kPercent = 5,
  kPushConstant = 6,
  kPushVariable = 7,
  kReturn = 8,
};

// One rule per precedence level: expression over product over factor. After >> a mismatch
// backtracks, but after > it throws Boost's expectation failure, so "a +" ends in an exception and
// not in a false result.
template <typename It>
struct Grammar : qi::grammar<It, ast::expression(), ascii::space_type> {
  Grammar() : Grammar::base_type(expression) {
    additive.add("+", ast::op_plus)("-", ast::op_minus);
    multiplicative.add("*", ast::op_times)("/", ast::op_divide)("%", ast::op_percent);
    sign.add("+", ast::op_positive)("-", ast::op_negative);

    // expression: a sum
    expression = product >> *(additive > product);
    product = factor >> *(multiplicative > factor);
    signed_ = sign > primary;
    // primary is tried first, and double_ reads a sign of its own, so -3 becomes one constant
    // while -x goes through signed_ and needs a negate.
    factor = primary | signed_;
    primary = qi::double_ | variable | ('(' > expression > ')');
    // The sample must come before the subscript: AD[0]<1> stops at the < and is refused as unread
    // text. Both are unsigned, which leaves -1 free to mean absent in Slot.
    variable = name >> -('<' > qi::uint_ > '>') >> -('[' > qi::uint_ > ']');
    // lexeme stops the skipper between characters, so "A B" is not read as the name AB.
    name = qi::lexeme[(ascii::alpha | ascii::char_('_')) >> *(ascii::alnum | ascii::char_('_'))];
  }

  qi::symbols<char, ast::optoken> additive, multiplicative, sign;
  qi::rule<It, ast::expression(), ascii::space_type> expression, product;
  qi::rule<It, ast::operand(), ascii::space_type> factor, primary;
  qi::rule<It, ast::unary(), ascii::space_type> signed_;
  qi::rule<It, ast::variable(), ascii::space_type> variable;
  qi::rule<It, std::string()> name;
};

struct CompileFailure {};

// Emits the stack code of one syntax tree and tracks how deep its stack grows.
class Compiler {
 public:
  Compiler(std::vector<int32_t>& code, std::vector<double>& constants, std::map<ast::variable, int>& table)
      : code_(code), constants_(constants), table_(table) {}

  size_t maxDepth() const { return maxDepth_; }

  void operator()(const ast::nil&) { throw CompileFailure(); }
  void operator()(double v) {
    code_.push_back(kPushConstant);
    code_.push_back(static_cast<int32_t>(constants_.size()));
    constants_.push_back(v);
    push();
  }
  void operator()(const ast::variable& v) {
    auto it = table_.find(v);
    // A new variable takes the table's size before the insertion as its slot, so slots run from 0
    // without gaps in order of first use, whatever the map's key order.
    if (it == table_.end()) it = table_.emplace(v, static_cast<int>(table_.size())).first;
    code_.push_back(kPushVariable);
    code_.push_back(it->second);
    push();
  }
  void operator()(const ast::unary& u) {
    // The operand's code comes first and the negate then works in place, so the depth is
    // unchanged; a plus sign emits nothing.
    boost::apply_visitor(*this, u.operand_);
    if (u.operator_ == ast::op_negative)
      code_.push_back(kNegate);
    else if (u.operator_ != ast::op_positive)
      throw CompileFailure();
  }
  // Emits postfix code that leaves one value. A + B * 2 becomes push A, push B, push 2, multiply,
  // add, with a depth of 3 at its peak.
  void operator()(const ast::expression& e) {
    boost::apply_visitor(*this, e.first);
    for (const ast::operation& op : e.rest) {
      boost::apply_visitor(*this, op.operand_);
      switch (op.operator_) {
        case ast::op_plus: code_.push_back(kAdd); break;
        case ast::op_minus: code_.push_back(kSubtract); break;
        case ast::op_times: code_.push_back(kMultiply); break;
        case ast::op_divide: code_.push_back(kDivide); break;
        case ast::op_percent: code_.push_back(kPercent); break;
        default: throw CompileFailure();
      }
      --depth_;
    }
  }

 private:
  void push() {
    if (++depth_ > maxDepth_) maxDepth_ = depth_;
  }

  std::vector<int32_t>& code_;
  std::vector<double>& constants_;
  std::map<ast::variable, int>& table_;
  size_t depth_ = 0, maxDepth_ = 0;
};

// Where one variable's value goes and which part of the field it reads. A field name maps to a
// list of these, since AD<0>[0] and AD<1> share the name.
struct Slot {
  int slot;
  int32_t sample;     // -1: an INFO field
  int64_t subscript;  // -1: the sum of all values
};

// The longest numeric prefix, as strtod reads it; 0 when there is none. The text need
// not end in NUL: it is copied when it is short, as every VCF number is.
double readNumber(const char* s, size_t n) {
  char buf[64];
  // Strictly less, because the ending NUL takes one byte: up to 63 characters stay on the stack. A
  // lone dot has no numeric prefix and so reads as 0, not NaN.
  if (n < sizeof buf) {
    std::memcpy(buf, s, n);
    buf[n] = 0;
    return std::strtod(buf, nullptr);
  }
  std::string copy(s, n);
  return std::strtod(copy.c_str(), nullptr);
}

class BoostSpiritEvaluator : public VariantExpression::Evaluator {
 public:
  BoostSpiritEvaluator(const VCFHeader& header, const std::vector<std::string>& texts) : header_(header) {
    static const Grammar<Iterator> grammar;
    for (const std::string& text : texts) {
      for (unsigned char ch : text)
        if (ch >= 0x80) throw std::runtime_error("Failed to parse expression " + text);
      // The parser recurses once per parenthesis: refuse a nesting that could not run
      // in the value stack anyway before it can exhaust the thread's own stack.
      size_t open = 0, deepest = 0;
      for (char ch : text) {
        if (ch == '(') deepest = std::max(deepest, ++open);
        if (ch == ')' && open) --open;
      }
      if (deepest > VariantExpression::kStackSize) throw std::runtime_error("Failed to compile expression " + text);

      ast::expression tree;
      Iterator first = text.begin();
      const bool ok = qi::phrase_parse(first, text.end(), grammar, ascii::space, tree);
      // The parser may succeed on a prefix: "1 2" matches the 1 and leaves the 2, so the end
      // position is checked too.
      if (!ok || first != text.end()) throw std::runtime_error("Failed to parse expression " + text);

      // Marks to cut back to if compiling fails; new variables go to a copy of the table for the
      // same reason. codeSize is also where this expression's code starts.
      const size_t codeSize = code_.size(), constantCount = constants_.size();
      std::map<ast::variable, int> table = table_;
      Compiler compiler(code_, constants_, table);
      try {
        compiler(tree);
        if (compiler.maxDepth() > VariantExpression::kStackSize) throw CompileFailure();
      } catch (const CompileFailure&) {
        code_.resize(codeSize);
        constants_.resize(constantCount);
        throw std::runtime_error("Failed to compile expression " + text);
      }
      table_.swap(table);
      code_.push_back(kReturn);
      starts_.push_back(static_cast<int32_t>(codeSize));
    }
    resolveNames();
  }

  void evaluate(const VCFCache::Event& line, std::vector<double>& out) const override {
    double slots[kInlineSlots];
    std::vector<double> heap;
    double* values = slotArray(slots, heap);
    if (!qualSlots_.empty()) {
      const double q = std::strtod(line.qualText(), nullptr);
      for (int s : qualSlots_) values[s] = q;
    }
    if (!infoNames_.empty()) {
      // INFO ends at its own string end (the tab before FORMAT became one).
      const char* p = line.infoText();
      while (*p) {
        const char* end = p;
        while (*end && *end != ';') ++end;
        const char* eq = static_cast<const char*>(std::memchr(p, '=', end - p));
        // A flag or an empty value (DP or DP=) is skipped, and its slots stay NaN.
        if (eq && eq + 1 < end) {
          auto it = infoNames_.find(std::string_view(p, eq - p));
          if (it != infoNames_.end()) fill(it->second, -1, eq + 1, end, values);
        }
        p = *end ? end + 1 : end;
      }
    }
    if (!formatNames_.empty() && line.format && line.samples && *line.formatText()) {
      // Keys of FORMAT in column order; each sample column pairs its values with them.
      const char* keys[kMaxKeys];
      size_t keyLengths[kMaxKeys];
      size_t nkeys = 0;
      for (const char* k = line.formatText(); nkeys < kMaxKeys;) {
        const char* e = std::strchr(k, ':');
        const size_t n = e ? static_cast<size_t>(e - k) : std::strlen(k);
        keys[nkeys] = k;
        keyLengths[nkeys++] = n;
        if (!e) break;
        k = e + 1;
      }
      const std::vector<Slot>* wanted[kMaxKeys];
      bool any = false;
      for (size_t i = 0; i < nkeys; ++i) {
        auto it = formatNames_.find(std::string_view(keys[i], keyLengths[i]));
        wanted[i] = it == formatNames_.end() ? nullptr : &it->second;
        any = any || wanted[i];
      }
      const char* p = line.samplesText();
      // Columns after the highest sample used are not scanned; a line with fewer columns leaves
      // the other slots NaN.
      for (int32_t sample = 0; any && sample <= maxSample_; ++sample) {
        const char* columnEnd = p;
        while (*columnEnd && *columnEnd != '\t') ++columnEnd;
        const char* v = p;
        for (size_t i = 0; i < nkeys && v <= columnEnd; ++i) {
          const char* vend = v;
          while (vend < columnEnd && *vend != ':') ++vend;
          if (wanted[i]) fill(*wanted[i], sample, v, vend, values);
          // A column may end before its keys do: with keys GT:AD:DP and column 0/1:3,5 the DP
          // slots stay NaN.
          if (vend >= columnEnd) break;
          v = vend + 1;
        }
        if (!*columnEnd) break;
        p = columnEnd + 1;
      }
    }
    run(values, out);
  }

  // Fills the same slots from lists that are already split. A field or sample that the record
  // lacks leaves NaN, as in the line form.
  void evaluate(const VCFRecord& record, std::vector<double>& out) const override {
    double slots[kInlineSlots];
    std::vector<double> heap;
    double* values = slotArray(slots, heap);
    for (int s : qualSlots_) values[s] = record.qual;
    for (const auto& [name, slots] : infoNames_) {
      auto it = record.infoMap.find(std::string(name));
      if (it != record.infoMap.end()) fillList(slots.data(), slots.size(), -1, it->second, values);
    }
    for (const auto& [name, slots] : formatNames_) {
      for (const Slot& s : slots) {
        // The index is in range because resolveNames checked it against this header.
        auto sample = record.formatMap.find(header_.samples[s.sample]);
        if (sample == record.formatMap.end()) continue;
        auto it = sample->second.find(std::string(name));
        if (it != sample->second.end()) fillList(&s, 1, s.sample, it->second, values);
      }
    }
    run(values, out);
  }

 private:
  static constexpr size_t kInlineSlots = 64;
  static constexpr size_t kMaxKeys = 256;

  double* slotArray(double* inline_, std::vector<double>& heap) const {
    const size_t n = table_.size();
    double* values = inline_;
    if (n > kInlineSlots) {
      heap.resize(n);
      values = heap.data();
    }
    // A slot that no field fills stays NaN, which arithmetic carries on towards the result.
    std::fill(values, values + n, std::numeric_limits<double>::quiet_NaN());
    return values;
  }

  // Sets the slots of one field (sample -1 for INFO) from its text value [v, end).
  static void fill(const std::vector<Slot>& slots, int32_t sample, const char* v, const char* end, double* values) {
    // Parts split at ","; a single parse serves every slot of the field.
    double parts[16];
    size_t nparts = 0;
    double sum = 0;
    std::vector<double> more;
    // For 3,5 the parts are 3 and 5 and the sum is 8: a variable without subscript gets 8, [1]
    // gets 5 and [2] stays NaN.
    for (const char* p = v;;) {
      const char* e = p;
      while (e < end && *e != ',') ++e;
      const double x = readNumber(p, e - p);
      sum += x;
      if (nparts < 16)
        parts[nparts] = x;
      else
        more.push_back(x);
      ++nparts;
      if (e >= end) break;
      p = e + 1;
    }
    for (const Slot& s : slots) {
      // The list mixes sample columns, so slots of other columns are left for their own call.
      // Subscript 16 is the first one held in more.
      if (s.sample != sample) continue;
      if (s.subscript < 0)
        values[s.slot] = sum;
      else if (static_cast<size_t>(s.subscript) < nparts)
        values[s.slot] = s.subscript < 16 ? parts[s.subscript] : more[s.subscript - 16];
    }
  }

  static void fillList(const Slot* slots, size_t n, int32_t sample, const std::vector<std::string>& list,
                       double* values) {
    if (list.empty()) return;
    for (const Slot* sp = slots; sp != slots + n; ++sp) {
      const Slot& s = *sp;
      if (s.sample != sample) continue;
      if (s.subscript < 0) {
        double sum = 0;
        for (const std::string& x : list) sum += std::strtod(x.c_str(), nullptr);
        values[s.slot] = sum;
      } else if (static_cast<size_t>(s.subscript) < list.size()) {
        values[s.slot] = std::strtod(list[s.subscript].c_str(), nullptr);
      }
    }
  }

  // Runs each expression's code on an empty stack. With A = 1 and B = 3, A + B * 2 holds 1, then 1
  // 3, then 1 3 2, then 1 6, then 7.
  void run(const double* values, std::vector<double>& out) const {
    out.clear();
    // The loop does not check bounds; it relies on the constructor having refused code deeper than
    // this array.
    double stack[VariantExpression::kStackSize];
    for (int32_t start : starts_) {
      size_t top = 0;
      for (size_t pc = start;; ++pc) {
        const int32_t op = code_[pc];
        if (op == kReturn) {
          out.push_back(stack[top - 1]);
          break;
        }
        switch (op) {
          case kNegate: stack[top - 1] = -stack[top - 1]; break;
          case kPushConstant: stack[top++] = constants_[code_[++pc]]; break;
          case kPushVariable: stack[top++] = values[code_[++pc]]; break;
          default: {
            // The right operand was pushed last, so it is popped as b, and the result overwrites
            // a.
            const double b = stack[--top], a = stack[top - 1];
            double r;
            switch (op) {
              case kAdd: r = a + b; break;
              case kSubtract: r = a - b; break;
              case kMultiply: r = a * b; break;
              // The zero test comes before the arithmetic, so a missing dividend over 0 also gives
              // 0.5; a NaN divisor is not equal to 0 and gives NaN.
              case kDivide: r = b == 0 ? 0.5 : a / b; break;
              // fmod keeps the dividend's sign: -7 % 3 is -1.
              default: r = b == 0 ? 0.5 : std::fmod(a, b); break;  // kPercent
            }
            stack[top - 1] = r;
          }
        }
      }
    }
  }

  void resolveNames() {
    for (const auto& [var, slot] : table_) {
      const char *number = nullptr, *type = nullptr, *description = nullptr;
      if (var.sample) {
        if (!header_.getFormat(var.name.c_str(), number, type, description))
          throw MissingFieldError(MissingFieldError::kFormat, var.name, "Unknown genotype field " + var.name);
        if (*var.sample >= header_.samples.size())
          throw MissingFieldError(MissingFieldError::kSample, std::to_string(*var.sample),
                                  "Invalid sample index " + std::to_string(*var.sample));
      } else if (var.name == "QUAL") {
        // Tested before the INFO lookup, so QUAL means the column even if the header declares an
        // INFO field of that name.
        qualSlots_.push_back(slot);
        continue;
      } else if (!header_.getInfo(var.name.c_str(), number, type, description)) {
        throw MissingFieldError(MissingFieldError::kInfo, var.name, "Unknown info field " + var.name);
      }
      // A header line without Type is not known to be numeric; one without Number
      // takes any subscript.
      const std::string t = type ? type : "", n = number ? number : "";
      if (t != "Integer" && t != "Float") throw std::runtime_error("Non-numeric field " + var.name);
      if (var.subscript) {
        if (n == "1") throw std::runtime_error("Subscript for scalar field " + var.name);
        // Only a count in digits can be checked here: with Number 2, [1] passes and [2] throws.
        // For other counts, such as A or a dot, a subscript past the end of a record's values
        // gives NaN.
        if (!n.empty() && n[0] >= '0' && n[0] <= '9' && *var.subscript >= std::strtoul(n.c_str(), nullptr, 10))
          throw std::runtime_error("Subscript out of bound for array field " + var.name);
      }
      const Slot s{slot, var.sample ? static_cast<int32_t>(*var.sample) : -1,
                   var.subscript ? static_cast<int64_t>(*var.subscript) : -1};
      if (var.sample) {
        // The map keys are views of strings in names_; a std::set does not move its elements, so
        // the views stay valid as more names are added.
        formatNames_[names_.emplace(var.name).first->c_str()].push_back(s);
        maxSample_ = std::max(maxSample_, s.sample);
      } else {
        infoNames_[names_.emplace(var.name).first->c_str()].push_back(s);
      }
    }
  }

  const VCFHeader& header_;
  std::vector<int32_t> code_;
  std::vector<double> constants_;
  std::map<ast::variable, int> table_;
  std::vector<int32_t> starts_;
  // Name index: INFO and FORMAT fields apart, keyed by views into names_.
  std::set<std::string> names_;
  std::unordered_map<std::string_view, std::vector<Slot>> infoNames_, formatNames_;
  std::vector<int> qualSlots_;
  int32_t maxSample_ = -1;
};

}  // namespace

VariantExpression::VariantExpression(const VCFHeader& header, const std::vector<std::string>& expressions)
    : evaluator_(std::make_unique<BoostSpiritEvaluator>(header, expressions)), size_(expressions.size()) {}

VariantExpression::~VariantExpression() = default;

}  // namespace galvorin
