/*
 * Runs programs as child processes and measures them, and keeps a background load running beside
 * them. run_process() starts a child through spawn(), collects its stdout over a pipe, then reaps
 * it for its times and resource counts. BusyMachine compares own_cpus() with online_cpus() when
 * constructed, so any pin_to() meant to leave CPUs for the load has to come first. It starts its
 * children through the same spawn() and holds their pids until its destructor stops them.
 */
#include "bench_process.h"

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace velloria::bench {

namespace {

double seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// Returns the child's pid, or -1 if it could not be started. argv must not be empty, and its
// strings must outlive the call because args only points into them. A negative stdout_fd leaves
// the child on the parent's stdout.
pid_t spawn(const std::vector<std::string>& argv, int stdout_fd)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, stdout_fd);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace

ProcessRun run_process(const std::vector<std::string>& argv)
{
    ProcessRun run;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return run;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = spawn(argv, pipe_fds[1]);
    // The parent's write end must go before reading: while it is open, read() would never report
    // end of file.
    close(pipe_fds[1]);
    if (pid < 0) {
        close(pipe_fds[0]);
        std::fprintf(stderr, "cannot start %s\n", argv[0].c_str());
        return run;
    }
    char buffer[4096];
    ssize_t n;
    // Drain the pipe before waiting. A child blocked on a full pipe would never exit, and wait4()
    // would never return.
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, std::size_t(n));
    close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    const auto t1 = std::chrono::steady_clock::now();
    run.wall = std::chrono::duration<double>(t1 - t0).count();
    run.user = seconds(usage.ru_utime);
    run.system = seconds(usage.ru_stime);
    run.max_rss_kb = usage.ru_maxrss;
    run.major_faults = usage.ru_majflt;
    run.minor_faults = usage.ru_minflt;
    run.involuntary_switches = usage.ru_nivcsw;
    // The exit code has meaning only after a normal exit, so a child killed by a signal counts as
    // failed. The figures above stay filled in either way.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.ok)
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
    return run;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // An even count averages the middle two: 1, 2, 3, 4 gives (2 + 3) / 2 = 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double maximum(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

std::vector<int> own_cpus()
{
    std::vector<int> cpus;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int i = 0; i < CPU_SETSIZE; ++i) {
            if (CPU_ISSET(i, &set))
                cpus.push_back(i);
        }
    }
    return cpus;
}

std::vector<int> online_cpus()
{
    std::vector<int> cpus;
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < n; ++i)
        cpus.push_back(int(i));
    return cpus;
}

// Joins runs of consecutive numbers, so 0, 1, 2, 5 becomes "0-2,5", the form pin() in
// busy_load.cpp parses. Ranges are found only in ascending input.
std::string cpu_list(const std::vector<int>& cpus)
{
    std::string out;
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        std::size_t j = i;
        while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1)
            ++j;
        if (!out.empty())
            out += ',';
        out += std::to_string(cpus[i]);
        if (j > i)
            out += '-' + std::to_string(cpus[j]);
        i = j;
    }
    return out;
}

bool pin_to(const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus)
        CPU_SET(c, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

BusyMachine::BusyMachine(int memory_mb, const std::string& scratch_dir)
{
    const std::vector<int> mine = own_cpus();
    std::vector<int> others;
    for (int c : online_cpus()) {
        if (std::find(mine.begin(), mine.end(), c) == mine.end())
            others.push_back(c);
    }
    const bool shared = others.empty();
    if (shared)
        others = mine;
    const std::string cpus = cpu_list(others);
    const std::string load = VELLORIA_BENCH_LOAD;
    // Memory and page cache churn on one process; CPU-bound work on every other CPU left over,
    // at least one.
    pids_.push_back(spawn({load, "memory", cpus, std::to_string(memory_mb), scratch_dir}, -1));
    // With 8 CPUs online and this process on 0 and 1, six are left and five spinners start.
    const std::size_t spinners = shared ? 1 : std::max<std::size_t>(1, others.size() - 1);
    for (std::size_t i = 0; i < spinners; ++i)
        pids_.push_back(spawn({load, "cpu", cpus}, -1));
    std::ostringstream d;
    d << "load on CPUs " << cpus << (shared ? " (shared with the benchmark)" : "") << ": " << memory_mb
      << " MB dirtied and freed in a loop with page-cache churn, " << spinners << " CPU-bound process(es)";
    description_ = d.str();
    // Let the memory churn reach its full size before anything is measured.
    std::this_thread::sleep_for(std::chrono::seconds(3));
}

BusyMachine::~BusyMachine()
{
    // Signal every child before waiting for any, so they wind down together. The check matters:
    // kill() with the -1 of a failed spawn would signal every process this user may signal.
    for (pid_t pid : pids_) {
        if (pid > 0)
            kill(pid, SIGTERM);
    }
    for (pid_t pid : pids_) {
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
}

} // namespace velloria::bench
