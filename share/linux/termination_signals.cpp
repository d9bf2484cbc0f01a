/*
 * Carries a signal from its handler through a pipe to a watcher thread, which records the number
 * and requests the stop. The write end is a global because a handler is given no object; the read
 * end belongs to the object. endBySignal then ends the process by a given signal's default action.
 */
#include "share/linux/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace velk::share {

namespace {

constexpr int handledSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler only passes the signal on through a pipe: the watcher thread does the rest
// outside signal context.
std::atomic<int> writeEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

// The interrupted code may be about to read errno, so the write must not change it.
extern "C" void passOn(int signal) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] auto ignored = ::write(writeEnd.load(), &byte, 1);
    errno = saved;
}

void setHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : handledSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace

TerminationSignals::TerminationSignals() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    readEnd_ = ends[0];
    writeEnd = ends[1];
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    watcher_ = std::jthread([this] { watch(); });
    // Comes last, so that the handler finds the pipe already open.
    setHandler(passOn);
}

TerminationSignals::~TerminationSignals() {
    if (readEnd_ < 0) return;
    setHandler(SIG_DFL);
    // A zero byte wakes the watcher to end it.
    const unsigned char end = 0;
    [[maybe_unused]] auto ignored = ::write(writeEnd.load(), &end, 1);
    watcher_.join();
    ::close(readEnd_);
    ::close(writeEnd.exchange(-1));
}

void TerminationSignals::watch() {
    for (;;) {
        unsigned char byte = 0;
        const auto got = ::read(readEnd_, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1 || byte == 0) return;
        int expected = 0;
        // Only an exchange from 0 succeeds: SIGTERM (15) after SIGINT (2) leaves 2.
        received_.compare_exchange_strong(expected, byte);
        source_.request_stop();
    }
}

void endBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
    // Reached only if raise returns; SIGTERM then gives the status 128 + 15 = 143.
    std::_Exit(128 + signal);
}

}  // namespace velk::share
