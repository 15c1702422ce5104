// DOS file-name rules: valid 8.3 names, the short aliases of host names that
// are not, and the FCB-style wildcard match of directory searches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dos {

// The name in upper case (ASCII letters only; other bytes unchanged).
std::string dos_upper(std::string_view name);
// A host name the drives do not show: one that begins with a dot (the
// host's hidden files, "." and ".." among them). Such an entry is neither
// listed nor reached by any name, alias or link; a DOS path's "." and ".."
// are navigation, applied before any name is looked up.
bool dos_hidden_name(std::string_view host_name);
// 1..8 name characters, optionally a dot and 1..3 more; any letter case.
bool dos_name_valid(std::string_view name);
bool dos_has_wildcards(std::string_view name);
// The DOS name a host name asks for, a function of the name alone: a valid
// 8.3 name is its own DOS name in upper case; any other name gets its alias
// number 1 (see dos_alias).
std::string dos_wanted_name(std::string_view host_name);
// Alias number `n` (1, 2, ...) of a host name, made from the name alone: its
// first two alias characters (upper case, blanks and dots dropped, what a
// DOS name cannot hold as '_'), four characters 0-9/A-Z of a hash of the
// whole host name, "~n", and the first three alias characters of its last
// extension: "long file name.txt" gives "LO" + hash + "~1.TXT". Numbers of
// two digits or more take hash characters away.
std::string dos_alias(std::string_view host_name, int n);
// The DOS names of a directory's entries, given in order of precedence: an
// entry whose DOS name another one before it already holds takes the next
// free one of its aliases. `kept[i]` (may be empty, or "") is the name entry
// i was given before; it keeps it when no entry before it holds it. The
// caller puts entries that keep a name first, then the older entries, so a
// name does not depend on siblings that come later.
std::vector<std::string> dos_short_names(const std::vector<std::string>& host_names,
                                         const std::vector<std::string>& kept = {});
// DOS wildcard match: both sides as 11-character name/extension fields, '*'
// filling the rest of its field with '?', '?' matching any character.
bool dos_wildcard_match(std::string_view pattern, std::string_view dos_name);

}  // namespace dos
