// The playback filters of this folder as COM classes: the class table (with
// each filter's setup data) and their registration in this process, so the
// player's CoCreateInstance and the graph's intelligent connection find them.
#pragma once

#include "com/ClassFactory.h"

// Classes, in this order: the video decoder candidates "qhi-ffdshow",
// "QHVideoDecoder", "CMPEG2VidDecoderDS", the audio decoder, the
// deinterlacer, the audio renderer, the default video renderer and VMR-7.
const CFactoryTemplate* PlaybackFilterTemplates(int* count);

// Registers every class for CoCreateInstance in this process and its setup
// data in the filter table, except "qhi-ffdshow", which the player only ever
// loads from its library. Safe to call more than once.
HRESULT RegisterPlaybackFilters();
