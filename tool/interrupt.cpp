#include "tool/interrupt.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>

#ifdef _WIN32
#include <io.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace interrupt {

namespace {

volatile std::sig_atomic_t caught = 0; // the signal that asked to stop
volatile std::sig_atomic_t direct = 0; // one sent to this process itself
constexpr int kAtOnce = 0x100;         // a relay's mark: stop at once

const char kStopping[] = "ondara: stopping after this frame; interrupt again to stop at once\n";

void sayStopping() {
    // write() is safe here where stdio is not.
#ifdef _WIN32
    (void)_write(2, kStopping, unsigned(sizeof kStopping - 1));
#else
    (void)!write(2, kStopping, sizeof kStopping - 1);
#endif
}

extern "C" void onSignal(int sig) {
    if (direct != 0) std::_Exit(128 + sig); // the second: at once
    direct = sig;
#ifdef _WIN32
    std::signal(sig, onSignal); // the C runtime resets it
#endif
    if (caught != 0) return; // a relay came first
    caught = sig;
    sayStopping();
}

#ifndef _WIN32
extern "C" void onRelay(int, siginfo_t *info, void *) {
    const int value = info && info->si_code == SI_QUEUE ? info->si_value.sival_int : SIGTERM;
    const int sig = (value & ~kAtOnce) == SIGINT ? SIGINT : SIGTERM;
    if (value & kAtOnce) std::_Exit(128 + sig);
    if (caught != 0) return; // already stopping
    caught = sig;
    sayStopping();
}
#endif

} // namespace

void install() {
#ifdef _WIN32
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
#else
    // Each handler runs with the others held off, so that two signals at
    // once are still a first and a second.
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGUSR1}) sigaddset(&sa.sa_mask, s);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    sa.sa_sigaction = onRelay;
    sigaction(SIGUSR1, &sa, nullptr);
#endif
}

int requested() { return int(caught); }

int exitStatus() { return caught ? 128 + int(caught) : 0; }

bool relay(long pid, int sig, bool atOnce) {
#ifdef _WIN32
    (void)pid;
    (void)sig;
    (void)atOnce;
    return false;
#else
    union sigval value;
    value.sival_int = sig | (atOnce ? kAtOnce : 0);
    return sigqueue(pid_t(pid), SIGUSR1, value) == 0;
#endif
}

} // namespace interrupt
