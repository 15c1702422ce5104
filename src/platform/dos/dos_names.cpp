/*
 * Turns host file names into DOS 8.3 names and matches DOS names against wildcard patterns, from
 * its arguments alone with no state kept between calls. A host name that already fits 8.3 is only
 * upper-cased; another gets an alias built from its first characters, a hash of the whole name and
 * a "~n" tail. The directory-wide assignment starts from those wanted names and raises n until
 * each is unique. Matching compares both sides in a blank-padded form of fixed width.
 */
#include "platform/dos/dos_names.h"

#include <algorithm>
#include <cstdint>
#include <set>

namespace dos {

namespace {

constexpr size_t kBaseLen = 8;
constexpr size_t kExtLen = 3;
// Name characters and hash characters an alias starts with.
constexpr size_t kAliasPrefixLen = 2;
constexpr size_t kAliasHashLen = 4;

// ASCII only, whatever the locale: bytes of a multibyte character pass unchanged, and name_char()
// then rejects them.
char upper_char(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Characters a DOS name may hold besides letters and digits.
bool name_char(char c) {
    c = upper_char(c);
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // The string_view leaves out the literal's closing NUL, which a loop over the bare array would
    // accept as a name character.
    for (char s : std::string_view("!#$%&'()-@^_`{}~")) {
        if (c == s)
            return true;
    }
    return false;
}

bool field_valid(std::string_view field, size_t max_len) {
    if (field.empty() || field.size() > max_len)
        return false;
    for (char c : field) {
        if (!name_char(c))
            return false;
    }
    return true;
}

// A host name part as alias characters: upper case, blanks and dots dropped,
// anything a DOS name cannot hold replaced by '_'.
std::string alias_field(std::string_view part, size_t max_len) {
    std::string out;
    for (char c : part) {
        if (out.size() == max_len)
            break;
        if (c == ' ' || c == '.')
            continue;
        out += name_char(c) ? upper_char(c) : '_';
    }
    return out;
}

// Splits a name into its 11-character FCB form, '*' filling with '?'.
std::string fcb_form(std::string_view name) {
    std::string out(kBaseLen + kExtLen, ' ');
    // Splitting at the dot would leave the base of these two names blank, so they are placed whole
    // in the base field.
    if (name == "." || name == "..") {
        out.replace(0, name.size(), name);
        return out;
    }
    size_t dot = name.find('.');
    std::string_view fields[2] = {name.substr(0, dot), dot == std::string_view::npos
                                                           ? std::string_view()
                                                           : name.substr(dot + 1)};
    const size_t starts[2] = {0, kBaseLen};
    const size_t lens[2] = {kBaseLen, kExtLen};
    for (int f = 0; f < 2; ++f) {
        for (size_t i = 0; i < lens[f] && i < fields[f].size(); ++i) {
            if (fields[f][i] == '*') {
                for (size_t j = i; j < lens[f]; ++j)
                    out[starts[f] + j] = '?';
                break;
            }
            out[starts[f] + i] = upper_char(fields[f][i]);
        }
    }
    return out;
}

}  // namespace

std::string dos_upper(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        c = upper_char(c);
    return out;
}

bool dos_hidden_name(std::string_view host_name) {
    return !host_name.empty() && host_name[0] == '.';
}

// The split is at the first dot, and a dot is no name character, so "A.B.C" fails on its extension
// "B.C"; "A." and ".A" fail on an empty field.
bool dos_name_valid(std::string_view name) {
    size_t dot = name.find('.');
    if (dot == std::string_view::npos)
        return field_valid(name, kBaseLen);
    return field_valid(name.substr(0, dot), kBaseLen) && field_valid(name.substr(dot + 1), kExtLen);
}

bool dos_has_wildcards(std::string_view name) {
    return name.find_first_of("*?") != std::string_view::npos;
}

std::string dos_wanted_name(std::string_view host_name) {
    return dos_name_valid(host_name) ? dos_upper(host_name) : dos_alias(host_name, 1);
}

std::string dos_alias(std::string_view host_name, int n) {
    // FNV-1a over the exact bytes of the host name.
    uint32_t hash = 2166136261u;
    for (char c : host_name) {
        // The cast keeps the hash the same whether plain char is signed or not.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    std::string hash_text(kAliasHashLen, '0');
    // Keeps the low four base-36 digits, filled from the right.
    for (size_t i = kAliasHashLen; i-- > 0; hash /= 36)
        hash_text[i] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[hash % 36];

    std::string_view name = host_name;
    while (!name.empty() && name.front() == '.')
        name.remove_prefix(1);
    const size_t dot = name.rfind('.');
    std::string prefix = alias_field(name.substr(0, dot), kAliasPrefixLen);
    if (prefix.empty())
        prefix = "_";
    const std::string ext =
        dot == std::string_view::npos ? std::string() : alias_field(name.substr(dot + 1), kExtLen);
    const std::string tail = "~" + std::to_string(n);
    // Tails "~1" to "~9" leave room for all six characters of prefix and hash; "~10" leaves five,
    // so the last hash digit goes.
    std::string base =
        (prefix + hash_text).substr(0, kBaseLen - std::min(tail.size(), kBaseLen - 1));
    std::string alias = base + tail;
    return ext.empty() ? alias : alias + "." + ext;
}

std::vector<std::string> dos_short_names(const std::vector<std::string>& host_names,
                                         const std::vector<std::string>& kept) {
    std::vector<std::string> out(host_names.size());
    std::set<std::string> taken;
    // Kept names, paired by index, are all reserved before any new one is chosen, so a newcomer
    // cannot take one. If two are equal, the earlier entry keeps it.
    for (size_t i = 0; i < host_names.size(); ++i) {
        if (i < kept.size() && !kept[i].empty() && taken.insert(kept[i]).second)
            out[i] = kept[i];
    }
    for (size_t i = 0; i < host_names.size(); ++i) {
        if (!out[i].empty())
            continue;
        std::string name = dos_wanted_name(host_names[i]);
        const bool valid = dos_name_valid(host_names[i]);
        // A valid name first asked for itself, so its aliases start at ~1; the others already
        // asked for ~1 and go on with ~2.
        for (int n = valid ? 1 : 2; !taken.insert(name).second; ++n)
            name = dos_alias(host_names[i], n);
        out[i] = name;
    }
    return out;
}

bool dos_wildcard_match(std::string_view pattern, std::string_view dos_name) {
    std::string p = fcb_form(pattern);
    std::string n = fcb_form(dos_name);
    for (size_t i = 0; i < p.size(); ++i) {
        // A '?' also matches padding, so "A?" finds "A".
        if (p[i] != '?' && p[i] != n[i])
            return false;
    }
    return true;
}

}  // namespace dos
