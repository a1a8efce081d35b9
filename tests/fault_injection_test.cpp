// Out of memory and out of threads: every allocation and every thread
// creation that opening, resetting, detecting, generating and starting and
// stopping the service make is made to fail in turn, once and from there on.
// Each failure must give the documented result, lose nothing, and leave the
// library fit for the next call.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/fault_injection.h"
#include "fingerprint/fingerprint_fxp.h"
#include "jni/fp_service.h"
#include "jni/sonel_jni.h"
#include "tests/fake_jni.h"
#include "tests/fp_test_support.h"
#include "tests/service_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define SONEL_HAVE_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SONEL_HAVE_LSAN 1
#endif
#endif
#if defined(SONEL_HAVE_LSAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

namespace fault = sonel::fault;
using fault::Site;
using sonel::test::FakeArray;
using sonel::test::FakeJava;
using sonel::test::fp_destroy;
using sonel::test::fp_init;
using sonel::test::LoadedService;
using sonel::test::noise;
using sonel::test::Record;
using sonel::test::view;

// Calls number `first` .. `first + count - 1` at `site` fail (count < 0: all
// from `first` on); first = 0 injects nothing and only counts.
struct Fault {
    Site site;
    int64_t first;
    int64_t count;

    bool covers(int64_t call) const {
        return first > 0 && call >= first && (count < 0 || call < first + count);
    }
    std::string describe() const {
        return std::string(site == Site::allocation ? "allocation" : "thread creation") + " " +
               std::to_string(first) + (count < 0 ? " onwards" : " once");
    }
};

// Arms `f`, runs `call`, disarms; returns the calls made at f.site.
int64_t under(const Fault& f, const std::function<void()>& call) {
    fault::arm(f.site, f.first, f.count);
    call();
    const int64_t n = fault::calls(f.site);
    fault::disarm();
    return n;
}

// One operation under test: prepares its state, runs the call under the
// fault, checks the result and that the next call works, cleans up.
// Returns the calls that the faulted call made at the fault's site.
using Operation = std::function<int64_t(const Fault&)>;

// Walks every call at both sites, failing it once and failing it with all
// that follow; calls that only a faulted run makes (a fallback) are walked too.
void walk(const char* name, const Operation& op, int64_t* allocations, int64_t* creations) {
    for (Site site : {Site::allocation, Site::thread_creation}) {
        int64_t seen = op(Fault{site, 0, 0});
        (site == Site::allocation ? *allocations : *creations) = seen;
        for (int64_t k = 1; k <= seen; ++k) {
            for (int64_t count : {int64_t{1}, int64_t{-1}}) {
                const Fault f{site, k, count};
                SCOPED_TRACE(std::string(name) + ", " + f.describe());
                seen = std::max(seen, op(f));
                EXPECT_EQ(fault::outstanding_blocks(), 0) << "blocks lost";
#if defined(SONEL_HAVE_LSAN)
                EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "leak";
#endif
            }
        }
    }
}

// Noise, then mark 0: detection reports reference 0.
const std::vector<int16_t>& mark0_stream() {
    static const std::vector<int16_t> s = sonel::test::mark_after_noise(0, 22050, 5);
    return s;
}

int32_t detect(SonelFp* fp, const std::vector<int16_t>& x) {
    const vec16 in = view(x.data(), static_cast<int32_t>(x.size()));
    return detectFingerPrint_fxp(fp, &in);
}

// The fields that a reset defines.
void expect_reset_state(const SonelFp& fp) {
    EXPECT_EQ(fp.scratch.data, nullptr);
    EXPECT_EQ(fp.scratch.length, 0);
    for (uint32_t w : fp.history) ASSERT_EQ(w, 0x55555555u);
    for (int16_t d : fp.lpf_delay) ASSERT_EQ(d, 0);
    for (int32_t e : fp.prev_band_energy) ASSERT_EQ(e, 0);
    EXPECT_EQ(fp.decim_phase, 0);
    EXPECT_EQ(fp.frame_fill, 0);
}

// --- the service ---------------------------------------------------------

// A started service detects mark 0 in a buffer and reports 351.
void expect_service_detects(FakeJava& j) {
    static FakeArray mark = sonel::test::pcm_array(mark0_stream());
    const size_t before = j.events().size();
    Java_com_tornvale_sonel_Services_Transmitter_fpSetData(j.env(), j.receiver(0), mark.handle());
    ASSERT_TRUE(j.wait_events(before + 1)) << "no event from a started service";
    EXPECT_EQ(j.events().back(), EVENT_REFERENCE_0_DETECTED);
}

class FaultInjection : public ::testing::Test {
  protected:
    void SetUp() override { fault::disarm(); }
    void TearDown() override { fault::disarm(); }
    int64_t allocations = 0, creations = 0;
};

TEST_F(FaultInjection, OpenAndResetNeedNothingThatCanFail) {
    walk(
        "SonelFp_open",
        [](const Fault& f) {
            SonelFp fp;
            std::memset(&fp, 0x5a, sizeof fp);
            const int64_t n = under(f, [&] { SonelFp_open(&fp); });
            EXPECT_EQ(fp.scratch.data, nullptr);
            EXPECT_EQ(fp.scratch.length, 0);
            std::memset(&fp, 0, sizeof fp);
            SonelFp_open(&fp);
            SonelFp_reset(&fp);
            EXPECT_EQ(detect(&fp, noise(9000, 1)), -1);
            SonelFp_close(&fp);
            return n;
        },
        &allocations, &creations);
    EXPECT_EQ(allocations + creations, 0);

    walk(
        "SonelFp_reset",
        [](const Fault& f) {
            Record r, control;
            const auto x = noise(20000, 2);
            detect(&r.fp, x);
            detect(&control.fp, x);
            const int64_t n = under(f, [&] { SonelFp_reset(&r.fp); });
            SonelFp_reset(&control.fp);
            expect_reset_state(r.fp);
            EXPECT_EQ(detect(&r.fp, mark0_stream()), 0);
            EXPECT_EQ(detect(&control.fp, mark0_stream()), 0);
            EXPECT_TRUE(sonel::test::same_state(r.fp, control.fp));
            return n;
        },
        &allocations, &creations);
    EXPECT_EQ(allocations + creations, 0);
}

TEST_F(FaultInjection, DetectionReportsTheMarkWhateverFails) {
    walk(
        "detectFingerPrint_fxp",
        [](const Fault& f) {
            Record r, control;
            int32_t found = -2;
            const int64_t n = under(f, [&] { found = detect(&r.fp, mark0_stream()); });
            EXPECT_EQ(found, 0);
            EXPECT_EQ(detect(&control.fp, mark0_stream()), 0);
            EXPECT_TRUE(sonel::test::same_state(r.fp, control.fp));
            // The next buffer goes on as in the record that saw no fault.
            const auto more = noise(5000, 3);
            EXPECT_EQ(detect(&r.fp, more), detect(&control.fp, more));
            EXPECT_TRUE(sonel::test::same_state(r.fp, control.fp));
            return n;
        },
        &allocations, &creations);
}

TEST_F(FaultInjection, GenerationRefusesWithMinusOneAndLosesNothing) {
    const auto x = sonel::test::hopping_tones(12000, 21);
    Record whole;
    const std::vector<uint32_t> expected = sonel::test::generate_all(&whole.fp, x);
    ASSERT_EQ(expected.size(), 8u);

    // Output vectors of another length (a new buffer is needed), of the
    // right length (reused) and empty.
    for (int32_t prior : {3, 8, 0}) {
        SCOPED_TRACE("output of " + std::to_string(prior) + " elements");
        walk(
            "generateFingerPrint_fxp",
            [&](const Fault& f) {
                Record r;
                vec32 out;
                vec32_init(&out);
                vec32_set_length(&out, prior);
                const vec16 in = view(x.data(), static_cast<int32_t>(x.size()));
                int32_t got = -2;
                SonelFp before;
                std::memcpy(&before, &r.fp, sizeof before);
                const int64_t n =
                    under(f, [&] { got = generateFingerPrint_fxp(&r.fp, &in, &out); });
                bool failed = false;
                for (int64_t k = 1; k <= n; ++k)
                    failed |= f.site == Site::allocation && f.covers(k);
                if (failed) {
                    EXPECT_EQ(got, -1);
                    EXPECT_EQ(out.data, nullptr);
                    EXPECT_EQ(out.length, 0);
                    before.generated = 0;
                    EXPECT_EQ(std::memcmp(&before, &r.fp, sizeof before), 0) << "record touched";
                    got = generateFingerPrint_fxp(&r.fp, &in, &out);  // the retry
                }
                EXPECT_EQ(got, 8);
                EXPECT_EQ(out.length, 8);
                if (out.length == 8) {
                    EXPECT_EQ(std::vector<uint32_t>(out.data, out.data + 8), expected);
                }
                vec32_free(&out);
                return n;
            },
            &allocations, &creations);
        EXPECT_EQ(allocations, prior == 8 ? 0 : 1);
    }
}

TEST_F(FaultInjection, ServiceStartsOrSaysItDidNotAndStopsCleanly) {
    walk(
        "fpInit",
        [](const Fault& f) {
            LoadedService loaded;
            FakeJava& j = loaded.java;
            jint started = -1;
            const int64_t n = under(f, [&] { started = fp_init(j); });
            // Without any worker the start is refused; a refused priority only
            // costs the raised priority.
            const bool no_worker = f.site == Site::thread_creation && n > 0 && f.covers(n);
            EXPECT_EQ(started, no_worker ? 0 : 1);
            if (started == 0) {
                EXPECT_EQ(j.live_global_refs(), 0u);
                EXPECT_EQ(sonel::jni::service_state().initialized, 0);
                EXPECT_EQ(fp_init(j), 1) << "the next start must work";
            }
            expect_service_detects(j);
            return n;
        },
        &allocations, &creations);
    EXPECT_GE(creations, 1);

    walk(
        "fpDestroy",
        [](const Fault& f) {
            LoadedService loaded;
            FakeJava& j = loaded.java;
            EXPECT_EQ(fp_init(j), 1);
            expect_service_detects(j);
            const int64_t n = under(f, [&] { fp_destroy(j); });
            EXPECT_EQ(sonel::jni::service_state().initialized, 0);
            EXPECT_EQ(sonel::jni::service_state().worker_running, 0);
            EXPECT_EQ(j.live_global_refs(), 0u);
            EXPECT_EQ(fp_init(j), 1) << "a stopped service must start again";
            expect_service_detects(j);
            return n;
        },
        &allocations, &creations);
}

}  // namespace
