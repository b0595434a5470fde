// A base header that reaches up into the communications driver: refused.
#pragma once

#include "platform/comm/comm.h"
