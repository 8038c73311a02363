/*
 * Maps a DOS path to a host path with no state kept between calls. resolve() first reduces the
 * path to plain elements, then walks down from the root, and at each step name_folder() lists the
 * folder and names all its entries together, so that one element can be matched.
 */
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

std::optional<std::string> resolve(const std::string& root, std::string_view rest) {
  std::vector<std::string> elements;
  while (!rest.empty()) {
    size_t cut = rest.find_first_of("\\/");
    std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (part.empty() || part == ".") continue;
    // Taken out before the host is asked: "\A\..\B" looks up B alone, and a ".." with nothing
    // before it is dropped.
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
    // A folder that cannot be read counts as having no match, so a last element still gets a path.
    if (auto entries = name_folder(path)) {
      for (const auto& [dos, name] : *entries)
        if (dos == elements[i]) {
          host = name;
          break;
        }
    }
    if (!host) {
      if (!last) return std::nullopt;
      host = elements[i];
    }
    path += (path == "/" ? "" : "/") + *host;
    // The last element is not opened, as it may be a file or not exist yet.
    if (!last) {  // a folder on the way: one that opens as a folder
      int fd = host::fs().open_root(path);
      if (fd < 0) return std::nullopt;
      host::fs().close(fd);
    }
  }
  return path;
}

}  // namespace dos::fresh
