#include "tools/research/robustness.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <sstream>

#include "fingerprint/detector.h"
#include "fingerprint/fingerprint_fxp.h"
#include "tools/common/reference_table.h"

namespace sonel::tools {
namespace {

constexpr double kRate = 44100.0;
constexpr int kWords = SONELFP_HISTORY_LENGTH;

// One biquad section (direct form I), coefficients from the usual
// second-order Butterworth designs.
struct Biquad {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double run(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

Biquad butterworth(double f, bool high) {
    const double w = 2 * M_PI * f / kRate, c = std::cos(w), alpha = std::sin(w) / std::sqrt(2.0);
    const double a0 = 1 + alpha;
    Biquad q{};
    q.b0 = (high ? (1 + c) / 2 : (1 - c) / 2) / a0;
    q.b1 = (high ? -(1 + c) : (1 - c)) / a0;
    q.b2 = q.b0;
    q.a1 = -2 * c / a0;
    q.a2 = (1 - alpha) / a0;
    return q;
}

constexpr int kThreshold = SONELFP_MATCH_THRESHOLD;

int distance(const uint32_t* a, const uint32_t* b) {
    int d = 0;
    for (int j = 0; j < kWords; ++j) d += std::popcount(a[j] ^ b[j]);
    return d;
}

std::vector<float> to_float(const std::vector<int16_t>& x) {
    std::vector<float> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) out[i] = x[i] / 32768.0f;
    return out;
}

}  // namespace

double marks_in_band_power(const std::vector<int16_t> marks[2]) {
    return (in_band_power(to_float(marks[0])) + in_band_power(to_float(marks[1]))) / 2;
}

double marks_peak(const std::vector<int16_t> marks[2]) {
    int peak = 0;
    for (int m = 0; m < 2; ++m)
        for (int16_t v : marks[m]) peak = std::max(peak, std::abs(static_cast<int>(v)));
    return peak / 32768.0;
}

double unit_noise_in_band_power() {
    // The band's share of white noise, measured on a fixed stretch of it.
    static const double share = [] {
        TestRandom rng(0x600D);
        std::vector<float> probe(1 << 20);
        for (float& v : probe) v = static_cast<float>(rng.gaussian());
        return in_band_power(probe);
    }();
    return share;
}

uint64_t TestRandom::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
double TestRandom::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
int32_t TestRandom::between(int32_t lo, int32_t hi) {
    return lo + static_cast<int32_t>(uniform() * (static_cast<double>(hi) - lo + 1));
}
double TestRandom::gaussian() {
    const double u = 1.0 - uniform(), v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2 * M_PI * v);
}

std::vector<float> music_like(uint64_t seed, int64_t n) {
    TestRandom rng(seed);
    static const int kScale[] = {0, 2, 4, 5, 7, 9, 11};
    std::vector<float> out(static_cast<size_t>(n), 0.0f);
    const int voices = 3;
    for (int v = 0; v < voices; ++v) {
        int64_t t = 0;
        while (t < n) {
            const int64_t len = static_cast<int64_t>(kRate * (0.15 + 0.45 * rng.uniform()));
            const int note = 48 + 12 * rng.between(0, 2) + kScale[rng.between(0, 6)];
            const double f0 = 440.0 * std::pow(2.0, (note - 69) / 12.0);
            const double level = 0.3 + 0.7 * rng.uniform();
            const double decay = 2.0 + 6.0 * rng.uniform();  // per second
            // Harmonics as rotating phasors: one complex product per sample each.
            std::complex<double> osc[8], rot[8];
            int harmonics = 0;
            for (int h = 0; h < 8 && f0 * (h + 1) < kRate / 2; ++h, ++harmonics) {
                osc[h] = std::polar((0.5 + rng.uniform()) / (h + 1), 2 * M_PI * rng.uniform());
                rot[h] = std::polar(1.0, 2 * M_PI * f0 * (h + 1) / kRate);
            }
            double env = 1.0;
            const double fall = std::exp(-decay / kRate);
            for (int64_t i = 0; i < len && t + i < n; ++i) {
                const double shape = std::min(1.0, i / 441.0) * std::min(1.0, (len - i) / 441.0);
                double s = 0;
                for (int h = 0; h < harmonics; ++h) {
                    s += osc[h].imag();
                    osc[h] *= rot[h];
                }
                out[static_cast<size_t>(t + i)] +=
                    static_cast<float>(level * env * shape * s / voices);
                env *= fall;
            }
            t += len;
        }
    }
    // A light percussive noise hit every 0.25 to 0.5 s, as in a rhythm part.
    for (int64_t t = 0; t < n;) {
        const double level = 0.1 + 0.2 * rng.uniform();
        for (int64_t i = 0; i < 4410 && t + i < n; ++i)
            out[static_cast<size_t>(t + i)] +=
                static_cast<float>(level * std::exp(-i / 600.0) * rng.gaussian() * 0.3);
        t += static_cast<int64_t>(kRate * (0.25 + 0.25 * rng.uniform()));
    }
    float peak = 1e-9f;
    for (float s : out) peak = std::max(peak, std::fabs(s));
    for (float& s : out) s /= peak;
    return out;
}

double in_band_power(const std::vector<float>& x) {
    Biquad f[4] = {butterworth(300, true), butterworth(300, true), butterworth(2000, false),
                   butterworth(2000, false)};
    double sum = 0;
    for (float s : x) {
        double y = s;
        for (Biquad& q : f) y = q.run(y);
        sum += y * y;
    }
    return x.empty() ? 0.0 : sum / static_cast<double>(x.size());
}

MarkStream make_mark_stream(const std::vector<int16_t> marks[2], int occurrences, uint64_t seed,
                            Bed bed, double under_db, const std::vector<float>* bed_sound) {
    TestRandom rng(seed);
    MarkStream s;
    // Layout first, then the bed sound for the whole stream.
    int64_t t = 0;
    for (int k = 0; k < occurrences; ++k) {
        const int mark = k & 1;
        int64_t start = t + static_cast<int64_t>(kRate * (1.5 + rng.uniform()));
        // Offsets within a hop in a scattered order, covering 0..511.
        const int64_t offset = (static_cast<int64_t>(k) * 193 + static_cast<int64_t>(seed)) % 512;
        start += (offset - start % 512 + 512) % 512;
        const int64_t length = static_cast<int64_t>(marks[mark].size());
        s.occurrences.push_back({start, length, mark});
        t = start + length;
    }
    t += static_cast<int64_t>(kRate * 1.0);
    if (bed == Bed::Silence) {
        s.samples.assign(static_cast<size_t>(t), 0.0f);
    } else {
        if (bed_sound && !bed_sound->empty()) {
            s.samples.resize(static_cast<size_t>(t));
            for (size_t i = 0; i < s.samples.size(); ++i)
                s.samples[i] = (*bed_sound)[i % bed_sound->size()];
        } else {
            s.samples = music_like(seed ^ 0x5A5Au, t);
        }
        const double mark_power = marks_in_band_power(marks);
        const double bed_power = in_band_power(s.samples);
        // Between the marks the bed sits at their in-band level, under them
        // `under_db` above it.
        const double level = bed == Bed::Under ? std::pow(10.0, under_db / 10) : 1.0;
        const float bed_gain =
            static_cast<float>(std::sqrt(level * mark_power / std::max(bed_power, 1e-12)));
        for (float& v : s.samples) v *= bed_gain;
    }
    for (const PlacedMark& o : s.occurrences) {
        const std::vector<int16_t>& m = marks[o.mark];
        for (int64_t i = 0; i < o.length; ++i) {
            float& v = s.samples[static_cast<size_t>(o.start + i)];
            const float mv = m[static_cast<size_t>(i)] / 32768.0f;
            v = bed == Bed::Under ? v + mv : mv;
        }
    }
    return s;
}

namespace {

void add_white_noise(MarkStream* s, double in_band_power, uint64_t seed) {
    TestRandom rng(seed);
    const double sigma = std::sqrt(in_band_power / unit_noise_in_band_power());
    for (float& v : s->samples) v += static_cast<float>(sigma * rng.gaussian());
}

}  // namespace

void add_band_noise(MarkStream* s, const std::vector<int16_t> marks[2], double snr_db,
                    uint64_t seed) {
    add_white_noise(s, marks_in_band_power(marks) / std::pow(10.0, snr_db / 10), seed);
}

void add_peak_noise(MarkStream* s, const std::vector<int16_t> marks[2], double pnr_db,
                    uint64_t seed) {
    const double peak = marks_peak(marks);
    add_white_noise(s, peak * peak / std::pow(10.0, pnr_db / 10), seed);
}

double unclipped_gain(const std::vector<float>& x) {
    float peak = 0;
    for (float v : x) peak = std::max(peak, std::fabs(v));
    // nearbyint(x * gain * 32768) stays within -32767..32767.
    return peak > 0 ? std::min(1.0, 32767.0 / (32768.0 * peak)) : 1.0;
}

std::vector<int16_t> to_pcm(const std::vector<float>& x, double gain, int64_t* clipped) {
    std::vector<int16_t> out(x.size());
    int64_t count = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double v = std::nearbyint(x[i] * gain * 32768.0);
        if (v < -32768.0 || v > 32767.0) ++count;
        out[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    if (clipped) *clipped = count;
    return out;
}

int64_t full_scale_samples(const std::vector<int16_t>& pcm) {
    return std::count_if(pcm.begin(), pcm.end(),
                         [](int16_t v) { return v == -32768 || v == 32767; });
}

int StreamResult::detected() const {
    return static_cast<int>(
        std::count_if(occurrences.begin(), occurrences.end(),
                      [](const OccurrenceResult& r) { return r.reported_right; }));
}
int StreamResult::wrong() const {
    return static_cast<int>(
        std::count_if(occurrences.begin(), occurrences.end(),
                      [](const OccurrenceResult& r) { return r.reported_wrong; }));
}
int StreamResult::worst_best_right() const {
    int worst = 0;
    for (const OccurrenceResult& r : occurrences) worst = std::max(worst, r.best_right);
    return worst;
}

StreamResult evaluate_stream(const std::vector<int16_t>& pcm,
                             const std::vector<PlacedMark>& occurrences, const uint32_t* refs,
                             uint64_t seed, double time_scale, int64_t delay, int buffer) {
    // A report must come by `end`; later repeats of the same match still
    // belong to the occurrence up to `tail` (each match drops the rest of
    // its buffer while the history moves on by one word only, so with large
    // buffers the repeats spread out in time).
    struct Window {
        int64_t begin, end, tail;
        int mark;
    };
    std::vector<Window> windows;
    for (const PlacedMark& o : occurrences) {
        const int64_t begin = static_cast<int64_t>(std::floor(o.start * time_scale)) + delay;
        const int64_t end = static_cast<int64_t>(std::ceil((o.start + o.length) * time_scale)) +
                            delay + static_cast<int64_t>(kRate / 2);
        windows.push_back({begin, end, end + static_cast<int64_t>(kRate), o.mark});
    }
    StreamResult result;
    result.occurrences.resize(occurrences.size());

    // Detection, in buffers of random sizes (log-uniform over 1..8192).
    TestRandom rng(seed);
    SonelFp fp{};
    SonelFp_open(&fp);
    SonelFp_reset(&fp);
    const int64_t n = static_cast<int64_t>(pcm.size());
    for (int64_t pos = 0; pos < n;) {
        const int64_t want =
            buffer > 0 ? buffer : static_cast<int64_t>(std::exp(rng.uniform() * std::log(8192.0)));
        const int64_t size = std::min<int64_t>(n - pos, std::max<int64_t>(1, want));
        const int32_t r =
            sonel::fp::detect(&fp, pcm.data() + pos, static_cast<int32_t>(size), refs);
        // The match lies somewhere in this buffer; its end is the latest it can be.
        const int64_t first = pos, last = pos + size;
        pos += size;
        if (r < 0) continue;
        bool inside = false;
        for (size_t k = 0; k < windows.size(); ++k) {
            if (last < windows[k].begin || first > windows[k].tail) continue;
            inside = true;
            if (r == windows[k].mark && last <= windows[k].end)
                result.occurrences[k].reported_right = true;
            if (r != windows[k].mark) result.occurrences[k].reported_wrong = true;
        }
        if (!inside) ++result.false_reports;
    }
    SonelFp_close(&fp);

    // Distances over the same windows, from the generated sub-fingerprints.
    const std::vector<uint32_t> words = mark_words(pcm);
    for (size_t k = 0; k < windows.size(); ++k) {
        // Word m is complete at input sample 512 m + 8184.
        const int64_t m_lo = std::max<int64_t>(kWords - 1, (windows[k].begin - 8184 + 511) / 512);
        const int64_t m_hi = std::min<int64_t>(static_cast<int64_t>(words.size()) - 1,
                                               (windows[k].end - 8184) / 512);
        for (int64_t m = m_lo; m <= m_hi; ++m) {
            int d[2] = {0, 0};
            for (int r = 0; r < 2; ++r)
                for (int j = 0; j < kWords; ++j)
                    d[r] += std::popcount(words[static_cast<size_t>(m - kWords + 1 + j)] ^
                                          refs[r * kWords + j]);
            OccurrenceResult& o = result.occurrences[k];
            o.best_right = std::min(o.best_right, d[windows[k].mark]);
            o.best_wrong = std::min(o.best_wrong, d[1 - windows[k].mark]);
        }
    }
    return result;
}

std::vector<BufferReport> detector_reports(const std::vector<int16_t>& pcm, const uint32_t* refs,
                                           const Feeding& feeding) {
    std::vector<BufferReport> reports;
    TestRandom rng(feeding.seed);
    SonelFp fp{};
    SonelFp_open(&fp);
    SonelFp_reset(&fp);
    const int64_t n = static_cast<int64_t>(pcm.size());
    for (int64_t pos = 0; pos < n;) {
        const int64_t want = feeding.buffer > 0
                                 ? feeding.buffer
                                 : static_cast<int64_t>(std::exp(rng.uniform() * std::log(8192.0)));
        const int64_t size = std::min<int64_t>(n - pos, std::max<int64_t>(1, want));
        const int32_t r =
            sonel::fp::detect(&fp, pcm.data() + pos, static_cast<int32_t>(size), refs);
        pos += size;
        if (r >= 0) reports.push_back({pos, r, distance(fp.history, refs + r * kWords)});
    }
    SonelFp_close(&fp);
    return reports;
}

std::vector<Episode> episodes_of(const std::vector<BufferReport>& reports, int64_t gap) {
    std::vector<Episode> episodes;
    long last[2] = {-1, -1};  // each reference's latest episode
    for (const BufferReport& r : reports) {
        long& k = last[r.reference & 1];
        if (k >= 0 && r.end - episodes[static_cast<size_t>(k)].last < gap) {
            Episode& e = episodes[static_cast<size_t>(k)];
            e.last = r.end;
            ++e.reports;
            e.best = std::min(e.best, r.distance);
        } else {
            k = static_cast<long>(episodes.size());
            episodes.push_back({r.end, r.end, r.reference, 1, r.distance});
        }
    }
    return episodes;
}

const std::vector<StrictMode>& strict_modes() {
    static const std::vector<StrictMode> modes = {
        {"K=1", 1, kThreshold}, {"K=3", 3, kThreshold}, {"D=2550", 1, 2550}, {"D=2500", 1, 2500}};
    return modes;
}

EpisodeResult evaluate_episodes(const std::vector<Episode>& episodes,
                                const std::vector<PlacedMark>& occurrences, const StrictMode& mode,
                                double time_scale, int64_t delay) {
    EpisodeResult result;
    std::vector<bool> detected(occurrences.size(), false);
    for (const Episode& e : episodes) {
        if (!mode.confirms(e)) continue;
        bool inside = false;
        for (size_t k = 0; k < occurrences.size(); ++k) {
            const PlacedMark& o = occurrences[k];
            const int64_t begin = static_cast<int64_t>(std::floor(o.start * time_scale)) + delay;
            const int64_t end = static_cast<int64_t>(std::ceil((o.start + o.length) * time_scale)) +
                                delay + static_cast<int64_t>(kRate / 2);
            if (e.first < begin || e.first > end) continue;
            inside = true;
            if (e.reference == o.mark) detected[k] = true;
        }
        if (!inside) ++result.false_episodes;
    }
    result.detected = static_cast<int>(std::count(detected.begin(), detected.end(), true));
    return result;
}

MarkScorer::MarkScorer(uint64_t seed) : seed_(seed) {
    TestRandom rng(seed);
    noise_.resize(1 << 22);  // 95 s
    for (float& v : noise_) v = static_cast<float>(rng.gaussian());
    music_ = music_like(seed ^ 0x5A5Au, static_cast<int64_t>(kRate * 600));
    noise_in_band_ = in_band_power(noise_);
    music_in_band_ = in_band_power(music_);
}

ScoreResult MarkScorer::score(const std::vector<int16_t>& mark, const uint32_t* reference,
                              const ScoreCondition& condition, int occurrences) const {
    const std::vector<float> m = to_float(mark);
    const double mark_power = in_band_power(m);
    float peak = 0;
    for (float v : m) peak = std::max(peak, std::fabs(v));
    // Interference level relative to its pool.
    double gain = 0;
    const std::vector<float>& pool = condition.kind == Interference::MusicUnder ? music_ : noise_;
    const double pool_power =
        condition.kind == Interference::MusicUnder ? music_in_band_ : noise_in_band_;
    const double reference_power = condition.kind == Interference::WhiteNoisePeak
                                       ? static_cast<double>(peak) * peak
                                       : mark_power;
    gain = std::sqrt(reference_power / std::pow(10.0, condition.db / 10) / pool_power);

    const int64_t pre = static_cast<int64_t>(kRate / 2), post = static_cast<int64_t>(kRate * 0.6);
    ScoreResult result;
    result.occurrences = occurrences;
    TestRandom rng(seed_ + 1);
    std::vector<float> x;
    double sum = 0;
    for (int k = 0; k < occurrences; ++k) {
        const int64_t lead = pre + (static_cast<int64_t>(k) * 193) % 512;
        const int64_t n = lead + static_cast<int64_t>(m.size()) + post;
        const int64_t from =
            static_cast<int64_t>(rng.uniform() * static_cast<double>(pool.size() - n));
        x.assign(static_cast<size_t>(n), 0.0f);
        for (int64_t i = 0; i < n; ++i)
            x[static_cast<size_t>(i)] =
                static_cast<float>(gain * pool[static_cast<size_t>(from + i)]);
        for (size_t i = 0; i < m.size(); ++i) x[static_cast<size_t>(lead) + i] += m[i];
        const std::vector<uint32_t> words = mark_words(to_pcm(x, unclipped_gain(x)));
        int best = 32 * kWords;
        for (size_t e = kWords; e <= words.size(); ++e)
            best = std::min(best, distance(words.data() + e - kWords, reference));
        if (best <= kThreshold) ++result.met;
        result.worst = std::max(result.worst, best);
        sum += best;
    }
    result.mean = occurrences ? sum / occurrences : 0;
    return result;
}

bool write_occurrences(const std::string& path, const std::vector<PlacedMark>& occurrences,
                       std::string* error) {
    std::ofstream out(path);
    for (const PlacedMark& o : occurrences)
        out << o.start << ' ' << o.length << ' ' << o.mark << '\n';
    if (!out) {
        *error = path + ": cannot write";
        return false;
    }
    return true;
}

bool read_raw(const std::string& path, std::vector<int16_t>* out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> bytes;
    char chunk[1 << 16];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    close(fd);
    if (got < 0 || bytes.size() % 2 != 0) return false;  // a directory fails with EISDIR
    out->resize(bytes.size() / 2);
    if (!bytes.empty()) std::memcpy(out->data(), bytes.data(), bytes.size());  // never from null
    return true;
}

bool read_occurrences(const std::string& path, std::vector<PlacedMark>* occurrences,
                      std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = path + ": cannot open";
        return false;
    }
    occurrences->clear();
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) continue;
        std::istringstream fields(line);
        PlacedMark o{};
        if (!(fields >> o.start >> o.length >> o.mark) || o.start < 0 || o.length <= 0 ||
            (o.mark != 0 && o.mark != 1)) {
            *error = path + ":" + std::to_string(number) + ": expected \"start length mark\"";
            return false;
        }
        occurrences->push_back(o);
    }
    return true;
}

}  // namespace sonel::tools
