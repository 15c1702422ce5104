// DOS file-name rules: valid 8.3 names, the short aliases of host names that
// are not, and the FCB-style wildcard match of directory searches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pc {

// The name in upper case (ASCII letters only; other bytes unchanged).
std::string dos_upper(std::string_view name);
// 1..8 name characters, optionally a dot and 1..3 more; any letter case.
bool dos_name_valid(std::string_view name);
bool dos_has_wildcards(std::string_view name);
// The DOS names of a directory's entries. `host_names` is sorted in byte order
// (without "." and ".."); the result is in the same order. Valid 8.3 names
// keep their upper-case form (the first of several that differ only in case
// wins); every other name gets an alias NAME~n.EXT, numbered in name order.
std::vector<std::string> dos_short_names(const std::vector<std::string>& host_names);
// DOS wildcard match: both sides as 11-character name/extension fields, '*'
// filling the rest of its field with '?', '?' matching any character.
bool dos_wildcard_match(std::string_view pattern, std::string_view dos_name);

}  // namespace pc
