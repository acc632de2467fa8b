/*
 * Runs a per-contig container and a plain vector with one value per contig through the same
 * operations, and requires equal answers from both. Fixed sequences of assign, resize and make are
 * compared after each step; a random run over 50000 contigs then checks that made values stay at
 * their address and that equality ignores which contigs were made. Reading a contig that was never
 * made must give an empty value.
 */
#include "readdata/bam/sparse_by_contig.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace galvorin {
namespace {

using Values = std::vector<int>;

// The plain model is a vector with a value for every contig.
void expectSame(const SparseByContig<Values>& t, const std::vector<Values>& model, const std::string& step) {
  ASSERT_EQ(t.size(), model.size()) << step;
  size_t nonEmpty = 0;
  for (size_t k = 0; k < model.size(); ++k) {
    ASSERT_EQ(t[k], model[k]) << step << " contig " << k;
    nonEmpty += !model[k].empty();
  }
  size_t madeNonEmpty = 0;
  // A made value may still be empty, so only the non-empty ones are counted.
  for (const Values& v : t) madeNonEmpty += !v.empty();
  EXPECT_EQ(madeNonEmpty, nonEmpty) << step << ": the values iterated are those made";
}

TEST(SparseByContigTest, AnswersAsAVectorOfValues) {
  struct Op {
    char kind;  // a: assign n, r: resize n, m: make k and append v
    size_t n;
    int v;
  };
  const std::vector<std::pair<const char*, std::vector<Op>>> cases = {
      {"none", {{'a', 0, 0}}},
      {"all empty", {{'a', 5, 0}}},
      {"first", {{'a', 3, 0}, {'m', 0, 7}}},
      {"last", {{'a', 3, 0}, {'m', 2, 7}, {'m', 2, 8}}},
      {"every one", {{'a', 3, 0}, {'m', 1, 1}, {'m', 0, 2}, {'m', 2, 3}}},
      {"made but left empty", {{'a', 3, 0}, {'m', 1, -1}}},
      {"grown keeps values", {{'a', 2, 0}, {'m', 1, 4}, {'r', 6, 0}, {'m', 5, 9}}},
      {"shrunk drops the values past the end", {{'a', 4, 0}, {'m', 3, 4}, {'m', 0, 1}, {'r', 2, 0}, {'r', 4, 0}}},
      {"assigned again starts empty", {{'a', 3, 0}, {'m', 1, 4}, {'a', 3, 0}, {'m', 2, 5}}},
  };
  for (const auto& [what, ops] : cases) {
    SparseByContig<Values> t;
    std::vector<Values> model;
    for (const Op& op : ops) {
      if (op.kind == 'a') {
        t.assign(op.n);
        model.assign(op.n, {});
      } else if (op.kind == 'r') {
        t.resize(op.n);
        model.resize(op.n);
      } else {
        Values& v = t.make(op.n);
        EXPECT_TRUE(t.made(op.n)) << what;
        // A negative v makes the contig and adds nothing, which leaves an empty value that must
        // read like an unmade one.
        if (op.v >= 0) {
          v.push_back(op.v);
          model[op.n].push_back(op.v);
        }
      }
      expectSame(t, model, std::string(what) + " after " + op.kind + std::to_string(op.n));
    }
  }
}

TEST(SparseByContigTest, ValuesKeepTheirPlaceAndCompareByContig) {
  std::mt19937 rng(11);
  SparseByContig<Values> t, u;
  std::vector<Values> model(50000);
  t.assign(model.size());
  u.assign(model.size());
  std::vector<std::pair<size_t, const Values*>> addresses;
  for (int i = 0; i < 3000; ++i) {
    const size_t k = rng() % model.size();
    const bool fresh = !t.made(k);
    Values& v = t.make(k);
    // Only the first make of a contig records its address, so the check below covers all
    // insertions that came after it.
    if (fresh) addresses.emplace_back(k, &v);
    v.push_back(i);
    model[k].push_back(i);
  }
  expectSame(t, model, "random");
  for (const auto& [k, p] : addresses) ASSERT_EQ(&t[k], p) << "moved: " << k;
  // Each make above is followed by a push, so the last contig, if made, cannot be empty.
  EXPECT_FALSE(t.made(model.size() - 1) && model.back().empty());
  // Equal when every contig's value is: a value made empty equals one never made.
  for (size_t k = 0; k < model.size(); ++k)
    if (!model[k].empty()) u.make(k) = model[k];
  u.make(0);
  EXPECT_EQ(t.made(0) ? t[0] : Values{}, u[0]);
  EXPECT_TRUE(t == u);
  u.make(1).push_back(-5);
  EXPECT_TRUE(t != u);
  EXPECT_THROW(t.at(model.size()), std::out_of_range);
}

}  // namespace
}  // namespace galvorin
