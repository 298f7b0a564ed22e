#include "StopSignals.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>

#ifndef _WIN32
#include <signal.h>
#endif

namespace plovantis::cli {

namespace {

// The handler does nothing else, so it is safe whatever it interrupts.
volatile std::sig_atomic_t gStopSignal = 0;

void OnStopSignal(int signal) {
    gStopSignal = signal;
}

}  // namespace

void CatchStopSignals([[maybe_unused]] bool restartCalls) {
#ifdef _WIN32
    // Ctrl+C and Ctrl+Break reach the C runtime as SIGINT (and SIGBREAK, which is not caught:
    // it ends the program as before).
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
#else
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = restartCalls ? SA_RESTART : 0;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored by whoever started us (nohup, a background job) stays ignored.
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

bool StopSignalled() {
    return gStopSignal != 0;
}

int StopSignal() {
    return gStopSignal;
}

void EndBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);
}

}  // namespace plovantis::cli
