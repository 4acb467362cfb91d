/*
 * Checks how Nq::commandLine splits an argument list into program name, options and positional
 * arguments. A table of narrow argument lists covers the splitting rules, a second test reuses and
 * moves objects, and a third starts a real child process and compares the report it writes to a
 * file. Expected text is UTF-8 throughout, also where the input is wide.
 */
#include "nq/cmdline.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "nq/encoding.h"
#include "tests/common/testpaths.h"
#include "xtoolkit/xprocess.h"

namespace {

typedef std::map<std::string, std::string> Options;
typedef std::vector<std::string> Texts;

struct Case {
    Texts args;
    std::string program;
    Options options;
    Texts positional;
};

TEST(CommandLine, OptionsTakeTheNextArgument)
{
    // One dash is stripped from an option, so "--long" is stored under "-long". The next argument
    // is its value even if it starts with a dash: "-a", "-b" gives a = "-b". An option with
    // nothing after it is dropped, a lone "-" is positional, and a repeated key keeps the last
    // value.
    const Case cases[] = {
        {{"prog", "-o", "out.txt", "in.txt"}, "prog", {{"o", "out.txt"}}, {"in.txt"}},
        {{"prog", "-a", "-b"}, "prog", {{"a", "-b"}}, {}},
        {{"prog", "-", "x"}, "prog", {}, {"-", "x"}},
        {{"prog", "--long", "v"}, "prog", {{"-long", "v"}}, {}},
        {{"prog", "-q"}, "prog", {}, {}},
        {{"prog", "-k", "1", "-k", "2"}, "prog", {{"k", "2"}}, {}},
        {{"prog", "a", "-K", "upper", "-k", "lower", "b"}, "prog", {{"K", "upper"}, {"k", "lower"}}, {"a", "b"}},
        {{"prog", "-e", ""}, "prog", {{"e", ""}}, {}},
        {{"prog", "", "caf\xC3\xA9"}, "prog", {}, {"", "caf\xC3\xA9"}},
        {{"prog"}, "prog", {}, {}},
        {{}, "", {}, {}},
    };
    for (const Case& c : cases) {
        // Borrows the strings of c.args, so the pointers hold just as long as the case does. For
        // the empty case the count is 0.
        std::vector<const char*> pointers;
        for (const std::string& a : c.args)
            pointers.push_back(a.c_str());
        Nq::commandLine line;
        line.parse(int(pointers.size()), pointers.data());
        EXPECT_EQ(line.programName, c.program) << testing::PrintToString(c.args);
        EXPECT_EQ(line.options, c.options) << testing::PrintToString(c.args);
        EXPECT_EQ(line.arguments, c.positional) << testing::PrintToString(c.args);
    }
}

TEST(CommandLine, ParseReplacesAndMoveEmpties)
{
    const char* first[] = {"one", "-x", "1", "pos"};
    const char* second[] = {"two", "p"};
    Nq::commandLine line;
    line.parse(4, first);
    line.parse(2, second);
    EXPECT_EQ(line.programName, "two");
    EXPECT_TRUE(line.options.empty());
    EXPECT_EQ(line.arguments, Texts{"p"});

    line.parse(4, first);
    Nq::commandLine moved(std::move(line));
    EXPECT_EQ(moved.options, (Options{{"x", "1"}}));
    EXPECT_TRUE(line.programName.empty() && line.options.empty() && line.arguments.empty());
    Nq::commandLine assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.programName, "one");
    EXPECT_TRUE(moved.programName.empty() && moved.options.empty() && moved.arguments.empty());

    const wchar_t* wide[] = {L"prog", L"-n", L"\u65E5\u672C", L"\U0001F3B5"};
    line.parse(4, wide);
    EXPECT_EQ(line.options, (Options{{"n", "\xE6\x97\xA5\xE6\x9C\xAC"}}));
    EXPECT_EQ(line.arguments, Texts{"\xF0\x9F\x8E\xB5"});
    // A zero count must still clear what the wide parse above left behind.
    line.parse(0, wide);
    EXPECT_TRUE(line.programName.empty() && line.options.empty() && line.arguments.empty());
}

// A real wide main, started with non-ASCII arguments.
TEST(CommandLine, WideMainOfAChildProgram)
{
    const std::wstring out = TestExeFolder() + UniqueName(L"cmdline") + L".txt";
    // The path travels in the environment, which keeps it out of the arguments under test.
    ASSERT_TRUE(SetEnvironmentVariableW(L"NQ_CMDLINE_OUT", out.c_str()));
    const std::wstring child = TestExeFolder() + L"cmdline_child.exe";
    const std::wstring commandLine =
        L"\"" + child + L"\" -title \"caf\u00E9 \u65E5\u672C\" --depth -3 \U0001F3B5.wav - -last";
    ASSERT_TRUE(RunCommandLine(commandLine.c_str(), true, 30000, false, 0, true));
    const std::string result = ReadFileBytes(out);
    DeleteFileW(out.c_str());
    // Options are listed in key order, so "-depth" precedes "title". "-last" has no value and
    // leaves no line.
    EXPECT_EQ(result, "program " + Nq::toUtf8(child) +
                          "\n"
                          "option -depth=-3\n"
                          "option title=caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\n"
                          "argument \xF0\x9F\x8E\xB5.wav\n"
                          "argument -\n");
}

} // namespace
