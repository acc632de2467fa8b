// Read-name sets and the read filter that selects reads by name.
//
// Two set kinds share one interface:
//  - StringHashSet: in memory; names are copied into 1 MiB blocks and hashed;
//  - StringMdbSet: persistent, an LMDB environment in a single file (no sub-directory,
//    no lock file) whose unnamed main database holds one key per name (the name's
//    bytes, no terminator) with an empty value. Writers fill it in batches
//    (insertAll); readers open it read-only. Readers of a file must not overlap with
//    a writer of the same file (the environment is opened without LMDB's locking).
//
// ReadNameFilter options: groups separated by ';', each a ','-separated key=value
// list with the keys include, exclude, mark_dup, read_name (names split by '|') and
// read_name_file (files split by '|'; "*.db" files are persistent sets).
// Thread-safety: contains() of either set and ReadNameFilter::filter may run on many
// threads at once; insert/load/insertAll run on one thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <lmdb.h>

#include "readdata/bam/read_filter.h"

namespace galvorin {

class StringSetBase {
 public:
  virtual ~StringSetBase() = default;
  virtual bool contains(const char* name) const = 0;
  virtual int64_t size() const = 0;
  virtual bool insert(const char* name) = 0;
  // Inserts the names of a text file, one per line ('#' lines skipped, white space
  // trimmed); false when the file cannot be opened (errno set).
  virtual bool load(const char* path);
};

// Name hash shared by the name-keyed maps of the read layer: h = h * 131 + c over
// the name's bytes taken as signed characters.
struct ReadNameHash {
  size_t operator()(const char* s) const noexcept {
    uint64_t h = 0;
    for (; *s; ++s) h = h * 131 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*s)));
    return static_cast<size_t>(h);
  }
};
struct ReadNameEqual {
  bool operator()(const char* a, const char* b) const noexcept;
};

class StringHashSet : public StringSetBase {
 public:
  static constexpr int32_t kBlockSize = 1048576;

  StringHashSet();
  ~StringHashSet() override;
  StringHashSet(const StringHashSet&) = delete;
  StringHashSet& operator=(const StringHashSet&) = delete;

  bool contains(const char* name) const override;
  int64_t size() const override { return static_cast<int64_t>(names_.size()); }
  // A name that cannot fit a block (longer than 1 MiB) gets a block of its own.
  bool insert(const char* name) override;

 private:
  int32_t blockUsed_ = 0;
  int32_t currentSize_ = 0;
  char* currentBlock_ = nullptr;
  std::deque<char*> blocks_;
  std::unordered_set<const char*, ReadNameHash, ReadNameEqual> names_;
};

class StringMdbSet : public StringSetBase {
 public:
  static constexpr uint64_t kDefaultMapSize = 10485760;

  // rw_mode "r" (read-only) or "w" (read-write, created when missing).
  StringMdbSet(const std::string& filename, const std::string& rw_mode, uint64_t mapsize = kDefaultMapSize);
  ~StringMdbSet() override;
  StringMdbSet(const StringMdbSet&) = delete;
  StringMdbSet& operator=(const StringMdbSet&) = delete;

  // Opens the environment; any LMDB failure prints "file:line: call: text" and throws
  // std::runtime_error("mdb failed").
  void open();
  bool contains(const char* name) const override;
  int64_t size() const override;
  bool insert(const char* name) override;
  // One write transaction for the whole list; a full map is doubled and the list
  // written again.
  bool insertAll(const std::list<const char*>& names);

  uint64_t mapSize() const { return mapsize_; }

 private:
  void close();
  void grow();

  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
  std::string filename_;
  std::string rw_mode_;
  uint64_t mapsize_;
};

class ReadNameFilter : public ReadFilter {
 public:
  ReadNameFilter() : ReadFilter("ReadNameFilter") {}
  ~ReadNameFilter() override;

  bool parse(const char* options) override;
  // Rejects every read named in the files (one name per line, or "*.db" sets), the
  // paths taken as they are, whatever characters they hold.
  bool excludeNameFiles(const std::vector<std::string>& files);
  Read* filter(Read* read) override;

  const std::vector<StringSetBase*>& includeSets() const { return includeSets_; }
  const std::vector<StringSetBase*>& excludeSets() const { return excludeSets_; }
  uint32_t markBits() const { return markBits_; }

 private:
  bool loadNameFiles(const std::vector<std::string>& files, std::vector<std::unique_ptr<StringSetBase>>& target,
                     const std::function<StringHashSet*()>& memory);

  std::vector<StringSetBase*> includeSets_;
  std::vector<StringSetBase*> excludeSets_;
  uint32_t markBits_ = 0;
};

}  // namespace galvorin
