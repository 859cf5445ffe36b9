#include "engine/lanczos3.h"

#include "engine/row_workers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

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
    int begin = 0;  // window positions [begin, end) lie on the scaled image
    int end = 0;
    int source_lo = 0;  // source positions [source_lo, source_hi) feed them
    int source_hi = 0;
    int taps = 1;
    std::vector<int> first;
    std::vector<float> weights;  // taps per position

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

inline std::uint8_t to_byte(float v)
{
    return std::uint8_t(std::min(std::max(v, 0.0f), 255.0f) + 0.5f);
}

struct Job {
    const RgbView* source;
    const AxisTaps* h;
    const AxisTaps* v;
    int out_w;
    const PixelTarget* target;
    // Filter each needed source row across first and then combine rows: cheaper when the
    // image grows vertically, since there are fewer source rows than output rows.
    bool horizontal_first;
    int ring_rows;
};

// Per-worker buffers, made before the workers start so that nothing inside them can throw.
struct Buffers {
    std::vector<float> acc;   // one row of source width (vertical first) or output width
    std::vector<float> line;  // one filtered output row, or one source row as floats
    std::vector<float> ring;  // horizontally filtered source rows, ring_rows of them
    std::vector<int> ring_tag;

    Buffers(const Job& job)
    {
        const std::size_t out_values = std::size_t(job.out_w) * 3;
        if (job.horizontal_first) {
            acc.resize(out_values);
            ring.resize(std::size_t(job.ring_rows) * out_values);
            ring_tag.assign(std::size_t(job.ring_rows), -1);
            line.resize(std::size_t(job.h->source_hi - job.h->source_lo) * 3);
        } else {
            acc.resize(std::size_t(job.h->source_hi - job.h->source_lo) * 3);
            line.resize(out_values);
        }
    }
};

// The horizontal pass over one row whose pixel x sits at row[(x - lo) * 3]; K > 0 fixes the
// tap count at compile time.
template <int K, typename T>
void filter_across_n(const AxisTaps& h, int out_w, const T* row, int lo, float* out)
{
    const int taps = K > 0 ? K : h.taps;
    for (int x = 0; x < out_w; ++x, out += 3) {
        if (!h.covers(x)) {
            out[0] = out[1] = out[2] = 0.0f;
            continue;
        }
        const float* wh = h.weights_at(x);
        const T* p = row + std::size_t(h.first[x] - lo) * 3;
        float c0 = 0.0f;
        float c1 = 0.0f;
        float c2 = 0.0f;
        for (int k = 0; k < taps; ++k, p += 3) {
            c0 += wh[k] * float(p[0]);
            c1 += wh[k] * float(p[1]);
            c2 += wh[k] * float(p[2]);
        }
        out[0] = c0;
        out[1] = c1;
        out[2] = c2;
    }
}

template <typename T>
void filter_across(const AxisTaps& h, int out_w, const T* row, int lo, float* out)
{
    switch (h.taps) {
    case 1: return filter_across_n<1>(h, out_w, row, lo, out);
    case 6: return filter_across_n<6>(h, out_w, row, lo, out);
    case 7: return filter_across_n<7>(h, out_w, row, lo, out);
    default: return filter_across_n<0>(h, out_w, row, lo, out);
    }
}

// acc += w * row, along whole rows, which vectorises well.
template <typename T>
void add_weighted(float* acc, const T* row, float w, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        acc[i] += w * float(row[i]);
}

void store(const float* values, int out_w, std::uint8_t* out, bool bgr)
{
    const int r = bgr ? 2 : 0;
    const int b = 2 - r;
    for (int x = 0; x < out_w; ++x, values += 3, out += 3) {
        out[r] = to_byte(values[0]);
        out[1] = to_byte(values[1]);
        out[b] = to_byte(values[2]);
    }
}

// Every filter loop is inlined here, so one clone for wider vector units covers them all; the
// processor picks it when the program starts.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__)
__attribute__((target_clones("arch=x86-64-v3", "default"), flatten))
#endif
void run_rows(const Job& job, int row_begin, int row_end, Buffers& scratch)
{
    const RgbView& src = *job.source;
    const AxisTaps& h = *job.h;
    const AxisTaps& v = *job.v;
    const std::size_t out_values = std::size_t(job.out_w) * 3;
    for (int y = row_begin; y < row_end; ++y) {
        std::uint8_t* out = job.target->first_row + std::ptrdiff_t(y - row_begin) * job.target->row_step;
        if (!v.covers(y) || h.source_hi == h.source_lo) {
            std::memset(out, 0, out_values);
            continue;
        }
        const float* wv = v.weights_at(y);
        float* acc = scratch.acc.data();
        std::fill(scratch.acc.begin(), scratch.acc.end(), 0.0f);
        if (job.horizontal_first) {
            for (int k = 0; k < v.taps; ++k) {
                if (wv[k] == 0.0f)
                    continue;
                const int sy = v.first[y] + k;
                const std::size_t slot = std::size_t(sy % job.ring_rows);
                float* filtered = scratch.ring.data() + slot * out_values;
                if (scratch.ring_tag[slot] != sy) {
                    // Converted once per row rather than once per tap.
                    const std::uint8_t* s = src.row(sy) + h.source_lo * 3;
                    std::copy(s, s + scratch.line.size(), scratch.line.begin());
                    filter_across(h, job.out_w, scratch.line.data(), h.source_lo, filtered);
                    scratch.ring_tag[slot] = sy;
                }
                add_weighted(acc, filtered, wv[k], out_values);
            }
            store(acc, job.out_w, out, job.target->bgr);
        } else {
            const std::size_t span_values = scratch.acc.size();
            for (int k = 0; k < v.taps; ++k) {
                if (wv[k] == 0.0f)
                    continue;
                const std::uint8_t* s = src.row(v.first[y] + k) + h.source_lo * 3;
                add_weighted(acc, s, wv[k], span_values);
            }
            filter_across(h, job.out_w, acc, h.source_lo, scratch.line.data());
            store(scratch.line.data(), job.out_w, out, job.target->bgr);
        }
    }
}

}  // namespace

struct Lanczos3Window::Plan {
    AxisTaps h;
    AxisTaps v;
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
    return Job{source, &plan.h, &plan.v, plan.out_w, target, plan.horizontal_first, plan.v.taps};
}

}  // namespace

Lanczos3Window::Lanczos3Window(int source_w, int source_h, std::int64_t scaled_w, std::int64_t scaled_h,
                               std::int64_t crop_x, std::int64_t crop_y, int out_w, int out_h)
    : plan_(std::make_unique<Plan>())
{
    if (source_w <= 0 || source_h <= 0 || scaled_w <= 0 || scaled_h <= 0 || out_w < 0 || out_h < 0)
        throw std::invalid_argument("lanczos3: empty source or target");
    plan_->h = make_taps(source_w, scaled_w, crop_x, out_w);
    plan_->v = make_taps(source_h, scaled_h, crop_y, out_h);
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

void lanczos3_resample_window(const RgbView& source, std::int64_t scaled_w, std::int64_t scaled_h,
                              std::int64_t crop_x, std::int64_t crop_y, int out_w, int out_h,
                              const PixelTarget& target, int threads)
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

}  // namespace velloria
