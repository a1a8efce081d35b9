// The map of the pipeline at the top of fingerprint/detector.h stays true:
// every file it names exists and defines every name on its row, and it
// names the folder of every instruction set that kernels/ holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = SONEL_SOURCE_DIR;

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    const size_t b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Parts of s between commas, trimmed.
std::vector<std::string> list(const std::string& s) {
    std::vector<std::string> parts;
    std::istringstream in(s);
    std::string part;
    while (std::getline(in, part, ',')) parts.push_back(trim(part));
    return parts;
}

// Columns of s apart by two spaces or more.
std::vector<std::string> columns(const std::string& s) {
    std::vector<std::string> c;
    size_t at = s.find_first_not_of(' ');
    while (at != std::string::npos) {
        size_t gap = s.find("  ", at);
        c.push_back(trim(s.substr(at, gap == std::string::npos ? std::string::npos : gap - at)));
        at = gap == std::string::npos ? gap : s.find_first_not_of(' ', gap);
    }
    return c;
}

bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The folders of kernels/ that fill a table of their own.
std::vector<std::string> instruction_sets() {
    std::vector<std::string> sets;
    for (const auto& e : fs::directory_iterator(kRoot / "kernels"))
        if (fs::exists(e.path() / "kernels.cpp")) sets.push_back(e.path().filename().string());
    std::sort(sets.begin(), sets.end());
    return sets;
}

struct Row {
    std::string line;
    std::vector<std::string> names;
    std::vector<std::string> files;
};

// The rows of the two tables of the header's leading comment: between a
// heading "stage|template  function  file" and the next empty comment line,
// columns apart by two spaces or more, names and files by commas.
std::vector<Row> map_rows(const std::string& header) {
    std::vector<Row> rows;
    std::istringstream in(header);
    std::string line;
    bool inside = false;
    while (std::getline(in, line) && line.rfind("//", 0) == 0) {
        const std::vector<std::string> c = columns(line.substr(2));
        if (c.size() == 3 && (c[0] == "stage" || c[0] == "template") && c[1] == "function" &&
            c[2] == "file") {
            inside = true;
            continue;
        }
        if (line == "//") inside = false;
        if (!inside) continue;
        // A row without a stage continues the one above.
        const bool continued = line.size() > 4 && line.compare(2, 3, "   ") == 0;
        if (c.size() != (continued ? 2u : 3u)) {
            ADD_FAILURE() << "not a row of name(s) and file(s): " << line;
            continue;
        }
        rows.push_back({line, list(c[c.size() - 2]), list(c.back())});
    }
    return rows;
}

// Whether `name` is the identifier at s[at, end): the whole of it, or, where
// the name holds "...", its part before that as the identifier's start and
// its part after as the identifier's end.
bool names(const std::string& s, size_t at, size_t end, const std::string& name) {
    const std::string id = s.substr(at, end - at);
    const size_t dots = name.find("...");
    if (dots == std::string::npos) return id == name;
    const std::string head = name.substr(0, dots), tail = name.substr(dots + 3);
    return id.size() > head.size() + tail.size() && id.rfind(head, 0) == 0 &&
           id.compare(id.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether `source` defines `name` at file scope: a class or struct, a
// function whose parameter list is followed by a body, or a variable with
// an initialiser, on a line that starts in the first column. In a name,
// "..." stands for any run of identifier characters.
bool defines(const std::string& source, std::string name) {
    const std::string prefix = "Kernels::";
    if (name.rfind(prefix, 0) == 0) name = name.substr(prefix.size());
    size_t line_at = 0;
    while (line_at < source.size()) {
        size_t line_end = source.find('\n', line_at);
        if (line_end == std::string::npos) line_end = source.size();
        const std::string line = source.substr(line_at, line_end - line_at);
        const bool file_scope =
            !line.empty() && line[0] != ' ' && line.rfind("//", 0) != 0 && line[0] != '#';
        for (size_t i = 0; file_scope && i < line.size();) {
            if (!identifier_char(line[i])) {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < line.size() && identifier_char(line[end])) ++end;
            if (names(line, i, end, name)) {
                const std::string before = line.substr(0, i);
                if ((before == "class " || before == "struct ") &&
                    line.find(';') == std::string::npos)
                    return true;
                size_t next = line.find_first_not_of(' ', end);
                if (next != std::string::npos && line[next] == '(') {
                    const size_t stop = source.find_first_of(";{", line_at + next);
                    if (stop != std::string::npos && source[stop] == '{') return true;
                }
                if (next != std::string::npos && line[next] == '[')
                    next = line.find_first_not_of(' ', line.find(']', next) + 1);
                if (next != std::string::npos && line[next] == '=' &&
                    line.compare(next, 2, "==") != 0)
                    return true;
            }
            i = end;
        }
        line_at = line_end + 1;
    }
    return false;
}

TEST(StageMap, EveryFileExistsAndDefinesItsNames) {
    const std::vector<Row> rows = map_rows(slurp(kRoot / "fingerprint/detector.h"));
    ASSERT_GE(rows.size(), 20u);
    const std::vector<std::string> sets = instruction_sets();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        for (const std::string& file : row.files) {
            std::vector<std::string> paths{file};
            const size_t isa = file.find("/ISA/");
            if (isa != std::string::npos) {
                paths.clear();
                for (const std::string& set : sets)
                    paths.push_back(file.substr(0, isa + 1) + set + file.substr(isa + 4));
            }
            for (const std::string& path : paths) {
                ASSERT_TRUE(fs::is_regular_file(kRoot / path)) << path << " does not exist";
                const std::string source = slurp(kRoot / path);
                for (const std::string& name : row.names)
                    EXPECT_TRUE(defines(source, name)) << path << " does not define " << name;
            }
        }
    }
}

TEST(StageMap, NamesTheFolderOfEveryInstructionSet) {
    const std::string header = slurp(kRoot / "fingerprint/detector.h");
    const std::string comment = header.substr(0, header.find("#ifndef"));
    const std::vector<std::string> sets = instruction_sets();
    ASSERT_GE(sets.size(), 5u);
    for (const std::string& set : sets)
        EXPECT_NE(comment.find("kernels/" + set + "/"), std::string::npos) << set;
    for (const char* shared : {"kernels/x86/", "kernels/arm/"})
        EXPECT_NE(comment.find(shared), std::string::npos) << shared;
}

// The definition test itself, on the forms the map relies on.
TEST(StageMap, TellsADefinitionFromADeclarationOrACall) {
    EXPECT_TRUE(defines("int32_t run(int a,\n            int b) {\n", "run"));
    EXPECT_TRUE(defines("template <class V>\nuint32_t word(int x) {\n", "Kernels::word"));
    EXPECT_TRUE(defines("void bands(int* s) { x86::bands(s); }\n", "Kernels::bands"));
    EXPECT_TRUE(defines("class Stream {\n", "Stream"));
    EXPECT_TRUE(defines("const Twiddles kTwiddles = make();\n", "kTwiddles"));
    EXPECT_TRUE(
        defines("JNIEXPORT void JNICALL Java_a_b_fpSetData(JNIEnv* e) {\n", "Java_..._fpSetData"));
    EXPECT_FALSE(defines("int32_t run(int a);\n", "run"));
    EXPECT_TRUE(defines("int32_t run(int a);\nint32_t run(int a) {\n", "run"));
    EXPECT_FALSE(defines("void f() {\n    run(1);\n}\n", "run"));
    EXPECT_FALSE(defines("extern const Twiddles kTwiddles;\n", "kTwiddles"));
    EXPECT_FALSE(defines("// run(x) {\n", "run"));
    EXPECT_FALSE(defines("int32_t rerun(int a) {\n", "run"));
}

}  // namespace
