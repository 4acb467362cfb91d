/*
 * Sorts an argument array into program name, options and positional arguments in one left-to-right
 * pass; wide input is converted to UTF-8 first and then takes the same pass.
 */
#include "nq/cmdline.h"

#include <utility>

#include "nq/encoding.h"

namespace Nq {

commandLine::commandLine(commandLine&& other) noexcept
    : options(std::move(other.options)), programName(std::move(other.programName)), arguments(std::move(other.arguments))
{
    // A moved-from string or container has unspecified contents, so the source is emptied
    // explicitly.
    other.clear();
}

commandLine& commandLine::operator=(commandLine&& other) noexcept
{
    if (this != &other) {
        options = std::move(other.options);
        programName = std::move(other.programName);
        arguments = std::move(other.arguments);
        other.clear();
    }
    return *this;
}

void commandLine::clear() noexcept
{
    options.clear();
    programName.clear();
    arguments.clear();
}

void commandLine::parse(int count, const char* const* texts)
{
    // Filled aside and moved in at the end, so an exception while parsing leaves the old contents
    // intact.
    commandLine parsed;
    // The option name still waiting for its value: "-o x" sets it to "o", then stores "x" under
    // it.
    const char* pending = nullptr;
    for (int i = 0; i < count; ++i) {
        const char* text = texts[i];
        if (i == 0)
            parsed.programName = text;
        else if (pending) {
            parsed.options[pending] = text;
            pending = nullptr;
        } else if (text[0] == '-' && text[1] != '\0')
            pending = text + 1;
        else
            parsed.arguments.push_back(text);
    }
    *this = std::move(parsed);
}

void commandLine::parse(int count, const wchar_t* const* texts)
{
    std::vector<std::string> utf8;
    utf8.reserve(count > 0 ? size_t(count) : 0);
    for (int i = 0; i < count; ++i)
        utf8.push_back(toUtf8(texts[i]));
    // Pointers are taken only once utf8 is complete, since its growth could move the strings.
    std::vector<const char*> pointers;
    pointers.reserve(utf8.size());
    for (const std::string& text : utf8)
        pointers.push_back(text.c_str());
    parse(count, pointers.data());
}

} // namespace Nq
