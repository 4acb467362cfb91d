// A program's arguments as a program name, named options and positional arguments, in UTF-8.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace Nq {

// "-name value" makes an option: every option takes the next argument as its value, whatever it looks
// like ("-a -b" gives a the value "-b"); a repeated option keeps its last value, and one without a value
// at the end is dropped. A lone "-" and everything else is positional.
class commandLine {
public:
    commandLine() = default;
    commandLine(const commandLine&) = default;
    commandLine& operator=(const commandLine&) = default;
    // Moving leaves the source empty.
    commandLine(commandLine&& other) noexcept;
    commandLine& operator=(commandLine&& other) noexcept;

    // Replaces the contents with the parse of count arguments, the first being the program.
    void parse(int count, const char* const* arguments);
    // The same for UTF-16 arguments (a wide main), each converted to UTF-8 first.
    void parse(int count, const wchar_t* const* arguments);

    std::map<std::string, std::string> options;  // by name, case-sensitive
    std::string programName;
    std::vector<std::string> arguments;

private:
    void clear() noexcept;
};

} // namespace Nq
