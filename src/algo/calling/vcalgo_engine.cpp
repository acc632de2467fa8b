// VariantCallAlgo::Engine: per-shard temporary files, record writing and GQ blocks.
#include <climits>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "algo/calling/vcalgo.h"
#include "algo/calling/edge_block_bases.h"
#include "readdata/stream/io_handle.h"
#include "readdata/vcf/vcf_writer.h"

namespace galvorin {

namespace {

constexpr uint32_t kNoBlock = ~0u;

void resetBlock(GQBlock& b, uint32_t start, uint32_t end) {
  b.lowGQ = b.highGQ = -1;
  b.start = start;
  b.end = end;
  b.minPL.clear();
  b.GQs.clear();
  b.DPs.clear();
  b.refBases.clear();
}

// -10 x log10 likelihood as a phred integer, halves away from zero; anything beyond
// the int range (a -infinity likelihood) saturates.
int64_t phred(double x) {
  const double v = -10.0 * x;
  if (!(v < 9.2e18)) return INT64_MAX;
  if (v < -9.2e18) return INT64_MIN;
  // std::round without the library call (three per reference site): the truncated
  // value and the remainder are exact, and a value too large for a fraction has none.
  int64_t t = static_cast<int64_t>(v);
  const double rest = v - static_cast<double>(t);
  if (rest >= 0.5)
    ++t;
  else if (rest <= -0.5)
    --t;
  return t;
}

}  // namespace

VariantCallAlgo::Engine::Engine(RunContext* walkerContext, VariantCallAlgo* algo)
    : Algo::Engine(walkerContext, algo),
      header(&algo->header),
      annotators(&algo->annotators),
      samples(&algo->samples),
      columnToSample(&algo->columnToSample),
      sampleToColumn(&algo->sampleToColumn),
      outputPath(algo->outputPath),
      callConf(algo->callConf),
      emitConf(algo->emitConf),
      emitMode(algo->emitMode),
      genotypeModel(algo->genotypeModel),
      variantTypes(algo->variantTypes),
      gqBands(&algo->gqBands),
      priors(algo->priors) {
  resetBlock(block, 0, 0);
  resetBlock(firstBlock, 0, 0);
  record.clear();
  if (algo->writer) writer = algo->writer->clone();
  if (algo->dbsnp) dbsnp = algo->dbsnp->clone().release();
  if (algo->given) given = algo->given->clone().release();
}

VariantCallAlgo::Engine::~Engine() {
  delete writer;
  delete dbsnp;
  delete given;
}

void VariantCallAlgo::Engine::beginShard() {
  Algo::Engine::beginShard();
  const Shard& shard = context_->shard;
  // The shard's file is made at its first line: a shard that writes none (a contig or
  // a stretch without reads, whose blocks wait in the result) costs no file to create,
  // open again, copy and remove. Its index piece starts at 0, as a new file's does.
  tempPath.clear();
  if (writer) writer->beginContig(shard.contig);
  resetBlock(firstBlock, kNoBlock, kNoBlock);
  resetBlock(block, 0, 0);
  if (dbsnp) dbsnp->setContig(shard.contig);
  if (given) given->setContig(shard.contig);
  dbsnpEvents.clear();
}

void VariantCallAlgo::Engine::writeRecord(VCFRecord& rec) {
  if (!writer) return;
  // One write per line: the buffer keeps its storage from record to record.
  thread_local std::string line;
  line.clear();
  rec.format(line, *samples);
  writeLine(line, static_cast<uint32_t>(rec.pos), static_cast<uint32_t>(rec.end));
}

IOHandle* VariantCallAlgo::Engine::openShardFile() {
  // Named per shard, never per walker: a walker's next shard must not reopen a file
  // that the merger has not appended yet.
  tempPath = Algo::tempfile(caller()->shardDirectory(), outputPath + "_" + std::to_string(context_->shard.seq), 0);
  writer->setOpenExistingOnly(true);
  writer->open(tempPath.c_str());
  return writer->output();
}

void VariantCallAlgo::Engine::writeLine(const std::string& line, uint32_t pos, uint32_t end) {
  IOHandle* out = writer->output();
  if (!out) out = openShardFile();
  out->write(line.data(), line.size());
  if (out->error()) {
    std::perror(tempPath.c_str());
    throw std::runtime_error(algo_->name() + ": failed to write to temp file");
  }
  writer->indexRecord(pos, end);
}

void VariantCallAlgo::Engine::writeBlock(GQBlock& blk) {
  VCFRecord rec;
  convertGQBlock(rec, blk, context_->shard.contig, samples->empty() ? std::string() : (*samples)[0]);
  writeRecord(rec);
}

void VariantCallAlgo::Engine::writeBlockLine(const GQBlock& blk) {
  if (!writer) return;
  thread_local std::string line;
  line.clear();
  const char* contig = context_->shard.contig ? context_->shard.contig : "";
  formatGQBlock(line, blk, contig, samples->empty() ? std::string_view() : (*samples)[0], *samples);
  writeLine(line, blk.start, blk.end);
}

unsigned VariantCallAlgo::Engine::firstNewSite(unsigned from, unsigned to) {
  const uint32_t S = block.start, E = block.end;
  if (E < S) {
    // The state after a variant record: covered up to S.
    if (S >= to) return to;
    block.end = S;
    if (S > from) return S;
    // The block starts at `from`, not where the records ended: its REF base too.
    if (S < from) block.refBases.clear();
    block.start = from;
    return from;
  }
  if (E >= to) return to;
  if (from <= E) return E;
  if (S < E) flushGQBlock();
  block.start = from;
  return from;
}

void VariantCallAlgo::Engine::openBand(unsigned i, int gq) {
  const std::vector<int>& bands = *gqBands;
  block.end = i;
  if (block.start < i) flushGQBlock();
  size_t k = 0;
  while (k < bands.size() && bands[k] <= gq) ++k;
  if (k == bands.size()) throw std::logic_error(algo_->name() + ": GQ band list does not end with INT_MAX");
  block.highGQ = bands[k];
  block.lowGQ = k == 0 ? 0 : bands[k - 1];
  block.start = i;
  // A block that starts here holds this position's base first: the base that the
  // state after a record kept (the same one) would be one too many, and the block
  // would no longer pass whole to the next shard.
  if (block.GQs.empty()) block.refBases.clear();
}

namespace {

// The GQ of one position's genotype likelihoods, and the best of them.
int siteGQ(const double* gl, int ng, double& best) {
  best = -INFINITY;
  double second = -INFINITY;
  for (int j = 0; j < ng; ++j) {
    if (gl[j] > best) {
      second = best;
      best = gl[j];
    } else if (gl[j] > second) {
      second = gl[j];
    }
  }
  const double q = -10.0 * (second - best);
  return q >= 99 || std::isnan(q) ? 99 : static_cast<int>(q);
}

}  // namespace

void VariantCallAlgo::Engine::addRefSites(unsigned from, unsigned to, const char* ref, const int* depth,
                                          const double* likelihoods, int ploidy) {
  const unsigned first = firstNewSite(from, to);
  if (first >= to) return;
  const int ng = ploidy + 1;
  for (unsigned i = first; i < to; ++i) {
    const double* gl = likelihoods + static_cast<size_t>(i - from) * ng;
    double best;
    const int gq = siteGQ(gl, ng, best);
    if (gq < block.lowGQ || gq >= block.highGQ) openBand(i, gq);
    block.GQs.push_back(gq);
    block.DPs.push_back(depth[i - from]);
    if (block.minPL.empty()) block.minPL.assign(static_cast<size_t>(ng), INT_MAX);
    for (int j = 0; j < ng; ++j) {
      int64_t pl = phred(gl[j] - best);
      if (pl < INT_MAX && pl < block.minPL[j]) block.minPL[j] = static_cast<int32_t>(pl);
    }
    if (block.refBases.size() < GQBlock::kHeldBases) block.refBases.push_back(ref[i - from]);
  }
  block.end = to;
}

void VariantCallAlgo::Engine::addEmptySites(unsigned from, unsigned to, int ploidy,
                                            const std::function<void(unsigned, unsigned, std::vector<char>&)>& fetch) {
  const unsigned first = firstNewSite(from, to);
  if (first >= to) return;
  // What addRefSites makes of positions whose likelihoods are all 0 and depth 0, every
  // position alike: one GQ, one band, the same PLs.
  const int ng = ploidy + 1;
  const std::vector<double> zeros(static_cast<size_t>(std::max(ng, 1)), 0.0);
  double best;
  const int gq = siteGQ(zeros.data(), ng, best);
  if (gq < block.lowGQ || gq >= block.highGQ) openBand(first, gq);
  block.GQs.append(gq, to - first);
  block.DPs.append(0, to - first);
  if (block.minPL.empty()) block.minPL.assign(static_cast<size_t>(ng), INT_MAX);
  const int64_t pl = phred(0.0 - best);
  for (int j = 0; j < ng; ++j)
    if (pl < INT_MAX && pl < block.minPL[j]) block.minPL[j] = static_cast<int32_t>(pl);
  const size_t room = GQBlock::kHeldBases - std::min(GQBlock::kHeldBases, block.refBases.size());
  const unsigned last = static_cast<unsigned>(std::min<uint64_t>(to, uint64_t(first) + room));
  if (first < last) {
    std::vector<char> bases;
    fetch(first, last, bases);
    block.refBases.insert(block.refBases.end(), bases.begin(), bases.end());
  }
  block.end = to;
}

void VariantCallAlgo::Engine::flushGQBlock() {
  const uint32_t oldEnd = block.end;
  if (firstBlock.start == kNoBlock) {
    firstBlock.lowGQ = block.lowGQ;
    firstBlock.highGQ = block.highGQ;
    firstBlock.start = block.start;
    firstBlock.end = block.end;
    firstBlock.minPL.swap(block.minPL);
    firstBlock.GQs.swap(block.GQs);
    firstBlock.DPs.swap(block.DPs);
    firstBlock.refBases.swap(block.refBases);
  } else {
    writeBlock(block);
  }
  resetBlock(block, oldEnd, oldEnd);
}

Algo::Result* VariantCallAlgo::Engine::endShard() {
  const Shard& shard = context_->shard;
  const bool contigEnd = context_->contig && shard.end == context_->contig->length;
  if (block.start < block.end && contigEnd) flushGQBlock();
  if (firstBlock.start == kNoBlock) {
    if (block.start < block.end) {
      resetBlock(firstBlock, block.start, block.start);
    } else {
      // A shard that states nothing marks where the next shard's bases begin. Records
      // of a region the previous shard owns may cover this whole shard and more (the
      // state after a record: covered up to block.start); a mark at the shard end would
      // cut the previous shard's last block there, and nobody would state the rest.
      const uint32_t edge = block.end < block.start ? std::max(block.start, shard.end) : shard.end;
      resetBlock(firstBlock, edge, edge);
      block.start = block.end = edge;
    }
  }
  auto* result = new VariantCallAlgo::Result(tempPath);
  std::unique_ptr<VariantCallAlgo::Result> owned(result);
  std::swap(result->head, firstBlock);
  std::swap(result->tail, block);
  // The bases wait with the result for the merger, which reads them again.
  if (caller()->blockReference() && context_->reference && shard.contig) {
    result->headBases = dropBlockBases(result->head, *context_->reference, shard.contig);
    result->tailBases = dropBlockBases(result->tail, *context_->reference, shard.contig);
    if (result->headBases || result->tailBases) result->contig = shard.contig;
  }
  resetBlock(firstBlock, 0, 0);
  resetBlock(block, 0, 0);
  if (writer) {
    writer->endContig(result);
    writer->close();
    // A shard that wrote nothing (a contig or stretch without reads) hands the merger
    // nothing: waiting in the queue, its result and index piece would cost every
    // read-less scaffold of a draft assembly memory until its turn. The merge drops
    // such a piece anyway. Not so for a gVCF, whose edge blocks state the shard's
    // bases, nor for a partial output, whose index lists each contig it covers.
    if (emitMode != kEmitGVCF && !writer->param().partial && result->tempPath.empty() &&
        (!result->piece || result->piece->count == 0))
      return nullptr;
  }
  return owned.release();
}

uint64_t VariantCallAlgo::Result::memoryEstimate() const {
  uint64_t bytes = 1024;
  if (head.end > head.start) bytes += 16ull * (head.end - head.start);
  if (tail.end > tail.start) bytes += 16ull * (tail.end - tail.start);
  return bytes;
}

}  // namespace galvorin
