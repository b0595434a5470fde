// A network transport that includes its driver and the base: allowed.
#pragma once

#include "platform/base/win.h"
#include "platform/comm/comm.h"
