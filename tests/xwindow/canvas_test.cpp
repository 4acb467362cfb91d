// The canvas: encoded coordinates, the extent, order numbers and copies, kind order, state masks, the
// pixels of every kind, gradients and their cache, and text fitting. Painted into 32-bit DIB sections.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/common/dibsurface.h"
#include "tests/common/dpi.h"
#include "tests/common/gdileak.h"
#include "tests/common/testpaths.h"
#include "tests/common/testpictures.h"
#include "tests/plugins/testicons.h"
#include "xwindow/canvas.h"
#include "xwindow/xwindow.h"

namespace {

const COLORREF kWhite = RGB(255, 255, 255);
const COLORREF kBlack = RGB(0, 0, 0);
const COLORREF kRed = RGB(255, 0, 0);
const COLORREF kGreen = RGB(0, 255, 0);
const COLORREF kBlue = RGB(0, 0, 255);
const COLORREF kYellow = RGB(255, 255, 0);
const COLORREF kCyan = RGB(0, 255, 255);
const COLORREF kMagenta = RGB(255, 0, 255);

// The static local loads the DLL on the first call and keeps it for the rest of the process, so
// the icon tests share one handle and none of them frees it.
HMODULE ResourceModule() {
    static HMODULE module = LoadLibraryW((TestExeFolder() + L"testicons.dll").c_str());
    return module;
}

// The sides are stored as given, so a caller can pass plain numbers or encoded coordinates such as
// FarEdge. State 0 asks for no mask bit, so such a fill shows under every mask.
XCanvasFill Fill(int32_t left, int32_t top, int32_t right, int32_t bottom, COLORREF color, uint32_t state = 0) {
    XCanvasFill fill;
    fill.left = left;
    fill.top = top;
    fill.right = right;
    fill.bottom = bottom;
    fill.color = color;
    fill.state = state;
    return fill;
}

// All fields but these four keep their defaults; tests that need a largest width, a font height or
// bold set it on the result before adding it.
XCanvasText Text(int32_t x, int32_t y, const wchar_t* text, COLORREF color = kBlack) {
    XCanvasText element;
    element.x = x;
    element.y = y;
    element.text = text;
    element.color = color;
    return element;
}

// Gives the bytes of a 24-bit BMP rather than a bitmap handle, so an image element built from it
// has to decode them.
XByteBuffer Picture(int width, int height, COLORREF color) {
    const Bytes bmp = MakeBmp(width, height, 24, [=](int, int) { return color; });
    XByteBuffer buffer;
    buffer.Assign(bmp.data(), bmp.size());
    return buffer;
}

// A screen-compatible bitmap of one colour.
HBITMAP SolidBitmap(int width, int height, COLORREF color) {
    // The caller owns the handle; each test deletes it after its last use.
    return MakeScreenBitmap(width, height, [=](int, int) { return color; });
}

// Size of a text in the canvas's default font (or the given height), measured through the font holder.
SIZE TextSize(const wchar_t* text, int height = 0) {
    // Measuring needs a device context, and the screen's is enough. The font is released before
    // the context goes back, so the context is not returned with the font still selected in it.
    HDC screen = GetDC(nullptr);
    XFont font(screen, "", height ? height : ScaleToDpi(13));
    SIZE size = {font.GetTextWidth(text, true), font.GetTextHeight(text, true)};
    font.Release();
    ReleaseDC(nullptr, screen);
    return size;
}

// The rectangle of pixels that differ from the background; empty when none do.
RECT Drawn(const DibSurface& surface, COLORREF background) {
    // The box starts inside out, so the first differing pixel sets all four sides. Right and
    // bottom are exclusive: a single pixel at (3, 2) gives {3, 2, 4, 3}.
    RECT box = {LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
    for (int y = 0; y < surface.height(); ++y)
        for (int x = 0; x < surface.width(); ++x)
            if (surface.Pixel(x, y) != background) {
                box.left = std::min<LONG>(box.left, x);
                box.top = std::min<LONG>(box.top, y);
                box.right = std::max<LONG>(box.right, x + 1);
                box.bottom = std::max<LONG>(box.bottom, y + 1);
            }
    // A left side still at LONG_MAX means that no pixel differed; the inside-out box must not
    // reach the caller.
    return box.left == LONG_MAX ? RECT{0, 0, 0, 0} : box;
}

// The text fitting as a plain loop: remove the last character until the rest and "..." are narrower.
XString FitByLoop(XFont& font, int maxWidth, const XString& original) {
    // Serves as the reference for XCanvas::FitTextToWidth: it measures after every removed
    // character, which is slow but easy to check by eye.
    std::wstring text(original.GetBuffer());
    // The length limit comes before any measuring. If the unit at index 2999 is a high surrogate,
    // its low half sits at 3000 and would be cut off, so the text ends at 2999 and the pair goes
    // whole.
    if (text.size() > 3000)
        text.resize(text[2999] >= 0xD800 && text[2999] <= 0xDBFF ? 2999 : 3000);
    // The comparison is strict: a text exactly maxWidth wide is already too wide. An empty text
    // returns at once, whatever the width.
    if (text.empty() || font.GetTextWidth(text.c_str()) < maxWidth)
        return XString(text.c_str());
    while (!text.empty()) {
        // A low surrogate preceded by a high one is a single character in two units. Removing one
        // unit would leave half a character; the size check keeps the index of the unit before it
        // in range.
        const bool pair = text.size() >= 2 && text.back() >= 0xDC00 && text.back() <= 0xDFFF &&
                          text[text.size() - 2] >= 0xD800 && text[text.size() - 2] <= 0xDBFF;
        text.resize(text.size() - (pair ? 2 : 1));
        // The dots are measured together with the rest. An empty rest is not tried, so the result
        // is never a bare "...".
        if (!text.empty() && font.GetTextWidth((text + L"...").c_str()) < maxWidth)
            return XString((text + L"...").c_str());
    }
    // Not even one character and the dots were narrow enough, so nothing is left.
    return XString();
}

// A memory context with the canvas's default font selected, for the fitting tests.
class FontContext {
public:
    // m_font is built on m_dc, which works because members are initialised in the order of their
    // declaration and m_dc is declared first.
    FontContext() : m_dc(CreateCompatibleDC(nullptr)), m_font(m_dc, "", ScaleToDpi(13)) {}
    // The font is released by hand because its own destructor runs only after this body, when the
    // context it was selected into is already deleted.
    ~FontContext() {
        m_font.Release();
        DeleteDC(m_dc);
    }
    XFont& font() { return m_font; }
    int Width(const wchar_t* text) { return m_font.GetTextWidth(text); }

private:
    // Must stay ahead of m_font, whose constructor uses it.
    HDC m_dc;
    XFont m_font;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Coordinates, extent, orders

TEST(XCanvas, ResolveCoordinateEncoding) {
    XCanvas canvas;
    // Before the first paint the cached extent is 0, so the far edge resolves to 0.
    EXPECT_EQ(canvas.ResolveCoordinate(XCanvas::FarEdge, true, 0, 0), 0);
    canvas.minWidth = 200;
    canvas.minHeight = 20;
    // Writing minWidth or minHeight does not mark the canvas dirty by itself. With the flag set,
    // Paint computes the extent that the table below resolves against.
    canvas.SetDirty();
    DibSurface surface(4, 4);
    canvas.Paint(surface.dc(), 0, 0);
    // The checks stop here if the extent is wrong, since the expected values below are sums on 200
    // across and 20 down.
    ASSERT_EQ(canvas.GetCachedExtent().cx, 200);
    ASSERT_EQ(canvas.GetCachedExtent().cy, 20);
    // The result is base plus offset plus the chosen share of the extent, less the chosen share of
    // the own size. FarEdge, LessHalfOwn and NegativeOffset with 1 and own size 11 give 200 - 5 -
    // 1 = 194. Flags add up: half and far edge together give 100 + 200 = 300. Halves round toward
    // zero, so an own size of -9 counts as -4 and 3 + 4 = 7.
    struct Case {
        int32_t value;
        bool horizontal;
        int32_t base, own, expected;
    } cases[] = {
        {5, true, 0, 0, 5},
        {5, true, 10, 99, 15},
        {0xFFFF, false, 0, 0, 65535},
        {XCanvas::NegativeOffset | 7, true, 50, 0, 43},
        {XCanvas::HalfExtent, true, 0, 0, 100},
        {XCanvas::HalfExtent, false, 0, 0, 10},
        {XCanvas::FarEdge, true, 3, 0, 203},
        {XCanvas::FarEdge, false, 5, 0, 25},
        {XCanvas::HalfExtent | XCanvas::FarEdge, true, 0, 0, 300},
        {XCanvas::Centered, true, 0, 30, 85},
        {XCanvas::Centered, false, 0, 7, 7},
        {0x90000, false, 100, 8, 106},
        {0x160000 + 4, true, 0, 30, 166},
        {0x120002, true, 0, 0, 198},
        {XCanvas::LessOwnSize | 3, true, 0, 10, -7},
        {XCanvas::LessHalfOwn | 3, true, 0, -9, 7},
        {XCanvas::FarEdge | XCanvas::LessHalfOwn | XCanvas::NegativeOffset | 1, true, 0, 11, 194},
    };
    for (const Case& c : cases)
        EXPECT_EQ(canvas.ResolveCoordinate(c.value, c.horizontal, c.base, c.own), c.expected)
            << std::hex << c.value << (c.horizontal ? " across" : " down");
}

TEST(XCanvas, ExtentOfEachKind) {
    // Text sizes depend on the installed font and the DPI, so the expected values are measured
    // here rather than written as numbers. A text adds 4 to its width and 1 to its height in the
    // extent.
    const SIZE ay = TextSize(L"Ay");
    const SIZE twoLines = TextSize(L"wide line\nx");
    XIcon icon(IDI_TEST_32BPP, 32, 32, ResourceModule());
    ASSERT_FALSE(icon.IsEmpty());
    HBITMAP bitmap = SolidBitmap(12, 8, kGreen);
    struct Case {
        const char* name;
        // Builds one case on a fresh canvas. Some of these lambdas hold the icon and the bitmap by
        // reference, so both must outlive the loop that runs them.
        std::function<void(XCanvas&)> build;
        LONG width, height;
    } cases[] = {
        {"empty", [](XCanvas&) {}, 0, 0},
        {"fill", [](XCanvas& c) { c.AddFill(Fill(2, 3, 50, 40, kRed)); }, 50, 40},
        {"fill left of its right", [](XCanvas& c) { c.AddFill(Fill(60, 45, 50, 40, kRed)); }, 60, 45},
        {"negative sides count 0",
         [](XCanvas& c) { c.AddFill(Fill(XCanvas::NegativeOffset | 10, XCanvas::NegativeOffset | 5, XCanvas::NegativeOffset | 1, XCanvas::NegativeOffset | 2, kRed)); },
         0, 0},
        {"anchors count 0", [](XCanvas& c) { c.AddFill(Fill(0, 0, XCanvas::FarEdge, XCanvas::FarEdge | 7, kRed)); }, 0, 7},
        {"box, frame, gradient",
         [](XCanvas& c) {
             // Each axis takes its largest value over all kinds: the width 36 comes from the
             // gradient and the height 25 from the frame, while the box's 30 and 5 lose on both.
             XCanvasBox box;
             box.right = 30;
             box.bottom = 5;
             c.AddBox(box);
             XCanvasFrame frame;
             frame.right = 10;
             frame.bottom = 25;
             c.AddFrame(frame);
             XCanvasGradient gradient;
             gradient.left = 35;
             gradient.right = 36;
             gradient.bottom = 1;
             c.AddGradientBox(gradient);
         },
         36, 25},
        {"line", [](XCanvas& c) { XCanvasLine line; line.x1 = 30; line.y1 = 6; line.x2 = 5; line.y2 = 2; c.AddLine(line); }, 30, 6},
        {"image",
         [&](XCanvas& c) {
             // Position plus bitmap size: 3 + 12 = 15 across and 4 + 8 = 12 down.
             XCanvasImage image;
             image.source = bitmap;
             image.x = 3;
             image.y = 4;
             c.AddImage(image);
         },
         15, 12},
        {"image past the left",
         [&](XCanvas& c) {
             XCanvasImage image;
             image.source = bitmap;
             // Both positions fall below 0 and count as 0, so the whole 12 by 8 bitmap counts.
             // Adding the -3 as it is would give a height of 5.
             image.x = XCanvas::FarEdge | XCanvas::LessOwnSize;
             image.y = XCanvas::NegativeOffset | 3;
             c.AddImage(image);
         },
         12, 8},
        {"icon",
         [&](XCanvas& c) {
             // The icon's size is added to its position: 1 + 32 = 33 and 2 + 32 = 34.
             XCanvasIcon element;
             element.icon = icon;
             element.x = 1;
             element.y = 2;
             c.AddIcon(element);
         },
         33, 34},
        {"text", [](XCanvas& c) { c.AddText(Text(0, 0, L"Ay")); }, 4 + ay.cx, 1 + ay.cy},
        {"text at an offset", [](XCanvas& c) { c.AddText(Text(10, 20, L"Ay")); }, 14 + ay.cx, 21 + ay.cy},
        {"two-line text", [](XCanvas& c) { c.AddText(Text(0, 0, L"wide line\nx")); }, 4 + twoLines.cx, 1 + twoLines.cy},
        {"extras", [](XCanvas& c) { c.AddFill(Fill(0, 0, 10, 10, kRed)); c.extraWidth = 5; c.extraHeight = -3; }, 15, 7},
        {"minimums", [](XCanvas& c) { c.AddFill(Fill(0, 0, 10, 10, kRed)); c.minWidth = 200; c.minHeight = 20; }, 200, 20},
        {"negative minimums", [](XCanvas& c) { c.AddFill(Fill(0, 0, 10, 10, kRed)); c.minWidth = -5; c.extraHeight = -15; c.minHeight = -2; }, 10, -2},
        {"hidden elements count",
         [](XCanvas& c) { c.AddFill(Fill(0, 0, 10, 10, kRed, 4)); c.stateMask = 0; }, 10, 10},
    };
    // The extras are added before the minimums are applied. In the negative case the height is 10
    // - 15 = -5, which the minimum of -2 then raises to -2, while the width stays 10 because -5 is
    // lower.
    for (const Case& c : cases) {
        XCanvas canvas;
        c.build(canvas);
        const SIZE extent = canvas.GetExtent();
        EXPECT_EQ(extent.cx, c.width) << c.name;
        EXPECT_EQ(extent.cy, c.height) << c.name;
        // Measuring leaves the cached extent alone.
        EXPECT_EQ(canvas.GetCachedExtent().cx, 0) << c.name;
    }
    // Only now, because the image cases read the handle while the loop runs.
    DeleteObject(bitmap);
}

TEST(XCanvas, ExtentIsComputedOnlyWhenDirty) {
    XCanvas canvas;
    // Anchored to the far edges, the fill adds nothing to the extent but covers all of it, so the
    // number of red pixels shows which extent the paint used: 30 * 10 = 300.
    canvas.AddFill(Fill(0, 0, XCanvas::FarEdge, XCanvas::FarEdge, kRed));
    canvas.minWidth = 30;
    canvas.minHeight = 10;
    DibSurface surface(60, 20, kWhite);
    canvas.Paint(surface.dc(), 0, 0);
    EXPECT_FALSE(canvas.IsDirty());
    EXPECT_EQ(surface.Count(kRed), 300);
    // A changed minimum counts only once the canvas is dirty again.
    canvas.minWidth = 50;
    // Wiped so that red left by the previous paint is not counted again.
    surface.Fill(kWhite);
    canvas.Paint(surface.dc(), 0, 0);
    EXPECT_EQ(surface.Count(kRed), 300);
    canvas.SetDirty();
    canvas.Paint(surface.dc(), 0, 0);
    // The new minimum now counts: 50 * 10 = 500.
    EXPECT_EQ(surface.Count(kRed), 500);
    // Adding sets it too.
    canvas.AddFill(Fill(0, 0, 60, 20, kBlue), 0);
    EXPECT_TRUE(canvas.IsDirty());
    canvas.Paint(surface.dc(), 0, 0);
    EXPECT_EQ(canvas.GetCachedExtent().cx, 60);
    // The red fill now stretches to 60 by 20 as well, but it has order 0 and the blue one took
    // order 1, so blue covers it completely.
    EXPECT_EQ(surface.Count(kBlue), 60 * 20);
}

TEST(XCanvas, OrderNumbers) {
    XCanvas canvas;
    // A given order of 0 asks for the next free number, which on an empty canvas is 0 itself.
    // Other numbers are taken as they are, and the next number only ever rises: after 5 it is 6,
    // while the later 3 leaves it at 7.
    struct Step {
        uint32_t given, taken, next;
    } steps[] = {{0, 0, 1}, {0, 1, 2}, {5, 5, 6}, {0, 6, 7}, {3, 3, 7}, {0, 7, 8}};
    for (const Step& s : steps) {
        XCanvasFill* fill = canvas.AddFill(Fill(0, 0, 1, 1, kRed), s.given);
        EXPECT_EQ(fill->order, s.taken) << s.given;
        EXPECT_EQ(canvas.GetNextOrder(), s.next) << s.given;
        // Adding also moves the list's current position to the new element.
        EXPECT_EQ(canvas.Fills().GetCurrent(), fill);
    }
    // Clearing restarts the numbering, so the next element added without an order would take 0
    // again.
    canvas.Clear();
    EXPECT_EQ(canvas.GetNextOrder(), 0u);
    EXPECT_FALSE(canvas.HasElements());

    // An element of order 5 on an empty canvas: orders 0 to 4 are empty and paint nothing.
    canvas.AddFill(Fill(0, 0, 4, 4, kRed), 5);
    EXPECT_EQ(canvas.GetNextOrder(), 6u);
    DibSurface surface(4, 4, kWhite);
    for (uint32_t order = 0; order < 5; ++order)
        canvas.PaintOrder(surface.dc(), 0, 0, order);
    // All 4 * 4 pixels are still white after painting the five empty orders.
    EXPECT_EQ(surface.Count(kWhite), 16);
    canvas.Paint(surface.dc(), 0, 0);
    EXPECT_EQ(surface.Count(kRed), 16);
    // The record's own order field is not what counts.
    XCanvasFill fill = Fill(0, 0, 1, 1, kRed);
    fill.order = 40;
    // The 40 in the record is ignored. No order was passed, so the element takes the next number,
    // which is 6 after the fill of order 5.
    EXPECT_EQ(canvas.AddFill(fill)->order, 6u);
}

TEST(XCanvas, LowerOrdersPaintFirstThenKindsInTheirOrder) {
    // Order beats add order: the later order paints over the earlier one, whatever was added first.
    XCanvas canvas;
    canvas.AddFill(Fill(0, 0, 10, 10, kRed), 2);
    canvas.AddFill(Fill(0, 0, 10, 10, kBlue), 1);
    canvas.AddFill(Fill(5, 5, 10, 10, kGreen), 2);
    DibSurface surface(10, 10, kWhite);
    canvas.Paint(surface.dc(), 0, 0);
    // Blue has order 1 and disappears under red. Green shares order 2 with red but was added
    // later, so it takes 5 * 5 = 25 of the 100 pixels and leaves 75.
    EXPECT_EQ(surface.Count(kRed), 75);
    EXPECT_EQ(surface.Count(kGreen), 25);

    // Within one order: fill, box, gradient, frame, line, image, icon, text, whatever the add order. Each
    // case adds the kinds up to the last in reverse, all in order 1 and over the probed pixel (2, 2).
    HBITMAP magenta = SolidBitmap(6, 6, kMagenta);
    XIcon icon(IDI_TEST_32BPP, 32, 32, ResourceModule());
    using Adder = std::function<void(XCanvas&)>;
    // An adder's index is its kind's place in the paint order, and the array of expected colours
    // below follows the same order. A new kind has to be inserted at the same place in both.
    const Adder adders[] = {
        [](XCanvas& c) { c.AddFill(Fill(0, 0, 6, 6, kRed), 1); },
        [](XCanvas& c) {
            XCanvasBox box;
            box.right = box.bottom = 6;
            box.fillColor = box.outlineColor = kGreen;
            c.AddBox(box, 1);
        },
        [](XCanvas& c) {
            // Four equal corners make the gradient one solid colour, so the probed pixel has an
            // exact value.
            XCanvasGradient gradient;
            gradient.right = gradient.bottom = 6;
            gradient.topLeft = gradient.topRight = gradient.bottomLeft = gradient.bottomRight = kBlue;
            c.AddGradientBox(gradient, 1);
        },
        [](XCanvas& c) {
            XCanvasFrame frame;
            // A frame paints only its border, so its corner is put on (2, 2). A frame from (0, 0)
            // would leave the probed pixel inside and untouched.
            frame.left = frame.top = 2;
            frame.right = frame.bottom = 5;
            frame.color = kYellow;
            c.AddFrame(frame, 1);
        },
        [](XCanvas& c) {
            XCanvasLine line;
            line.x1 = 0;
            line.y1 = line.y2 = 2;
            line.x2 = 6;
            line.color = kCyan;
            c.AddLine(line, 1);
        },
        [&](XCanvas& c) {
            XCanvasImage image;
            image.source = magenta;
            c.AddImage(image, 1);
        },
        [&](XCanvas& c) {
            XCanvasIcon element;
            element.icon = icon;
            // The icon's red half over (2, 2).
            element.x = XCanvas::NegativeOffset | 1;
            // With the icon moved by (-1, -20), the probe at (2, 2) meets the icon's own pixel (3,
            // 22).
            element.y = XCanvas::NegativeOffset | 20;
            c.AddIcon(element, 1);
        },
    };
    const COLORREF shown[] = {kRed, kGreen, kBlue, kYellow, kCyan, kMagenta, testicons::kLeft};
    // Text is missing here because the pixels of a glyph depend on the font; it gets its own check
    // below.
    for (int last = 0; last < 7; ++last) {
        XCanvas kinds;
        // Added from last to first, the fill always comes last. If add order decided, every run
        // would show red instead of shown[last].
        for (int k = last; k >= 0; --k)
            adders[k](kinds);
        DibSurface probe(6, 6, kWhite);
        kinds.Paint(probe.dc(), 0, 0);
        EXPECT_EQ(probe.Pixel(2, 2), shown[last]) << "kinds up to " << last;
    }
    DeleteObject(magenta);

    // A text added before a fill of its order is drawn over it.
    XCanvas texts;
    texts.AddText(Text(0, 0, L"WWW", kBlack), 1);
    texts.AddFill(Fill(0, 0, 60, 30, kWhite), 1);
    // The red ground separates two facts: no red left means the fill covered the page, and pixels
    // other than white mean the text came after it. Painted first, the text would be gone and the
    // page all white.
    DibSurface page(60, 30, kRed);
    texts.Paint(page.dc(), 0, 0);
    EXPECT_EQ(page.Count(kRed), 0);
    EXPECT_GT(page.CountOther(kWhite), 0);
}

TEST(XCanvas, StateBitsAgainstTheMask) {
    // An element shows only if the mask holds every one of its bits. 9 is 8 + 1: 0x10D contains
    // both, 0x105 lacks the 8. Bits 3 with mask 2 share one bit, which is not enough. An element
    // without bits shows under any mask.
    struct Case {
        uint32_t bits, mask;
        bool drawn;
    } cases[] = {
        {9, 0x10D, true}, {9, 0x105, false}, {0, 0, true},           {0, 0xFFFFFFFF, true},
        {1, 0, false},    {1, 1, true},      {0x80000000, 0x80000000, true}, {3, 2, false},
    };
    for (const Case& c : cases) {
        XCanvas canvas;
        canvas.AddFill(Fill(0, 0, 4, 4, kRed, c.bits));
        canvas.stateMask = c.mask;
        DibSurface surface(4, 4, kWhite);
        canvas.Paint(surface.dc(), 0, 0);
        EXPECT_EQ(surface.Count(kRed) == 16, c.drawn) << c.bits << " with mask " << std::hex << c.mask;
    }
}

TEST(XCanvas, CopyRenumbersOrdersAndCopiesEveryKind) {
    XIcon icon(IDI_TEST_32BPP, 32, 32, ResourceModule());
    HICON borrowedIcon = icon.GetHandle();
    const XByteBuffer picture = Picture(4, 4, kRed);
    const XByteBuffer borrowed = Picture(5, 5, kBlue);
    HBITMAP bitmap = SolidBitmap(3, 3, kGreen);

    XCanvas canvas;
    // Added without an order, the first four elements take 0, 1, 2 and 3. The later ones are put
    // into order 1 explicitly, which does not raise the next number above 4.
    canvas.AddFill(Fill(0, 0, 4, 4, kRed));
    canvas.AddBox(XCanvasBox());
    canvas.AddFrame(XCanvasFrame());
    XCanvasGradient gradient;
    gradient.right = gradient.bottom = 4;
    canvas.AddGradientBox(gradient);
    XCanvasImage bytes;
    bytes.picture = picture;
    canvas.AddImage(bytes, 1);
    XCanvasImage held;
    // This image has both a bitmap and a borrowed picture, because the copy treats them
    // differently: it gets a bitmap of its own but keeps the same borrowed pointer.
    held.source = bitmap;
    held.borrowedPicture = &borrowed;
    canvas.AddImage(held, 1);
    XCanvasLine line;
    canvas.AddLine(line, 1);
    XCanvasIcon iconElement;
    iconElement.icon = icon;
    canvas.AddIcon(iconElement, 1);
    XCanvasIcon sourceElement;
    sourceElement.sourceIcon = borrowedIcon;
    canvas.AddIcon(sourceElement, 1);
    canvas.AddText(Text(0, 0, L"copied"), 1);
    canvas.extraWidth = 3;
    canvas.minHeight = 9;
    canvas.stateMask = 7;
    DibSurface surface(8, 8);
    // Painting fills the gradient's cache, so finding the copy's cache empty later proves that it
    // was left behind and not merely never made.
    canvas.Paint(surface.dc(), 0, 0);
    ASSERT_EQ(canvas.GetNextOrder(), 4u);

    // Copying raises every order by one, and the next number with them: the fill goes from 0 to 1,
    // the box from 1 to 2, the text from 1 to 2, the next number from 4 to 5.
    XCanvas copy(canvas);
    EXPECT_EQ(copy.GetNextOrder(), 5u);
    EXPECT_EQ(copy.Fills().At(0)->order, 1u);
    EXPECT_EQ(copy.Boxes().At(0)->order, 2u);
    EXPECT_EQ(copy.Texts().At(0)->order, 2u);
    EXPECT_EQ(copy.Fills().GetCount(), 1);
    EXPECT_EQ(copy.Images().GetCount(), 2);
    EXPECT_EQ(copy.Icons().GetCount(), 2);
    EXPECT_EQ(copy.Lines().GetCount(), 1);
    EXPECT_EQ(copy.Gradients().GetCount(), 1);
    EXPECT_EQ(copy.Frames().GetCount(), 1);
    // Sizes and the state mask stay behind.
    EXPECT_EQ(copy.extraWidth, 0);
    EXPECT_EQ(copy.minHeight, 0);
    EXPECT_EQ(copy.stateMask, 0u);
    // Bytes, bitmaps and icons are copies; borrowed things are shared; no cache comes along.
    EXPECT_NE(copy.Images().At(0)->picture.GetData(), canvas.Images().At(0)->picture.GetData());
    EXPECT_TRUE(copy.Images().At(0)->picture == picture);
    EXPECT_NE(copy.Images().At(1)->bitmap.GetHandle(), canvas.Images().At(1)->bitmap.GetHandle());
    EXPECT_EQ(copy.Images().At(1)->bitmap.GetWidth(), 3);
    EXPECT_EQ(copy.Images().At(1)->borrowedPicture, &borrowed);
    // The bitmap already holds the picture, so the copy carries no source handle. That lets the
    // test delete its bitmap without the copy referring to it.
    EXPECT_EQ(copy.Images().At(1)->source, nullptr);
    EXPECT_NE(copy.Icons().At(0)->icon.GetHandle(), canvas.Icons().At(0)->icon.GetHandle());
    EXPECT_FALSE(copy.Icons().At(0)->icon.IsEmpty());
    EXPECT_EQ(copy.Icons().At(1)->sourceIcon, borrowedIcon);
    EXPECT_TRUE(copy.Gradients().At(0)->cache.IsEmpty());
    EXPECT_STREQ(copy.Texts().At(0)->text, L"copied");

    // A copy of the copy moves up once more; copying itself keeps everything.
    XCanvas again;
    // Set to a value other than the default so that the check below can tell that assignment
    // resets it.
    again.minWidth = 4;
    again = copy;
    EXPECT_EQ(again.Fills().At(0)->order, 2u);
    EXPECT_EQ(again.GetNextOrder(), 6u);
    EXPECT_EQ(again.minWidth, 0);
    // Copying a canvas onto itself has to change nothing: orders stay at 2 instead of rising to 3,
    // and the elements are not cleared before they are read.
    again.CopyFrom(again);
    EXPECT_EQ(again.Fills().At(0)->order, 2u);
    EXPECT_EQ(again.Images().GetCount(), 2);
    DeleteObject(bitmap);
}

// ---------------------------------------------------------------------------------------------------------
// Pixels

TEST(XCanvas, FillsBoxesAndFrames) {
    XCanvas canvas;
    canvas.AddFill(Fill(2, 3, 12, 8, kRed));
    // A fill of NullColor paints nothing. It lies over the red one and would hide it if it were
    // drawn in any colour.
    canvas.AddFill(Fill(0, 0, 20, 20, XBrush::NullColor));
    DibSurface surface(20, 20, kWhite);
    canvas.Paint(surface.dc(), 0, 0);
    RECT red = {2, 3, 12, 8};
    EXPECT_EQ(surface.Count(kRed, &red), 50);
    // The same 50 (10 by 5) over the whole surface as within the rectangle, so no red lies outside
    // it.
    EXPECT_EQ(surface.Count(kRed), 50);

    // Painted at an origin.
    surface.Fill(kWhite);
    canvas.Paint(surface.dc(), 5, 6);
    // The element's rectangle moved by the origin: 2 + 5 = 7, 3 + 6 = 9, 12 + 5 = 17, 8 + 6 = 14.
    RECT moved = {7, 9, 17, 14};
    EXPECT_EQ(surface.Count(kRed, &moved), 50);

    // A box: outline one pixel wide, fill inside; a hollow box keeps the inside.
    struct Case {
        COLORREF fill;
        int corner;
    } boxes[] = {{kGreen, 0}, {XBrush::NullColor, 0}, {kGreen, 8}};
    for (const Case& c : boxes) {
        XCanvas boxCanvas;
        XCanvasBox box;
        box.left = 1;
        box.top = 1;
        box.right = 15;
        box.bottom = 11;
        box.fillColor = c.fill;
        box.outlineColor = kBlue;
        box.cornerSize = c.corner;
        boxCanvas.AddBox(box);
        // One pixel larger than the box on each side, so that painting past the box would have
        // room to show.
        DibSurface boxSurface(16, 12, kWhite);
        boxCanvas.Paint(boxSurface.dc(), 0, 0);
        EXPECT_EQ(boxSurface.Pixel(7, 1), kBlue);
        // Right is exclusive: with a right side of 15 the outline's last column is 14.
        EXPECT_EQ(boxSurface.Pixel(14, 6), kBlue);
        EXPECT_EQ(boxSurface.Pixel(7, 6), c.fill == XBrush::NullColor ? kWhite : kGreen);
        EXPECT_EQ(boxSurface.Pixel(0, 0), kWhite);
        // Square corners are drawn, rounded ones are not.
        EXPECT_EQ(boxSurface.Pixel(1, 1), c.corner ? kWhite : kBlue) << c.corner;
    }

    XCanvas frames;
    XCanvasFrame frame;
    frame.left = 1;
    frame.top = 1;
    frame.right = 9;
    frame.bottom = 7;
    frame.color = kBlue;
    frames.AddFrame(frame);
    DibSurface frameSurface(10, 8, kWhite);
    frames.Paint(frameSurface.dc(), 0, 0);
    // The frame is 8 by 6: two full rows of 8, and two columns of 4 because the corners are
    // already in the rows.
    EXPECT_EQ(frameSurface.Count(kBlue), 2 * 8 + 2 * 4);
    EXPECT_EQ(frameSurface.Pixel(4, 4), kWhite);

    // A focus rectangle inverts a dotted border.
    XCanvas focus;
    frame.focusStyle = 1;
    focus.AddFrame(frame);
    frameSurface.Fill(kWhite);
    focus.Paint(frameSurface.dc(), 0, 0);
    const int changed = frameSurface.CountOther(kWhite);
    // The dots' exact number is left open. There must be more than four changed pixels, but no
    // more than the 24 of the full border, and the inside must stay as it was.
    EXPECT_GT(changed, 4);
    EXPECT_LE(changed, 2 * 8 + 2 * 4);
    EXPECT_EQ(frameSurface.Pixel(4, 4), kWhite);
}

TEST(XCanvas, LinesImagesAndIcons) {
    XCanvas lines;
    XCanvasLine line;
    line.color = kRed;
    line.x1 = 2;
    line.y1 = line.y2 = 5;
    line.x2 = 20;
    lines.AddLine(line);
    line.color = kBlue;
    line.y1 = line.y2 = 12;
    line.penWidth = 3;
    lines.AddLine(line);
    DibSurface surface(24, 16, kWhite);
    lines.Paint(surface.dc(), 0, 0);
    // The end point is not drawn, as with GDI's LineTo: x runs from 2 to 19, which is 18 pixels.
    EXPECT_EQ(surface.Count(kRed), 18);
    RECT row = {0, 5, 24, 6};
    EXPECT_EQ(surface.Count(kRed, &row), 18);
    // A pen 3 wide is centred on the line, so the line at y = 12 covers the rows 11 to 13. The
    // probe lies mid-line, away from the ends.
    EXPECT_EQ(surface.Pixel(10, 11), kBlue);
    EXPECT_EQ(surface.Pixel(10, 13), kBlue);

    // Images: from a bitmap at a position, with a raster operation.
    HBITMAP green = SolidBitmap(4, 3, kGreen);
    XCanvas images;
    XCanvasImage image;
    image.source = green;
    image.x = 2;
    image.y = 1;
    images.AddImage(image);
    image.x = 10;
    // SRCINVERT combines source and ground by exclusive or: green 0x00FF00 on white 0xFFFFFF gives
    // 0xFF00FF, magenta.
    image.rop = SRCINVERT;
    images.AddImage(image);
    DibSurface imageSurface(16, 6, kWhite);
    images.Paint(imageSurface.dc(), 0, 0);
    RECT first = {2, 1, 6, 4};
    EXPECT_EQ(imageSurface.Count(kGreen, &first), 12);
    RECT second = {10, 1, 14, 4};
    EXPECT_EQ(imageSurface.Count(kMagenta, &second), 12);
    EXPECT_EQ(imageSurface.CountOther(kWhite), 24);
    DeleteObject(green);

    // Icons: the element's own and a source icon, at their natural size.
    XIcon icon(IDI_TEST_32BPP, 32, 32, ResourceModule());
    XCanvas icons;
    XCanvasIcon element;
    element.icon = icon;
    element.x = 4;
    element.y = 4;
    icons.AddIcon(element);
    XCanvasIcon borrowed;
    // Only a handle is passed here and it still belongs to the icon object, which therefore has to
    // live until painting is done.
    borrowed.sourceIcon = icon.GetHandle();
    borrowed.x = 40;
    borrowed.y = 4;
    icons.AddIcon(borrowed);
    DibSurface iconSurface(80, 40, kWhite);
    icons.Paint(iconSurface.dc(), 0, 0);
    // The icon further right decides the width: 40 + 32 = 72.
    EXPECT_EQ(icons.GetExtent().cx, 72);
    for (int x : {4, 40}) {
        EXPECT_EQ(iconSurface.Pixel(x + 2, 6), kWhite) << x;  // the transparent quarter
        EXPECT_EQ(iconSurface.Pixel(x + 4, 30), testicons::kLeft) << x;
        EXPECT_EQ(iconSurface.Pixel(x + 28, 30), testicons::RightColor(32)) << x;
    }
}

TEST(XCanvas, ImageUsesItsBytesThenTheBorrowedPictureThenItsBitmap) {
    // The three sources differ in both colour and size, so the extent as well as the pixels tells
    // which one was used.
    const XByteBuffer red = Picture(6, 4, kRed);
    const XByteBuffer blue = Picture(10, 8, kBlue);
    // A borrowed buffer that is set but holds no bytes counts as no picture, and the element falls
    // back to its bitmap.
    const XByteBuffer none;
    HBITMAP green = SolidBitmap(3, 2, kGreen);
    struct Case {
        const char* name;
        const XByteBuffer* own;
        const XByteBuffer* borrowed;
        COLORREF color;
        LONG width, height;
    } cases[] = {
        {"own bytes first", &red, &blue, kRed, 6, 4},
        {"borrowed picture", nullptr, &blue, kBlue, 10, 8},
        {"empty borrowed picture", nullptr, &none, kGreen, 3, 2},
        {"bitmap", nullptr, nullptr, kGreen, 3, 2},
    };
    for (const Case& c : cases) {
        XCanvas canvas;
        XCanvasImage image;
        if (c.own)
            image.picture = *c.own;
        else
            image.bitmap.CopyFrom(green);
        image.borrowedPicture = c.borrowed;
        // The returned pointer is the canvas's own element, which lets the test look at it after
        // painting.
        XCanvasImage* added = canvas.AddImage(image);
        // Decoded pictures are not kept.
        const SIZE extent = canvas.GetExtent();
        EXPECT_EQ(extent.cx, c.width) << c.name;
        EXPECT_EQ(extent.cy, c.height) << c.name;
        DibSurface surface(12, 10, kWhite);
        canvas.Paint(surface.dc(), 0, 0);
        EXPECT_EQ(surface.Count(c.color), c.width * c.height) << c.name;
        // Together with the count above, this shows that nothing of the other sources was painted.
        EXPECT_EQ(surface.CountOther(kWhite), c.width * c.height) << c.name;
        // Decoding never goes into the element's bitmap.
        EXPECT_EQ(added->bitmap.GetWidth(), c.own ? 0 : 3) << c.name;
    }
    DeleteObject(green);
}

TEST(XCanvas, TextsAtTheirPlaceAndFitted) {
    const SIZE size = TextSize(L"Text");
    XCanvas canvas;
    canvas.AddText(Text(3, 2, L"Text", kBlue));
    DibSurface surface(80, 40, kWhite);
    canvas.Paint(surface.dc(), 0, 0);
    const RECT drawn = Drawn(surface, kWhite);
    // The glyphs need not fill the measured box, so the checks only demand that the ink stays
    // within it.
    EXPECT_GE(drawn.left, 3);
    EXPECT_GE(drawn.top, 2);
    EXPECT_LE(drawn.right, 3 + size.cx);
    EXPECT_LE(drawn.bottom, 2 + size.cy);
    EXPECT_GT(surface.Count(kBlue), 0);

    // Vertically centred in a canvas 40 high, right-aligned with a margin of 4.
    XCanvas centred;
    // The minimums give the canvas a size to anchor against, since a centred or right-aligned text
    // position adds no such size itself.
    centred.minWidth = 80;
    centred.minHeight = 40;
    centred.AddText(Text(XCanvas::FarEdge | XCanvas::LessOwnSize | XCanvas::NegativeOffset | 4, XCanvas::Centered,
                         L"Text", kBlue));
    surface.Fill(kWhite);
    centred.Paint(surface.dc(), 0, 0);
    const RECT placed = Drawn(surface, kWhite);
    // Half the canvas height less half the text height, both rounded down, which is how a centred
    // coordinate resolves.
    const int top = 20 - size.cy / 2;
    EXPECT_GE(placed.top, top);
    EXPECT_LE(placed.bottom, top + size.cy);
    EXPECT_GE(placed.left, 80 - 4 - size.cx);
    EXPECT_LE(placed.right, 76);

    // Fitting: a text too wide for its largest width is cut with "...".
    XCanvas fitted;
    XCanvasText text = Text(0, 0, L"A rather long text that cannot fit", kBlue);
    text.maxWidth = 50;
    fitted.AddText(text);
    surface.Fill(kWhite);
    fitted.Paint(surface.dc(), 0, 0);
    // The fitted text is narrower than 50, not equal to it, so its exclusive right side also stays
    // below 50.
    EXPECT_LT(Drawn(surface, kWhite).right, 50);
    EXPECT_LE(fitted.GetExtent().cx, 4 + 50);
    // The element keeps its text.
    EXPECT_STREQ(fitted.Texts().At(0)->text, L"A rather long text that cannot fit");

    // Bold, italic and other faces measure and draw in their own fonts.
    XCanvas fonts;
    XCanvasText bold = Text(0, 0, L"Wide", kBlack);
    bold.bold = 1;
    bold.fontHeight = 30;
    fonts.AddText(bold);
    fonts.AddText(Text(0, 0, L"Wide", kBlack));
    const SIZE big = TextSize(L"Wide", 30);
    // The helper measures without asking for bold, and bold letters may be wider, so the width is
    // only a lower bound. The height has to match exactly, with the 30-high text deciding it.
    EXPECT_GE(fonts.GetExtent().cx, 4 + big.cx);
    EXPECT_EQ(fonts.GetExtent().cy, 1 + big.cy);
}

// 96 DPI in the ordinary prefix, 120 and 144 in prefixes of their own.
TEST(XCanvas, DefaultTextHeightAtEveryDpi) {
    const int dpi = OtherDpi() ? OtherDpi() : 96;
    // A wrong DPI stops the test, because every value below depends on it.
    ASSERT_EQ(ScreenDpi(), dpi) << "the prefix's LogPixels";
    // Scaling rounds down: 13 * 120 / 96 = 16.25 gives 16 and 13 * 144 / 96 = 19.5 gives 19.
    EXPECT_EQ(ScaleToDpi(13), dpi == 96 ? 13 : dpi == 120 ? 16 : 19);
    XCanvas canvas;
    canvas.AddText(Text(0, 0, L"Ay"));
    XCanvas explicitHeight;
    XCanvasText text = Text(0, 0, L"Ay");
    // The height is worked out here without ScaleToDpi, so the comparison does not depend on the
    // function under test.
    text.fontHeight = 13 * dpi / 96;
    explicitHeight.AddText(text);
    EXPECT_EQ(canvas.GetExtent().cy, explicitHeight.GetExtent().cy);
    EXPECT_EQ(canvas.GetExtent().cy, 1 + TextSize(L"Ay", 13 * dpi / 96).cy);
}

// ---------------------------------------------------------------------------------------------------------
// Gradients

TEST(XCanvas, GradientAcrossDrawsColumns) {
    XBitmapDC holder(nullptr, 100, 4, true);
    // The colours come as top left, top right, bottom left, bottom right. With equal colours along
    // each side edge, the change runs only from left to right.
    XCanvas::DrawGradient(holder, 0x808080, 0xFFFFFF, 0x808080, 0xFFFFFF);
    DibSurface surface(100, 4, kBlack);
    holder.Draw(surface.dc(), 0, 0);
    for (int x : {0, 1, 37, 50, 99}) {
        // The step divides by the full width, so the last column stops short of the end colour: at
        // x = 99 the value is 128 + 125 = 253, while x = 50 gives 128 + 63 = 191.
        const int value = 0x80 + 0x7F * x / 100;
        EXPECT_EQ(surface.Pixel(x, 0), RGB(value, value, value)) << x;
        EXPECT_EQ(surface.Pixel(x, 3), RGB(value, value, value)) << x;
    }
    // Channels apart, falling as well as rising, within a rectangle.
    surface.Fill(kBlack);
    // Takes the black surface into the holder, so that pixels outside the rectangle have a known
    // colour.
    holder.CopyFromDC(surface.dc(), 0, 0);
    // Unlike the usual RECT, right and bottom are part of the area here: column 20 and row 2 are
    // painted, column 21 and row 3 are not.
    const RECT part = {10, 1, 20, 2};
    XCanvas::DrawGradient(holder, RGB(200, 0, 10), RGB(0, 100, 250), RGB(200, 0, 10), RGB(0, 100, 250), &part);
    holder.Draw(surface.dc(), 0, 0);
    EXPECT_EQ(surface.Pixel(10, 1), RGB(200, 0, 10));
    // Halfway, each channel moves on its own: 200 falls to 100, 0 rises to 50, and 10 rises to
    // 130.
    EXPECT_EQ(surface.Pixel(15, 2), RGB(100, 50, 130));
    EXPECT_EQ(surface.Pixel(20, 1), RGB(0, 100, 250));
    EXPECT_EQ(surface.Pixel(9, 1), kBlack);
    EXPECT_EQ(surface.Pixel(15, 0), kBlack);
    EXPECT_EQ(surface.Pixel(15, 3), kBlack);
    EXPECT_EQ(surface.Pixel(21, 1), kBlack);
    // A holder without a bitmap must be accepted; there is nothing to compare, only that the call
    // returns.
    XBitmapDC empty;
    XCanvas::DrawGradient(empty, 0, 0, 0, 0);
}

TEST(XCanvas, GradientDownDrawsRows) {
    // Rows of one colour each: top to bottom.
    XBitmapDC holder(nullptr, 8, 50, true);
    XCanvas::DrawGradient(holder, 0xFFFFFF, 0xFFFFFF, 0x000000, 0x000000);
    DibSurface surface(8, 50, kRed);
    holder.Draw(surface.dc(), 0, 0);
    for (int y : {0, 1, 25, 49}) {
        // As with columns, the end colour is not reached: row 49 has 255 - 249 = 6, not black.
        const int value = 255 - 255 * y / 50;
        EXPECT_EQ(surface.Pixel(0, y), RGB(value, value, value)) << y;
        EXPECT_EQ(surface.Pixel(7, y), RGB(value, value, value)) << y;
    }
    // Rows whose two ends differ run from their left to their right colour.
    XBitmapDC rows(nullptr, 64, 10, true);
    // The left corners are both white and the right ones differ, so each row is a gradient of its
    // own and its right end changes from row to row.
    XCanvas::DrawGradient(rows, 0xFFFFFF, 0xF5EEDD, 0xFFFFFF, 0xFFFAEE);
    DibSurface rowSurface(64, 10, kRed);
    rows.Draw(rowSurface.dc(), 0, 0);
    // The surface was red beforehand, so no red left means that every pixel was covered.
    EXPECT_EQ(rowSurface.Count(kRed), 0);
    EXPECT_TRUE(NearColor(rowSurface.Pixel(0, 0), 0xFFFFFF, 2));
    EXPECT_TRUE(NearColor(rowSurface.Pixel(63, 0), 0xF5EEDD, 2));
    // Row 9 of 10 is 9/10 of the way down. A COLORREF keeps red in its lowest byte, so 0xF5EEDD
    // has red 0xDD, green 0xEE and blue 0xF5, the reverse of how it reads.
    const COLORREF lastRight = RGB(0xDD + (0xEE - 0xDD) * 9 / 10, 0xEE + (0xFA - 0xEE) * 9 / 10, 0xF5 + (0xFF - 0xF5) * 9 / 10);
    EXPECT_TRUE(NearColor(rowSurface.Pixel(63, 9), lastRight, 2)) << std::hex << rowSurface.Pixel(63, 9);
    EXPECT_TRUE(NearColor(rowSurface.Pixel(0, 9), 0xFFFFFF, 2));
}

TEST(XCanvas, GradientBoxIsRenderedOnceUntilItsSizeChanges) {
    XCanvas canvas;
    XCanvasGradient gradient;
    gradient.right = 100;
    gradient.bottom = 4;
    gradient.topLeft = gradient.bottomLeft = 0x808080;
    gradient.topRight = gradient.bottomRight = 0xFFFFFF;
    // The canvas's own element: the test reads its cache and later changes its size and flag
    // through this pointer.
    XCanvasGradient* element = canvas.AddGradientBox(gradient);
    DibSurface surface(100, 4, kBlack);
    canvas.Paint(surface.dc(), 0, 0);
    EXPECT_EQ(element->cacheWidth, 100);
    EXPECT_EQ(element->cacheHeight, 4);
    // Midway between 0x80 and 0xFF: 128 + 127 * 50 / 100 = 191, which is 0xBF.
    EXPECT_EQ(surface.Pixel(50, 1), RGB(0xBF, 0xBF, 0xBF));
    HBITMAP cache = element->cache.GetHandle();
    ASSERT_NE(cache, nullptr);

    // The second paint at the same size copies the cache: paint over it to see that it is not drawn anew.
    XBrush green(kGreen);
    element->cache.Fill(green);
    canvas.Paint(surface.dc(), 0, 0);
    EXPECT_EQ(element->cache.GetHandle(), cache);
    EXPECT_EQ(surface.Count(kGreen), 400);

    // A new size draws it anew.
    element->right = 50;
    surface.Fill(kBlack);
    canvas.Paint(surface.dc(), 0, 0);
    // The canvas was not marked dirty, so the cache notices the new width by itself during the
    // paint.
    EXPECT_EQ(element->cacheWidth, 50);
    EXPECT_EQ(surface.Pixel(25, 1), RGB(0xBF, 0xBF, 0xBF));
    EXPECT_EQ(surface.Pixel(60, 1), kBlack);

    // With the discard flag, every paint draws it anew and keeps nothing.
    element->discardCache = 1;
    canvas.Paint(surface.dc(), 0, 0);
    EXPECT_TRUE(element->cache.IsEmpty());
    EXPECT_EQ(element->cacheWidth, 0);
    // Cleared so that the pixel checked below can only come from a gradient drawn in this paint.
    surface.Fill(kBlack);
    canvas.Paint(surface.dc(), 0, 0);
    EXPECT_EQ(surface.Pixel(25, 1), RGB(0xBF, 0xBF, 0xBF));
    EXPECT_EQ(surface.Count(kGreen), 0);
}

// ---------------------------------------------------------------------------------------------------------
// Text fitting

TEST(XCanvas, FitTextToWidth) {
    FontContext context;
    XFont& font = context.font();
    // Widths come from the font in use, so the limits in the table sit exactly on and one past the
    // width of a known text.
    const int hello = context.Width(L"Hello");
    // A width of "H..." plus 1 is the least that keeps a letter; at exactly that width nothing is
    // narrow enough and the text becomes empty. An empty text counts as not shortened, even though
    // its result is empty too.
    struct Case {
        const wchar_t* text;
        int maxWidth;
        bool shortened;
        const wchar_t* result;  // null: as the plain loop gives it
    } cases[] = {
        {L"Hello", hello + 1, false, L"Hello"},
        {L"Hello", hello, true, nullptr},  // "smaller than": an exact fit is too wide
        {L"Hello world", context.Width(L"Hello...") + 1, true, L"Hello..."},
        {L"Hello world", context.Width(L"H...") + 1, true, L"H..."},
        {L"Hello world", context.Width(L"H..."), true, L""},
        {L"Hello world", 1, true, L""},
        {L"Hello world", 0, true, L""},
        {L"", 1, false, L""},
        {L"A", 1, true, L""},
        {L"The quick brown fox jumps over the lazy dog", 120, true, nullptr},
        {L"The quick brown fox jumps over the lazy dog", 77, true, nullptr},
    };
    for (const Case& c : cases) {
        XString text(c.text);
        XString expected = c.result ? XString(c.result) : FitByLoop(font, c.maxWidth, XString(c.text));
        EXPECT_EQ(XCanvas::FitTextToWidth(font, c.maxWidth, text), c.shortened) << c.maxWidth;
        EXPECT_STREQ(text, expected) << c.maxWidth;
        // Unchanged and emptied texts are skipped; what remains must fit with its dots included.
        if (!text.IsEmpty() && c.shortened) {
            EXPECT_LT(context.Width(text), c.maxWidth);
        }
    }
}

TEST(XCanvas, FitTextToWidthKeepsSurrogatePairsWhole) {
    FontContext context;
    XFont& font = context.font();
    // On Windows each \U0001F600 takes two wchar_t units, so there are places inside the text
    // where a cut would split a character.
    const XString text(L"ab\U0001F600\U0001F600\U0001F600cd\U0001F600e");
    const int full = context.Width(text);
    // Every width up to the first at which the whole text fits, so that each possible cut is
    // reached.
    for (int width = 1; width <= full + 1; ++width) {
        XString fitted(text);
        XCanvas::FitTextToWidth(font, width, fitted);
        EXPECT_STREQ(fitted, FitByLoop(font, width, text)) << width;
        const int n = fitted.GetCharCount();
        // The source text has no dots of its own, so a trailing "..." was added by the fitting and
        // is taken off to find the last kept unit.
        const int kept = fitted.EndsWith(L"...") ? n - 3 : n;
        if (kept > 0) {
            const wchar_t last = fitted.GetBuffer()[kept - 1];
            EXPECT_FALSE(last >= 0xD800 && last <= 0xDBFF) << width;
        }
    }
}

TEST(XCanvas, FitTextToWidthCutsLongTextsFirst) {
    FontContext context;
    XFont& font = context.font();
    // 3001 characters that fit anyway: cut to 3000, not counted as shortening.
    XString text;
    text.SetLength(3001, L'x', true);
    // The return value reports only cuts made for the width. With INT_MAX every text is narrow
    // enough, so it is false although one character was dropped.
    EXPECT_FALSE(XCanvas::FitTextToWidth(font, INT_MAX, text));
    EXPECT_EQ(text.GetCharCount(), 3000);
    // A pair across the cut goes whole.
    XString pair;
    pair.SetLength(2999, L'x', true);
    // The pair occupies indices 2999 and 3000, right across the limit of 3000 units. The text
    // therefore ends at 2999.
    pair += L"\U0001F600y";
    EXPECT_FALSE(XCanvas::FitTextToWidth(font, INT_MAX, pair));
    EXPECT_EQ(pair.GetCharCount(), 2999);
    // A long text fitted to a narrow width.
    XString words;
    // The phrase has 21 characters, so the loop stops at 143 * 21 = 3003, just past the limit, and
    // both the length cut and the width cut apply.
    while (words.GetCharCount() < 3000)
        words += L"words of a long text ";
    XString fitted(words);
    EXPECT_TRUE(XCanvas::FitTextToWidth(font, 200, fitted));
    EXPECT_STREQ(fitted, FitByLoop(font, 200, words));
    // Without a selected font nothing is measured, so everything fits.
    XFont unselected;
    XString kept(L"anything");
    EXPECT_FALSE(XCanvas::FitTextToWidth(unselected, 5, kept));
    EXPECT_STREQ(kept, L"anything");
}

// ---------------------------------------------------------------------------------------------------------

TEST(XCanvas, PaintingLeaksNothing) {
    XIcon icon(IDI_TEST_32BPP, 32, 32, ResourceModule());
    // Declared before the canvas because the image element keeps only its address; it has to
    // outlive every paint and copy.
    const XByteBuffer borrowed = Picture(5, 5, kBlue);
    XCanvas canvas;
    canvas.AddFill(Fill(0, 0, XCanvas::FarEdge, XCanvas::FarEdge, kRed));
    XCanvasBox box;
    box.right = box.bottom = 10;
    box.cornerSize = 4;
    canvas.AddBox(box);
    XCanvasFrame frame;
    frame.right = frame.bottom = 10;
    canvas.AddFrame(frame);
    XCanvasGradient gradient;
    gradient.right = 40;
    gradient.bottom = 10;
    gradient.topLeft = kRed;
    gradient.bottomRight = kBlue;
    // Makes each paint render the gradient and throw its bitmap away, rather than reuse one made
    // in the first run.
    gradient.discardCache = 1;
    canvas.AddGradientBox(gradient);
    XCanvasLine line;
    line.x2 = 30;
    line.penWidth = 2;
    canvas.AddLine(line);
    XCanvasImage image;
    image.picture = Picture(4, 4, kGreen);
    canvas.AddImage(image);
    // The record is reused for a second image. Without freeing the bytes, they would win over the
    // borrowed picture and that path would not be painted.
    image.picture.Free();
    image.borrowedPicture = &borrowed;
    canvas.AddImage(image);
    XCanvasIcon sourceIcon;
    sourceIcon.sourceIcon = icon.GetHandle();
    canvas.AddIcon(sourceIcon);
    canvas.AddText(Text(0, 0, L"Text"));
    XCanvasText bold = Text(0, 20, L"Bold, fitted");
    bold.bold = 1;
    bold.maxWidth = 30;
    canvas.AddText(bold);
    DibSurface surface(64, 48);
    EXPECT_TRUE(RunsWithoutGdiLeak(
        [&] {
            // Forces the extent to be computed in every run, so that measuring the texts is
            // covered as well as painting them.
            canvas.SetDirty();
            canvas.Paint(surface.dc(), 0, 0);
            // The copy makes bitmaps and icons of its own and is destroyed when the lambda
            // returns, so its handles have to be gone by then.
            XCanvas copy(canvas);
            return copy.HasElements();
        },
        100));
}
