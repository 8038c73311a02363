// A folder's names table: its entries' host and DOS names, kept sorted by
// DOS name and found by binary search. The text of every table of a drive
// lies in one pool; a table holds only where its names are.
//
// A table changes only by the entries it gains or loses: naming is the
// caller's (names.h), and no change here renames another entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// The names of a drive's tables, side by side. Names given up stay until
// the pool is written afresh (NamesTable::move_names into a new pool).
class NamePool {
 public:
  uint32_t add(std::string_view text);
  std::string_view text(uint32_t at, size_t size) const {
    return std::string_view(text_).substr(at, size);
  }
  void drop(size_t size) { dropped_ += size; }
  // Whether most of it is names given up: worth writing afresh.
  bool mostly_dropped() const { return dropped_ > 4096 && dropped_ > text_.size() / 2; }
  size_t size() const { return text_.size(); }

 private:
  std::string text_;
  size_t dropped_ = 0;
};

class NamesTable {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  // What a table keeps of an entry beside its names; the caller's to read
  // and set.
  struct Entry {
    uint32_t name_at = 0;  // its host name in the pool, then its DOS name
    uint32_t sub = 0;      // the caller's: a folder's own table (0: none)
    uint8_t host_size = 0;
    uint8_t dos_size = 0;  // 0: its DOS name is its host name
    uint8_t flags = 0;     // the caller's
  };

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  Entry& operator[](size_t i) { return entries_[i]; }
  const Entry& operator[](size_t i) const { return entries_[i]; }
  std::string_view host_name(const NamePool& pool, size_t i) const;
  std::string_view dos_name(const NamePool& pool, size_t i) const;

  // The place of the entry of that DOS name, or kNone.
  size_t find(const NamePool& pool, std::string_view dos) const;
  // The first place whose DOS name sorts after that one.
  size_t after(const NamePool& pool, std::string_view dos) const;
  // The place of the entry of that host name, or kNone (a search of every
  // entry: host names are asked for seldom).
  size_t find_host(const NamePool& pool, std::string_view host) const;

  // Adds an entry by its names (the DOS name not yet in the table): its
  // place. Places after it move up one.
  size_t add(NamePool& pool, std::string_view host, std::string_view dos, uint8_t flags = 0,
             uint32_t sub = 0);
  // Takes an entry out; places after it move down one.
  void erase(NamePool& pool, size_t i);
  // An entry's names changed (the new DOS name not yet in the table), all
  // else kept: its new place.
  size_t rename(NamePool& pool, size_t i, std::string_view host, std::string_view dos);
  // The whole table at once from a folder's first listing, in the host's
  // order: each host name with the DOS name the rule gave it and its flags.
  // A DOS name given twice stays with the first; each later one is named
  // beside all the others (names::short_name_beside), in the host's order.
  void assign(NamePool& pool, std::span<const std::string> hosts, std::span<const std::string> dos,
              std::span<const uint8_t> flags);
  void clear(NamePool& pool);

  // Its names copied into another pool, which then holds them.
  void move_names(const NamePool& from, NamePool& to);

 private:
  size_t lower_bound(const NamePool& pool, std::string_view dos) const;
  Entry made(NamePool& pool, std::string_view host, std::string_view dos) const;
  static void drop(NamePool& pool, const Entry& e) { pool.drop(e.host_size + e.dos_size); }

  std::vector<Entry> entries_;
};

}  // namespace dos
