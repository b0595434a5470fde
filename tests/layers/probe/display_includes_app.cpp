// Compiled by the layer test with the display library's include roots: display/
// may not see app/, so this does not build.
#include "app/shell.h"
