// What a log line may say of a recording's open string: never its parameters
// (they may carry a user name and password), the credentials of a URL (of
// every URL of a set), nor
// a URL's own query (a download link's signature grants access as a password
// does). Cutting at the first "?" drops the query and the parameters at once,
// wherever the parameter part begins.
#pragma once

#include <string>

// "ftp://officer:secret@host/rec.kvz?user=officer;" -> "ftp://***@host/rec.kvz".
std::string RedactOpenString(const std::wstring& url);
