#include "engine/lanczos3.h"

#include "engine/row_workers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VELLORIA_LANCZOS_AVX2 1
#include <immintrin.h>
#else
#define VELLORIA_LANCZOS_AVX2 0
#endif

namespace velloria {

namespace {

double sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

double lanczos3(double x)
{
    return (x > -3.0 && x < 3.0) ? sinc(x) * sinc(x / 3.0) : 0.0;
}

// The filter taps of every output position of the window along one axis. Every position has
// the same number of taps (zero-padded), which lets the inner loops run a fixed count.
struct AxisTaps {
    int begin = 0; // window positions [begin, end) lie on the scaled image
    int end = 0;
    int source_lo = 0; // source positions [source_lo, source_hi) feed them
    int source_hi = 0;
    int taps = 1;
    std::vector<int> first;
    std::vector<float> weights; // taps per position

    bool covers(int j) const { return j >= begin && j < end; }
    const float* weights_at(int j) const { return weights.data() + std::size_t(j) * std::size_t(taps); }
};

AxisTaps make_taps(int source_size, std::int64_t scaled, std::int64_t crop, int out)
{
    AxisTaps t;
    t.begin = int(std::clamp<std::int64_t>(-crop, 0, out));
    t.end = int(std::clamp<std::int64_t>(scaled - crop, t.begin, out));
    const double scale = double(source_size) / double(scaled);
    const double filter_scale = std::max(1.0, scale);
    const double support = 3.0 * filter_scale;
    const bool identity = scaled == source_size;
    std::vector<int> lows(static_cast<std::size_t>(out), 0);
    std::vector<std::vector<double>> kernels(static_cast<std::size_t>(out));
    for (int j = t.begin; j < t.end; ++j) {
        const std::int64_t x = crop + j;
        std::int64_t lo;
        std::vector<double>& w = kernels[std::size_t(j)];
        if (identity) {
            lo = x;
            w.push_back(1.0);
        } else {
            // Pixel centres: output x covers source [x * scale, (x + 1) * scale).
            const double centre = (double(x) + 0.5) * scale;
            lo = std::max<std::int64_t>(std::int64_t(std::floor(centre - support + 0.5)), 0);
            const std::int64_t hi =
                std::min<std::int64_t>(std::int64_t(std::floor(centre + support + 0.5)), source_size);
            double sum = 0.0;
            for (std::int64_t i = lo; i < hi; ++i) {
                w.push_back(lanczos3((double(i) - centre + 0.5) / filter_scale));
                sum += w.back();
            }
            if (w.empty() || sum == 0.0) {
                lo = std::clamp<std::int64_t>(std::int64_t(centre), 0, source_size - 1);
                w.assign(1, 1.0);
            } else {
                for (double& v : w)
                    v /= sum;
            }
        }
        lows[std::size_t(j)] = int(lo);
        t.taps = std::max(t.taps, int(w.size()));
    }
    t.taps = std::min(t.taps, source_size);
    t.first.assign(std::size_t(out), 0);
    t.weights.assign(std::size_t(out) * std::size_t(t.taps), 0.0f);
    t.source_lo = source_size;
    t.source_hi = 0;
    for (int j = t.begin; j < t.end; ++j) {
        // Shifted left where the padded taps would run past the last source pixel.
        const int lo = lows[std::size_t(j)];
        const int start = std::min(lo, source_size - t.taps);
        float* w = t.weights.data() + std::size_t(j) * std::size_t(t.taps);
        const std::vector<double>& k = kernels[std::size_t(j)];
        for (std::size_t i = 0; i < k.size(); ++i)
            w[std::size_t(lo - start) + i] = float(k[i]);
        t.first[std::size_t(j)] = start;
        t.source_lo = std::min(t.source_lo, start);
        t.source_hi = std::max(t.source_hi, start + t.taps);
    }
    if (t.source_hi < t.source_lo)
        t.source_hi = t.source_lo = 0;
    return t;
}

// Eight floats, in GCC's portable vector type: each variant of run_rows below gets the widest
// registers its target has. These helpers are only ever inlined into those variants, so the
// warning about passing such vectors between functions built for different targets does not
// apply.
#pragma GCC diagnostic ignored "-Wpsabi"
using Float8 = float __attribute__((vector_size(32)));
using Int8 = std::int32_t __attribute__((vector_size(32)));
using Short8 = std::uint16_t __attribute__((vector_size(16)));
using Short16 = std::uint16_t __attribute__((vector_size(32)));
using Byte16 = std::uint8_t __attribute__((vector_size(16)));
using Byte32 = std::uint8_t __attribute__((vector_size(32)));
constexpr int kLanes = 8;

inline Float8 load8(const float* p)
{
    Float8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store8(float* p, const Float8& v)
{
    std::memcpy(p, &v, sizeof v);
}

inline std::uint8_t to_byte(float v)
{
    return std::uint8_t(std::min(std::max(v, 0.0f), 255.0f) + 0.5f);
}

// The horizontal filter recast per block of eight output pixels: every source pixel under the
// block is multiplied, as one scalar per channel, by the eight weights it has for those outputs
// (zero where it lies outside an output's taps). So the inner loop runs on whole vectors with no
// gather and no sum across lanes, and each output adds its taps in the same order as a plain
// per-pixel loop.
struct BlockTaps {
    std::vector<int> first;      // per block: its first source pixel
    std::vector<int> span;       // per block: how many source pixels feed it
    std::vector<std::size_t> at; // per block: where its weights start
    std::vector<float> weights;  // span x 8 per block

    int blocks() const { return int(first.size()); }
};

BlockTaps make_blocks(const AxisTaps& h, int out_w)
{
    BlockTaps b;
    const int blocks = (out_w + kLanes - 1) / kLanes;
    for (int k = 0; k < blocks; ++k) {
        int lo = std::numeric_limits<int>::max();
        int hi = 0;
        for (int j = k * kLanes; j < std::min(out_w, (k + 1) * kLanes); ++j) {
            if (h.covers(j)) {
                lo = std::min(lo, h.first[std::size_t(j)]);
                hi = std::max(hi, h.first[std::size_t(j)] + h.taps);
            }
        }
        if (hi <= lo)
            lo = hi = h.source_lo;
        b.first.push_back(lo);
        b.span.push_back(hi - lo);
        b.at.push_back(b.weights.size());
        b.weights.resize(b.weights.size() + std::size_t(hi - lo) * kLanes, 0.0f);
        float* w = b.weights.data() + b.at.back();
        for (int lane = 0; lane < kLanes; ++lane) {
            const int j = k * kLanes + lane;
            if (j >= out_w || !h.covers(j))
                continue;
            const float* wj = h.weights_at(j);
            for (int t = 0; t < h.taps; ++t)
                w[std::size_t(h.first[std::size_t(j)] - lo + t) * kLanes + std::size_t(lane)] = wj[t];
        }
    }
    return b;
}

// Output pixels rounded up to whole blocks: the width of each channel plane.
inline std::size_t plane_size(int out_w)
{
    return std::size_t((out_w + kLanes - 1) / kLanes) * kLanes;
}

// The horizontal pass over one row of interleaved RGB floats whose pixel x sits at
// row[(x - lo) * 3], into three channel planes of plane_size(out_w) floats each.
void filter_across(const BlockTaps& b, const float* row, int lo, float* planes, std::size_t plane)
{
    float* red = planes;
    float* green = planes + plane;
    float* blue = planes + 2 * plane;
    for (int k = 0; k < b.blocks(); ++k) {
        const float* p = row + std::size_t(b.first[std::size_t(k)] - lo) * 3;
        const float* w = b.weights.data() + b.at[std::size_t(k)];
        Float8 r{}, g{}, bl{};
        for (int s = b.span[std::size_t(k)]; s > 0; --s, p += 3, w += kLanes) {
            const Float8 wv = load8(w);
            r += wv * p[0];
            g += wv * p[1];
            bl += wv * p[2];
        }
        store8(red + std::size_t(k) * kLanes, r);
        store8(green + std::size_t(k) * kLanes, g);
        store8(blue + std::size_t(k) * kLanes, bl);
    }
}

// Sixteen bytes to two vectors of floats, in portable vector code: widening to 16 bits first is
// the form GCC turns into zero-extending moves (a direct byte-to-float conversion comes out as
// scalar code).
struct PortableWiden {
    static void load16(const std::uint8_t* p, Float8& low, Float8& high)
    {
        Byte16 b;
        std::memcpy(&b, p, sizeof b);
        const Short16 s = __builtin_convertvector(b, Short16);
        low = __builtin_convertvector(
            __builtin_convertvector(Short8(__builtin_shufflevector(s, s, 0, 1, 2, 3, 4, 5, 6, 7)), Int8), Float8);
        high = __builtin_convertvector(
            __builtin_convertvector(Short8(__builtin_shufflevector(s, s, 8, 9, 10, 11, 12, 13, 14, 15)), Int8), Float8);
    }
    static void load16(const float* p, Float8& low, Float8& high)
    {
        low = load8(p);
        high = load8(p + kLanes);
    }
};

#if VELLORIA_LANCZOS_AVX2
// The same with one zero-extending load per eight bytes, which GCC does not find on its own.
struct Avx2Widen {
    __attribute__((target("avx2"))) static void load16(const std::uint8_t* p, Float8& low, Float8& high)
    {
        low = Float8(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))));
        high = Float8(
            _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + kLanes)))));
    }
    static void load16(const float* p, Float8& low, Float8& high) { PortableWiden::load16(p, low, high); }
};
#endif

// acc[i] = sum over k of w[k] * rows[k][i], k in order, each sum kept in registers across all
// the rows rather than added into acc once per row.
template <typename Widen, typename T>
void combine_rows(float* acc, const T* const* rows, const float* w, int count, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 4 * kLanes <= n; i += 4 * kLanes) {
        Float8 a0{}, a1{}, a2{}, a3{};
        for (int k = 0; k < count; ++k) {
            Float8 v0, v1, v2, v3;
            Widen::load16(rows[k] + i, v0, v1);
            Widen::load16(rows[k] + i + 2 * kLanes, v2, v3);
            a0 += w[k] * v0;
            a1 += w[k] * v1;
            a2 += w[k] * v2;
            a3 += w[k] * v3;
        }
        store8(acc + i, a0);
        store8(acc + i + kLanes, a1);
        store8(acc + i + 2 * kLanes, a2);
        store8(acc + i + 3 * kLanes, a3);
    }
    for (; i < n; ++i) {
        float a = 0.0f;
        for (int k = 0; k < count; ++k)
            a += w[k] * float(rows[k][i]);
        acc[i] = a;
    }
}

// to_byte on eight values: the same comparisons, so the same bytes.
inline Int8 to_bytes(const Float8& value)
{
    Float8 v = value;
    const Float8 zero{};
    const Float8 top = zero + 255.0f;
    v = v < zero ? zero : v;
    v = top < v ? top : v;
    return __builtin_convertvector(v + 0.5f, Int8);
}

// Three channel planes to interleaved bytes, red and blue swapped when bgr.
template <bool bgr> void store_planes(const float* planes, std::size_t plane, int out_w, std::uint8_t* out)
{
    const float* first = bgr ? planes + 2 * plane : planes;
    const float* green = planes + plane;
    const float* last = bgr ? planes : planes + 2 * plane;
    int x = 0;
    for (; x + kLanes <= out_w; x += kLanes, out += 3 * kLanes) {
        // The low byte of each 32-bit lane, three channels interleaved.
        const Byte32 c0 = Byte32(to_bytes(load8(first + x)));
        const Byte32 c1 = Byte32(to_bytes(load8(green + x)));
        const Byte32 c2 = Byte32(to_bytes(load8(last + x)));
        const Byte32 two = __builtin_shufflevector(c0, c1, 0, 32, 0, 4, 36, 4, 8, 40, 8, 12, 44, 12, 16, 48, 16, 20, 52,
                                                   20, 24, 56, 24, 28, 60, 28, 0, 0, 0, 0, 0, 0, 0, 0);
        const Byte32 three = __builtin_shufflevector(two, c2, 0, 1, 32, 3, 4, 36, 6, 7, 40, 9, 10, 44, 12, 13, 48, 15,
                                                     16, 52, 18, 19, 56, 21, 22, 60, 24, 25, 26, 27, 28, 29, 30, 31);
        std::memcpy(out, &three, 3 * kLanes);
    }
    for (; x < out_w; ++x, out += 3) {
        out[0] = to_byte(first[x]);
        out[1] = to_byte(green[x]);
        out[2] = to_byte(last[x]);
    }
}

struct Job {
    const RgbView* source;
    const AxisTaps* h;
    const AxisTaps* v;
    const BlockTaps* blocks;
    int out_w;
    const PixelTarget* target;
    // Filter each needed source row across first and then combine rows: cheaper when the
    // image grows vertically, since there are fewer source rows than output rows.
    bool horizontal_first;
    int ring_rows;
};

// Per-worker buffers, made before the workers start so that nothing inside them can throw.
struct Buffers {
    std::vector<float> acc;  // one row: source span (vertical first) or output planes
    std::vector<float> line; // one row of output planes, or one source row as floats
    std::vector<float> ring; // horizontally filtered source rows as planes, ring_rows of them
    std::vector<int> ring_tag;
    // The rows one output row combines, and their weights.
    std::vector<const std::uint8_t*> source_rows;
    std::vector<const float*> filtered_rows;
    std::vector<float> row_weights;

    Buffers(const Job& job)
    {
        const std::size_t planes = 3 * plane_size(job.out_w);
        source_rows.resize(std::size_t(job.v->taps));
        filtered_rows.resize(std::size_t(job.v->taps));
        row_weights.resize(std::size_t(job.v->taps));
        if (job.horizontal_first) {
            acc.resize(planes);
            ring.resize(std::size_t(job.ring_rows) * planes);
            ring_tag.assign(std::size_t(job.ring_rows), -1);
            line.resize(std::size_t(job.h->source_hi - job.h->source_lo) * 3);
        } else {
            acc.resize(std::size_t(job.h->source_hi - job.h->source_lo) * 3);
            line.resize(planes);
        }
    }
};

template <typename Widen> inline void run_rows_with(const Job& job, int row_begin, int row_end, Buffers& scratch)
{
    const RgbView& src = *job.source;
    const AxisTaps& h = *job.h;
    const AxisTaps& v = *job.v;
    const std::size_t plane = plane_size(job.out_w);
    const std::size_t planes = 3 * plane;
    const auto store = [&job](const float* rows, std::size_t row_plane, int out_w, std::uint8_t* out) {
        if (job.target->bgr)
            store_planes<true>(rows, row_plane, out_w, out);
        else
            store_planes<false>(rows, row_plane, out_w, out);
    };
    for (int y = row_begin; y < row_end; ++y) {
        std::uint8_t* out = job.target->first_row + std::ptrdiff_t(y - row_begin) * job.target->row_step;
        if (!v.covers(y) || h.source_hi == h.source_lo) {
            std::memset(out, 0, std::size_t(job.out_w) * 3);
            continue;
        }
        const float* wv = v.weights_at(y);
        // Rows whose weight is zero add nothing.
        int count = 0;
        for (int k = 0; k < v.taps; ++k) {
            if (wv[k] == 0.0f)
                continue;
            const int sy = v.first[y] + k;
            if (job.horizontal_first) {
                const std::size_t slot = std::size_t(sy % job.ring_rows);
                float* filtered = scratch.ring.data() + slot * planes;
                if (scratch.ring_tag[slot] != sy) {
                    // Converted once per row rather than once per tap.
                    const std::uint8_t* s = src.row(sy) + h.source_lo * 3;
                    std::copy(s, s + scratch.line.size(), scratch.line.begin());
                    filter_across(*job.blocks, scratch.line.data(), h.source_lo, filtered, plane);
                    scratch.ring_tag[slot] = sy;
                }
                scratch.filtered_rows[std::size_t(count)] = filtered;
            } else {
                scratch.source_rows[std::size_t(count)] = src.row(sy) + h.source_lo * 3;
            }
            scratch.row_weights[std::size_t(count)] = wv[k];
            ++count;
        }
        if (job.horizontal_first) {
            combine_rows<Widen>(scratch.acc.data(), scratch.filtered_rows.data(), scratch.row_weights.data(), count,
                                planes);
            store(scratch.acc.data(), plane, job.out_w, out);
        } else {
            combine_rows<Widen>(scratch.acc.data(), scratch.source_rows.data(), scratch.row_weights.data(), count,
                                scratch.acc.size());
            filter_across(*job.blocks, scratch.acc.data(), h.source_lo, scratch.line.data(), plane);
            store(scratch.line.data(), plane, job.out_w, out);
        }
    }
}

// Every filter loop is inlined into each variant, so the one for wider vector units covers them
// all; which one runs is decided once, from the processor.
__attribute__((flatten)) void run_rows_portable(const Job& job, int row_begin, int row_end, Buffers& scratch)
{
    run_rows_with<PortableWiden>(job, row_begin, row_end, scratch);
}

#if VELLORIA_LANCZOS_AVX2
__attribute__((target("arch=x86-64-v3"), flatten)) void run_rows_v3(const Job& job, int row_begin, int row_end,
                                                                    Buffers& scratch)
{
    run_rows_with<Avx2Widen>(job, row_begin, row_end, scratch);
}
#endif

std::atomic<bool> portable_only{false};

bool processor_runs_v3()
{
#if VELLORIA_LANCZOS_AVX2
    return __builtin_cpu_supports("x86-64-v3");
#else
    return false;
#endif
}

std::atomic<bool (*)()> cpu_query{processor_runs_v3};
// The processor's answer, asked once: -1 before it is known.
std::atomic<int> cpu_has_v3{-1};

bool wide_form_chosen()
{
#if VELLORIA_LANCZOS_AVX2
    int has = cpu_has_v3.load(std::memory_order_relaxed);
    if (has < 0) {
        has = cpu_query.load()() ? 1 : 0;
        cpu_has_v3.store(has, std::memory_order_relaxed);
    }
    return has == 1 && !portable_only.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

void run_rows(const Job& job, int row_begin, int row_end, Buffers& scratch)
{
#if VELLORIA_LANCZOS_AVX2
    if (wide_form_chosen())
        return run_rows_v3(job, row_begin, row_end, scratch);
#endif
    run_rows_portable(job, row_begin, row_end, scratch);
}

} // namespace

struct Lanczos3Window::Plan {
    AxisTaps h;
    AxisTaps v;
    BlockTaps blocks;
    int out_w = 0;
    int out_h = 0;
    bool horizontal_first = false;
    // Source rows [0, need[y]) feed window rows [0, y]; 0 where no row up to y reads any.
    std::vector<int> need;
};

struct Lanczos3Window::Scratch {
    Buffers buffers;
    explicit Scratch(const Job& job) : buffers(job) {}
};

namespace {

Job job_of(const Lanczos3Window::Plan& plan, const RgbView* source, const PixelTarget* target)
{
    return Job{source, &plan.h, &plan.v, &plan.blocks, plan.out_w, target, plan.horizontal_first, plan.v.taps};
}

} // namespace

Lanczos3Window::Lanczos3Window(int source_w, int source_h, std::int64_t scaled_w, std::int64_t scaled_h,
                               std::int64_t crop_x, std::int64_t crop_y, int out_w, int out_h)
    : plan_(std::make_unique<Plan>())
{
    if (source_w <= 0 || source_h <= 0 || scaled_w <= 0 || scaled_h <= 0 || out_w < 0 || out_h < 0)
        throw std::invalid_argument("lanczos3: empty source or target");
    plan_->h = make_taps(source_w, scaled_w, crop_x, out_w);
    plan_->v = make_taps(source_h, scaled_h, crop_y, out_h);
    plan_->blocks = make_blocks(plan_->h, out_w);
    plan_->out_w = out_w;
    plan_->out_h = out_h;
    plan_->horizontal_first = scaled_h > source_h;
    plan_->need.assign(std::size_t(out_h), 0);
    int need = 0;
    for (int y = 0; y < out_h; ++y) {
        if (plan_->v.covers(y) && plan_->h.source_hi > plan_->h.source_lo)
            need = std::max(need, plan_->v.first[std::size_t(y)] + plan_->v.taps);
        plan_->need[std::size_t(y)] = need;
    }
}

Lanczos3Window::~Lanczos3Window() = default;
Lanczos3Window::Lanczos3Window(Lanczos3Window&&) noexcept = default;
Lanczos3Window& Lanczos3Window::operator=(Lanczos3Window&&) noexcept = default;

int Lanczos3Window::width() const
{
    return plan_->out_w;
}

int Lanczos3Window::height() const
{
    return plan_->out_h;
}

int Lanczos3Window::source_rows_for(int row_end) const
{
    if (row_end <= 0 || plan_->out_h == 0)
        return 0;
    return plan_->need[std::size_t(std::min(row_end, plan_->out_h) - 1)];
}

int Lanczos3Window::first_source_row(int row_begin, int row_end) const
{
    if (plan_->h.source_hi == plan_->h.source_lo)
        return std::numeric_limits<int>::max();
    const int begin = std::max(row_begin, plan_->v.begin);
    const int end = std::min(row_end, plan_->v.end);
    // Filter starts never decrease down the window.
    return begin < end ? plan_->v.first[std::size_t(begin)] : std::numeric_limits<int>::max();
}

Lanczos3Window::ScratchPtr Lanczos3Window::make_scratch() const
{
    const Job job = job_of(*plan_, nullptr, nullptr);
    return ScratchPtr(new Scratch(job));
}

void Lanczos3Window::ScratchDeleter::operator()(Scratch* s) const
{
    delete s;
}

void Lanczos3Window::run(const RgbView& source, int row_begin, int row_end, const PixelTarget& target,
                         Scratch& scratch) const
{
    const Job job = job_of(*plan_, &source, &target);
    run_rows(job, row_begin, row_end, scratch.buffers);
}

void lanczos3_resample_window(const RgbView& source, std::int64_t scaled_w, std::int64_t scaled_h, std::int64_t crop_x,
                              std::int64_t crop_y, int out_w, int out_h, const PixelTarget& target, int threads)
{
    if (!source.data)
        throw std::invalid_argument("lanczos3_resample_window: empty source or target");
    const Lanczos3Window window(source.width, source.height, scaled_w, scaled_h, crop_x, crop_y, out_w, out_h);
    const int min_rows = 16;
    const int workers = row_worker_count(out_h, threads, min_rows);
    std::vector<Lanczos3Window::ScratchPtr> scratch;
    for (int i = 0; i < workers; ++i)
        scratch.push_back(window.make_scratch());
    for_row_ranges(out_h, threads, min_rows, [&](int worker, int begin, int end) {
        const PixelTarget part{target.first_row + std::ptrdiff_t(begin) * target.row_step, target.row_step, target.bgr};
        window.run(source, begin, end, part, *scratch[std::size_t(worker)]);
    });
}

void lanczos3_testing::set_portable_only(bool on)
{
    portable_only.store(on);
}

void lanczos3_testing::set_cpu_query(bool (*query)())
{
    cpu_query.store(query ? query : processor_runs_v3);
    cpu_has_v3.store(-1);
}

bool lanczos3_testing::wide_form_chosen()
{
    return velloria::wide_form_chosen();
}

} // namespace velloria
