// Runs a command several times with stdin from a file and stdout discarded, and prints the
// best wall time in seconds and the largest peak resident set size in KiB:
//   velk_notify_run_bench STDIN_FILE RUNS COMMAND [ARGS...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: velk_notify_run_bench STDIN_FILE RUNS COMMAND [ARGS...]\n", stderr);
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[2]));
    double best = 1e30;
    long peakKiB = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child == 0) {
            const int in = open(argv[1], O_RDONLY);
            const int out = open("/dev/null", O_WRONLY);
            if (in < 0 || out < 0) _exit(127);
            dup2(in, 0);
            dup2(out, 1);
            execvp(argv[3], argv + 3);
            _exit(127);
        }
        int status = 0;
        struct rusage usage {};
        if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "velk_notify_run_bench: %s failed\n", argv[3]);
            return 1;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
        peakKiB = std::max(peakKiB, usage.ru_maxrss);
    }
    std::printf("%.4f %ld\n", best, peakKiB);
}
