// cram_inspect blocks [--ignore-crc32] [--quiet] x.cram: the file's version and header
// text, then every container after the header container (offset, reference, start,
// span, records, counter, bases, landmarks), its slices (header fields) and every block
// of it (method, RANS1 for an order-1 rANS block, content type,
// content id, stored and raw sizes, CRC32 of the decompressed data), each block
// decompressed (--ignore-crc32: the data containers' CRC32 values are not checked). --quiet prints only the totals line (for timing). Exit status 1 at the
// first container or block that cannot be read or decompressed, with the engine's
// error text.
#include <cstdio>
#include <cstring>
#include <string>

#include "readdata/cram/cram_compress.h"
#include "readdata/cram/cram_engine.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/sam_text_header.h"
#include "readdata/stream/crc32.h"
#include "tools/cram_inspect/cram_inspect.h"

namespace galvorin {
namespace {

int runBlocks(int argc, char** argv) {
  bool ignoreCrc = false, quiet = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--ignore-crc32"))
      ignoreCrc = true;
    else if (!std::strcmp(argv[i], "--quiet"))
      quiet = true;
    else
      path = argv[i];
  }
  if (!path) {
    std::fprintf(stderr, "usage: cram_inspect blocks [--ignore-crc32] [--quiet] x.cram\n");
    return 1;
  }
  // The header container is read at open and always checked; the switch applies to
  // the data containers.
  cram_fd* fd = cram_open_path(path, "rb");
  if (!fd) {
    const std::string& why = cram_version_refusal();
    std::fprintf(stderr, "cram_inspect: cannot open %s as CRAM%s%s\n", path, why.empty() ? "" : ": ", why.c_str());
    return 1;
  }
  if (ignoreCrc) cram_set_option(fd, CRAM_OPT_IGNORE_CRC32, 1);
  const std::string text(sam_text_header_text(fd->header), sam_text_header_length(fd->header));
  if (!quiet) {
    std::printf("version %d.%d\n", cram_major_version(fd), cram_minor_version(fd));
    std::printf("header %zu bytes\n%s", text.size(), text.c_str());
    if (!text.empty() && text.back() != '\n') std::printf("\n");
    std::printf("end of header\n");
  }
  int rc = 0;
  long containers = 0, blocks = 0;
  long long rawBytes = 0;
  for (;;) {
    cram_container* c = cram_read_container(fd);
    if (!c) {
      if (fd->err) {
        std::fprintf(stderr, "cram_inspect: %s: container: %s\n", path, cram_error_text(fd));
        rc = 1;
      }
      break;
    }
    ++containers;
    if (!quiet) {
      std::printf("container offset=%lld length=%d ref=%d start=%d span=%d records=%d counter=%lld bases=%lld blocks=%d landmarks=",
                  static_cast<long long>(c->file_pos), c->length, c->reference_id, c->reference_start,
                  c->reference_span, c->record_count, static_cast<long long>(c->record_counter),
                  static_cast<long long>(c->base_count), c->num_blocks);
      for (int32_t i = 0; i < c->landmark_count; ++i) std::printf(i ? ",%d" : "%d", c->landmark[static_cast<size_t>(i)]);
      std::printf("%s\n", fd->eof_container_seen ? " eof" : "");
    }
    // A container with slices is walked as its landmarks say (the compression header,
    // then each slice: header block and as many blocks as it names; the container's own
    // block count is not always right, htsjdk's is not); one without slices by its count.
    int64_t used = 0;
    auto show = [&](cram_block* b) -> bool {
      ++blocks;
      const int method = b->method == CRAM_RANS0 && b->comp_size > 0 && b->data && b->data[0] == 1 ? CRAM_RANS1 : b->method;
      const int32_t comp = b->comp_size;
      if (cram_uncompress_block(fd, b) < 0) {
        std::fprintf(stderr, "cram_inspect: %s: a block of the container at %lld does not decompress (%s)\n", path,
                     static_cast<long long>(c->file_pos), cram_method_name(method));
        return false;
      }
      rawBytes += b->uncomp_size;
      if (!quiet) {
        uint32_t crc = b->uncomp_size ? crc32_fast(0, b->data, static_cast<unsigned>(b->uncomp_size)) : 0;
        std::printf("  block method=%s type=%s id=%d comp=%d raw=%d crc32=%08x\n", cram_method_name(method),
                    cram_content_type_name(b->content_type), b->content_id, comp, b->uncomp_size, crc);
      }
      return true;
    };
    auto readShow = [&]() -> bool {
      cram_block* b = cram_read_block(fd);
      if (!b) {
        std::fprintf(stderr, "cram_inspect: %s: block of the container at %lld: %s\n", path,
                     static_cast<long long>(c->file_pos), cram_error_text(fd));
        return false;
      }
      used += b->encoded_size;
      bool ok = show(b);
      cram_free_block(b);
      return ok;
    };
    if (c->landmark_count == 0 || c->num_blocks == 0) {
      for (int32_t i = 0; i < c->num_blocks && rc == 0; ++i)
        if (!readShow()) rc = 1;
    } else {
      if (!readShow()) rc = 1;
      for (int32_t j = 0; j < c->landmark_count && rc == 0; ++j) {
        const int32_t lm = c->landmark[static_cast<size_t>(j)];
        if (lm > used && cram_skip_bytes(fd, lm - used) == 0) used = lm;
        if (lm != used) {
          std::fprintf(stderr, "cram_inspect: %s: slice %d of the container at %lld is not at its landmark %d\n", path,
                       j, static_cast<long long>(c->file_pos), lm);
          rc = 1;
          break;
        }
        cram_slice* s = cram_read_slice(fd);
        if (!s) {
          std::fprintf(stderr, "cram_inspect: %s: slice %d of the container at %lld: %s\n", path, j,
                       static_cast<long long>(c->file_pos), cram_error_text(fd));
          rc = 1;
          break;
        }
        const cram_slice_header* h = s->hdr;
        if (!quiet) {
          std::printf(" slice landmark=%d ref=%d start=%d span=%d records=%d counter=%lld blocks=%d embedded_ref=%d content_ids=",
                      lm, h->ref_seq_id, h->ref_seq_start, h->ref_seq_span, h->num_records,
                      static_cast<long long>(h->record_counter), h->num_blocks, h->ref_base_id);
          for (size_t k = 0; k < h->content_ids.size(); ++k) std::printf(k ? ",%d" : "%d", h->content_ids[k]);
          std::printf("%s\n", s->block_by_id.empty() ? " no_id_table" : "");
        }
        used += s->hdr_block->encoded_size;
        bool ok = show(s->hdr_block);
        for (cram_block* b : s->block) {
          used += b->encoded_size;
          ok = ok && show(b);
        }
        cram_free_slice(s);
        if (!ok) rc = 1;
      }
    }
    if (rc == 0 && used < c->length && cram_skip_bytes(fd, c->length - used) < 0) {
      std::fprintf(stderr, "cram_inspect: %s: the container at %lld is cut short\n", path, static_cast<long long>(c->file_pos));
      rc = 1;
    }
    cram_free_container(c);
    if (rc) break;
  }
  std::printf("containers=%ld blocks=%ld raw_bytes=%lld eof=%d\n", containers, blocks, rawBytes, fd->eof);
  cram_close(fd);
  return rc;
}

CramInspectRegistrar reg("blocks", "version, header text, containers and blocks (each decompressed)", &runBlocks);

}  // namespace
}  // namespace galvorin
