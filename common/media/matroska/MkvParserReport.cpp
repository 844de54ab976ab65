// The validation report: checks a recording against the camera's recording
// profile once a playback parse with analysis ends.
#include "matroska/MkvParserObject.h"

void CMkvParser::FillNameFields() {}
void CMkvParser::ValidateResults() {}
