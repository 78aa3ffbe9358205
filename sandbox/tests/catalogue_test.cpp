/*
 * Pins the language table to literal values, so a change to a row has to be repeated here on
 * purpose. Two tests walk their own list and LANGUAGES by the same index, which makes the order
 * and number of rows part of what is checked. Others fetch chosen rows through find_language, or
 * go over the whole table to check rules that hold between a row's fields. The last test goes from
 * a request to the entry file name chosen for it.
 */
#include "quarn/sandbox/catalogue.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quarn/sandbox/request.hpp"

namespace quarn::sandbox {
namespace {

// The subtraction is valid just for a pointer into LANGUAGES, so callers rule out null first.
std::size_t row_index(const Language* language) { return static_cast<std::size_t>(language - LANGUAGES.data()); }

// Catalogue order and every sample's exact size: a sample that lost its final line break, its tabs or
// a character anywhere changes its length.
TEST(Catalogue, RowsInOrderWithSamplesOfTheStatedSize) {
  struct Row {
    std::string_view id;
    std::size_t sample_bytes;
  };
  const Row rows[] = {
      {"python", 84},     {"javascript", 102}, {"typescript", 137}, {"rust", 252},       {"c", 204},
      {"cpp", 166},       {"java", 255},       {"kotlin", 108},     {"go", 233},         {"php", 112},
      {"bash", 43},       {"ruby", 85},        {"perl", 96},        {"lua", 102},        {"haskell", 161},
      {"swift", 94},      {"dart", 140},       {"julia", 110},      {"elixir", 124},     {"erlang", 210},
      {"r", 172},         {"nim", 160},        {"crystal", 85},     {"ocaml", 171},      {"zig", 581},
      {"smalltalk", 171}, {"postgresql", 228}, {"mysql", 268},      {"mongodb", 186},
  };
  // The loop reads both lists by one index, so a difference in length has to end the test here.
  ASSERT_EQ(std::size(rows), LANGUAGES.size());
  for (std::size_t i = 0; i < LANGUAGES.size(); ++i) {
    const Language& language = LANGUAGES[i];
    SCOPED_TRACE(std::string(rows[i].id));
    EXPECT_EQ(language.id, rows[i].id);
    // The size is in bytes, line breaks included. Python's 84 are 12 for the import and the blank
    // line, 47 for the line that reads the name and 25 for the print line.
    EXPECT_EQ(language.sample.size(), rows[i].sample_bytes);
    // back() needs at least one character, so an empty sample ends the test instead of being
    // reported and passed over.
    ASSERT_FALSE(language.sample.empty());
    EXPECT_EQ(language.sample.back(), '\n');
    // The start is the size less 2, so this needs a sample of two bytes or more; the shortest one
    // expected here has 43.
    EXPECT_NE(language.sample.substr(language.sample.size() - 2), "\n\n") << "ends with exactly one line break";
    EXPECT_EQ(language.sample.find('\r'), std::string_view::npos);
    const bool has_tab = language.sample.find('\t') != std::string_view::npos;
    // The comparison works both ways: go must contain a tab, and a tab in another row fails.
    EXPECT_EQ(has_tab, language.id == "go") << "only the go sample indents with tabs";
    EXPECT_TRUE(language.enabled);
  }
}

TEST(Catalogue, SampleTextsSpotChecks) {
  const Language* php = find_language("php");
  ASSERT_NE(php, nullptr);
  // Only the head and the tail are compared. A change in the middle shows up in the size test if
  // it alters the length.
  EXPECT_TRUE(php->sample.starts_with("<?php\n$name = trim((string) fgets(STDIN));\n"));
  EXPECT_TRUE(php->sample.ends_with("echo \"Hello, {$name}!\\n\";\n"));

  const Language* go = find_language("go");
  ASSERT_NE(go, nullptr);
  EXPECT_NE(go->sample.find("import (\n\t\"bufio\"\n"), std::string_view::npos);
  // The tabs are matched by depth, one before `if` and two before the assignment inside it, so a
  // sample indented with spaces would not be found.
  EXPECT_NE(go->sample.find("\tif name == \"\" {\n\t\tname = \"world\"\n\t}\n"), std::string_view::npos);

  // This sample is compared whole. Indexing the table directly also relies on python being row 0.
  EXPECT_EQ(LANGUAGES[0].sample,
            "import sys\n\nname = sys.stdin.readline().strip() or \"world\"\nprint(f\"Hello, {name}!\")\n");
  EXPECT_EQ(find_language("bash")->sample, "read -r name\necho \"Hello, ${name:-world}!\"\n");
}

TEST(Catalogue, FindLanguageComparesWholeIdsByteForByte) {
  struct Case {
    std::string_view id;
    std::optional<std::size_t> row;  // zero-based
  };
  // The misses are near hits: another case, a space at either end, a longer word, and "ru", which
  // begins both rust and ruby. "r" is an id of its own and must not stop at rust, which comes
  // earlier. The last view states its length, since otherwise it would end at the NUL and equal
  // "r".
  const Case cases[] = {
      {"python", 0}, {"rust", 3},   {"r", 20},          {"mongodb", 28},      {"Python", std::nullopt},
      {" python", std::nullopt},    {"python ", std::nullopt}, {"ru", std::nullopt}, {"", std::nullopt},
      {"rustc", std::nullopt},      {std::string_view("r\0", 2), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id));
    const Language* found = find_language(c.id);
    // This asks whether a row is expected and not whether its number is nonzero, so python at row
    // 0 still counts as a hit.
    if (c.row) {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(row_index(found), *c.row);
    } else {
      EXPECT_EQ(found, nullptr);
    }
  }
}

TEST(Catalogue, SharedExtensionsAndEntriesStillResolveByIdOnly) {
  struct Case {
    std::string_view id;
    std::string_view extension;
    std::string_view entry_file;
    std::string_view editor_mode;
  };
  // postgresql and mysql share extension and entry file and differ in editor mode. javascript and
  // mongodb agree in all three, so nothing but the id tells them apart. The haskell and ocaml rows
  // show that the editor mode need not resemble the id.
  const Case cases[] = {
      {"postgresql", "sql", "main.sql", "pgsql"},
      {"mysql", "sql", "main.sql", "mysql"},
      {"javascript", "js", "main.js", "javascript"},
      {"mongodb", "js", "main.js", "javascript"},
      {"java", "java", "Main.java", "java"},
      {"haskell", "hs", "main.hs", "plaintext"},
      {"ocaml", "ml", "main.ml", "fsharp"},
      {"elixir", "exs", "main.exs", "elixir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id));
    const Language* language = find_language(c.id);
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(language->id, c.id);
    EXPECT_EQ(language->extension, c.extension);
    EXPECT_EQ(language->entry_file, c.entry_file);
    EXPECT_EQ(language->editor_mode, c.editor_mode);
  }
}

TEST(Catalogue, IdsAreUniqueLowerCaseAscii) {
  std::set<std::string_view> seen;
  for (const Language& language : LANGUAGES) {
    // insert reports false in `second` when the id is already in the set, which is how a duplicate
    // is noticed.
    EXPECT_TRUE(seen.insert(language.id).second) << language.id;
    // Digits and signs are refused as well as capitals, so a name like c++ has to be spelt in
    // letters, as cpp is.
    for (char c : language.id) EXPECT_TRUE(c >= 'a' && c <= 'z') << language.id;
    // Every default entry carries the row's own extension, so a request without entry can pass.
    EXPECT_TRUE(language.entry_file.ends_with("." + std::string(language.extension))) << language.id;
  }
}

TEST(Catalogue, LimitSetsPerRow) {
  struct Case {
    std::string_view id;
    Limits compile;
    Limits run;
  };
  // Languages that build a program pair a larger build set with SCRIPT_LIMITS for the run, as rust
  // does. kotlin has separate sets too, but its run stays on JVM_LIMITS.
  const Case cases[] = {
      {"python", SCRIPT_LIMITS, SCRIPT_LIMITS},        {"javascript", NODE_LIMITS, NODE_LIMITS},
      {"typescript", NODE_LIMITS, NODE_LIMITS},        {"rust", BUILD_LIMITS, SCRIPT_LIMITS},
      {"c", BUILD_LIMITS, SCRIPT_LIMITS},              {"cpp", BUILD_LIMITS, SCRIPT_LIMITS},
      {"java", JVM_LIMITS, JVM_LIMITS},                {"kotlin", KOTLIN_BUILD_LIMITS, JVM_LIMITS},
      {"go", BUILD_LIMITS, SCRIPT_LIMITS},             {"php", SCRIPT_LIMITS, SCRIPT_LIMITS},
      {"bash", SCRIPT_LIMITS, SCRIPT_LIMITS},          {"ruby", SCRIPT_LIMITS, SCRIPT_LIMITS},
      {"perl", SCRIPT_LIMITS, SCRIPT_LIMITS},          {"lua", SCRIPT_LIMITS, SCRIPT_LIMITS},
      {"haskell", BUILD_LIMITS, SCRIPT_LIMITS},        {"swift", BUILD_LIMITS, SCRIPT_LIMITS},
      {"dart", RUNTIME_LIMITS, RUNTIME_LIMITS},        {"julia", RUNTIME_LIMITS, RUNTIME_LIMITS},
      {"elixir", RUNTIME_LIMITS, RUNTIME_LIMITS},      {"erlang", RUNTIME_LIMITS, RUNTIME_LIMITS},
      {"r", RUNTIME_LIMITS, RUNTIME_LIMITS},           {"nim", BUILD_LIMITS, SCRIPT_LIMITS},
      {"crystal", BUILD_LIMITS, SCRIPT_LIMITS},        {"ocaml", SCRIPT_LIMITS, SCRIPT_LIMITS},
      {"zig", BUILD_LIMITS, SCRIPT_LIMITS},            {"smalltalk", SCRIPT_LIMITS, SCRIPT_LIMITS},
      {"postgresql", DATABASE_LIMITS, DATABASE_LIMITS}, {"mysql", DATABASE_LIMITS, DATABASE_LIMITS},
      {"mongodb", DATABASE_LIMITS, DATABASE_LIMITS},
  };
  ASSERT_EQ(std::size(cases), LANGUAGES.size());
  for (std::size_t i = 0; i < LANGUAGES.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].id));
    EXPECT_EQ(LANGUAGES[i].id, cases[i].id);
    EXPECT_EQ(LANGUAGES[i].compile_limits, cases[i].compile);
    EXPECT_EQ(LANGUAGES[i].run_limits, cases[i].run);
    // A row without a compile step must repeat its run limits in the compile field. The reverse is
    // not required: java has a compile command and still uses JVM_LIMITS for both.
    if (!LANGUAGES[i].compile_command) {
      EXPECT_EQ(LANGUAGES[i].compile_limits, LANGUAGES[i].run_limits);
    }
    // The output limit is 1 MiB for both steps in every row, whichever limit set the row uses.
    EXPECT_EQ(LANGUAGES[i].run_limits.output_limit_bytes, 1048576u);
    EXPECT_EQ(LANGUAGES[i].compile_limits.output_limit_bytes, 1048576u);
  }
  // The rust build gets a minute of wall-clock time, the program ten seconds.
  EXPECT_EQ(find_language("rust")->compile_limits.time_limit_secs, 60u);
  EXPECT_EQ(find_language("rust")->run_limits.time_limit_secs, 10u);
  // In binary units these are 1.5 GiB of memory for the kotlin build and 16 GiB of address space
  // for node.
  EXPECT_EQ(KOTLIN_BUILD_LIMITS.memory_bytes, 1610612736u);
  EXPECT_EQ(NODE_LIMITS.address_space_bytes, 17179869184u);
}

TEST(Catalogue, CommandTemplatesAndToolchains) {
  struct Case {
    std::string_view id;
    std::string_view toolchain;
    std::string_view run_program;
    // An empty value means that the row must have no compile command at all.
    std::optional<std::string_view> compile_program;
  };
  const Case cases[] = {
      {"python", "python3", "python3", std::nullopt},
      {"rust", "rustc", "./program", "rustc"},
      {"java", "javac", "java", "javac"},
      {"kotlin", "kotlinc", "java", "kotlinc"},
      {"erlang", "escript", "escript", std::nullopt},
      {"r", "Rscript", "Rscript", std::nullopt},
      {"zig", "zig", "./program", "zig"},
      {"smalltalk", "gst", "gst", std::nullopt},
      {"postgresql", "psql", "/opt/quarn/run-psql", std::nullopt},
      {"mysql", "mysqld", "/opt/quarn/run-mysql", std::nullopt},
      {"mongodb", "mongod", "/opt/quarn/run-mongo", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id));
    const Language* language = find_language(c.id);
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(language->toolchain, c.toolchain);
    // front() on an empty command is undefined, so this check has to stop the test.
    ASSERT_FALSE(language->run_command.empty());
    EXPECT_EQ(language->run_command.front(), c.run_program);
    // Both sides must agree on whether there is a compile step before either is dereferenced
    // below.
    ASSERT_EQ(language->compile_command.has_value(), c.compile_program.has_value());
    if (c.compile_program) {
      EXPECT_EQ(language->compile_command->front(), *c.compile_program);
    }
  }

  const Language* java = find_language("java");
  // The java launcher takes a class name and javac a file name, hence the two different
  // placeholders.
  EXPECT_EQ(java->run_command.back(), "{stem}");
  EXPECT_EQ(java->compile_command->back(), "{entry}");
  const Language* c = find_language("c");
  // The copy into a vector lets the whole command be compared at once, order included. -lm stands
  // after the source because a linker may search a library just for symbols that are already
  // wanted.
  EXPECT_EQ(std::vector<std::string_view>(c->compile_command->begin(), c->compile_command->end()),
            (std::vector<std::string_view>{"gcc", "-std=c17", "-O2", "-Wall", "-o", "program", "{entry}", "-lm"}));
  const Language* zig = find_language("zig");
  EXPECT_EQ(zig->compile_command->size(), 10u);
  EXPECT_EQ((*zig->compile_command)[2], "{entry}");

  // Rows that compile run what the compile step wrote; the interpreted rows pass the entry.
  for (const Language& language : LANGUAGES) {
    SCOPED_TRACE(std::string(language.id));
    if (language.compile_command) {
      // The entry may stand anywhere in a compile command, since c has -lm after it. In the
      // interpreted rows it must be the last argument.
      const bool has_entry = std::find(language.compile_command->begin(), language.compile_command->end(),
                                       "{entry}") != language.compile_command->end();
      EXPECT_TRUE(has_entry);
    } else {
      EXPECT_EQ(language.run_command.back(), "{entry}");
    }
  }
}

TEST(Catalogue, EnvironmentPairsInOrder) {
  const Language* go = find_language("go");
  // The size is asserted first because index 6 is read below; the first and last pairs then pin
  // both ends of the list.
  ASSERT_EQ(go->env.size(), 7u);
  EXPECT_EQ(go->env[0].name, "GOCACHE");
  EXPECT_EQ(go->env[0].value, "/work/.gocache");
  EXPECT_EQ(go->env[6].name, "GOMAXPROCS");
  EXPECT_EQ(go->env[6].value, "4");
  const Language* python = find_language("python");
  ASSERT_EQ(python->env.size(), 3u);
  EXPECT_EQ(python->env[0].name, "PYTHONIOENCODING");
  EXPECT_EQ(python->env[2].name, "PYTHONNOUSERSITE");
  // -Xmx1g caps the Java heap at 1 GiB, below the 1.5 GiB of KOTLIN_BUILD_LIMITS.
  EXPECT_EQ(find_language("kotlin")->env[0].value, "-Xmx1g -XX:+UseSerialGC -XX:TieredStopAtLevel=1");
  EXPECT_EQ(find_language("postgresql")->env[0].value, "/work/.pg");
  EXPECT_TRUE(find_language("c")->env.empty());
  EXPECT_EQ(find_language("lua")->image, "velmarq/lua:5.4");
}

TEST(Catalogue, LanguageServers) {
  struct Case {
    std::string_view id;
    std::optional<std::string_view> server;
    std::uint64_t memory_bytes;
    std::size_t config_files;
  };
  // c and cpp use the same server with different memory, 768 MiB and 1 GiB, so the limit belongs
  // to the row and not to the server's name. bash has a server but no configuration file.
  const Case cases[] = {
      {"python", "pyright", 805306368, 1},
      {"rust", "rust-analyzer", 2147483648, 1},
      {"c", "clangd", 805306368, 1},
      {"cpp", "clangd", 1073741824, 1},
      {"kotlin", "kotlin-language-server", 1610612736, 1},
      {"go", "gopls", 1073741824, 1},
      {"bash", "bash-language-server", 536870912, 0},
      {"java", std::nullopt, 0, 0},
      {"javascript", std::nullopt, 0, 0},
      {"mongodb", std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id));
    const Language* language = find_language(c.id);
    ASSERT_EQ(language->language_server.has_value(), c.server.has_value());
    // Rows without a server end here, so the zeros in their cases are never compared.
    if (!c.server) continue;
    const LanguageServer& server = *language->language_server;
    EXPECT_EQ(server.name, *c.server);
    EXPECT_EQ(server.memory_bytes, c.memory_bytes);
    EXPECT_EQ(server.config_files.size(), c.config_files);
    // The options are passed on as text, but they must be JSON text.
    EXPECT_TRUE(nlohmann::json::accept(server.options)) << server.options;
    for (const ConfigFile& file : server.config_files) {
      // Contents must end in exactly one line break, which also rules out an empty file.
      EXPECT_TRUE(file.contents.ends_with("\n") && !file.contents.ends_with("\n\n")) << file.name;
    }
  }
  std::size_t with_server = 0;
  // Each flag adds 0 or 1. The cases above already name seven rows with a server, so a total of 7
  // means that no other row has one.
  for (const Language& language : LANGUAGES) with_server += language.language_server.has_value();
  EXPECT_EQ(with_server, 7u);
  EXPECT_EQ(find_language("go")->language_server->options, R"({"completeUnimported":true,"staticcheck":false})");
  EXPECT_EQ(find_language("go")->language_server->config_files[0].contents, "module quarn\n\ngo 1.25\n");
  EXPECT_EQ(find_language("python")->language_server->options, "{}");
  EXPECT_EQ(find_language("c")->language_server->config_files[0].contents, "-std=c17\n-Wall\n");
  EXPECT_EQ(find_language("cpp")->language_server->config_files[0].contents, "-std=c++20\n-Wall\n");
}

TEST(Catalogue, EntryFileForRequest) {
  struct Case {
    std::string_view label;
    std::string language;
    // No entry and an empty entry are different requests: the first gets the language's default,
    // the second stays empty.
    std::optional<std::string> entry;
    std::string expected;
  };
  // A given entry wins without being compared with the language, so c keeps src/app.py. Without
  // one, an unknown language has no default and the result is empty, not an error.
  const Case cases[] = {
      {"default of java keeps its capital", "java", std::nullopt, "Main.java"},
      {"default of python", "python", std::nullopt, "main.py"},
      {"entry in a folder is returned unchanged", "c", "src/app.py", "src/app.py"},
      {"empty entry is still an entry", "python", "", ""},
      {"unknown language without entry", "cobol", std::nullopt, ""},
      {"unknown language with entry", "cobol", "x.cob", "x.cob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label));
    ExecutionRequest request{c.language, {}, "", c.entry};
    EXPECT_EQ(entry_file_for(request), c.expected);
  }
}

}  // namespace
}  // namespace quarn::sandbox
