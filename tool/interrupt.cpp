#include "tool/interrupt.h"

#include <csignal>
#include <cstdlib>

namespace interrupt {

namespace {

volatile std::sig_atomic_t caught = 0;

extern "C" void onSignal(int sig) {
    if (caught != 0) std::_Exit(128 + sig); // the second: at once
    caught = sig;
#ifdef _WIN32
    std::signal(sig, onSignal); // the C runtime resets it
#endif
}

} // namespace

void install() {
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

int requested() { return int(caught); }

int exitStatus() { return caught ? 128 + int(caught) : 0; }

} // namespace interrupt
