// Device-dependent bitmaps: a deep copy of another bitmap, a bitmap resource, a blank bitmap, or a picture
// decoded by the system's OLE picture decoder (JPEG, GIF, BMP and PNG data), optionally with its background
// made transparent. XBitmapDC adds the device context the bitmap is selected into, to draw, stretch, fill
// and copy it. Failures are silent or reported by results: a failed way leaves the holder empty.
#pragma once

#include <windows.h>

#include <cstdint>

#include "xtoolkit/xstring.h"

class XBrush;
struct XImageInfo;

class XBitmap {
public:
    // Pictures are decoded only up to these limits: larger data or sides are refused.
    static constexpr uint32_t MaxPictureBytes = 64u << 20;
    static constexpr int MaxPictureSide = 16384;

    XBitmap();
    // Deep copies.
    XBitmap(const XBitmap& other);
    explicit XBitmap(HBITMAP source);
    XBitmap(XBitmap&& other) noexcept;
    // LoadResource.
    XBitmap(UINT id, HMODULE module, bool mapSystemColors);
    // CreateBlank.
    XBitmap(HDC dc, int width, int height);
    // FromPictureData and FromPictureFile.
    XBitmap(const void* bytes, uint32_t size, bool transparent);
    XBitmap(const wchar_t* path, bool transparent);
    XBitmap& operator=(const XBitmap& other);
    XBitmap& operator=(XBitmap&& other) noexcept;
    virtual ~XBitmap();

    // A deep copy of the other's bitmap (read through its context when it has one).
    bool Assign(const XBitmap& other);
    // A deep copy, compatible with the screen; a null or empty source leaves the holder empty. The source
    // must not be selected into a device context.
    bool CopyFrom(HBITMAP source);
    // A bitmap resource at its natural size; a null module is the process's own. mapSystemColors maps the
    // 3-D greys to the system's colours and the colour of the first pixel to the window colour.
    bool LoadResource(UINT id, HMODULE module = nullptr, bool mapSystemColors = false);
    // Compatible with the context (null: the screen); nothing unless both sides are positive.
    bool CreateBlank(HDC dc, int width, int height);
    // Decodes JPEG, GIF, BMP or PNG data. With transparent, every pixel of the colour of the picture's
    // top-left pixel shows the button-face colour; when the scratch bitmap for that cannot be made, the
    // result is false and the holder keeps the button-face bitmap.
    bool FromPictureData(const void* bytes, uint32_t size, bool transparent = false);
    // FromPictureData of a whole file.
    bool FromPictureFile(const wchar_t* path, bool transparent = false);
    // Stretches the picture to touch the box on one side and keep its aspect ratio: the limiting side gets
    // exactly the box's size, the other its share rounded down (at least 1).
    void FitInto(int width, int height);

    // 0 without a bitmap.
    int GetWidth() const;
    int GetHeight() const;
    // 2 to the power of the bits per pixel; 1 without a bitmap.
    uint64_t GetColorCount() const;
    // Deletes the bitmap (an XBitmapDC gives up its selection first).
    virtual void Release();

    HBITMAP GetHandle() const { return m_bitmap; }
    bool IsEmpty() const { return m_bitmap == nullptr; }

protected:
    // The context the bitmap is selected into; null when it is selected nowhere.
    virtual HDC SelectedDC() const { return nullptr; }
    // Holds the bitmap (owned) in place of the current one, in the current one's selection.
    virtual void Replace(HBITMAP bitmap);
    BITMAP Description() const;
    // Hands the bitmap over without deleting it.
    HBITMAP Detach();

    HBITMAP m_bitmap;

private:
    // Decodes size bytes of global memory.
    bool DecodeGlobal(HGLOBAL memory, uint32_t size, bool transparent);
};

class XBitmapDC : public XBitmap {
public:
    XBitmapDC();
    // CopyFrom of the other.
    XBitmapDC(const XBitmapDC& other);
    XBitmapDC(XBitmapDC&& other) noexcept;
    // The ways with a context: null is the screen; own makes a new context compatible with it.
    XBitmapDC(HDC dc, int width, int height, bool own);
    XBitmapDC(HDC dc, const XBitmap& bitmap, bool own);
    XBitmapDC(HDC dc, HBITMAP source, bool own);
    XBitmapDC(HDC dc, UINT id, HMODULE module, bool mapSystemColors, bool own);
    XBitmapDC(HDC dc, const void* bytes, uint32_t size, bool transparent, bool own);
    XBitmapDC(HDC dc, const wchar_t* path, bool transparent, bool own);
    // The ways without a context select into a new context compatible with the screen.
    explicit XBitmapDC(const XBitmap& bitmap);
    explicit XBitmapDC(HBITMAP source);
    XBitmapDC(UINT id, HMODULE module, bool mapSystemColors);
    XBitmapDC(const void* bytes, uint32_t size, bool transparent);
    XBitmapDC(const wchar_t* path, bool transparent);
    XBitmapDC& operator=(const XBitmapDC& other);
    XBitmapDC& operator=(XBitmapDC&& other) noexcept;
    ~XBitmapDC() override;

    // Blank at the other's size in a new owned context compatible with the other's, and the other's
    // picture drawn into it.
    bool CopyFrom(const XBitmapDC& other);
    bool CreateBlank(HDC dc, int width, int height, bool own);
    bool Assign(HDC dc, const XBitmap& bitmap, bool own);
    bool CopyFrom(HDC dc, HBITMAP source, bool own);
    bool LoadResource(HDC dc, UINT id, HMODULE module, bool mapSystemColors, bool own);
    bool FromPictureData(HDC dc, const void* bytes, uint32_t size, bool transparent, bool own);
    bool FromPictureFile(HDC dc, const wchar_t* path, bool transparent, bool own);
    bool Assign(const XBitmap& bitmap);
    bool CopyFrom(HBITMAP source);
    bool LoadResource(UINT id, HMODULE module = nullptr, bool mapSystemColors = false);
    bool FromPictureData(const void* bytes, uint32_t size, bool transparent = false);
    bool FromPictureFile(const wchar_t* path, bool transparent = false);

    // Gives up the selection, then selects the bitmap into the context (own: into a new context compatible
    // with it; null: the screen). True when the bitmap is selected afterwards.
    bool SelectInto(HDC dc, bool own);
    // Into a new owned context compatible with the window's.
    bool SelectIntoWindow(HWND window);
    // Selects back what the bitmap displaced and deletes an owned context.
    void ReleaseSelection();
    void Release() override;

    // BitBlt from the held context; -1 for a side means the bitmap's own. 0 without a context or bitmap, or
    // for a null destination.
    BOOL Draw(HDC destination, int x, int y, int width = -1, int height = -1, int sourceX = 0, int sourceY = 0,
              DWORD rop = SRCCOPY) const;
    // BitBlt from the source into the held context, with the same rules.
    BOOL CopyFromDC(HDC source, int sourceX, int sourceY, int width = -1, int height = -1, int x = 0, int y = 0,
                    DWORD rop = SRCCOPY);
    // The mask with SRCAND, then the image with SRCPAINT, each at its own size; nothing unless both are given.
    static BOOL DrawMasked(HDC destination, int x, int y, const XBitmapDC* mask, const XBitmapDC* image);
    // The bitmap holds an image (left half) and its mask (right half): the mask with SRCAND, then the image
    // with SRCPAINT.
    BOOL DrawStrip(HDC destination, int x, int y) const;
    // The destination becomes a blank bitmap of the size, compatible with the screen in an owned context,
    // with the whole picture stretched into it (HALFTONE).
    bool StretchDraw(XBitmapDC& destination, int width, int height) const;
    // Stretches the picture to size x to / from (from 0 counts as 1); nothing when from equals to.
    void Scale(int from, int to);
    // Fills the whole bitmap with the brush.
    void Fill(const XBrush& brush);

    HDC GetDC() const { return m_dc; }
    bool OwnsDC() const { return m_ownsDC != 0; }

protected:
    HDC SelectedDC() const override { return m_dc; }
    void Replace(HBITMAP bitmap) override;

private:
    void TakeFrom(XBitmapDC& other);

    HGDIOBJ m_previous;
    HDC m_dc;
    uint8_t m_ownsDC;
};

// The file extension, with its dot and in lower case, that suits a picture's detected format: ".jpg" for
// JPEG, else the format's name; empty without one.
XString PictureFileExtension(const XImageInfo& info);
