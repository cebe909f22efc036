#pragma once
// Storage for the queued items: the receive thread builds one for every
// message and the provider's event thread frees it, thousands a second, most
// of them a few kilobytes. Freed blocks are kept by size and handed out
// again, so a steady stream of events costs no trip to the heap.
#include <cstddef>

namespace halvo::session {

// At least size bytes, aligned for any item.
void* AllocateItem(std::size_t size);
// A block from AllocateItem with the same size, kept for the next item.
void FreeItem(void* block, std::size_t size) noexcept;
// Blocks kept for items of this size (tests).
std::size_t KeptItemBlocks(std::size_t size);

}  // namespace halvo::session
