#pragma once

// Benchmarks that run every measurement in a child process of their own (the program started
// again with --child ...): each side's peak memory (VmHWM) is then its own, and the embedded
// engine, which lets one process at a time open a database, never sees two of them. The child
// measures itself with a RunMeter and prints one line; the parent reads it with parseRun.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"

#include "bench_support.h"
#include "support/child_process.h"

namespace ov::bench {

// The children open the benchmark's own embedded database by its path.
inline ov::db::ConnectParams paramsFor(const std::string& database) {
    return {database, "SYSDBA", "", ""};
}

// A "Key:   123 kB" figure of this process, -1 when the kernel does not give it.
inline long statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line)) {
        if (line.starts_with(prefix)) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return -1;
}

// User and system time of this process so far.
inline double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    auto s = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return s(ru.ru_utime) + s(ru.ru_stime);
}

// The child's side: starts measuring when made. stop() ends the timed part; report() prints
// the line parseRun reads, with the CPU time and peak memory as they are when it is called
// (so work done between the two, such as checks, counts in those but not in the time).
class RunMeter {
public:
    RunMeter() : hwmBefore_(statusKb("VmHWM")), cpu0_(cpuSeconds()), t0_(Clock::now()) {}

    double stop() {
        wall_ = std::chrono::duration<double>(Clock::now() - t0_).count();
        return wall_;
    }
    void report(std::initializer_list<double> extra = {}) const {
        std::printf("%.6f %.6f %ld %ld", wall_, cpuSeconds() - cpu0_, hwmBefore_,
                    statusKb("VmHWM"));
        for (const double e : extra) {
            std::printf(" %.6f", e);
        }
        std::printf("\n");
    }

private:
    using Clock = std::chrono::steady_clock;
    long hwmBefore_;
    double cpu0_;
    Clock::time_point t0_;
    double wall_ = 0;
};

// What one child reported: its time, CPU time, peak memory before and after the measured work,
// and the figures of its own the benchmark added.
struct Run {
    double wall = 0, cpu = 0;
    long hwmBefore = 0, hwm = 0;
    std::vector<double> extra;
};

inline Run parseRun(const std::string& text, std::size_t extras = 0) {
    Run r;
    std::istringstream in(text);
    bool ok = static_cast<bool>(in >> r.wall >> r.cpu >> r.hwmBefore >> r.hwm);
    r.extra.resize(extras);
    for (double& e : r.extra) {
        ok = ok && static_cast<bool>(in >> e);
    }
    if (!ok) {
        throw std::runtime_error("unexpected child output: " + text);
    }
    return r;
}

// Starts this program again with `args` and returns what it printed; a child that fails ends
// the benchmark.
inline std::string runChild(const std::vector<std::string>& args) {
    return ov::test::OutputOf("/proc/self/exe", args);
}

// One side's figures at one row count: median times, the highest peaks.
struct SideFigures {
    double wall = 0, cpu = 0;
    long hwm = 0, start = 0;
};

// Collects one side's runs at one row count and shows each on stderr as it comes.
class SideRuns {
public:
    explicit SideRuns(const char* name) : name_(name) {}

    void add(long rows, int rep, const Run& run) {
        wall_.push_back(run.wall);
        cpu_.push_back(run.cpu);
        hwm_ = std::max(hwm_, run.hwm);
        start_ = std::max(start_, run.hwmBefore);
        std::fprintf(stderr, "%8ld rows  run %d  %-8s %8.3f s  peak %ld kB\n", rows, rep + 1, name_,
                     run.wall, run.hwm);
    }
    SideFigures figures() const { return {median(wall_), median(cpu_), hwm_, start_}; }
    const char* name() const { return name_; }

private:
    const char* name_;
    std::vector<double> wall_, cpu_;
    long hwm_ = 0, start_ = 0;
};

// The main() of a benchmark that runs its measurements as children and takes the row-count
// options: `child(argc, argv)` serves "--child ..." calls, `run(options)` the benchmark
// itself. Bad options print the usage and give 2, a failure gives 1.
template <class Usage, class Child, class Measure>
int rowCountMain(int argc, char** argv, std::string_view name, Usage&& usage, Child&& child,
                 Measure&& run) {
    try {
        if (argc >= 2 && std::string_view(argv[1]) == "--child") {
            return child(argc, argv);
        }
    } catch (const std::exception& e) {
        std::cerr << name << " child: " << e.what() << "\n";
        return 1;
    }

    RowCountOptions o;
    try {
        o = parseRowCountOptions(argc, argv, usage);
    } catch (const std::invalid_argument& e) {
        std::cerr << name << ": " << e.what() << "\n";
        usage(std::cerr);
        return 2;
    }
    try {
        return run(o);
    } catch (const std::exception& e) {
        std::cerr << name << ": " << e.what() << "\n";
        return 1;
    }
}

}  // namespace ov::bench
