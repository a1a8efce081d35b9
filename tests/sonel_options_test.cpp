// The option table that every `sonel` command reads its arguments through:
// the syntax it accepts, what it refuses and with which message, where the
// values go, and the help it writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/sonel/cli.h"
#include "tools/sonel/options.h"

namespace sonel::cli {
void PrintTo(Parsed::Next next, std::ostream* os) {
    *os << (next == Parsed::Next::run ? "run" : next == Parsed::Next::help ? "help" : "error");
}
}  // namespace sonel::cli

namespace {

using sonel::cli::Command;
using sonel::cli::Option;
using sonel::cli::Parsed;

// Where the options of the table below put their values.
struct Values {
    bool json = false;
    int64_t jobs = 0, count = 0;
    double level = 0, seconds = 0;
    std::string format, output, name, codec, bitrate;
    std::vector<std::string> marks, tags, events;
    bool operator==(const Values&) const = default;
};

void PrintTo(const Values& v, std::ostream* os) {
    *os << "{json=" << v.json << " jobs=" << v.jobs << " level=" << v.level
        << " seconds=" << v.seconds << " format=" << v.format << " output=" << v.output
        << " name=" << v.name << " count=" << v.count << " codec=" << v.codec
        << " bitrate=" << v.bitrate << " marks=" << testing::PrintToString(v.marks)
        << " tags=" << testing::PrintToString(v.tags)
        << " events=" << testing::PrintToString(v.events) << "}";
}

// One option of each kind, bound to `v`. --mark and --at hand their values
// to handlers, which see them in order and refuse an --at before a --mark.
// --codec has the single-dash alias -c:a and -b:a is a single-dash long
// name, both beside the short form -c of --count.
std::vector<Option> table(Values* v) {
    using namespace sonel::cli;
    auto mark = [v](const std::string&, const std::string& value) {
        v->events.push_back("mark " + value);
        return std::string();
    };
    auto at = [v](const std::string&, const std::string& value) {
        if (v->events.empty() || v->events.back().rfind("mark", 0) != 0)
            return std::string("--at must follow a --mark");
        v->events.push_back("at " + value);
        return std::string();
    };
    return {
        {"--json", 0, flag(&v->json), "", "JSON"},
        {"--jobs", 'j', integer(&v->jobs, 1, 1024, "a whole number of workers"), "N", "workers"},
        {"--level", 0, number(&v->level, -40, 40, "decibels"), "DB", "level"},
        {"--seconds", 0, number_above(&v->seconds, 0, 1e7, "seconds"), "S", "length"},
        {"--format", 0, choice(&v->format, {"s16le", "f32le"}), "F", "format"},
        {"--output", 'o', path(&v->output), "FILE", "output"},
        {"--name", 0, text(&v->name), "NAME", "name"},
        {"--marks", 0, path(&v->marks), "M0 M1", "marks"},
        {"--tag", 0, repeated(text(&v->tags)), "T", "tag"},
        {"--mark", 0, repeated(choice(mark, {"0", "1"})), "M", "mark"},
        {"--at", 0, repeated(text(at)), "T", "time"},
        {"--codec", 0, text(&v->codec), "CODEC", "codec", "-c:a"},
        {"-b:a", 0, text(&v->bitrate), "RATE", "bitrate"},
        {"--count", 'c', integer(&v->count, 1, 9), "N", "count"},
    };
}

Parsed read(const std::vector<std::string>& args, int max_operands, Values* v) {
    std::vector<std::string> argv_s = {"cmd"};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    const Command command{"cmd", "FILE...", "", "", "", max_operands};
    const std::vector<Option> options = table(v);
    return sonel::cli::read_options(command, options, static_cast<int>(argv_s.size()), argv.data());
}

Values with(void (*set)(Values*)) {
    Values v;
    set(&v);
    return v;
}

using Next = Parsed::Next;

// A command line, and what reading it through table() comes to.
struct Case {
    std::vector<std::string> args;
    Next next;
    std::string error;  // when next is error
    Values values;      // when next is run
    std::vector<std::string> operands = {};
    int max_operands = -1;  // of the command read
};

const Values none;
const Values jobs4 = with([](Values* v) { v->jobs = 4; });
const Values marks_ab = with([](Values* v) { v->marks = {"a", "b"}; });
const Values aac = with([](Values* v) { v->codec = "aac"; });
const Values rate128k = with([](Values* v) { v->bitrate = "128k"; });
const Values count3 = with([](Values* v) { v->count = 3; });

const Case kCases[] = {
    // A value after '=' or in the next argument; a short form's attached.
    {{"--jobs", "4"}, Next::run, "", jobs4},
    {{"--jobs=4"}, Next::run, "", jobs4},
    {{"-j", "4"}, Next::run, "", jobs4},
    {{"-j4"}, Next::run, "", jobs4},
    {{"-j=4"}, Next::error, "-j takes a whole number of workers from 1 to 1024, not '=4'", {}},
    {{"--level=-40"}, Next::run, "", with([](Values* v) { v->level = -40; })},
    {{"--level", "1e1"}, Next::run, "", with([](Values* v) { v->level = 10; })},
    {{"--seconds=1e-9"}, Next::run, "", with([](Values* v) { v->seconds = 1e-9; })},
    {{"--format=f32le"}, Next::run, "", with([](Values* v) { v->format = "f32le"; })},
    // A value is taken as it stands, even one that looks like an option.
    {{"--output", "-"}, Next::run, "", with([](Values* v) { v->output.push_back('-'); })},
    {{"-o-"}, Next::run, "", with([](Values* v) { v->output.push_back('-'); })},
    {{"--name", "--json"}, Next::run, "", with([](Values* v) { v->name = "--json"; })},
    // Ranges: both ends of an integer's, a number's low end excluded or not.
    {{"--jobs=1024"}, Next::run, "", with([](Values* v) { v->jobs = 1024; })},
    {{"--jobs", "0"},
     Next::error,
     "--jobs takes a whole number of workers from 1 to 1024, not '0'",
     {}},
    {{"-j1025"}, Next::error, "-j takes a whole number of workers from 1 to 1024, not '1025'", {}},
    {{"--jobs", "2.5"},
     Next::error,
     "--jobs takes a whole number of workers from 1 to 1024, not '2.5'",
     {}},
    {{"--level", "-40.5"}, Next::error, "--level takes decibels from -40 to 40, not '-40.5'", {}},
    {{"--level", "nan"}, Next::error, "--level takes decibels from -40 to 40, not 'nan'", {}},
    {{"--level", "3dB"}, Next::error, "--level takes decibels from -40 to 40, not '3dB'", {}},
    {{"--seconds", "0"},
     Next::error,
     "--seconds takes seconds above 0, up to 10000000, not '0'",
     {}},
    {{"--format", "wav"}, Next::error, "--format takes s16le or f32le, not 'wav'", {}},
    {{"--output="}, Next::error, "--output takes a file name, not ''", {}},
    {{"--name", ""}, Next::error, "--name takes a non-empty value, not ''", {}},
    // A missing value, of one and of two.
    {{"--jobs"}, Next::error, "--jobs needs a value", {}},
    {{"-o"}, Next::error, "-o needs a value", {}},
    {{"--marks", "a"}, Next::error, "--marks needs two values", {}},
    {{"--json=yes"}, Next::error, "--json takes no value", {}},
    // Unknown options, with no abbreviation of known ones.
    {{"--bogus"}, Next::error, "unknown option '--bogus'", {}},
    {{"--bogus=1"}, Next::error, "unknown option '--bogus'", {}},
    {{"--jso"}, Next::error, "unknown option '--jso'", {}},
    {{"-x"}, Next::error, "unknown option '-x'", {}},
    {{"-xyz"}, Next::error, "unknown option '-xyz'", {}},
    // A single-dash word that is a long name (or alias) is that option, with
    // its value after it or after '='; otherwise its first letter is a short form.
    {{"-c:a", "aac"}, Next::run, "", aac},
    {{"-c:a=aac"}, Next::run, "", aac},
    {{"--codec", "aac"}, Next::run, "", aac},
    {{"-b:a", "128k"}, Next::run, "", rate128k},
    {{"-b:a=128k"}, Next::run, "", rate128k},
    {{"-c", "3"}, Next::run, "", count3},
    {{"-c3"}, Next::run, "", count3},
    {{"-c:a", "aac", "-c3"}, Next::run, "", with([](Values* v) {
         v->codec = "aac";
         v->count = 3;
     })},
    {{"-c:b"}, Next::error, "-c takes a whole number from 1 to 9, not ':b'", {}},
    {{"-c:a"}, Next::error, "-c:a needs a value", {}},
    {{"-c:a="}, Next::error, "-c:a takes a non-empty value, not ''", {}},
    {{"--c:a", "aac"}, Next::error, "unknown option '--c:a'", {}},
    {{"--b:a=128k"}, Next::error, "unknown option '--b:a'", {}},
    {{"-b", "128k"}, Next::error, "unknown option '-b'", {}},
    // Several values; given again, an option replaces its value unless repeated.
    {{"--marks", "a", "b"}, Next::run, "", marks_ab},
    {{"--marks=a", "b"}, Next::run, "", marks_ab},
    {{"--marks", "x", "y", "--marks", "a", "b"}, Next::run, "", marks_ab},
    {{"--jobs", "2", "-j4"}, Next::run, "", jobs4},
    {{"--tag", "x", "--tag=y"}, Next::run, "", with([](Values* v) {
         v->tags = {"x", "y"};
     })},
    {{"--mark", "1", "--at", "5", "--mark=0", "--at=7"}, Next::run, "", with([](Values* v) {
         v->events = {"mark 1", "at 5", "mark 0", "at 7"};
     })},
    {{"--at", "5"}, Next::error, "--at must follow a --mark", {}},
    {{"--mark", "2"}, Next::error, "--mark takes 0 or 1, not '2'", {}},
    // Operands anywhere; "-" and "" are operands; "--" ends the options.
    {{"a", "--json", "b"}, Next::run, "", with([](Values* v) { v->json = true; }), {"a", "b"}},
    {{"-", ""}, Next::run, "", none, {"-", ""}},
    {{"a", "--", "--json", "-j4"}, Next::run, "", none, {"a", "--json", "-j4"}},
    {{"a", "b"}, Next::error, "unexpected argument 'b'", {}, {}, 1},
    {{"a"}, Next::run, "", none, {"a"}, 1},
    {{"a"}, Next::error, "unexpected argument 'a'", {}, {}, 0},
    // Help wherever it comes, unless an error came first or options have ended.
    {{"--help"}, Next::help, "", {}},
    {{"-j4", "-h"}, Next::help, "", {}},
    {{"--help", "--jobs", "0"}, Next::help, "", {}},
    {{"--jobs", "0", "--help"},
     Next::error,
     "--jobs takes a whole number of workers from 1 to 1024, not '0'",
     {}},
    {{"--", "--help"}, Next::run, "", none, {"--help"}},
};

TEST(SonelOptions, ReadsTheTableAsEveryCommandDoes) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Values v;
        const Parsed parsed = read(c.args, c.max_operands, &v);
        EXPECT_EQ(parsed.next, c.next);
        EXPECT_EQ(parsed.error, c.error);
        if (c.next != Next::run) continue;
        EXPECT_EQ(v, c.values);
        EXPECT_EQ(parsed.operands, c.operands);
    }
}

// The help is written from the table: labels, help wrapped at 79 columns
// under a column that the longest label up to 22 characters sets, a
// longer label on a line of its own, '\n' keeping the indent after it.
TEST(SonelOptions, WritesTheHelpFromTheTable) {
    using namespace sonel::cli;
    bool json = false;
    int64_t jobs = 0;
    std::string out;
    std::vector<std::string> marks, tags;
    const Option options[] = {
        {"", 'o', path(&out), "FILE", "where it goes"},
        {"--jobs", 'j', integer(&jobs, 1, 8), "N",
         "how many at once; a long line of help that runs on past the end of the line"},
        {"--json", 0, flag(&json), "", "as JSON:\n  {\"a\": 1}\nand no more"},
        {"--marks", 0, path(&marks), "M0 M1", "the marks"},
        {"--a-very-long-option-name", 0, repeated(text(&tags)), "TAG", "one of many"},
    };
    const Command command{"cmd", "FILE...", "", "What it does.\n", "Exit status: 0.\n", -1};
    EXPECT_EQ(help_text(command, options),
              "Usage: sonel cmd [-o FILE] [-j N] [--json] [--marks M0 M1]\n"
              "                 [--a-very-long-option-name TAG]... FILE...\n"
              "\n"
              "What it does.\n"
              "\n"
              "Options:\n"
              "  -o FILE        where it goes\n"
              "  -j, --jobs N   how many at once; a long line of help that runs on past the\n"
              "                 end of the line\n"
              "  --json         as JSON:\n"
              "                   {\"a\": 1}\n"
              "                 and no more\n"
              "  --marks M0 M1  the marks\n"
              "  --a-very-long-option-name TAG\n"
              "                 one of many\n"
              "  -h, --help     this text\n"
              "\n"
              "Exit status: 0.\n");
    const Command fixed{"cmd", "", "[OPTIONS] FILE...", "", "", -1};
    EXPECT_EQ(help_text(fixed, std::span<const Option>(options, 1)),
              "Usage: sonel cmd [OPTIONS] FILE...\n"
              "\n"
              "Options:\n"
              "  -o FILE     where it goes\n"
              "  -h, --help  this text\n");
}

// A single-dash long name and an alias in the help: the alias before the
// long name, the short form before both; the usage line by the short form,
// else the name.
TEST(SonelOptions, WritesSingleDashNamesInTheHelp) {
    using namespace sonel::cli;
    std::string codec, bitrate;
    int64_t count = 0;
    const Option options[] = {
        {"--codec", 0, text(&codec), "CODEC", "the codec", "-c:a"},
        {"-b:a", 0, text(&bitrate), "RATE", "the bit rate"},
        {"--count", 'c', integer(&count, 1, 9), "N", "how many"},
    };
    const Command command{"cmd", "FILE", "", "", "", 1};
    EXPECT_EQ(help_text(command, options),
              "Usage: sonel cmd [--codec CODEC] [-b:a RATE] [-c N] FILE\n"
              "\n"
              "Options:\n"
              "  -c:a, --codec CODEC  the codec\n"
              "  -b:a RATE            the bit rate\n"
              "  -c, --count N        how many\n"
              "  -h, --help           this text\n");

    // A command that keeps its help narrow puts a longer label on a line
    // of its own.
    Command narrow = command;
    narrow.longest_label = 14;
    EXPECT_EQ(help_text(narrow, options),
              "Usage: sonel cmd [--codec CODEC] [-b:a RATE] [-c N] FILE\n"
              "\n"
              "Options:\n"
              "  -c:a, --codec CODEC\n"
              "                 the codec\n"
              "  -b:a RATE      the bit rate\n"
              "  -c, --count N  how many\n"
              "  -h, --help     this text\n");
}

// What a command prints: the help on stdout with status 0, a refusal on
// stderr in the one form every command uses, with status 2.
TEST(SonelOptions, CommandsPrintHelpAndRefusalsAlike) {
    using namespace sonel::cli;
    bool json = false;
    const Option options[] = {{"--json", 0, flag(&json), "", "as JSON"}};
    const Command command{"cmd", "", "", "", "", 0};
    char name[] = "cmd", help[] = "--help", bogus[] = "--bogus", json_arg[] = "--json";
    char* with_help[] = {name, help, nullptr};
    char* with_bogus[] = {name, bogus, nullptr};
    char* with_json[] = {name, json_arg, nullptr};

    testing::internal::CaptureStdout();
    EXPECT_EQ(parse_command(command, options, 2, with_help, nullptr), kExitOk);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), help_text(command, options));

    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_command(command, options, 2, with_bogus, nullptr), kExitUsage);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sonel cmd: unknown option '--bogus'\nTry 'sonel cmd --help'.\n");

    EXPECT_EQ(parse_command(command, options, 2, with_json, nullptr), std::nullopt);
    EXPECT_TRUE(json);
}

}  // namespace
