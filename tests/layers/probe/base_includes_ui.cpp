// Compiled by the layer test with the base's include roots: the base may not
// see the window system, so this does not build.
#include "platform/ui/window_internal.h"
