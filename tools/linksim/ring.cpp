// The byte rings of kovlan-linksim.
#include "tools/linksim/ring.h"

#include <cstdlib>
#include <cstring>

namespace linksim {

// After a failed allocation the capacity is 0, so pushes store nothing and return 0.
bool RingInit(Ring& r, size_t capacity) {
    r.data = static_cast<uint8_t*>(std::malloc(capacity));
    r.capacity = r.data != nullptr ? capacity : 0;
    r.head = 0;
    r.count = 0;
    return r.data != nullptr;
}

size_t RingFree(const Ring& r) { return r.capacity - r.count; }

size_t RingPush(Ring& r, const uint8_t* bytes, size_t n) {
    size_t done = 0;
    while (done < n && r.count < r.capacity) {
        // With capacity 8, head 6 and count 3, the tail is 1. The loop condition keeps a zero
        // capacity from reaching this modulo.
        size_t tail = (r.head + r.count) % r.capacity;
        size_t room = r.capacity - r.count;
        size_t untilWrap = r.capacity - tail;
        size_t chunk = n - done;
        if (chunk > room) chunk = room;
        // Data crossing the wrap takes a second pass, which starts at offset 0.
        if (chunk > untilWrap) chunk = untilWrap;
        std::memcpy(r.data + tail, bytes + done, chunk);
        r.count += chunk;
        done += chunk;
    }
    return done;
}

// Wrapped bytes show up only after RingDrop has removed the first piece.
const uint8_t* RingFront(const Ring& r, size_t* n) {
    size_t untilWrap = r.capacity - r.head;
    *n = r.count < untilWrap ? r.count : untilWrap;
    return r.data + r.head;
}

void RingDrop(Ring& r, size_t n) {
    if (n > r.count) n = r.count;
    r.head = (r.head + n) % (r.capacity == 0 ? 1 : r.capacity);
    r.count -= n;
    // Rewinding an empty ring lets the next bytes lie in one piece.
    if (r.count == 0) r.head = 0;
}

void RingClear(Ring& r) {
    r.head = 0;
    r.count = 0;
}

}  // namespace linksim
