/*
 * Removes and adds the 03 bytes in one forward pass each, the stripping by matching whole 00 00 03
 * triples, the inserting by counting the zeros just written.
 */
#include "h264/EmulationPrevention.h"

std::size_t StripEmulationPrevention(const std::uint8_t* source, std::size_t count, std::uint8_t* destination,
                                     std::size_t* outCount) {
    std::size_t in = 0;
    std::size_t out = 0;
    while (in < count) {
        // A 00 00 03 that ends the source loses its 03 as well.
        if (in + 3 <= count && source[in] == 0 && source[in + 1] == 0 && source[in + 2] == 3) {
            destination[out++] = 0;
            destination[out++] = 0;
            in += 3;
            continue;
        }
        destination[out++] = source[in++];
    }
    if (outCount) *outCount = out;
    return in;
}

std::size_t InsertEmulationPrevention(std::uint8_t* destination, std::size_t capacity, const std::uint8_t* source,
                                      std::size_t count) {
    std::size_t out = 0;
    unsigned zeros = 0;
    for (std::size_t in = 0; in < count; ++in) {
        std::uint8_t byte = source[in];
        // The count restarts after an inserted 03, so it never passes 2: 00 00 00 00 becomes 00 00
        // 03 00 00.
        if (zeros == 2 && byte < 4) {
            if (out >= capacity) return 0;
            destination[out++] = 3;
            zeros = 0;
        }
        if (out >= capacity) return 0;
        destination[out++] = byte;
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
}
