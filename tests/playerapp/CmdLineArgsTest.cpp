/*
 * Feeds argument arrays to CmdLineArgs as a process would receive them and checks three results:
 * the options, the argument text left behind in argv, and the line written for the log.
 * ParseCommandLine runs first and ReadParams second, and the typed fields are read only after
 * both. Where an unquoted path ends depends on what exists on disk, so the fixture makes real
 * files and folders and "{d}" in a case stands for their root. Most tests go through Parse, whose
 * argv is gone when it returns; the tests of wiping keep their own strings alive, because the
 * parser writes into those buffers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CmdLineArgs.h"
#include "TestSupport.h"
#include "win32/Strings.h"

namespace {

// Recordings and folders whose names hold blanks and dashes, as launchers
// pass them unquoted.
class CommandLine : public ::testing::Test {
protected:
    // The names are chosen to collide when cut at a blank. "case 12/sub" is a folder while "case
    // 12/sub dir.kvz" is a file, and "folder.kvz" is a folder with a recording's ending, so a join
    // that stopped at anything that merely exists would give the wrong file.
    void SetUp() override {
        std::filesystem::create_directories(m_dir / "case 12");
        std::filesystem::create_directories(m_dir / "folder.kvz");
        std::filesystem::create_directories(m_dir / "case 12" / "sub");
        for (const char* name : {"car 7.kvz", "clip - part.mkv", "case 12/car.kvz", "plain", "case 12/car 7.kvz",
                                 "clip - part 2.mkv", "case 12/sub dir.kvz"}) {
            bptest::WriteFile(m_dir / name, "x");
        }
    }

    // Replaces "{d}" by the test folder, then parses as the program would.
    CmdLineArgs Parse(std::vector<std::string> arguments) {
        std::vector<std::string> storage = {"BrevantPlayer"};
        for (std::string& argument : arguments) storage.push_back(Expand(argument));
        // The pointers are taken in a second loop, once storage has stopped growing. A later
        // push_back could move the strings, and a short string keeps its characters inside the
        // object, so pointers taken earlier would dangle.
        std::vector<char*> argv;
        for (std::string& argument : storage) argv.push_back(argument.data());
        CmdLineArgs args;
        args.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        args.ReadParams();
        return args;
    }

    std::string Expand(std::string text) const {
        // The search starts from the front after each replacement, so text with two recordings,
        // such as "{d}/plain;;{d}/car 7.kvz", takes two rounds. It ends only because the folder's
        // own path does not contain "{d}".
        for (std::size_t at = text.find("{d}"); at != std::string::npos; at = text.find("{d}"))
            text.replace(at, 3, m_dir.path().string());
        return text;
    }

    // gtest builds a new fixture object for each test, but the cases of a table and the rounds of
    // the random test all parse against the same files.
    bptest::TempDir m_dir;
};

// The typed value of one option, by its parameter name.
std::string Option(const CmdLineArgs& args, const std::string& name) {
    // Numbers become decimal text so that one table of strings can hold the expectation for each
    // option, -1 included. A new option needs a line here before a case can name it.
    const std::map<std::string, std::string> values = {
        {"file", args.m_strFile},
        {"password", args.m_strPassword},
        {"user", args.m_strUser},
        {"clear_cache", std::to_string(args.m_nClearCache)},
        {"play_local", std::to_string(args.m_nPlayLocal)},
        {"canadian", std::to_string(args.m_nCanadian)},
        {"officer", args.m_strOfficer},
        {"unitId", args.m_strUnitId},
        {"startTime", args.m_strStartTime},
        {"endTime", args.m_strEndTime},
        {"mediaLength", args.m_strMediaLength},
        {"numViewed", args.m_strNumViewed},
        {"mapper", std::to_string(args.m_nMapper)},
        {"recReason", args.m_strRecReason},
        {"display_speed", std::to_string(args.m_nDisplaySpeed)},
        {"display_gps_data", std::to_string(args.m_nDisplayGpsData)},
        {"display_speed_data", std::to_string(args.m_nDisplaySpeedData)},
        {"fo", std::to_string(args.m_nFileOpen)},
    };
    // at() throws for a name that is not in the map, so a misspelt option in a case fails the test
    // instead of comparing with an empty string.
    return values.at(name);
}

// A case lists only the options it is about; a changed value in an option it leaves out goes
// unnoticed.
struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> expected;  // option -> value; "{d}" is the test folder
};

TEST_F(CommandLine, ArgumentsBecomeOptions) {
    // Three switches start at -1, so "not given" can be told from "off", which is 0. Switches that
    // start off need 1 or "true" in the tested spellings; mapper and display_speed start at 1 and
    // stay there unless told 0 or, for mapper, FALSE. An unquoted path grows until it names a
    // file: "{d}/case" and "{d}/case 12/car" do not exist, "{d}/case 12/car 7.kvz" does, so
    // joining stops there and -officer is an option again. With "{d}/nothere" no join succeeds and
    // the -officer after it is lost, whereas "{d}/missing.kvz" already has a recording's ending
    // and leaves -officer alone.
    const std::vector<Case> cases = {
        {"nothing given keeps every default",
         {},
         {{"file", ""}, {"clear_cache", "0"}, {"play_local", "0"}, {"canadian", "-1"}, {"mapper", "1"},
          {"display_speed", "1"}, {"display_gps_data", "-1"}, {"display_speed_data", "-1"}, {"fo", "0"}}},
        {"every text option",
         {"-file:{d}/plain", "-user:bob", "-password:pw", "-officer:Smith", "-unitId:7", "-startTime:2017-06-13",
          "-endTime:e", "-mediaLength:12", "-numViewed:3", "-recReason:stop"},
         {{"file", "{d}/plain"}, {"user", "bob"}, {"password", "pw"}, {"officer", "Smith"}, {"unitId", "7"},
          {"startTime", "2017-06-13"}, {"endTime", "e"}, {"mediaLength", "12"}, {"numViewed", "3"},
          {"recReason", "stop"}}},
        {"switches on", {"-clear_cache:TRUE", "-play_local:1", "-canadian:true", "-display_gps_data:1",
                         "-display_speed_data:True", "-fo:1"},
         {{"clear_cache", "1"}, {"play_local", "1"}, {"canadian", "1"}, {"display_gps_data", "1"},
          {"display_speed_data", "1"}, {"fo", "1"}}},
        {"switches with other values are off", {"-clear_cache:yes", "-canadian:no", "-display_gps_data:2", "-fo"},
         {{"clear_cache", "0"}, {"canadian", "0"}, {"display_gps_data", "0"}, {"fo", "0"}}},
        {"mapper without a value stays on", {"-mapper"}, {{"mapper", "1"}}},
        {"mapper off", {"-mapper:FALSE"}, {{"mapper", "0"}}},
        {"mapper off by 0", {"-mapper:0"}, {{"mapper", "0"}}},
        {"mapper on by anything else", {"-mapper:no"}, {{"mapper", "1"}}},
        {"display_speed only turns off", {"-display_speed:0"}, {{"display_speed", "0"}}},
        {"display_speed stays on", {"-display_speed:maybe"}, {{"display_speed", "1"}}},
        {"slash as the flag character", {"/officer:Lee", "/clear_cache:1"}, {{"officer", "Lee"}, {"clear_cache", "1"}}},
        {"names are case-sensitive", {"-File:x.kvz", "-Officer:x"}, {{"file", ""}, {"officer", ""}}},
        {"later colons stay in the value", {"-startTime:10:36:54"}, {{"startTime", "10:36:54"}}},
        {"leading colons before the name are skipped", {"-::officer:Ray"}, {{"officer", "Ray"}}},
        {"a later value replaces an earlier one", {"-officer:A", "-officer:B"}, {{"officer", "B"}}},
        {"unquoted value is joined", {"-unitId:car", "12"}, {{"unitId", "car 12"}}},
        {"unquoted date and time is joined", {"-startTime:2017-06-13", "10:36:54"},
         {{"startTime", "2017-06-13 10:36:54"}}},
        {"a plain argument before any name is dropped", {"stray", "-officer:A"}, {{"officer", "A"}}},
        {"an empty name is dropped and the value goes on", {"-recReason:hit", "-", "and", "-:", "run"},
         {{"recReason", "hit and run"}}},
        {"unquoted path with a blank", {"-file:{d}/car", "7.kvz"}, {{"file", "{d}/car 7.kvz"}}},
        {"unquoted path with a lone dash", {"-file:{d}/clip", "-", "part.mkv"}, {{"file", "{d}/clip - part.mkv"}}},
        {"unquoted folder with a blank", {"-file:{d}/case", "12/car.kvz"}, {{"file", "{d}/case 12/car.kvz"}}},
        {"unquoted path cut at several blanks", {"-file:{d}/case", "12/car", "7.kvz", "-officer:Smith"},
         {{"file", "{d}/case 12/car 7.kvz"}, {"officer", "Smith"}}},
        {"unquoted path with a lone dash and a later blank", {"-file:{d}/clip", "-", "part", "2.mkv", "-unitId:7"},
         {{"file", "{d}/clip - part 2.mkv"}, {"unitId", "7"}}},
        {"a join naming a folder is no recording", {"-file:{d}/case", "12/sub", "dir.kvz", "-officer:Smith"},
         {{"file", "{d}/case 12/sub dir.kvz"}, {"officer", "Smith"}}},
        {"parameters after a joined path are taken",
         {"-file:{d}/car", "7.kvz", "-officer:Smith", "-unitId:car", "12", "-mapper:0"},
         {{"file", "{d}/car 7.kvz"}, {"officer", "Smith"}, {"unitId", "car 12"}, {"mapper", "0"}}},
        {"a path that never completes takes what follows and stays the file",
         {"-file:{d}/nothere", "x.kvz", "-officer:A"}, {{"file", "{d}/nothere x.kvz"}, {"officer", ""}}},
        {"a missing file of no known kind is still the file", {"-file:{d}/x.xyz"}, {{"file", "{d}/x.xyz"}}},
        {"an uncompleted path yields to a later whole one", {"-file:{d}/nothere", "-file:{d}/plain"},
         {{"file", "{d}/plain"}}},
        {"a missing recording is still the file", {"-file:{d}/missing.kvz", "-officer:A"},
         {{"file", "{d}/missing.kvz"}, {"officer", "A"}}},
        {"a folder with a recording's ending that never completes is the file", {"-file:{d}/folder.kvz"},
         {{"file", "{d}/folder.kvz"}}},
        {"a URL with a blank is joined as a value", {"-file:https://example.test/car", "7.kvz"},
         {{"file", "https://example.test/car 7.kvz"}}},
        {"a UNC path is taken as it stands", {"-file:\\\\server\\share\\a.kvz", "-officer:A"},
         {{"file", "\\\\server\\share\\a.kvz"}, {"officer", "A"}}},
        {"several recordings", {"-file:{d}/plain;;{d}/car 7.kvz"}, {{"file", "{d}/plain;;{d}/car 7.kvz"}}},
        {"bytes that are not UTF-8 are replaced", {"-officer:A\xff"}, {{"officer", "A\xEF\xBF\xBD"}}},
        // A recording named as programs are named here: its leading "/" is no option's.
        {"a recording's path alone is the file", {"{d}/car 7.kvz", "-officer:A"},
         {{"file", "{d}/car 7.kvz"}, {"officer", "A"}}},
        {"recordings' paths alone are a set", {"{d}/car 7.kvz", "{d}/case 12/car.kvz"},
         {{"file", "{d}/car 7.kvz;{d}/case 12/car.kvz"}}},
        {"a path alone after an option is still the file", {"-officer:A", "{d}/car 7.kvz"},
         {{"file", "{d}/car 7.kvz"}, {"officer", "A"}}},
        {"a path alone yields to a named file", {"{d}/car 7.kvz", "-file:{d}/plain"}, {{"file", "{d}/plain"}}},
        {"a path alone that names no file is dropped", {"{d}/missing.kvz"}, {{"file", ""}}},
        {"a folder alone is no recording", {"{d}/case 12"}, {{"file", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CmdLineArgs args = Parse(c.arguments);
        // The expected value is expanded as the arguments were, so both sides hold the same real
        // path.
        for (const auto& [name, value] : c.expected) EXPECT_EQ(Option(args, name), Expand(value)) << name;
    }
}

// Length must not cut a name or a value. The second argument, "y", also shows that joining works
// behind a name of 5000 characters.
TEST_F(CommandLine, HostileArgumentsAreHeldWhole) {
    const std::string longName(5000, 'n');
    const std::string longValue(100000, 'v');
    const CmdLineArgs args = Parse({"-" + longName + ":x", "y", "-officer:" + longValue, "-", "/", "-:::", "-::"});
    EXPECT_EQ(WideToUtf8(args.m_params.at(Utf8ToWide(longName))), "x y");
    EXPECT_EQ(args.m_strOfficer, longValue);
    // Only the long name and officer may be stored. The four trailing arguments have nothing but
    // flag characters and colons, so they yield no name, and they add nothing to the officer value
    // either.
    EXPECT_EQ(args.m_params.size(), 2u);
}

TEST_F(CommandLine, RandomPiecesNeverBreakTheParser) {
    // Pieces that reach every branch: flags, names, colons, path halves that
    // exist on disk, dashes between blanks, URLs and credentials.
    const std::vector<std::string> pieces = {"-", "/", ":", "-:", "-file:", "-file:{d}/car", "7.kvz", "-file:{d}/clip",
                                             "part.mkv", "-file:{d}/case", "12/car.kvz", "-officer:", "-password:x",
                                             "y", "-unitId:a:b", "-file:http://h/a", "-file:\\\\s\\x", "",
                                             "\xff\xfe", "-mapper", "--", "//", "-:::"};
    // The fixed seed makes each run produce the same arguments, so a failing round can be
    // repeated. Unsigned arithmetic wraps by definition, which the multiplication below relies on.
    unsigned seed = 12345;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> arguments;
        const int count = static_cast<int>(seed % 8);
        for (int i = 0; i < count; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The low bits of such a generator repeat after a short cycle, so the piece is picked
            // from the bits above the lowest eight.
            arguments.push_back(pieces[(seed >> 8) % pieces.size()]);
        }
        seed = seed * 1103515245u + 12345u;
        const CmdLineArgs args = Parse(arguments);
        // Two rules hold for whatever was parsed: a stored name is never empty, and it has no
        // colon, because colons before it are skipped and the next one ends it. "-unitId:a:b"
        // therefore gives the name "unitId" and the value "a:b".
        for (const auto& [name, value] : args.m_params) {
            EXPECT_FALSE(name.empty());
            EXPECT_EQ(name.find(L':'), std::wstring::npos);
        }
        // The log may name the option but must hide its value, so the piece as it was given must
        // not turn up in the line.
        EXPECT_EQ(args.DescribeForLog().find("-password:x"), std::string::npos);
    }
}

TEST_F(CommandLine, GetParamLeavesTheStringWhenAbsent) {
    const CmdLineArgs args = Parse({"-officer:Ann"});
    // The string starts out filled so that a lookup that cleared it on failure would show. Callers
    // can put a default in the string and ignore the result.
    std::string value = "kept";
    EXPECT_FALSE(args.GetParam(L"unitId", value));
    EXPECT_EQ(value, "kept");
    EXPECT_TRUE(args.GetParam(L"officer", value));
    EXPECT_EQ(value, "Ann");
}

TEST_F(CommandLine, CredentialsAreWipedFromTheArgumentsAndMaskedInTheLog) {
    // The password comes three times, the first split over two arguments. The last value wins, but
    // each one has to vanish from argv, including "words", which has no option name of its own to
    // mark it.
    std::vector<std::string> storage = {"BrevantPlayer",      "-file:ftp://bob:pw@host/a.kvz?x=1", "-user:bob",
                                        "-password:two",      "words",                             "-officer:A",
                                        "/password:final pw", "-password:final pw"};
    std::vector<char*> argv;
    for (std::string& argument : storage) argv.push_back(argument.data());
    CmdLineArgs args;
    args.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    args.ReadParams();

    EXPECT_EQ(args.m_strUser, "bob");
    EXPECT_EQ(args.m_strPassword, "final pw");
    // The name stays and the text ends right after the colon. A continuation such as argv[4] is
    // emptied whole, since all of it belongs to the value.
    EXPECT_STREQ(argv[2], "-user:");
    EXPECT_STREQ(argv[3], "-password:");
    EXPECT_STREQ(argv[4], "");
    EXPECT_STREQ(argv[5], "-officer:A");
    EXPECT_STREQ(argv[6], "/password:");
    EXPECT_STREQ(argv[7], "-password:");  // the same value again is wiped too

    const std::string line = args.DescribeForLog();
    EXPECT_EQ(line.find("final"), std::string::npos) << line;
    // This covers the password in the address as well as the option's. The option name "-password"
    // does not itself contain "pw", so the search cannot hit it.
    EXPECT_EQ(line.find("pw"), std::string::npos) << line;
    EXPECT_EQ(line.find("x=1"), std::string::npos) << line;
    // The log uses five stars for values of different lengths, so the mask does not tell how long
    // the secret was.
    EXPECT_NE(line.find("-password:*****"), std::string::npos) << line;
    EXPECT_NE(line.find("-user:*****"), std::string::npos) << line;
    EXPECT_NE(line.find("-file:ftp://*****@host/a.kvz"), std::string::npos) << line;
    EXPECT_NE(line.find("-officer:A"), std::string::npos) << line;
}

TEST_F(CommandLine, AddressSecretsLeaveTheProcessListButReachTheOptions) {
    struct AddressCase {
        std::string argument;
        const char* shown;  // argv afterwards, up to its first zero byte
        const wchar_t* option;
    };
    // The mask overwrites the argument in place and so must not be longer than what it hides:
    // "bob:pw" becomes three stars, but the single character "a" only one. The query is cut off,
    // and in a list the addresses after it move up.
    const AddressCase cases[] = {
        {"-file:ftp://bob:pw@host/a.kvz?x=1", "-file:ftp://***@host/a.kvz", L"file"},
        {"-file:https://a@h/1.mkv;http://longer:secret@h2/2.mkv?sig=abc;http://h3/3.mkv",
         "-file:https://*@h/1.mkv;http://***@h2/2.mkv;http://h3/3.mkv", L"file"},
        {"-file:http://host/rec.kvz", "-file:http://host/rec.kvz", L"file"},
        {"-officer:Ann", "-officer:Ann", L"officer"},
    };
    for (const AddressCase& c : cases) {
        // The parser gets copies, because c.argument must stay unchanged for the comparison at the
        // end of the loop.
        std::string program = "BrevantPlayer", argument = c.argument;
        std::vector<char*> argv = {program.data(), argument.data()};
        CmdLineArgs args;
        args.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        args.ReadParams();
        EXPECT_STREQ(argv[1], c.shown);
        // Only the process list's copy changes: the open still sees the
        // address as given and refuses or uses it in its own words.
        std::string value;
        ASSERT_TRUE(args.GetParam(c.option, value));
        EXPECT_EQ(value, c.argument.substr(c.argument.find(':') + 1));
    }
}

TEST_F(CommandLine, CredentialsAfterAPathThatNeverCompletesAreWipedToo) {
    std::string path = Expand("-file:{d}/no such"), rest = "car.kvz", user = "-user:bob", password = "-password:pw";
    // Slot 0 is the program name's place and its text does not matter here, so path simply fills
    // it; the arguments under test start at index 1.
    std::vector<char*> argv = {path.data(), path.data(), rest.data(), user.data(), password.data()};
    CmdLineArgs args;
    args.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    args.ReadParams();
    // No file of this name exists, so the join never succeeds. In the table an -officer in that
    // position is lost, but credentials there must still be cleared from argv.
    EXPECT_EQ(args.m_strFile, Expand("{d}/no such car.kvz"));
    EXPECT_STREQ(argv[3], "-user:");
    EXPECT_STREQ(argv[4], "-password:");
}

TEST_F(CommandLine, CredentialsFromTheEnvironmentYieldToTheCommandLine) {
    ::setenv(CmdLineArgs::kUserVariable, "env-user", 1);
    ::setenv(CmdLineArgs::kPasswordVariable, "env-secret", 1);
    const CmdLineArgs fromEnvironment = Parse({"-officer:A"});
    EXPECT_EQ(fromEnvironment.m_strUser, "env-user");
    EXPECT_EQ(fromEnvironment.m_strPassword, "env-secret");
    // Read once and removed, so programs started later do not inherit them.
    EXPECT_EQ(std::getenv(CmdLineArgs::kUserVariable), nullptr);
    EXPECT_EQ(std::getenv(CmdLineArgs::kPasswordVariable), nullptr);

    ::setenv(CmdLineArgs::kPasswordVariable, "env-secret", 1);
    // The variable had to be set again because the first Parse removed it. It is removed here too,
    // although the command line's value is the one used.
    const CmdLineArgs fromCommandLine = Parse({"-password:given"});
    EXPECT_EQ(fromCommandLine.m_strPassword, "given");
    EXPECT_EQ(std::getenv(CmdLineArgs::kPasswordVariable), nullptr);
}

}  // namespace
