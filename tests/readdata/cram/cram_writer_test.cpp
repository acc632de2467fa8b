// The read-writer factories give the CRAM writers for every format but "bam".
#include "readdata/cram/cram_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "readdata/bam/bam_header.h"
#include "readdata/bam/read_writer.h"

namespace galvorin {
namespace {

// Every format but "bam" is CRAM; the parallel CRAM writer needs a reference to open.
TEST(ReadWriterFactories, OtherFormatsAreCram) {
  RawBamHeaderPtr header = makeRawBamHeader("@SQ\tSN:c1\tLN:100\n", {"c1"}, {100});
  for (const char* format : {"cram", "CRAM", "sam"}) {
    SCOPED_TRACE(format);
    std::unique_ptr<ReadWriter> w(ReadWriter::create("x.cram", nullptr, {}, format));
    EXPECT_NE(dynamic_cast<CramWriter*>(w.get()), nullptr);
    std::unique_ptr<ParallelReadWriter> p(ParallelReadWriter::create("x.cram", nullptr, {}, format));
    ASSERT_NE(dynamic_cast<ParallelCramWriter*>(p.get()), nullptr);
    try {
      p->open(header.get());
      ADD_FAILURE() << "opened without a reference";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("CramWriter: cram output requires reference"), std::string::npos) << e.what();
    }
  }
  EXPECT_NE(dynamic_cast<BamWriter*>(std::unique_ptr<ReadWriter>(ReadWriter::create("x.bam", nullptr, {}, "BaM")).get()),
            nullptr);
}

}  // namespace
}  // namespace galvorin
