// The map of the pipeline at the top of fingerprint/detector.h stays true:
// every file it names exists and defines every name on its row, and it
// names the folder of every instruction set that kernels/ holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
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

std::vector<std::string> split(const std::string& s, const std::regex& by) {
    std::vector<std::string> parts;
    for (std::sregex_token_iterator it(s.begin(), s.end(), by, -1), end; it != end; ++it)
        parts.push_back(*it);
    return parts;
}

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
    const std::regex heading(R"(^//\s+(stage|template)\s{2,}function\s{2,}file\s*$)");
    const std::regex columns(R"(\s{2,})");
    const std::regex commas(R"(,\s*)");
    std::istringstream in(header);
    std::string line;
    bool inside = false;
    while (std::getline(in, line) && line.rfind("//", 0) == 0) {
        if (std::regex_match(line, heading)) {
            inside = true;
            continue;
        }
        if (line == "//") inside = false;
        if (!inside) continue;
        std::vector<std::string> c = split(line.substr(2), columns);
        if (!c.empty() && c.front().empty()) c.erase(c.begin());
        if (c.size() == 3) c.erase(c.begin());  // the stage
        if (c.size() != 2) {
            ADD_FAILURE() << "not a row of name(s) and file(s): " << line;
            continue;
        }
        rows.push_back({line, split(c[0], commas), split(c[1], commas)});
    }
    return rows;
}

// Whether `source` defines `name` at file scope: a class or struct, a
// function whose parameter list is followed by a body, or a variable with
// an initialiser, on a line that starts in the first column. In a name,
// "..." stands for any run of identifier characters.
bool defines(const std::string& source, std::string name) {
    const std::string prefix = "Kernels::";
    if (name.rfind(prefix, 0) == 0) name = name.substr(prefix.size());
    std::string pattern = std::regex_replace(name, std::regex(R"(\.\.\.)"), R"(\w+)");
    const std::regex type_def("^(class|struct)\\s+" + pattern + "\\b[^;]*$");
    const std::regex function_head("^[^\\s/#].*?\\b" + pattern + "\\s*\\(");
    const std::regex variable_def("^[^\\s/#].*\\b" + pattern + "\\s*(\\[[^\\]]*\\])?\\s*=[^=]");
    std::istringstream in(source);
    std::string line;
    size_t at = 0;
    while (std::getline(in, line)) {
        const size_t next = at + line.size() + 1;
        std::smatch m;
        if (std::regex_search(line, type_def) || std::regex_search(line, variable_def)) return true;
        if (std::regex_search(line, m, function_head)) {
            const size_t stop = source.find_first_of(";{", at + m.length(0));
            if (stop != std::string::npos && source[stop] == '{') return true;
        }
        at = next;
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
    EXPECT_FALSE(defines("void f() {\n    run(1);\n}\n", "run"));
    EXPECT_FALSE(defines("extern const Twiddles kTwiddles;\n", "kTwiddles"));
    EXPECT_FALSE(defines("// run(x) {\n", "run"));
    EXPECT_FALSE(defines("int32_t rerun(int a) {\n", "run"));
}

}  // namespace
