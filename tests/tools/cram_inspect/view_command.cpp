// cram_inspect view [-r ref.fa] [--ignore-md5] [--no-md] [--count] x.cram [region]: the
// records of a CRAM as SAM text lines (no header), as `samtools view` prints them;
// region is NAME, NAME:BEG or NAME:BEG-END (1-based, inclusive). --count prints only
// the number of records (for timing). Exit status 1 with the engine's error text
// naming the file when a container or slice cannot be read or decoded, or when the
// file ends without its EOF container.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "readdata/bam/bam_record.h"
#include "readdata/cram/cram_decode.h"
#include "readdata/cram/cram_engine.h"
#include "readdata/cram/cram_ref.h"
#include "readdata/cram/sam_text_header.h"
#include "readdata/reference/fasta.h"
#include "tools/cram_inspect/cram_inspect.h"

namespace galvorin {
namespace {

const char* refName(const sam_text_header* h, int32_t tid) {
  if (tid < 0 || static_cast<size_t>(tid) >= h->refs.size()) return "*";
  return h->refs[static_cast<size_t>(tid)].name;
}

void formatSam(const sam_text_header* h, const bam1_t* b, std::string& out) {
  out.clear();
  out += b->qname();
  out += '\t' + std::to_string(b->flag) + '\t' + refName(h, b->tid) + '\t' + std::to_string(b->pos + 1) + '\t' +
         std::to_string(b->mapq) + '\t';
  if (!b->n_cigar) out += '*';
  for (uint16_t i = 0; i < b->n_cigar; ++i) {
    out += std::to_string(cigarLen(b->cigar()[i]));
    out += cigarOpChar(b->cigar()[i]);
  }
  out += '\t';
  out += b->mtid < 0 ? "*" : b->mtid == b->tid ? "=" : refName(h, b->mtid);
  out += '\t' + std::to_string(b->mpos + 1) + '\t' + std::to_string(b->isize) + '\t';
  if (!b->l_qseq) {
    out += "*\t*";
  } else {
    std::string bases(static_cast<size_t>(b->l_qseq), ' ');
    bam_get_bases(b, bases.data(), false);
    out += bases + '\t';
    const uint8_t* q = b->qual();
    if (q[0] == 0xff) {
      out += '*';
    } else {
      for (int32_t i = 0; i < b->l_qseq; ++i) out += static_cast<char>(q[i] + 33);
    }
  }
  std::vector<uint8_t*> fields;
  bam_list_tags(b, fields);
  const uint8_t* limit = b->data + b->dataLength;
  for (uint8_t* f : fields) {
    out += '\t';
    bam_format_tag_sam(out, f, limit);
  }
  out += '\n';
}

int runView(int argc, char** argv) {
  const char* refPath = nullptr;
  const char* path = nullptr;
  const char* region = nullptr;
  bool ignoreMd5 = false, noMd = false, count = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-r") && i + 1 < argc)
      refPath = argv[++i];
    else if (!std::strcmp(argv[i], "--ignore-md5"))
      ignoreMd5 = true;
    else if (!std::strcmp(argv[i], "--no-md"))
      noMd = true;
    else if (!std::strcmp(argv[i], "--count"))
      count = true;
    else if (!path)
      path = argv[i];
    else
      region = argv[i];
  }
  if (!path) {
    std::fprintf(stderr, "usage: cram_inspect view [-r ref.fa] [--ignore-md5] [--no-md] [--count] x.cram [region]\n");
    return 1;
  }
  std::unique_ptr<FAHandle> ref;
  cram_fd* fd = openCramWithReference(path, refPath, ref);
  if (!fd) return 1;
  if (ignoreMd5) fd->ignore_md5 = 1;
  if (noMd) fd->decode_md = 0;
  if (region) {
    std::string r(region), name = r;
    long beg = 1, end = 0x7fffffff;
    const size_t colon = r.rfind(':');
    if (colon != std::string::npos && fd->header->ref_by_name.count(r.substr(0, colon))) {
      name = r.substr(0, colon);
      const std::string span = r.substr(colon + 1);
      beg = std::strtol(span.c_str(), nullptr, 10);
      const size_t dash = span.find('-');
      if (dash != std::string::npos) end = std::strtol(span.c_str() + dash + 1, nullptr, 10);
    }
    auto it = fd->header->ref_by_name.find(name);
    if (it == fd->header->ref_by_name.end()) {
      std::fprintf(stderr, "cram_inspect: %s: unknown reference in region %s\n", path, region);
      cram_close(fd);
      return 1;
    }
    fd->range = cram_range{it->second, static_cast<int32_t>(beg < 1 ? 1 : beg), static_cast<int32_t>(end)};
  }
  bam1_t b;
  std::string line;
  long n = 0;
  int rc = 0;
  try {
    while (cram_next_bam_record(fd, &b) >= 0) {
      ++n;
      if (count) continue;
      formatSam(fd->header, &b, line);
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cram_inspect: %s: %s\n", path, e.what());
    rc = 1;
  }
  if (fd->err) {
    std::fprintf(stderr, "cram_inspect: %s: %s\n", path, cram_error_text(fd));
    rc = 1;
  } else if (fd->eof == 2) {
    // Cut at a container boundary: what was printed may not be all of the file.
    std::fprintf(stderr, "cram_inspect: %s: the file ends without its EOF container\n", path);
    rc = 1;
  }
  if (count) std::printf("%ld\n", n);
  cram_close(fd);
  return rc;
}

CramInspectRegistrar reg("view", "records as SAM text lines", &runView);

}  // namespace
}  // namespace galvorin
