// The entry point of libsonel_resample.so (mono_resampler.h).
#include "tools/common/mono_resampler.h"

extern "C" __attribute__((visibility("default"))) sonel::tools::detail::MonoResampler*
sonel_make_mono_resampler(int rate, std::string* error) {
    return sonel::tools::detail::make_mono_resampler(rate, error).release();
}
