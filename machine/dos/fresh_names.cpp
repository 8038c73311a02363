#include "machine/dos/fresh_names.h"

#include "machine/dos/host_fs.h"
#include "machine/dos/names.h"

namespace dos::fresh {

std::optional<std::vector<std::pair<std::string, std::string>>> name_folder(
    const std::string& host_folder) {
  int dir = host::fs().open_root(host_folder);
  if (dir < 0) return std::nullopt;
  std::vector<host::Listed> listed;
  int read = host::fs().list(dir, listed);
  host::fs().close(dir);
  if (read < 0) return std::nullopt;
  std::vector<std::string> hosts;
  hosts.reserve(listed.size());
  for (host::Listed& e : listed) hosts.push_back(std::move(e.name));
  std::vector<std::string> dos_names = names::short_names(hosts);
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(hosts.size());
  // short_names() gives its results by place, so dos_names[i] belongs to hosts[i]; the host names
  // can be moved out only now that it has read them.
  for (size_t i = 0; i < hosts.size(); ++i) out.emplace_back(dos_names[i], std::move(hosts[i]));
  return out;
}

namespace {

// The part of a DOS name before its '~' and number ("PROGRA" of
// "PROGRA~1"); empty when it has none.
std::string_view tilde_base(std::string_view dos) {
  size_t tilde = dos.find('~');
  size_t end = dos.find('.');
  if (tilde == std::string_view::npos || tilde == 0) return {};
  std::string_view number = dos.substr(tilde + 1, end == dos.npos ? dos.npos : end - tilde - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != number.npos) return {};
  return dos.substr(0, tilde);
}

bool upper_equal(std::string_view dos, std::string_view host) {
  if (dos.size() != host.size()) return false;
  for (size_t i = 0; i < dos.size(); ++i) {
    char c = host[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != dos[i]) return false;
  }
  return true;
}

// Whether the emulator may give an entry's name to another entry (our host
// tools name folders as the machine does): where a
// host name is itself such a name ("PROGRA~1") and a long name of the same
// stem is named beside it, the emulator numbers the long one as if the
// other were not there (two entries then answer to one name) or renames
// the real one, by the listing order, and the names of that stem are the
// machine's alone.
bool shared_stem(const std::vector<std::pair<std::string, std::string>>& entries,
                 std::string_view dos) {
  std::string_view base = tilde_base(dos);
  if (base.empty()) return false;
  bool real = false, made = false;
  for (const auto& [name, host] : entries) {
    std::string upper = names::parse_element(host);
    if (!upper.empty() && upper_equal(upper, host) && tilde_base(upper) == base)
      real = true;  // a host name of that form, whatever name the machine gave it
    else if (tilde_base(name) == base)
      made = true;
  }
  return real && made;
}

}  // namespace

std::optional<std::string> resolve(const std::string& root, std::string_view rest, bool emulator) {
  std::vector<std::string> elements;
  while (!rest.empty()) {
    size_t cut = rest.find_first_of("\\/");
    std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!elements.empty()) elements.pop_back();
      continue;
    }
    std::string dos = names::parse_element(part);
    if (dos.empty()) return std::nullopt;
    elements.push_back(dos);
  }
  std::string path = root;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  for (size_t i = 0; i < elements.size(); ++i) {
    bool last = i + 1 == elements.size();
    std::optional<std::string> host;
    if (auto entries = name_folder(path)) {
      for (const auto& [dos, name] : *entries)
        if (dos == elements[i]) {
          host = name;
          break;
        }
      if (emulator && host &&
          (shared_stem(*entries, elements[i]) || names::emulator_cannot_open(*host)))
        return std::nullopt;
    }
    if (!host) {
      if (!last) return std::nullopt;
      host = elements[i];
    }
    path += (path == "/" ? "" : "/") + *host;
    if (!last) {  // a folder on the way: one that opens as a folder
      int fd = host::fs().open_root(path);
      if (fd < 0) return std::nullopt;
      host::fs().close(fd);
    }
  }
  return path;
}

}  // namespace dos::fresh
