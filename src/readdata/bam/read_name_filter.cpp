/*
 * Stores read names in memory or in LMDB files and uses these sets to keep, drop or flag reads by
 * name. Options are turned into include and exclude sets, which the filter owns and deletes; text
 * files fill an in-memory set, while ".db" files are opened as read-only sets of their own. The
 * filter asks the exclude sets first and the include sets after them. LMDB writes run in a
 * transaction that is repeated from its start after the map has been enlarged. Loading must be
 * finished before reads are filtered, because lookups take no lock.
 */
#include "readdata/bam/read_name_filter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include "base/error_catalog.h"
#include "base/parse.h"
#include "readdata/bam/bam_record.h"
#include "readdata/bam/read.h"
#include "readdata/stream/io_handle.h"
#include "readdata/stream/line_reader.h"

namespace galvorin {

namespace {

// The exception text is fixed, so the failing call and its LMDB or system error text appear solely
// in the line printed here.
[[noreturn]] void mdbFail(const char* file, int line, const char* call, int rc) {
  fprintf(stderr, "%s:%d: %s: %s\n", file, line, call, mdb_strerror(rc));
  throw std::runtime_error("mdb failed");
}

// Every LMDB call is checked; the message names the call as written.
#define MDB_CHECK(call)                                   \
  do {                                                    \
    int rc_ = (call);                                     \
    if (rc_ != MDB_SUCCESS) mdbFail(__FILE__, __LINE__, #call, rc_); \
  } while (0)

// The size test comes first because s.size() - n would wrap around for a string shorter than the
// suffix. The match is case-sensitive.
bool endsWith(const std::string& s, const char* suffix) {
  size_t n = strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// The hash set's keys are pointers, and the default equality would compare addresses instead of
// text. Neither pointer may be null.
bool ReadNameEqual::operator()(const char* a, const char* b) const noexcept { return strcmp(a, b) == 0; }

// Reads the file line by line and passes the trimmed names to the virtual insert(), so either set
// kind can be filled. Names inserted before a read error stay in the set although the answer is
// false.
bool StringSetBase::load(const char* path) {
  std::unique_ptr<IOHandle> in(IOHandle::open(path, "r"));
  if (!in) return false;
  // Names are short; a line longer than the limit counts as one name per piece.
  LineReader::Options o;
  o.maxLength = 65535;
  LineReader lines(in.get(), o);
  int r = lines.next();
  while (r > 0) {
    char* s = lines.data();
    // The '#' test looks at the first character before trimming, so a line with a blank before the
    // '#' is taken as a name.
    if (s[0] != '#') {
      // Trimming moves both ends inward and ends the name inside the reader's own buffer, so "  r1
      // \r" becomes "r1" and white space within a name stays. The set must take its own copy, as
      // the next line may overwrite the buffer.
      char* e = s + lines.size();
      while (s < e && isSpace(*s)) ++s;
      while (e > s && isSpace(e[-1])) --e;
      *e = 0;
      insert(s);
    }
    // A truncated line is read on piece by piece; when no piece is left, the next line is fetched.
    r = lines.truncated() ? lines.nextPiece() : 0;
    if (r == 0) r = lines.next();
  }
  if (r < 0) {
    // Reported like a failed open (a directory opens and fails at the first read).
    errno = in->error();
    return false;
  }
  in->close();
  return true;
}

// ---------------------------------------------------------------------------------
// StringHashSet

StringHashSet::StringHashSet() { names_.max_load_factor(1.0f); }

// The set holds pointers into these blocks and owns no name itself.
StringHashSet::~StringHashSet() {
  for (char* b : blocks_) delete[] b;
}

// Copies the name into the current block first and then offers the copy to the set, because the
// stored key must outlive the caller's buffer. "r1" takes 3 bytes with its terminator. When the
// rest of the block is too small, a new block is started and that rest stays unused; older blocks
// do not move, so the stored pointers remain valid. The answer is true for a repeated name too.
bool StringHashSet::insert(const char* name) {
  int32_t need = static_cast<int32_t>(std::min<size_t>(strlen(name) + 1, INT32_MAX));
  if (!currentBlock_ || currentSize_ - blockUsed_ < need) {
    // An over-long name gets a block of its own size so that it is never cut.
    currentSize_ = std::max(kBlockSize, need);
    currentBlock_ = new char[currentSize_];
    blocks_.push_back(currentBlock_);
    blockUsed_ = 0;
  }
  char* copy = currentBlock_ + blockUsed_;
  memcpy(copy, name, need);
  if (names_.insert(copy).second) blockUsed_ += need;  // a repeat leaves its copy unused
  return true;
}

// Looks up by text, so the caller's pointer need not be the stored one; a null name is in no set.
bool StringHashSet::contains(const char* name) const { return name && names_.count(name) != 0; }

// ---------------------------------------------------------------------------------
// StringMdbSet

StringMdbSet::StringMdbSet(const std::string& filename, const std::string& rw_mode, uint64_t mapsize)
    : filename_(filename), rw_mode_(rw_mode), mapsize_(mapsize) {}

StringMdbSet::~StringMdbSet() { close(); }

// Sets up the environment and gets the handle of the main database in a short transaction of its
// own. The limits and the map size have to be set between creating and opening the environment.
// Mode "r" is the one read-only mode; any other text opens for writing.
void StringMdbSet::open() {
  // Local names as the calls are reported in failure messages.
  MDB_env* env = nullptr;
  const std::string& filename = filename_;
  const std::string& rw_mode = rw_mode_;
  MDB_CHECK(mdb_env_create(&env));
  // Stored before the calls that can throw, so that close() and the destructor can still release
  // the environment.
  env_ = env;
  MDB_CHECK(mdb_env_set_maxreaders(env, 256+1));
  size_t mapsize = static_cast<size_t>(mapsize_);
  // A reader sets no size and takes the one recorded in the file.
  if (rw_mode != "r") MDB_CHECK(mdb_env_set_mapsize(env, mapsize));
  MDB_CHECK(mdb_env_set_maxdbs(env, 4));
  unsigned flag = rw_mode == "r" ? MDB_RDONLY : MDB_WRITEMAP;
  MDB_CHECK(mdb_env_open(env, filename.c_str(), MDB_NOSYNC|flag|MDB_NOSUBDIR|MDB_NOLOCK, 0664));
  MDB_txn* txn = nullptr;
  MDB_CHECK(mdb_txn_begin(env, NULL, (rw_mode == "r") ? MDB_RDONLY : 0, &txn));
  int rc = mdb_dbi_open(txn, NULL, (rw_mode == "r") ? 0 : MDB_CREATE, &dbi_);
  if (rc != MDB_SUCCESS) {
    mdb_txn_abort(txn);
    mdbFail(__FILE__, __LINE__, "mdb_dbi_open(txn, NULL, (rw_mode == \"r\") ? 0 : MDB_CREATE, &dbi)", rc);
  }
  MDB_CHECK(mdb_txn_commit(txn));
}

// May be called twice: the null handle marks a closed set. No transaction may be open at this
// point.
void StringMdbSet::close() {
  if (!env_) return;
  mdb_dbi_close(env_, dbi_);
  mdb_env_close(env_);
  env_ = nullptr;
}

// Doubles the size LMDB reports, for example 10485760 to 20971520 bytes, and reopens the file with
// it. The environment and database handles change, so callers must have ended their transaction
// and must fetch env_ again.
void StringMdbSet::grow() {
  MDB_envinfo info;
  MDB_env* env = env_;
  MDB_CHECK(mdb_env_info(env, &info));
  mapsize_ = static_cast<uint64_t>(info.me_mapsize) * 2;
  close();
  open();
}

// Each lookup has its own read transaction, which lets threads share the set. A null name or a set
// that is not open answers false.
bool StringMdbSet::contains(const char* name) const {
  if (!name || !env_) return false;
  MDB_env* env = env_;
  MDB_txn* txn = nullptr;
  MDB_CHECK(mdb_txn_begin(env, NULL, MDB_RDONLY, &txn));
  MDB_val key{strlen(name), const_cast<char*>(name)};
  MDB_val val;
  int rc = mdb_get(txn, dbi_, &key, &val);
  // The transaction is ended before the result is judged, so a failed lookup does not leave it
  // open. A missing name is a normal answer and not an error.
  MDB_CHECK(mdb_txn_commit(txn));
  if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) mdbFail(__FILE__, __LINE__, "mdb_get(txn, dbi, &key, &val)", rc);
  return rc == MDB_SUCCESS;
}

int64_t StringMdbSet::size() const {
  MDB_env* env = env_;
  MDB_txn* txn = nullptr;
  MDB_stat mst;
  MDB_CHECK(mdb_txn_begin(env, NULL, MDB_RDONLY, &txn));
  int rc = mdb_stat(txn, dbi_, &mst);
  if (rc != MDB_SUCCESS) {
    mdb_txn_abort(txn);
    mdbFail(__FILE__, __LINE__, "mdb_stat(txn, dbi, &mst)", rc);
  }
  MDB_CHECK(mdb_txn_commit(txn));
  return static_cast<int64_t>(mst.ms_entries);
}

// Stores one name in one transaction and tries again until it fits. The map can turn out to be
// full at the put or as late as the commit, so both places enlarge it and start over.
bool StringMdbSet::insert(const char* name) {
  for (;;) {
    MDB_env* env = env_;
    MDB_txn* txn = nullptr;
    MDB_CHECK(mdb_txn_begin(env, NULL, 0, &txn));
    MDB_val key{strlen(name), const_cast<char*>(name)};
    MDB_val val{0, nullptr};
    int rc = mdb_put(txn, dbi_, &key, &val, MDB_NODUPDATA);
    // A name that is already stored counts as success.
    if (rc == MDB_KEYEXIST) rc = MDB_SUCCESS;
    if (rc == MDB_MAP_FULL) {
      mdb_txn_abort(txn);
      grow();
      continue;
    }
    if (rc != MDB_SUCCESS) {
      // A name that cannot be stored would silently be missing for every reader.
      mdb_txn_abort(txn);
      mdbFail(__FILE__, __LINE__, "mdb_put(txn, dbi, &key, &val, MDB_NODUPDATA)", rc);
    }
    rc = mdb_txn_commit(txn);
    if (rc == MDB_MAP_FULL) {
      // No abort here: mdb_txn_commit() frees the transaction even when it fails.
      grow();
      continue;
    }
    if (rc != MDB_SUCCESS) mdbFail(__FILE__, __LINE__, "mdb_txn_commit(txn)", rc);
    return true;
  }
}

// The list is stored as a whole or not at all: a full map aborts the transaction, so names put
// before that point are written again on the next round. The pointers must stay valid until the
// call returns.
bool StringMdbSet::insertAll(const std::list<const char*>& names) {
  for (;;) {
    MDB_env* env = env_;
    MDB_txn* txn = nullptr;
    MDB_CHECK(mdb_txn_begin(env, NULL, 0, &txn));
    bool full = false;
    for (const char* name : names) {
      MDB_val key{strlen(name), const_cast<char*>(name)};
      MDB_val val{0, nullptr};
      int rc = mdb_put(txn, dbi_, &key, &val, MDB_NODUPDATA);
      if (rc == MDB_SUCCESS || rc == MDB_KEYEXIST) continue;
      if (rc == MDB_MAP_FULL) {
        full = true;
        break;
      }
      mdb_txn_abort(txn);
      mdbFail(__FILE__, __LINE__, "mdb_put(txn, dbi, &key, &val, MDB_NODUPDATA)", rc);
    }
    if (full) {
      mdb_txn_abort(txn);
      grow();
      continue;
    }
    int rc = mdb_txn_commit(txn);
    if (rc == MDB_MAP_FULL) {
      grow();
      continue;
    }
    if (rc != MDB_SUCCESS) mdbFail(__FILE__, __LINE__, "mdb_txn_commit(txn)", rc);
    return true;
  }
}

// ---------------------------------------------------------------------------------
// ReadNameFilter

ReadNameFilter::~ReadNameFilter() {
  for (StringSetBase* s : includeSets_) delete s;
  for (StringSetBase* s : excludeSets_) delete s;
}

// Builds the sets in local lists and hands them over at the end, so an exception from a ".db" file
// frees them. Bad options are reported and skipped, which lets one run show several errors. Null
// options leave a filter that keeps every read.
bool ReadNameFilter::parse(const char* options) {
  if (!options) return true;
  bool error = false;
  std::vector<std::unique_ptr<StringSetBase>> include, exclude;
  std::vector<std::string> groups;
  tokenize(options, ";", groups);
  for (const std::string& group : groups) {
    std::map<std::string, std::string> items;
    parseKeyValueMap(group.c_str(), ",", "=", items);
    if (items.empty()) continue;
    bool toExclude = false;
    // The side must be known before names are stored, hence a first pass over the group.
    // "include=false" means exclude. The map yields "exclude" before "include", so with both
    // present the include value decides.
    for (const auto& [key, value] : items) {
      if (key == "include" || key == "exclude") {
        bool v = false;
        if (parseBool(value.c_str(), &v) != 0) {
          fputs(formatError("%s: Invalid %s value %s\n", name.c_str(), key.c_str(), value.c_str()), stderr);
          error = true;
          continue;
        }
        toExclude = key == "include" ? !v : v;
      } else if (key == "mark_dup") {
        // The key's presence is enough, its value is not read. The bit (0x400, duplicate) belongs
        // to the filter, so it affects the exclude sets of every group.
        markBits_ |= 0x400;
      }
    }
    auto& target = toExclude ? exclude : include;
    // Groups on the same side share one in-memory set, so a read is looked up once for their
    // names.
    StringHashSet* memSet = nullptr;
    for (auto& s : target) {
      if ((memSet = dynamic_cast<StringHashSet*>(s.get()))) break;
    }
    // Creates the set on first use. A group of ".db" files alone thus adds no empty set, which
    // would cost a lookup per read.
    auto memory = [&]() {
      if (!memSet) {
        target.emplace_back(memSet = new StringHashSet());
      }
      return memSet;
    };
    for (const auto& [key, value] : items) {
      if (key == "include" || key == "exclude" || key == "mark_dup") continue;
      if (key != "read_name" && key != "read_name_file") {
        fputs(formatError("%s: Unknown option %s\n", name.c_str(), key.c_str()), stderr);
        error = true;
        continue;
      }
      std::vector<std::string> pieces;
      tokenize(value.c_str(), "|", pieces);
      if (pieces.empty()) {
        fputs(formatError("%s: Empty %s param\n", name.c_str(), key.c_str()), stderr);
        error = true;
        continue;
      }
      if (key == "read_name") {
        for (const std::string& p : pieces) memory()->insert(p.c_str());
        continue;
      }
      if (!loadNameFiles(pieces, target, memory)) error = true;
    }
  }
  for (auto& s : include) includeSets_.push_back(s.release());
  for (auto& s : exclude) excludeSets_.push_back(s.release());
  return !error;
}

// Stops at the first text file that fails, leaving the sets loaded so far in target. A ".db" file
// that cannot be opened throws instead of answering false.
bool ReadNameFilter::loadNameFiles(const std::vector<std::string>& files,
                                   std::vector<std::unique_ptr<StringSetBase>>& target,
                                   const std::function<StringHashSet*()>& memory) {
  for (const std::string& p : files) {
    if (endsWith(p, ".db")) {
      auto db = std::make_unique<StringMdbSet>(p, "r", StringMdbSet::kDefaultMapSize);
      db->open();
      target.push_back(std::move(db));
    } else if (!memory()->load(p.c_str())) {
      fputs(formatError("%s: Failed to open file %s, %s\n", name.c_str(), p.c_str(), strerror(errno)), stderr);
      return false;
    }
  }
  return true;
}

// Each call adds sets of its own and may follow parse(). Sets loaded before a failure are kept
// even when the answer is false.
bool ReadNameFilter::excludeNameFiles(const std::vector<std::string>& files) {
  std::vector<std::unique_ptr<StringSetBase>> exclude;
  StringHashSet* memSet = nullptr;
  const bool ok = loadNameFiles(files, exclude, [&]() {
    if (!memSet) exclude.emplace_back(memSet = new StringHashSet());
    return memSet;
  });
  for (auto& s : exclude) excludeSets_.push_back(s.release());
  return ok;
}

// Exclusion wins when a name is in both kinds of set. With mark bits the excluded read is replaced
// by a flagged copy, without asking the include sets: flag 99 becomes 99 | 0x400 = 1123. The
// caller then owns the copy and deletes the old read.
Read* ReadNameFilter::filter(Read* read) {
  const char* n = read->name;
  for (StringSetBase* s : excludeSets_) {
    if (!s->contains(n)) continue;
    if (markBits_ == 0) return nullptr;
    // The rebuilt read keeps its input index, so callers still know where it came from.
    bam1_t record;
    read->toBam(record);
    record.flag |= static_cast<uint16_t>(markBits_);
    return new BAMRead(record, read->readGroup, false, read->inputIndex);
  }
  // No include set means no restriction, so reads that were not excluded are kept.
  if (includeSets_.empty()) return read;
  for (StringSetBase* s : includeSets_) {
    if (s->contains(n)) return read;
  }
  return nullptr;
}

}  // namespace galvorin
