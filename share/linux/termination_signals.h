#pragma once

#include <atomic>
#include <stop_token>
#include <thread>

namespace velk::share {

// Turns SIGINT, SIGTERM and SIGHUP into a stop request, so that a share told to end stops
// where it is, cleans up after itself and then ends by the signal it got. One per process;
// the handlers are in place while the object lives.
class TerminationSignals {
public:
    TerminationSignals();
    // Puts the default handlers back.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Stopped once one of the signals arrived.
    std::stop_token token() const { return source_.get_token(); }
    // The first signal that arrived; 0 when none did.
    int received() const { return received_; }

private:
    void watch();

    std::stop_source source_;
    std::atomic<int> received_{0};
    int readEnd_ = -1;
    std::jthread watcher_;
};

// Ends the process by `signal` with its default action, as if it had never been handled.
[[noreturn]] void endBySignal(int signal);

}  // namespace velk::share
