// The static wallpaper from image file to bitmap on disk, as whole processes measured side by
// side: the engine (bench_static_compose), its floor (bench_static_floor: libjpeg-turbo / libpng
// decoding the source fully into memory, then a file of the bitmap's size in 1 MiB chunks) and
// Pillow with Lanczos (pillow_compose.py under /usr/bin/python3). The engine's start-up is the
// same program on a 16 x 16 job, measured in the same rounds.
//
//   bench_static_wallpaper [--rounds N] [--busy] [--busy-runs N] [--busy-memory-mb N] [--no-pillow]
//
// Idle: N interleaved rounds (default 15), medians. --busy then repeats every case as a fresh
// process --busy-runs times (default 15) while bench_busy_load keeps the other CPUs and the page
// cache busy, and prints median and maximum beside the idle figures. Run it under
// `taskset -c 0,1` for the 2-core figures.
#include <vips/vips8>

#include "bench_process.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace velloria::bench;

namespace {

struct Monitor {
    int x, y, w, h;
};

struct Case {
    std::string name;
    std::string image;
    std::vector<Monitor> monitors;
    double floor_target = 0;  // (ours - start-up) / floor at most this; 0 = none
    double pillow_target = 0; // pillow / ours at least this; 0 = none
};

std::size_t canvas_bytes(const std::vector<Monitor>& monitors)
{
    int min_x = monitors[0].x, min_y = monitors[0].y, max_x = min_x + monitors[0].w, max_y = min_y + monitors[0].h;
    for (const Monitor& m : monitors) {
        min_x = std::min(min_x, m.x);
        min_y = std::min(min_y, m.y);
        max_x = std::max(max_x, m.x + m.w);
        max_y = std::max(max_y, m.y + m.h);
    }
    const std::size_t stride = (std::size_t(max_x - min_x) * 3 + 3) & ~std::size_t(3);
    return 54 + stride * std::size_t(max_y - min_y);
}

std::vector<std::string> monitor_args(const std::vector<Monitor>& monitors)
{
    std::vector<std::string> out;
    for (const Monitor& m : monitors)
        out.push_back(std::to_string(m.x) + "," + std::to_string(m.y) + "," + std::to_string(m.w) + "," +
                      std::to_string(m.h));
    return out;
}

// Photograph-like: smooth colour fields with fine grain.
void make_scene(int w, int h, const std::string& path, bool jpeg, const char* profile = nullptr)
{
    const vips::VImage xy = vips::VImage::xyz(w, h);
    const vips::VImage x = xy[0];
    const vips::VImage y = xy[1];
    const vips::VImage r = (x * 0.004).sin() * 70 + 120;
    const vips::VImage g = (y * 0.006 + x * 0.002).cos() * 60 + 110;
    const vips::VImage b = ((x * x + y * y).pow(0.5) * 0.003).sin() * 80 + 130;
    const vips::VImage grain =
        vips::VImage::gaussnoise(w, h, vips::VImage::option()->set("sigma", 6.0)->set("mean", 0.0));
    const vips::VImage img = (vips::VImage::bandjoin({r, g, b}) + grain).cast(VIPS_FORMAT_UCHAR);
    if (jpeg && profile)
        img.jpegsave(path.c_str(), vips::VImage::option()->set("Q", 90)->set("profile", profile));
    else if (jpeg)
        img.jpegsave(path.c_str(), vips::VImage::option()->set("Q", 90));
    else
        img.pngsave(path.c_str());
}

enum class Side { Ours, Floor, Pillow };

struct Samples {
    std::vector<double> wall, user, system;
    void add(const ProcessRun& r)
    {
        wall.push_back(r.wall);
        user.push_back(r.user);
        system.push_back(r.system);
    }
};

class Runner {
public:
    explicit Runner(std::string dir) : dir_(std::move(dir)) {}

    ProcessRun run(Side side, const Case& c)
    {
        std::vector<std::string> argv;
        switch (side) {
        case Side::Ours: argv = {VELLORIA_BENCH_COMPOSE, c.image}; break;
        case Side::Floor:
            argv = {VELLORIA_BENCH_FLOOR, c.image, std::to_string(canvas_bytes(c.monitors)), dir_ + "/floor.bmp"};
            break;
        case Side::Pillow: argv = {"/usr/bin/python3", VELLORIA_BENCH_PILLOW, c.image, dir_ + "/pillow.bmp"}; break;
        }
        if (side != Side::Floor) {
            for (const std::string& m : monitor_args(c.monitors))
                argv.push_back(m);
        }
        const ProcessRun r = run_process(argv);
        if (!r.ok) {
            std::fprintf(stderr, "a run of %s failed\n", c.name.c_str());
            std::exit(1);
        }
        // Nothing written stays in the page cache to slow the next run's writes.
        for (const char* f : {"/floor.bmp", "/pillow.bmp"})
            std::filesystem::remove(dir_ + f);
        return r;
    }

private:
    std::string dir_;
};

using Table = std::map<std::string, std::map<Side, Samples>>;

// Runs every case on every side `runs` times, interleaved: round r starts at a different side.
Table measure(Runner& runner, const std::vector<Case>& cases, int runs, bool pillow)
{
    Table table;
    std::vector<Side> sides = {Side::Ours, Side::Floor};
    if (pillow)
        sides.push_back(Side::Pillow);
    for (int round = 0; round < runs; ++round) {
        for (const Case& c : cases) {
            for (std::size_t k = 0; k < sides.size(); ++k) {
                const Side side = sides[(k + std::size_t(round)) % sides.size()];
                if (c.name == "start-up" && side != Side::Ours)
                    continue;
                table[c.name][side].add(runner.run(side, c));
            }
        }
    }
    return table;
}

bool report(const char* title, const std::vector<Case>& cases, const Table& table, bool pillow, bool busy,
            const Table* idle)
{
    const double startup = median(table.at("start-up").at(Side::Ours).wall);
    std::printf("\n%s\n", title);
    std::printf("start-up (the engine's program on a 16x16 job): median %.1f ms, max %.1f ms\n", startup * 1000,
                maximum(table.at("start-up").at(Side::Ours).wall) * 1000);
    std::printf("%-44s %9s %9s %9s %8s %8s %9s %8s %9s %9s %9s", "case", "ours ms", "max ms", "floor ms", "(o-s)/f",
                "target", "pillow ms", "p/ours", "target", "sys/user", "flr s/u");
    if (busy)
        std::printf(" %8s %8s %10s %11s", "max/med", "flr m/m", "idle ms", "idle flr ms");
    std::printf("\n");
    bool met = true;
    for (const Case& c : cases) {
        if (c.name == "start-up")
            continue;
        const Samples& ours = table.at(c.name).at(Side::Ours);
        const Samples& floor = table.at(c.name).at(Side::Floor);
        const double o = median(ours.wall);
        const double f = median(floor.wall);
        const double ratio = (o - startup) / f;
        const double sys_user = median(ours.system) / std::max(1e-9, median(ours.user));
        const double floor_sys_user = median(floor.system) / std::max(1e-9, median(floor.user));
        // The floor's own system time (the file's pages, the process) is unavoidable: where it
        // alone is a quarter of our user time, the system-time target cannot apply.
        const bool sys_applies = median(floor.system) < 0.25 * median(ours.user);
        char floor_target[16] = "-", pillow_target[16] = "-", pillow_ms[16] = "-", pillow_ratio[16] = "-";
        if (c.floor_target > 0) {
            const bool ok = ratio <= c.floor_target;
            met = met && ok;
            std::snprintf(floor_target, sizeof floor_target, "<=%.1f%s", c.floor_target, ok ? "" : "!");
        }
        if (pillow) {
            const double p = median(table.at(c.name).at(Side::Pillow).wall);
            std::snprintf(pillow_ms, sizeof pillow_ms, "%.1f", p * 1000);
            std::snprintf(pillow_ratio, sizeof pillow_ratio, "%.2f", p / o);
            // Pillow's ratio is a target on the idle machine; under load it is shown only.
            if (c.pillow_target > 0 && !busy) {
                const bool ok = p / o >= c.pillow_target;
                met = met && ok;
                std::snprintf(pillow_target, sizeof pillow_target, ">=%.1f%s", c.pillow_target, ok ? "" : "!");
            }
        }
        std::printf("%-44s %9.1f %9.1f %9.1f %8.2f %8s %9s %8s %9s %9.2f %9.2f", c.name.c_str(), o * 1000,
                    maximum(ours.wall) * 1000, f * 1000, ratio, floor_target, pillow_ms, pillow_ratio, pillow_target,
                    sys_user, floor_sys_user);
        if (busy) {
            const double spread = maximum(ours.wall) / o;
            const bool spread_ok = spread <= 1.5;
            const bool sys_ok = !sys_applies || sys_user < 0.25;
            met = met && spread_ok && sys_ok;
            std::printf(" %7.2f%s %8.2f %10.1f %11.1f", spread, spread_ok ? " " : "!", maximum(floor.wall) / f,
                        median(idle->at(c.name).at(Side::Ours).wall) * 1000,
                        median(idle->at(c.name).at(Side::Floor).wall) * 1000);
            if (!sys_applies)
                std::printf("  (sys target n/a: the floor's system time alone is over a quarter of our user time)");
            else if (!sys_ok)
                std::printf("  (sys/user over 0.25!)");
        }
        std::printf("\n");
    }
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 15;
    int busy_runs = 15;
    int busy_memory_mb = 3072;
    bool busy = false;
    bool pillow = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--busy")
            busy = true;
        else if (a == "--busy-runs" && i + 1 < argc)
            busy_runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--busy-memory-mb" && i + 1 < argc)
            busy_memory_mb = std::max(64, std::atoi(argv[++i]));
        else if (a == "--no-pillow")
            pillow = false;
        else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--busy] [--busy-runs N] [--busy-memory-mb N] [--no-pillow]\n",
                         argv[0]);
            return 2;
        }
    }
    if (pillow && access("/usr/bin/python3", X_OK) != 0) {
        std::fprintf(stderr, "no /usr/bin/python3: Pillow is left out\n");
        pillow = false;
    }
    if (VIPS_INIT(argv[0]) != 0)
        return 1;

    // A throw-away home: the engine's collection and bitmap go there, never to the user's.
    char home_template[] = "/tmp/bench-static-XXXXXX";
    const char* made = mkdtemp(home_template);
    if (!made)
        return 1;
    const std::string home = made;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        setenv(name, home.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    const std::string photo = home + "/photo.jpg";
    const std::string small = home + "/small.png";
    const std::string tiny = home + "/tiny.jpg";
    make_scene(6000, 4000, photo, true);
    make_scene(1000, 500, small, false);
    make_scene(16, 16, tiny, true);
    // The same photo carrying an Adobe RGB profile, which the engine converts to sRGB.
    const char* adobe_rgb = "/usr/share/color/icc/ghostscript/a98.icc";
    const std::string profiled = home + "/profiled.jpg";
    const bool with_profile = access(adobe_rgb, R_OK) == 0;
    if (with_profile)
        make_scene(6000, 4000, profiled, true, adobe_rgb);
    else
        std::fprintf(stderr, "no %s (libgs-common): the photo with a colour profile is left out\n", adobe_rgb);

    std::vector<Case> cases = {
        {"start-up", tiny, {{0, 0, 16, 16}}},
        {"6000x4000 JPEG -> one 1920x1080", photo, {{0, 0, 1920, 1080}}, 2.5, 3.0},
        {"6000x4000 JPEG -> three 3840x2160",
         photo,
         {{0, 0, 3840, 2160}, {-3840, 0, 3840, 2160}, {3840, 0, 3840, 2160}},
         3.0,
         3.0},
        {"1000x500 PNG -> two 1920x1080", small, {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}},
    };
    // No target: the floor does not convert colours, and Pillow's script does not either.
    if (with_profile)
        cases.push_back({"6000x4000 JPEG, Adobe RGB -> one 1920x1080", profiled, {{0, 0, 1920, 1080}}});

    std::printf("CPUs: %s of %zu online; whole processes, medians of %d interleaved rounds\n",
                cpu_list(own_cpus()).c_str(), online_cpus().size(), rounds);
    std::printf(
        "floor = libjpeg-turbo / libpng full decode into memory + the bitmap's bytes written in 1 MiB chunks\n");
    std::printf("(o-s)/f = (ours - start-up) / floor; p/ours = Pillow (Lanczos, whole process) / ours\n");

    Runner runner(home);
    const Table idle = measure(runner, cases, rounds, pillow);
    bool met = report("== idle machine ==", cases, idle, pillow, false, nullptr);
    if (busy) {
        BusyMachine load(busy_memory_mb, home);
        std::printf("\n%s\n", load.describe().c_str());
        const Table loaded = measure(runner, cases, busy_runs, pillow);
        char title[128];
        std::snprintf(title, sizeof title,
                      "== busy machine: %d fresh runs per case, same load for every side ==", busy_runs);
        met = report(title, cases, loaded, pillow, true, &idle) && met;
        std::printf("targets under load: max within 1.5x median, sys under 0.25 of user, floor ratios as idle;\n"
                    "flr s/u and flr m/m: the floor's own sys/user and max/median under the same load\n");
    }
    std::filesystem::remove_all(home);
    std::printf("\n%s\n", met ? "all targets met" : "TARGETS MISSED (marked !)");
    return met ? 0 : 1;
}
