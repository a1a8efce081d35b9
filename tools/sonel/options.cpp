#include "tools/sonel/options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "tools/sonel/cli.h"

namespace sonel::cli {

namespace {

Arg make(Kind kind, Target to, std::string_view what) {
    Arg arg;
    arg.kind = kind;
    arg.to = std::move(to);
    arg.what = what;
    return arg;
}

template <class... Alternatives>
Target as_target(std::variant<Alternatives...> to) {
    return std::visit([](auto&& t) -> Target { return t; }, std::move(to));
}

}  // namespace

Arg flag(bool* to) { return make(Kind::flag, to, ""); }

Arg integer(int64_t* to, int64_t least, int64_t most, std::string_view what) {
    Arg arg = make(Kind::integer, to, what);
    arg.least = least;
    arg.most = most;
    return arg;
}

Arg number(double* to, double low, double high, std::string_view what) {
    Arg arg = make(Kind::number, to, what);
    arg.low = low;
    arg.high = high;
    return arg;
}

Arg number_above(double* to, double low, double high, std::string_view what) {
    Arg arg = number(to, low, high, what);
    arg.above_low = true;
    return arg;
}

Arg text(std::variant<std::string*, std::vector<std::string>*, Handler> to) {
    return make(Kind::text, as_target(std::move(to)), "a non-empty value");
}

Arg choice(std::variant<std::string*, Handler> to, std::vector<std::string_view> choices) {
    Arg arg = make(Kind::text, as_target(std::move(to)), "");
    arg.choices = std::move(choices);
    return arg;
}

Arg path(std::variant<std::string*, std::vector<std::string>*, Handler> to) {
    return make(Kind::path, as_target(std::move(to)), "a file name");
}

Arg repeated(Arg arg) {
    arg.repeated = true;
    return arg;
}

namespace {

constexpr size_t kHelpWidth = 79;  // no line of help is longer

// How many values an option takes: one per word of its value's name.
size_t value_count(const Option& option) {
    if (option.arg.kind == Kind::flag) return 0;
    size_t words = 0;
    bool in_word = false;
    for (const char c : option.value) {
        if (c != ' ' && !in_word) ++words;
        in_word = c != ' ';
    }
    return words == 0 ? 1 : words;
}

std::string shown_number(double v) {
    char buf[32];
    if (std::fabs(v) < 1e15 && v == std::floor(v))
        std::snprintf(buf, sizeof buf, "%.0f", v);
    else
        std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// "A", "A or B", "A, B or C".
std::string listed(const std::vector<std::string_view>& choices) {
    std::string out;
    for (size_t i = 0; i < choices.size(); ++i) {
        if (i > 0) out += i + 1 == choices.size() ? " or " : ", ";
        out += choices[i];
    }
    return out;
}

bool parse_number(const std::string& text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::isfinite(*value);
}

// Why `value` does not suit the option (called `name` as the user wrote
// it), or "" when it does.
std::string refusal(const Arg& arg, const std::string& name, const std::string& value) {
    const std::string given = ", not '" + value + "'";
    const std::string takes = name + " takes " + std::string(arg.what);
    switch (arg.kind) {
        case Kind::flag:
            return "";
        case Kind::integer: {
            int64_t v = 0;
            if (parse_int(value, arg.least, arg.most, &v)) return "";
            return takes + " from " + std::to_string(arg.least) + " to " +
                   std::to_string(arg.most) + given;
        }
        case Kind::number: {
            double v = 0;
            if (parse_number(value, &v) && (arg.above_low ? v > arg.low : v >= arg.low) &&
                v <= arg.high)
                return "";
            return takes + (arg.above_low ? " above " : " from ") + shown_number(arg.low) +
                   (arg.above_low ? ", up to " : " to ") + shown_number(arg.high) + given;
        }
        case Kind::text:
        case Kind::path:
            if (!arg.choices.empty()) {
                for (const std::string_view c : arg.choices)
                    if (value == c) return "";
                return name + " takes " + listed(arg.choices) + given;
            }
            return value.empty() ? takes + given : "";
    }
    return "";
}

// Writes the checked values of one use of an option to its target; returns
// a handler's refusal, or "".
std::string store(const Arg& arg, const std::string& name, const std::vector<std::string>& values) {
    struct Visitor {
        const Arg& arg;
        const std::string& name;
        const std::vector<std::string>& values;
        std::string operator()(std::monostate) const { return ""; }
        std::string operator()(bool* to) const { return *to = true, ""; }
        std::string operator()(int64_t* to) const {
            parse_int(values[0], arg.least, arg.most, to);
            return "";
        }
        std::string operator()(double* to) const {
            parse_number(values[0], to);
            return "";
        }
        std::string operator()(std::string* to) const { return *to = values[0], ""; }
        std::string operator()(std::vector<std::string>* to) const {
            if (!arg.repeated) to->clear();
            to->insert(to->end(), values.begin(), values.end());
            return "";
        }
        std::string operator()(const Handler& to) const {
            for (const std::string& v : values)
                if (std::string why = to(name, v); !why.empty()) return why;
            return "";
        }
    };
    return std::visit(Visitor{arg, name, values}, arg.to);
}

const Option* find_long(std::span<const Option> options, std::string_view name) {
    for (const Option& o : options)
        if ((!o.name.empty() && o.name == name) || (!o.alias.empty() && o.alias == name)) return &o;
    return nullptr;
}

const Option* find_short(std::span<const Option> options, char c) {
    for (const Option& o : options)
        if (o.short_name != 0 && o.short_name == c) return &o;
    return nullptr;
}

// Where reading an argument list has got to.
struct Reader {
    int argc;
    char** argv;
    int next;  // the argument after the one being read
};

// One option's use: its values (the first perhaps `attached`, as in
// "--opt=V" or "-oV"), checked and stored. Returns why it failed, or "".
std::string take(const Option& option, const std::string& name,
                 const std::optional<std::string>& attached, Reader* reader) {
    const size_t count = value_count(option);
    if (count == 0) return attached ? name + " takes no value" : store(option.arg, name, {});
    std::vector<std::string> values;
    if (attached) values.push_back(*attached);
    while (values.size() < count && reader->next < reader->argc)
        values.emplace_back(reader->argv[reader->next++]);
    if (values.size() < count) {
        static constexpr const char* kHowMany[] = {"", "a value", "two values", "three values"};
        return name + " needs " +
               (count < std::size(kHowMany) ? kHowMany[count] : std::to_string(count) + " values");
    }
    for (const std::string& v : values)
        if (std::string why = refusal(option.arg, name, v); !why.empty()) return why;
    return store(option.arg, name, values);
}

// One argument that begins with '-' (and is not "-" or "--"): an option,
// with its values when it takes some. Returns why it failed, or "".
std::string read_option(std::span<const Option> options, const std::string& arg, Reader* reader) {
    // "--name", "--name=VALUE", and the same of a single-dash long name.
    const size_t equals = arg.find('=');
    std::string name = arg.substr(0, equals);
    std::optional<std::string> attached;
    if (equals != std::string::npos) attached = arg.substr(equals + 1);
    const Option* option = find_long(options, name);
    if (!option && arg[1] != '-') {
        // A short form: "-o VALUE", or "-oVALUE"; a flag's letter followed
        // by more is no option.
        option = find_short(options, arg[1]);
        name = arg.substr(0, 2);
        attached.reset();
        if (option && arg.size() > 2) {
            if (option->arg.kind == Kind::flag) option = nullptr;
            attached = arg.substr(2);
        }
    }
    if (!option) return "unknown option '" + (arg[1] == '-' ? name : arg) + "'";
    return take(*option, name, attached, reader);
}

}  // namespace

Parsed read_options(const Command& command, std::span<const Option> options, int argc,
                    char** argv) {
    Parsed parsed;
    Reader reader{argc, argv, 1};
    bool options_done = false;
    while (reader.next < argc) {
        const std::string arg = argv[reader.next++];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            if (command.max_operands >= 0 &&
                parsed.operands.size() >= static_cast<size_t>(command.max_operands))
                return {Parsed::Next::error, "unexpected argument '" + arg + "'", {}};
            parsed.operands.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (is_help(arg)) {
            return {Parsed::Next::help, "", {}};
        } else if (std::string why = read_option(options, arg, &reader); !why.empty()) {
            return {Parsed::Next::error, why, {}};
        }
    }
    return parsed;
}

namespace {

// "-o FILE", "--seconds S", "-j, --jobs N".
std::string label(const Option& option) {
    std::string out;
    if (option.short_name != 0) out = {'-', option.short_name};
    for (const std::string_view long_name : {option.alias, option.name}) {
        if (long_name.empty()) continue;
        if (!out.empty()) out += ", ";
        out += long_name;
    }
    if (!option.value.empty()) {
        out += ' ';
        out += option.value;
    }
    return out;
}

// "[-o FILE]": the option in the usage line, by its short form when it has one.
std::string usage_item(const Option& option) {
    std::string out = "[";
    if (option.short_name != 0)
        out += {'-', option.short_name};
    else
        out += option.name;
    if (!option.value.empty()) {
        out += ' ';
        out += option.value;
    }
    out += option.arg.repeated ? "]..." : "]";
    return out;
}

// `words` filled into lines of at most kHelpWidth after `line` (what
// already begins the first one), the lines after it indented by `indent`.
std::string wrapped(std::string line, const std::vector<std::string>& words, size_t indent) {
    std::string out;
    bool bare = true;  // no word on `line` yet
    for (const std::string& w : words) {
        if (!bare && line.size() + 1 + w.size() > kHelpWidth) {
            out += line + "\n";
            line.assign(indent, ' ');
            bare = true;
        }
        if (!bare) line += ' ';
        line += w;
        bare = false;
    }
    line.erase(line.find_last_not_of(' ') + 1);
    return out + line + "\n";
}

std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        const size_t begin = text.find_first_not_of(' ', i);
        if (begin == std::string_view::npos) break;
        const size_t end = std::min(text.find(' ', begin), text.size());
        words.emplace_back(text.substr(begin, end - begin));
        i = end;
    }
    return words;
}

std::string usage_line(const Command& command, std::span<const Option> options) {
    const std::string head = "Usage: sonel " + std::string(command.name) + " ";
    if (!command.usage.empty()) return head + std::string(command.usage) + "\n";
    std::vector<std::string> items;
    for (const Option& o : options) items.push_back(usage_item(o));
    for (const std::string& w : words_of(command.operands)) items.push_back(w);
    return wrapped(head, items, head.size());
}

// One row of the options: its label, then its help from `column` on.
std::string option_row(const std::string& name, std::string_view help, size_t column) {
    std::string first = "  " + name;
    std::string out;
    if (first.size() + 2 > column) {
        out = first + "\n";
        first.clear();
    }
    first.resize(column, ' ');
    size_t begin = 0;
    while (begin <= help.size()) {
        const size_t end = std::min(help.find('\n', begin), help.size());
        const std::string_view line = help.substr(begin, end - begin);
        const size_t indent = column + std::min(line.find_first_not_of(' '), line.size());
        out += wrapped(first + std::string(indent - column, ' '), words_of(line), indent);
        first = std::string(column, ' ');
        begin = end + 1;
    }
    return out;
}

}  // namespace

std::string help_text(const Command& command, std::span<const Option> options) {
    const std::string help_label = "-h, --help";
    size_t width = help_label.size();
    for (const Option& o : options) {
        const size_t n = label(o).size();
        if (n <= command.longest_label) width = std::max(width, n);
    }
    const size_t column = 2 + width + 2;
    std::string out = usage_line(command, options);
    if (!command.about.empty()) {
        out += '\n';
        out += command.about;
    }
    out += "\nOptions:\n";
    for (const Option& o : options) out += option_row(label(o), o.help, column);
    out += option_row(help_label, "this text", column);
    if (!command.notes.empty()) {
        out += '\n';
        out += command.notes;
    }
    return out;
}

std::optional<int> parse_command(const Command& command, std::span<const Option> options, int argc,
                                 char** argv, std::vector<std::string>* operands) {
    Parsed parsed = read_options(command, options, argc, argv);
    switch (parsed.next) {
        case Parsed::Next::help:
            std::fputs(help_text(command, options).c_str(), stdout);
            return finish_stdout() ? kExitOk : kExitFailed;
        case Parsed::Next::error:
            return usage_error(std::string(command.name).c_str(), parsed.error);
        case Parsed::Next::run:
            break;
    }
    if (operands) *operands = std::move(parsed.operands);
    return std::nullopt;
}

}  // namespace sonel::cli
