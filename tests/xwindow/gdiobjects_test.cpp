// GDI object holders: brushes, pens, fonts and device contexts, painted into DIB sections and read back.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/dibsurface.h"
#include "tests/common/gdileak.h"
#include "xwindow/gdiobjects.h"

namespace {

const COLORREF kWhite = RGB(255, 255, 255);
const COLORREF kBlack = RGB(0, 0, 0);
const COLORREF kGreen = RGB(0, 255, 0);

// GDI reports type 0 for a handle that no longer refers to an object, so one check serves the
// brushes, pens, fonts and memory contexts below.
bool IsGone(HGDIOBJ object) {
    return GetObjectType(object) == 0;
}

// Height of "Ay" and width of a text in a font, measured directly.
SIZE Extent(HFONT font, const wchar_t* text) {
    // The measuring happens in a fresh screen-compatible memory context, so expected sizes come
    // from GDI itself and not from the XFont methods under test. A font, unlike a bitmap, may be
    // selected into several contexts at once, so this also works while an XFont holds the font
    // selected elsewhere.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, font);
    // Starts at zero, so a failed measurement yields 0, which the tests that assert a positive
    // size then catch.
    SIZE size = {};
    GetTextExtentPoint32W(dc, text, static_cast<int>(wcslen(text)), &size);
    // The font has to leave the context before the context is deleted. The caller still owns it.
    SelectObject(dc, previous);
    DeleteDC(dc);
    return size;
}

int AyHeight(HFONT font) {
    // The height GDI returns belongs to the font and does not depend on the letters, so this value
    // also serves as the expected line height for texts such as "___".
    return Extent(font, L"Ay").cy;
}

// Rows of the surface with any pixel other than the colour.
bool RowsClear(const DibSurface& surface, int top, int bottom, COLORREF color) {
    // The band spans the full width of the surface. True means that no pixel in it differs from
    // the colour, so text anywhere in these rows gives false.
    RECT band = {0, top, surface.width(), bottom};
    return surface.CountOther(color, &band) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// XBrush

TEST(XBrush, NullColorTakesTheStockNullBrushAndFillsNothing) {
    DibSurface surface(20, 20, kWhite);
    XBrush brush(XBrush::NullColor);
    EXPECT_EQ(brush.GetHandle(), GetStockObject(NULL_BRUSH));
    RECT all = {0, 0, 20, 20};
    // A null brush paints nothing, so the 20 x 20 = 400 white pixels must be untouched.
    FillRect(surface.dc(), &all, brush.GetHandle());
    EXPECT_EQ(surface.Count(kWhite), 400);
    brush.Release();
    // The stock object is still there after the release.
    EXPECT_EQ(GetObjectType(GetStockObject(NULL_BRUSH)), static_cast<DWORD>(OBJ_BRUSH));
}

TEST(XBrush, FillsInTheGivenColourWithChannelsInOrder) {
    // The fourth colour has three different channels, so any swap shows: as a COLORREF it is
    // 0x00563412, and with red and blue exchanged it would read back as 0x00123456.
    const COLORREF colors[] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(0x12, 0x34, 0x56), kBlack};
    DibSurface surface(8, 8, kWhite);
    for (COLORREF color : colors) {
        XBrush brush(color);
        ASSERT_NE(brush.GetHandle(), nullptr);
        EXPECT_FALSE(brush.IsSystem());
        RECT all = {0, 0, 8, 8};
        FillRect(surface.dc(), &all, brush.GetHandle());
        EXPECT_EQ(surface.Pixel(3, 3), color) << std::hex << color;
    }
}

TEST(XBrush, HatchedStyleDrawsBothColours) {
    DibSurface surface(16, 16, kWhite);
    // The hatch lines take the brush colour and the gaps take the background colour of the
    // context, so that colour is set explicitly before the fill.
    SetBkColor(surface.dc(), kWhite);
    XBrush brush(kBlack, nullptr, BS_HATCHED, HS_CROSS);
    RECT all = {0, 0, 16, 16};
    FillRect(surface.dc(), &all, brush.GetHandle());
    EXPECT_GT(surface.Count(kBlack), 0);
    EXPECT_GT(surface.Count(kWhite), 0);
}

TEST(XBrush, SelectionPutsBackWhatItDisplaced) {
    DibSurface surface(20, 20, kWhite);
    HGDIOBJ original = GetCurrentObject(surface.dc(), OBJ_BRUSH);
    HBRUSH handle = nullptr;
    {
        XBrush brush(RGB(0, 0, 255), surface.dc());
        handle = brush.GetHandle();
        EXPECT_TRUE(brush.IsSelected());
        EXPECT_EQ(GetCurrentObject(surface.dc(), OBJ_BRUSH), handle);
        // Rectangle fills with whichever brush the context holds, while FillRect is handed one, so
        // this proves the selection has an effect. The pixel at (10, 10) lies well inside the
        // outline drawn by the pen.
        Rectangle(surface.dc(), 0, 0, 20, 20);
        EXPECT_EQ(surface.Pixel(10, 10), RGB(0, 0, 255));

        brush.Deselect();
        EXPECT_FALSE(brush.IsSelected());
        EXPECT_EQ(GetCurrentObject(surface.dc(), OBJ_BRUSH), original);

        // Selecting into a second context deselects from the first.
        DibSurface other(4, 4);
        brush.SelectInto(surface.dc());
        brush.SelectInto(other.dc());
        EXPECT_EQ(GetCurrentObject(surface.dc(), OBJ_BRUSH), original);
        EXPECT_EQ(GetCurrentObject(other.dc(), OBJ_BRUSH), handle);
        // The second surface was declared after the brush and is destroyed before it, so the brush
        // leaves that context first. It then goes back into the outer surface so that its
        // destructor runs with a selection to undo.
        brush.Deselect();
        brush.SelectInto(surface.dc());
    }
    // Destroyed while selected: deselected, then deleted.
    EXPECT_EQ(GetCurrentObject(surface.dc(), OBJ_BRUSH), original);
    EXPECT_TRUE(IsGone(handle));
}

TEST(XBrush, SystemColourBrushSurvivesTheRelease) {
    DibSurface surface(8, 8, kWhite);
    // The handle belongs to the system, which returns the same brush for a colour index on every
    // request. The holder may select it but must not treat it as its own.
    XBrush brush(XBrush::SysColor, COLOR_BTNFACE, surface.dc());
    HBRUSH handle = brush.GetHandle();
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(brush.IsSystem());
    EXPECT_TRUE(brush.IsSelected());
    // The first call empties the holder, which is still selected at this point. The second runs on
    // an empty holder and must do nothing.
    brush.Release();
    brush.Release();
    EXPECT_EQ(brush.GetHandle(), nullptr);
    EXPECT_FALSE(brush.IsSystem());
    EXPECT_EQ(GetSysColorBrush(COLOR_BTNFACE), handle);
    RECT all = {0, 0, 8, 8};
    // Painting with the saved handle shows that the brush is still usable after the holder has let
    // go of it.
    FillRect(surface.dc(), &all, handle);
    EXPECT_EQ(surface.Pixel(4, 4), GetSysColor(COLOR_BTNFACE));
}

TEST(XBrush, EmptyHolderSelectsNothing) {
    DibSurface surface(4, 4);
    HGDIOBJ original = GetCurrentObject(surface.dc(), OBJ_BRUSH);
    XBrush brush;
    brush.SelectInto(surface.dc());
    EXPECT_FALSE(brush.IsSelected());
    EXPECT_EQ(GetCurrentObject(surface.dc(), OBJ_BRUSH), original);
    // Both calls must be harmless on a holder that has neither a handle nor a selection. Returning
    // normally is the whole check.
    brush.Deselect();
    brush.Release();
}

// ---------------------------------------------------------------------------------------------------------
// XPen

TEST(XPen, DrawsInItsColourAndWidthAndPutsBackThePreviousPen) {
    DibSurface surface(20, 20, kWhite);
    HGDIOBJ original = GetCurrentObject(surface.dc(), OBJ_PEN);
    HPEN handle = nullptr;
    {
        // A width of 3 centred on y = 10 covers rows 9 to 11, so row 9 must be red and row 5 must
        // stay white.
        XPen pen(RGB(255, 0, 0), surface.dc(), 3);
        handle = pen.GetHandle();
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(GetCurrentObject(surface.dc(), OBJ_PEN), handle);
        MoveToEx(surface.dc(), 0, 10, nullptr);
        LineTo(surface.dc(), 20, 10);
        EXPECT_EQ(surface.Pixel(5, 10), RGB(255, 0, 0));
        EXPECT_EQ(surface.Pixel(5, 9), RGB(255, 0, 0));
        EXPECT_EQ(surface.Pixel(5, 5), kWhite);

        // Create on a holder in use replaces its pen: the old one is deselected and deleted, and
        // the new one is selected. No width is passed, so the line covers row 2 alone and leaves
        // row 3 white. The pen to put back at the end must still be the original one, not the
        // deleted red pen.
        pen.Create(RGB(0, 0, 255), surface.dc());
        EXPECT_TRUE(IsGone(handle));
        handle = pen.GetHandle();
        MoveToEx(surface.dc(), 0, 2, nullptr);
        LineTo(surface.dc(), 20, 2);
        EXPECT_EQ(surface.Pixel(5, 2), RGB(0, 0, 255));
        EXPECT_EQ(surface.Pixel(5, 3), kWhite);
    }
    EXPECT_EQ(GetCurrentObject(surface.dc(), OBJ_PEN), original);
    EXPECT_TRUE(IsGone(handle));
}

// ---------------------------------------------------------------------------------------------------------
// Device contexts

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // STATIC is a predefined window class, so nothing has to be registered. If creation fails,
        // the fatal assertion keeps the test body from running.
        m_window = CreateWindowExW(0, L"STATIC", L"gdi", WS_POPUP | WS_VISIBLE, 0, 0, 60, 40, nullptr, nullptr,
                                   nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
    }
    // Holders local to a test body are destroyed before this runs, so their contexts are released
    // while the window still exists.
    void TearDown() override { DestroyWindow(m_window); }
    HWND m_window = nullptr;
};

TEST_F(WindowTest, WindowContextIsTheWindowsOwnAndIsReleased) {
    XWindowDC dc(m_window);
    ASSERT_NE(dc.GetDC(), nullptr);
    EXPECT_EQ(dc.GetWindow(), m_window);
    EXPECT_EQ(WindowFromDC(dc.GetDC()), m_window);
    // Released twice in a row: the first call clears the handle, and the second finds nothing to
    // give back.
    dc.Release();
    EXPECT_EQ(dc.GetDC(), nullptr);
    dc.Release();

    // Without a window the holder takes the context of the whole screen, which is why GetWindow is
    // null and the horizontal resolution equals the screen width.
    XWindowDC screen;
    ASSERT_NE(screen.GetDC(), nullptr);
    EXPECT_EQ(screen.GetWindow(), nullptr);
    EXPECT_EQ(GetDeviceCaps(screen.GetDC(), HORZRES), GetSystemMetrics(SM_CXSCREEN));
    // Attaching while the screen context is still held must swap it for the window's context.
    screen.Attach(m_window);
    EXPECT_EQ(WindowFromDC(screen.GetDC()), m_window);
}

TEST_F(WindowTest, MemoryContextsAreCompatibleAndDeleted) {
    XWindowDC screen;
    // One memory context is made from a device context and one from a window handle. Both must
    // match the screen's colour depth. The default constructor makes none at all.
    XMemoryDC fromScreen(screen.GetDC());
    XMemoryDC fromWindow(m_window);
    XMemoryDC empty;
    EXPECT_EQ(empty.GetDC(), nullptr);
    for (const XMemoryDC* dc : {&fromScreen, &fromWindow}) {
        ASSERT_NE(dc->GetDC(), nullptr);
        EXPECT_EQ(GetObjectType(dc->GetDC()), static_cast<DWORD>(OBJ_MEMDC));
        EXPECT_EQ(GetDeviceCaps(dc->GetDC(), BITSPIXEL), GetDeviceCaps(screen.GetDC(), BITSPIXEL));
    }
    // Saved first, because Release clears the handle in the holder and the test still has to ask
    // GDI about it.
    HDC handle = fromWindow.GetDC();
    fromWindow.Release();
    EXPECT_EQ(fromWindow.GetDC(), nullptr);
    EXPECT_TRUE(IsGone(handle));
    fromWindow.Release();
    // An explicit null source does create a context, in contrast to the default constructor, which
    // leaves the holder empty.
    empty.Create(nullptr);
    EXPECT_NE(empty.GetDC(), nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// XFont

TEST(XFont, FaceNameRule) {
    // A LOGFONTW face name has room for 32 characters including the terminator, so 31 is the
    // longest name that fits. A name of 32 is not cut short: like an empty or null name, it is
    // replaced by Tahoma. The strings must outlive the table, which keeps only pointers to their
    // characters.
    const std::string thirtyOne(31, 'F');
    const std::string thirtyTwo(32, 'F');
    struct Case {
        const char* face;
        std::wstring expected;
    } cases[] = {
        {"Arial", L"Arial"},
        {"", L"Tahoma"},
        {nullptr, L"Tahoma"},
        {thirtyOne.c_str(), std::wstring(31, L'F')},
        {thirtyTwo.c_str(), L"Tahoma"},
    };
    for (const Case& c : cases) {
        XFont font(nullptr, c.face, 12);
        // Creation succeeds even for a face that is not installed, because GDI picks a substitute.
        // The description still holds the requested name.
        ASSERT_NE(font.GetHandle(), nullptr);
        EXPECT_EQ(std::wstring(font.GetDescription().lfFaceName), c.expected) << (c.face ? c.face : "(null)");
    }
}

TEST(XFont, DescriptionHoldsTheGivenValuesAndZerosElsewhere) {
    // In order after the face: height, colour, width, bold, italic, underline, transparent,
    // escapement and line spacing. Bold becomes weight 700. A negative height asks for character
    // height rather than cell height, and the sign must survive.
    XFont font(nullptr, "Tahoma", -15, RGB(1, 2, 3), 7, true, true, true, false, 900, 4);
    const LOGFONTW& d = font.GetDescription();
    EXPECT_EQ(d.lfHeight, -15);
    EXPECT_EQ(d.lfWidth, 7);
    EXPECT_EQ(d.lfEscapement, 900);
    EXPECT_EQ(d.lfOrientation, 0);
    EXPECT_EQ(d.lfWeight, 700);
    EXPECT_EQ(d.lfItalic, 1);
    EXPECT_EQ(d.lfUnderline, 1);
    EXPECT_EQ(d.lfStrikeOut, 0);
    EXPECT_EQ(d.lfCharSet, 0);
    EXPECT_EQ(d.lfOutPrecision, 0);
    EXPECT_EQ(d.lfClipPrecision, 0);
    EXPECT_EQ(d.lfQuality, 0);
    EXPECT_EQ(d.lfPitchAndFamily, 0);
    EXPECT_EQ(font.GetColor(), RGB(1, 2, 3));
    EXPECT_EQ(font.GetLineSpacing(), 4);
    EXPECT_FALSE(font.IsTransparent());
    EXPECT_FALSE(font.IsSelected());

    LOGFONTW actual = {};
    // Reading back from the handle shows that the values reached the GDI font and not just the
    // description kept in the holder.
    ASSERT_NE(GetObjectW(font.GetHandle(), sizeof actual, &actual), 0);
    EXPECT_EQ(actual.lfWeight, 700);
    EXPECT_EQ(actual.lfHeight, -15);

    XFont empty;
    EXPECT_EQ(empty.GetHandle(), nullptr);
    EXPECT_TRUE(empty.IsTransparent());
}

TEST(XFont, SelectionSetsColourAndModeAndRestorePutsThemBack) {
    DibSurface surface(8, 8);
    HDC dc = surface.dc();
    HGDIOBJ original = GetCurrentObject(dc, OBJ_FONT);
    // A colour that no other step uses, so that a restored value cannot be confused with a default
    // or with one set by the font.
    SetTextColor(dc, RGB(9, 9, 9));
    SetBkMode(dc, OPAQUE);
    struct Case {
        bool transparent;
        int mode;
    } cases[] = {{true, TRANSPARENT}, {false, OPAQUE}};
    for (const Case& c : cases) {
        XFont font(dc, "Tahoma", 12, RGB(200, 10, 20), 0, false, false, false, c.transparent);
        EXPECT_TRUE(font.IsSelected());
        EXPECT_EQ(font.GetDC(), dc);
        EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), font.GetHandle());
        EXPECT_EQ(GetTextColor(dc), RGB(200, 10, 20));
        EXPECT_EQ(GetBkMode(dc), c.mode);

        // On a selected font the new colour goes to the context at once. It must not replace the
        // saved one: Restore below still brings back (9, 9, 9), not (200, 10, 20).
        font.SetColor(RGB(1, 2, 3));
        EXPECT_EQ(GetTextColor(dc), RGB(1, 2, 3));

        font.Restore();
        EXPECT_FALSE(font.IsSelected());
        EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), original);
        EXPECT_EQ(GetTextColor(dc), RGB(9, 9, 9));
        EXPECT_EQ(GetBkMode(dc), OPAQUE);

    }
    // Destroyed while selected: everything goes back and the font is deleted.
    HFONT handle = nullptr;
    {
        XFont font(dc, "Tahoma", 12, RGB(200, 10, 20));
        handle = font.GetHandle();
        EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), handle);
    }
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), original);
    EXPECT_EQ(GetTextColor(dc), RGB(9, 9, 9));
    EXPECT_EQ(GetBkMode(dc), OPAQUE);
    EXPECT_TRUE(IsGone(handle));
}

TEST(XFont, SetBoldWhileSelectedStaysSelectedWithColourAndMode) {
    DibSurface surface(8, 8);
    HDC dc = surface.dc();
    HGDIOBJ original = GetCurrentObject(dc, OBJ_FONT);
    SetTextColor(dc, RGB(9, 9, 9));
    SetBkMode(dc, OPAQUE);
    XFont font(dc, "Tahoma", 14, RGB(0, 0, 200), 0, false, false, false, true);
    HFONT before = font.GetHandle();

    // A GDI font cannot be altered once made, so changing the weight means building a new font
    // from the edited description, putting it in the place of the old one and deleting that. The
    // holder must remain selected throughout, with its colour and mode in force.
    font.SetBold(true);
    EXPECT_TRUE(font.IsSelected());
    EXPECT_EQ(font.GetDC(), dc);
    EXPECT_TRUE(IsGone(before));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), font.GetHandle());
    EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 200));
    EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
    LOGFONTW actual = {};
    GetObjectW(font.GetHandle(), sizeof actual, &actual);
    EXPECT_EQ(actual.lfWeight, 700);

    // Two more rebuilds, one after the other. Both attributes must be present in the final font,
    // so each rebuild has to start from the accumulated description.
    font.SetItalic(true);
    font.SetUnderline(true);
    GetObjectW(font.GetHandle(), sizeof actual, &actual);
    EXPECT_EQ(actual.lfItalic, 1);
    EXPECT_EQ(actual.lfUnderline, 1);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), font.GetHandle());

    // The colour and mode the context had before the first selection come back.
    font.Restore();
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), original);
    EXPECT_EQ(GetTextColor(dc), RGB(9, 9, 9));
    EXPECT_EQ(GetBkMode(dc), OPAQUE);

    // Unselected: only the description (and the font made from it) change.
    font.SetBold(false);
    EXPECT_FALSE(font.IsSelected());
    EXPECT_EQ(font.GetDescription().lfWeight, 400);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), original);
}

TEST(XFont, CopyOfAFontHandle) {
    DibSurface surface(8, 8);
    HFONT given = CreateFontW(-20, 0, 0, 0, FW_BOLD, TRUE, FALSE, FALSE, 0, 0, 0, 0, 0, L"Tahoma");
    ASSERT_NE(given, nullptr);
    {
        // The holder reads the description of the given font and makes its own from it, hence the
        // different handle. A font description carries neither colour nor line spacing, so those
        // are black and 0.
        XFont font(given, surface.dc(), false);
        ASSERT_NE(font.GetHandle(), nullptr);
        EXPECT_NE(font.GetHandle(), given);
        EXPECT_TRUE(font.IsSelected());
        EXPECT_FALSE(font.IsTransparent());
        EXPECT_EQ(font.GetDescription().lfHeight, -20);
        EXPECT_EQ(font.GetDescription().lfWeight, FW_BOLD);
        EXPECT_EQ(std::wstring(font.GetDescription().lfFaceName), L"Tahoma");
        EXPECT_EQ(font.GetColor(), kBlack);
        EXPECT_EQ(font.GetLineSpacing(), 0);
        EXPECT_EQ(GetTextColor(surface.dc()), kBlack);
    }
    // The given font is still the caller's.
    EXPECT_EQ(GetObjectType(given), static_cast<DWORD>(OBJ_FONT));
    DeleteObject(given);

    // A font whose description cannot be read.
    for (HFONT bad : {static_cast<HFONT>(nullptr), given}) {
        // The second handle was deleted just above, so it is stale rather than null. In both cases
        // the holder stays empty with a zeroed description, and measuring with it returns 0.
        XFont font(bad, surface.dc());
        EXPECT_EQ(font.GetHandle(), nullptr);
        EXPECT_FALSE(font.IsSelected());
        EXPECT_EQ(font.GetDescription().lfHeight, 0);
        EXPECT_EQ(font.GetDescription().lfFaceName[0], 0);
        EXPECT_EQ(font.GetTextHeight(surface.dc(), L"x"), 0);
    }
}

TEST(XFont, TextHeightIsLinesOfAyPlusSpacing) {
    DibSurface surface(8, 8);
    XFont font(nullptr, "Tahoma", 16, 0, 0, false, false, false, true, 0, 2);
    const int h = AyHeight(font.GetHandle());
    ASSERT_GT(h, 0);
    // Spacing goes between lines and not after the last: three lines with a spacing of 2 give 3h +
    // 2 x 2 = 3h + 4, or 52 if h is 16. A "\r\n" pair counts as one break, giving 2h + 2. In
    // single-line mode breaks are ignored and even an empty text is one line high, while an empty
    // multi-line text has height 0.
    struct Case {
        const wchar_t* text;
        bool multiLine;
        int expected;
    } cases[] = {
        {L"___", false, h},
        {L"a\rb\rc", false, h},
        {L"a\rb\rc", true, 3 * h + 4},
        {L"a\r\nb", true, 2 * h + 2},
        {L"one line", true, h},
        {L"", false, h},
        {L"", true, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(font.GetTextHeight(surface.dc(), c.text, c.multiLine), c.expected) << c.multiLine;
        std::string narrow;
        // Plain narrowing is enough because the texts are pure ASCII. The narrow overload must
        // agree with the wide one.
        for (const wchar_t* p = c.text; *p; ++p)
            narrow.push_back(static_cast<char>(*p));
        EXPECT_EQ(font.GetTextHeight(surface.dc(), narrow.c_str(), c.multiLine), c.expected);
    }
}

TEST(XFont, TextWidthSingleAndMultiLine) {
    DibSurface surface(8, 8);
    XFont font(nullptr, "Tahoma", 16);
    const int wide = Extent(font.GetHandle(), L"a much longer line").cx;
    // In single-line mode the carriage return does not break the line, so the expected width is
    // that of the whole string in one run.
    const int single = Extent(font.GetHandle(), L"short\ra much longer line").cx;
    ASSERT_GT(wide, 0);
    EXPECT_EQ(font.GetTextWidth(surface.dc(), L"a much longer line"), wide);
    EXPECT_EQ(font.GetTextWidth(surface.dc(), L"short\ra much longer line"), single);
    // The left position must not leak into the result: with 37 the answer is still the width of
    // the widest line, not that width plus 37.
    for (int left : {0, 37}) {
        EXPECT_EQ(font.GetTextWidth(surface.dc(), L"short\ra much longer line\rmid", true, left), wide) << left;
        EXPECT_EQ(font.GetTextWidth(surface.dc(), "short\ra much longer line\rmid", true, left), wide) << left;
    }
    // Tabs are expanded in multi-line measuring.
    EXPECT_GT(font.GetTextWidth(surface.dc(), L"a\tb", true), font.GetTextWidth(surface.dc(), L"ab", true));
    EXPECT_EQ(font.GetTextWidth(surface.dc(), L"", true), 0);
}

TEST(XFont, MeasuringNeedsAContextOrASelection) {
    DibSurface surface(8, 8);
    XFont font(nullptr, "Tahoma", 16);
    // The font exists but is not selected and no context is given, so there is nothing to measure
    // in and the result is 0. After SelectInto the same calls use the selected context.
    EXPECT_EQ(font.GetTextWidth(L"abc"), 0);
    EXPECT_EQ(font.GetTextHeight(L"abc"), 0);
    EXPECT_EQ(font.GetTextWidth("abc", true), 0);
    font.SelectInto(surface.dc());
    EXPECT_EQ(font.GetTextWidth(L"abc"), Extent(font.GetHandle(), L"abc").cx);
    EXPECT_EQ(font.GetTextHeight("abc"), AyHeight(font.GetHandle()));

    XFont none;
    EXPECT_EQ(none.GetTextWidth(surface.dc(), L"abc"), 0);
    EXPECT_EQ(none.GetTextHeight(surface.dc(), L"abc"), 0);
}

TEST(XFont, MeasuringInAnotherContextKeepsTheSelectionElsewhere) {
    DibSurface home(8, 8);
    DibSurface other(8, 8);
    HGDIOBJ otherFont = GetCurrentObject(other.dc(), OBJ_FONT);
    SetTextColor(home.dc(), RGB(5, 5, 5));
    XFont font(home.dc(), "Tahoma", 30, RGB(0, 0, 255));
    const int h = AyHeight(font.GetHandle());
    // The font is put into the other context for the measurement and taken out again, without
    // giving up its selection at home. The later Restore must still know the home context and its
    // old text colour.
    EXPECT_EQ(font.GetTextHeight(other.dc(), L"x"), h);
    EXPECT_EQ(font.GetTextWidth(other.dc(), L"xyz"), Extent(font.GetHandle(), L"xyz").cx);
    EXPECT_EQ(GetCurrentObject(other.dc(), OBJ_FONT), otherFont);
    EXPECT_TRUE(font.IsSelected());
    EXPECT_EQ(font.GetDC(), home.dc());
    EXPECT_EQ(GetCurrentObject(home.dc(), OBJ_FONT), font.GetHandle());
    EXPECT_EQ(GetTextColor(home.dc()), RGB(0, 0, 255));
    font.Restore();
    EXPECT_EQ(GetTextColor(home.dc()), RGB(5, 5, 5));
}

TEST(XFont, OpaqueTextPaintsItsBackgroundAndTransparentTextDoesNot) {
    struct Case {
        bool transparent;
        bool backgroundPainted;
    } cases[] = {{false, true}, {true, false}};
    for (const Case& c : cases) {
        DibSurface surface(120, 40, kWhite);
        SetBkColor(surface.dc(), kGreen);
        // The context starts out transparent, so a painted background can come only from the mode
        // of the font, and the mode must be back afterwards. The background colour itself is the
        // context's, since the font supplies just the mode.
        SetBkMode(surface.dc(), TRANSPARENT);
        HGDIOBJ original = GetCurrentObject(surface.dc(), OBJ_FONT);
        XFont font(nullptr, "Tahoma", 20, kBlack, 0, false, false, false, c.transparent);
        font.PaintText(surface.dc(), 2, 2, L"Hello");
        EXPECT_EQ(surface.Count(kGreen) > 0, c.backgroundPainted) << c.transparent;
        EXPECT_GT(surface.CountOther(kWhite), 0);
        // Selected for the call only.
        EXPECT_FALSE(font.IsSelected());
        EXPECT_EQ(GetCurrentObject(surface.dc(), OBJ_FONT), original);
        EXPECT_EQ(GetBkMode(surface.dc()), TRANSPARENT);
    }
}

TEST(XFont, PaintTextInTheFontsColourClippedToTheRectangle) {
    DibSurface surface(120, 40, kWhite);
    XFont font(surface.dc(), "Tahoma", 28, RGB(0, 0, 255), 0, true);
    RECT clip = {0, 0, 30, 40};
    // Eight wide bold letters run far past x = 30, so the clip really cuts. Inside, pure blue is
    // counted because smoothed edges may be blends. Outside, any pixel that is not white fails the
    // test.
    font.PaintText(2, 2, L"WWWWWWWW", &clip);
    RECT inside = clip;
    RECT outside = {30, 0, 120, 40};
    EXPECT_GT(surface.Count(RGB(0, 0, 255), &inside), 0);
    EXPECT_EQ(surface.CountOther(kWhite, &outside), 0);

    // Narrow text draws the same pixels as wide text.
    DibSurface wide(120, 40, kWhite);
    DibSurface narrow(120, 40, kWhite);
    XFont plain(nullptr, "Tahoma", 20, kBlack);
    plain.PaintText(wide.dc(), 2, 2, L"Narrow");
    plain.PaintText(narrow.dc(), 2, 2, "Narrow");
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x)
            ASSERT_EQ(wide.Pixel(x, y), narrow.Pixel(x, y)) << x << "," << y;
}

TEST(XFont, MultiLineTextGoesDownByLineHeightAndSpacing) {
    DibSurface surface(100, 120, kWhite);
    const int spacing = 12;
    XFont font(nullptr, "Tahoma", 20, kBlack, 0, false, false, false, true, 0, spacing);
    const int h = AyHeight(font.GetHandle());
    font.PaintText(surface.dc(), 2, 0, L"A\rA", nullptr, true);
    EXPECT_FALSE(RowsClear(surface, 0, h, kWhite));
    EXPECT_TRUE(RowsClear(surface, h, h + spacing, kWhite));
    EXPECT_FALSE(RowsClear(surface, h + spacing, 2 * h + spacing, kWhite));
    EXPECT_TRUE(RowsClear(surface, 2 * h + spacing, 120, kWhite));
}

TEST(XFont, PaintTextWithoutContextOrFontDrawsNothing) {
    DibSurface surface(60, 30, kWhite);
    XFont font(nullptr, "Tahoma", 20, kBlack);
    // A font that is not selected has no context of its own to draw in. The second holder has the
    // reverse problem: a context is given but there is no font.
    font.PaintText(2, 2, L"Text");
    XFont none;
    none.PaintText(surface.dc(), 2, 2, L"Text");
    EXPECT_EQ(surface.CountOther(kWhite), 0);
}

TEST(XFont, SelectedFontDrawsIntoAGivenContextWithThatContextsFont) {
    DibSurface home(80, 40, kWhite);
    DibSurface other(80, 40, kWhite);
    XFont big(home.dc(), "Tahoma", 36, kBlack);
    XFont small(other.dc(), "Tahoma", 8, kBlack);
    // Painting differs from measuring here. A font already selected somewhere is not moved into
    // the given context, so the text comes out in the font that context holds. An unselected font
    // would be selected for the duration of the call.
    big.PaintText(other.dc(), 0, 0, L"W");
    // Drawn with the small font that other holds: nothing below its line.
    EXPECT_GT(other.CountOther(kWhite), 0);
    EXPECT_TRUE(RowsClear(other, AyHeight(small.GetHandle()), 40, kWhite));
    EXPECT_EQ(GetCurrentObject(other.dc(), OBJ_FONT), small.GetHandle());
}

// ---------------------------------------------------------------------------------------------------------
// Leak checks: every holder gives back what it made.

TEST(GdiObjectsLeak, HoldersCreatedSelectedAndReleased) {
    DibSurface surface(40, 20);
    HDC dc = surface.dc();
    // The surface lives outside the lambda, so only the holders are made and destroyed in a run.
    // They share one context and are destroyed in reverse order, so each puts back the brush it
    // displaced. The returned value proves that handles were really made, since failed creation
    // would leak nothing.
    EXPECT_TRUE(RunsWithoutGdiLeak([&] {
        XBrush brush(RGB(1, 2, 3), dc);
        XBrush system(XBrush::SysColor, COLOR_WINDOW, dc);
        XBrush hollow(XBrush::NullColor, dc);
        XPen pen(RGB(4, 5, 6), dc, 2);
        return brush.GetHandle() && system.GetHandle() && pen.GetHandle();
    }));
    EXPECT_TRUE(RunsWithoutGdiLeak([&] {
        XFont font(dc, "Tahoma", 12, RGB(1, 1, 1));
        // Forces a rebuild of the selected font, so the check also covers the font that gets
        // replaced.
        font.SetBold(true);
        font.SetColor(RGB(2, 2, 2));
        XFont copy(font.GetHandle(), nullptr);
        font.PaintText(2, 2, L"x\ry", nullptr, true);
        return font.GetHandle() && copy.GetHandle() && copy.GetTextWidth(dc, L"ab") > 0;
    }));
    EXPECT_TRUE(RunsWithoutGdiLeak([&] {
        XWindowDC screen;
        XMemoryDC memory(screen.GetDC());
        // The cast selects the window overload, as a bare nullptr would fit a device context
        // handle equally well.
        XMemoryDC forScreen(static_cast<HWND>(nullptr));
        return screen.GetDC() && memory.GetDC() && forScreen.GetDC();
    }));
}

TEST(GdiObjectsLeak, TheCheckSeesALeak) {
    std::vector<HBRUSH> kept;
    ::testing::AssertionResult result = RunsWithoutGdiLeak([&] {
        // The vector lies outside the lambda and keeps the brushes alive after the run, which is
        // exactly what a leaking holder would do. This guards against a check that passes whatever
        // happens.
        kept.push_back(CreateSolidBrush(RGB(1, 2, 3)));
        return kept.back() != nullptr;
    });
    EXPECT_FALSE(result);
    // The operation itself ran out of handles long before the thousandth run.
    EXPECT_NE(std::string(result.message()).find("failed with 0 of"), std::string::npos) << result.message();
    std::printf("%s\n", result.message());
    // Frees the brushes only after the verdict, so that later tests in the same process have
    // handles available again.
    for (HBRUSH brush : kept)
        DeleteObject(brush);
}
