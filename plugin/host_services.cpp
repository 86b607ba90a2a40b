/*
 * Holds the fluid and splash handlers' host services and sends messages through whichever set the
 * caller passes.
 */
#include "plugin/host_services.h"

HostServices fluidHost;
HostServices splashHost;
// Stands for 30 frames a second until an activation replaces it.
double frameDuration = 1.0 / 30.0;

void showError(const HostServices &host, const char *first, const char *second) noexcept {
    if (host.messages && host.messages->error) host.messages->error(first, second);
}

void showInfo(const HostServices &host, const char *first, const char *second) noexcept {
    if (host.messages && host.messages->info) host.messages->info(first, second);
}
