// Registration of a filter library: every class of its template table goes
// into the COM registration file (so CoCreateInstance finds the library),
// and the filter setup data of each into the filter table that intelligent
// connection reads.
#pragma once

#include "com/ClassFactory.h"
#include "dshow/FilterSetup.h"

// Registers (bRegister TRUE) or unregisters the templates of the library that
// holds `addressInModule`. Templates without setup data only get the class entry.
HRESULT AMovieRegisterTemplates(const CFactoryTemplate* templates, int count, BOOL bRegister,
                                const void* addressInModule);

// The library's own table, defined by each filter library as with the class factory.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// DllRegisterServer / DllUnregisterServer of a filter library: its own table.
HRESULT AMovieDllRegisterServer2(BOOL bRegister);
