// Communications driver: placeholder until the driver lands.
#include "platform/idle_hooks.h"

bool CommHasPendingWork() { return false; }
int CommCollectPollFds(pollfd*, int) { return 0; }
void CommServiceAll() {}
