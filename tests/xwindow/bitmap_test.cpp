// Bitmaps and pictures: copies, blanks, the resource bitmap, decoded pictures (built in code, refused, cut
// and oversized), fitting and scaling, the draw operations and the extension names. Pixels are read back
// from 32-bit DIB sections.
#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imageinfo/imageheader.h"
#include "tests/common/dibsurface.h"
#include "tests/common/dpi.h"
#include "tests/common/gdileak.h"
#include "tests/common/testpaths.h"
#include "tests/common/testpictures.h"
#include "tests/common/xfile_fixture.h"
#include "tests/plugins/testicons.h"
#include "xtoolkit/xfile.h"
#include "xwindow/bitmap.h"
#include "xwindow/gdiobjects.h"

namespace {

const COLORREF kRed = RGB(255, 0, 0);
const COLORREF kGreen = RGB(0, 255, 0);
const COLORREF kBlue = RGB(0, 0, 255);
const COLORREF kWhite = RGB(255, 255, 255);
const COLORREF kBlack = RGB(0, 0, 0);
const COLORREF kGrey = RGB(90, 90, 90);

HMODULE ResourceModule() {
    // Loaded on first use and kept for the life of the process. A failed load is remembered as
    // null and not tried again.
    static HMODULE module = LoadLibraryW((TestExeFolder() + L"testicons.dll").c_str());
    return module;
}

// Draws a bitmap that is selected nowhere at (x, y) of the surface.
void Show(DibSurface& surface, HBITMAP bitmap, int x = 0, int y = 0) {
    HDC dc = CreateCompatibleDC(surface.dc());
    // GDI allows a bitmap in only one DC at a time, so a bitmap still selected elsewhere would not
    // be selected here and nothing of it would be drawn.
    HGDIOBJ previous = SelectObject(dc, bitmap);
    BITMAP description = {};
    GetObjectW(bitmap, sizeof description, &description);
    BitBlt(surface.dc(), x, y, description.bmWidth, description.bmHeight, dc, 0, 0, SRCCOPY);
    // Taking the bitmap out again leaves it free for the caller to select elsewhere or delete.
    SelectObject(dc, previous);
    DeleteDC(dc);
}

// The picture of most tests: red left half, blue right half, a green top-left quarter.
COLORREF Picture(int x, int y, int width, int height) {
    // At 8 x 6 the green quarter covers x 0 to 3 and y 0 to 2, which is 12 pixels. Another 12
    // below it are red, and the right half has 24 blue ones. Both halves are rounded down by the
    // integer division.
    if (x < width / 2 && y < height / 2)
        return kGreen;
    return x < width / 2 ? kRed : kBlue;
}

PixelColor PictureOf(int width, int height) {
    // Captures by value, because the returned function is used after width and height are gone.
    return [=](int x, int y) { return Picture(x, y, width, height); };
}

::testing::AssertionResult ShowsPicture(HBITMAP bitmap, int width, int height, int tolerance = 0) {
    if (!bitmap)
        return ::testing::AssertionFailure() << "no bitmap";
    BITMAP description = {};
    GetObjectW(bitmap, sizeof description, &description);
    if (description.bmWidth != width || description.bmHeight != height)
        return ::testing::AssertionFailure() << "size " << description.bmWidth << " x " << description.bmHeight;
    // Starts in black, which the picture does not contain, so a draw that did nothing is noticed.
    DibSurface surface(width, height, kBlack);
    Show(surface, bitmap);
    // Away from the edges of the quarters, where lossy pictures blur.
    const int probes[][2] = {{width / 4, height / 4}, {width / 4, 3 * height / 4}, {3 * width / 4, height / 4},
                             {3 * width / 4, 3 * height / 4}};
    for (const auto& p : probes) {
        // One probe falls into each quarter: for 12 x 8 they are (3,2), (3,6), (9,2) and (9,6).
        const COLORREF got = surface.Pixel(p[0], p[1]);
        const COLORREF expected = Picture(p[0], p[1], width, height);
        if (!NearColor(got, expected, tolerance))
            return ::testing::AssertionFailure() << "pixel " << p[0] << "," << p[1] << " is " << std::hex << got
                                                 << " instead of " << expected;
    }
    return ::testing::AssertionSuccess();
}

// A DC holding a DIB section of the depth, for blank bitmaps compatible with it.
class DibDC {
public:
    explicit DibDC(int depth) : m_dc(CreateCompatibleDC(nullptr)), m_bitmap(nullptr), m_previous(nullptr) {
        struct {
            BITMAPINFOHEADER header;
            // BITMAPINFO itself has room for a single colour, while depths of 1, 4 and 8 bits read
            // 2, 16 and 256 entries from behind the header.
            RGBQUAD colors[256];
        } info = {};
        info.header.biSize = sizeof info.header;
        info.header.biWidth = 4;
        info.header.biHeight = 4;
        info.header.biPlanes = 1;
        info.header.biBitCount = static_cast<WORD>(depth);
        info.header.biCompression = BI_RGB;
        // A grey ramp as the colour table; depths above 8 bits do not use it.
        for (int i = 0; i < 256; ++i)
            info.colors[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
        void* bits = nullptr;
        m_bitmap = CreateDIBSection(m_dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
        m_previous = SelectObject(m_dc, m_bitmap);
    }
    // A copy would delete the same bitmap and context a second time.
    DibDC(const DibDC&) = delete;
    DibDC& operator=(const DibDC&) = delete;
    ~DibDC() {
        // A bitmap cannot be deleted while it is selected, so the previous one goes back first,
        // and the context goes last.
        SelectObject(m_dc, m_previous);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }
    HDC dc() const { return m_dc; }

private:
    HDC m_dc;
    HBITMAP m_bitmap;
    HGDIOBJ m_previous;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Copies and blanks

TEST(XBitmap, CopiesAreDeepInEveryWay) {
    HBITMAP original = MakeScreenBitmap(8, 6, PictureOf(8, 6));
    // A holder with its bitmap selected in a context, used below as a source that plain GDI
    // selection could not read a second time.
    XBitmapDC selected(original);
    ASSERT_NE(selected.GetDC(), nullptr);
    // Each way gets two fresh holders, uses the one it needs and returns the handle of the copy
    // that ended up there.
    struct Way {
        const char* name;
        std::function<HBITMAP(XBitmap&, XBitmapDC&)> copy;
    } ways[] = {
        {"CopyFrom", [&](XBitmap& b, XBitmapDC&) { b.CopyFrom(original); return b.GetHandle(); }},
        {"constructor", [&](XBitmap& b, XBitmapDC&) { b = XBitmap(original); return b.GetHandle(); }},
        {"Assign", [&](XBitmap& b, XBitmapDC&) { XBitmap source(original); b.Assign(source); return b.GetHandle(); }},
        {"Assign of a selected holder", [&](XBitmap& b, XBitmapDC&) { b.Assign(selected); return b.GetHandle(); }},
        {"XBitmapDC::CopyFrom", [&](XBitmap&, XBitmapDC& d) { d.CopyFrom(selected); return d.GetHandle(); }},
        {"XBitmapDC copy", [&](XBitmap&, XBitmapDC& d) { d = XBitmapDC(selected); return d.GetHandle(); }},
        {"XBitmapDC::Assign", [&](XBitmap&, XBitmapDC& d) { d.Assign(nullptr, selected, false); return d.GetHandle(); }},
        {"XBitmapDC::CopyFrom handle", [&](XBitmap&, XBitmapDC& d) { d.CopyFrom(original); return d.GetHandle(); }},
    };
    for (const Way& way : ways) {
        XBitmap bitmap;
        XBitmapDC holder;
        HBITMAP copy = way.copy(bitmap, holder);
        ASSERT_NE(copy, nullptr) << way.name;
        EXPECT_NE(copy, original) << way.name;
        EXPECT_NE(copy, selected.GetHandle()) << way.name;
        // ShowsPicture selects the copy into a context of its own, which works only after the
        // holder has let go of it.
        holder.ReleaseSelection();
        EXPECT_TRUE(ShowsPicture(copy, 8, 6)) << way.name;
    }
    // The source is still intact and selected.
    XBrush black(kBlack);
    selected.Fill(black);
    DeleteObject(original);
}

TEST(XBitmap, SelfCopiesKeepThePicture) {
    HBITMAP original = MakeScreenBitmap(6, 4, PictureOf(6, 4));
    XBitmap bitmap(original);
    HBITMAP held = bitmap.GetHandle();
    bitmap.Assign(bitmap);
    bitmap = bitmap;
    // The source is the holder's own bitmap: releasing the old one before copying would destroy
    // the source. The unchanged handle checked next shows that nothing was replaced.
    bitmap.CopyFrom(bitmap.GetHandle());
    EXPECT_EQ(bitmap.GetHandle(), held);
    EXPECT_TRUE(ShowsPicture(bitmap.GetHandle(), 6, 4));

    XBitmapDC holder(original);
    held = holder.GetHandle();
    holder.CopyFrom(holder);
    holder = holder;
    holder.Assign(nullptr, holder, true);
    // Every self-copy must also leave the context in place, since the draw below goes through it.
    holder.CopyFrom(nullptr, holder.GetHandle(), true);
    EXPECT_EQ(holder.GetHandle(), held);
    ASSERT_NE(holder.GetDC(), nullptr);
    DibSurface surface(6, 4, kBlack);
    EXPECT_TRUE(holder.Draw(surface.dc(), 0, 0));
    EXPECT_EQ(surface.Pixel(0, 0), kGreen);
    EXPECT_EQ(surface.Pixel(5, 3), kBlue);
    DeleteObject(original);
}

TEST(XBitmap, NullAndEmptySourcesLeaveTheHolderEmpty) {
    HBITMAP original = MakeScreenBitmap(4, 4, PictureOf(4, 4));
    XBitmap bitmap(original);
    ASSERT_FALSE(bitmap.IsEmpty());
    // A failed copy empties the holder instead of keeping the old picture, so callers cannot go on
    // using stale contents.
    EXPECT_FALSE(bitmap.CopyFrom(nullptr));
    EXPECT_TRUE(bitmap.IsEmpty());
    XBitmap empty;
    // Filled again, because the failed copy above left nothing for the next case to clear.
    bitmap.CopyFrom(original);
    EXPECT_FALSE(bitmap.Assign(empty));
    EXPECT_TRUE(bitmap.IsEmpty());
    XBitmapDC holder(original);
    EXPECT_FALSE(holder.CopyFrom(XBitmapDC()));
    EXPECT_TRUE(holder.IsEmpty());
    EXPECT_EQ(holder.GetDC(), nullptr);
    DeleteObject(original);
}

TEST(XBitmap, BlankBitmapsAndColourCounts) {
    struct Case {
        int depth;
        // The count is 2 to the power of the depth. At 32 bits that is 4294967296, one more than a
        // 32-bit integer holds, hence uint64_t.
        uint64_t colors;
    } cases[] = {{1, 2}, {4, 16}, {8, 256}, {16, 65536}, {24, 16777216}, {32, 4294967296ull}};
    for (const Case& c : cases) {
        DibDC dib(c.depth);
        // A compatible bitmap takes its depth from the bitmap selected in the context, which is
        // why each depth gets a DibDC of its own.
        XBitmap bitmap(dib.dc(), 5, 3);
        ASSERT_FALSE(bitmap.IsEmpty()) << c.depth;
        EXPECT_EQ(bitmap.GetWidth(), 5);
        EXPECT_EQ(bitmap.GetHeight(), 3);
        EXPECT_EQ(bitmap.GetColorCount(), c.colors) << c.depth;
    }
    // A fresh memory context holds a monochrome bitmap.
    HDC memory = CreateCompatibleDC(nullptr);
    EXPECT_EQ(XBitmap(memory, 2, 2).GetColorCount(), 2u);
    DeleteDC(memory);
    // The screen's depth without a context.
    HDC screen = GetDC(nullptr);
    const int screenBits = GetDeviceCaps(screen, BITSPIXEL);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(XBitmap(nullptr, 2, 2).GetColorCount(), uint64_t(1) << screenBits);

    // Zero and negative sides, each alone and both together, must give an empty bitmap and no 1 x
    // 1 or mirrored one.
    const int sizes[][2] = {{0, 5}, {5, 0}, {0, 0}, {-3, 4}, {4, -3}};
    for (const auto& size : sizes) {
        XBitmap bitmap(nullptr, size[0], size[1]);
        EXPECT_TRUE(bitmap.IsEmpty()) << size[0] << " x " << size[1];
        EXPECT_EQ(bitmap.GetWidth(), 0);
        // An empty bitmap reports 1 colour, which is 2 to the power of 0 bits.
        EXPECT_EQ(bitmap.GetColorCount(), 1u);
    }
    // Without a bitmap the holder keeps no context either, although one of its own was asked for.
    XBitmapDC holder(nullptr, 0, 7, true);
    EXPECT_TRUE(holder.IsEmpty());
    EXPECT_EQ(holder.GetDC(), nullptr);
}

TEST(XBitmap, HolderOwnsItsBitmapAndContext) {
    HBITMAP handle = nullptr;
    HDC dc = nullptr;
    {
        // The last argument decides about the context: with true the holder makes and owns one,
        // with false it selects into the one passed in.
        XBitmapDC holder(nullptr, 4, 4, true);
        handle = holder.GetHandle();
        dc = holder.GetDC();
        ASSERT_NE(handle, nullptr);
        ASSERT_NE(dc, nullptr);
        EXPECT_TRUE(holder.OwnsDC());
        EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), handle);
    }
    // GetObjectType gives 0 for a handle that is no longer an object. It is asked before anything
    // new is created, because GDI may hand out the same value again.
    EXPECT_EQ(GetObjectType(handle), 0u);
    EXPECT_EQ(GetObjectType(dc), 0u);

    // A borrowed context gets back what the bitmap displaced and lives on.
    DibSurface surface(4, 4);
    {
        XBitmapDC holder(surface.dc(), 4, 4, false);
        EXPECT_FALSE(holder.OwnsDC());
        EXPECT_EQ(holder.GetDC(), surface.dc());
        handle = holder.GetHandle();
        EXPECT_EQ(GetCurrentObject(surface.dc(), OBJ_BITMAP), handle);
    }
    // A borrowed context must outlive its holder, whose destructor puts the displaced bitmap back
    // before it deletes its own.
    EXPECT_EQ(GetCurrentObject(surface.dc(), OBJ_BITMAP), surface.bitmap());
    EXPECT_EQ(GetObjectType(handle), 0u);

    XBitmapDC moved(nullptr, 3, 3, true);
    handle = moved.GetHandle();
    // Moving hands over the very same bitmap and context, so the handle is unchanged and the
    // source must end up empty, or both would delete it.
    XBitmapDC target(std::move(moved));
    EXPECT_EQ(target.GetHandle(), handle);
    EXPECT_TRUE(moved.IsEmpty());
    EXPECT_EQ(moved.GetDC(), nullptr);
}

TEST(XBitmap, SelectIntoAndRelease) {
    XBitmapDC holder(nullptr, 4, 4, true);
    HBITMAP handle = holder.GetHandle();
    // Gives up the context but keeps the bitmap. Draw needs a context, so it returns 0 until the
    // bitmap is selected again.
    holder.ReleaseSelection();
    EXPECT_EQ(holder.GetDC(), nullptr);
    EXPECT_EQ(holder.GetHandle(), handle);
    DibSurface surface(4, 4, kWhite);
    EXPECT_EQ(holder.Draw(surface.dc(), 0, 0), 0);

    XBrush red(kRed);
    // With true the surface's context serves only as a model: the holder makes its own, and the
    // surface keeps its bitmap.
    ASSERT_TRUE(holder.SelectInto(surface.dc(), true));
    EXPECT_NE(holder.GetDC(), surface.dc());
    holder.Fill(red);
    EXPECT_TRUE(holder.Draw(surface.dc(), 0, 0));
    // All of the 4 x 4 surface, 16 pixels.
    EXPECT_EQ(surface.Count(kRed), 16);

    // The bitmap changes contexts without being copied, as the unchanged handle shows.
    EXPECT_TRUE(holder.SelectIntoWindow(GetDesktopWindow()));
    EXPECT_TRUE(holder.OwnsDC());
    EXPECT_EQ(GetCurrentObject(holder.GetDC(), OBJ_BITMAP), handle);
    holder.Release();
    EXPECT_TRUE(holder.IsEmpty());
    // After Release there is no bitmap left to select.
    EXPECT_FALSE(holder.SelectInto(nullptr, true));
}

// ---------------------------------------------------------------------------------------------------------
// The resource bitmap

TEST(XBitmap, LoadsTheBitmapResource) {
    ASSERT_NE(ResourceModule(), nullptr);
    // The second id has bits set above the low 16. Resource ids are 16 bits wide, so both must
    // find the same bitmap.
    for (UINT id : {static_cast<UINT>(IDB_TEST_BITMAP), 0x30000u | IDB_TEST_BITMAP}) {
        XBitmap bitmap(id, ResourceModule(), false);
        ASSERT_FALSE(bitmap.IsEmpty()) << id;
        EXPECT_EQ(bitmap.GetWidth(), 16);
        EXPECT_EQ(bitmap.GetHeight(), 8);
        DibSurface surface(16, 8, kBlack);
        Show(surface, bitmap.GetHandle());
        // The columns are 4 pixels wide; x = 1, 5, 9 and 13 fall inside them, away from their
        // borders.
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ(surface.Pixel(column * 4 + 1, 5), testicons::kBitmapColumns[column]) << column;
        EXPECT_EQ(surface.Pixel(13, 0), testicons::kBitmapTopRight);
    }
    // The test program has no bitmaps; the resource DLL has no bitmap 999.
    XBitmap missing(IDB_TEST_BITMAP, nullptr, false);
    EXPECT_TRUE(missing.IsEmpty());
    EXPECT_FALSE(missing.LoadResource(999, ResourceModule()));
    EXPECT_TRUE(missing.IsEmpty());
}

TEST(XBitmap, ResourceWithSystemColours) {
    // Asks for the conversion to system colours that the plain load above leaves out with false.
    XBitmapDC holder(IDB_TEST_BITMAP, ResourceModule(), true);
    ASSERT_NE(holder.GetDC(), nullptr);
    DibSurface surface(16, 8, kBlack);
    EXPECT_TRUE(holder.Draw(surface.dc(), 0, 0));
    // The 3-D greys become the system's; with both flags the first pixel's colour becomes the face colour
    // (the window colour with the transparent flag alone).
    const COLORREF expected[4] = {GetSysColor(COLOR_3DFACE), GetSysColor(COLOR_3DFACE), GetSysColor(COLOR_3DSHADOW),
                                  kRed};
    for (int column = 0; column < 4; ++column)
        EXPECT_EQ(surface.Pixel(column * 4 + 1, 5), expected[column]) << column;
}

// ---------------------------------------------------------------------------------------------------------
// Pictures

TEST(XBitmap, DecodesEveryAcceptedKind) {
    struct Case {
        const char* name;
        Bytes bytes;
        // Allowed difference from the drawn colours: zero for the lossless kinds, 24 for JPEG. Its
        // 32 x 16 picture has its edges at x = 16 and y = 8, on borders of JPEG's 8 x 8 blocks,
        // which keeps blurring small.
        int tolerance;
    } cases[] = {
        {"BMP 24", MakeBmp(12, 8, 24, PictureOf(12, 8)), 0},
        {"BMP 32", MakeBmp(12, 8, 32, PictureOf(12, 8)), 0},
        {"GIF", MakeGif(12, 8, {kGreen, kRed, kBlue}, [](int x, int y) { return x < 6 && y < 4 ? 0 : x < 6 ? 1 : 2; }), 0},
        {"JPEG", EncodeJpeg(32, 16, PictureOf(32, 16)), 24},
    };
    for (Case& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.name;
        // The size follows from the first letter of the name, so a new case starting with J is
        // taken as 32 x 16 and any other as 12 x 8.
        const int width = c.name[0] == 'J' ? 32 : 12;
        const int height = c.name[0] == 'J' ? 16 : 8;
        XBitmap bitmap;
        EXPECT_TRUE(bitmap.FromPictureData(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()))) << c.name;
        EXPECT_TRUE(ShowsPicture(bitmap.GetHandle(), width, height, c.tolerance)) << c.name;
        XBitmapDC holder(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), false);
        ASSERT_NE(holder.GetDC(), nullptr) << c.name;
        DibSurface surface(width, height, kBlack);
        EXPECT_TRUE(holder.Draw(surface.dc(), 0, 0));
        // Two pixels in from the lower right corner, well inside the blue half.
        EXPECT_TRUE(NearColor(surface.Pixel(width - 2, height - 2), kBlue, c.tolerance)) << c.name;
    }
}

TEST(XBitmap, PngDecodesWhereTheSystemCan) {
    // The system's decoder may or may not read PNG; a decoded one is the picture.
    const Bytes png = EncodePng(10, 6, PictureOf(10, 6));
    ASSERT_FALSE(png.empty());
    XBitmap bitmap;
    if (bitmap.FromPictureData(png.data(), static_cast<uint32_t>(png.size())))
        EXPECT_TRUE(ShowsPicture(bitmap.GetHandle(), 10, 6));
    else
        EXPECT_TRUE(bitmap.IsEmpty());
}

TEST(XBitmap, TransparentModeShowsButtonFaceForTheTopLeftColour) {
    // A grey frame (the top-left colour) around red and blue.
    auto picture = [](int x, int y) {
        // The frame is one pixel wide on all sides and includes (0,0), whose colour is the one to
        // be replaced.
        if (x == 0 || y == 0 || x == 9 || y == 5)
            return kGrey;
        return x < 5 ? kRed : kBlue;
    };
    const Bytes bmp = MakeBmp(10, 6, 24, picture);
    XBitmapDC holder(bmp.data(), static_cast<uint32_t>(bmp.size()), true);
    ASSERT_NE(holder.GetDC(), nullptr);
    DibSurface surface(10, 6, kBlack);
    holder.Draw(surface.dc(), 0, 0);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    // Two rows of 10 plus 4 remaining pixels on each side make 28. A higher count would mean that
    // red or blue was replaced as well.
    EXPECT_EQ(surface.Count(face), 10 * 2 + 4 * 2);
    EXPECT_EQ(surface.Count(kGrey), 0);
    EXPECT_EQ(surface.Pixel(2, 2), kRed);
    EXPECT_EQ(surface.Pixel(7, 3), kBlue);
}

TEST(XBitmap, ShortJunkAndRefusedDataFail) {
    const Bytes bmp = MakeBmp(4, 4, 24, PictureOf(4, 4));
    const std::string icoFile = ReadFileBytes(TestExeFolder() + L"icons\\test32bpp.ico");
    const Bytes ico(icoFile.begin(), icoFile.end());
    ASSERT_FALSE(ico.empty());
    // A placeable metafile header followed by an empty metafile.
    const Bytes wmf = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 100, 0, 100, 0, 0xA0, 0x05, 0, 0, 0, 0, 0x57, 0x9A,
                       1, 0, 9, 0, 0, 3, 12, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0};
    const Bytes junk = {'j', 'u', 'n', 'k', ' ', 'd', 'a', 't', 'a', '!', '!', '!'};
    // Icons and metafiles are kinds that OleLoadPicture can read, so the class has to refuse them
    // itself. The three signature cases begin like a real picture and fail only on what follows.
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"7 bytes of a BMP", Bytes(bmp.begin(), bmp.begin() + 7)},
        {"junk", junk},
        {"icon", ico},
        {"metafile", wmf},
        {"GIF signature and junk", {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}},
        {"JPEG signature and junk", {0xFF, 0xD8, 0xFF, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}},
        {"PNG signature and junk", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 'j', 'u', 'n', 'k'}},
    };
    XBitmap original(MakeScreenBitmap(4, 4, PictureOf(4, 4)));
    for (const Case& c : cases) {
        XBitmap bitmap;
        // Each case starts with a picture in place, so a failed decode must also clear what was
        // there.
        bitmap.Assign(original);
        ASSERT_FALSE(bitmap.IsEmpty());
        EXPECT_FALSE(bitmap.FromPictureData(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()))) << c.name;
        EXPECT_TRUE(bitmap.IsEmpty()) << c.name;
        XBitmapDC holder(nullptr, 4, 4, true);
        EXPECT_FALSE(holder.FromPictureData(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), true)) << c.name;
        EXPECT_TRUE(holder.IsEmpty()) << c.name;
        // The holder had a context before the call; a failure must take that away along with the
        // bitmap.
        EXPECT_EQ(holder.GetDC(), nullptr) << c.name;
    }
    XBitmap bitmap;
    // A null pointer is refused even though the size claims 100 bytes.
    EXPECT_FALSE(bitmap.FromPictureData(nullptr, 100));
}

TEST(XBitmap, PictureSidesAreLimited) {
    // The largest side accepted is 16384, and 16385 is one too many. The 20000 cases apply the
    // limit to width and height in turn. The 3 x 2 case shows that data made the same way decodes,
    // so the refusals come from the size.
    struct Case {
        int width, height;
        bool decodes;
    } cases[] = {{20000, 2, false}, {2, 20000, false}, {16385, 1, false}, {16384, 1, true}, {3, 2, true}};
    for (const Case& c : cases) {
        const Bytes bmp = MakeCutBmp(c.width, c.height);
        XBitmap bitmap;
        EXPECT_EQ(bitmap.FromPictureData(bmp.data(), static_cast<uint32_t>(bmp.size())), c.decodes)
            << c.width << " x " << c.height;
        EXPECT_EQ(bitmap.IsEmpty(), !c.decodes);
        if (c.decodes) {
            EXPECT_EQ(bitmap.GetWidth(), c.width);
            EXPECT_EQ(bitmap.GetHeight(), c.height);
        }
    }
}

TEST(XBitmap, DataSizeIsLimited) {
    const Bytes gif = MakeGif(4, 2, {kRed, kBlue}, [](int x, int) { return x < 2 ? 0 : 1; });
    // A GIF ends at its own trailer, so the zeros that fill the buffer up to the limit do not
    // disturb the picture. Exactly MaxPictureBytes is accepted.
    Bytes big(XBitmap::MaxPictureBytes, 0);
    std::copy(gif.begin(), gif.end(), big.begin());
    XBitmap bitmap;
    EXPECT_TRUE(bitmap.FromPictureData(big.data(), static_cast<uint32_t>(big.size())));
    EXPECT_EQ(bitmap.GetWidth(), 4);
    // One byte more is refused although the picture at the front is unchanged, and the bitmap
    // decoded before is dropped.
    big.push_back(0);
    EXPECT_FALSE(bitmap.FromPictureData(big.data(), static_cast<uint32_t>(big.size())));
    EXPECT_TRUE(bitmap.IsEmpty());
}

class XBitmapFiles : public XFileFolderTest {};

TEST_F(XBitmapFiles, PictureFiles) {
    const Bytes bmp = MakeBmp(6, 4, 24, PictureOf(6, 4));
    const std::wstring path = Path(L"picture.bmp");
    ASSERT_TRUE(XFile::WriteAll(path.c_str(), bmp.data(), static_cast<uint32_t>(bmp.size())));
    XBitmap bitmap(path.c_str(), false);
    EXPECT_TRUE(ShowsPicture(bitmap.GetHandle(), 6, 4));
    XBitmapDC holder;
    EXPECT_TRUE(holder.FromPictureFile(path.c_str()));
    EXPECT_NE(holder.GetDC(), nullptr);

    // Missing, too short, and larger than the limit (a sparse file that begins with a picture).
    const std::wstring shortPath = Path(L"short.bmp");
    ASSERT_TRUE(XFile::WriteAll(shortPath.c_str(), bmp.data(), 7));
    const std::wstring bigPath = Path(L"big.bmp");
    {
        XFile big;
        ASSERT_TRUE(big.CreateAlways(bigPath.c_str()));
        ASSERT_TRUE(big.Write(bmp.data(), static_cast<uint32_t>(bmp.size())));
        // One byte over the limit. The picture at the front is intact, so only the size can be the
        // reason for refusing it.
        ASSERT_TRUE(big.SetSize(uint64_t(XBitmap::MaxPictureBytes) + 1));
    }
    // The last entry is a folder, which exists but cannot be read as a file.
    for (const std::wstring& bad : {Path(L"missing.bmp"), shortPath, bigPath, m_folder}) {
        EXPECT_FALSE(bitmap.FromPictureFile(bad.c_str())) << std::string(bad.begin(), bad.end());
        EXPECT_TRUE(bitmap.IsEmpty());
        EXPECT_FALSE(holder.FromPictureFile(bad.c_str(), true));
        EXPECT_TRUE(holder.IsEmpty());
    }
    EXPECT_FALSE(bitmap.FromPictureFile(nullptr));
}

// 96 DPI in the ordinary prefix, 120 and 144 in prefixes of their own.
TEST(XBitmap, DecodedSizeAtEveryDpi) {
    // OtherDpi gives 0 in the ordinary prefix, which stands for 96.
    const int dpi = OtherDpi() ? OtherDpi() : 96;
    ASSERT_EQ(ScreenDpi(), dpi) << "the prefix's LogPixels";
    // The decoder gives the picture's size in HIMETRIC; the bitmap has that size at the screen's DPI, which
    // for a bitmap picture is its own size in pixels.
    const Bytes bmp = MakeBmp(96, 48, 24, PictureOf(96, 48));
    XBitmap bitmap(bmp.data(), static_cast<uint32_t>(bmp.size()), false);
    ASSERT_FALSE(bitmap.IsEmpty());

    // CreateStreamOnHGlobal needs movable memory. Passing TRUE gives the block to the stream,
    // which frees it with its last reference, so the test does not free it.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bmp.size());
    memcpy(GlobalLock(memory), bmp.data(), bmp.size());
    GlobalUnlock(memory);
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(memory, TRUE, &stream), S_OK);
    IPicture* picture = nullptr;
    ASSERT_EQ(OleLoadPicture(stream, static_cast<LONG>(bmp.size()), FALSE, IID_IPicture,
                             reinterpret_cast<void**>(&picture)),
              S_OK);
    OLE_XSIZE_HIMETRIC width = 0;
    OLE_YSIZE_HIMETRIC height = 0;
    picture->get_Width(&width);
    picture->get_Height(&height);
    picture->Release();
    stream->Release();
    // HIMETRIC counts hundredths of a millimetre, 2540 to the inch. At 120 DPI 96 pixels give 96 *
    // 2540 / 120 = 2032, and 2032 * 120 / 2540 is 96 again. MulDiv rounds to the nearest, so 144
    // DPI comes back exactly too: 1693.33 becomes 1693, which gives 95.98 and thus 96.
    EXPECT_EQ(width, MulDiv(96, 2540, dpi));
    EXPECT_EQ(height, MulDiv(48, 2540, dpi));
    EXPECT_EQ(bitmap.GetWidth(), MulDiv(width, dpi, 2540));
    EXPECT_EQ(bitmap.GetHeight(), MulDiv(height, dpi, 2540));
    EXPECT_TRUE(ShowsPicture(bitmap.GetHandle(), 96, 48));
    // The transparent way and a JPEG likewise.
    const Bytes jpeg = EncodeJpeg(40, 24, PictureOf(40, 24));
    XBitmapDC transparent(jpeg.data(), static_cast<uint32_t>(jpeg.size()), true);
    EXPECT_EQ(transparent.GetWidth(), 40);
    EXPECT_EQ(transparent.GetHeight(), 24);
}

TEST(XBitmap, DecodesLeakNothing) {
    const Bytes bmp = MakeBmp(8, 8, 24, PictureOf(8, 8));
    const Bytes gif = MakeGif(8, 8, {kGreen, kRed, kBlue}, [](int x, int) { return x < 4 ? 1 : 2; });
    const Bytes huge = MakeCutBmp(20000, 2);
    const Bytes junk = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4};
    // The result says whether every step went as expected, so a run in which the decodes failed
    // early cannot pass as free of leaks.
    EXPECT_TRUE(RunsWithoutGdiLeak(
        [&] {
            // One holder decodes twice, so the bitmap and context replaced by the second decode
            // are counted too.
            XBitmapDC holder;
            const bool decoded = holder.FromPictureData(bmp.data(), static_cast<uint32_t>(bmp.size()), true) &&
                                 holder.FromPictureData(gif.data(), static_cast<uint32_t>(gif.size()), false);
            XBitmap refused;
            return decoded && !refused.FromPictureData(huge.data(), static_cast<uint32_t>(huge.size())) &&
                   !refused.FromPictureData(junk.data(), static_cast<uint32_t>(junk.size()), true);
        },
        100));
}

TEST(XBitmap, DecodesThatFailMidwayLeakNothing) {
    // With only a few GDI handles free, the transparent decode fails at one step after another; whatever
    // it made is gone again once the holder is released.
    const Bytes bmp = MakeBmp(8, 8, 24, PictureOf(8, 8));
    auto decode = [&] {
        XBitmap bitmap;
        return bitmap.FromPictureData(bmp.data(), static_cast<uint32_t>(bmp.size()), true);
    };
    // Besides proving that the data decodes, this creates whatever is made once on first use
    // before any handles are counted.
    ASSERT_TRUE(decode());
    int failed = 0;
    int decoded = 0;
    for (int spare = 0; spare <= 12; ++spare) {
        // Lives for one round and leaves only the given number of handles free; the count is taken
        // after it has filled the table.
        GdiTableFiller filler(spare);
        const int before = GdiTableFiller::CountFree();
        (decode() ? decoded : failed)++;
        EXPECT_EQ(GdiTableFiller::CountFree(), before) << spare << " free";
    }
    // Both outcomes must occur, or the range from 0 to 12 would have missed the failing steps or
    // the point from which the decode succeeds.
    EXPECT_GT(failed, 0);
    EXPECT_GT(decoded, 0);
}

// ---------------------------------------------------------------------------------------------------------
// Fitting and scaling

TEST(XBitmap, FitIntoTouchesTheBox) {
    struct Case {
        // The tighter side decides. 400 x 200 into 100 x 100 becomes 100 wide and 200 * 100 / 400
        // = 50 high; 3 x 7 into 61 x 61 is bound by its height, and 3 * 61 / 7 = 26.1 gives 26.
        // Small pictures grow as well, as 50 x 20 does. For 1000 x 1 the height would be 0.1, so a
        // side never drops below 1 there.
        int width, height, boxWidth, boxHeight, fittedWidth, fittedHeight;
    } cases[] = {
        {400, 200, 100, 100, 100, 50}, {50, 20, 100, 100, 100, 40}, {7, 7, 61, 61, 61, 61},
        {3, 7, 61, 61, 26, 61},        {200, 100, 50, 80, 50, 25},  {100, 200, 80, 50, 25, 50},
        {1000, 1, 100, 100, 100, 1},   {30, 20, 30, 20, 30, 20},
    };
    for (const Case& c : cases) {
        XBitmap bitmap(MakeScreenBitmap(c.width, c.height, PictureOf(c.width, c.height)));
        bitmap.FitInto(c.boxWidth, c.boxHeight);
        EXPECT_EQ(bitmap.GetWidth(), c.fittedWidth) << c.width << " x " << c.height << " into " << c.boxWidth;
        EXPECT_EQ(bitmap.GetHeight(), c.fittedHeight) << c.width << " x " << c.height << " into " << c.boxWidth;
    }
    // The picture stretches with it; an exact fit keeps the bitmap.
    XBitmap bitmap(MakeScreenBitmap(8, 4, PictureOf(8, 4)));
    // 8 x 4 is limited by the width: a factor of 5 gives 40 x 20.
    bitmap.FitInto(40, 40);
    EXPECT_TRUE(ShowsPicture(bitmap.GetHandle(), 40, 20));
    HBITMAP held = bitmap.GetHandle();
    bitmap.FitInto(40, 20);
    EXPECT_EQ(bitmap.GetHandle(), held);
    // A box without an area is ignored and the bitmap is kept, in contrast to the failed copies,
    // which empty it.
    bitmap.FitInto(0, 10);
    EXPECT_EQ(bitmap.GetHandle(), held);
    XBitmap empty;
    empty.FitInto(10, 10);
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(XBitmap, FitIntoKeepsAHolderSelected) {
    XBitmapDC holder(MakeScreenBitmap(8, 4, PictureOf(8, 4)));
    HDC dc = holder.GetDC();
    ASSERT_NE(dc, nullptr);
    // Called through an XBitmap reference, so resizing must look after the selection even where
    // the caller does not know about the context.
    XBitmap& plain = holder;
    plain.FitInto(16, 16);
    EXPECT_EQ(holder.GetWidth(), 16);
    EXPECT_EQ(holder.GetHeight(), 8);
    // The context stays the same while the bitmap in it is resized, so a caller may keep the HDC
    // across the call.
    EXPECT_EQ(holder.GetDC(), dc);
    DibSurface surface(16, 8, kBlack);
    EXPECT_TRUE(holder.Draw(surface.dc(), 0, 0));
    EXPECT_EQ(surface.Pixel(2, 2), kGreen);
    EXPECT_EQ(surface.Pixel(13, 6), kBlue);
}

TEST(XBitmap, ScaleByARatio) {
    struct Case {
        // Each side becomes side * to / from, rounded down: 7 x 5 from 2 to 3 gives 10.5 and 7.5,
        // so 10 x 7. A from of 0 counts as 1, which doubles 10 x 6 for a to of 2.
        int width, height, from, to, scaledWidth, scaledHeight;
    } cases[] = {
        {10, 6, 100, 100, 10, 6}, {10, 6, 0, 2, 20, 12}, {10, 6, 1, 3, 30, 18}, {10, 10, 3, 1, 3, 3},
        {7, 5, 2, 3, 10, 7},      {49, 98, 49, 1, 1, 2},  {6, 4, 2, 1, 3, 2},
    };
    for (const Case& c : cases) {
        XBitmapDC holder(MakeScreenBitmap(c.width, c.height, PictureOf(c.width, c.height)));
        holder.Scale(c.from, c.to);
        EXPECT_EQ(holder.GetWidth(), c.scaledWidth) << c.from << " to " << c.to;
        EXPECT_EQ(holder.GetHeight(), c.scaledHeight) << c.from << " to " << c.to;
        // The scaled bitmap must be selected again, ready for drawing.
        EXPECT_NE(holder.GetDC(), nullptr);
    }
    XBitmapDC holder(MakeScreenBitmap(8, 4, PictureOf(8, 4)));
    holder.Scale(1, 4);
    DibSurface surface(32, 16, kBlack);
    EXPECT_TRUE(holder.Draw(surface.dc(), 0, 0));
    // Enlarged four times, (4,4) comes from source pixel (1,1) in the green quarter and (28,12)
    // from (7,3) in the blue half.
    EXPECT_EQ(surface.Pixel(4, 4), kGreen);
    EXPECT_EQ(surface.Pixel(28, 12), kBlue);
}

// ---------------------------------------------------------------------------------------------------------
// Drawing

TEST(XBitmap, DrawAndCopyFromContexts) {
    XBitmapDC holder(MakeScreenBitmap(8, 6, PictureOf(8, 6)));
    DibSurface surface(20, 20, kWhite);
    // Whole bitmap with -1 sizes, at an offset.
    EXPECT_TRUE(holder.Draw(surface.dc(), 2, 3));
    // The green quarter of 8 x 6 is 4 x 3 pixels.
    EXPECT_EQ(surface.Count(kGreen), 12);
    EXPECT_EQ(surface.Pixel(2, 3), kGreen);
    // The last pixel drawn is (2 + 7, 3 + 5); (10,9) lies just outside and must stay white.
    EXPECT_EQ(surface.Pixel(9, 8), kBlue);
    EXPECT_EQ(surface.Pixel(10, 9), kWhite);
    // A part from a source position.
    surface.Fill(kWhite);
    // Draws 2 x 2 pixels beginning at (6,4) of the bitmap, its blue lower right corner. The four
    // pixels that are not white must be exactly those.
    EXPECT_TRUE(holder.Draw(surface.dc(), 0, 0, 2, 2, 6, 4));
    EXPECT_EQ(surface.Count(kBlue), 4);
    EXPECT_EQ(surface.CountOther(kWhite), 4);
    // A raster operation.
    surface.Fill(kWhite);
    EXPECT_TRUE(holder.Draw(surface.dc(), 0, 0, -1, -1, 0, 0, NOTSRCCOPY));
    // The pixel is blue in the bitmap, and NOTSRCCOPY inverts each channel to yellow.
    EXPECT_EQ(surface.Pixel(7, 5), RGB(255, 255, 0));
    // Nothing without a destination or context.
    EXPECT_EQ(holder.Draw(nullptr, 0, 0), 0);
    XBitmapDC empty;
    EXPECT_EQ(empty.Draw(surface.dc(), 0, 0), 0);

    // Back the other way: from the surface into the holder.
    surface.Fill(kRed);
    // As in Draw, the last pair is a position in the holder, but here it is the target: the 2 x 2
    // block lands at (6,4), and (5,4) beside it stays blue.
    EXPECT_TRUE(holder.CopyFromDC(surface.dc(), 0, 0, 2, 2, 6, 4));
    DibSurface check(8, 6, kWhite);
    holder.Draw(check.dc(), 0, 0);
    EXPECT_EQ(check.Pixel(6, 4), kRed);
    EXPECT_EQ(check.Pixel(5, 4), kBlue);
    EXPECT_TRUE(holder.CopyFromDC(surface.dc(), 0, 0));
    holder.Draw(check.dc(), 0, 0);
    // Without sizes the whole holder is covered, 8 * 6 = 48 pixels.
    EXPECT_EQ(check.Count(kRed), 48);
    EXPECT_EQ(empty.CopyFromDC(surface.dc(), 0, 0), 0);
    EXPECT_EQ(holder.CopyFromDC(nullptr, 0, 0), 0);
}

TEST(XBitmap, MaskedAndStripDrawing) {
    // Image: red on black; mask: black where the image is, white elsewhere.
    auto image = [](int x, int) { return x < 3 ? kRed : kBlack; };
    auto mask = [](int x, int) { return x < 3 ? kBlack : kWhite; };
    XBitmapDC imageHolder(MakeScreenBitmap(6, 4, image));
    XBitmapDC maskHolder(MakeScreenBitmap(6, 4, mask));
    DibSurface surface(6, 4, kBlue);
    // Where the mask is white the blue of the surface stays, and where it is black the image's red
    // takes its place. The image has to be black outside its shape for this to work.
    EXPECT_TRUE(XBitmapDC::DrawMasked(surface.dc(), 0, 0, &maskHolder, &imageHolder));
    EXPECT_EQ(surface.Pixel(1, 1), kRed);
    EXPECT_EQ(surface.Pixel(4, 1), kBlue);
    EXPECT_EQ(XBitmapDC::DrawMasked(surface.dc(), 0, 0, nullptr, &imageHolder), 0);
    EXPECT_EQ(XBitmapDC::DrawMasked(surface.dc(), 0, 0, &maskHolder, nullptr), 0);

    // The same as one strip: image on the left, mask on the right.
    XBitmapDC strip(MakeScreenBitmap(12, 4, [&](int x, int y) { return x < 6 ? image(x, y) : mask(x - 6, y); }));
    DibSurface stripSurface(12, 4, kBlue);
    // Only the 6-pixel image part appears, at x = 1 to 6: red at 1 to 3, blue background at 4 to
    // 6.
    EXPECT_TRUE(strip.DrawStrip(stripSurface.dc(), 1, 0));
    EXPECT_EQ(stripSurface.Pixel(0, 1), kBlue);
    EXPECT_EQ(stripSurface.Pixel(2, 1), kRed);
    EXPECT_EQ(stripSurface.Pixel(5, 1), kBlue);
    // 3 columns of 4 rows; a larger count would mean that part of the strip was drawn more than
    // once.
    EXPECT_EQ(stripSurface.Count(kRed), 12);
}

TEST(XBitmap, StretchDrawAndFill) {
    XBitmapDC holder(MakeScreenBitmap(8, 4, PictureOf(8, 4)));
    XBitmapDC stretched;
    // The empty target gets a bitmap of the wanted size and a context of its own from the call.
    ASSERT_TRUE(holder.StretchDraw(stretched, 40, 20));
    EXPECT_EQ(stretched.GetWidth(), 40);
    EXPECT_EQ(stretched.GetHeight(), 20);
    EXPECT_TRUE(stretched.OwnsDC());
    // HALFTONE averages neighbouring pixels, so colours mix along the borders between the
    // quarters.
    EXPECT_EQ(GetStretchBltMode(stretched.GetDC()), HALFTONE);
    // Away from the quarters' edges, which the stretch blends.
    DibSurface surface(40, 20, kBlack);
    stretched.Draw(surface.dc(), 0, 0);
    EXPECT_EQ(surface.Pixel(4, 2), kGreen);
    EXPECT_EQ(surface.Pixel(4, 17), kRed);
    EXPECT_EQ(surface.Pixel(35, 15), kBlue);

    XBrush green(kGreen);
    holder.Fill(green);
    DibSurface filled(8, 4, kBlack);
    holder.Draw(filled.dc(), 0, 0);
    EXPECT_EQ(filled.Count(kGreen), 32);
    XBitmapDC empty;
    // Filling an empty holder has no context to paint into and must simply return.
    empty.Fill(green);
    EXPECT_FALSE(empty.StretchDraw(stretched, 4, 4));
}

// ---------------------------------------------------------------------------------------------------------

TEST(PictureFileExtension, NamesTheFormat) {
    // A format name decides first, and the number is used when the name is null. A name without a
    // special extension is put in lower case behind a dot, its space included, as with "JPEG XL".
    // With neither name nor number the result is empty, without a dot.
    struct Case {
        const char* format;
        uint32_t number;
        const wchar_t* extension;
    } cases[] = {
        {"JPEG", 1, L".jpg"},  {"PNG", 2, L".png"}, {"GIF", 3, L".gif"},   {"BMP", 4, L".bmp"},
        {"WebP", 5, L".webp"}, {"AVIF", 0, L".avif"}, {"JPEG XL", 0, L".jpeg xl"}, {nullptr, 1, L".jpg"},
        {nullptr, 0, L""},     {"", 0, L""},
    };
    for (const Case& c : cases) {
        XImageInfo info = {c.format, c.number, 10, 10, 24, 0};
        EXPECT_STREQ(PictureFileExtension(info), c.extension) << (c.format ? c.format : "(none)");
    }
}
