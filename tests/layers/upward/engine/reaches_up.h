// An engine header that reaches up into app/: the layer check must refuse it.
#pragma once

#include "app/shell.h"
