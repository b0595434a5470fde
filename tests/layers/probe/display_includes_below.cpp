// Compiled by the layer test with the display library's include roots: what
// lies below display/ is seen, so this builds.
#include "platform/base/win.h"
#include "platform/comm/comm.h"
#include "settings/settings.h"
