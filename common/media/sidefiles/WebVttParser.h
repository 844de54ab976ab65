// Incremental WebVTT parser for the trace-point files of MP4 recordings: fed
// the file in chunks of any size, it hands every finished cue to the cue
// callback and every syntax error to the error callback.
#pragma once

#include "sidefiles/WebVttCue.h"
#include "sidefiles/WebVttError.h"
#include "sidefiles/WebVttTokenizer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The callback owns the cue from here on.
using WebVttCueCallback = void (*)(void* userData, std::unique_ptr<WebVttCue> cue);
// A negative answer stops the parse; any other lets it recover and go on.
using WebVttErrorCallback = int (*)(void* userData, unsigned line, unsigned column, VTT_ERROR code);

class WebVttParser {
public:
    // Results of ParseChunk and Finish.
    static constexpr int kOk = 0;
    static constexpr int kUnfinished = -1;  // a cue or a token is still open: more input expected
    static constexpr int kStopped = -2;     // an error was answered with a stop (or had nobody to answer it)
    static constexpr int kNullArgument = -4;

    // The callbacks are the caller's; `userData` is passed back to both, so
    // each parser talks only to its own caller.
    WebVttParser(WebVttCueCallback onCue, WebVttErrorCallback onError, void* userData);
    ~WebVttParser();
    WebVttParser(const WebVttParser&) = delete;
    WebVttParser& operator=(const WebVttParser&) = delete;

    // Consumes the whole chunk; nothing of it is kept but a partial token
    // (at most a token's length) and a partial line.
    int ParseChunk(const std::uint8_t* data, std::size_t size);
    // Ends the input: completes or drops the open cue.
    int Finish();

private:
    enum class State {
        Start,
        HeaderLine,
        AfterHeaderLine,
        BlankLine,
        BetweenCues,
        FirstLine,
        AfterIdentifier,
        TimesLine,
        StartTime,
        AfterStartTime,
        Separator,
        AfterSeparator,
        EndTime,
        AfterEndTime,
        SettingName,
        VerticalValue,
        PositionValue,
        LineValue,
        SizeValue,
        AlignValue,
        AfterTimes,
        TextLine,
        AfterTextLine,
        EndOfText,
    };
    enum class Mode { InputTokens, LineTokens, RawLine };
    enum Setting : unsigned { kVertical = 1, kSize = 2, kPosition = 4, kLine = 8, kAlign = 16 };

    struct Token {
        VttToken type;
        std::string_view text;
        std::size_t start;  // offset in its source
        std::size_t length;
    };

    bool Report(VTT_ERROR code);
    bool Step();
    bool StepInputToken();
    bool StepRawLine();
    bool StepLineToken();
    Token LexInput();
    Token LexLineBuffer();
    void Count(const VttLexResult& lexed);

    bool OnInputToken(const Token& token);
    bool OnFirstOrTimesLine();
    bool OnTextLineComplete();
    bool OnTimesToken(const Token& token);
    bool OnSettingName(Setting setting, State valueState, VTT_ERROR alreadyUsed);
    bool OnLineValue(const Token& token);
    bool TakeEndTime(const Token& token, bool equalIsError);
    bool OnSeparatorInText();
    bool EndTimesLine();
    void FinishCue();
    void DeliverCue();
    bool EnsureCue();
    bool AppendToLine(const std::uint8_t* data, std::size_t size, bool limitAsIdentifier);
    void SkipInput(const Token& token);
    bool IsTimesLine() const;

    WebVttCueCallback m_onCue;
    WebVttErrorCallback m_onError;
    void* m_userData;

    State m_state = State::Start;
    Mode m_mode = Mode::InputTokens;
    bool m_stopped = false;
    bool m_finishing = false;
    bool m_atInputStart = true;
    unsigned m_line = 1;
    unsigned m_column = 0;
    unsigned m_seenSettings = 0;
    std::size_t m_truncatedBytes = 0;
    std::unique_ptr<WebVttCue> m_cue;

    // The line being gathered (identifier, times line or cue text) and the
    // read position of the times line inside it.
    std::string m_lineBuffer;
    std::size_t m_linePosition = 0;
    std::size_t m_textLineStart = 0;  // where the current text line starts in m_lineBuffer

    // The input being parsed: the chunk, preceded by the bytes of a token
    // that the previous chunk cut.
    std::string m_pendingToken;
    std::string m_joined;
    const std::uint8_t* m_input = nullptr;
    std::size_t m_inputSize = 0;
    std::size_t m_inputPosition = 0;
};
