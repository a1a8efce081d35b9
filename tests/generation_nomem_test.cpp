// Generation when the output vector cannot be given storage. This program
// supplies the memory wrappers itself (the library's are then not linked in)
// so that allocations can be made to fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "containers/memory.h"
#include "fingerprint/fingerprint_fxp.h"
#include "tests/fp_test_support.h"

namespace {
bool g_fail_allocations = false;
}

extern "C" {
void* sonel_allocate_memory(uint32_t bytes) {
    return g_fail_allocations ? nullptr : std::malloc(bytes);
}
void sonel_free_memory(void* block) { std::free(block); }
void* sonel_copy_memory(void* dst, const void* src, uint32_t bytes) {
    return std::memcpy(dst, src, bytes);
}
int32_t sonel_compare_memory(const void* a, const void* b, uint32_t bytes) {
    return std::memcmp(a, b, bytes);
}
void* sonel_zero_memory(void* dst, uint32_t bytes) { return std::memset(dst, 0, bytes); }
}

namespace {

using sonel::test::Record;
using sonel::test::view;

TEST(GenerationWithoutMemory, RefusesAndKeepsTheRecordForARetry) {
    const auto x = sonel::test::hopping_tones(12000, 21);
    Record reference;
    const auto expected = sonel::test::generate_all(&reference.fp, x);
    ASSERT_EQ(expected.size(), 8u);

    Record r;
    vec32 out;
    vec32_init(&out);
    const vec16 head = view(x.data(), 8000), tail = view(x.data() + 8000, 4000);
    ASSERT_EQ(generateFingerPrint_fxp(&r.fp, &head, &out), 0);
    ASSERT_EQ(vec32_set_length(&out, 3), 1);  // a buffer that must not survive
    SonelFp before;
    std::memcpy(&before, &r.fp, sizeof before);

    g_fail_allocations = true;
    EXPECT_EQ(generateFingerPrint_fxp(&r.fp, &tail, &out), -1);
    g_fail_allocations = false;
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(out.length, 0);
    EXPECT_EQ(r.fp.generated, 0);
    before.generated = 0;
    EXPECT_EQ(std::memcmp(&before, &r.fp, sizeof before), 0);

    // Nothing was lost: the same buffer again gives the words.
    ASSERT_EQ(generateFingerPrint_fxp(&r.fp, &tail, &out), 8);
    EXPECT_EQ(std::vector<uint32_t>(out.data, out.data + 8), expected);
    vec32_free(&out);
}

}  // namespace
