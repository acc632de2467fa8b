// Name -> value registries filled by static registration objects before main runs.
//
// Nothing lists algorithms, read filters or help topics centrally: each source file
// registers what it offers from a namespace-scope object. Each layer declares the
// registries it owns with these templates and reaches every one through a function
// that returns a function-local static, so a registration from any translation unit
// finds it constructed whatever the link order. A registrar only inserts (no I/O, no
// logging).
//
// Thread-safety: registration happens on the start-up thread; afterwards the
// registries are only read, from any thread.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace galvorin {

// Static initialisation across files runs in an unspecified order, so when a stand-in
// and the real unit both register a name, the rank decides, not the order: a
// registration never replaces one of a higher rank. Between equal ranks the later one
// replaces the earlier.
enum class RegistrationRank : int {
  kPlaceholder = 0,  // offered until the real unit is built
  kReal = 1,
};

// Unique registry: one value per name, iterated in name order (byte-wise).
template <typename Value>
class Registry {
 public:
  using Map = std::map<std::string, Value>;
  using const_iterator = typename Map::const_iterator;

  // Registers name -> value unless the name holds a value of a higher rank; true when
  // `value` is now the one registered.
  bool add(const std::string& name, Value value, RegistrationRank rank = RegistrationRank::kReal) {
    auto it = ranks_.find(name);
    if (it != ranks_.end() && it->second > rank) return false;
    values_[name] = std::move(value);
    ranks_[name] = rank;
    return true;
  }

  // The value registered under `name`, or a value-initialised one (null for pointers).
  Value find(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? Value{} : it->second;
  }
  bool contains(const std::string& name) const { return values_.count(name) != 0; }

  // For tests that register entries of their own and must leave the registry as found.
  void remove(const std::string& name) {
    values_.erase(name);
    ranks_.erase(name);
  }

  const_iterator begin() const { return values_.begin(); }
  const_iterator end() const { return values_.end(); }
  size_t size() const { return values_.size(); }

 private:
  Map values_;
  std::map<std::string, RegistrationRank> ranks_;
};

// Multi-valued registry: several values per name, kept in registration order.
template <typename Value>
class MultiRegistry {
 public:
  using Map = std::multimap<std::string, Value>;
  using const_iterator = typename Map::const_iterator;

  void add(const std::string& name, Value value) { values_.emplace(name, std::move(value)); }
  // The values of `name` in registration order.
  std::pair<const_iterator, const_iterator> findAll(const std::string& name) const {
    return values_.equal_range(name);
  }
  size_t count(const std::string& name) const { return values_.count(name); }
  void remove(const std::string& name) { values_.erase(name); }

  const_iterator begin() const { return values_.begin(); }
  const_iterator end() const { return values_.end(); }
  size_t size() const { return values_.size(); }

 private:
  Map values_;
};

}  // namespace galvorin
