// Log lines as UTF-16 text to caller-supplied handles, nested by "->->" / "<-<-" markers; debugger traces;
// GUIDs for unique names.
#pragma once

#include <windows.h>

#include "xtoolkit/xstring.h"

// A log target: three handles that the record does not own. A null or INVALID_HANDLE_VALUE handle receives
// nothing.
class XLog {
public:
    HANDLE error;  // error lines, without prefix
    HANDLE info;   // information lines, without prefix
    HANDLE main;   // every line written through Write, with prefixes

    // Writes the message (plain text, never a format; null = empty) to the main handle under the module's
    // log mutex. Without prefix a line that starts after an ended line gets the current indentation. A
    // message beginning with "->->" deepens the following lines by two spaces, one beginning with "<-<-"
    // comes back out before it is written. The context is written only when the line is ended. A null
    // target writes nothing but still moves the indentation.
    static void Write(const wchar_t* message, const XLog* log, const char* context = nullptr,
                      bool endLine = true, const wchar_t* prefix = nullptr);
    static void Write(const wchar_t* message, const XLog& log, const char* context = nullptr,
                      bool endLine = true, const wchar_t* prefix = nullptr)
    {
        Write(message, &log, context, endLine, prefix);
    }
    // "*** Error: " line to the main handle, then the plain line to the error handle.
    static void Error(const wchar_t* message, const XLog* log, const char* context = nullptr);
    static void Error(const wchar_t* message, const XLog& log, const char* context = nullptr)
    {
        Error(message, &log, context);
    }
    // "*** Information: " line to the main handle, then the plain line to the info handle.
    static void Info(const wchar_t* message, const XLog* log, const char* context = nullptr);
    static void Info(const wchar_t* message, const XLog& log, const char* context = nullptr)
    {
        Info(message, &log, context);
    }

    // first + message, and with endLine the context as "  [context]" and CR LF.
    static XString FormatLine(const wchar_t* first, const wchar_t* message, const char* context, bool endLine);
    // The text's UTF-16 units, without terminator or byte-order mark.
    static void WriteHandle(HANDLE handle, const wchar_t* text);
    // printf-style (%s is wide) text to the debugger; no lock, no file.
    static void Trace(const wchar_t* format, ...);

    static const wchar_t* const ErrorPrefix;
    static const wchar_t* const InfoPrefix;
};

void CreateGuid(unsigned char out[16]);
// A new GUID's 16 bytes in memory order as 32 upper-case hexadecimal digits, no braces or dashes.
XString CreateGuidText();
