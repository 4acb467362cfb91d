// Temporary files and folders with unique names in the user's temporary folder.
#pragma once

#include "xtoolkit/xstring.h"

// The user's temporary folder with a trailing backslash ("C:\Temp\" when it cannot be read).
XString GetTempFolder();

// A new, empty file named "<prefix>-<process GUID text>-<counter><extension>" in the temporary folder.
// The file is deleted when the object makes a new one, adopts another path or is destroyed. Failures are
// silent: the path is then empty.
class XTempFile {
public:
    // Holds no file until Create or Adopt.
    XTempFile() = default;
    // Creates the file at once. A null prefix means "TMP". Prefix and extension are ANSI texts; the
    // extension is appended unchanged.
    explicit XTempFile(const char* prefix, const char* extension = nullptr);
    XTempFile(const XTempFile&) = delete;
    XTempFile& operator=(const XTempFile&) = delete;
    XTempFile(XTempFile&& other) noexcept;
    XTempFile& operator=(XTempFile&& other) noexcept;
    ~XTempFile();

    // Deletes the file held so far, then creates a new one; the path stays empty when no name could be
    // obtained.
    void Create(const char* prefix, const char* extension = nullptr);
    // Deletes the file; the path stays.
    void Delete();
    // Deletes the file held so far and holds the given path instead (nothing is created).
    void Adopt(const wchar_t* path);

    const XString& GetPath() const { return m_path; }

    // "<prefix>-<process GUID text>-<next counter value>".
    static XString MakeName(const wchar_t* prefix);
    // The process's GUID text (32 hexadecimal digits), made on first use.
    static const XString& GetProcessText();

    // Names tried by one creation before it gives up.
    enum { MaxAttempts = 100 };

private:
    XString m_path;
};

// A new folder named like a temporary file; its path ends in a backslash. The destructor deletes the
// folder with everything in it.
class XTempFolder {
public:
    // Holds no folder until Create.
    XTempFolder() = default;
    // Creates the folder at once; a null prefix means "TMP".
    explicit XTempFolder(const char* prefix);
    XTempFolder(const XTempFolder&) = delete;
    XTempFolder& operator=(const XTempFolder&) = delete;
    XTempFolder(XTempFolder&& other) noexcept;
    XTempFolder& operator=(XTempFolder&& other) noexcept;
    ~XTempFolder();

    // Deletes the folder held so far, then creates a new one. The path stays empty when no name could be
    // obtained.
    void Create(const char* prefix);
    // Deletes the folder and everything in it; the path stays.
    void Delete();

    const XString& GetPath() const { return m_path; }

private:
    XString m_path;
};
