// Sets the speed of a terminal, any number of bit/s (as a program does with
// a rate that has no speed code), for the link's tests of the ends' speeds.
#pragma once

#include <cstdint>

bool SetLineSpeed(int fd, uint32_t bps);
