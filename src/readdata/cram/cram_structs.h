// The records of the CRAM engine's block layer: the engine file
// `cram_fd`, blocks, containers, slices and the per-data-series method trials.
//
// Integer encodings and field lists are those of the CRAM format
// (versions 1.0 to 3.0). The later units (compression header, codecs, statistics, records,
// the reference cache, the index) fill the fields reserved for them here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "readdata/cram/cram_pools.h"

namespace galvorin {

class IOHandle;
struct sam_text_header;

// Block compression methods. 0..4 are the file's numbers; RANS1 and GZIP_RLE exist only
// in memory (stored as 4 and 1). 5..8 are the CRAM 3.1 codecs, which this engine reads
// as unsupported.
enum cram_block_method : int32_t {
  CRAM_RAW = 0,
  CRAM_GZIP = 1,
  CRAM_BZIP2 = 2,
  CRAM_LZMA = 3,
  CRAM_RANS0 = 4,
  CRAM_RANS1 = 10,
  CRAM_GZIP_RLE = 11,
};

enum cram_content_type : int32_t {
  CRAM_FILE_HEADER = 0,
  CRAM_COMPRESSION_HEADER = 1,
  CRAM_MAPPED_SLICE = 2,
  CRAM_UNMAPPED_SLICE = 3,
  CRAM_EXTERNAL = 4,
  CRAM_CORE = 5,
};

// Error bits of cram_fd::err.
enum : int32_t {
  CRAM_ERR_LIB = 1,      // a compression library failed
  CRAM_ERR_HEADER = 2,   // file definition or header invalid
  CRAM_ERR_IO = 4,       // read/write failed or data corrupt
  CRAM_ERR_USAGE = 8,
  CRAM_ERR_MEMORY = 16,
  CRAM_ERR_FORMAT = 32,
};

constexpr int kCramNumMetrics = 47;  // method trials per container / write-mode file
constexpr int kCramNumStats = 28;    // value statistics per container

struct cram_block {
  int32_t method = CRAM_RAW;
  int32_t method_as_read = CRAM_RAW;
  int32_t content_type = CRAM_EXTERNAL;
  int32_t content_id = 0;
  int32_t comp_size = 0;
  int32_t uncomp_size = 0;
  uint32_t crc32 = 0;
  unsigned char* data = nullptr;  // malloc'ed
  size_t alloc = 0;
  size_t byte = 0;  // cursor
  int bit = 7;      // bit cursor, most significant first
  int64_t encoded_size = 0;  // bytes the block took in the file (header, data, CRC) when read
};

// Per-data-series trial state of the method choice. Size sums, loss
// counts and ratios are in the order GZIP_RLE, GZIP, RANS0, RANS1, BZIP2, LZMA.
struct cram_method_trials {
  int32_t trials_left = 1;
  int32_t blocks_to_next_trial = 50;
  int32_t size_sum[6] = {0, 0, 0, 0, 0, 0};
  int32_t method = CRAM_RAW;
  int32_t strategy = 0;
  int32_t loss_count[6] = {0, 0, 0, 0, 0, 0};
  int32_t revised_mask = 0;
  double loss_ratio[6] = {0, 0, 0, 0, 0, 0};
};

struct cram_slice_header {
  int32_t content_type = CRAM_MAPPED_SLICE;
  int32_t ref_seq_id = 0;
  int32_t ref_seq_start = 0;
  int32_t ref_seq_span = 0;
  int32_t num_records = 0;
  int64_t record_counter = 0;
  int32_t num_blocks = 0;
  std::vector<int32_t> content_ids;
  int32_t ref_base_id = -1;  // embedded reference block, negative = none
  unsigned char md5[16] = {0};
};

struct cram_codec;

// Data series, in the order of the codec table of a compression header.
enum cram_data_series : int {
  DS_BF, DS_CF, DS_RI, DS_RL, DS_AP, DS_RG, DS_RN, DS_MF, DS_NS, DS_NP, DS_TS, DS_NF, DS_TL, DS_FN,
  DS_FC, DS_FP, DS_BA, DS_QS, DS_BS, DS_IN, DS_SC, DS_DL, DS_RS, DS_PD, DS_HC, DS_BB, DS_QQ, DS_MQ,
  DS_TC, DS_TN, DS_TM, DS_TV,
  DS_COUNT
};

// One entry of the data-series or tag encoding map (bucket lists, newest first).
struct cram_map_entry {
  int32_t key = 0;        // k0 << 8 | k1, or letter1 << 16 | letter2 << 8 | type for tags
  int32_t encoding = 0;
  int32_t offset = 0;     // of the parameters from the start of the block's data
  int32_t size = 0;
  cram_codec* codec = nullptr;  // tags only (series codecs are in codecs[])
  cram_map_entry* next = nullptr;
};

// The compression header of a container: what the reader decodes (preservation values,
// substitution matrix, tag dictionary, encoding maps and one codec per series), the
// tag-dictionary CORE block and a string pool.
struct cram_compression_header {
  cram_block* tag_dict_block = nullptr;
  string_pool* pool = nullptr;
  // 1.x files: the container fields live here.
  int32_t ref_seq_id = 0, ref_seq_start = 0, ref_seq_span = 0, num_records = 0, num_landmarks = 0;
  std::vector<int32_t> landmark;
  int32_t read_names_included = 0;  // "RN"
  int32_t AP_delta = 1;             // "AP"
  int32_t mapped_qs_included = 0;   // "MI"
  int32_t unmapped_qs_included = 0; // "UI"
  int32_t unmapped_placed = 0;      // "PI"
  std::vector<std::pair<std::string, int32_t>> preservation_map;
  char substitution_matrix[5][4] = {{'C', 'G', 'T', 'N'}, {'A', 'G', 'T', 'N'}, {'A', 'C', 'T', 'N'},
                                    {'A', 'C', 'G', 'N'}, {'A', 'C', 'G', 'T'}};
  std::vector<int32_t> tag_lines;  // offsets of the dictionary lines in tag_dict_block
  cram_map_entry* rec_encoding_map[32] = {};
  cram_map_entry* tag_encoding_map[32] = {};
  cram_codec* codecs[DS_COUNT] = {};
  uint64_t data_series = ~uint64_t(0);
};

// One decoded record. Positions 1-based; offsets index the slice's output blocks.
struct cram_record {
  int32_t ref_id = -1;
  int32_t flags = 0;
  int32_t cram_flags = 0;
  int32_t len = 0;
  int32_t apos = 0;
  int32_t rg = -1;
  int32_t name = 0, name_len = 0;
  int32_t mate_line = -1;
  int32_t mate_ref_id = -1;
  int32_t mate_pos = 0;
  int32_t tlen = 0;
  int32_t ntags = 0, aux = 0, aux_size = 0;
  int32_t seq = 0, qual = 0;
  int32_t cigar = 0, ncigar = 0;
  int32_t aend = 0;
  int32_t mqual = 0;
  int32_t mate_flags = 0;
  int32_t nfeatures = 0;
};

struct cram_slice {
  cram_slice_header* hdr = nullptr;
  cram_block* hdr_block = nullptr;
  std::vector<cram_block*> block;      // the data blocks, in file order
  std::vector<cram_block*> block_by_id;  // 1024 entries when every EXTERNAL id is in 0..1023, else empty
  // Otherwise: the blocks of ids 0..1023 (first of each id), so that only the ids
  // beyond need a search.
  std::vector<cram_block*> block_by_small_id;
  // The six output blocks every slice is made with (EXTERNAL, content ids 0, 12, 11,
  // 1, 13, 14); what they collect is the record
  // decoder's and encoder's business.
  cram_block* seqs_blk = nullptr;
  cram_block* qual_blk = nullptr;
  cram_block* name_blk = nullptr;
  cram_block* aux_blk = nullptr;
  cram_block* base_blk = nullptr;
  cram_block* soft_blk = nullptr;
  string_pool* name_pool = nullptr;
  int64_t last_pos = 0;
  int64_t data_size = 0;  // bytes of the data blocks as written (cram_write_slice_data)
  int32_t max_records = 0;
  // Decoding: the records, the CIGAR array they index, the reference window.
  std::vector<cram_record> crecs;
  std::vector<uint32_t> cigar;
  int64_t nfeatures = 0;
  char* ref = nullptr;        // window bases
  int32_t ref_start = 0;      // 1-based first and last position of the window
  int32_t ref_end = 0;
  int32_t ref_id = -1;
  bool ref_owned = false;     // fetched through cram_get_ref (released after the decode)
  int32_t next_record = 0;    // iteration cursor
  std::vector<char> scratch;  // bases and qualities of records without bases
  // Mate resolution: the records of one chain of mates, and which records a chain took.
  std::vector<int32_t> chain_links;
  std::vector<uint8_t> chain_seen;
};

struct cram_container {
  int32_t length = 0;
  int32_t reference_id = 0;
  int32_t reference_start = 0;
  int32_t reference_span = 0;
  int32_t record_count = 0;
  int64_t record_counter = 0;
  int64_t base_count = 0;
  int32_t num_blocks = 0;
  int32_t landmark_count = 0;
  std::vector<int32_t> landmark;
  uint32_t crc32 = 0;
  int32_t offset = 0;     // bytes of the container header as read
  int64_t file_pos = 0;   // stream offset of the container's first byte
  cram_block* comp_hdr_block = nullptr;
  cram_compression_header* compression_header = nullptr;
  std::vector<cram_slice*> slices;  // slice_capacity entries
  int32_t slice_capacity = 0;
  int32_t curr_slice = 0;
  int32_t records_per_slice = 0;
  int32_t max_records = 0;  // records per slice x slices
  int32_t curr_ref = -2;
  int32_t pos_sorted = 1;
  cram_slice* slice = nullptr;  // the loaded slice (reading)
  int32_t slice_records = 0;
  int32_t slice_records_used = 0;
  int32_t multi_ref = 0;
  void* stats[kCramNumStats] = {};  // cram_stats records
  cram_method_trials metrics[kCramNumMetrics];
  std::set<int32_t> tags_used;  // aux tags
  // Writing: the records gathered by the intake (a std::vector<bam1_t*> from the file's
  // spare list; returned there by the encoder), the slice being filled and its first
  // record, and the reference window the encoder compares against (an upper-case copy).
  void* records = nullptr;
  int32_t slice_rec = 0;      // records in the open slice
  int32_t slice_first = 0;    // index of the open slice's first record
  int32_t ref_switch_rec = 0; // index of the first record of the open slice's current reference
  int32_t first_base = 0, last_base = 0;
  int32_t max_apos = 0;
  std::string* ref_window = nullptr;
  int32_t ref_start = 0, ref_end = 0, ref_id = -1;
};

// One row of a loaded .crai.
struct cram_index_entry;

struct cram_ref_list {
  void* source = nullptr;  // the CramRef the object layer attaches
  struct entry {
    std::string name;
    uint32_t length;
  };
  // One entry per @SQ line, in header order. A file's reopened copies (one per walker)
  // share the table of the handle they came from: a header of 10^6 scaffolds is listed
  // once, not once per copy. A change gives the changing copy a table of its own.
  class table {
   public:
    size_t size() const { return rows_ ? rows_->size() : 0; }
    bool empty() const { return size() == 0; }
    const entry& operator[](size_t k) const { return (*rows_)[k]; }
    std::vector<entry>::const_iterator begin() const { return rows().begin(); }
    std::vector<entry>::const_iterator end() const { return rows().end(); }
    void clear() { rows_.reset(); }
    void push_back(entry e) { own().push_back(std::move(e)); }

   private:
    const std::vector<entry>& rows() const {
      static const std::vector<entry> none;
      return rows_ ? *rows_ : none;
    }
    std::vector<entry>& own() {
      if (!rows_)
        rows_ = std::make_shared<std::vector<entry>>();
      else if (rows_.use_count() > 1)
        rows_ = std::make_shared<std::vector<entry>>(*rows_);
      return *rows_;
    }
    std::shared_ptr<std::vector<entry>> rows_;
  };
  table refs;
};

// Read counters, in this order.
enum cram_stat_counter {
  CRAM_STAT_READS = 0,
  CRAM_STAT_SKIPPED = 1,
  CRAM_STAT_DROPPED = 2,
  CRAM_STAT_CONTAINERS = 3,
  CRAM_STAT_SLICES = 4,
  CRAM_STAT_REWIND_SLICES = 5,
};

struct cram_range {
  int32_t refid = -2;  // -2 = no region
  int32_t start = 0;
  int32_t end = 0;
};

struct cram_fd {
  IOHandle* stream = nullptr;
  int32_t mode = 'r';
  int32_t version = 0;
  unsigned char file_definition[26] = {0};
  sam_text_header* header = nullptr;
  char* prefix = nullptr;
  int64_t record_counter = 0;
  int32_t err = 0;
  int32_t sys_errno = 0;
  cram_container* current_container = nullptr;
  cram_ref_list reference_list;
  int32_t compression_level = 5;
  cram_method_trials* metrics = nullptr;  // kCramNumMetrics entries, write mode only
  int32_t decode_md = 1;
  int32_t verbose = 0;
  int32_t reads_per_slice = 10000;
  int32_t slices_per_container = 1;
  int32_t embed_ref = 0;
  int32_t no_ref = 0;
  int32_t ignore_md5 = 0;
  int32_t use_bzip2 = 0;
  int32_t use_rans = 0;
  int32_t use_lzma = 0;
  int32_t wanted_fields = -1;
  cram_range range;
  int32_t bam_flag_table[4096];
  int32_t cram_flag_table[4096];
  unsigned char base_code4[256];
  unsigned char base_code5[256];
  unsigned char sub_matrix[32][32];
  int32_t index_size = 0;
  cram_index_entry* index = nullptr;
  int64_t first_container_pos = 0;
  int32_t eof = 1;
  int32_t multi_ref_per_slice = -1;
  int32_t last_slice = 0;  // records of the intake's previous reference stretch (multi-ref rule)
  int32_t unsorted = 0;
  int32_t eof_container_seen = 0;
  int32_t truncation_warned = 0;  // the "may be truncated" warning was printed
  std::vector<void*> spare_records;
  std::mutex* spare_records_lock = nullptr;
  int32_t containers_done = 0;
  int32_t ignore_crc32 = 0;
  // Records, CIGAR ops, features, 14 block slots of the slices so far. Atomic: the
  // containers of one file being written are encoded on several threads at once.
  std::atomic<int64_t> size_totals[17] = {};
  double size_headroom = 0.25;
  int64_t stat[6] = {0};
  int64_t* stat_parent = nullptr;
  char* file_name = nullptr;
};

inline int cram_major_version(const cram_fd* fd) { return fd->version >> 8; }
inline int cram_minor_version(const cram_fd* fd) { return fd->version & 0xff; }

}  // namespace galvorin
