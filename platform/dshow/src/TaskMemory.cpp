#include "dshow/TaskMemory.h"

#include <cstdlib>

// Same heap as the COM layer's task memory, so a block from either side can
// be freed by the other.
void* TaskMemAlloc(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }
void TaskMemFree(void* block) { std::free(block); }
