// Fuzzes the BAM record decoder and everything that walks a decoded record: the input
// is one alignment block (32-byte core + variable data). A block the decoder accepts
// must be safe for every record operation and for Read/BAMRead.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/bam/bam_record.h"
#include "readdata/bam/read.h"

using namespace galvorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bam1_t record;  // reused like the reader's record
  if (bam_decode_record(data, size, &record) != nullptr) return 0;

  volatile Locus end = bam_ref_end(&record);
  (void)end;
  std::vector<char> bases(static_cast<size_t>(record.l_qseq) + 1);
  bam_get_bases(&record, bases.data(), true);

  std::vector<uint8_t*> fields;
  bam_list_tags(&record, fields);
  std::string text;
  char buf[256];
  for (uint8_t* f : fields) {
    bam_format_tag_sam(text, f, record.data + record.dataLength);
    bam_format_tag(buf, sizeof buf, f);
    bam_tag_int(f + 2);
    bam_tag_string(f + 2);
  }
  bam_find_tag(&record, "RG");

  for (bool bibd : {false, true}) {
    BAMRead read(record, nullptr, bibd, 0);
    read.getBases();
    read.getBI();
    read.getBD();
    read.cigarString();
    read.addBIBD();
    read.getBases();
    bam1_t out;
    read.toBam(out);
    std::vector<std::string> tags = {"BI", "BD", "NM"};
    int core = 0;
    for (int depth : {2, 4, 5}) {
      try {
        bam_compare_records(&record, &out, depth, &tags, &core, false, 0);
      } catch (const std::runtime_error&) {
        // a BI/BD value shorter than the read is reported, never read past
      }
    }
  }

  BamRecordPtr clone(bam_clone(&record));
  bam_remove_pg(clone.get());
  if (!fields.empty()) bam_remove_tag(clone.get(), bam_find_tag(clone.get(), reinterpret_cast<char*>(fields[0])));
  return 0;
}
