// A window system header that includes the driver and the base: allowed.
#pragma once

#include "platform/base/win.h"
#include "platform/comm/idle_hooks.h"
