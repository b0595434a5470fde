// Global memory blocks: zero-filled heap blocks whose lock gives the address.
#include <cstdlib>
#include <cstring>

#include "platform/base/locked_block.h"
#include "platform/base/win.h"

// A handle points to a small heap header that owns a separately allocated data area; the data
// never moves, so a lock only counts and returns the address.
struct GlobalBlock {
    void* data;
    DWORD size;
    int locks;
};

HGLOBAL GlobalAlloc(UINT flags, DWORD size) {
    auto* block = static_cast<GlobalBlock*>(std::calloc(1, sizeof(GlobalBlock)));
    if (block == nullptr) return nullptr;
    // A size of 0 still asks for one byte, because a null result for zero bytes would be taken for
    // lack of memory.
    block->data = (flags & GMEM_ZEROINIT) ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
    if (block->data == nullptr) {
        std::free(block);
        return nullptr;
    }
    block->size = size;
    return block;
}

void* GlobalLock(HGLOBAL block) {
    if (block == nullptr) return nullptr;
    ++block->locks;
    return block->data;
}

BOOL GlobalUnlock(HGLOBAL block) {
    if (block == nullptr || block->locks == 0) return FALSE;
    --block->locks;
    // TRUE means still locked: after two locks, the first unlock gives TRUE, the second FALSE.
    return block->locks != 0;
}

HGLOBAL GlobalFree(HGLOBAL block) {
    if (block == nullptr) return nullptr;
    // The data goes first, since its address is in the header.
    std::free(block->data);
    std::free(block);
    return nullptr;
}

uint8_t* AllocateLockedBlock(DWORD size, HGLOBAL* handle) {
    *handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (*handle == nullptr) return nullptr;
    return static_cast<uint8_t*>(GlobalLock(*handle));
}

void FreeLockedBlock(HGLOBAL* handle) {
    GlobalUnlock(*handle);
    GlobalFree(*handle);
}
