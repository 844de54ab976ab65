/*
 * Chains constant DirectShow setup tables from media type to pin to filter, and GetSetupData
 * returns the filter's table by address.
 */
#include "SplitterSetup.h"

#include "IKVZSplitterFilter.h"
#include "KVZSplitterFilter.h"
#include "dshow/Guids.h"

namespace {

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Stream, &GUID_NULL}};
const AMOVIESETUP_PIN kPins[] = {{L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kInputTypes}};

}  // namespace

// The pin count of 1 must match the length of kPins.
const AMOVIESETUP_FILTER kSplitterFilterSetup = {&CLSID_KVZSplitterFilter, L"KVZSplitterFilter", MERIT_DO_NOT_USE, 1,
                                                 kPins};

const AMOVIESETUP_FILTER* CKVZSplitterFilter::GetSetupData() { return &kSplitterFilterSetup; }
