/*
 * Loads, copies, draws and saves icons, with each XIcon owning at most one HICON. Loading drops
 * the held handle first, so after a failed load the object is empty; copies duplicate the handle
 * and moves take it over. SaveIco gets the colour and mask bitmaps from GDI, converts them with
 * ReadBits and writes a one-image ICO to memory in file order, and WriteIco then puts the finished
 * bytes on disk. GetIconInfo makes new bitmaps on each call, so whoever asks for them has to
 * delete them.
 */
#include "xwindow/icon.h"

#include <shellapi.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "xtoolkit/xfile.h"
#include "xtoolkit/xpath.h"
#include "xwindow/gdiobjects.h"

namespace {

HICON Duplicate(HICON icon) {
    return icon ? DuplicateIcon(nullptr, icon) : nullptr;
}

// upper: ASCII upper case.
bool IsAsciiNoCase(const wchar_t* text, const wchar_t* upper) {
    // The loop ends with the shorter string, so the last comparison holds only if both ended: .ex
    // against .EXE fails there.
    for (; *text && *upper; ++text, ++upper) {
        const wchar_t ch = (*text >= L'a' && *text <= L'z') ? static_cast<wchar_t>(*text - 32) : *text;
        if (ch != *upper)
            return false;
    }
    return *text == *upper;
}

// comctl32's scaling loader, missing from MinGW's import library (and from comctl32 before version 6).
// comctl32 stays loaded once it is: loading it anew for every icon costs milliseconds.
HRESULT LoadScaledDown(HMODULE module, const wchar_t* name, int width, int height, HICON* icon) {
    using LoadIconWithScaleDownFn = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, int, HICON*);
    HMODULE comctl = GetModuleHandleW(L"comctl32.dll");
    if (!comctl)
        comctl = LoadLibraryW(L"comctl32.dll");
    auto load = comctl ? reinterpret_cast<LoadIconWithScaleDownFn>(
                             reinterpret_cast<void*>(GetProcAddress(comctl, "LoadIconWithScaleDown")))
                       : nullptr;
    return load ? load(module, name, width, height, icon) : E_NOTIMPL;
}

// A BITMAPINFOHEADER with room for the largest colour table GetDIBits may write after it.
struct DibHeader {
    // The colours must directly follow the header: Info() passes both as one BITMAPINFO, and
    // SaveIco writes them as one block.
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];

    DibHeader() : header(), colors() { header.biSize = sizeof(BITMAPINFOHEADER); }
    BITMAPINFO* Info() { return reinterpret_cast<BITMAPINFO*>(this); }
};

uint32_t ImageBytes(LONG width, LONG height, int depth) {
    // Rows are padded to 4 bytes: 33 pixels at 1 bit give (33 + 31) / 32 = 2 units, so 8 bytes.
    // The 64-bit arithmetic lets the size be checked before it is narrowed; 0 tells ReadBits to
    // refuse.
    const uint64_t stride = ((static_cast<uint64_t>(width < 0 ? -width : width) * depth + 31) / 32) * 4;
    const uint64_t bytes = stride * static_cast<uint64_t>(height < 0 ? -height : height);
    return bytes > 0x7FFFFFFFull ? 0 : static_cast<uint32_t>(bytes);
}

// The bitmap's rows at the given depth, bottom-up, into bits, with the header (and colour table) that
// describes them.
bool ReadBits(HDC dc, HBITMAP bitmap, int depth, DibHeader& dib, std::vector<uint8_t>& bits) {
    DibHeader query;
    // With no buffer and a bit count of 0, GetDIBits only fills in the header, which supplies
    // width and height.
    if (!GetDIBits(dc, bitmap, 0, 0, nullptr, query.Info(), DIB_RGB_COLORS))
        return false;
    dib.header = query.header;
    dib.header.biBitCount = static_cast<WORD>(depth);
    dib.header.biCompression = BI_RGB;
    dib.header.biClrUsed = 0;
    dib.header.biClrImportant = 0;
    const LONG lines = query.header.biHeight < 0 ? -query.header.biHeight : query.header.biHeight;
    // Sized for the asked depth, which may be above the bitmap's own.
    dib.header.biSizeImage = ImageBytes(dib.header.biWidth, lines, depth);
    if (dib.header.biSizeImage == 0)
        return false;
    bits.assign(dib.header.biSizeImage, 0);
    return GetDIBits(dc, bitmap, 0, static_cast<UINT>(lines), bits.data(), dib.Info(), DIB_RGB_COLORS) != 0;
}

// Deletes the bitmaps GetIconInfo made.
struct IconBitmaps {
    ICONINFO info;

    explicit IconBitmaps(HICON icon) : info() {
        if (!GetIconInfo(icon, &info))
            info = ICONINFO();
    }
    IconBitmaps(const IconBitmaps&) = delete;
    IconBitmaps& operator=(const IconBitmaps&) = delete;
    ~IconBitmaps() {
        if (info.hbmMask)
            DeleteObject(info.hbmMask);
        if (info.hbmColor)
            DeleteObject(info.hbmColor);
    }
};

// Bytes are placed one by one, low byte first as ICO requires, whatever the alignment of the
// target: 22 through PutU32 becomes 16 00 00 00 in hex.
void PutU16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t* at, uint32_t value) {
    PutU16(at, value & 0xFFFF);
    PutU16(at + 2, value >> 16);
}

}  // namespace

XIcon::XIcon() : m_icon(nullptr) {}

XIcon::XIcon(const XIcon& other) : m_icon(Duplicate(other.m_icon)) {}

XIcon::XIcon(XIcon&& other) noexcept : m_icon(other.m_icon) {
    other.m_icon = nullptr;
}

XIcon::XIcon(HICON icon) : m_icon(Duplicate(icon)) {}

XIcon::XIcon(UINT id, int width, int height, HMODULE module) : m_icon(nullptr) {
    LoadResource(id, width, height, module);
}

XIcon::XIcon(const wchar_t* path, int width, int height) : m_icon(nullptr) {
    LoadFile(path, width, height);
}

XIcon& XIcon::operator=(const XIcon& other) {
    Assign(other);
    return *this;
}

XIcon& XIcon::operator=(XIcon&& other) noexcept {
    if (this != &other) {
        Destroy();
        m_icon = other.m_icon;
        other.m_icon = nullptr;
    }
    return *this;
}

XIcon::~XIcon() {
    Destroy();
}

void XIcon::Assign(HICON icon) {
    // The duplicate comes first: the handle may be the one held.
    HICON copy = Duplicate(icon);
    Destroy();
    m_icon = copy;
}

void XIcon::Assign(const XIcon& other) {
    Assign(other.m_icon);
}

bool XIcon::LoadResource(UINT id, int width, int height, HMODULE module) {
    Destroy();
    if (!module)
        module = GetModuleHandleW(nullptr);
    const wchar_t* name = MAKEINTRESOURCEW(id & 0xFFFF);
    HICON icon = nullptr;
    if (LoadScaledDown(module, name, width, height, &icon) == S_OK && icon) {
        m_icon = icon;
        return true;
    }
    // Without LR_SHARED the handle is not shared with other loads, so Destroy may destroy it.
    m_icon = static_cast<HICON>(LoadImageW(module, name, IMAGE_ICON, width, height, 0));
    return m_icon != nullptr;
}

bool XIcon::LoadFile(const wchar_t* path, int width, int height) {
    Destroy();
    if (!path || !*path)
        return false;
    const XString extension = XPath::GetExtension(path);
    // Modules give their first icon at the size ExtractIconW picks; width and height count only
    // for the other files.
    if (IsAsciiNoCase(extension, L".EXE") || IsAsciiNoCase(extension, L".DLL")) {
        // 1 means the file is no module or icon file; it is no handle.
        HICON icon = ExtractIconW(nullptr, path, 0);
        if (icon && icon != reinterpret_cast<HICON>(1))
            m_icon = icon;
    } else {
        m_icon = static_cast<HICON>(LoadImageW(nullptr, path, IMAGE_ICON, width, height, LR_LOADFROMFILE));
    }
    return m_icon != nullptr;
}

// The system copies both bitmaps, so the caller still owns them, while the returned handle stays
// owned by this object and must not be destroyed outside.
HICON XIcon::CreateIndirect(HBITMAP mask, HBITMAP color) {
    Destroy();
    ICONINFO info = {};
    info.fIcon = FALSE;
    info.hbmMask = mask;
    info.hbmColor = color;
    m_icon = CreateIconIndirect(&info);
    return m_icon;
}

void XIcon::Destroy() {
    if (m_icon)
        DestroyIcon(m_icon);
    m_icon = nullptr;
}

void XIcon::Draw(HDC dc, int x, int y) const {
    if (m_icon)
        DrawIconEx(dc, x, y, m_icon, 0, 0, 0, nullptr, DI_NORMAL);
}

ICONINFO& XIcon::GetInfo(ICONINFO& info, bool deleteMask, bool deleteColor) const {
    info = ICONINFO();
    if (m_icon && !GetIconInfo(m_icon, &info))
        info = ICONINFO();
    if (deleteMask && info.hbmMask) {
        DeleteObject(info.hbmMask);
        info.hbmMask = nullptr;
    }
    if (deleteColor && info.hbmColor) {
        DeleteObject(info.hbmColor);
        info.hbmColor = nullptr;
    }
    return info;
}

int XIcon::GetWidth() const {
    return ColorBitmap().bmWidth;
}

int XIcon::GetHeight() const {
    return ColorBitmap().bmHeight;
}

// Source of the size for GetWidth and GetHeight: each call has the system make the bitmaps anew
// and deletes them again. An icon without a colour bitmap, such as a black-and-white one, gives
// zeros.
BITMAP XIcon::ColorBitmap() const {
    BITMAP bitmap = {};
    ICONINFO info;
    GetInfo(info, true, false);
    if (info.hbmColor) {
        if (!GetObjectW(info.hbmColor, sizeof bitmap, &bitmap))
            bitmap = BITMAP();
        DeleteObject(info.hbmColor);
    }
    return bitmap;
}

// On false the file may already hold some of the parts, so a caller should discard it.
bool XIcon::SaveIco(XMemFile& file, int depth) const {
    if (!m_icon)
        return false;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32)
        return false;
    XWindowDC screen;
    HDC dc = screen.GetDC();
    if (!dc)
        return false;

    uint8_t directory[6] = {};
    PutU16(directory + 2, 1);
    PutU16(directory + 4, 1);
    if (!file.Write(directory, sizeof directory))
        return false;

    IconBitmaps bitmaps(m_icon);
    if (!bitmaps.info.hbmColor || !bitmaps.info.hbmMask)
        return false;

    // The colour image at the asked depth (a colour table follows the header for the palette depths only)
    // and the AND mask at one bit per pixel.
    DibHeader color;
    DibHeader mask;
    std::vector<uint8_t> colorBits;
    std::vector<uint8_t> maskBits;
    if (!ReadBits(dc, bitmaps.info.hbmColor, depth, color, colorBits) ||
        !ReadBits(dc, bitmaps.info.hbmMask, 1, mask, maskBits))
        return false;
    const uint32_t colorBytes = static_cast<uint32_t>(colorBits.size());
    const uint32_t maskBytes = static_cast<uint32_t>(maskBits.size());
    // The colour table has 2 to the power of depth entries of 4 bytes: 40 + 64 = 104 bytes at
    // depth 4, 40 + 1024 = 1064 at depth 8, and the bare 40 above that.
    const uint32_t headerBytes = sizeof(BITMAPINFOHEADER) + (depth <= 8 ? (4u << depth) : 0);

    uint8_t entry[16] = {};
    // ICO stores a size of 256 as 0, which is what the mask gives.
    entry[0] = static_cast<uint8_t>(color.header.biWidth & 0xFF);
    entry[1] = static_cast<uint8_t>(color.header.biHeight & 0xFF);
    entry[2] = depth == 4 ? 16 : 0;
    PutU16(entry + 6, static_cast<uint32_t>(depth));
    // For 32 by 32 pixels at depth 32, 4096 colour bytes, 128 mask bytes and 40 header bytes make
    // 4264. The image starts right after directory and entry, at 6 + 16 = 22.
    PutU32(entry + 8, colorBytes + maskBytes + headerBytes);
    PutU32(entry + 12, sizeof directory + sizeof entry);

    // The header inside an ICO counts colour and mask rows together, so 32 becomes 64. This has to
    // follow the entry above, which takes the height of the picture alone.
    color.header.biHeight *= 2;
    color.header.biSizeImage = colorBytes + maskBytes;
    return file.Write(entry, sizeof entry) && file.Write(&color, headerBytes) &&
           file.Write(colorBits.data(), colorBytes) && file.Write(maskBits.data(), maskBytes);
}

bool XIcon::WriteIco(const wchar_t* path, int depth) const {
    XMemFile bytes;
    // The image is built in memory first, so an unsupported depth or a failed conversion never
    // touches the file on disk.
    if (!SaveIco(bytes, depth))
        return false;
    XFile file(path, GENERIC_WRITE, OPEN_ALWAYS, false, true, FILE_ATTRIBUTE_NORMAL);
    return file.IsOpen() && file.Write(bytes.GetData(), bytes.GetLength(), XFile::FromCurrent);
}
