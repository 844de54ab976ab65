// What a log line may say of a recording's open string: never its parameters
// (they may carry a user name and password) nor the credentials of a URL.
#pragma once

#include <string>

// "ftp://officer:secret@host/rec.kvz?user=officer;" -> "ftp://***@host/rec.kvz".
std::string RedactOpenString(const std::wstring& url);
