// Child program for the command-line tests: a wide main (linked with -municode) that parses its
// arguments with Nq::commandLine and writes what it found, in UTF-8, to the file named by the
// environment variable NQ_CMDLINE_OUT: "program P", then "option N=V" per option in map order, then
// "argument A" per positional argument, each line ending in LF. Exit code 0, or 2 without the variable.
#include <windows.h>

#include <cstdio>
#include <string>

#include "nq/cmdline.h"
#include "nq/encoding.h"

int wmain(int argc, wchar_t** argv)
{
    wchar_t path[MAX_PATH];
    if (GetEnvironmentVariableW(L"NQ_CMDLINE_OUT", path, MAX_PATH) == 0)
        return 2;
    Nq::commandLine line;
    line.parse(argc, argv);
    std::string out = "program " + line.programName + "\n";
    for (const auto& option : line.options)
        out += "option " + option.first + "=" + option.second + "\n";
    for (const std::string& argument : line.arguments)
        out += "argument " + argument + "\n";
    FILE* file = _wfopen(path, L"wb");
    if (!file)
        return 3;
    fwrite(out.data(), 1, out.size(), file);
    fclose(file);
    return 0;
}
