// The byte rings of kovlan-linksim: a fixed block each, filled at the tail
// and emptied at the head.
#pragma once

#include <cstddef>
#include <cstdint>

namespace linksim {

struct Ring {
    uint8_t* data;
    size_t capacity;
    size_t head;  // oldest byte
    size_t count;
};

bool RingInit(Ring& r, size_t capacity);
size_t RingFree(const Ring& r);
// Appends up to n bytes; returns how many fitted.
size_t RingPush(Ring& r, const uint8_t* bytes, size_t n);
// The oldest bytes as one contiguous piece (up to the wrap).
const uint8_t* RingFront(const Ring& r, size_t* n);
void RingDrop(Ring& r, size_t n);
void RingClear(Ring& r);

}  // namespace linksim
