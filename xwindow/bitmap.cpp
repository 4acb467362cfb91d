/*
 * Holds a GDI bitmap, filled by copying, loading, blank creation or picture decoding, and pairs it
 * on request with a device context for drawing. GDI allows a bitmap in one context at a time and
 * will not delete it while selected, so selections are undone before bitmaps are deleted or handed
 * on. Small scope guards enforce that order by the order of their declarations. The loading ways
 * empty the holder first, build in guarded locals and store the handle at the end. XBitmapDC
 * reuses the XBitmap ways, then selects the outcome through SelectInto; virtual Release, Replace
 * and SelectedDC let base code respect that selection.
 */
#include "xwindow/bitmap.h"

#include <ole2.h>
#include <olectl.h>

#include <cstring>
#include <utility>

#include "imageinfo/imageheader.h"
#include "xtoolkit/xfile.h"
#include "xwindow/gdiobjects.h"

namespace {

// Selects a bitmap into a context for a scope and puts back what it displaced.
class BitmapSelection {
public:
    // Declare this after the context and the bitmap it uses: locals are destroyed in reverse
    // order, so the bitmap leaves the context before either is deleted.
    BitmapSelection(HDC dc, HBITMAP bitmap) : m_dc(dc), m_previous(nullptr) {
        if (dc && bitmap) {
            HGDIOBJ previous = SelectObject(dc, bitmap);
            // SelectObject gives null for a bitmap that is already selected into another context,
            // so IsActive is also the test for that case.
            if (previous && previous != HGDI_ERROR)
                m_previous = previous;
        }
    }
    BitmapSelection(const BitmapSelection&) = delete;
    BitmapSelection& operator=(const BitmapSelection&) = delete;
    ~BitmapSelection() {
        if (m_previous)
            SelectObject(m_dc, m_previous);
    }
    bool IsActive() const { return m_previous != nullptr; }

private:
    HDC m_dc;
    HGDIOBJ m_previous;
};

// Deletes a bitmap unless it is handed on.
class OwnedBitmap {
public:
    explicit OwnedBitmap(HBITMAP bitmap = nullptr) : m_bitmap(bitmap) {}
    // Two holders of one handle would both delete it, hence no copies.
    OwnedBitmap(const OwnedBitmap&) = delete;
    OwnedBitmap& operator=(const OwnedBitmap&) = delete;
    ~OwnedBitmap() {
        if (m_bitmap)
            DeleteObject(m_bitmap);
    }
    HBITMAP Get() const { return m_bitmap; }
    // Clears the member, so the destructor no longer deletes the handle and the caller must.
    HBITMAP Take() { return std::exchange(m_bitmap, nullptr); }

private:
    HBITMAP m_bitmap;
};

// Releases a COM interface at the end of its scope.
template <class T> class ComRef {
public:
    ComRef() : m_object(nullptr) {}
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (m_object)
            m_object->Release();
    }
    // The callee writes over the pointer without releasing what was there, so pass this only while
    // the object is empty.
    T** Out() { return &m_object; }
    void** OutVoid() { return reinterpret_cast<void**>(&m_object); }
    T* operator->() const { return m_object; }
    T* Get() const { return m_object; }
    void Reset() {
        if (m_object)
            m_object->Release();
        m_object = nullptr;
    }

private:
    T* m_object;
};

// Unlocks global memory at the end of its scope.
class GlobalLockScope {
public:
    // Data is null when the lock fails; the destructor then skips the unlock, which keeps the lock
    // count balanced.
    explicit GlobalLockScope(HGLOBAL memory) : m_memory(memory), m_data(GlobalLock(memory)) {}
    GlobalLockScope(const GlobalLockScope&) = delete;
    GlobalLockScope& operator=(const GlobalLockScope&) = delete;
    ~GlobalLockScope() {
        if (m_data)
            GlobalUnlock(m_memory);
    }
    void* Data() const { return m_data; }

private:
    HGLOBAL m_memory;
    void* m_data;
};

// Frees global memory at the end of its scope.
class GlobalBlock {
public:
    // The memory has to be movable because CreateStreamOnHGlobal accepts no other kind.
    explicit GlobalBlock(SIZE_T size) : m_memory(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size)) {}
    GlobalBlock(const GlobalBlock&) = delete;
    GlobalBlock& operator=(const GlobalBlock&) = delete;
    ~GlobalBlock() {
        if (m_memory)
            GlobalFree(m_memory);
    }
    HGLOBAL Get() const { return m_memory; }

private:
    HGLOBAL m_memory;
};

// The length of the PNG signature, the longest one compared, so a single size check covers every
// read in HasPictureSignature.
const uint32_t kShortestPicture = 8;

// JPEG, GIF, BMP and PNG signatures; the decoder would also take icons and metafiles.
bool HasPictureSignature(const uint8_t* p, uint32_t size) {
    if (size < kShortestPicture)
        return false;
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF)
        return true;
    if (std::memcmp(p, "GIF87a", 6) == 0 || std::memcmp(p, "GIF89a", 6) == 0)
        return true;
    if (p[0] == 'B' && p[1] == 'M')
        return true;
    return std::memcmp(p, png, sizeof png) == 0;
}

// A bitmap compatible with the screen, of the size, with the source context's picture copied into it; null
// when it cannot be made.
HBITMAP CopyOfContext(HDC source, int width, int height) {
    // The guards below come down in reverse: the selection is undone first, then an untaken copy
    // is deleted, and the contexts go last.
    XWindowDC screen;
    XMemoryDC target(screen.GetDC());
    if (!screen.GetDC() || !target.GetDC())
        return nullptr;
    // Made from the screen's context, not from the memory one: a new memory context holds a 1x1
    // monochrome bitmap, and a bitmap compatible with it would be monochrome too.
    OwnedBitmap copy(CreateCompatibleBitmap(screen.GetDC(), width, height));
    BitmapSelection selection(target.GetDC(), copy.Get());
    if (!selection.IsActive())
        return nullptr;
    BitBlt(target.GetDC(), 0, 0, width, height, source, 0, 0, SRCCOPY);
    // The selection guard still runs after Take, so the caller receives a bitmap that is selected
    // nowhere.
    return copy.Take();
}

// -1 for a side means the bitmap's own.
void ResolveSides(const XBitmap& bitmap, int& width, int& height) {
    // The full side is used even when the caller also passes a source offset; the offset is not
    // subtracted.
    if (width == -1)
        width = bitmap.GetWidth();
    if (height == -1)
        height = bitmap.GetHeight();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// XBitmap

XBitmap::XBitmap() : m_bitmap(nullptr) {}

// Delegating to the default constructor makes m_bitmap null before Assign calls Release, which
// would otherwise delete an indeterminate handle. The other constructors that load or copy rely on
// the same step.
XBitmap::XBitmap(const XBitmap& other) : XBitmap() {
    Assign(other);
}

XBitmap::XBitmap(HBITMAP source) : XBitmap() {
    CopyFrom(source);
}

XBitmap::XBitmap(XBitmap&& other) noexcept : m_bitmap(std::exchange(other.m_bitmap, nullptr)) {}

XBitmap::XBitmap(UINT id, HMODULE module, bool mapSystemColors) : XBitmap() {
    LoadResource(id, module, mapSystemColors);
}

XBitmap::XBitmap(HDC dc, int width, int height) : XBitmap() {
    CreateBlank(dc, width, height);
}

XBitmap::XBitmap(const void* bytes, uint32_t size, bool transparent) : XBitmap() {
    FromPictureData(bytes, size, transparent);
}

XBitmap::XBitmap(const wchar_t* path, bool transparent) : XBitmap() {
    FromPictureFile(path, transparent);
}

XBitmap& XBitmap::operator=(const XBitmap& other) {
    Assign(other);
    return *this;
}

XBitmap& XBitmap::operator=(XBitmap&& other) noexcept {
    if (&other != this) {
        Release();
        m_bitmap = std::exchange(other.m_bitmap, nullptr);
    }
    return *this;
}

XBitmap::~XBitmap() {
    // A derived holder has given up its selection already.
    XBitmap::Release();
}

// All fields are zero without a bitmap or when GetObjectW fails, so callers can take a zero side
// as "no bitmap".
BITMAP XBitmap::Description() const {
    BITMAP description = {};
    if (m_bitmap && GetObjectW(m_bitmap, sizeof description, &description) == 0)
        description = BITMAP();
    return description;
}

// Picks the source by whether the other holder has its bitmap selected. A selected bitmap cannot
// go into a second context, so its pixels are read through the context it is in; an unselected one
// goes through CopyFrom.
bool XBitmap::Assign(const XBitmap& other) {
    // Without this check, Release below would delete the very bitmap to be copied.
    if (&other == this)
        return m_bitmap != nullptr;
    HDC source = other.SelectedDC();
    if (!source)
        return CopyFrom(other.m_bitmap);
    // The other's bitmap is selected into its context: copy it from there.
    Release();
    const BITMAP description = other.Description();
    if (description.bmWidth == 0 || description.bmHeight == 0)
        return false;
    m_bitmap = CopyOfContext(source, description.bmWidth, description.bmHeight);
    return m_bitmap != nullptr;
}

bool XBitmap::CopyFrom(HBITMAP source) {
    // The holder's own handle counts as already copied; going on would delete it before it is
    // read.
    if (source && source == m_bitmap)
        return true;
    Release();
    BITMAP description = {};
    if (!source || GetObjectW(source, sizeof description, &description) == 0 || description.bmWidth == 0 ||
        description.bmHeight == 0)
        return false;
    XMemoryDC from(static_cast<HDC>(nullptr));
    // Fails when the source is selected elsewhere, and the holder, already released, stays empty.
    BitmapSelection selection(from.GetDC(), source);
    if (!selection.IsActive())
        return false;
    m_bitmap = CopyOfContext(from.GetDC(), description.bmWidth, description.bmHeight);
    return m_bitmap != nullptr;
}

bool XBitmap::LoadResource(UINT id, HMODULE module, bool mapSystemColors) {
    Release();
    // The null handle stands for the program's executable, even when this code runs inside a DLL.
    if (!module)
        module = GetModuleHandleW(nullptr);
    const UINT flags = mapSystemColors ? (LR_LOADMAP3DCOLORS | LR_LOADTRANSPARENT) : 0;
    // Resource identifiers are 16 bits wide, so higher bits of id are dropped: 0x10065 loads 0x65.
    // Zero sides without LR_DEFAULTSIZE keep the resource's own size.
    m_bitmap = static_cast<HBITMAP>(LoadImageW(module, MAKEINTRESOURCEW(id & 0xFFFF), IMAGE_BITMAP, 0, 0, flags));
    return m_bitmap != nullptr;
}

bool XBitmap::CreateBlank(HDC dc, int width, int height) {
    Release();
    if (width <= 0 || height <= 0)
        return false;
    if (dc) {
        // For a memory context the colour format follows the bitmap selected into it, so a newly
        // made one yields a monochrome bitmap.
        m_bitmap = CreateCompatibleBitmap(dc, width, height);
    } else {
        XWindowDC screen;
        if (screen.GetDC())
            m_bitmap = CreateCompatibleBitmap(screen.GetDC(), width, height);
    }
    return m_bitmap != nullptr;
}

// Checks size and signature before allocating, then copies the bytes into global memory that a
// stream can read. The caller's buffer is not needed once this returns.
bool XBitmap::FromPictureData(const void* bytes, uint32_t size, bool transparent) {
    Release();
    if (!bytes || size < kShortestPicture || size > MaxPictureBytes ||
        !HasPictureSignature(static_cast<const uint8_t*>(bytes), size))
        return false;
    GlobalBlock memory(size);
    if (!memory.Get())
        return false;
    {
        // The inner scope ends the lock before DecodeGlobal puts a stream over the same memory.
        GlobalLockScope lock(memory.Get());
        if (!lock.Data())
            return false;
        std::memcpy(lock.Data(), bytes, size);
    }
    return DecodeGlobal(memory.Get(), size, transparent);
}

bool XBitmap::FromPictureFile(const wchar_t* path, bool transparent) {
    Release();
    if (!path)
        return false;
    XFile file(path, GENERIC_READ, OPEN_EXISTING, false, true, FILE_ATTRIBUTE_NORMAL);
    if (!file.IsOpen())
        return false;
    bool error = false;
    // The size stays 64 bits wide until it has been checked against MaxPictureBytes, 67108864;
    // only then do the casts to 32 bits lose nothing.
    const uint64_t size = file.GetSize(&error);
    if (error || size < kShortestPicture || size > MaxPictureBytes)
        return false;
    // Read straight into the decoder's memory.
    GlobalBlock memory(static_cast<SIZE_T>(size));
    if (!memory.Get())
        return false;
    {
        GlobalLockScope lock(memory.Get());
        if (!lock.Data())
            return false;
        const uint32_t count = static_cast<uint32_t>(size);
        // A short read counts as failure, so a file that shrinks after GetSize is not decoded with
        // zeroed bytes at its end.
        if (file.Read(lock.Data(), count, XFile::FromCurrent) != count ||
            !HasPictureSignature(static_cast<const uint8_t*>(lock.Data()), count))
            return false;
    }
    file.Close();
    return DecodeGlobal(memory.Get(), static_cast<uint32_t>(size), transparent);
}

// Loads the picture from a stream over the memory, turns its size into screen pixels, renders it
// into a new bitmap and stores that in m_bitmap. The holder must be empty on entry, since m_bitmap
// is overwritten without being deleted; both callers release first.
bool XBitmap::DecodeGlobal(HGLOBAL memory, uint32_t size, bool transparent) {
    ComRef<IPicture> picture;
    {
        ComRef<IStream> stream;
        // FALSE leaves the memory with the caller: releasing the stream does not free it, and the
        // caller's GlobalBlock does.
        if (FAILED(CreateStreamOnHGlobal(memory, FALSE, stream.Out())))
            return false;
        // The size is passed on because the global block may be larger than what was asked for,
        // and the stream alone would not show where the picture ends.
        if (FAILED(OleLoadPicture(stream.Get(), static_cast<LONG>(size), FALSE, IID_IPicture, picture.OutVoid())) ||
            !picture.Get())
            return false;
    }
    OLE_XSIZE_HIMETRIC himetricWidth = 0;
    OLE_YSIZE_HIMETRIC himetricHeight = 0;
    if (FAILED(picture->get_Width(&himetricWidth)) || FAILED(picture->get_Height(&himetricHeight)))
        return false;
    XWindowDC screen;
    if (!screen.GetDC())
        return false;
    // HIMETRIC units are 0.01 mm, 2540 to the inch. A width of 5080 at 96 dots per inch gives 5080
    // * 96 / 2540 = 192 pixels. MulDiv rounds to the nearest whole number and returns -1 on
    // overflow, which the check below refuses. The pixel size thus depends on the screen's
    // resolution, not just on the picture.
    const int width = MulDiv(himetricWidth, GetDeviceCaps(screen.GetDC(), LOGPIXELSX), 2540);
    const int height = MulDiv(himetricHeight, GetDeviceCaps(screen.GetDC(), LOGPIXELSY), 2540);
    if (width <= 0 || height <= 0 || width > MaxPictureSide || height > MaxPictureSide)
        return false;

    XMemoryDC target(screen.GetDC());
    if (!target.GetDC())
        return false;
    OwnedBitmap result(CreateCompatibleBitmap(screen.GetDC(), width, height));
    if (!result.Get())
        return false;
    auto render = [&](HDC dc) {
        // Picture space has its origin at the bottom left with y going up, while the context's y
        // goes down. Starting at the full height with a negative extent turns the picture upright.
        return SUCCEEDED(picture->Render(dc, 0, 0, width, height, 0, himetricHeight, himetricWidth, -himetricHeight,
                                         nullptr));
    };
    // Failed lets the guard delete the result, Drawn keeps it and reports success, and OnlyFilled
    // keeps it but reports failure.
    enum { Failed, Drawn, OnlyFilled } outcome = Failed;
    {
        // This scope ends before Take below, so the stored bitmap is out of the local context and
        // can be selected into another.
        BitmapSelection selection(target.GetDC(), result.Get());
        if (!selection.IsActive())
            return false;
        if (!transparent) {
            outcome = render(target.GetDC()) ? Drawn : Failed;
        } else {
            RECT all = {0, 0, width, height};
            // The background goes in first, because TransparentBlt leaves the target untouched
            // wherever the source has the key colour.
            FillRect(target.GetDC(), &all, GetSysColorBrush(COLOR_BTNFACE));
            outcome = OnlyFilled;
            XMemoryDC scratchDC(screen.GetDC());
            OwnedBitmap scratch(scratchDC.GetDC() ? CreateCompatibleBitmap(screen.GetDC(), width, height) : nullptr);
            // When the context or bitmap is missing the selection is inactive and the outcome
            // stays OnlyFilled. Once it is active, a failure to render or to blit gives Failed
            // instead.
            BitmapSelection scratchSelection(scratchDC.GetDC(), scratch.Get());
            if (scratchSelection.IsActive()) {
                outcome = Failed;
                if (render(scratchDC.GetDC())) {
                    // The key is matched over the whole picture, so areas inside it that share the
                    // corner's colour turn to button face as well.
                    const COLORREF key = GetPixel(scratchDC.GetDC(), 0, 0);
                    if (TransparentBlt(target.GetDC(), 0, 0, width, height, scratchDC.GetDC(), 0, 0, width, height,
                                       key))
                        outcome = Drawn;
                }
            }
        }
    }
    // Without the scratch bitmap the holder keeps the button-face bitmap, and the way fails.
    if (outcome != Failed)
        m_bitmap = result.Take();
    return outcome == Drawn;
}

namespace {

// HALFTONE averages the source pixels, so shrunken pictures keep their detail.
bool StretchInto(HDC source, int sourceWidth, int sourceHeight, XBitmapDC& destination, int width, int height) {
    // The destination is released by CreateBlank before anything is drawn, so it must not be the
    // holder whose context is the source.
    if (!source || !destination.CreateBlank(nullptr, width, height, true))
        return false;
    HDC target = destination.GetDC();
    SetStretchBltMode(target, HALFTONE);
    // Windows asks for the brush origin to be set again after choosing HALFTONE; otherwise brushes
    // may be misaligned.
    SetBrushOrgEx(target, 0, 0, nullptr);
    return StretchBlt(target, 0, 0, width, height, source, 0, 0, sourceWidth, sourceHeight, SRCCOPY) != 0;
}

// The bitmap stretched into the destination, drawn from the context it is selected into (null: from a
// context of the call's own).
bool StretchBitmap(HBITMAP bitmap, HDC selected, const BITMAP& description, XBitmapDC& destination, int width,
                   int height) {
    // The bitmap cannot be selected a second time, so an existing selection has to serve as the
    // source.
    if (selected)
        return StretchInto(selected, description.bmWidth, description.bmHeight, destination, width, height);
    XMemoryDC dc(static_cast<HDC>(nullptr));
    BitmapSelection selection(dc.GetDC(), bitmap);
    return selection.IsActive() &&
           StretchInto(dc.GetDC(), description.bmWidth, description.bmHeight, destination, width, height);
}

}  // namespace

void XBitmap::FitInto(int width, int height) {
    if (!m_bitmap || width <= 0 || height <= 0)
        return;
    const BITMAP description = Description();
    // Sides below 1 count as 1, which keeps the divisions below from dividing by zero.
    const int64_t ownWidth = description.bmWidth > 0 ? description.bmWidth : 1;
    const int64_t ownHeight = description.bmHeight > 0 ? description.bmHeight : 1;
    if (ownWidth == width && ownHeight == height)
        return;
    // The side with the smaller ratio of box to picture limits: box width / own width against box height /
    // own height, cross-multiplied.
    int64_t newWidth = width;
    int64_t newHeight = height;
    // A 200x100 picture in a 50x50 box: 50 * 100 = 5000 is at most 50 * 200 = 10000, so the width
    // limits and the height becomes 100 * 50 / 200 = 25. A 100x200 picture takes the other branch
    // and becomes 25x50. The 64-bit own sides keep the products from overflowing.
    if (width * ownHeight <= height * ownWidth)
        newHeight = ownHeight * width / ownWidth;
    else
        newWidth = ownWidth * height / ownHeight;
    if (newWidth < 1)
        newWidth = 1;
    if (newHeight < 1)
        newHeight = 1;

    XBitmapDC stretched;
    if (!StretchBitmap(m_bitmap, SelectedDC(), description, stretched, static_cast<int>(newWidth),
                       static_cast<int>(newHeight)))
        return;
    // The new bitmap has to leave its temporary context before Replace can select it into this
    // holder's one. Detach then keeps the temporary from deleting it.
    stretched.ReleaseSelection();
    Replace(stretched.Detach());
}

HBITMAP XBitmap::Detach() {
    return std::exchange(m_bitmap, nullptr);
}

// Takes ownership of the handle. Passing the handle already held is harmless, as it is not deleted
// then.
void XBitmap::Replace(HBITMAP bitmap) {
    if (m_bitmap && m_bitmap != bitmap)
        DeleteObject(m_bitmap);
    m_bitmap = bitmap;
}

int XBitmap::GetWidth() const {
    return Description().bmWidth;
}

int XBitmap::GetHeight() const {
    return Description().bmHeight;
}

uint64_t XBitmap::GetColorCount() const {
    const int bits = Description().bmBitsPixel;
    if (bits <= 0)
        return 1;
    // Shifting a 64-bit value by 64 or more is undefined, so such depths give 0. A depth of 24
    // gives 16777216.
    if (bits >= 64)
        return 0;
    return uint64_t(1) << bits;
}

void XBitmap::Release() {
    if (m_bitmap)
        DeleteObject(m_bitmap);
    m_bitmap = nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// XBitmapDC

XBitmapDC::XBitmapDC() : m_previous(nullptr), m_dc(nullptr), m_ownsDC(0) {}

XBitmapDC::XBitmapDC(const XBitmapDC& other) : XBitmapDC() {
    CopyFrom(other);
}

XBitmapDC::XBitmapDC(XBitmapDC&& other) noexcept : XBitmapDC() {
    TakeFrom(other);
}

XBitmapDC::XBitmapDC(HDC dc, int width, int height, bool own) : XBitmapDC() {
    CreateBlank(dc, width, height, own);
}

XBitmapDC::XBitmapDC(HDC dc, const XBitmap& bitmap, bool own) : XBitmapDC() {
    Assign(dc, bitmap, own);
}

XBitmapDC::XBitmapDC(HDC dc, HBITMAP source, bool own) : XBitmapDC() {
    CopyFrom(dc, source, own);
}

XBitmapDC::XBitmapDC(HDC dc, UINT id, HMODULE module, bool mapSystemColors, bool own) : XBitmapDC() {
    LoadResource(dc, id, module, mapSystemColors, own);
}

XBitmapDC::XBitmapDC(HDC dc, const void* bytes, uint32_t size, bool transparent, bool own) : XBitmapDC() {
    FromPictureData(dc, bytes, size, transparent, own);
}

XBitmapDC::XBitmapDC(HDC dc, const wchar_t* path, bool transparent, bool own) : XBitmapDC() {
    FromPictureFile(dc, path, transparent, own);
}

XBitmapDC::XBitmapDC(const XBitmap& bitmap) : XBitmapDC() {
    Assign(bitmap);
}

XBitmapDC::XBitmapDC(HBITMAP source) : XBitmapDC() {
    CopyFrom(source);
}

XBitmapDC::XBitmapDC(UINT id, HMODULE module, bool mapSystemColors) : XBitmapDC() {
    LoadResource(id, module, mapSystemColors);
}

XBitmapDC::XBitmapDC(const void* bytes, uint32_t size, bool transparent) : XBitmapDC() {
    FromPictureData(bytes, size, transparent);
}

XBitmapDC::XBitmapDC(const wchar_t* path, bool transparent) : XBitmapDC() {
    FromPictureFile(path, transparent);
}

XBitmapDC& XBitmapDC::operator=(const XBitmapDC& other) {
    CopyFrom(other);
    return *this;
}

XBitmapDC& XBitmapDC::operator=(XBitmapDC&& other) noexcept {
    if (&other != this) {
        Release();
        TakeFrom(other);
    }
    return *this;
}

// The selection is undone here, while m_dc still exists; the base destructor then finds m_bitmap
// null.
XBitmapDC::~XBitmapDC() {
    XBitmapDC::Release();
}

// Overwrites all four members without freeing them, so this holder must be empty: the move
// constructor starts that way and the move assignment releases first. The other is left empty, and
// its destructor has nothing to free.
void XBitmapDC::TakeFrom(XBitmapDC& other) {
    m_bitmap = std::exchange(other.m_bitmap, nullptr);
    m_previous = std::exchange(other.m_previous, nullptr);
    m_dc = std::exchange(other.m_dc, nullptr);
    m_ownsDC = std::exchange(other.m_ownsDC, uint8_t(0));
}

// Draws through the other's context when it has one, since its selected bitmap cannot be selected
// again. The new context is owned in both cases, whether or not the other owns its own.
bool XBitmapDC::CopyFrom(const XBitmapDC& other) {
    if (&other == this)
        return m_bitmap != nullptr;
    if (!other.m_dc) {
        // Nothing to draw from: copy the bitmap itself.
        return CopyFrom(nullptr, other.m_bitmap, true);
    }
    if (!CreateBlank(other.m_dc, other.GetWidth(), other.GetHeight(), true))
        return false;
    other.Draw(m_dc, 0, 0, -1, -1, 0, 0, SRCCOPY);
    return true;
}

bool XBitmapDC::CreateBlank(HDC dc, int width, int height, bool own) {
    Release();
    // The result can be ignored: a failure leaves m_bitmap null, and SelectInto returns false for
    // that.
    XBitmap::CreateBlank(dc, width, height);
    return SelectInto(dc, own);
}

bool XBitmapDC::Assign(HDC dc, const XBitmap& bitmap, bool own) {
    // For the holder itself nothing is copied; its bitmap just moves into the requested context.
    // Releasing first would destroy it.
    if (&bitmap != this) {
        Release();
        XBitmap::Assign(bitmap);
    }
    return SelectInto(dc, own);
}

bool XBitmapDC::CopyFrom(HDC dc, HBITMAP source, bool own) {
    if (!source || source != m_bitmap) {
        Release();
        XBitmap::CopyFrom(source);
    }
    return SelectInto(dc, own);
}

bool XBitmapDC::LoadResource(HDC dc, UINT id, HMODULE module, bool mapSystemColors, bool own) {
    Release();
    XBitmap::LoadResource(id, module, mapSystemColors);
    return SelectInto(dc, own);
}

bool XBitmapDC::FromPictureData(HDC dc, const void* bytes, uint32_t size, bool transparent, bool own) {
    Release();
    const bool decoded = XBitmap::FromPictureData(bytes, size, transparent);
    // The decoding result is kept apart because a failed transparent decode can still leave a
    // filled bitmap. SelectInto stands first so that this bitmap gets selected even though the
    // call returns false.
    return SelectInto(dc, own) && decoded;
}

bool XBitmapDC::FromPictureFile(HDC dc, const wchar_t* path, bool transparent, bool own) {
    Release();
    const bool decoded = XBitmap::FromPictureFile(path, transparent);
    return SelectInto(dc, own) && decoded;
}

bool XBitmapDC::Assign(const XBitmap& bitmap) {
    return Assign(nullptr, bitmap, true);
}

bool XBitmapDC::CopyFrom(HBITMAP source) {
    return CopyFrom(nullptr, source, true);
}

bool XBitmapDC::LoadResource(UINT id, HMODULE module, bool mapSystemColors) {
    return LoadResource(nullptr, id, module, mapSystemColors, true);
}

bool XBitmapDC::FromPictureData(const void* bytes, uint32_t size, bool transparent) {
    return FromPictureData(nullptr, bytes, size, transparent, true);
}

bool XBitmapDC::FromPictureFile(const wchar_t* path, bool transparent) {
    return FromPictureFile(nullptr, path, transparent, true);
}

// A false result does not mean an empty holder: when no context can be had or the selection fails,
// the bitmap is still held, only unselected.
bool XBitmapDC::SelectInto(HDC dc, bool own) {
    ReleaseSelection();
    if (!m_bitmap)
        return false;
    // Without own the context is borrowed: it must be a memory context, the only kind that takes
    // bitmaps, and has to outlive the selection because ReleaseSelection uses it again.
    HDC target = own ? CreateCompatibleDC(dc) : dc;
    if (!target)
        return false;
    HGDIOBJ previous = SelectObject(target, m_bitmap);
    if (!previous || previous == HGDI_ERROR) {
        if (own)
            DeleteDC(target);
        return false;
    }
    m_dc = target;
    m_previous = previous;
    m_ownsDC = own ? 1 : 0;
    return true;
}

bool XBitmapDC::SelectIntoWindow(HWND window) {
    ReleaseSelection();
    // The window's context serves only as the model for the new one and is not kept.
    XWindowDC windowDC(window);
    return windowDC.GetDC() && SelectInto(windowDC.GetDC(), true);
}

void XBitmapDC::ReleaseSelection() {
    if (!m_dc)
        return;
    // The displaced object goes back before the context is deleted or left to its owner, which
    // frees the bitmap for another context. Clearing the members afterwards makes a second call do
    // nothing.
    if (m_previous)
        SelectObject(m_dc, m_previous);
    if (m_ownsDC)
        DeleteDC(m_dc);
    m_dc = nullptr;
    m_previous = nullptr;
    m_ownsDC = 0;
}

void XBitmapDC::Release() {
    // Comes first because DeleteObject fails on a bitmap that is still selected.
    ReleaseSelection();
    XBitmap::Release();
}

// Swaps the bitmap inside the current context, so FitInto keeps the context, borrowed or owned.
// m_previous is not changed: it still names the object from before the first selection, which
// ReleaseSelection must put back.
void XBitmapDC::Replace(HBITMAP bitmap) {
    if (m_dc && bitmap && bitmap != m_bitmap) {
        // The new bitmap displaces the old one in the same context.
        if (SelectObject(m_dc, bitmap) == nullptr) {
            // The new bitmap could not be selected, so the context is given up; the old bitmap is
            // then unselected and can be deleted, and the new one is held without a context.
            ReleaseSelection();
            XBitmap::Replace(bitmap);
            return;
        }
    }
    XBitmap::Replace(bitmap);
}

BOOL XBitmapDC::Draw(HDC destination, int x, int y, int width, int height, int sourceX, int sourceY,
                     DWORD rop) const {
    if (!destination || !m_dc || !m_bitmap)
        return 0;
    ResolveSides(*this, width, height);
    return BitBlt(destination, x, y, width, height, m_dc, sourceX, sourceY, rop);
}

BOOL XBitmapDC::CopyFromDC(HDC source, int sourceX, int sourceY, int width, int height, int x, int y, DWORD rop) {
    if (!source || !m_dc || !m_bitmap)
        return 0;
    // A side of -1 takes the size of the held bitmap, the target here, not that of the source.
    ResolveSides(*this, width, height);
    return BitBlt(m_dc, x, y, width, height, source, sourceX, sourceY, rop);
}

BOOL XBitmapDC::DrawMasked(HDC destination, int x, int y, const XBitmapDC* mask, const XBitmapDC* image) {
    if (!mask || !image)
        return 0;
    // SRCAND keeps the destination where the mask is white and clears it where it is black;
    // SRCPAINT then adds the image by OR. The image should therefore be black wherever the mask is
    // white, or it tints the background.
    const BOOL masked = mask->Draw(destination, x, y, -1, -1, 0, 0, SRCAND);
    return image->Draw(destination, x, y, -1, -1, 0, 0, SRCPAINT) && masked;
}

BOOL XBitmapDC::DrawStrip(HDC destination, int x, int y) const {
    const BITMAP description = Description();
    // A 32-pixel strip has its image at 0 to 15 and its mask at 16 to 31. With an odd width the
    // last column is not drawn.
    const int half = description.bmWidth / 2;
    const BOOL masked = Draw(destination, x, y, half, description.bmHeight, half, 0, SRCAND);
    return Draw(destination, x, y, half, description.bmHeight, 0, 0, SRCPAINT) && masked;
}

bool XBitmapDC::StretchDraw(XBitmapDC& destination, int width, int height) const {
    // The destination is emptied before the drawing starts, so the holder cannot be its own
    // destination.
    if (&destination == this || !m_bitmap)
        return false;
    return StretchBitmap(m_bitmap, m_dc, Description(), destination, width, height);
}

void XBitmapDC::Scale(int from, int to) {
    if (from == to || !m_bitmap)
        return;
    if (from == 0)
        from = 1;
    const BITMAP description = Description();
    // Multiplying before dividing keeps the fraction: 100x60 from 96 to 144 gives 150x90. The
    // 64-bit product cannot overflow, and the range check comes before the casts back to int.
    const int64_t width = static_cast<int64_t>(description.bmWidth) * to / from;
    const int64_t height = static_cast<int64_t>(description.bmHeight) * to / from;
    XBitmapDC scaled;
    // When a side comes out below 1 or too large, nothing is drawn, scaled stays empty and the
    // move below empties this holder as well. After a successful stretch the holder has a new
    // owned context, even if it was using a borrowed one.
    if (width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX)
        StretchDraw(scaled, static_cast<int>(width), static_cast<int>(height));
    // The scaled picture replaces the held bitmap and context.
    *this = std::move(scaled);
}

void XBitmapDC::Fill(const XBrush& brush) {
    if (!m_dc || !brush.GetHandle())
        return;
    const BITMAP description = Description();
    // FillRect leaves out the right and bottom edges, so the bitmap's full width and height cover
    // exactly its pixels.
    RECT all = {0, 0, description.bmWidth, description.bmHeight};
    FillRect(m_dc, &all, brush.GetHandle());
}

// ---------------------------------------------------------------------------------------------------------

XString PictureFileExtension(const XImageInfo& info) {
    XString name;
    // Tested before the format's name, so this format gets the fixed extension whatever its name
    // says.
    if (info.formatNumber == 1)
        name = L".jpg";
    else if (info.format && *info.format)
        name = XString(L".", XString(info.format, false));
    XString extension;
    for (int i = 0; i < name.GetCharCount(); ++i) {
        const wchar_t ch = name.GetBuffer()[i];
        // Only A to Z are changed, by the fixed ASCII distance of 32, so the result does not
        // depend on the locale.
        extension.AppendChar(ch >= L'A' && ch <= L'Z' ? static_cast<wchar_t>(ch + 32) : ch);
    }
    return extension;
}
