// The command line of a `sonel` command, read through one table of its
// options. Each row names an option (long form, short form or both), what
// it takes and where its value goes, and gives its line of help; the same
// rows read the arguments and write the command's --help, so the two cannot
// disagree.
//
// A command has an options struct, a parse function that lists its rows
// (bound to the struct's fields) and hands them to parse_command(), and a
// run function that takes the struct:
//
//   std::optional<int> parse_demo(int argc, char** argv, DemoOptions* o) {
//       const Option options[] = {
//           {"", 'o', path(&o->output), "FILE", "the scene's file (default demo.wav)"},
//           {"--seed", 0, integer(&o->seed, 0, INT64_MAX), "N", "another background"},
//       };
//       return parse_command(kDemo, options, argc, argv, nullptr);
//   }
//   int cmd_demo(int argc, char** argv) { return parse_and_run(argc, argv, parse_demo, run_demo); }
//
// Checks that concern the operands or several options at once (two
// recordings, options that go together) follow parse_command() in the parse
// function, refusing through usage_error() as the table does.
//
// Syntax, the same in every command: "--name VALUE" and "--name=VALUE";
// "-x VALUE" and "-xVALUE"; a long name may also be a single-dash word
// ("-c:a", as users of other audio tools write it), read as "-c:a VALUE" or
// "-c:a=VALUE" and looked up as a long name before its first letter is
// taken for a short form (so "-c:a" is that option even beside a "-c"); an option that takes
// several values ("--marks M0 M1") takes them from the arguments that follow (the first may be
// given after '='). Options and operands may come in any order; "--" ends
// the options, and "-" alone is an operand (standard input). A value is
// taken as it stands, even when it begins with '-'. An option given again
// replaces its value, unless its row says it is repeated. "-h" and
// "--help" print the help and end the command successfully.
#ifndef SONEL_TOOLS_SONEL_OPTIONS_H
#define SONEL_TOOLS_SONEL_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sonel::cli {

// What an option takes.
enum class Kind {
    flag,     // nothing: present or not
    integer,  // a decimal whole number within a range
    number,   // a decimal number within a range
    text,     // any text but the empty one, or one of a list of choices
    path,     // a file name (never empty; '-' where the command reads it as a stream)
};

// Receives each value of an option, once checked against its kind, in the
// order given, with the option's name as the user wrote it ("-c:a" or
// "--codec") for its refusal; returns why the value is refused, or "" to
// accept it. For options whose values depend on each other (a --mark and the
// --at after it), or that a kind cannot check.
using Handler = std::function<std::string(const std::string& name, const std::string& value)>;

// Where an option's value goes. A list receives every value of the
// option: its several values (--marks M0 M1), or those of each time it is
// given when it is repeated.
using Target = std::variant<std::monostate, bool*, int64_t*, double*, std::string*,
                            std::vector<std::string>*, Handler>;

// What an option takes and where it goes; made by the functions below.
struct Arg {
    Kind kind = Kind::flag;
    Target to;
    int64_t least = 0, most = 0;  // integer: the range, both included
    double low = 0, high = 0;     // number: the range, high included
    bool above_low = false;       // number: low itself excluded
    std::string_view what;        // the value in messages: "decibels", "a whole number of workers"
    std::vector<std::string_view> choices;  // text: the values allowed; empty for any
    bool repeated = false;                  // given again, it adds values instead of replacing
};

Arg flag(bool* to);
Arg integer(int64_t* to, int64_t least, int64_t most, std::string_view what = "a whole number");
Arg number(double* to, double low, double high, std::string_view what = "a number");
// A number above `low` (excluded) and up to `high`.
Arg number_above(double* to, double low, double high, std::string_view what = "a number");
Arg text(std::variant<std::string*, std::vector<std::string>*, Handler> to);
Arg choice(std::variant<std::string*, Handler> to, std::vector<std::string_view> choices);
Arg path(std::variant<std::string*, std::vector<std::string>*, Handler> to);
// `arg` may be given more than once; each time adds to its list or handler.
Arg repeated(Arg arg);

// One row of a command's option table.
struct Option {
    // "--seconds", or a single-dash word ("-c:a"); empty for an option with
    // only a short form.
    std::string_view name;
    char short_name = 0;  // 'o' for "-o"; 0 for none
    Arg arg;
    // The value's name in the help, one word per value taken: "S", "M0 M1".
    std::string_view value;
    // Its help. Wrapped to the width of the help; a '\n' starts a new line,
    // whose leading spaces are kept (for an example indented under it).
    std::string_view help;
    // Another long name for the same option ("-c:a" beside "--codec"), shown
    // before `name` in the help; empty for none.
    std::string_view alias = {};
};

// What the help says around the option table.
struct Command {
    std::string_view name;      // "demo"
    std::string_view operands;  // after the options in the usage line: "FILE", "DIR", ""
    // The usage line's arguments when the generated "[--opt V]... OPERANDS"
    // would not do ("[OPTIONS] FILE..."); empty for the generated one.
    std::string_view usage;
    std::string_view about;  // what the command does: the text between usage and options
    std::string_view notes;  // the text after the options (input, output, exit status)
    int max_operands = -1;   // more is a usage error; -1 for any number
    // The longest label ("-j, --jobs N") whose help starts on its line; a
    // longer one has its help on the next line, under the others'.
    size_t longest_label = 22;
};

// What reading a command line came to.
struct Parsed {
    enum class Next { run, help, error };
    Next next = Next::run;
    std::string error;                  // why the line was refused, when next is error
    std::vector<std::string> operands;  // the arguments that are not options, in order
};

// Reads argv[1] to argv[argc - 1] against `options`, writing each value to
// its target. Stops at the first error, or at "-h"/"--help".
Parsed read_options(const Command& command, std::span<const Option> options, int argc, char** argv);

// The command's --help: usage, about, the options (then "-h, --help"), notes.
std::string help_text(const Command& command, std::span<const Option> options);

// read_options() for a command: on --help prints the help to stdout and
// returns kExitOk; on an error prints it as every command does (see
// usage_error) and returns kExitUsage; otherwise returns nothing, the
// targets filled and the operands in `operands` (when not null).
std::optional<int> parse_command(const Command& command, std::span<const Option> options, int argc,
                                 char** argv, std::vector<std::string>* operands);

// A whole command: its options read by `parse` into a struct of their
// defaults, then `run` on them, unless parsing ended the command (--help,
// a usage error).
template <class Options>
int parse_and_run(int argc, char** argv, std::optional<int> (*parse)(int, char**, Options*),
                  int (*run)(const Options&)) {
    Options options;
    if (const auto stop = parse(argc, argv, &options)) return *stop;
    return run(options);
}

}  // namespace sonel::cli

#endif
