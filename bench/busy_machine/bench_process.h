#pragma once

#include <string>
#include <vector>

namespace velloria::bench {

// One run of a program as a fresh process.
struct ProcessRun {
    bool ok = false;   // started and exited with status 0
    double wall = 0;   // seconds from start to exit
    double user = 0;   // CPU seconds in user mode
    double system = 0; // CPU seconds in the kernel
    long max_rss_kb = 0;
    long major_faults = 0;
    long minor_faults = 0;
    long involuntary_switches = 0;
    std::string output; // what it printed on stdout
};

// Runs argv[0] (a path) with the given arguments, waits, and measures it with wait4().
ProcessRun run_process(const std::vector<std::string>& argv);

double median(std::vector<double> values);
double maximum(const std::vector<double>& values);

// CPUs this process may run on, and every online CPU.
std::vector<int> own_cpus();
std::vector<int> online_cpus();
std::string cpu_list(const std::vector<int>& cpus);

// The "busy machine": processes of bench_busy_load that dirty and free memory (and churn the
// page cache) and spin the CPU, on the online CPUs this process does not run on (all of them
// when it runs on every CPU). Stopped by the destructor.
class BusyMachine {
public:
    explicit BusyMachine(int memory_mb = 3072, const std::string& scratch_dir = "/tmp");
    ~BusyMachine();
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;

    std::string describe() const { return description_; }

private:
    std::vector<int> pids_;
    std::string description_;
};

// Pins this process (and the children it starts from now on) to the given CPUs.
bool pin_to(const std::vector<int>& cpus);

} // namespace velloria::bench
