// A driver header that reaches up into the window system: refused.
#pragma once

#include "platform/ui/dialog.h"
