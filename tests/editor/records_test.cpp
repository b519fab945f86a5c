// The program's records are declared once (editor/frame/records.h), and the hosts keep exactly
// those bytes beside the machine's state: a global of the program left out of the table would
// stay as it is when a step is rewound, and the program would go on from a state it never had.
// The editor library's own symbol table says which globals the program has; every one of them
// must be a declared record of the same size.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "editor/frame/records.h"
#include "tests/support/support.h"

namespace {

// What the table declares: each record's size by name.
std::map<std::string, uint64_t> declared_sizes() {
    std::map<std::string, uint64_t> sizes;
    for (const editor::RecordGroup& g : editor::kRecordGroups) {
        for (uint16_t i = 0; i < g.count; ++i) {
            sizes[g.records[i]->name] = g.records[i]->size;
        }
    }
    return sizes;
}

// Read-only data (constants, tables of code addresses) is no record; everything else an object
// file holds data in is.
bool writable_section(const std::string& section) {
    if (section.starts_with(".data.rel.ro")) {
        return false;
    }
    for (const char* prefix : {".data", ".bss", ".tdata", ".tbss", "*COM*"}) {
        if (section.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// clang's AddressSanitizer counts the redzone after each global in its symbol's size (GCC's
// does not): there a record's global is its size with at least a byte of redzone, rounded up to
// the redzones' 32-byte grain, and a redzone is at most about a quarter of the global beyond
// its 32 bytes. The exact sizes are held in the other builds.
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MASKPAINT_REDZONES_IN_SYMBOLS 1
#endif
#endif
#ifdef MASKPAINT_REDZONES_IN_SYMBOLS
constexpr bool kRedzonesInSymbols = true;
#else
constexpr bool kRedzonesInSymbols = false;
#endif

bool holds_with_redzone(uint64_t symbol_size, uint64_t declared) {
    return symbol_size % 32 == 0 && symbol_size > declared && symbol_size <= 2 * declared + 64;
}

// The lines of problems found in a symbol table as `objdump -t` prints it for an archive:
// globals in writable sections that are no declared record (or not of its size), and declared
// records the library does not hold exactly once.
std::vector<std::string> undeclared_globals(const std::string& symbol_table,
                                            const std::map<std::string, uint64_t>& declared,
                                            bool redzones = false) {
    // A variable of the program: namespace editor, in a file's anonymous namespace or not.
    static const std::regex kVariable(R"(^_ZN6editor(?:12_GLOBAL__N_1)?(\d+)(\w+)E$)");
    std::vector<std::string> problems;
    std::map<std::string, int> seen;
    std::string member;
    std::istringstream lines(symbol_table);
    std::string line;
    while (std::getline(lines, line)) {
        if (const auto at = line.find(":     file format"); at != std::string::npos) {
            member = line.substr(0, at);
            continue;
        }
        // ADDRESS FLAGS SECTION<tab>SIZE NAME, the flags seven letters, the last O for an
        // object (a variable).
        const auto tab = line.find('\t');
        if (tab == std::string::npos || tab < 26 || line[23] != 'O') {
            continue;
        }
        const std::string section = line.substr(25, tab - 25);
        if (!writable_section(section)) {
            continue;
        }
        std::istringstream right(line.substr(tab + 1));
        std::string size_hex, symbol;
        right >> size_hex >> symbol;
        // A sanitizer's bookkeeping beside each global of the instrumented build (clang's
        // descriptors of the globals are unnamed, which no variable of the source can be).
        if (symbol.starts_with("__odr_asan") || symbol.starts_with("__asan") ||
            symbol.starts_with("__ubsan") || (redzones && symbol.starts_with("__unnamed_"))) {
            continue;
        }
        const uint64_t size = std::stoull(size_hex, nullptr, 16);
        std::smatch m;
        std::string name;
        if (std::regex_match(symbol, m, kVariable) && std::stoul(m[1].str()) == m[2].str().size()) {
            name = m[2].str();
        }
        const auto it = declared.find(name);
        if (it == declared.end()) {
            problems.push_back(member + ": " + symbol + " (" + section +
                               ") is no record declared in editor/frame/records.h");
        } else if (redzones ? !holds_with_redzone(size, it->second) : it->second != size) {
            problems.push_back(member + ": " + name + " holds " + std::to_string(size) +
                               " bytes, its record declares " + std::to_string(it->second));
        } else {
            ++seen[name];
        }
    }
    for (const auto& [name, size] : declared) {
        if (seen[name] != 1) {
            problems.push_back("the record " + name + " is " +
                               (seen[name] == 0 ? "no global of the library"
                                                : "the name of more than one global"));
        }
    }
    return problems;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) {
        s += l + "\n";
    }
    return s;
}

TEST(ProgramRecords, every_global_of_the_program_is_a_declared_record_of_its_size) {
    const auto result =
        testsupport::run_process(MASKPAINT_OBJDUMP, {"-t", MASKPAINT_EDITOR_LIBRARY}, ".");
    ASSERT_EQ(result.exit_code, 0) << MASKPAINT_OBJDUMP << ": " << result.err;
    EXPECT_EQ(joined(undeclared_globals(result.out, declared_sizes(), kRedzonesInSymbols)), "");
}

// The check itself, on symbol tables with one global of each kind planted: only a declared
// record of its size passes, and read-only data and code are no globals.
TEST(ProgramRecords, the_symbol_check_refuses_every_kind_of_undeclared_global) {
    const std::map<std::string, uint64_t> declared = {{"panels", 0x25}};
    const std::string kHeader = "panels.cpp.o:     file format elf64-x86-64\n";
    const std::string kPanels = "0000000000000000 l     O .data._ZN6editor12_GLOBAL__N_16panelsE\t"
                                "0000000000000025 _ZN6editor12_GLOBAL__N_16panelsE\n";
    const struct {
        const char* name;
        std::string planted; // lines of the table after the record's own
        bool refused;
        bool with_record = true;
    } kCases[] = {
        {.name = "nothing more", .planted = "", .refused = false},
        {.name = "a constant table",
         .planted = "0000000000000000 l     O .rodata._ZN6editor12_GLOBAL__N_1L6kTableE\t"
                    "0000000000000010 _ZN6editor12_GLOBAL__N_1L6kTableE\n",
         .refused = false},
        {.name = "a table of handlers",
         .planted = "0000000000000000 g     O .data.rel.ro._ZN6editor9edit_modeE\t"
                    "0000000000000028 _ZN6editor9edit_modeE\n",
         .refused = false},
        {.name = "a function",
         .planted = "0000000000000000 g     F .text._ZN6editor8grcg_offEv\t"
                    "0000000000000010 _ZN6editor8grcg_offEv\n",
         .refused = false},
        {.name = "the sanitizer's indicator beside a global",
         .planted =
             "0000000000000000 l     O .bss\t0000000000000001 __odr_asan._ZN6editor9edit_modeE\n",
         .refused = false},
        {.name = "a zeroed record in a file's own namespace",
         .planted = "0000000000000000 l     O .bss._ZN6editor12_GLOBAL__N_15toolsE\t"
                    "0000000000000004 _ZN6editor12_GLOBAL__N_15toolsE\n",
         .refused = true},
        {.name = "an initialised global of namespace editor",
         .planted = "0000000000000000 g     O .data._ZN6editor5countE\t"
                    "0000000000000002 _ZN6editor5countE\n",
         .refused = true},
        {.name = "a static inside a function",
         .planted = "0000000000000000 l     O .bss._ZZN6editor9draw_lineEsssshE4last\t"
                    "0000000000000002 _ZZN6editor9draw_lineEsssshE4last\n",
         .refused = true},
        {.name = "a global outside namespace editor",
         .planted = "0000000000000000 g     O .bss\t0000000000000004 counter\n",
         .refused = true},
        {.name = "a common block",
         .planted = "0000000000000004       O *COM*\t0000000000000004 scratch\n",
         .refused = true},
        {.name = "a pointer kept with relocations",
         .planted = "0000000000000000 l     O .data.rel.local._ZN6editor12_GLOBAL__N_14hereE\t"
                    "0000000000000008 _ZN6editor12_GLOBAL__N_14hereE\n",
         .refused = true},
        {.name = "the record grown past its declaration",
         .planted = "0000000000000000 l     O .data._ZN6editor12_GLOBAL__N_16panelsE\t"
                    "0000000000000026 _ZN6editor12_GLOBAL__N_16panelsE\n",
         .refused = true,
         .with_record = false},
        {.name = "the record missing", .planted = "", .refused = true, .with_record = false},
        {.name = "the record twice", .planted = kPanels, .refused = true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string table = kHeader + (c.with_record ? kPanels : "") + c.planted;
        EXPECT_EQ(!undeclared_globals(table, declared).empty(), c.refused)
            << joined(undeclared_globals(table, declared));
    }
}

TEST(ProgramRecords, the_declared_records_are_apart_and_named_once) {
    std::set<std::string> names;
    std::vector<std::pair<const uint8_t*, const uint8_t*>> spans;
    for (const editor::RecordGroup& g : editor::kRecordGroups) {
        EXPECT_GT(g.count, 0) << g.subsystem;
        for (uint16_t i = 0; i < g.count; ++i) {
            const editor::ProgramRecord& r = *g.records[i];
            EXPECT_TRUE(names.insert(r.name).second) << r.name << " is declared twice";
            EXPECT_GT(r.size, 0) << r.name;
            const auto* at = static_cast<const uint8_t*>(r.bytes);
            for (const auto& [from, to] : spans) {
                EXPECT_TRUE(at + r.size <= from || at >= to) << r.name << " overlaps a record";
            }
            spans.emplace_back(at, at + r.size);
        }
    }
}

} // namespace
