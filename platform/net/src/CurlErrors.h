// libcurl's results as the Internet error numbers the data sources report.
#pragma once

#include <curl/curl.h>

#include "win32/Types.h"

namespace net {

// `detail` is libcurl's error buffer; it tells the kinds of certificate
// failure apart.
DWORD InternetErrorOf(CURLcode code, const char* detail);

// Sets libcurl up once per process.
void EnsureCurlReady();

}  // namespace net
