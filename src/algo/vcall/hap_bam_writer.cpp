#include "algo/vcall/hap_bam_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>

#include "readdata/bam/bam_handle.h"
#include "readdata/bam/bam_header.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/output_bam_header.h"

namespace galvorin {
namespace {

// Heap order: the top must be the smallest record.
struct HeapGreater {
  bool operator()(const bam1_t* a, const bam1_t* b) const { return hapBamRecordLess(b, a); }
};

// The number right after `at` in a ZH text, or false when there is none.
bool numberAt(const char* text, const char* at, int64_t& out) {
  if (!at || !*at) return false;
  char* end = nullptr;
  out = strtoll(at, &end, 10);
  return end != at && text;
}

}  // namespace

bool hapBamRecordLess(const bam1_t* a, const bam1_t* b) {
  if (a->tid != b->tid) return a->tid < b->tid;
  if (a->pos != b->pos) return a->pos < b->pos;
  const bool ra = a->flag & bamflag::kReverse, rb = b->flag & bamflag::kReverse;
  if (ra != rb) return !ra;
  const int c = std::strcmp(a->qname(), b->qname());
  if (c) return c < 0;
  if (a->flag != b->flag) return a->flag < b->flag;
  if (a->mapq != b->mapq) return a->mapq < b->mapq;
  if (a->mtid != b->mtid) return a->mtid < b->mtid;
  if (a->mpos != b->mpos) return a->mpos < b->mpos;
  return a->isize < b->isize;
}

std::string hapBamRegionTag(uint32_t start, uint32_t end, int32_t hapIndex) {
  char buf[64];
  snprintf(buf, sizeof buf, "A%u_%u_H%d", start, end, hapIndex);
  return buf;
}

std::string hapBamReadTag(uint32_t start, uint32_t end, int32_t hapIndex, int32_t readIndex) {
  char buf[80];
  snprintf(buf, sizeof buf, "A%u_%u_H%d_R%d", start, end, hapIndex, readIndex);
  return buf;
}

HapBamWriter::HapBamWriter(const MergedBamHeader& inputHeader, OutputBamHeader& outputHeader,
                           const WriterOptions& options)
    : options_(options) {
  outputHeader.readGroupLines = inputHeader.readGroupLines;
  header_ = outputHeader.toRaw();
}

HapBamWriter::HapBamWriter(const HapBamWriter& other)
    : header_(other.header_), options_(other.options_), isShardCopy_(true) {}

HapBamWriter::~HapBamWriter() {
  for (bam1_t* r : records_) bam_free(r);
  for (const Held& h : held_) bam_free(h.record);
  if (!isShardCopy_ && header_) {
    freeRawBamHeader(header_);
    delete header_;
  }
}

void HapBamWriter::open(const std::string& path) {
  std::unique_ptr<ReadWriter> w(new BamWriter(path, options_));
  w->setPool(nullptr);
  w->open(path.c_str(), header_, true, !isShardCopy_);
  writer_ = std::move(w);
  lastShardRegions_.clear();
}

void HapBamWriter::openOutput(const std::string& path) {
  file_ = OutputFile(path);
  indexFile_ = OutputFile(path + ".bai");
  options_["output_index_file"] = indexFile_.writePath();
  open(file_.writePath());
}

void HapBamWriter::commitOutput() {
  close();
  indexFile_.commit();
  file_.commit();
}

void HapBamWriter::add(bam1_t* record) {
  records_.push_back(record);
  std::push_heap(records_.begin(), records_.end(), HeapGreater());
}

void HapBamWriter::add(Read& read, const std::string& regionTag, const std::string& readTag) {
  BamRecordPtr r(new bam1_t);
  read.toBam(*r);
  bam_append_tag(r.get(), "ZH", 'Z', int(regionTag.size()) + 1, regionTag.c_str());
  if (!readTag.empty()) bam_append_tag(r.get(), "ZR", 'Z', int(readTag.size()) + 1, readTag.c_str());
  add(r.release());
}

void HapBamWriter::flushBefore(int32_t pos) {
  while (!records_.empty() && records_.front()->pos < pos) {
    std::pop_heap(records_.begin(), records_.end(), HeapGreater());
    BamRecordPtr r(records_.back());
    records_.pop_back();
    writer_->add(r.get());
  }
}

void HapBamWriter::close() {
  if (!writer_) throw std::logic_error("haplotype BAM writer closed while not open");
  if (isShardCopy_) flushBefore(INT32_MAX);
  writeHeld(true, 0, 0);
  writer_->close();
  writer_.reset();
}

namespace {

// How far behind the merged stream a record of an earlier shard may still be placed: a
// shard's records reach past its end by at most one region, its read window and a
// read, and the next shard's begin at most that far before it.
constexpr int64_t kJoinReach = 10000;

}  // namespace

bool HapBamWriter::HeldLater::operator()(const Held& a, const Held& b) const {
  if (hapBamRecordLess(b.record, a.record)) return true;
  if (hapBamRecordLess(a.record, b.record)) return false;
  return a.seq > b.seq;
}

void HapBamWriter::writeHeld(bool all, int32_t tid, int64_t pos) {
  while (!held_.empty()) {
    const bam1_t* top = held_.front().record;
    if (!all && top->tid == tid && top->pos + kJoinReach >= pos) break;
    std::pop_heap(held_.begin(), held_.end(), HeldLater());
    BamRecordPtr r(held_.back().record);
    held_.pop_back();
    writer_->add(r.get());
  }
}

void HapBamWriter::merge(const std::string& tempPath) {
  if (!writer_) throw std::logic_error("haplotype BAM merged into a writer that is not open");
  std::unique_ptr<BAMHandle> in(BAMHandle::open(tempPath, nullptr, false));
  in->readHeader();
  bam1_t* rec = nullptr;
  struct Holder {
    bam1_t*& r;
    ~Holder() { bam_free(r); }
  } holder{rec};
  std::set<RegionId> regions;
  while (in->bam_read1(rec) > 0) {
    const uint8_t* zh = bam_find_tag(rec, "ZH");
    const char* text = zh ? bam_tag_string(zh) : nullptr;
    int64_t start = 0, end = 0;
    const char* under = text ? std::strchr(text, '_') : nullptr;
    if (!text || text[0] != 'A' || !numberAt(text, text + 1, start) || !under || !numberAt(text, under + 1, end))
      throw std::runtime_error(tempPath + ": haplotype BAM record " + rec->qname() +
                               " has no ZH tag of the form A<start>_<end>_H<haplotype>");
    const RegionId id{rec->tid, start, end};
    // A region is the same region only by its contig, start and end: another region of
    // the next shard may well start before the end of one the previous shard wrote.
    if (lastShardRegions_.count(id)) continue;
    regions.insert(id);
    // Records of a shard come sorted; those near its end wait for the next shard's
    // records that sort before them.
    writeHeld(false, rec->tid, rec->pos);
    held_.push_back(Held{rec, heldSeq_++});
    std::push_heap(held_.begin(), held_.end(), HeldLater());
    rec = nullptr;
  }
  in.reset();
  if (!regions.empty()) lastShardRegions_ = std::move(regions);
  std::remove(tempPath.c_str());
}

HapRead::HapRead(const Haplotype& h, const Read& read) {
  name = "HAPLOTYPE";
  bases = const_cast<char*>(h.bases);
  length = int32_t(h.len);
  // The shared run grows for long haplotypes, so every base has a quality.
  quals = reinterpret_cast<uint8_t*>(const_cast<char*>(Read::nRun(length)));
  mapq = 60;
  extFlags = 0;
  flag = bamflag::kRead1;
  tid = read.tid;
  mateTid = read.tid;
  pos = h.loc.start;
  end = h.loc.end;
  matePos = h.loc.start;
  isize = 0;
  cigar = const_cast<uint32_t*>(h.cigar.data());
  nCigar = int32_t(h.cigar.size());
  readGroup = read.readGroup;
}

HapRead::~HapRead() = default;

}  // namespace galvorin
