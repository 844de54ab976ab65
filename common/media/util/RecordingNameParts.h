// The name the player hands the source filter to open a recording: the
// recording's address (a local path, a share name or an http, https or ftp
// address; several joined by ";" for a set), then the player's parameter
// part: "?" and items "key=value;" with the keys user, password, clear_cache
// and play_local. An http, https or ftp address may carry a query of its own
// (a pre-signed download link: "https://host/rec.mp4?X-Sig=...&Expires=..."),
// which belongs to the address: it goes to the server as given and is no part
// of the recording's file name.
//
// Every place that reads such a name splits it here, so the player, the
// source filter, its data sources and the harnesses agree on where the
// address ends.
#pragma once

#include <string>
#include <string_view>

struct RecordingNameParts {
    std::wstring address;     // before the parameter part, an address's own query included
    std::wstring parameters;  // after the parameter part's "?" ("" when there is none)
    bool hasParameters = false;
};

// The parameter part begins at the first "?" followed by one of the four keys
// (case ignored, as the keys are read) and then "=", ";" or the end of the
// name, or at a "?" that ends the name. The player always writes one of the
// keys first, so an address's own query stays in the address, and a value
// holding "?" (a password "a?user=b") cannot move the split, since only the
// first such "?" counts.
RecordingNameParts SplitRecordingName(std::wstring_view name);

struct AddressParts {
    std::wstring path;   // the address up to its own query
    std::wstring query;  // after the query's "?", exactly as given ("" when there is none)
    bool hasQuery = false;
};

// An http, https or ftp address splits at its first "?". A local path or a
// share name has no query: a "?" there is part of the file's name.
AddressParts SplitAddressQuery(std::wstring_view address);

// A user name or password as the player writes it into the parameter part,
// and back: each "%" becomes "%25" and each ";" (which ends an item)
// "%3B". Unescaping turns only those two back; any other "%" stays as it is.
std::wstring EscapeParameterValue(std::wstring_view value);
std::wstring UnescapeParameterValue(std::wstring_view value);

// The address of a name without its parameter part and without its own
// query: what names the recording's file (its extension, its name in the
// cache) and what a log or a message may show of it.
std::wstring RecordingPath(std::wstring_view name);
