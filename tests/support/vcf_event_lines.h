// VCF data lines parsed in place, as a VCFCache holds them, for tests of code that
// reads the events of one position (known-site lookups, germline resources).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readdata/vcf/vcf_cache.h"

namespace galvorin {
namespace testing_support {

struct EventLines {
  std::vector<std::string> text;
  std::vector<VCFCache::Event> events;
  std::vector<const VCFCache::Event*> view;
  explicit EventLines(std::vector<std::string> lines) : text(std::move(lines)), events(text.size()) {
    for (size_t i = 0; i < text.size(); ++i) {
      EXPECT_EQ(events[i].parse(text[i].data()), 0) << text[i];
      view.push_back(&events[i]);
    }
  }
};

}  // namespace testing_support
}  // namespace galvorin
