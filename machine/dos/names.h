// DOS names: short names for host entries, the parsing of typed names,
// device names and wildcard templates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dos::names {

// The short names of a folder's host entries, one per host name in the order
// given (the caller passes them sorted, so clashes number the same on every
// host). The result may be a name DOS cannot open ("A.B.C", "FOO[1].TXT"):
// check it with valid_name().
std::vector<std::string> short_names(const std::vector<std::string>& host_names);

// A name DOS can open: 1-8 name characters, optionally a dot and 1-3
// extension characters, all of them allowed in DOS file names.
bool valid_name(std::string_view name);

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
