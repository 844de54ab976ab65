// What a parser of outside data answers. Each format's reader speaks this
// one vocabulary, so that a caller tells "wait for more bytes" from "damage
// stepped over" from "nothing usable" the same way for every container.
#pragma once

enum class ParseStatus {
    Ok,        // read whole
    NeedMore,  // the bytes end inside the unit; present them again with more
    Damaged,   // damage was stepped over; what was read is sound
    Partial,   // an index of only part of the recording (a cut or damaged file): the frames it
               // lists are sound, the ones it lacks are missing, never taken as the whole
    Failed,    // nothing usable was read
};
