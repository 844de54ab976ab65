// Kept apart from the rest of the layer: it refers to the library's own
// template table, which only filter libraries define.
#include "dshow/FilterRegistration.h"

HRESULT AMovieDllRegisterServer2(BOOL bRegister) {
    return AMovieRegisterTemplates(g_Templates, g_cTemplates, bRegister, static_cast<const void*>(g_Templates));
}
