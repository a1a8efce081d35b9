#include "tools/common/degrade.h"

#include <sox.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace sonel::tools {
namespace {

constexpr double kRate = 44100.0;
constexpr double kSampleScale = 2147483648.0;  // full scale of a libsox sample

// libsox keeps global state (its generator, its message handler): one chain at a time.
std::mutex& sox_mutex() {
    static std::mutex m;
    return m;
}

std::string& last_sox_message() {
    static std::string message;
    return message;
}

void keep_message(unsigned level, const char*, const char* fmt, va_list ap) {
    if (level > 1) return;  // only failures
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    last_sox_message() = text;
}

bool ensure_sox(std::string* error) {
    static const int status = [] {
        sox_get_globals()->verbosity = 1;
        sox_get_globals()->output_message_handler = keep_message;
        return sox_init();
    }();
    if (status != SOX_SUCCESS) {
        *error = "libsox could not be initialised";
        return false;
    }
    return true;
}

// Samples into and out of a chain, through two effects of our own.
struct Source {
    const std::vector<float>* samples;
    size_t position;
};

int source_drain(sox_effect_t* effp, sox_sample_t* obuf, size_t* osamp) {
    Source* s = *static_cast<Source**>(effp->priv);
    const size_t n = std::min(*osamp, s->samples->size() - s->position);
    for (size_t i = 0; i < n; ++i) {
        const double x = std::clamp(static_cast<double>((*s->samples)[s->position + i]), -1.0,
                                    2147483647.0 / kSampleScale);
        obuf[i] = static_cast<sox_sample_t>(std::lround(x * kSampleScale));
    }
    s->position += n;
    *osamp = n;
    return n ? SOX_SUCCESS : SOX_EOF;
}

int sink_flow(sox_effect_t* effp, const sox_sample_t* ibuf, sox_sample_t*, size_t* isamp,
              size_t* osamp) {
    auto* out = *static_cast<std::vector<float>**>(effp->priv);
    for (size_t i = 0; i < *isamp; ++i) out->push_back(static_cast<float>(ibuf[i] / kSampleScale));
    *osamp = 0;
    return SOX_SUCCESS;
}

const sox_effect_handler_t* source_handler() {
    static const sox_effect_handler_t h = {"sonel_source", nullptr,        SOX_EFF_MCHAN, nullptr,
                                           nullptr,        nullptr,        source_drain,  nullptr,
                                           nullptr,        sizeof(Source*)};
    return &h;
}

const sox_effect_handler_t* sink_handler() {
    static const sox_effect_handler_t h = {
        "sonel_sink", nullptr, SOX_EFF_MCHAN, nullptr, nullptr,
        sink_flow,    nullptr, nullptr,       nullptr, sizeof(std::vector<float>*)};
    return &h;
}

struct Step {
    const char* name;
    std::vector<std::string> args;
};

sox_signalinfo_t mono_signal(double rate, size_t length) {
    sox_signalinfo_t s{};
    s.rate = rate;
    s.channels = 1;
    s.precision = 24;
    s.length = length;
    return s;
}

// One chain: `input` (a file opened for reading, or null for `samples`), the
// steps, then `output` (a file opened for writing, or null to collect into
// *collected). Called with the libsox mutex held.
bool run_chain(sox_format_t* input, const std::vector<float>* samples, double rate,
               const std::vector<Step>& steps, sox_format_t* output, std::vector<float>* collected,
               std::string* error) {
    sox_encodinginfo_t encoding{};
    encoding.encoding = SOX_ENCODING_SIGN2;
    encoding.bits_per_sample = 16;
    sox_effects_chain_t* chain = sox_create_effects_chain(&encoding, &encoding);
    if (!chain) {
        *error = "libsox could not make an effects chain";
        return false;
    }
    Source source{samples, 0};
    sox_signalinfo_t signal =
        input ? input->signal : mono_signal(rate, samples ? samples->size() : 0);
    last_sox_message().clear();
    auto add = [&](sox_effect_t* e, const sox_signalinfo_t& out) {
        const bool ok = e && sox_add_effect(chain, e, &signal, &out) == SOX_SUCCESS;
        free(e);
        return ok;
    };
    auto fail = [&](const std::string& what) {
        *error = what + (last_sox_message().empty() ? "" : " (" + last_sox_message() + ")");
        sox_delete_effects_chain(chain);
        return false;
    };

    sox_effect_t* first = nullptr;
    if (input) {
        first = sox_create_effect(sox_find_effect("input"));
        char* args[] = {reinterpret_cast<char*>(input)};
        if (first && sox_effect_options(first, 1, args) != SOX_SUCCESS)
            return fail("libsox refused its input");
    } else {
        first = sox_create_effect(source_handler());
        if (first) *static_cast<Source**>(first->priv) = &source;
    }
    if (!add(first, signal)) return fail("libsox refused its input");

    for (const Step& step : steps) {
        const sox_effect_handler_t* handler = sox_find_effect(step.name);
        if (!handler) return fail(std::string("libsox has no effect '") + step.name + "'");
        sox_effect_t* e = sox_create_effect(handler);
        std::vector<char*> args;
        for (const std::string& a : step.args) args.push_back(const_cast<char*>(a.c_str()));
        if (!e ||
            sox_effect_options(e, static_cast<int>(args.size()), args.data()) != SOX_SUCCESS) {
            free(e);
            return fail(std::string("libsox refused the effect '") + step.name + "'");
        }
        sox_signalinfo_t out = signal;
        if (std::string_view(step.name) == "rate") out.rate = std::atof(step.args.back().c_str());
        if (std::string_view(step.name) == "channels") out.channels = 1;
        if (!add(e, out)) return fail(std::string("libsox could not start '") + step.name + "'");
    }

    sox_effect_t* last = nullptr;
    if (output) {
        last = sox_create_effect(sox_find_effect("output"));
        char* args[] = {reinterpret_cast<char*>(output)};
        if (last && sox_effect_options(last, 1, args) != SOX_SUCCESS)
            return fail("libsox refused its output");
        if (!add(last, output->signal)) return fail("libsox could not start its output");
    } else {
        last = sox_create_effect(sink_handler());
        if (last) *static_cast<std::vector<float>**>(last->priv) = collected;
        if (!add(last, signal)) return fail("libsox could not start its output");
    }
    const int flowed = sox_flow_effects(chain, nullptr, nullptr);
    sox_delete_effects_chain(chain);
    if (flowed != SOX_SUCCESS && !last_sox_message().empty()) {
        *error = "libsox failed: " + last_sox_message();
        return false;
    }
    return true;
}

// A private temporary directory, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/sonel-XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// `in` written by libsox as a file of `type` and `encoding` at `rate`, read
// back and returned to 44.1 kHz.
bool through_codec(const std::vector<float>& in, const char* type, sox_encoding_t encoding_id,
                   double compression, double rate, std::vector<float>* out, std::string* error) {
    TempDir dir;
    if (dir.path().empty()) {
        *error = "no temporary directory could be made for the codec";
        return false;
    }
    const std::string path = dir.path() + "/coded." + type;
    sox_signalinfo_t signal = mono_signal(rate, 0);
    signal.precision = 16;
    sox_encodinginfo_t encoding{};
    encoding.encoding = encoding_id;
    encoding.compression = compression;
    sox_format_t* writer = sox_open_write(path.c_str(), &signal, &encoding, type, nullptr, nullptr);
    if (!writer) {
        *error = std::string("libsox cannot write ") + type +
                 (last_sox_message().empty() ? "" : " (" + last_sox_message() + ")");
        return false;
    }
    std::vector<Step> to_rate;
    if (rate != kRate) to_rate.push_back({"rate", {"-h", std::to_string(rate)}});
    const bool written = run_chain(nullptr, &in, kRate, to_rate, writer, nullptr, error);
    sox_close(writer);
    if (!written) return false;

    sox_format_t* reader = sox_open_read(path.c_str(), nullptr, nullptr, type);
    if (!reader) {
        *error = std::string("libsox cannot read back its ") + type;
        return false;
    }
    std::vector<Step> back;
    if (reader->signal.channels != 1) back.push_back({"channels", {"1"}});
    if (reader->signal.rate != kRate) back.push_back({"rate", {"-h", "44100"}});
    const bool read = run_chain(reader, nullptr, 0, back, nullptr, out, error);
    sox_close(reader);
    return read;
}

std::vector<float> to_float(const std::vector<int16_t>& x) {
    std::vector<float> f(x.size());
    for (size_t i = 0; i < x.size(); ++i) f[i] = static_cast<float>(x[i] / 32768.0);
    return f;
}

// Rounds to 16 bits; if anything would clip, the whole is lowered instead.
std::vector<int16_t> to_pcm(const std::vector<float>& x, double gain) {
    double peak = 0;
    for (float v : x) peak = std::max(peak, std::abs(static_cast<double>(v) * gain));
    if (peak * 32768.0 > 32767.0) gain *= 32767.0 / (peak * 32768.0);
    std::vector<int16_t> out(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] =
            static_cast<int16_t>(std::clamp(std::lround(x[i] * gain * 32768.0), -32768L, 32767L));
    return out;
}

std::vector<float> noise_locked(int64_t count, uint64_t seed, std::string* error) {
    // The synthesiser mixed into silence gives half its output.
    const std::vector<float> silence(static_cast<size_t>(std::max<int64_t>(count, 0)), 0.0f);
    sox_get_globals()->ranqd1 = static_cast<sox_int32_t>(seed ^ (seed >> 32));
    std::vector<float> out;
    if (!run_chain(nullptr, &silence, kRate, {{"synth", {"whitenoise", "mix"}}}, nullptr, &out,
                   error))
        return {};
    for (float& v : out) v *= 2.0f;
    out.resize(silence.size(), 0.0f);
    return out;
}

double rms_locked(const std::vector<float>& x, double rate, int64_t from, int64_t to) {
    from = std::max<int64_t>(from, 0);
    to = std::min<int64_t>(to, static_cast<int64_t>(x.size()));
    if (to <= from) return 0.0;
    std::vector<float> band;
    std::string error;
    // Edges 100 Hz wide, so that hum and hiss outside the band count for nothing.
    char edges[64];
    std::snprintf(edges, sizeof edges, "%g-%g", kBandLowHz, kBandHighHz);
    if (!run_chain(nullptr, &x, rate, {{"sinc", {"-a", "100", "-t", "100", edges, "-t", "100"}}},
                   nullptr, &band, &error))
        return 0.0;
    to = std::min<int64_t>(to, static_cast<int64_t>(band.size()));
    double sum = 0;
    for (int64_t i = from; i < to; ++i) sum += static_cast<double>(band[i]) * band[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

}  // namespace

const std::vector<ConditionInfo>& all_conditions() {
    static const std::vector<ConditionInfo> kConditions = {
        {Condition::kClean, "clean", "the file as it is"},
        {Condition::kNoise5, "noise-5dB", "white noise 5 dB above the sound in band"},
        {Condition::kNoise10, "noise-10dB", "white noise 10 dB above the sound in band"},
        {Condition::kReverb, "reverb", "room reverberation (libsox reverb, 50 %)"},
        {Condition::kBandPass, "bandpass", "band-pass 300 Hz to 3.4 kHz"},
        {Condition::kMp3, "mp3-32k", "MP3 at 32 kbit/s"},
        {Condition::kGsm, "gsm", "GSM 06.10 at 8 kHz"},
        {Condition::kSpeedUp, "speed+2%", "played 2 % fast"},
        {Condition::kSpeedDown, "speed-2%", "played 2 % slow"},
        {Condition::kGain45, "gain-45dB", "45 dB quieter, 16-bit"},
        {Condition::kResample, "48kHz", "resampled to 48 kHz and back"},
    };
    return kConditions;
}

const ConditionInfo* find_condition(std::string_view name) {
    for (const ConditionInfo& c : all_conditions())
        if (name == c.name) return &c;
    return nullptr;
}

std::vector<float> white_noise(int64_t count, uint64_t seed) {
    std::lock_guard<std::mutex> lock(sox_mutex());
    std::string error;
    if (!ensure_sox(&error)) return std::vector<float>(static_cast<size_t>(count), 0.0f);
    return noise_locked(count, seed, &error);
}

double in_band_rms(const std::vector<float>& samples, double rate, int64_t from, int64_t to) {
    std::lock_guard<std::mutex> lock(sox_mutex());
    std::string error;
    if (!ensure_sox(&error)) return 0.0;
    return rms_locked(samples, rate, from, to);
}

double in_band_rms(const std::vector<int16_t>& samples, double rate, int64_t from, int64_t to) {
    return 32768.0 * in_band_rms(to_float(samples), rate, from, to);
}

bool degrade(const std::vector<int16_t>& samples, Condition c, double in_band_rms_reference,
             uint64_t seed, std::vector<int16_t>* out, std::string* error) {
    std::lock_guard<std::mutex> lock(sox_mutex());
    if (!ensure_sox(error)) return false;
    const std::vector<float> in = to_float(samples);
    std::vector<float> result;
    auto effects = [&](std::vector<Step> steps) {
        return run_chain(nullptr, &in, kRate, steps, nullptr, &result, error);
    };
    bool ok = true;
    switch (c) {
        case Condition::kClean:
            *out = samples;
            return true;
        case Condition::kNoise5:
        case Condition::kNoise10: {
            const double snr_db = c == Condition::kNoise5 ? -5.0 : -10.0;
            result = noise_locked(static_cast<int64_t>(in.size()), seed, error);
            if (result.size() != in.size()) return false;
            const double noise_rms =
                rms_locked(result, kRate, 0, static_cast<int64_t>(result.size()));
            const double wanted = in_band_rms_reference / 32768.0 * std::pow(10.0, -snr_db / 20.0);
            const double scale = noise_rms > 0 ? wanted / noise_rms : 0.0;
            for (size_t i = 0; i < in.size(); ++i)
                result[i] = static_cast<float>(in[i] + scale * result[i]);
            break;
        }
        case Condition::kReverb:
            // Reverberance 50 %, damping 50 %, a room of full size, heard in mono.
            ok = effects({{"reverb", {"50", "50", "100"}}, {"channels", {"1"}}});
            break;
        case Condition::kBandPass:
            ok = effects({{"sinc", {"300-3400"}}});
            break;
        case Condition::kMp3:
            ok = through_codec(in, "mp3", SOX_ENCODING_MP3, 32.0, kRate, &result, error);
            break;
        case Condition::kGsm:
            ok = through_codec(in, "gsm", SOX_ENCODING_GSM, 0.0, 8000.0, &result, error);
            break;
        case Condition::kSpeedUp:
            ok = effects({{"speed", {"1.02"}}, {"rate", {"-h", "44100"}}});
            break;
        case Condition::kSpeedDown:
            ok = effects({{"speed", {"0.98"}}, {"rate", {"-h", "44100"}}});
            break;
        case Condition::kGain45:
            ok = effects({{"gain", {"-45"}}});
            break;
        case Condition::kResample: {
            std::vector<float> high;
            ok = run_chain(nullptr, &in, kRate, {{"rate", {"-h", "48000"}}}, nullptr, &high,
                           error) &&
                 run_chain(nullptr, &high, 48000.0, {{"rate", {"-h", "44100"}}}, nullptr, &result,
                           error);
            break;
        }
    }
    if (!ok) return false;
    *out = to_pcm(result, 1.0);
    return true;
}

}  // namespace sonel::tools
