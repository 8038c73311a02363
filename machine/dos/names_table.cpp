/*
 * Keeps a folder's entries sorted by DOS name while their text sits in a shared pool that is only
 * appended to. Lookups and insertions go through one binary search, which reads names back from
 * the pool by offset and length. Removing an entry just counts its bytes as dropped, so offsets
 * held by other tables stay good. Each call needs the pool the table's names were added to, until
 * move_names switches it to another.
 */
#include "machine/dos/names_table.h"

#include <algorithm>
#include <numeric>

#include "machine/dos/names.h"

namespace dos {

uint32_t NamePool::add(std::string_view text) {
  const auto at = static_cast<uint32_t>(text_.size());
  text_.append(text);
  return at;
}

std::string_view NamesTable::host_name(const NamePool& pool, size_t i) const {
  return pool.text(entries_[i].name_at, entries_[i].host_size);
}

std::string_view NamesTable::dos_name(const NamePool& pool, size_t i) const {
  const Entry& e = entries_[i];
  // A zero length means the DOS name equals the host name and was stored once, so the host's bytes
  // serve for both.
  if (e.dos_size == 0) return pool.text(e.name_at, e.host_size);
  return pool.text(e.name_at + e.host_size, e.dos_size);
}

size_t NamesTable::lower_bound(const NamePool& pool, std::string_view dos) const {
  size_t lo = 0, hi = entries_.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    // Entries before lo sort below dos, those from hi on do not; an absent name thus yields its
    // insertion place.
    if (dos_name(pool, mid) < dos)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

size_t NamesTable::find(const NamePool& pool, std::string_view dos) const {
  const size_t at = lower_bound(pool, dos);
  return at < entries_.size() && dos_name(pool, at) == dos ? at : kNone;
}

size_t NamesTable::after(const NamePool& pool, std::string_view dos) const {
  const size_t at = lower_bound(pool, dos);
  // With A, B, M held, both "B" (1 + 1) and the absent "C" give 2.
  return at < entries_.size() && dos_name(pool, at) == dos ? at + 1 : at;
}

size_t NamesTable::find_host(const NamePool& pool, std::string_view host) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (host_name(pool, i) == host) return i;
  return kNone;
}

NamesTable::Entry NamesTable::made(NamePool& pool, std::string_view host,
                                   std::string_view dos) const {
  Entry e;
  // The two adds must be adjacent, as dos_name finds the DOS name right behind the host name.
  // Neither argument may view this pool's text, which an append can move.
  e.name_at = pool.add(host);
  e.host_size = static_cast<uint8_t>(host.size());
  if (dos != host) {
    pool.add(dos);
    e.dos_size = static_cast<uint8_t>(dos.size());
  }
  return e;
}

size_t NamesTable::add(NamePool& pool, std::string_view host, std::string_view dos, uint8_t flags,
                       uint32_t sub) {
  Entry e = made(pool, host, dos);
  e.flags = flags;
  e.sub = sub;
  const size_t at = lower_bound(pool, dos);
  entries_.insert(entries_.begin() + static_cast<ptrdiff_t>(at), e);
  return at;
}

void NamesTable::erase(NamePool& pool, size_t i) {
  drop(pool, entries_[i]);
  entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(i));
}

size_t NamesTable::rename(NamePool& pool, size_t i, std::string_view host, std::string_view dos) {
  // Copied first, since erase shifts another entry into this place.
  const Entry kept = entries_[i];
  erase(pool, i);
  return add(pool, host, dos, kept.flags, kept.sub);
}

void NamesTable::assign(NamePool& pool, std::span<const std::string> hosts,
                        std::span<const std::string> dos, std::span<const uint8_t> flags) {
  clear(pool);
  // The host's order sorted by DOS name, the first of each name first.
  std::vector<uint32_t> order(hosts.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return dos[a] < dos[b]; });
  std::vector<uint32_t> again;
  entries_.reserve(hosts.size());
  for (size_t k = 0; k < order.size(); ++k) {
    const uint32_t i = order[k];
    // Equal names are neighbours here, so comparing with the previous one catches a whole run.
    if (k > 0 && dos[order[k - 1]] == dos[i]) {
      again.push_back(i);
      continue;
    }
    Entry e = made(pool, hosts[i], dos[i]);
    e.flags = flags[i];
    entries_.push_back(e);
  }
  // Back to host order: DOS names B, X, X, X2, X, A leave 2 and 4 here, named only once all first
  // holders are findable.
  std::sort(again.begin(), again.end());
  for (uint32_t i : again) {
    std::string beside = names::short_name_beside(
        hosts[i], [&](std::string_view n) { return find(pool, n) != kNone; });
    add(pool, hosts[i], beside, flags[i]);
  }
}

void NamesTable::clear(NamePool& pool) {
  for (const Entry& e : entries_) drop(pool, e);
  entries_.clear();
}

void NamesTable::move_names(const NamePool& from, NamePool& to) {
  for (Entry& e : entries_)
    e.name_at = to.add(from.text(e.name_at, static_cast<size_t>(e.host_size) + e.dos_size));
}

}  // namespace dos
