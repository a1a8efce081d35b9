// Vector and matrix operations: the input decodes into a sequence of
// operations on a small pool of records of each type (the same record as
// input and output where the operation allows it), each checked against a
// plain model of the contracts: the results 1 and 0, the contents, buffers
// reused where a length is unchanged, and refusals that leave the
// destination as it was. Elements that a contract leaves uninitialised are
// not compared.
#include <cstdint>
#include <cstring>
#include <vector>

#include "containers/matrix.h"
#include "containers/vector.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr int kPool = 3;
// Joining a vector to itself doubles it; beyond this the records only grow
// the run's time and memory.
constexpr int32_t kLongest = 4096;

// A model record: its elements, and which of them a contract defines.
template <class E>
struct Model {
    std::vector<E> v;
    std::vector<bool> known;
    int32_t rows = 0, cols = 0;  // matrices only
    int32_t size() const { return static_cast<int32_t>(v.size()); }
    void resize_unknown(int32_t n) {
        v.assign(static_cast<size_t>(n), E{});
        known.assign(static_cast<size_t>(n), false);
    }
    void clear_all() {
        v.clear();
        known.clear();
        rows = cols = 0;
    }
};

template <class E>
bool same(const E& a, const E& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

template <class E>
E value_from(FuzzedDataProvider& in) {
    E e;
    std::vector<uint8_t> b = in.ConsumeBytes<uint8_t>(sizeof e);
    b.resize(sizeof e, 0);
    std::memcpy(&e, b.data(), sizeof e);
    return e;
}

// An index around a range of n: mostly inside, sometimes just outside, -1
// (the last element for slicing) and other negatives.
int32_t index_near(FuzzedDataProvider& in, int32_t n) {
    return in.ConsumeIntegralInRange<int32_t>(-3, n + 2);
}

// --- vectors -----------------------------------------------------------

#define SONEL_VECTOR_TRAITS(Name, Vec, Elem, prefix, has_inplace, has_save)              \
    struct Name {                                                                        \
        using V = Vec;                                                                   \
        using E = Elem;                                                                  \
        static constexpr bool inplace = has_inplace;                                     \
        static constexpr bool save = has_save;                                           \
        static void init(V* v) { prefix##_init(v); }                                     \
        static int32_t set_length(V* v, int32_t n) { return prefix##_set_length(v, n); } \
        static int32_t length(const V* v) { return prefix##_length(v); }                 \
        static int32_t free(V* v) { return prefix##_free(v); }                           \
        static void clear(V* v) { prefix##_clear(v); }                                   \
        static int32_t copy(const V* s, V* d) { return prefix##_copy(s, d); }            \
        static void concat(const V* a, const V* b, V* o) { prefix##_concat(a, b, o); }   \
        static int32_t mid(const V* s, V* d, int32_t a, int32_t b) {                     \
            return prefix##_mid(s, d, a, b);                                             \
        }                                                                                \
        static E get(const V* v, int32_t i) { return prefix##_get_value(v, i); }         \
        static void set(V* v, E x, int32_t i) { prefix##_set_value(v, x, i); }           \
    }

SONEL_VECTOR_TRAITS(Vec16, vec16, int16_t, vec16, true, true);
SONEL_VECTOR_TRAITS(Vec32, vec32, int32_t, vec32, true, false);
SONEL_VECTOR_TRAITS(CVec16, cvec16, cplx16, cvec16, false, false);

template <class T>
int32_t concat_inplace(const typename T::V* a, typename T::V* t) {
    if constexpr (std::is_same_v<T, Vec16>) return vec16_concat_inplace(a, t);
    if constexpr (std::is_same_v<T, Vec32>) return vec32_concat_inplace(a, t);
    return 0;
}
template <class T>
int32_t mid_inplace(typename T::V* v, int32_t s, int32_t e) {
    if constexpr (std::is_same_v<T, Vec16>) return vec16_mid_inplace(v, s, e);
    if constexpr (std::is_same_v<T, Vec32>) return vec32_mid_inplace(v, s, e);
    return 0;
}

template <class T>
struct VectorPool {
    using V = typename T::V;
    using E = typename T::E;
    V rec[kPool];
    Model<E> model[kPool];

    VectorPool() {
        for (V& v : rec) T::init(&v);
    }
    ~VectorPool() {
        for (V& v : rec) T::free(&v);
    }

    void check(int i) const {
        const V& r = rec[i];
        const Model<E>& m = model[i];
        FUZZ_CHECK(r.length == m.size());
        FUZZ_CHECK(T::length(&r) == m.size());
        FUZZ_CHECK((r.data == nullptr) == (r.length == 0));
        for (int32_t k = 0; k < m.size(); ++k)
            if (m.known[static_cast<size_t>(k)])
                FUZZ_CHECK(same(r.data[k], m.v[static_cast<size_t>(k)]));
    }
    void check_all() const {
        for (int i = 0; i < kPool; ++i) check(i);
    }

    // Resolution of slicing ends and the three cases of mid.
    enum class Mid { range, empty, refused };
    static Mid resolve(int32_t len, int32_t* s, int32_t* e) {
        if (*s == -1) *s = len - 1;
        if (*e == -1) *e = len - 1;
        if (*s >= 0 && *e >= *s) return *e < len ? Mid::range : Mid::refused;
        if (*s >= 0 && *e < len && *e == *s - 1) return Mid::empty;
        return Mid::refused;
    }

    void step(FuzzedDataProvider& in) {
        const int a = in.ConsumeIntegralInRange<int>(0, kPool - 1);
        int b = in.ConsumeIntegralInRange<int>(0, kPool - 1);
        V& ra = rec[a];
        Model<E>& ma = model[a];
        const E* data_a = ra.data;
        switch (in.ConsumeIntegralInRange<int>(0, 11)) {
            case 0: {  // set_length
                const int32_t n = in.ConsumeIntegralInRange<int32_t>(-3, 40);
                const int32_t want = n > 0 && ma.size() > 0 && n == ma.size() ? 0 : 1;
                FUZZ_CHECK(T::set_length(&ra, n) == want);
                if (want == 0) {
                    FUZZ_CHECK(ra.data == data_a);
                } else if (n <= 0) {
                    ma.clear_all();
                } else {
                    ma.resize_unknown(n);
                }
                break;
            }
            case 1:
                FUZZ_CHECK(T::free(&ra) == (ma.size() > 0 ? 1 : 0));
                ma.clear_all();
                break;
            case 2:
                T::clear(&ra);
                FUZZ_CHECK(ra.data == data_a);
                for (size_t k = 0; k < ma.v.size(); ++k) ma.v[k] = E{}, ma.known[k] = true;
                break;
            case 3: {  // copy, the same record as both allowed
                V& rb = rec[b];
                const E* data_b = rb.data;
                const Model<E> src = ma;
                const int32_t r = T::copy(&ra, &rb);
                if (a != b && src.size() != model[b].size() && src.size() <= 0) {
                    FUZZ_CHECK(r == 0);
                    FUZZ_CHECK(rb.data == data_b);
                } else {
                    FUZZ_CHECK(r == 1);
                    if (src.size() == model[b].size()) FUZZ_CHECK(rb.data == data_b);
                    model[b] = src;
                }
                break;
            }
            case 4: {  // concat into a third record (inputs may be one record)
                int o = in.ConsumeIntegralInRange<int>(0, kPool - 1);
                if (o == a || o == b || ma.size() + model[b].size() > kLongest) break;
                const E* data_o = rec[o].data;
                T::concat(&ra, &rec[b], &rec[o]);
                Model<E> joined = ma;
                joined.v.insert(joined.v.end(), model[b].v.begin(), model[b].v.end());
                joined.known.insert(joined.known.end(), model[b].known.begin(),
                                    model[b].known.end());
                if (joined.size() == 0) {
                    FUZZ_CHECK(rec[o].data == data_o);  // both empty: unchanged
                } else {
                    if (joined.size() == model[o].size()) FUZZ_CHECK(rec[o].data == data_o);
                    model[o] = joined;
                }
                break;
            }
            case 5: {  // concat_inplace, the same record as both allowed
                if constexpr (T::inplace) {
                    if (ma.size() + model[b].size() > kLongest) break;
                    const Model<E> app = ma;
                    const int32_t r = concat_inplace<T>(&ra, &rec[b]);
                    FUZZ_CHECK(r == (app.size() > 0 ? 1 : 0));
                    if (r == 1) {
                        model[b].v.insert(model[b].v.end(), app.v.begin(), app.v.end());
                        model[b].known.insert(model[b].known.end(), app.known.begin(),
                                              app.known.end());
                    }
                }
                break;
            }
            case 6: {  // mid into another record
                if (a == b) b = (a + 1) % kPool;
                int32_t s = index_near(in, ma.size()), e = index_near(in, ma.size());
                const E* data_b = rec[b].data;
                const int32_t r = T::mid(&ra, &rec[b], s, e);
                const Mid kind = resolve(ma.size(), &s, &e);
                FUZZ_CHECK(r == (kind == Mid::refused ? 0 : 1));
                if (kind == Mid::refused) {
                    FUZZ_CHECK(rec[b].data == data_b);
                } else if (kind == Mid::empty) {
                    model[b].clear_all();
                } else {
                    Model<E> part;
                    part.v.assign(ma.v.begin() + s, ma.v.begin() + e + 1);
                    part.known.assign(ma.known.begin() + s, ma.known.begin() + e + 1);
                    model[b] = part;
                }
                break;
            }
            case 7: {  // mid_inplace
                if constexpr (T::inplace) {
                    int32_t s = index_near(in, ma.size()), e = index_near(in, ma.size());
                    const int32_t r = mid_inplace<T>(&ra, s, e);
                    const Mid kind = resolve(ma.size(), &s, &e);
                    FUZZ_CHECK(r == (kind == Mid::refused ? 0 : 1));
                    if (kind == Mid::refused) {
                        FUZZ_CHECK(ra.data == data_a);
                    } else if (kind == Mid::empty) {
                        ma.clear_all();
                    } else {
                        Model<E> part;
                        part.v.assign(ma.v.begin() + s, ma.v.begin() + e + 1);
                        part.known.assign(ma.known.begin() + s, ma.known.begin() + e + 1);
                        ma = part;
                    }
                }
                break;
            }
            case 8:
            case 9: {  // set_value, then get_value of the same or another element
                if (ma.size() == 0) break;
                const int32_t i = in.ConsumeIntegralInRange<int32_t>(0, ma.size() - 1);
                const E x = value_from<E>(in);
                T::set(&ra, x, i);
                ma.v[static_cast<size_t>(i)] = x;
                ma.known[static_cast<size_t>(i)] = true;
                const int32_t j = in.ConsumeIntegralInRange<int32_t>(0, ma.size() - 1);
                if (ma.known[static_cast<size_t>(j)])
                    FUZZ_CHECK(same(T::get(&ra, j), ma.v[static_cast<size_t>(j)]));
                break;
            }
            case 10: {  // set_length_save_data
                if constexpr (T::save) {
                    const int32_t n = in.ConsumeIntegralInRange<int32_t>(-3, 40);
                    const int32_t want = n > 0 && ma.size() > 0 && n == ma.size() ? 0 : 1;
                    FUZZ_CHECK(vec16_set_length_save_data(&ra, n) == want);
                    if (want == 0) {
                        FUZZ_CHECK(ra.data == data_a);
                    } else if (n <= 0) {
                        ma.clear_all();
                    } else {
                        const size_t keep = std::min<size_t>(ma.v.size(), static_cast<size_t>(n));
                        ma.v.resize(static_cast<size_t>(n));
                        ma.known.resize(keep);
                        ma.known.resize(static_cast<size_t>(n), false);
                    }
                }
                break;
            }
            default:
                break;
        }
        check_all();
    }
};

// --- matrices ----------------------------------------------------------

#define SONEL_MATRIX_TRAITS(Name, Mat, Vec, Elem, prefix)                                          \
    struct Name {                                                                                  \
        using M = Mat;                                                                             \
        using VT = Vec;                                                                            \
        using E = Elem;                                                                            \
        static void init(M* m) { prefix##_init(m); }                                               \
        static int32_t set_size(M* m, int32_t r, int32_t c) { return prefix##_set_size(m, r, c); } \
        static int32_t free(M* m) { return prefix##_free(m); }                                     \
        static int32_t size(const M* m) { return prefix##_size(m); }                               \
        static E get(const M* m, int32_t i, int32_t j) { return prefix##_get_value(m, i, j); }     \
        static void set(M* m, E x, int32_t i, int32_t j) { prefix##_set_value(m, x, i, j); }       \
        static void clear(M* m) { prefix##_clear(m); }                                             \
        static int32_t get_col(const M* m, typename VT::V* v, int32_t j) {                         \
            return prefix##_get_col(m, v, j);                                                      \
        }                                                                                          \
        static int32_t get_row(const M* m, typename VT::V* v, int32_t i) {                         \
            return prefix##_get_row(m, v, i);                                                      \
        }                                                                                          \
        static int32_t set_col(const typename VT::V* v, M* m, int32_t j) {                         \
            return prefix##_set_col(v, m, j);                                                      \
        }                                                                                          \
        static int32_t set_row(const typename VT::V* v, M* m, int32_t i) {                         \
            return prefix##_set_row(v, m, i);                                                      \
        }                                                                                          \
        static int32_t copy(const M* s, M* d) { return prefix##_copy(s, d); }                      \
    }

SONEL_MATRIX_TRAITS(Mat16, mat16, Vec16, int16_t, mat16);
SONEL_MATRIX_TRAITS(Mat32, mat32, Vec32, int32_t, mat32);
SONEL_MATRIX_TRAITS(CMat16, cmat16, CVec16, cplx16, cmat16);

template <class T>
struct MatrixPool {
    using M = typename T::M;
    using E = typename T::E;
    M rec[kPool];
    Model<E> model[kPool];
    VectorPool<typename T::VT>& vectors;

    explicit MatrixPool(VectorPool<typename T::VT>& v) : vectors(v) {
        for (M& m : rec) T::init(&m);
    }
    ~MatrixPool() {
        for (M& m : rec) T::free(&m);
    }

    void check(int i) const {
        const M& r = rec[i];
        const Model<E>& m = model[i];
        FUZZ_CHECK(r.size == m.size() && T::size(&r) == m.size());
        FUZZ_CHECK(r.rows == m.rows && r.cols == m.cols);
        FUZZ_CHECK(int64_t{r.rows} * r.cols == r.size);
        FUZZ_CHECK((r.data == nullptr) == (r.size == 0));
        for (int32_t k = 0; k < m.size(); ++k)
            if (m.known[static_cast<size_t>(k)])
                FUZZ_CHECK(same(r.data[k], m.v[static_cast<size_t>(k)]));
    }

    void step(FuzzedDataProvider& in) {
        const int a = in.ConsumeIntegralInRange<int>(0, kPool - 1);
        const int b = in.ConsumeIntegralInRange<int>(0, kPool - 1);
        M& ra = rec[a];
        Model<E>& ma = model[a];
        const E* data_a = ra.data;
        auto& vr = vectors.rec[b];
        auto& vm = vectors.model[b];
        const E* data_v = vr.data;
        switch (in.ConsumeIntegralInRange<int>(0, 9)) {
            case 0: {  // set_size
                const int32_t r = in.ConsumeIntegralInRange<int32_t>(-2, 7);
                const int32_t c = in.ConsumeIntegralInRange<int32_t>(-2, 7);
                const int32_t want = r > 0 && c > 0 && ma.size() > 0 && r * c == ma.size() ? 0 : 1;
                FUZZ_CHECK(T::set_size(&ra, r, c) == want);
                if (want == 0) {
                    // Same element count: buffer and contents stay; the shape
                    // may be the old or the requested one.
                    FUZZ_CHECK(ra.data == data_a);
                    FUZZ_CHECK((ra.rows == r && ra.cols == c) ||
                               (ra.rows == ma.rows && ra.cols == ma.cols));
                    ma.rows = ra.rows;
                    ma.cols = ra.cols;
                } else if (r <= 0 || c <= 0) {
                    ma.clear_all();
                } else {
                    ma.resize_unknown(r * c);
                    ma.rows = r;
                    ma.cols = c;
                }
                break;
            }
            case 1:
                FUZZ_CHECK(T::free(&ra) == (ma.size() > 0 ? 1 : 0));
                ma.clear_all();
                break;
            case 2:
                T::clear(&ra);
                FUZZ_CHECK(ra.data == data_a);
                for (size_t k = 0; k < ma.v.size(); ++k) ma.v[k] = E{}, ma.known[k] = true;
                break;
            case 3: {  // set_value and get_value
                if (ma.size() == 0) break;
                const int32_t i = in.ConsumeIntegralInRange<int32_t>(0, ma.rows - 1);
                const int32_t j = in.ConsumeIntegralInRange<int32_t>(0, ma.cols - 1);
                const E x = value_from<E>(in);
                T::set(&ra, x, i, j);
                const size_t at = static_cast<size_t>(i + j * ma.rows);
                ma.v[at] = x;
                ma.known[at] = true;
                FUZZ_CHECK(same(T::get(&ra, i, j), x));
                FUZZ_CHECK(same(ra.data[at], x));  // column-major
                break;
            }
            case 4:
            case 5: {  // get_col / get_row
                const bool col = in.ConsumeBool();
                const int32_t k = index_near(in, col ? ma.cols : ma.rows);
                const int32_t r = col ? T::get_col(&ra, &vr, k) : T::get_row(&ra, &vr, k);
                const int32_t limit = col ? ma.cols : ma.rows;
                if (k < 0 || k >= limit) {
                    FUZZ_CHECK(r == 0);
                    FUZZ_CHECK(vr.data == data_v);
                    break;
                }
                FUZZ_CHECK(r == 1);
                const int32_t n = col ? ma.rows : ma.cols;
                if (n == vm.size()) FUZZ_CHECK(vr.data == data_v);
                vm.v.resize(static_cast<size_t>(n));
                vm.known.resize(static_cast<size_t>(n));
                for (int32_t t = 0; t < n; ++t) {
                    const size_t at = static_cast<size_t>(col ? t + k * ma.rows : k + t * ma.rows);
                    vm.v[static_cast<size_t>(t)] = ma.v[at];
                    vm.known[static_cast<size_t>(t)] = ma.known[at];
                }
                break;
            }
            case 6:
            case 7: {  // set_col / set_row
                const bool col = in.ConsumeBool();
                const int32_t k = index_near(in, col ? ma.cols : ma.rows);
                const int32_t r = col ? T::set_col(&vr, &ra, k) : T::set_row(&vr, &ra, k);
                const int32_t limit = col ? ma.cols : ma.rows;
                const int32_t n = col ? ma.rows : ma.cols;
                FUZZ_CHECK(ra.data == data_a);
                if (k < 0 || k >= limit || vm.size() != n) {
                    FUZZ_CHECK(r == 0);
                    break;
                }
                FUZZ_CHECK(r == 1);
                for (int32_t t = 0; t < n; ++t) {
                    const size_t at = static_cast<size_t>(col ? t + k * ma.rows : k + t * ma.rows);
                    ma.v[at] = vm.v[static_cast<size_t>(t)];
                    ma.known[at] = vm.known[static_cast<size_t>(t)];
                }
                break;
            }
            case 8: {  // copy, the same record as both allowed
                M& rb = rec[b];
                const E* data_b = rb.data;
                const Model<E> src = ma;
                const int32_t r = T::copy(&ra, &rb);
                if (src.size() != model[b].size() && src.size() <= 0) {
                    FUZZ_CHECK(r == 0);
                    FUZZ_CHECK(rb.data == data_b);
                } else {
                    FUZZ_CHECK(r == 1);
                    if (src.size() == model[b].size()) FUZZ_CHECK(rb.data == data_b);
                    model[b] = src;
                }
                break;
            }
            default:
                break;
        }
        for (int i = 0; i < kPool; ++i) check(i);
        vectors.check_all();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    VectorPool<Vec16> v16;
    VectorPool<Vec32> v32;
    VectorPool<CVec16> cv16;
    MatrixPool<Mat16> m16(v16);
    MatrixPool<Mat32> m32(v32);
    MatrixPool<CMat16> cm16(cv16);
    for (int steps = 0; steps < 400 && in.remaining_bytes() > 0; ++steps) {
        switch (in.ConsumeIntegralInRange<int>(0, 5)) {
            case 0:
                v16.step(in);
                break;
            case 1:
                v32.step(in);
                break;
            case 2:
                cv16.step(in);
                break;
            case 3:
                m16.step(in);
                break;
            case 4:
                m32.step(in);
                break;
            default:
                cm16.step(in);
                break;
        }
    }
    return 0;
}
