// An app header that includes the engine: allowed, app/ is the top.
#pragma once

#include "engine/host.h"
