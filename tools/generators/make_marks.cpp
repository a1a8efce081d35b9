// Writes the two built-in marks and the reference table made from them:
//   marks/mark0.wav, marks/mark1.wav   the marks of tools/common/mark_synth.cpp
//   tables/ref_hash.cpp           refHash, their references
// Usage: make_marks SOURCE_ROOT. The outputs are committed; tests check that
// the synthesiser still gives the committed audio and that refHash is the
// references of that audio.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tools/common/audio_io.h"
#include "tools/common/mark_synth.h"
#include "tools/common/reference_table.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_marks SOURCE_ROOT\n";
        return 2;
    }
    const std::string root = argv[1];
    std::vector<uint32_t> refs[2];
    for (int i = 0; i < 2; ++i) {
        const std::vector<int16_t> mark = sonel::tools::synthesize_mark(i);
        const std::string path = root + "/marks/mark" + std::to_string(i) + ".wav";
        std::string error;
        if (!sonel::tools::write_wav(path, mark, &error)) {
            std::cerr << "make_marks: " << path << ": " << error << "\n";
            return 1;
        }
        refs[i] = sonel::tools::mark_reference(mark);
        if (refs[i].empty()) {
            std::cerr << "make_marks: mark " << i << " is too short for a reference\n";
            return 1;
        }
    }
    const std::string path = root + "/tables/ref_hash.cpp";
    std::ofstream out(path);
    out << sonel::tools::reference_table_source(
        refs[0], refs[1],
        "tools/generators/make_marks.cpp from marks/mark0.wav and marks/mark1.wav");
    if (!out) {
        std::cerr << "make_marks: cannot write " << path << "\n";
        return 1;
    }
    return 0;
}
