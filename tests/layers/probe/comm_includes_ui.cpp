// Compiled by the layer test with the driver's include roots: the driver may
// not see the window system, so this does not build.
#include "platform/ui/dialog.h"
