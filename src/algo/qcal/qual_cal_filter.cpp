/*
 * Parses the options of the recalibration read filter, exchanges each parsed filter for a working
 * transform, and rewrites the qualities of reads as they pass. parse gathers settings and flag
 * bits, convertQualCalFilters hands them to a ReadQualCal and a QualTransform, and selectTables
 * fills slots indexed by read group. filter and needsBIBD look a read's group up in those slots,
 * so selectTables has to run before either. Transforms hold plain pointers to the tables, which
 * must therefore outlive them.
 */
#include "algo/qcal/qual_cal_filter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/error_catalog.h"
#include "base/parse.h"
#include "readdata/bam/bam_record.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace qcal {
namespace {

[[maybe_unused]] TemplateReadFilterBuilder<QualCalFilter> registration("QualCalFilter");

// Writable BI / BD strings of a read that stores them (after addBIBD), or null.
char* storedQualityTag(Read& read, bool insertion) {
  // A read of another class and an offset of 0 both give null, which recalibrateRead takes as no
  // string to correct.
  auto* b = dynamic_cast<BAMRead*>(&read);
  if (!b) return nullptr;
  const int32_t off = insertion ? b->biOffset() : b->bdOffset();
  return off ? reinterpret_cast<char*>(b->record().data + off) : nullptr;
}

// Raw records the transform rebuilds reads from; one per walker thread.
bam1_t& scratchRecord() {
  // filter and restoreOQ share this record within a thread, so its contents last only until the
  // next toBam there.
  thread_local bam1_t record;
  return record;
}

}  // namespace

bool QualCalFilter::parse(const char* options) {
  if (!options) return true;
  const char* n = name.c_str();
  parseKeyValueMap(options, ",", "=", params);
  bool valid = true;
  auto readBool = [&](const std::string& key, const std::string& value, bool& out) {
    if (parseBool(value.c_str(), &out) == kParseOk) return true;
    fprintf(stderr, "%s: Unknown %s val %s\n", n, key.c_str(), value.c_str());
    valid = false;
    return false;
  };
  // Sets or clears all bits of the mask at once: use_oq=true turns on 4 + 8 + 16 = 28.
  auto setFlag = [&](int bits, bool on) { flags = on ? (flags | bits) : (flags & ~bits); };
  for (const auto& kv : params) {
    const std::string& key = kv.first;
    const std::string& value = kv.second;
    bool b = false;
    if (key == "table") {
      table = value;
    } else if (key == "prior") {
      prior = strtod(value.c_str(), nullptr);
    } else if (key == "min_qual") {
      min_qual = static_cast<int>(strtol(value.c_str(), nullptr, 10));
    } else if (key == "indel") {
      // The flag is the negation of the option, so flags of 0 means that indel qualities are
      // corrected.
      if (readBool(key, value, b)) setFlag(kNoIndel, !b);
    } else if (key == "levels") {
      std::vector<std::string> pieces;
      tokenize(value.c_str(), "/", pieces);
      for (const std::string& p : pieces) {
        const long l = strtol(p.c_str(), nullptr, 10);
        if (l < 0) {
          fprintf(stderr, "%s: Negative level %s\n", n, p.c_str());
          valid = false;
        } else if (l > 253) {
          // The level map covers qualities 0..253.
          fprintf(stderr, "%s: Level %s is above 253\n", n, p.c_str());
          valid = false;
        } else {
          levels.push_back(static_cast<int>(l));
        }
      }
    } else if (key == "rounding_down") {
      readBool(key, value, rounding_down);
    } else if (key == "keep_oq") {
      if (readBool(key, value, b)) setFlag(kKeepOQ, b);
    } else if (key == "use_oq") {
      if (readBool(key, value, b)) setFlag(kUseOQ | kRemoveBIBD | kRemoveOQ, b);
    } else if (key == "remove_oq" || key == "remove_bi_bd") {
      // Second pass, once use_oq is known.
    } else {
      fprintf(stderr, "%s: Unknown param %s\n", n, key.c_str());
      valid = false;
    }
  }
  // The map is walked in key order, where remove_bi_bd and remove_oq come before use_oq. Handled
  // in the first loop, their bits would be overwritten by use_oq, which sets or clears all three.
  // Here they can switch off one removal: use_oq=true,remove_oq=false leaves 4 + 8 = 12.
  for (const char* key : {"remove_bi_bd", "remove_oq"}) {
    auto it = params.find(key);
    if (it == params.end()) continue;
    if (!(flags & kUseOQ)) {
      fprintf(stderr, "%s: %s should be used with use_oq=true\n", n, key);
      valid = false;
    }
    bool b = false;
    if (readBool(key, it->second, b)) setFlag(strcmp(key, "remove_oq") ? kRemoveBIBD : kRemoveOQ, b);
  }
  // One source of qualities must be chosen, a table or the OQ tags; both or neither is refused.
  if (!table.empty() && (flags & kUseOQ)) {
    fprintf(stderr, "%s: table and use_oq cannot be used together\n", n);
    return false;
  }
  if (table.empty() && !(flags & kUseOQ)) {
    fprintf(stderr, "%s: missing param table\n", n);
    return false;
  }
  return valid;
}

void QualCalFilter::help() const {
  const char* n = name.c_str();
  fprintf(stderr, "%s option:\n", n);
  fprintf(stderr,
          "\n  --read_filter %s,table=qctable_file,prior=FLOAT,min_qual=INT,indel=true/false,levels=l1/l2/l3,"
          "rounding_down=true/false,keep_oq=true/false\n",
          n);
  fprintf(stderr, "\n  --read_filter %s,use_oq=true\n", n);
}

void QualCalFilter::applyOptions(ReadQualCal& t) const {
  if (!levels.empty()) t.setStaticLevels(levels);
  // Presence in params decides, not the value of the field, so an option that was not given leaves
  // the table's own setting in place.
  if (params.count("rounding_down")) t.setRoundingDown(rounding_down);
  if (params.count("prior")) t.setPriorOverride(prior);
  if (params.count("min_qual")) t.setMinCorrectedQuality(min_qual);
}

QualTransform::QualTransform(const std::deque<ReadGroupRecord>& readGroups)
    : ReadFilter("QualTransform"), readGroups_(readGroups) {
  // slots_ is indexed by rg.index, which may run past the number of groups: two groups with
  // indexes 0 and 5 need six slots.
  size_t n = readGroups.size();
  for (const ReadGroupRecord& rg : readGroups)
    if (rg.index >= 0 && static_cast<size_t>(rg.index) >= n) n = static_cast<size_t>(rg.index) + 1;
  slots_.assign(n, QualTableSlot{});
}

void QualTransform::selectTables(const std::vector<ReadQualCal*>& tables, const std::vector<int>& flags) {
  tables_ = tables;
  flags_ = flags;
  flags_.resize(tables_.size(), 0);
  int conflicts = 0, covered = 0;
  leftAsTheyAre_.clear();
  const auto leave = [this](const ReadGroupRecord& rg, const char* why) {
    leftAsTheyAre_ += std::string(leftAsTheyAre_.empty() ? "" : ", ") + (rg.id ? rg.id : "") + " (" + why + ")";
  };
  for (const ReadGroupRecord& rg : readGroups_) {
    if (rg.index < 0) continue;
    QualTableSlot& s = slots_[static_cast<size_t>(rg.index)];
    // Cleared first so that a repeated selection does not take its own earlier result for a
    // conflict.
    s = QualTableSlot{};
    if (!tables_.empty() && rg.id && !rg.platform) leave(rg, "no PL");
    if (!rg.id || !rg.platform || tables_.empty()) continue;
    for (size_t l = 0; l < tables_.size(); ++l) {
      // Membership is tested with the overload that records nothing; the platform is stored in the
      // table only once the owner is known.
      if (!tables_[l] || tables_[l]->findReadGroup(rg.id) < 0) continue;
      if (s.table >= 0) {
        fprintf(stderr, "Error: read group %s is in more than one QualCal tables\n", rg.id);
        ++conflicts;
      }
      s.table = static_cast<int>(l);
    }
    if (s.table < 0) {
      s.readGroup = -1;
      leave(rg, "in no table");
      continue;
    }
    s.readGroup = tables_[static_cast<size_t>(s.table)]->findReadGroup(rg.id, rg.platform);
    if (s.readGroup < 0) {
      fprintf(stderr, "Warning: read group %s has an unknown platform %s, quality correction will not be applied\n",
              rg.id, rg.platform);
      // The slot goes back to no table, so filter treats this group like one that no table covers.
      s = QualTableSlot{};
      leave(rg, "unknown platform");
    } else {
      ++covered;
    }
  }
  if (conflicts) throw std::invalid_argument(errorFormat("Conflicting QualCal tables"));
  for (int f : flags_) {
    if (!(f & kUseOQ)) continue;
    useOQ_ = true;
    removeBIBD_ = f & kRemoveBIBD;
    removeOQ_ = f & kRemoveOQ;
    break;
  }
  bool anyTable = false;
  for (ReadQualCal* t : tables_) anyTable = anyTable || t;
  if (anyTable && !covered) fprintf(stderr, "Warning: none of the QualCal tables is applicable to the input BAM files\n");

}

// True under the conditions in which filter reaches addBIBD: the group has a table and its indel
// correction is on.
bool QualTransform::needsBIBD(const ReadGroupRecord* rg) const {
  if (!rg || rg->index < 0 || static_cast<size_t>(rg->index) >= slots_.size()) return false;
  const QualTableSlot& s = slots_[static_cast<size_t>(rg->index)];
  return s.table >= 0 && tables_[static_cast<size_t>(s.table)] && !(flags_[static_cast<size_t>(s.table)] & kNoIndel);
}

// The result is either the same read or a new BAMRead built from the scratch record, so callers
// must go on with the returned pointer. A read whose group has no slot returns before any OQ
// handling.
Read* QualTransform::filter(Read* read) {
  const ReadGroupRecord* rg = read->readGroup;
  if (!rg || rg->index < 0 || static_cast<size_t>(rg->index) >= slots_.size()) return read;
  const QualTableSlot& s = slots_[static_cast<size_t>(rg->index)];
  const ReadQualCal* table = s.table >= 0 ? tables_[static_cast<size_t>(s.table)] : nullptr;
  if (!table) return useOQ_ ? restoreOQ(read) : read;

  const int F = flags_[static_cast<size_t>(s.table)];
  const int n = read->length;
  // A read stored without qualities (0xff) has none to keep: its OQ would not be text.
  const bool keepOQ = (F & kKeepOQ) && read->quals && !(n > 0 && read->quals[0] == 0xff);
  thread_local std::string oq;
  // Copied before recalibrateRead overwrites the qualities in place. Quality 30 becomes character
  // 63, '?'.
  if (keepOQ) {
    oq.resize(static_cast<size_t>(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) oq[static_cast<size_t>(i)] = static_cast<char>(read->quals[i] + 33);
  }
  if (!(F & kNoIndel)) {
    // Has to come before storedQualityTag, which finds the two strings only once they are stored.
    read->addBIBD();
    table->recalibrateRead(*read, read->quals, storedQualityTag(*read, true), storedQualityTag(*read, false), s);
  } else {
    table->recalibrateRead(*read, read->quals, nullptr, nullptr, s);
  }
  if (!keepOQ) return read;
  bam1_t& rec = scratchRecord();
  read->toBam(rec);
  // An OQ already present is kept, so it goes on holding the older qualities.
  if (bam_find_tag(&rec, "OQ")) return read;
  bam_append_tag(&rec, "OQ", 'Z', n + 1, oq.c_str());
  return new BAMRead(rec, rg, !(F & kNoIndel), read->inputIndex);
}

Read* QualTransform::restoreOQ(Read* read) const {
  bam1_t& rec = scratchRecord();
  read->toBam(rec);
  uint8_t* oq = bam_find_tag(&rec, "OQ");
  if (!oq) return read;
  // The OQ string must hold one quality per base; anything else would be read past
  // its end or leave bases without their old quality.
  const int64_t field = bam_aux_field_size(oq - 2, rec.data + rec.dataLength);
  const int64_t stored = *oq == 'Z' && field >= 4 ? field - 4 : -1;
  if (stored != rec.l_qseq)
    throw std::invalid_argument(formatError("Read %s has an OQ tag of %lld qualities for %d bases\n", read->name,
                                            static_cast<long long>(stored < 0 ? 0 : stored), rec.l_qseq));
  const uint8_t* text = oq + 1;
  uint8_t* q = rec.qual();
  for (int32_t i = 0; i < rec.l_qseq; ++i) q[i] = static_cast<uint8_t>(text[i] - 33);
  // Each tag is searched for anew because a removal shifts the bytes behind it. The OQ text has
  // been read in full by now, as its pointer may be stale from here on.
  for (const char* tag : {"BI", "BD"})
    if (removeBIBD_)
      if (uint8_t* t = bam_find_tag(&rec, tag)) bam_remove_tag(&rec, t);
  const bool bibdLeft = bam_find_tag(&rec, "BI") || bam_find_tag(&rec, "BD");
  if (removeOQ_)
    if (uint8_t* t = bam_find_tag(&rec, "OQ")) bam_remove_tag(&rec, t);
  return new BAMRead(rec, read->readGroup, bibdLeft, read->inputIndex);
}

void convertQualCalFilters(std::vector<std::unique_ptr<ReadFilter>>& filters,
                           const std::deque<ReadGroupRecord>& readGroups,
                           std::vector<std::unique_ptr<ReadQualCal>>& tables) {
  std::vector<ReadQualCal*> all;
  std::vector<int> allFlags;
  for (auto& f : filters) {
    auto* qf = dynamic_cast<QualCalFilter*>(f.get());
    if (!qf) continue;
    std::unique_ptr<ReadQualCal> t;
    if (!qf->table.empty()) {
      // Loading only reads the counts; delayed_init builds the correction tables later, and until
      // then recalibrateRead returns false.
      t.reset(new ReadQualCal(qf->table, false));
      qf->applyOptions(*t);
      t->init(true);
    }
    all.push_back(t.get());
    allFlags.push_back(qf->flags);
    std::unique_ptr<QualTransform> transform(new QualTransform(readGroups));
    transform->selectTables({t.get()}, {qf->flags});
    tables.push_back(std::move(t));
    // This destroys the QualCalFilter behind qf, so its options and flags had to be read before.
    f = std::move(transform);
  }
  if (all.empty()) return;
  // Each transform above saw one table, so a read group claimed by two of them shows up only here.
  // The object serves the check and is then dropped.
  QualTransform combined(readGroups);
  combined.selectTables(all, allFlags);
  // Said once, for all tables together: a read group one table lacks may be another's.
  bool anyTable = false;
  for (ReadQualCal* t : all) anyTable = anyTable || t;
  if (anyTable && !combined.leftAsTheyAre().empty())
    fprintf(stderr, "Warning: QualCal leaves the base qualities of read groups %s as they are\n",
            combined.leftAsTheyAre().c_str());
}

}  // namespace qcal
}  // namespace galvorin
