/*
 * Holds the table of languages a request can name, with the commands, environment, limits and
 * sample program of each, and looks entries up by id. The arrays and texts above the table have
 * static storage, and the entries are built from them, so a language's data is spread over several
 * constants that must be changed together. Commands are kept as separate arguments with the
 * placeholders {entry} and {stem} still in them; nothing here fills them in. find_language scans
 * the table, and entry_file_for uses it to supply the default when a request names no entry file.
 */
#include "quarn/sandbox/catalogue.hpp"

#include "quarn/sandbox/request.hpp"

namespace quarn::sandbox {
namespace {

// Command templates and environment pairs.
constexpr std::string_view PYTHON_RUN[] = {"python3", "-B", "{entry}"};
// Fixes the encoding of the standard streams whatever the locale is, sends output on at once
// instead of holding it in a buffer, and keeps packages from a user's home directory off the
// import path.
constexpr EnvPair PYTHON_ENV[] = {{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUNBUFFERED", "1"}, {"PYTHONNOUSERSITE", "1"}};
// Node reads its own options only before the script name; anything after {entry} would go to the
// program as an argument. The first option caps V8's old generation at 256 MB.
constexpr std::string_view JAVASCRIPT_RUN[] = {"node", "--max-old-space-size=256", "--no-warnings", "{entry}"};
// There is no compile step: Node strips the type annotations and runs what is left. Types are
// therefore not checked, and a type error alone does not stop a run.
constexpr std::string_view TYPESCRIPT_RUN[] = {"node", "--max-old-space-size=256", "--no-warnings", "{entry}"};
// Runs the file that RUST_COMPILE writes through "-o program"; the two names must stay the same.
// The "./" is needed because a bare name would be searched for in PATH.
constexpr std::string_view RUST_RUN[] = {"./program"};
// Calls rustc directly, without Cargo, so there is no manifest for the build. The edition has to
// be given here because rustc otherwise falls back to 2015.
constexpr std::string_view RUST_COMPILE[] = {"rustc", "--edition", "2021", "-O", "-o", "program", "{entry}"};
constexpr std::string_view C_RUN[] = {"./program"};
// The -lm stands after {entry} on purpose: the linker takes its inputs in order, and a library
// named before the source that needs it can be passed over, leaving functions such as sqrt
// unresolved.
constexpr std::string_view C_COMPILE[] = {"gcc", "-std=c17", "-O2", "-Wall", "-o", "program", "{entry}", "-lm"};
constexpr std::string_view CPP_RUN[] = {"./program"};
// Unlike the C command this needs no -lm, since g++ links the math library by itself.
constexpr std::string_view CPP_COMPILE[] = {"g++", "-std=c++20", "-O2", "-Wall", "-o", "program", "{entry}"};
// The java launcher takes a class name, not a file name, hence {stem} instead of {entry}:
// Main.java is run as Main. JVM options must come before the class name. They cap the heap at 256
// MB, give each thread a 4 MB stack for deep recursion, use the single-threaded collector and stop
// at the quick first-tier compiler, which favours short runs over peak speed.
constexpr std::string_view JAVA_RUN[] = {"java", "-Xmx256m", "-Xss4m", "-XX:+UseSerialGC", "-XX:TieredStopAtLevel=1", "-Xshare:auto", "{stem}"};
// The -J prefix hands an option to the JVM that runs javac; without it javac would try to read the
// option as its own. The class files land next to their sources, as no -d is given.
constexpr std::string_view JAVA_COMPILE[] = {"javac", "-J-Xmx256m", "-J-XX:+UseSerialGC", "-J-XX:TieredStopAtLevel=1", "{entry}"};
// Starts the jar that KOTLIN_COMPILE writes, so the name program.jar has to match there. With -jar
// the main class comes from the jar's manifest, which is why no class name or {stem} appears.
constexpr std::string_view KOTLIN_RUN[] = {"java", "-Xmx256m", "-Xss4m", "-XX:+UseSerialGC", "-XX:TieredStopAtLevel=1", "-jar", "program.jar"};
// The -include-runtime option packs the Kotlin standard library into the jar. Without it the plain
// java command in KOTLIN_RUN would not find the kotlin classes.
constexpr std::string_view KOTLIN_COMPILE[] = {"kotlinc", "-nowarn", "-include-runtime", "-d", "program.jar", "{entry}"};
// JAVA_OPTS is read by the kotlinc start script, not by java itself. The compiler thus gets a 1 GB
// heap while the finished program keeps the 256 MB from KOTLIN_RUN.
constexpr EnvPair KOTLIN_ENV[] = {{"JAVA_OPTS", "-Xmx1g -XX:+UseSerialGC -XX:TieredStopAtLevel=1"}, {"JAVA_HOME", "/usr/lib/jvm/java-21-openjdk-amd64"}};
constexpr std::string_view GO_RUN[] = {"./program"};
// Naming a file instead of a directory makes go build a package from just the files listed.
constexpr std::string_view GO_COMPILE[] = {"go", "build", "-o", "program", "{entry}"};
// Makes the build self-contained: GOPROXY=off forbids module downloads, GOTOOLCHAIN=local stops go
// from fetching another toolchain to suit a go.mod, and CGO_ENABLED=0 builds without a C compiler.
// The cache and module directories are placed under /work, and go requires both paths to be
// absolute. GOMAXPROCS bounds the threads running Go code at once, in the go tool itself as well
// as in a program that inherits it.
constexpr EnvPair GO_ENV[] = {{"GOCACHE", "/work/.gocache"}, {"GOPATH", "/work/.gopath"}, {"GOFLAGS", "-mod=mod"}, {"GOPROXY", "off"}, {"GOTOOLCHAIN", "local"}, {"CGO_ENABLED", "0"}, {"GOMAXPROCS", "4"}};
// The -n option ignores any php.ini, so settings come from this line alone. Sending errors to
// stderr keeps warnings out of the program's standard output.
constexpr std::string_view PHP_RUN[] = {"php", "-n", "-d", "display_errors=stderr", "{entry}"};
constexpr std::string_view BASH_RUN[] = {"bash", "{entry}"};
// Skips loading RubyGems at start-up, which shortens the start; the standard library stays
// available through require.
constexpr std::string_view RUBY_RUN[] = {"ruby", "--disable-gems", "{entry}"};
constexpr std::string_view PERL_RUN[] = {"perl", "{entry}"};
constexpr std::string_view LUA_RUN[] = {"lua", "{entry}"};
constexpr std::string_view HASKELL_RUN[] = {"./program"};
constexpr std::string_view HASKELL_COMPILE[] = {"ghc", "-O1", "-o", "program", "{entry}"};
constexpr std::string_view SWIFT_RUN[] = {"./program"};
// Another compile and run pair tied by the name "program"; a new name has to be set in both.
constexpr std::string_view SWIFT_COMPILE[] = {"swiftc", "-O", "-o", "program", "{entry}"};
constexpr std::string_view DART_RUN[] = {"dart", "{entry}"};
constexpr EnvPair DART_ENV[] = {{"PUB_CACHE", "/work/.pub-cache"}};
// Neither the user's startup.jl nor the history file is used, so a run does not depend on what a
// home directory holds.
constexpr std::string_view JULIA_RUN[] = {"julia", "--startup-file=no", "--history-file=no", "{entry}"};
// Julia keeps packages and precompiled code in its depot; this moves it from the home directory to
// /work.
constexpr EnvPair JULIA_ENV[] = {{"JULIA_DEPOT_PATH", "/work/.julia"}};
constexpr std::string_view ELIXIR_RUN[] = {"elixir", "{entry}"};
// Starts the Erlang virtual machine with two scheduler threads, both online, instead of one for
// each processor. ERLANG_ENV repeats the value because both languages run on that machine.
constexpr EnvPair ELIXIR_ENV[] = {{"ERL_FLAGS", "+S 2:2"}};
constexpr std::string_view ERLANG_RUN[] = {"escript", "{entry}"};
constexpr EnvPair ERLANG_ENV[] = {{"ERL_FLAGS", "+S 2:2"}};
// With --vanilla R reads no site or user profile and neither restores nor saves a workspace, so
// each run starts from an empty session.
constexpr std::string_view R_RUN[] = {"Rscript", "--vanilla", "{entry}"};
constexpr std::string_view NIM_RUN[] = {"./program"};
// Nim first generates C and keeps it in the nimcache directory, which is moved here from its
// default place in the home directory. Nim joins option and value with a colon, so "-o:program" is
// a single argument, unlike the "-o", "program" pairs of other compilers.
constexpr std::string_view NIM_COMPILE[] = {"nim", "c", "-d:release", "--hints:off", "--nimcache:/work/.nimcache", "-o:program", "{entry}"};
constexpr std::string_view CRYSTAL_RUN[] = {"./program"};
constexpr std::string_view CRYSTAL_COMPILE[] = {"crystal", "build", "-o", "program", "{entry}"};
constexpr EnvPair CRYSTAL_ENV[] = {{"CRYSTAL_CACHE_DIR", "/work/.crystal"}};
// The ocaml command runs the file as a script in the toplevel, so the language has no compile
// command.
constexpr std::string_view OCAML_RUN[] = {"ocaml", "{entry}"};
// Selects the opam installation and the switch to use. The switch name follows the OCaml version,
// so it has to change along with the table's version and image.
constexpr EnvPair OCAML_ENV[] = {{"OPAMROOT", "/home/opam/.opam"}, {"OPAMSWITCH", "5.2"}};
constexpr std::string_view ZIG_RUN[] = {"./program"};
// ReleaseSafe optimises but keeps the run-time checks, so an out-of-range index panics instead of
// being undefined behaviour. Both caches are given explicitly: the global one would otherwise go
// to the home directory and the local one beside the build.
constexpr std::string_view ZIG_COMPILE[] = {"zig", "build-exe", "{entry}", "-O", "ReleaseSafe", "-femit-bin=program", "--global-cache-dir", "/work/.zig-global", "--cache-dir", "/work/.zig-cache"};
constexpr std::string_view SMALLTALK_RUN[] = {"gst", "{entry}"};
// The database languages go through a wrapper instead of a client program, because a server has to
// be running before the script in {entry} can be sent to it.
constexpr std::string_view POSTGRESQL_RUN[] = {"/opt/quarn/run-psql", "{entry}"};
// PGDATA is the variable from which the PostgreSQL server tools take the cluster directory, here
// one below /work.
constexpr EnvPair POSTGRESQL_ENV[] = {{"PGDATA", "/work/.pg"}};
constexpr std::string_view MYSQL_RUN[] = {"/opt/quarn/run-mysql", "{entry}"};
constexpr std::string_view MONGODB_RUN[] = {"/opt/quarn/run-mongo", "{entry}"};


// Language servers: carried as data; only name and options are read (the language list).
constexpr std::string_view PYRIGHT_COMMAND[] = {"pyright-langserver", "--stdio"};
// A ConfigFile pairs a file name with its full content. In the raw strings the text starts right
// after the opening parenthesis and ends with a newline before the closing one, so the file has no
// blank first line. The pythonVersion repeats the version in the table.
constexpr ConfigFile PYRIGHT_FILES[] = {{"pyrightconfig.json", R"~({
  "typeCheckingMode": "basic",
  "pythonVersion": "3.13",
  "reportMissingModuleSource": false
}
)~"}};
// The "{}" is the options text: an empty JSON object, where servers that need settings carry a
// filled one.
constexpr LanguageServer PYRIGHT_SERVER{"pyright", PYRIGHT_COMMAND, "pyright-langserver", PYRIGHT_FILES, "{}", 805306368};

constexpr std::string_view RUST_ANALYZER_COMMAND[] = {"rust-analyzer"};
// The [[bin]] section is needed because Cargo looks for src/main.rs by default, while the entry
// file here is main.rs at the top. The edition matches the one in RUST_COMPILE; if they differed,
// the editor would judge code by other rules than the build.
constexpr ConfigFile RUST_ANALYZER_FILES[] = {{"Cargo.toml", R"~([package]
name = "quarn"
version = "0.1.0"
edition = "2021"

[[bin]]
name = "program"
path = "main.rs"

[dependencies]
)~"}};
// Build scripts and procedural macros are switched off, so analysing a project does not run code
// from it. With checkOnSave off no cargo check is started either, and diagnostics come from the
// analyser's own passes. The sysroot setting makes it find the standard library through the
// installed toolchain.
constexpr LanguageServer RUST_ANALYZER_SERVER{
    "rust-analyzer", RUST_ANALYZER_COMMAND, "rust-analyzer", RUST_ANALYZER_FILES,
    R"~({"cargo":{"buildScripts":{"enable":false},"sysroot":"discover"},"procMacro":{"enable":false},"checkOnSave":false,"files":{"watcher":"server"},"diagnostics":{"experimental":{"enable":true}}})~",
    2147483648};

// Shared by the C and C++ servers; they differ only in their compile_flags.txt. Completion does
// not add #include lines, the project is not indexed in the background, and two worker threads are
// used.
constexpr std::string_view CLANGD_COMMAND[] = {"clangd", "--background-index=false", "--header-insertion=never", "--log=error",
                                               "-j=2"};
// clangd reads one flag per line and applies them to every file of the project. The standard and
// -Wall repeat C_COMPILE so that the editor reports what the build would.
constexpr ConfigFile CLANGD_C_FILES[] = {{"compile_flags.txt", "-std=c17\n-Wall\n"}};
constexpr LanguageServer CLANGD_C_SERVER{"clangd", CLANGD_COMMAND, "clangd", CLANGD_C_FILES, "{}", 805306368};
// The same for C++: keep the standard in step with CPP_COMPILE.
constexpr ConfigFile CLANGD_CPP_FILES[] = {{"compile_flags.txt", "-std=c++20\n-Wall\n"}};
constexpr LanguageServer CLANGD_CPP_SERVER{"clangd", CLANGD_COMMAND, "clangd", CLANGD_CPP_FILES, "{}", 1073741824};

constexpr std::string_view KOTLIN_LS_COMMAND[] = {"kotlin-language-server"};
// A shell script that prints a class path. ls writes one jar per line and tr joins them, so two
// lines a.jar and b.jar become "a.jar:b.jar:". Errors from ls are discarded, so a pattern that
// matches nothing leaves no message.
constexpr ConfigFile KOTLIN_LS_FILES[] = {{"kls-classpath", R"~(#!/bin/sh
ls /opt/kls/lib/kotlin-stdlib*.jar /opt/kls/lib/kotlin-reflect*.jar 2>/dev/null | tr '\n' ':'
)~"}};
constexpr LanguageServer KOTLIN_LS_SERVER{"kotlin-language-server", KOTLIN_LS_COMMAND, "kotlin-language-server",
                                          KOTLIN_LS_FILES, "{}", 1610612736};

constexpr std::string_view GOPLS_COMMAND[] = {"gopls", "-mode=stdio"};
// gopls works on modules, so a lone main.go needs this file beside it. The go line sets the
// language version and follows the version in the table.
constexpr ConfigFile GOPLS_FILES[] = {{"go.mod", "module quarn\n\ngo 1.25\n"}};
constexpr LanguageServer GOPLS_SERVER{"gopls", GOPLS_COMMAND, "gopls", GOPLS_FILES,
                                      R"~({"completeUnimported":true,"staticcheck":false})~", 1073741824};

constexpr std::string_view BASH_LS_COMMAND[] = {"bash-language-server", "start"};
// The empty braces mean that this server gets no configuration file.
constexpr LanguageServer BASH_LS_SERVER{"bash-language-server", BASH_LS_COMMAND, "bash-language-server", {}, "{}", 536870912};

// Sample programs, byte for byte as the page shows them for a new workspace.
constexpr std::string_view PYTHON_SAMPLE = R"~(import sys

name = sys.stdin.readline().strip() or "world"
print(f"Hello, {name}!")
)~";

// Descriptor 0 is read to its end, not just for one line, so the program waits until stdin is
// closed. Several input lines would all stay in the name, since trim only cuts the ends.
constexpr std::string_view JAVASCRIPT_SAMPLE = R"~(const name = require("fs").readFileSync(0, "utf8").trim() || "world";
console.log(`Hello, ${name}!`);
)~";

// The node: import is used here where the JavaScript sample calls require; otherwise the two
// programs read and greet alike.
constexpr std::string_view TYPESCRIPT_SAMPLE = R"~(import { readFileSync } from "node:fs";

const name: string = readFileSync(0, "utf8").trim() || "world";
console.log(`Hello, ${name}!`);
)~";

// The second let shadows the first and borrows from input, which therefore has to outlive it.
constexpr std::string_view RUST_SAMPLE = R"~(use std::io::{self, Read};

fn main() {
    let mut input = String::new();
    io::stdin().read_to_string(&mut input).unwrap();
    let name = input.trim();
    let name = if name.is_empty() { "world" } else { name };
    println!("Hello, {name}!");
}
)~";

// The width 63 leaves one byte of the 64 for the terminating NUL. At end of input scanf returns
// EOF instead of 1 and the default is written again. Reading stops at white space, so "Ada
// Lovelace" greets Ada.
constexpr std::string_view C_SAMPLE = R"~(#include <stdio.h>

int main(void) {
    char name[64] = "world";
    if (scanf("%63s", name) != 1) {
        snprintf(name, sizeof name, "world");
    }
    printf("Hello, %s!\n", name);
    return 0;
}
)~";

// A failed extraction leaves the stream false, which selects the default. As in C, the name is one
// word.
constexpr std::string_view CPP_SAMPLE = R"~(#include <iostream>
#include <string>

int main() {
    std::string name;
    if (!(std::cin >> name)) name = "world";
    std::cout << "Hello, " << name << "!\n";
}
)~";

// The public class has to be called Main because javac demands that it match the file name, and
// JAVA_RUN starts it by that name. hasNext is asked first, since next throws when there is no
// token left.
constexpr std::string_view JAVA_SAMPLE = R"~(import java.util.Scanner;

public class Main {
    public static void main(String[] args) {
        Scanner in = new Scanner(System.in);
        String name = in.hasNext() ? in.next() : "world";
        System.out.println("Hello, " + name + "!");
    }
}
)~";

// readLine gives null at end of input; orEmpty turns that into "", so a missing line and a blank
// one take the same path to the default.
constexpr std::string_view KOTLIN_SAMPLE = R"~(fun main() {
    val name = readLine()?.trim().orEmpty().ifEmpty { "world" }
    println("Hello, $name!")
}
)~";

// The error is dropped on purpose: ReadString returns what it read before end of input, so a name
// without a final newline still counts. The indentation is made of tabs, as gofmt writes it.
constexpr std::string_view GO_SAMPLE = R"~(package main

import (
	"bufio"
	"fmt"
	"os"
	"strings"
)

func main() {
	name, _ := bufio.NewReader(os.Stdin).ReadString('\n')
	name = strings.TrimSpace(name)
	if name == "" {
		name = "world"
	}
	fmt.Printf("Hello, %s!\n", name)
}
)~";

// fgets returns false at end of input, and the cast makes that "". The strict comparison keeps a
// name such as "0", which a plain truth test would replace.
constexpr std::string_view PHP_SAMPLE = R"~(<?php
$name = trim((string) fgets(STDIN));
if ($name === '') {
    $name = 'world';
}
echo "Hello, {$name}!\n";
)~";

// read fails when the last line has no newline but still fills the variable, and the script
// carries on. The :- form applies to an empty name as well as an unset one.
constexpr std::string_view BASH_SAMPLE = R"~(read -r name
echo "Hello, ${name:-world}!"
)~";

// gets returns nil at end of input, and calling strip on nil would raise, hence the fallback to
// "".
constexpr std::string_view RUBY_SAMPLE = R"~(name = (STDIN.gets || "").strip
name = "world" if name.empty?
puts "Hello, #{name}!"
)~";

// The // operator tests for undefined, not for false, so only a missing line is replaced.
// Comparing with eq likewise keeps the name "0".
constexpr std::string_view PERL_SAMPLE = R"~(my $name = <STDIN> // "";
chomp $name;
$name = "world" if $name eq "";
print "Hello, $name!\n";
)~";

// The "l" format drops the newline and yields nil at end of input. Nothing is trimmed, so a name
// made of spaces is kept.
constexpr std::string_view LUA_SAMPLE = R"~(local name = io.read("l") or ""
if name == "" then name = "world" end
print("Hello, " .. name .. "!")
)~";

// words splits on white space and ignores it at the start, so the first pattern takes the first
// word of the whole input. Blank input gives the empty list and the default.
constexpr std::string_view HASKELL_SAMPLE = R"~(main :: IO ()
main = do
  input <- getContents
  let name = case words input of
        (w : _) -> w
        [] -> "world"
  putStrLn ("Hello, " ++ name ++ "!")
)~";

// readLine already removes the newline, and returns nil at end of input; other white space stays
// in the name.
constexpr std::string_view SWIFT_SAMPLE = R"~(let line = readLine() ?? ""
let name = line.isEmpty ? "world" : line
print("Hello, \(name)!")
)~";

// The interpolated expression holds quotes of its own, which Dart allows inside the braces.
constexpr std::string_view DART_SAMPLE = R"~(import 'dart:io';

void main() {
  final name = (stdin.readLineSync() ?? '').trim();
  print('Hello, ${name.isEmpty ? 'world' : name}!');
}
)~";

constexpr std::string_view JULIA_SAMPLE = R"~(name = strip(something(readline(stdin), ""))
name = isempty(name) ? "world" : name
println("Hello, $(name)!")
)~";

constexpr std::string_view ELIXIR_SAMPLE = R"~(name = IO.gets("") |> to_string() |> String.trim()
name = if name == "", do: "world", else: name
IO.puts("Hello, #{name}!")
)~";

// The first line is the script header, which escript does not parse as Erlang. get_line gives the
// atom eof at end of input, so that case is matched before trim, which needs a string.
constexpr std::string_view ERLANG_SAMPLE = R"~(#!/usr/bin/env escript

main(_) ->
    Name = case io:get_line("") of
        eof -> "world";
        Line -> case string:trim(Line) of "" -> "world"; N -> N end
    end,
    io:format("Hello, ~s!~n", [Name]).
)~";

// file("stdin") reads the process's real standard input, which R's own stdin() does not promise in
// a script. The length test has to come first: with no input the name has no elements, and
// comparing it would give || nothing to decide on.
constexpr std::string_view R_SAMPLE = R"~(con <- file("stdin")
name <- trimws(readLines(con, n = 1, warn = FALSE))
close(con)
if (length(name) == 0 || name == "") name <- "world"
cat(sprintf("Hello, %s!\n", name))
)~";

// readLine raises EOFError when there is no input; discarding it leaves the name empty for the
// test below.
constexpr std::string_view NIM_SAMPLE = R"~(import std/strutils

var name = ""
try:
  name = stdin.readLine().strip()
except EOFError:
  discard
if name.len == 0: name = "world"
echo "Hello, ", name, "!"
)~";

// Same text as the Ruby sample, but here the fallback also satisfies the compiler: gets may return
// nil, and strip does not exist on Nil.
constexpr std::string_view CRYSTAL_SAMPLE = R"~(name = (STDIN.gets || "").strip
name = "world" if name.empty?
puts "Hello, #{name}!"
)~";

// input_line signals end of input with an exception, so the try turns it into the empty string.
constexpr std::string_view OCAML_SAMPLE = R"~(let () =
  let name = try String.trim (input_line stdin) with End_of_file -> "" in
  let name = if name = "" then "world" else name in
  Printf.printf "Hello, %s!\n" name
)~";

// The name is a slice into in_buf, not a copy, so the buffer must live until the greeting is
// printed. A read error is treated like missing input. Output gathers in out_buf, and without the
// final flush the text would never reach stdout.
constexpr std::string_view ZIG_SAMPLE = R"~(const std = @import("std");

pub fn main(init: std.process.Init) !void {
    var in_buf: [256]u8 = undefined;
    var reader = std.Io.File.stdin().reader(init.io, &in_buf);
    const line = reader.interface.takeDelimiter('\n') catch null;
    var name: []const u8 = "world";
    if (line) |l| {
        const t = std.mem.trim(u8, l, " \t\r\n");
        if (t.len > 0) name = t;
    }
    var out_buf: [256]u8 = undefined;
    var writer = std.Io.File.stdout().writer(init.io, &out_buf);
    try writer.interface.print("Hello, {s}!\n", .{name});
    try writer.interface.flush();
}
)~";

// nextLine answers nil at end of input, so that is tested before trimSeparators is sent. Two
// single quotes are an empty string in Smalltalk.
constexpr std::string_view SMALLTALK_SAMPLE = R"~(| name |
name := stdin nextLine.
name := name isNil ifTrue: [''] ifFalse: [name trimSeparators].
name isEmpty ifTrue: [name := 'world'].
('Hello, ', name, '!') displayNl.
)~";

// Reads no stdin: the name comes from the row inserted just before. The || operator joins strings
// in PostgreSQL.
constexpr std::string_view POSTGRESQL_SAMPLE = R"~(-- A fresh, private PostgreSQL 18 cluster is created for this run and destroyed afterwards.
CREATE TABLE greetings (name text);
INSERT INTO greetings VALUES ('world');
SELECT 'Hello, ' || name || '!' AS greeting FROM greetings;
)~";

// A database has to be created and selected before the table, as a fresh server has none chosen.
// CONCAT is needed because MySQL by default reads || as a logical or.
constexpr std::string_view MYSQL_SAMPLE = R"~(-- A fresh, private MySQL 8.4 server is started for this run and shut down afterwards.
CREATE DATABASE quarn;
USE quarn;
CREATE TABLE greetings (name VARCHAR(64));
INSERT INTO greetings VALUES ('world');
SELECT CONCAT('Hello, ', name, '!') AS greeting FROM greetings;
)~";

// insertOne creates the collection on first use, so no set-up is needed before it.
constexpr std::string_view MONGODB_SAMPLE = R"~(// A fresh, private MongoDB 8.0 server is started for this run and shut down afterwards.
db.greetings.insertOne({ name: "world" });
print("Hello, " + db.greetings.findOne().name + "!");
)~";

}  // namespace

// constinit has the table built at compile time, so code that runs during static initialisation
// can already search it. The initialisers must follow the member order of Language. More entries
// than LANGUAGE_COUNT do not compile, so adding one means raising the count. Ids have to be
// unique, since a search stops at the first match; extensions are not, as "js" and "sql" each
// occur twice. An entry without a compile command still sets compile_limits, to the same value as
// run_limits. Version numbers recur in the image names, and for some languages in commands or
// configuration files.
constinit const std::array<Language, LANGUAGE_COUNT> LANGUAGES = {
    Language{
        .id = "python",
        .name = "Python",
        .version = "3.13",
        .extension = "py",
        .editor_mode = "python",
        .entry_file = "main.py",
        .run_command = PYTHON_RUN,
        .toolchain = "python3",
        .image = "python:3.13-slim",
        .env = PYTHON_ENV,
        .compile_command = std::nullopt,
        .sample = PYTHON_SAMPLE,
        .compile_limits = SCRIPT_LIMITS,
        .run_limits = SCRIPT_LIMITS,
        .language_server = PYRIGHT_SERVER,
        .enabled = true,
    },
    Language{
        .id = "javascript",
        .name = "JavaScript (Node.js)",
        .version = "24",
        .extension = "js",
        .editor_mode = "javascript",
        .entry_file = "main.js",
        .run_command = JAVASCRIPT_RUN,
        .toolchain = "node",
        .image = "node:24-slim",
        .env = {},
        .compile_command = std::nullopt,
        .sample = JAVASCRIPT_SAMPLE,
        .compile_limits = NODE_LIMITS,
        .run_limits = NODE_LIMITS,
        .language_server = std::nullopt,
        .enabled = true,
    },
    Language{
        .id = "typescript",
        .name = "TypeScript (Node.js)",
        .version = "24",
        .extension = "ts",
        .editor_mode = "typescript",
        .entry_file = "main.ts",
        .run_command = TYPESCRIPT_RUN,
        .toolchain = "node",
        .image = "node:24-slim",
        .env = {},
        .compile_command = std::nullopt,
        .sample = TYPESCRIPT_SAMPLE,
        .compile_limits = NODE_LIMITS,
        .run_limits = NODE_LIMITS,
        .language_server = std::nullopt,
        .enabled = true,
    },
    Language{
        .id = "rust",
        .name = "Rust",
        .version = "1.95",
        .extension = "rs",
        .editor_mode = "rust",
        .entry_file = "main.rs",
        .run_command = RUST_RUN,
        .toolchain = "rustc",
        .image = "rust:1.95-slim",
        .env = {},
        .compile_command = RUST_COMPILE,
        .sample = RUST_SAMPLE,
        .compile_limits = BUILD_LIMITS,
        .run_limits = SCRIPT_LIMITS,
        .language_server = RUST_ANALYZER_SERVER,
        .enabled = true,
    },
    Language{
        .id = "c",
        .name = "C",
        .version = "GCC 15 (C17)",
        .extension = "c",
        .editor_mode = "c",
        .entry_file = "main.c",
        .run_command = C_RUN,
        .toolchain = "gcc",
        .image = "gcc:15",
        .env = {},
        .compile_command = C_COMPILE,
        .sample = C_SAMPLE,
        .compile_limits = BUILD_LIMITS,
        .run_limits = SCRIPT_LIMITS,
        .language_server = CLANGD_C_SERVER,
        .enabled = true,
    },
    Language{
        .id = "cpp",
        .name = "C++",
        .version = "GCC 15 (C++20)",
        .extension = "cpp",
        .editor_mode = "cpp",
        .entry_file = "main.cpp",
        .run_command = CPP_RUN,
        .toolchain = "g++",
        .image = "gcc:15",
        .env = {},
        .compile_command = CPP_COMPILE,
        .sample = CPP_SAMPLE,
        .compile_limits = BUILD_LIMITS,
        .run_limits = SCRIPT_LIMITS,
        .language_server = CLANGD_CPP_SERVER,
        .enabled = true,
    },
    Language{
        .id = "java",
        .name = "Java",
        .version = "21",
        .extension = "java",
        .editor_mode = "java",
        .entry_file = "Main.java",
        .run_command = JAVA_RUN,
        .toolchain = "javac",
        .image = "eclipse-temurin:21-jdk",
        .env = {},
        .compile_command = JAVA_COMPILE,
        .sample = JAVA_SAMPLE,
        .compile_limits = JVM_LIMITS,
        .run_limits = JVM_LIMITS,
        .language_server = std::nullopt,
        .enabled = true,
    },
    Language{
        .id = "kotlin",
        .name = "Kotlin",
        .version = "2.4 (JVM 21)",
        .extension = "kt",
        .editor_mode = "kotlin",
        .entry_file = "main.kt",
        .run_command = KOTLIN_RUN,
        .toolchain = "kotlinc",
        .image = "quarn/kotlin:2.4.21",
        .env = KOTLIN_ENV,
        .compile_command = KOTLIN_COMPILE,
        .sample = KOTLIN_SAMPLE,
        .compile_limits = KOTLIN_BUILD_LIMITS,
        .run_limits = JVM_LIMITS,
        .language_server = KOTLIN_LS_SERVER,
        .enabled = true,
    },
    Language{
        .id = "go",
        .name = "Go",
        .version = "1.25",
        .extension = "go",
        .editor_mode = "go",
        .entry_file = "main.go",
        .run_command = GO_RUN,
        .toolchain = "go",
        .image = "golang:1.25",
        .env = GO_ENV,
        .compile_command = GO_COMPILE,
        .sample = GO_SAMPLE,
        .compile_limits = BUILD_LIMITS,
        .run_limits = SCRIPT_LIMITS,
        .language_server = GOPLS_SERVER,
        .enabled = true,
    },
    Language{
        .id = "php",
        .name = "PHP",
        .version = "8.4",
        .extension = "php",
        .editor_mode = "php",
        .entry_file = "main.php",
        .run_command = PHP_RUN,
        .toolchain = "php",
        .image = "php:8.4-cli",
        .env = {},
        .compile_command = std::nullopt,
        .sample = PHP_SAMPLE,
        .compile_limits = SCRIPT_LIMITS,
        .run_limits = SCRIPT_LIMITS,
        .language_server = std::nullopt,
        .enabled = true,
    },
    Language{
        .id = "bash",
        .name = "Bash",
        .version = "5.2",
        .extension = "sh",
        .editor_mode = "shell",
        .entry_file = "main.sh",
        .run_command = BASH_RUN,
        .toolchain = "bash",
        .image = "bash:5.2",
        .env = {},
        .compile_command = std::nullopt,
        .sample = BASH_SAMPLE,
        .compile_limits = SCRIPT_LIMITS,
        .run_limits = SCRIPT_LIMITS,
        .language_server = BASH_LS_SERVER,
        .enabled = true,
    },
    Language{
        .id = "ruby",
        .name = "Ruby",
        .version = "3.4",
        .extension = "rb",
        .editor_mode = "ruby",
        .entry_file = "main.rb",
        .run_command = RUBY_RUN,
        .toolchain = "ruby",
        .image = "ruby:3.4-slim",
        .env = {},
        .compile_command = std::nullopt,
        .sample = RUBY_SAMPLE,
        .compile_limits = SCRIPT_LIMITS,
        .run_limits = SCRIPT_LIMITS,
        .language_server = std::nullopt,
        .enabled = true,
    },
    Language{
        .id = "perl",
        .name = "Perl",
        .version = "5.40",
        .extension = "pl",
        .editor_mode = "perl",
        .entry_file = "main.pl",
        .run_command = PERL_RUN,
        .toolchain = "perl",
        .image = "perl:5.40-slim",
        .env = {},
        .compile_command = std::nullopt,
        .sample = PERL_SAMPLE,
        .compile_limits = SCRIPT_LIMITS,
        .run_limits = SCRIPT_LIMITS,
        .language_server = std::nullopt,
        .enabled = true,
    },
    Language{
        .id = "lua",
        .name = "Lua",
        .version = "5.4",
        .extension = "lua",
        .editor_mode = "lua",
        .entry_file = "main.lua",
        .run_command = LUA_RUN,
        .toolchain = "lua",
        .image = "velmarq/lua:5.4",
        .env = {},
        .compile_command = std::nullopt,
        .sample = LUA_SAMPLE,
        .compile_limits = SCRIPT_LIMITS,
        .run_limits = SCRIPT_LIMITS,
        .language_server = std::nullopt,
        .enabled = true,
    },
    Language{
        .id = "haskell",
        .name = "Haskell",
        .version = "GHC 9.6",
        .extension = "hs",
        .editor_mode = "plaintext",
        .entry_file = "main.hs",
        .run_command = HASKELL_RUN,
        .toolchain = "ghc",
        .image = "haskell:9.6-slim",
        .env = {},
        .compile_command = HASKELL_COMPILE,
        .sample = HASKELL_SAMPLE,
        .compile_limits = BUILD_LIMITS,
        .run_limits = SCRIPT_LIMITS,
        .language_server = std::nullopt,
        .enabled = true,
    },
    Language{
        .id = "swift",
        .name = "Swift",
        .version = "6.0",
        .extension = "swift",
        .editor_mode = "swift",
        .entry_file = "main.swift",
        .run_command = SWIFT_RUN,
        .toolchain = "swiftc",
        .image = "swift:6.0",
        .env = {},
        .compile_command = SWIFT_COMPILE,
        .sample = SWIFT_SAMPLE,
        .compile_limits = BUILD_LIMITS,
        .run_limits = SCRIPT_LIMITS,
        .language_server = std::nullopt,
        .enabled = true,
    },
    Language{
        .id = "dart",
        .name = "Dart",
        .version = "3.6",
        .extension = "dart",
        .editor_mode = "dart",
        .entry_file = "main.dart",
        .run_command = DART_RUN,
        .toolchain = "dart",
        .image = "dart:3.6",
        .env = DART_ENV,
        .compile_command = std::nullopt,
        .sample = DART_SAMPLE,
        .compile_limits = RUNTIME_LIMITS,
        .run_limits = RUNTIME_LIMITS,
        .language_server = std::nullopt,
        .enabled = true,
    },
    Language{
        .id = "julia",
        .name = "Julia",
        .version = "1.11",
        .extension = "jl",
        .editor_mode = "julia",
        .entry_file = "main.jl",
        .run_command = JULIA_RUN,
        .toolchain = "julia",
        .image = "julia:1.11",
        .env = JULIA_ENV,
        .compile_command = std::nullopt,
        .sample = JULIA_SAMPLE,
        .compile_limits = RUNTIME_LIMITS,
        .run_limits = RUNTIME_LIMITS,
        .language_server = std::nullopt,
        .enabled = true,
    },
    Language{
        .id = "elixir",
        .name = "Elixir",
        .version = "1.18",
        .extension = "exs",
        .editor_mode = "elixir",
        .entry_file = "main.exs",
        .run_command = ELIXIR_RUN,
        .toolchain = "elixir",
        .image = "elixir:1.18-slim",
        .env = ELIXIR_ENV,
        .compile_command = std::nullopt,
        .sample = ELIXIR_SAMPLE,
        .compile_limits = RUNTIME_LIMITS,
        .run_limits = RUNTIME_LIMITS,
        .language_server = std::nullopt,
        .enabled = true,
    },
    Language{
        .id = "erlang",
        .name = "Erlang",
        .version = "OTP 27",
        .extension = "erl",
        .editor_mode = "plaintext",
        .entry_file = "main.erl",
        .run_command = ERLANG_RUN,
        .toolchain = "escript",
        .image = "erlang:27-slim",
        .env = ERLANG_ENV,
        .compile_command = std::nullopt,
        .sample = ERLANG_SAMPLE,
        .compile_limits = RUNTIME_LIMITS,
        .run_limits = RUNTIME_LIMITS,
        .language_server = std::nullopt,
        .enabled = true,
    },
    Language{
        .id = "r",
        .name = "R",
        .version = "4.4",
        .extension = "r",
        .editor_mode = "r",
        .entry_file = "main.r",
        .run_command = R_RUN,
        .toolchain = "Rscript",
        .image = "r-base:4.4.2",
        .env = {},
        .compile_command = std::nullopt,
        .sample = R_SAMPLE,
        .compile_limits = RUNTIME_LIMITS,
        .run_limits = RUNTIME_LIMITS,
        .language_server = std::nullopt,
        .enabled = true,
    },
    Language{
        .id = "nim",
        .name = "Nim",
        .version = "2.2",
        .extension = "nim",
        .editor_mode = "plaintext",
        .entry_file = "main.nim",
        .run_command = NIM_RUN,
        .toolchain = "nim",
        .image = "nimlang/nim:2.2.0",
        .env = {},
        .compile_command = NIM_COMPILE,
        .sample = NIM_SAMPLE,
        .compile_limits = BUILD_LIMITS,
        .run_limits = SCRIPT_LIMITS,
        .language_server = std::nullopt,
        .enabled = true,
    },
    Language{
        .id = "crystal",
        .name = "Crystal",
        .version = "1.14",
        .extension = "cr",
        .editor_mode = "ruby",
        .entry_file = "main.cr",
        .run_command = CRYSTAL_RUN,
        .toolchain = "crystal",
        .image = "crystallang/crystal:1.14",
        .env = CRYSTAL_ENV,
        .compile_command = CRYSTAL_COMPILE,
        .sample = CRYSTAL_SAMPLE,
        .compile_limits = BUILD_LIMITS,
        .run_limits = SCRIPT_LIMITS,
        .language_server = std::nullopt,
        .enabled = true,
    },
    Language{
        .id = "ocaml",
        .name = "OCaml",
        .version = "5.2",
        .extension = "ml",
        .editor_mode = "fsharp",
        .entry_file = "main.ml",
        .run_command = OCAML_RUN,
        .toolchain = "ocaml",
        .image = "ocaml/opam:debian-12-ocaml-5.2",
        .env = OCAML_ENV,
        .compile_command = std::nullopt,
        .sample = OCAML_SAMPLE,
        .compile_limits = SCRIPT_LIMITS,
        .run_limits = SCRIPT_LIMITS,
        .language_server = std::nullopt,
        .enabled = true,
    },
    Language{
        .id = "zig",
        .name = "Zig",
        .version = "0.17",
        .extension = "zig",
        .editor_mode = "c",
        .entry_file = "main.zig",
        .run_command = ZIG_RUN,
        .toolchain = "zig",
        .image = "quarn/zig:0.17.0",
        .env = {},
        .compile_command = ZIG_COMPILE,
        .sample = ZIG_SAMPLE,
        .compile_limits = BUILD_LIMITS,
        .run_limits = SCRIPT_LIMITS,
        .language_server = std::nullopt,
        .enabled = true,
    },
    Language{
        .id = "smalltalk",
        .name = "Smalltalk (GNU)",
        .version = "3.2",
        .extension = "st",
        .editor_mode = "plaintext",
        .entry_file = "main.st",
        .run_command = SMALLTALK_RUN,
        .toolchain = "gst",
        .image = "quarn/gnu-smalltalk:3.2",
        .env = {},
        .compile_command = std::nullopt,
        .sample = SMALLTALK_SAMPLE,
        .compile_limits = SCRIPT_LIMITS,
        .run_limits = SCRIPT_LIMITS,
        .language_server = std::nullopt,
        .enabled = true,
    },
    Language{
        .id = "postgresql",
        .name = "SQL (PostgreSQL)",
        .version = "18",
        .extension = "sql",
        .editor_mode = "pgsql",
        .entry_file = "main.sql",
        .run_command = POSTGRESQL_RUN,
        .toolchain = "psql",
        .image = "postgres:18",
        .env = POSTGRESQL_ENV,
        .compile_command = std::nullopt,
        .sample = POSTGRESQL_SAMPLE,
        .compile_limits = DATABASE_LIMITS,
        .run_limits = DATABASE_LIMITS,
        .language_server = std::nullopt,
        .enabled = true,
    },
    Language{
        .id = "mysql",
        .name = "SQL (MySQL)",
        .version = "8.4",
        .extension = "sql",
        .editor_mode = "mysql",
        .entry_file = "main.sql",
        .run_command = MYSQL_RUN,
        .toolchain = "mysqld",
        .image = "mysql:8.4",
        .env = {},
        .compile_command = std::nullopt,
        .sample = MYSQL_SAMPLE,
        .compile_limits = DATABASE_LIMITS,
        .run_limits = DATABASE_LIMITS,
        .language_server = std::nullopt,
        .enabled = true,
    },
    Language{
        .id = "mongodb",
        .name = "MongoDB (mongosh)",
        .version = "8.0",
        .extension = "js",
        .editor_mode = "javascript",
        .entry_file = "main.js",
        .run_command = MONGODB_RUN,
        .toolchain = "mongod",
        .image = "mongo:8.0",
        .env = {},
        .compile_command = std::nullopt,
        .sample = MONGODB_SAMPLE,
        .compile_limits = DATABASE_LIMITS,
        .run_limits = DATABASE_LIMITS,
        .language_server = std::nullopt,
        .enabled = true,
    },
};

// Compares the id exactly, including case: "cpp" is found, "CPP" and "C++" are not. The pointer
// refers to the table itself, so it stays valid for the life of the process and must not be freed.
// A linear scan is enough for a table this small.
const Language* find_language(std::string_view id) noexcept {
  for (const Language& language : LANGUAGES) {
    // Taking the address works because the loop variable is a reference to the element; with a
    // copy the pointer would dangle on return.
    if (language.id == id) return &language;
  }
  // An unknown id is an ordinary result, not an error, so callers have to test for null before
  // using the pointer.
  return nullptr;
}

// Picks the file to start: the request's own entry if it has one, else the language's default. A
// java request without an entry gives "Main.java". With neither an entry nor a known language the
// result is empty. It does not check that the file is among the request's files.
std::string entry_file_for(const ExecutionRequest& request) {
  // Tests whether an entry is present, not whether it has text, so an entry of "" is returned as
  // it is. The language is not looked up on this path, so an unknown one goes unnoticed here.
  if (request.entry) return *request.entry;
  // The table's text is copied into a string of its own, so the caller owns the result in each
  // case.
  if (const Language* language = find_language(request.language)) return std::string(language->entry_file);
  return {};
}

}  // namespace quarn::sandbox
