// mediaprobe vtt FILE [--continue]: runs the WebVTT trace-point reader over a
// file and prints one line per cue and per error met. By default the first
// error stops the reading, as in the player; --continue lets the reader
// recover and go on.
#include "Command.h"

#include "sidefiles/VttFileReader.h"

#include <cstdio>
#include <string>

namespace {

std::string ToUtf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair and steps over its second half. D83D DE00 gives 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // The lead byte takes the bits above the low six, and the next byte those six: U+00E9
            // becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Quoted so that every value stays on its line.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '"' || c == '\\') {
            // Backslashes are escaped too, so a backslash followed by n in the text stays distinct
            // from a real line break.
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// State shared by the two callbacks. RunVtt passes its address as the untyped context, so both
// must cast it back to exactly this type.
struct Printer {
    bool continueOnError = false;
    int cues = 0;
    int errors = 0;
};

// Takes ownership of the cue, which is freed on return. A missing id or text prints as a bare -,
// while an empty one prints as "" and a literal dash in quotes. The temporary strings behind
// c_str() live until the printf call is complete.
void PrintCue(void* context, std::unique_ptr<WebVttCue> cue) {
    ++static_cast<Printer*>(context)->cues;
    std::printf("cue start=%.3f end=%.3f id=%s text=%s vertical=%d line=%d linePercent=%d position=%d size=%d align=%d\n",
                cue->startTime, cue->endTime, cue->id ? Quote(ToUtf8(*cue->id)).c_str() : "-",
                cue->text ? Quote(ToUtf8(*cue->text)).c_str() : "-", cue->vertical, cue->line, cue->linePercent,
                cue->position, cue->size, cue->align);
}

// The return value steers the reader: 0 lets it go on, -1 stops it. The error is counted first, so
// the one that stops the reading is in the summary too.
int PrintError(void* context, unsigned line, unsigned column, VTT_ERROR code) {
    auto* printer = static_cast<Printer*>(context);
    ++printer->errors;
    std::printf("error line=%u column=%u code=%d text=%s\n", line, column, static_cast<int>(code),
                Quote(VttErrorText(code)).c_str());
    return printer->continueOnError ? 0 : -1;
}

int RunVtt(const std::vector<std::string>& args) {
    Printer printer;
    std::string file;
    for (const auto& arg : args) {
        if (arg == "--continue") {
            printer.continueOnError = true;
        } else if (file.empty()) {
            file = arg;
        } else {
            // A second file name clears the first, so the test below rejects the call with 2.
            file.clear();
            break;
        }
    }
    if (file.empty()) return 2;
    const bool read = ReadVttFile(file, PrintCue, PrintError, &printer);
    std::printf("summary read=%d cues=%d errors=%d\n", read ? 1 : 0, printer.cues, printer.errors);
    // The exit status follows the reader's own result, not the error count, which appears only in
    // the summary line.
    return read ? 0 : 1;
}

}  // namespace

MEDIAPROBE_COMMAND("vtt", "FILE [--continue]", RunVtt);
