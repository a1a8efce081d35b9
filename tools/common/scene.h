// The listening scene of sonel demo, also a programme for the research's
// measurements: a room with people talking and soft music in which the two
// marks are played, one after the other.
#ifndef SONEL_TOOLS_COMMON_SCENE_H
#define SONEL_TOOLS_COMMON_SCENE_H

#include <cstdint>
#include <vector>

namespace sonel::tools {

// One mark played in the scene.
struct SceneMark {
    int index;       // 0 or 1
    int64_t start;   // first sample of the mark in the scene
    int64_t length;  // samples
};

struct SceneOptions {
    double seconds = 30.0;
    double mark_snr_db = 0.0;  // mark level over the background, by RMS
    uint64_t seed = 1;
    bool with_marks = true;  // false: the background alone, as a programme to put marks into
};

struct Scene {
    std::vector<int16_t> samples;  // 44.1 kHz mono
    std::vector<SceneMark> marks;
};

// Deterministic for a given seed: speech-like babble of a few voices, a slow
// progression of soft chords and room noise, with mark 0 at a quarter of the
// scene and mark 1 at a little past half, each heard through a few room
// reflections.
Scene build_scene(const SceneOptions& options, const std::vector<int16_t>& mark0,
                  const std::vector<int16_t>& mark1);

}  // namespace sonel::tools

#endif
