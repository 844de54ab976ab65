// Small helpers over pins and filters that the graph and the capture graph
// builder share. Every pointer returned is counted.
#pragma once

#include <vector>

#include "dshow/FilterInterfaces.h"

namespace dshowgraph {

// Every pin of a filter.
std::vector<IPin*> PinsOf(IBaseFilter* filter);
void ReleaseAll(std::vector<IPin*>& pins);
// The filter owning a pin, or null.
IBaseFilter* OwnerOf(IPin* pin);
// The pin connected to `pin` when `pin` has direction `dir`, or null.
IPin* PeerOf(IPin* pin, PIN_DIRECTION dir);
// Whether both interfaces belong to one object.
bool SameObject(IUnknown* a, IUnknown* b);
// Whether the pin offers or accepts a type of this major type (null: any).
bool PinHasMajorType(IPin* pin, const GUID* majorType);

}  // namespace dshowgraph
