// Icons from the test resource DLL, from files and from handles; ownership; .ico bytes per depth, read back
// with LoadImageW and drawn into DIB sections.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/dibsurface.h"
#include "tests/common/gdileak.h"
#include "tests/common/testpaths.h"
#include "tests/common/xfile_fixture.h"
#include "tests/plugins/testicons.h"
#include "xtoolkit/xfile.h"
#include "xwindow/icon.h"

namespace {

// These tests drive XIcon through its ways of getting an icon (resource, file, raw handle,
// bitmaps, copy, move) and then check the holder, the pixels it draws and the .ico bytes it saves.
// Most cases load from the module cached by IconModule and end in ShowsTestPicture, which draws
// onto a surface filled with this background and probes single pixels, so transparency shows up as
// the background colour. The save tests recompute the expected sizes with Stride and read header
// fields with U16 and U32, then load the result again. The leak tests at the end repeat the same
// operations inside RunsWithoutGdiLeak.
const COLORREF kBackground = RGB(10, 200, 30);

// The function-local static loads the DLL on the first call and keeps the handle for the rest of
// the run. A failed load is kept as well: later calls return the same null without trying again.
HMODULE IconModule() {
    static HMODULE module = LoadLibraryW((TestExeFolder() + L"testicons.dll").c_str());
    return module;
}

std::wstring IconFile(const wchar_t* name) {
    return TestExeFolder() + L"icons\\" + name;
}

// Each channel may be off by up to 39, which leaves room for colours rounded by lower depths: 200
// matches 239 but not 240. The channels are promoted to int before the subtraction, so a negative
// difference reaches abs intact.
bool Near(COLORREF a, COLORREF b) {
    return std::abs(GetRValue(a) - GetRValue(b)) < 40 && std::abs(GetGValue(a) - GetGValue(b)) < 40 &&
           std::abs(GetBValue(a) - GetBValue(b)) < 40;
}

::testing::AssertionResult IsValidIcon(HICON icon) {
    ICONINFO info = {};
    if (!icon || !GetIconInfo(icon, &info))
        return ::testing::AssertionFailure() << "no icon";
    // GetIconInfo creates new bitmaps that the caller must delete, or every check would leak GDI
    // objects. The colour bitmap is null for a monochrome icon, hence the test before its
    // deletion.
    DeleteObject(info.hbmMask);
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    return ::testing::AssertionSuccess();
}

// Draws the icon over the background and checks the picture of testicons.h at the given size: the
// transparent top-left square, the left half and the right half.
::testing::AssertionResult ShowsTestPicture(const XIcon& icon, int size, COLORREF left, COLORREF right) {
    // The surface is 8 pixels larger than the icon so that the "outside" probe has somewhere to
    // land. For size 16 it reads (18,18) on a 24-pixel surface, which catches an icon drawn larger
    // than it should be.
    DibSurface surface(size + 8, size + 8, kBackground);
    icon.Draw(surface.dc(), 0, 0);
    struct Probe {
        int x, y;
        COLORREF expected;
        const char* what;
    } probes[] = {
        {1, 1, kBackground, "transparent corner"},
        {1, size - 2, left, "left half"},
        {size - 2, size - 2, right, "right half"},
        {size - 2, 1, right, "right half, top"},
        {size + 2, size + 2, kBackground, "outside"},
    };
    for (const Probe& p : probes) {
        COLORREF got = surface.Pixel(p.x, p.y);
        if (!Near(got, p.expected))
            return ::testing::AssertionFailure() << p.what << " at " << p.x << "," << p.y << " is " << std::hex
                                                 << got << " instead of " << p.expected;
    }
    return ::testing::AssertionSuccess();
}

// Assembles the value byte by byte, low byte first, as .ico files store it, so p needs no
// alignment.
uint32_t U16(const uint8_t* p) {
    return p[0] | (p[1] << 8);
}

// U16 returns uint32_t, so the upper half is shifted as an unsigned value and cannot overflow a
// signed int.
uint32_t U32(const uint8_t* p) {
    return U16(p) | (U16(p + 2) << 16);
}

// Bytes in one DIB row, rounded up to a multiple of four. A 16-pixel row at 4 bits is 64 bits, (64
// + 31) / 32 = 2 words, so 8 bytes; at 1 bit its 16 bits still take 4 bytes.
uint32_t Stride(int width, int depth) {
    return static_cast<uint32_t>((width * depth + 31) / 32 * 4);
}

}  // namespace

// Tests that build paths with Path() need this fixture; the others use plain TEST.
class XIconFiles : public XFileFolderTest {};

TEST(XIcon, ResourcesInEverySizeAndDepth) {
    ASSERT_NE(IconModule(), nullptr);
    struct Case {
        UINT id;
        int size;
    } cases[] = {
        {IDI_TEST_32BPP, 16}, {IDI_TEST_32BPP, 32}, {IDI_TEST_32BPP, 48}, {IDI_TEST_8BPP, 16},
        {IDI_TEST_8BPP, 32},  {IDI_TEST_8BPP, 48},  {IDI_TEST_4BPP, 16},  {IDI_TEST_4BPP, 32},
        {IDI_TEST_4BPP, 48},
    };
    for (const Case& c : cases) {
        XIcon icon(c.id, c.size, c.size, IconModule());
        ASSERT_FALSE(icon.IsEmpty()) << c.id << " at " << c.size;
        EXPECT_EQ(icon.GetWidth(), c.size) << c.id;
        EXPECT_EQ(icon.GetHeight(), c.size) << c.id;
        // RightColor takes the size of the stored image, so the expected colour also depends on
        // which image of the group was loaded, not only on the final dimensions.
        EXPECT_TRUE(ShowsTestPicture(icon, c.size, testicons::kLeft, testicons::RightColor(c.size)))
            << c.id << " at " << c.size;
    }
}

TEST(XIcon, LargerImageIsScaledDown) {
    for (int size : {16, 32}) {
        XIcon icon;
        ASSERT_TRUE(icon.LoadResource(IDI_TEST_BIG24, size, size, IconModule()));
        // The measured width is the requested size, not that of the source image.
        EXPECT_EQ(icon.GetWidth(), size);
        // The only image is the 48-pixel one.
        EXPECT_TRUE(ShowsTestPicture(icon, size, testicons::kLeft, testicons::RightColor(48))) << size;
    }
}

TEST(XIcon, MonochromeIconDrawsButMeasuresZero) {
    XIcon icon(IDI_TEST_MONO, 32, 32, IconModule());
    ASSERT_FALSE(icon.IsEmpty());
    ICONINFO info;
    // With both flags false the mask is handed out and has to be deleted below. The colour bitmap
    // is null here because a monochrome icon has none.
    icon.GetInfo(info, false, false);
    EXPECT_EQ(info.hbmColor, nullptr);
    ASSERT_NE(info.hbmMask, nullptr);
    BITMAP mask = {};
    GetObjectW(info.hbmMask, sizeof mask, &mask);
    // Without a colour bitmap the mask holds two 32-row halves, the AND mask above the XOR image,
    // which makes 64 rows.
    EXPECT_EQ(mask.bmHeight, 64);
    DeleteObject(info.hbmMask);
    EXPECT_EQ(icon.GetWidth(), 0);
    EXPECT_EQ(icon.GetHeight(), 0);
    EXPECT_TRUE(ShowsTestPicture(icon, 32, RGB(0, 0, 0), RGB(255, 255, 255)));
    // Nothing to save without a colour image; the directory already written stays.
    XMemFile bytes;
    EXPECT_FALSE(icon.SaveIco(bytes, 32));
    EXPECT_EQ(bytes.GetLength(), 6u);
}

TEST(XIcon, MissingResourcesLeaveTheHolderEmpty) {
    // Starting with a loaded icon shows that a failed load also drops the previous one instead of
    // keeping it.
    XIcon icon(IDI_TEST_32BPP, 32, 32, IconModule());
    ASSERT_FALSE(icon.IsEmpty());
    // The test program has no icons of its own.
    EXPECT_FALSE(icon.LoadResource(IDI_TEST_32BPP, 32, 32));
    EXPECT_TRUE(icon.IsEmpty());
    EXPECT_FALSE(icon.LoadResource(999, 32, 32, IconModule()));
    EXPECT_TRUE(icon.IsEmpty());
    EXPECT_EQ(icon.GetWidth(), 0);
    // Only the low 16 bits name the resource.
    EXPECT_TRUE(icon.LoadResource(0x10000 | IDI_TEST_4BPP, 16, 16, IconModule()));
}

// The extension picks the loader: .dll and .exe in any letter case are opened as modules, anything
// else as an icon file. That is why a renamed .ico loads as icon.bin while a DLL named .ico fails.
TEST_F(XIconFiles, FilesByExtension) {
    const std::wstring dll = TestExeFolder() + L"testicons.dll";
    ASSERT_TRUE(CopyFileW(dll.c_str(), Path(L"UPPER.DLL").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(dll.c_str(), Path(L"module.Exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(dll.c_str(), Path(L"module-named.ico").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(IconFile(L"test8bpp.ico").c_str(), Path(L"icon.bin").c_str(), FALSE));
    ASSERT_TRUE(XFile::WriteAll(Path(L"text.dll").c_str(), "not a module", 12));
    const int system = GetSystemMetrics(SM_CXICON);
    struct Case {
        std::wstring path;
        int size;  // 0: no icon
    } cases[] = {
        {dll, system},
        {Path(L"UPPER.DLL"), system},
        {Path(L"module.Exe"), system},
        {IconFile(L"test32bpp.ico"), 16},
        {IconFile(L"test4bpp.ico"), 48},
        {Path(L"icon.bin"), 32},
        // A module is no icon file, and a text file no module.
        {Path(L"module-named.ico"), 0},
        {Path(L"text.dll"), 0},
        {Path(L"missing.dll"), 0},
        {Path(L"missing.ico"), 0},
        {L"", 0},
    };
    for (const Case& c : cases) {
        // Each case begins with a valid icon, so the zero width expected of the failing cases
        // proves that LoadFile emptied the holder.
        XIcon icon(IconFile(L"test32bpp.ico").c_str(), 32, 32);
        ASSERT_FALSE(icon.IsEmpty());
        // Size 0 only marks an expected failure; the request itself then uses 32, so the load
        // fails because of the path and not because of the size.
        EXPECT_EQ(icon.LoadFile(c.path.c_str(), c.size ? c.size : 32, c.size ? c.size : 32), c.size != 0);
        EXPECT_EQ(icon.GetWidth(), c.size) << std::string(c.path.begin(), c.path.end());
        if (c.size) {
            EXPECT_TRUE(ShowsTestPicture(icon, c.size, testicons::kLeft, testicons::RightColor(c.size)));
        }
    }
}

TEST(XIcon, TakenHandlesAreDuplicatedAndStayTheCallers) {
    // Loaded without LR_SHARED, so this handle belongs to the test, which must destroy it itself.
    HICON given = static_cast<HICON>(LoadImageW(IconModule(), MAKEINTRESOURCEW(IDI_TEST_32BPP), IMAGE_ICON, 32,
                                                32, 0));
    ASSERT_TRUE(IsValidIcon(given));
    {
        XIcon icon(given);
        ASSERT_FALSE(icon.IsEmpty());
        EXPECT_NE(icon.GetHandle(), given);
        XIcon assigned;
        assigned.Assign(given);
        EXPECT_NE(assigned.GetHandle(), given);
        EXPECT_NE(assigned.GetHandle(), icon.GetHandle());
        EXPECT_TRUE(ShowsTestPicture(assigned, 32, testicons::kLeft, testicons::RightColor(32)));
    }
    // The caller can still draw its handle and destroys it itself.
    XIcon again(given);
    DibSurface surface(40, 40, kBackground);
    // Both holders in the block above are gone by now. Had either adopted the handle instead of
    // duplicating it, its destructor would have destroyed it and this draw would fail.
    EXPECT_TRUE(DrawIconEx(surface.dc(), 0, 0, given, 0, 0, 0, nullptr, DI_NORMAL));
    EXPECT_TRUE(DestroyIcon(given));
    // The holder's copy outlives it.
    EXPECT_TRUE(IsValidIcon(again.GetHandle()));
    EXPECT_TRUE(ShowsTestPicture(again, 32, testicons::kLeft, testicons::RightColor(32)));

    // The cast selects the overload that takes an icon handle. A null handle gives an empty
    // holder, and assigning one to a full holder empties it.
    XIcon none(static_cast<HICON>(nullptr));
    EXPECT_TRUE(none.IsEmpty());
    again.Assign(static_cast<HICON>(nullptr));
    EXPECT_TRUE(again.IsEmpty());
}

TEST(XIcon, CopiesAssignmentsAndMoves) {
    XIcon original(IDI_TEST_8BPP, 32, 32, IconModule());
    HICON first = original.GetHandle();
    ASSERT_TRUE(IsValidIcon(first));

    // Assigning the held handle keeps a working icon.
    original.Assign(original.GetHandle());
    EXPECT_TRUE(IsValidIcon(original.GetHandle()));
    // Self-assignment has to leave a drawable icon; releasing the old handle before duplicating it
    // would copy a dead one.
    original = original;
    EXPECT_TRUE(ShowsTestPicture(original, 32, testicons::kLeft, testicons::RightColor(32)));

    XIcon copy(original);
    EXPECT_NE(copy.GetHandle(), original.GetHandle());
    XIcon assigned;
    assigned = copy;
    EXPECT_NE(assigned.GetHandle(), copy.GetHandle());
    XIcon other;
    other.Assign(assigned);
    EXPECT_NE(other.GetHandle(), assigned.GetHandle());

    // A move passes on the very same handle and empties its source, whereas the copies above each
    // got a handle of their own.
    HICON moving = copy.GetHandle();
    XIcon moved(std::move(copy));
    EXPECT_EQ(moved.GetHandle(), moving);
    EXPECT_TRUE(copy.IsEmpty());
    assigned = std::move(moved);
    EXPECT_EQ(assigned.GetHandle(), moving);
    EXPECT_TRUE(ShowsTestPicture(assigned, 32, testicons::kLeft, testicons::RightColor(32)));

    HICON held = other.GetHandle();
    other.Destroy();
    EXPECT_TRUE(other.IsEmpty());
    // The raw value kept in held no longer names an icon, so Destroy released the object and did
    // not just clear the member. The second Destroy below runs on an empty holder and must do
    // nothing.
    EXPECT_FALSE(IsValidIcon(held));
    other.Destroy();
    XIcon empty;
    EXPECT_EQ(empty.GetWidth(), 0);
    ICONINFO info;
    // The filler bytes make sure that GetInfo itself clears the structure for an empty holder;
    // leftover zeros on the stack could otherwise pass the checks.
    memset(&info, 0xAB, sizeof info);
    empty.GetInfo(info, true, true);
    EXPECT_EQ(info.hbmColor, nullptr);
    EXPECT_EQ(info.hbmMask, nullptr);
    EXPECT_EQ(info.fIcon, FALSE);
}

TEST(XIcon, CreateIndirectLeavesTheBitmapsToTheCaller) {
    HDC screen = GetDC(nullptr);
    // Made from the screen DC because a bitmap compatible with a fresh memory DC would be
    // monochrome. Unequal sides expose a swap of width and height.
    HBITMAP color = CreateCompatibleBitmap(screen, 20, 10);
    HBITMAP mask = CreateBitmap(20, 10, 1, 1, nullptr);
    ReleaseDC(nullptr, screen);
    {
        // Serves only as a memory DC to paint both bitmaps in; its own 1x1 picture is not used.
        DibSurface paint(1, 1);
        HGDIOBJ previous = SelectObject(paint.dc(), color);
        RECT all = {0, 0, 20, 10};
        HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
        FillRect(paint.dc(), &all, blue);
        DeleteObject(blue);
        SelectObject(paint.dc(), mask);
        // Zero bits in the mask mean opaque, so the whole blue rectangle is drawn.
        PatBlt(paint.dc(), 0, 0, 20, 10, BLACKNESS);
        // Puts the original bitmap back, since a bitmap still selected into a DC cannot be
        // deleted.
        SelectObject(paint.dc(), previous);
    }
    XIcon icon;
    HICON made = icon.CreateIndirect(mask, color);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made, icon.GetHandle());
    EXPECT_EQ(icon.GetWidth(), 20);
    EXPECT_EQ(icon.GetHeight(), 10);
    DibSurface surface(30, 20, kBackground);
    icon.Draw(surface.dc(), 2, 2);
    EXPECT_EQ(surface.Pixel(5, 5), RGB(0, 0, 255));
    // Drawn at (2,2), the icon ends before x = 22 and y = 12, so (25,15) must keep the background.
    EXPECT_EQ(surface.Pixel(25, 15), kBackground);
    ICONINFO info;
    // The second flag set to true keeps the colour bitmap back, so only the mask is returned and
    // needs deleting.
    icon.GetInfo(info, false, true);
    EXPECT_EQ(info.hbmColor, nullptr);
    EXPECT_EQ(GetObjectType(info.hbmMask), static_cast<DWORD>(OBJ_BITMAP));
    DeleteObject(info.hbmMask);
    icon.Destroy();
    // The icon works on its own copies of the bitmaps, so destroying it leaves these two alive for
    // the caller to delete.
    EXPECT_EQ(GetObjectType(color), static_cast<DWORD>(OBJ_BITMAP));
    EXPECT_EQ(GetObjectType(mask), static_cast<DWORD>(OBJ_BITMAP));
    DeleteObject(color);
    DeleteObject(mask);
}

TEST_F(XIconFiles, SavedIcoBytesPerDepthReadBackAndDrawn) {
    XIcon icon(IDI_TEST_32BPP, 32, 32, IconModule());
    ASSERT_FALSE(icon.IsEmpty());
    struct Case {
        int depth;
        // Four bytes per palette entry: 256 entries at 8 bits, 16 at 4 bits and 2 at 1 bit. The
        // higher depths store no table.
        uint32_t table;  // colour-table bytes
        bool colours;    // red and blue survive
    } cases[] = {
        {32, 0, true}, {24, 0, true}, {16, 0, true}, {8, 1024, true}, {4, 64, true}, {1, 8, false},
    };
    for (const Case& c : cases) {
        XMemFile bytes;
        // Five bytes in front show that SaveIco writes from the current position and leaves
        // earlier content alone. Offsets inside the icon still count from its own start, so p
        // skips these bytes.
        ASSERT_TRUE(bytes.Write("12345", 5));
        ASSERT_TRUE(icon.SaveIco(bytes, c.depth)) << c.depth;
        const uint32_t colorBytes = Stride(32, c.depth) * 32;
        const uint32_t maskBytes = 4 * 32;
        const uint32_t header = 40 + c.table;
        // At 8 bits this is 5 + 22 + (40 + 1024) + 1024 + 128 = 2243 bytes.
        ASSERT_EQ(bytes.GetLength(), 5 + 22 + header + colorBytes + maskBytes) << c.depth;
        const uint8_t* p = bytes.GetData() + 5;
        EXPECT_EQ(memcmp(bytes.GetData(), "12345", 5), 0);
        EXPECT_EQ(U16(p), 0u);
        EXPECT_EQ(U16(p + 2), 1u);
        EXPECT_EQ(U16(p + 4), 1u);
        EXPECT_EQ(p[6], 32);
        EXPECT_EQ(p[7], 32);
        // The colour-count byte is filled in only for 4 bits; 8 bits and even 1 bit store 0 here.
        EXPECT_EQ(p[8], c.depth == 4 ? 16 : 0) << c.depth;
        EXPECT_EQ(p[9], 0);
        // The directory entry stores 0 planes, while the bitmap header further down stores 1.
        EXPECT_EQ(U16(p + 10), 0u);
        EXPECT_EQ(U16(p + 12), static_cast<uint32_t>(c.depth));
        EXPECT_EQ(U32(p + 14), header + colorBytes + maskBytes);
        // The image data follows the 6-byte directory and its single 16-byte entry.
        EXPECT_EQ(U32(p + 18), 22u);
        const uint8_t* h = p + 22;
        EXPECT_EQ(U32(h), 40u);
        EXPECT_EQ(U32(h + 4), 32u);
        // The header height covers the colour rows and the mask rows together, so it is twice the
        // 32 pixels of the icon.
        EXPECT_EQ(U32(h + 8), 64u);
        EXPECT_EQ(U16(h + 12), 1u);
        EXPECT_EQ(U16(h + 14), static_cast<uint32_t>(c.depth));
        EXPECT_EQ(U32(h + 16), 0u);
        EXPECT_EQ(U32(h + 20), colorBytes + maskBytes);
        if (c.depth == 32) {
            // A fixed total that does not rely on Stride: 22 + 40 + 4096 + 128.
            EXPECT_EQ(bytes.GetLength() - 5, 4286u);
        }

        const std::wstring path = Path(L"saved" + std::to_wstring(c.depth) + L".ico");
        ASSERT_TRUE(XFile::WriteAll(path.c_str(), p, bytes.GetLength() - 5));
        XIcon back(path.c_str(), 32, 32);
        ASSERT_FALSE(back.IsEmpty()) << c.depth;
        // A black-and-white image loads as a monochrome icon.
        EXPECT_EQ(back.GetWidth(), c.depth == 1 ? 0 : 32) << c.depth;
        if (c.colours) {
            EXPECT_TRUE(ShowsTestPicture(back, 32, testicons::kLeft, testicons::RightColor(32))) << c.depth;
        }
        DibSurface surface(40, 40, kBackground);
        back.Draw(surface.dc(), 0, 0);
        // Checked at every depth, including 1 bit where the colours are lost: the corner stays
        // transparent and the body is still painted.
        EXPECT_EQ(surface.Pixel(1, 1), kBackground) << c.depth;
        EXPECT_NE(surface.Pixel(20, 20), kBackground) << c.depth;
    }
}

TEST(XIcon, SaveIcoRefusals) {
    XIcon empty;
    XMemFile bytes;
    EXPECT_FALSE(empty.SaveIco(bytes, 32));
    EXPECT_EQ(bytes.GetLength(), 0u);
    XIcon icon(IDI_TEST_4BPP, 16, 16, IconModule());
    // An unsupported depth is refused before anything is written, unlike the monochrome case,
    // which leaves 6 bytes behind. The file is therefore still empty for the save that follows.
    for (int depth : {0, 2, 12, 33, -1}) {
        EXPECT_FALSE(icon.SaveIco(bytes, depth)) << depth;
        EXPECT_EQ(bytes.GetLength(), 0u);
    }
    // A 16-pixel icon of its own depth.
    ASSERT_TRUE(icon.SaveIco(bytes, 4));
    // Adds up to 318 bytes; the 16 mask bits of a row are padded to 4 bytes.
    EXPECT_EQ(bytes.GetLength(), 22u + 40 + 64 + 8 * 16 + 4 * 16);
}

TEST_F(XIconFiles, WriteIcoOverwritesTheStartAndKeepsALongerTail) {
    XIcon icon(IDI_TEST_32BPP, 32, 32, IconModule());
    XMemFile bytes;
    ASSERT_TRUE(icon.SaveIco(bytes, 32));
    const std::string ico(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetLength());

    const std::wstring fresh = Path(L"fresh.ico");
    ASSERT_TRUE(icon.WriteIco(fresh.c_str(), 32));
    EXPECT_EQ(ReadFileBytes(fresh), ico);

    const std::wstring longer = Path(L"longer.ico");
    // Must be longer than the 4286-byte icon, so that 1714 old bytes remain to be compared.
    const std::string old(6000, 'z');
    ASSERT_TRUE(XFile::WriteAll(longer.c_str(), old.data(), static_cast<uint32_t>(old.size())));
    ASSERT_TRUE(icon.WriteIco(longer.c_str(), 32));
    const std::string now = ReadFileBytes(longer);
    ASSERT_EQ(now.size(), old.size());
    EXPECT_EQ(now.substr(0, ico.size()), ico);
    EXPECT_EQ(now.substr(ico.size()), old.substr(ico.size()));
    // The icon still loads from the longer file.
    XIcon back(longer.c_str(), 32, 32);
    EXPECT_TRUE(ShowsTestPicture(back, 32, testicons::kLeft, testicons::RightColor(32)));

    EXPECT_FALSE(icon.WriteIco(Path(L"no-folder\\x.ico").c_str(), 32));
    EXPECT_FALSE(XIcon().WriteIco(Path(L"empty.ico").c_str(), 32));
    // A refused write for an empty holder must leave no file behind.
    EXPECT_EQ(GetFileAttributesW(Path(L"empty.ico").c_str()), INVALID_FILE_ATTRIBUTES);
}

// Each leak check repeats its operation a thousand times; icons cost about a millisecond each under Wine.
TEST(XIconLeak, LoadingResources) {
    // The lambda returns whether its own work succeeded, so a load that fails every time cannot
    // pass as free of leaks.
    EXPECT_TRUE(RunsWithoutGdiLeak([&] {
        XIcon scaled(IDI_TEST_32BPP, 48, 48, IconModule());
        return scaled.GetWidth() == 48;
    }));
}

TEST(XIconLeak, LoadingFilesAndModules) {
    const std::wstring file = IconFile(L"test8bpp.ico");
    const std::wstring dll = TestExeFolder() + L"testicons.dll";
    EXPECT_TRUE(RunsWithoutGdiLeak([&] {
        XIcon fromFile(file.c_str(), 32, 32);
        XIcon fromModule(dll.c_str(), 32, 32);
        return !fromFile.IsEmpty() && !fromModule.IsEmpty();
    }));
}

TEST(XIconLeak, CopyingAssigningDrawingAndMeasuring) {
    // The source and the surface live outside the lambda, so only the objects made in each round
    // can add to the count.
    XIcon source(IDI_TEST_4BPP, 32, 32, IconModule());
    DibSurface surface(40, 40);
    EXPECT_TRUE(RunsWithoutGdiLeak([&] {
        XIcon copy(source);
        copy.Assign(copy.GetHandle());
        copy.Draw(surface.dc(), 0, 0);
        ICONINFO info;
        // With both flags true no bitmaps are handed out, so there is nothing to delete here.
        copy.GetInfo(info, true, true);
        return copy.GetHeight() == 32;
    }));
}

TEST(XIconLeak, SavingIco) {
    XIcon source(IDI_TEST_32BPP, 32, 32, IconModule());
    XIcon mono(IDI_TEST_MONO, 32, 32, IconModule());
    EXPECT_TRUE(RunsWithoutGdiLeak([&] {
        XMemFile bytes;
        // The refused save runs in every round too, so GDI objects taken before the failure must
        // be released as well.
        XMemFile refused;
        return source.SaveIco(bytes, 8) && bytes.GetLength() == 22 + 40 + 1024 + 1024 + 128 &&
               !mono.SaveIco(refused, 8);
    }));
}
