// The benchmarks' load generator, one process per role, pinned to the CPUs it is given:
//   bench_busy_load memory <cpus> <megabytes> <scratch dir>   dirty and free memory in a loop,
//                                                              and write and drop a file
//   bench_busy_load cpu <cpus>                                 spin the CPU
// Runs until it is sent SIGTERM.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t stop = 0;

void on_term(int)
{
    stop = 1;
}

void pin(const std::string& list)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t end = list.find(',', at);
        if (end == std::string::npos)
            end = list.size();
        const std::string part = list.substr(at, end - at);
        const std::size_t dash = part.find('-');
        const int lo = std::atoi(part.c_str());
        const int hi = dash == std::string::npos ? lo : std::atoi(part.c_str() + dash + 1);
        for (int c = lo; c <= hi; ++c)
            CPU_SET(c, &set);
        at = end + 1;
    }
    sched_setaffinity(0, sizeof set, &set);
}

// Blocks of assorted sizes mapped, written page by page and unmapped in random order, so the
// free memory the kernel hands out stays fragmented; a file written and removed keeps the page
// cache turning over.
void churn_memory(std::size_t megabytes, const std::string& dir)
{
    std::mt19937 random(1);
    std::vector<std::pair<char*, std::size_t>> blocks;
    std::size_t held = 0;
    const std::size_t limit = megabytes << 20;
    const std::string file = dir + "/velloria-bench-load-" + std::to_string(getpid());
    std::vector<char> chunk(1 << 20, 'x');
    while (!stop) {
        const std::size_t size = std::size_t(1 + random() % 64) << 20;
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            for (std::size_t i = 0; i < size; i += 4096)
                static_cast<char*>(p)[i] = char(i);
            blocks.emplace_back(static_cast<char*>(p), size);
            held += size;
        }
        while (held > limit && !blocks.empty()) {
            const std::size_t k = random() % blocks.size();
            munmap(blocks[k].first, blocks[k].second);
            held -= blocks[k].second;
            blocks.erase(blocks.begin() + long(k));
        }
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            for (int i = 0; i < 32 && !stop; ++i) {
                if (write(fd, chunk.data(), chunk.size()) < 0)
                    break;
            }
            close(fd);
            unlink(file.c_str());
        }
    }
    unlink(file.c_str());
}

void spin()
{
    volatile double x = 1.0;
    while (!stop) {
        for (int i = 0; i < 1000000; ++i)
            x = std::sqrt(x + double(i));
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGTERM, on_term);
    std::signal(SIGINT, on_term);
    if (argc >= 3)
        pin(argv[2]);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "memory" && argc >= 5) {
        churn_memory(std::size_t(std::atol(argv[3])), argv[4]);
        return 0;
    }
    if (mode == "cpu") {
        spin();
        return 0;
    }
    std::fprintf(stderr, "usage: %s memory <cpus> <megabytes> <dir> | cpu <cpus>\n", argv[0]);
    return 2;
}
