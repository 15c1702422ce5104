// Every piece of state a host module keeps for the run is registered for
// state_reset_all() where it is declared, so that a new global cannot be
// left out of the fresh start of every test machine. The check reads the
// writable data symbols of the host modules' objects (nm) and looks, in the
// same object, for a ResetFresh or ResetWith that names each.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

std::string trim(const std::string& s) {
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// Sections written at run time; .data.rel.ro is read-only once relocated.
bool writable(const std::string& section) {
    static const std::regex kWritable(R"(\.t?(data|bss)(\..*)?)");
    return std::regex_match(section, kWritable) && section.rfind(".data.rel.ro", 0) != 0;
}

// What the compiler adds: guards of initialisations, the personality
// routine's pointer, and names reserved to it (the sanitizer's "__odr_asan.X").
bool compilers_own(const std::string& name) {
    return name.rfind("guard variable for ", 0) == 0 || name.rfind("DW.ref.", 0) == 0 ||
           name.rfind("__", 0) == 0;
}

// The template arguments of a demangled name, split at the top level.
std::vector<std::string> arguments(const std::string& list) {
    std::vector<std::string> out;
    int depth = 0;
    std::string arg;
    for (char c : list) {
        if (c == '<' || c == '(')
            ++depth;
        if (c == '>' || c == ')')
            --depth;
        if (c == ',' && depth == 0) {
            out.push_back(trim(arg));
            arg.clear();
        } else {
            arg.push_back(c);
        }
    }
    out.push_back(trim(arg));
    return out;
}

// From `nm -C --defined-only -f sysv` of one object: the writable data
// symbols no registration in it names.
std::vector<std::string> unregistered_state(const std::string& nm_output) {
    static const std::regex kRegistration(R"((ResetFresh|ResetWith)<(.*)>::entry)");
    std::vector<std::string> state;
    std::set<std::string> named;
    size_t at = 0;
    while (at < nm_output.size()) {
        size_t end = nm_output.find('\n', at);
        if (end == std::string::npos)
            end = nm_output.size();
        const std::string line = nm_output.substr(at, end - at);
        at = end + 1;
        std::vector<std::string> fields;
        for (size_t from = 0;;) {
            const size_t bar = line.find('|', from);
            fields.push_back(trim(line.substr(from, bar - from)));
            if (bar == std::string::npos)
                break;
            from = bar + 1;
        }
        if (fields.size() < 7 || !writable(fields[6]))
            continue;
        const std::string& name = fields[0];
        std::smatch m;
        if (std::regex_match(name, m, kRegistration)) {
            std::vector<std::string> args = arguments(m[2]);
            if (m[1] == "ResetWith")
                args.erase(args.begin());  // the function
            named.insert(args.begin(), args.end());
        } else if (!compilers_own(name)) {
            state.push_back(name);
        }
    }
    std::vector<std::string> missing;
    for (const std::string& s : state) {
        if (named.count(s) == 0)
            missing.push_back(s);
    }
    return missing;
}

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

TEST(StateRegistry, FindsStateThatNoRegistrationNames) {
    const std::string nm =
        "Name                  Value   Class Type   Size  Line  Section\n"
        "\n"
        "host_config          |0000|   B  |OBJECT|0010|     |.bss\n"
        "call_state           |0010|   B  |OBJECT|0010|     |.bss\n"
        "(anonymous namespace)::depth|0000|   d  |OBJECT|0004|     |.data\n"
        "(anonymous namespace)::stack|0008|   d  |OBJECT|0040|     |.data\n"
        "tick()::count        |0020|   b  |OBJECT|0004|     |.bss\n"
        "(anonymous namespace)::kMenu|0000|   d  |OBJECT|0020|     |.data.rel.ro.local\n"
        "kTitle               |0000|   R  |OBJECT|0008|     |.rodata\n"
        "guard variable for ResetFresh<host_config>::entry|0000| u |OBJECT|0008| "
        "|.bss._ZGVN10ResetFresh\n"
        "ResetFresh<host_config>::entry|0000| u |OBJECT|0010| |.bss._ZN10ResetFresh\n"
        "ResetWith<&(scr_reset()), (anonymous namespace)::depth>::entry|0030| b |OBJECT|0010| "
        "|.bss\n"
        "DW.ref.__gxx_personality_v0|0000| V |OBJECT|0008| |.data.rel.local.DW.ref\n"
        "__odr_asan.call_state|0040|   B  |OBJECT|0001|     |.bss\n"
        "scr_reset()          |0000|   T  |  FUNC|0040|     |.text\n";
    EXPECT_EQ(
        unregistered_state(nm),
        (std::vector<std::string>{"call_state", "(anonymous namespace)::stack", "tick()::count"}));
}

TEST(StateRegistry, EveryHostModuleGlobalIsRegistered) {
    std::ifstream list(KV_CORE_OBJECTS);
    ASSERT_TRUE(list) << KV_CORE_OBJECTS;
    // Every folder of src/ but the platform holds host modules.
    static const std::regex kHostObject(R"(.*/src/([^/]+)/.+\.o)");
    std::string command = "nm -C --defined-only -f sysv";
    int objects = 0;
    std::string object;
    while (std::getline(list, object)) {
        std::smatch m;
        if (std::regex_match(object, m, kHostObject) && m[1] != "platform") {
            command += " '" + object + "'";
            ++objects;
        }
    }
    ASSERT_GT(objects, 50);
    // One table per object, each after a "Symbols from OBJECT:" line.
    const std::string nm = run(command + " 2>&1");
    const std::string kFrom = "\nSymbols from ";
    int tables = 0;
    for (size_t at = nm.find(kFrom); at != std::string::npos; ++tables) {
        const size_t name_at = at + kFrom.size();
        const size_t next = nm.find(kFrom, name_at);
        const std::string table = nm.substr(name_at, next - name_at);
        const std::string name = table.substr(0, table.find(":\n"));
        if (name.find("/config/records.cpp.o") != std::string::npos) {
            EXPECT_NE(table.find("\nhost_config "), std::string::npos) << table;
        }
        for (const std::string& state : unregistered_state(table))
            ADD_FAILURE() << name << ": " << state
                          << " lasts for the run but is not registered for state_reset_all() "
                             "(platform/state_reset.h)";
        at = next;
    }
    EXPECT_EQ(tables, objects) << nm.substr(0, 2000);
}

}  // namespace
