// Task memory for blocks that cross filter boundaries (format blocks, media
// types handed out): whoever receives one frees it with TaskMemFree.
#pragma once

#include <cstddef>

void* TaskMemAlloc(std::size_t size);
void TaskMemFree(void* block);
