/*
 * Holds alignment records in sorted order for a while, so that both reads of a pair can get
 * matching mate fields before they are written. addRead takes over each record, looks up an
 * earlier mate by name, fixes the pair, inserts the read and periodically emits from the front.
 * buffer_ owns unwritten records, writtenWaiting_ owns written ones still wanted as a mate, and
 * forMateMatching_ only points to records in these two. A shard runs as resetForShard, then
 * addRead calls, then flushAtShardEnd.
 */
#include "algo/preproc/realign_mate_fixer.h"

#include <cstring>

#include "readdata/bam/read.h"
#include "readdata/bam/read_writer.h"

namespace galvorin {
namespace {

bool isUnmapped(const bam1_t* r) { return r->flag & bamflag::kUnmapped; }

// Reference length of a record for its bin; 1 without CIGAR (an unmapped read).
int32_t referenceLength(const bam1_t* r) {
  if (r->n_cigar == 0) return 1;
  const int32_t length = static_cast<int32_t>(bam_ref_end(r)) - r->pos;
  return length > 0 ? length : 1;
}

std::string recordCigar(const bam1_t* r) { return cigarToString(r->n_cigar, r->cigar()); }

}  // namespace

// Takes ownership of the record, which the destructor frees. Position and mate fields are copied
// so that fixes stay beside the record until writeOut stores them.
OutputRecord::OutputRecord(bam1_t* r, bool modified)
    : record(r), pos(r->pos), matePos(r->mpos), isize(r->isize), bin(r->bin), isModified(modified) {
  freezeKey();
}

OutputRecord::~OutputRecord() { bam_free(record); }

bool outputRecordLess(const OutputRecord& a, const OutputRecord& b) {
  const bam1_t* x = a.record;
  const bam1_t* y = b.record;
  // The unsigned comparison puts a tid of -1 after every real reference.
  if (x->tid != y->tid) return static_cast<uint32_t>(x->tid) < static_cast<uint32_t>(y->tid);
  if (a.keyPos != b.keyPos) return a.keyPos < b.keyPos;
  const bool rx = x->flag & bamflag::kReverse, ry = y->flag & bamflag::kReverse;
  if (rx != ry) return !rx;
  const int names = std::strcmp(x->qname(), y->qname());
  if (names != 0) return names < 0;
  if (x->flag != y->flag) return x->flag < y->flag;
  if (x->mapq != y->mapq) return x->mapq < y->mapq;
  if (x->mtid != y->mtid) return static_cast<uint32_t>(x->mtid) < static_cast<uint32_t>(y->mtid);
  if (a.keyMatePos != b.keyMatePos) return a.keyMatePos < b.keyMatePos;
  if (a.keyIsize != b.keyIsize) return a.keyIsize < b.keyIsize;
  if (a.keyBin != b.keyBin) return a.keyBin < b.keyBin;
  // Byte length of CIGAR, packed bases and qualities, which lie back to back in a BAM record: one
  // operation and 5 bases give 4 + 3 + 5 = 12.
  const int64_t lx = 4 * int64_t(x->n_cigar) + (x->l_qseq + 1) / 2 + x->l_qseq;
  const int64_t ly = 4 * int64_t(y->n_cigar) + (y->l_qseq + 1) / 2 + y->l_qseq;
  if (lx != ly) return lx < ly;
  return std::memcmp(x->cigar(), y->cigar(), static_cast<size_t>(lx)) < 0;
}

namespace realign {
int32_t computeInsertSize(const bam1_t* a, const bam1_t* b) {
  auto fivePrime = [](const bam1_t* r) -> int64_t {
    if (!(r->flag & bamflag::kReverse) || r->n_cigar == 0) return r->pos;
    return static_cast<int64_t>(bam_ref_end(r)) - 1;
  };
  const int64_t x = fivePrime(a), y = fivePrime(b);
  // Counts both end bases. A forward read at 100 and a reverse one covering [250, 300) give 299 -
  // 100 + 1 = 200, and -200 with the arguments swapped.
  return static_cast<int32_t>(x <= y ? y - x + 1 : y - x - 1);
}
}  // namespace realign

RealignMateFixer::RealignMateFixer(ReadWriter* writer, int32_t maxIsize, int32_t moveAllowance, int32_t bufferLimit)
    : writer_(writer), maxIsize_(maxIsize), moveAllowance_(moveAllowance), bufferLimit_(bufferLimit) {}

RealignMateFixer::~RealignMateFixer() { resetForShard(0, 0, 0); }

void RealignMateFixer::destroy(OutputRecord* o) { delete o; }

// Frees whatever is still held without writing it, so flushAtShardEnd has to come first if the
// buffered reads are wanted. Afterwards addRead drops reads that lie before loc.
void RealignMateFixer::resetForShard(Locus loc, Locus shardStart, Locus shardEnd) {
  for (OutputRecord* o : buffer_) destroy(o);
  buffer_.clear();
  for (OutputRecord* o : writtenWaiting_) destroy(o);
  writtenWaiting_.clear();
  forMateMatching_.clear();
  lastMateFixLoc_ = loc;
  addCount_ = 0;
  lastFlushPos_ = -1;
  shardStart_ = shardStart;
  shardEnd_ = shardEnd;
}

bool RealignMateFixer::mateFixable(const OutputRecord& o) const {
  // Without a mate window there is nothing to fix: records keep their own fields.
  if (maxIsize_ == 0) return false;
  const bam1_t* r = o.record;
  if (!(r->flag & bamflag::kPaired)) return false;
  const bool unmapped = r->flag & bamflag::kUnmapped, mateUnmapped = r->flag & bamflag::kMateUnmapped;
  if (unmapped && mateUnmapped) return false;
  if (!mateUnmapped && r->tid != r->mtid) return false;
  return -maxIsize_ <= r->isize && r->isize <= maxIsize_;
}

namespace realign {
std::string outputRecordLine(const OutputRecord& o) {
  const bam1_t* r = o.record;
  std::string s;
  char buf[256];
  snprintf(buf, sizeof buf, "%s\t%d\t%d\t%d\t%d\t", r->qname(), r->flag, r->tid, o.pos + 1, r->mapq);
  s += buf;
  const std::string cigar = recordCigar(r);
  s += cigar.empty() ? "*" : cigar;
  s += '\t';
  if (r->mtid == r->tid)
    s += '=';
  else
    s += std::to_string(r->mtid);
  snprintf(buf, sizeof buf, "\t%d\t%d\t", o.matePos + 1, o.isize);
  s += buf;
  // Stored order, whatever the strand.
  std::string bases(static_cast<size_t>(r->l_qseq), 'N');
  const uint8_t* packed = r->seq();
  // Two bases share a byte, the even index in the high half: the shift is 4 for even i and 0 for
  // odd i.
  for (int32_t i = 0; i < r->l_qseq; ++i) bases[i] = kBaseLetters[(packed[i >> 1] >> ((~i & 1) << 2)) & 0xf];
  s += bases;
  s += '\t';
  const uint8_t* q = r->qual();
  for (int32_t i = 0; i < r->l_qseq; ++i) s += static_cast<char>(q[i] + 33);
  s += '\n';
  return s;
}

}  // namespace realign

using namespace realign;

void RealignMateFixer::debugLine(const char* label, const OutputRecord& o) {
  if (!debug_) return;
  fputs(label, debug_);
  fputs(outputRecordLine(o).c_str(), debug_);
}

void RealignMateFixer::eraseMatching(const std::string& name) {
  auto it = forMateMatching_.find(name);
  if (it == forMateMatching_.end()) return;
  OutputRecord* o = it->second;
  forMateMatching_.erase(it);
  // Only an already written record is freed; one still in buffer_ stays there to be written.
  if (writtenWaiting_.erase(o)) destroy(o);
}

void RealignMateFixer::writeOut(OutputRecord* o) {
  auto it = forMateMatching_.find(o->record->qname());
  // A record that forMateMatching_ still points to must outlive its writing. Any other is deleted
  // at the end, so callers take o out of buffer_ and do not use it afterwards.
  const bool keep = it != forMateMatching_.end() && it->second == o;
  const uint32_t pos = static_cast<uint32_t>(o->pos);
  // A record outside the shard is not written, but can still wait as a mate.
  if (shardStart_ <= pos && pos < shardEnd_) {
    bam1_t* r = o->record;
    if (o->mateInfoSet) {
      r->pos = o->pos;
      r->mpos = o->matePos;
      r->isize = o->isize;
      r->bin = o->bin;
      // The old tag goes first so that none is doubled; with an empty mateCigar the record ends up
      // without MC.
      if (uint8_t* t = bam_find_tag(r, "MC")) bam_remove_tag(r, t);
      if (!o->mateCigar.empty())
        bam_append_tag(r, "MC", 'Z', static_cast<int>(o->mateCigar.size() + 1), o->mateCigar.c_str());
      if (uint8_t* t = bam_find_tag(r, "MQ")) bam_remove_tag(r, t);
      if (!o->noMateMapq) bam_append_tag(r, "MQ", 'C', 1, &o->mateMapq);
    }
    bam_remove_pg(r);
    debugLine("writeOut read:", *o);
    if (writer_) writer_->add(r);
    ++written_;
  }
  if (keep)
    writtenWaiting_.insert(o);
  else
    destroy(o);
}

void RealignMateFixer::fixMatePair(OutputRecord* m, OutputRecord* r) {
  m->mateInfoSet = r->mateInfoSet = true;
  const bam1_t* mr = m->record;
  const bam1_t* rr = r->record;
  const bool mu = isUnmapped(mr), ru = isUnmapped(rr);
  auto placeUnmapped = [](OutputRecord* unmapped, OutputRecord* mapped) {
    const bam1_t* u = unmapped->record;
    const bam1_t* p = mapped->record;
    unmapped->pos = unmapped->matePos = p->pos;
    mapped->matePos = p->pos;
    unmapped->bin = bam_reg2bin(static_cast<uint32_t>(p->pos), static_cast<uint32_t>(p->pos + referenceLength(u)));
    unmapped->mateCigar = recordCigar(p);
    unmapped->mateMapq = p->mapq;
    mapped->noMateMapq = true;
  };
  if (mu && !ru) {
    placeUnmapped(m, r);
  } else if (!mu && ru) {
    placeUnmapped(r, m);
  } else if (mu && ru) {
    m->noMateMapq = r->noMateMapq = true;
  } else {
    m->matePos = rr->pos;
    r->matePos = mr->pos;
    m->mateCigar = recordCigar(rr);
    r->mateCigar = recordCigar(mr);
    m->mateMapq = rr->mapq;
    r->mateMapq = mr->mapq;
  }
  if (!mu && !ru && mr->tid == rr->tid) {
    m->isize = computeInsertSize(mr, rr);
    // Negating gives opposite signs even when both 5' ends coincide, where computeInsertSize
    // returns 1 either way round.
    r->isize = -m->isize;
  } else {
    m->isize = r->isize = 0;
  }
}

void RealignMateFixer::addRead(OutputRecord* r, bool canFlush) {
  if (debug_) {
    debugLine("addRead for read:", *r);
    fprintf(debug_, " isModified:%c canFlush:%c\n", r->isModified ? 't' : 'f', canFlush ? 't' : 'f');
  }
  // Output has already passed this position, so writing the read now would break the sort order.
  if (static_cast<uint32_t>(r->pos) < lastMateFixLoc_) {
    destroy(r);
    return;
  }
  if (canFlush && buffer_.size() >= static_cast<size_t>(bufferLimit_)) {
    OutputRecord* last = nullptr;
    int32_t lastPos = -1;
    for (OutputRecord* o : buffer_) {
      o->inBuffer = false;
      lastPos = o->pos;
      last = o;
      if (debug_) debugLine("flush read:", *o);
      writeOut(o);
    }
    if (last && lastPos != -1) lastFlushPos_ = lastPos;
    buffer_.clear();
    // Everything is written by now. Unmodified reads stop waiting for a mate, while modified ones
    // stay so that a later mate can still pick up their fields.
    for (auto it = forMateMatching_.begin(); it != forMateMatching_.end();) {
      OutputRecord* o = it->second;
      if (o->isModified) {
        ++it;
        continue;
      }
      if (debug_) fprintf(debug_, "forMateMatching.erase (B): %s\n", it->first.c_str());
      it = forMateMatching_.erase(it);
      if (writtenWaiting_.erase(o)) destroy(o);
    }
  }
  const bam1_t* rec = r->record;
  // 0x901 combines paired (0x1), secondary (0x100) and supplementary (0x800), so only primary
  // paired reads pass.
  if ((rec->flag & 0x901) == 1 && maxIsize_ != 0) {
    auto it = forMateMatching_.find(rec->qname());
    if (it != forMateMatching_.end()) {
      OutputRecord* m = it->second;
      const bool ru = isUnmapped(rec), mu = isUnmapped(m->record);
      // An unmapped read has nothing to offer an unmapped mate, nor one already written. A mapped
      // read is still fixed against a written mate, for its own fields.
      const bool doNotFix = ru && (mu || !m->inBuffer);
      const bool requeue = !doNotFix && mu && !ru && m->inBuffer;
      if (debug_) {
        debugLine("mate read:", *m);
        fprintf(debug_, " isModified:%c\ndoNotFixMates:%c\nreQueueMate:%c\n", m->isModified ? 't' : 'f',
                doNotFix ? 't' : 'f', requeue ? 't' : 'f');
      }
      if (!doNotFix) {
        // Fixing moves an unmapped mate to the mapped read's position. It must leave buffer_
        // before its sort key changes and return under the new key.
        if (requeue) {
          buffer_.erase(m->where);
          m->inBuffer = false;
        }
        fixMatePair(m, r);
        if (requeue) {
          m->freezeKey();
          m->where = buffer_.insert(m);
          m->inBuffer = true;
          debugLine("insert mate to bamOutputBuff:", *m);
        }
      }
      if (debug_) fprintf(debug_, "forMateMatching.erase (C): %s\n", it->first.c_str());
      forMateMatching_.erase(it);
      if (writtenWaiting_.erase(m)) destroy(m);
    } else if (mateFixable(*r)) {
      forMateMatching_[rec->qname()] = r;
      if (debug_) fprintf(debug_, "forMateMatching add (D): %s\n", rec->qname());
    }
  }
  // Comes after the fix, which may have moved r to its mate's position.
  r->freezeKey();
  r->where = buffer_.insert(r);
  r->inBuffer = true;
  debugLine("insert read to bamOutputBuff:", *r);

  if (++addCount_ % 1000 != 0 || buffer_.empty()) {
    if (debug_) fputs("Done add Read\n", debug_);
    return;
  }
  const int64_t p = rec->pos;
  const int64_t reach = 2 * static_cast<int64_t>(moveAllowance_);
  while (!buffer_.empty()) {
    OutputRecord* l = *buffer_.begin();
    // Emission stops at the first record that a nearby read could still affect. With
    // moveAllowance_ 100 the reach is 200: for a new read at 1000, a record at 750 with its mate
    // at 790 is emitted, but one with its mate at 850 waits.
    if ((mateFixable(*l) && p <= l->matePos + reach) || p <= l->pos + reach) {
      debugLine("stop emit read:", *l);
      break;
    }
    debugLine("emit read:", *l);
    if (!(l->record->flag & bamflag::kSecondary)) {
      auto m = forMateMatching_.find(l->record->qname());
      if (m != forMateMatching_.end()) {
        if (debug_) fprintf(debug_, "forMateMatching.erase (E): %s\n", m->first.c_str());
        OutputRecord* o = m->second;
        // Erased before writeOut, so that l is deleted there instead of being kept for a mate.
        forMateMatching_.erase(m);
        if (o != l && writtenWaiting_.erase(o)) destroy(o);
      }
    }
    lastMateFixLoc_ = static_cast<uint32_t>(l->pos);
    buffer_.erase(buffer_.begin());
    l->inBuffer = false;
    writeOut(l);
  }
  if (debug_) fputs("Done add Read\n", debug_);
}

void RealignMateFixer::flushAtShardEnd() {
  if (debug_) fputs("flush at shard end\n", debug_);
  // A copy is walked because writeOut may delete the records; those still awaiting a mate stay in
  // writtenWaiting_ until the next reset.
  std::vector<OutputRecord*> all(buffer_.begin(), buffer_.end());
  buffer_.clear();
  for (OutputRecord* o : all) {
    o->inBuffer = false;
    if (debug_) debugLine("flush read:", *o);
    writeOut(o);
  }
}

}  // namespace galvorin
