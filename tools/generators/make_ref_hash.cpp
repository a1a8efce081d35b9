// Makes the reference table for two marks of the user's own:
//   make_ref_hash MARK0 MARK1 OUT.cpp
// Each mark is any audio file the tools read (other rates are converted to
// 44.1 kHz, channels mixed to mono); OUT.cpp receives the C++ source of
// refHash. The build runs it when SONEL_MARK0 and SONEL_MARK1 are set.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tools/common/audio_io.h"
#include "tools/common/printable.h"
#include "tools/common/reference_table.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: make_ref_hash MARK0 MARK1 OUT.cpp\n";
        return 2;
    }
    std::vector<uint32_t> refs[2];
    for (int i = 0; i < 2; ++i) {
        const std::string path = argv[1 + i];
        sonel::tools::Audio audio;
        std::string error;
        if (!sonel::tools::read_audio(path, &audio, &error)) {
            std::cerr << "make_ref_hash: " << sonel::tools::printable(path) << ": "
                      << sonel::tools::printable(error) << "\n";
            return 1;
        }
        refs[i] = sonel::tools::mark_reference(audio.samples);
        if (refs[i].empty()) {
            std::cerr << "make_ref_hash: " << sonel::tools::printable(path)
                      << ": too short for a mark: at least "
                      << sonel::tools::minimum_mark_samples() * 1000 / sonel::tools::kMarkRate
                      << " ms of sound are needed\n";
            return 1;
        }
    }
    const std::string out_path = argv[3];
    std::ofstream out(out_path);
    out << sonel::tools::reference_table_source(
        refs[0], refs[1],
        std::string("tools/generators/make_ref_hash.cpp from ") + argv[1] + " and " + argv[2]);
    out.close();
    if (!out) {
        std::cerr << "make_ref_hash: " << sonel::tools::printable(out_path) << ": cannot write\n";
        return 1;
    }
    return 0;
}
