// An owned icon handle. Every icon taken from outside is duplicated first, so the giver keeps its own.
#pragma once

#include <windows.h>

class XMemFile;

class XIcon {
public:
    XIcon();
    XIcon(const XIcon& other);
    XIcon(XIcon&& other) noexcept;
    // A duplicate of the handle; the caller keeps its own.
    explicit XIcon(HICON icon);
    // LoadResource: a null module is the process's own.
    XIcon(UINT id, int width, int height, HMODULE module = nullptr);
    // LoadFile.
    XIcon(const wchar_t* path, int width, int height);
    XIcon& operator=(const XIcon& other);
    XIcon& operator=(XIcon&& other) noexcept;
    ~XIcon();

    // Holds a duplicate of the handle (none for null); the caller keeps its own.
    void Assign(HICON icon);
    void Assign(const XIcon& other);
    // The resource's best image scaled down to the size; true when an icon is held.
    bool LoadResource(UINT id, int width, int height, HMODULE module = nullptr);
    // ".EXE" and ".DLL": the module's first icon at the system's size; anything else is read as an icon file.
    bool LoadFile(const wchar_t* path, int width, int height);
    // An icon of the two bitmaps, which stay the caller's.
    HICON CreateIndirect(HBITMAP mask, HBITMAP color);
    void Destroy();

    // At the icon's natural size.
    void Draw(HDC dc, int x, int y) const;
    // GetIconInfo into info (zeroed first); the bitmaps asked for are deleted and their fields cleared.
    ICONINFO& GetInfo(ICONINFO& info, bool deleteMask, bool deleteColor) const;
    // The colour bitmap's size; 0 without an icon and for a monochrome icon.
    int GetWidth() const;
    int GetHeight() const;

    // The icon as a one-image .ico file of the given depth (1, 4, 8, 16, 24 or 32 bits per pixel), written at
    // the memory file's position. A monochrome icon cannot be saved.
    bool SaveIco(XMemFile& file, int depth) const;
    // SaveIco into the file at path, written over its start: a longer file keeps its tail.
    bool WriteIco(const wchar_t* path, int depth) const;

    HICON GetHandle() const { return m_icon; }
    bool IsEmpty() const { return m_icon == nullptr; }

private:
    // The colour bitmap's description; zeros without one.
    BITMAP ColorBitmap() const;

    HICON m_icon;
};
