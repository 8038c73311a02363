// DOS names: short names for host entries, the parsing of typed names,
// device names and wildcard templates.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dos::names {

// DOSBox's short names of one folder's host entries, given in the order the
// host lists them (readdir order): one name per entry, upper case, never
// equal (case-insensitively) to another's, real BASE~N names kept and their
// numbers skipped. Linear in the count. A result may be a name DOS cannot
// open: check it with valid_name(). A name DOSBox would keep with a second
// dot (VELTRA.3.0), which it lists but cannot open, is numbered instead
// (VELTRA~1.0) with a number no other entry holds.
//
// As DOSBox, a real BASE~N name keeps its name unless an entry listed
// before it was already given that name (then it is numbered as any clash);
// a number DOSBox would give twice is passed over.
std::vector<std::string> short_names(const std::vector<std::string>& host_names);

// The short name an entry new to a folder gets, beside the names its
// entries have now (taken: true for an upper-case DOS name in use).
std::string short_name_beside(std::string_view host_name,
                              const std::function<bool(std::string_view)>& taken);

// A name DOS can open: 1-8 name characters, optionally a dot and 1-3
// extension characters, all of them allowed in DOS file names.
bool valid_name(std::string_view name);

// Whether DOSBox lists a host name as it stands although it opens neither it
// nor anything below it (more than one dot: Veltra.3.0). The machine gives
// such an entry a number of its own, which DOSBox does not know.
bool emulator_cannot_open(std::string_view host_name);

// CON, NUL, PRN, AUX, COM1-4, LPT1-3, with any extension (case ignored).
bool is_device_name(std::string_view name);

// A path element as DOS reads it: upper-cased, the name cut to 8 and the
// extension to 3 characters, a trailing dot dropped. Empty when DOS would
// refuse it (a second dot, a forbidden character, no name). With
// wildcards, '?' and '*' are accepted.
std::string parse_element(std::string_view element, bool wildcards = false);

// DOS wildcard match of an 8.3 name against a pattern.
bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace dos::names
