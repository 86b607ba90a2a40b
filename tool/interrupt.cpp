#include "tool/interrupt.h"

#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace interrupt {

namespace {

volatile std::sig_atomic_t caught = 0;

const char kStopping[] = "ondara: stopping after this frame; interrupt again to stop at once\n";

extern "C" void onSignal(int sig) {
    if (caught != 0) std::_Exit(128 + sig); // the second: at once
    caught = sig;
    // write() is safe here where stdio is not.
#ifdef _WIN32
    (void)_write(2, kStopping, unsigned(sizeof kStopping - 1));
#else
    (void)!write(2, kStopping, sizeof kStopping - 1);
#endif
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
