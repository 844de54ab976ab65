// Makes the graph's classes reachable through CoCreateInstance:
// CLSID_FilterGraph, CLSID_SystemClock, CLSID_NullRenderer and
// CLSID_CaptureGraphBuilder2 (CLSID_StdGlobalInterfaceTable is served by the
// COM layer itself). The program calls this once at start-up; calling it
// again does no harm.
#pragma once

#include "win32/Types.h"

void RegisterGraphClasses();
