// The value list without real mouse input: creation and scaling, rows and their canvases, the pixels of
// every kind and state read back from the list's DC, the editors of every kind and in caption mode (keys
// posted as the keyboard delivers them), the keyboard on the list, the row operations, repaint batching,
// geometry, the guards of the owner's message handling and GDI leaks. Needs a display (Xvfb under CTest).
// Real clicks and drags are in xvaluelist_input_test.cpp.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/dibsurface.h"
#include "tests/common/dpi.h"
#include "tests/common/gdileak.h"
#include "tests/common/solidicon.h"
#include "tests/common/valuelistowner.h"
#include "tests/common/watchdog.h"
#include "xwindow/xvaluelist.h"
#include "xwindow/xwindow.h"

namespace {

const COLORREF kBackground = RGB(0xF0, 0xFF, 0xF0);
const COLORREF kAccent = RGB(0xFF, 0xE0, 0xC0);
const COLORREF kCaptionColour = RGB(0xC0, 0, 0xC0);
const COLORREF kOn = RGB(0, 0xC0, 0);
const COLORREF kOff = RGB(0xC0, 0, 0);
const COLORREF kOnDisabled = RGB(0, 0, 0xC0);
const COLORREF kOffDisabled = RGB(0xC0, 0xC0, 0);
const int kStateIconSize = 12;

// Pixel sizes of the lists of most cases.
const int kCaptionX = 8;
const int kValueX = 150;
const int kRowHeight = 20;
const int kListWidth = 400;

std::wstring ListBoxText(HWND listBox, int index)
{
    wchar_t text[512] = {};
    SendMessageW(listBox, LB_GETTEXT, index, reinterpret_cast<LPARAM>(text));
    return text;
}

// The list box as it shows on the screen: painted now, then copied from its window DC.
std::unique_ptr<DibSurface> Snapshot(HWND window)
{
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    PumpMessages();
    RECT client = {};
    GetClientRect(window, &client);
    auto surface = std::make_unique<DibSurface>(client.right, client.bottom);
    HDC dc = GetDC(window);
    BitBlt(surface->dc(), 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
    ReleaseDC(window, dc);
    return surface;
}

// Pixels inside the rectangle that the test picks.
int CountWhere(const DibSurface& surface, const RECT& area, const std::function<bool(COLORREF)>& pick)
{
    int count = 0;
    for (int y = std::max<LONG>(area.top, 0); y < std::min<LONG>(area.bottom, surface.height()); ++y)
        for (int x = std::max<LONG>(area.left, 0); x < std::min<LONG>(area.right, surface.width()); ++x)
            if (pick(surface.Pixel(x, y)))
                ++count;
    return count;
}

bool SameArea(const DibSurface& a, const RECT& first, const RECT& second)
{
    for (int y = 0; y < first.bottom - first.top; ++y)
        for (int x = 0; x < first.right - first.left; ++x)
            if (a.Pixel(first.left + x, first.top + y) != a.Pixel(second.left + x, second.top + y))
                return false;
    return true;
}

// An owner window with one list in pixel sizes: caption x 8, value x 150, rows of 20, fonts of 13.
class XValueListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(owner.OpenWindow());
        owner.lists.push_back(&list);
    }
    void TearDown() override
    {
        list.Destroy();
        owner.Destroy();
        PumpMessages();
    }
    void CreateList(int height = 10 * kRowHeight + 4)
    {
        ASSERT_TRUE(list.Create(10, 10, kListWidth, height, owner.GetHandle(), kCaptionX, kValueX, kRowHeight, 13,
                                13, true));
        list.SetColours(kBackground, RGB(0, 0, 0), kAccent);
    }
    void SetStateIcons(bool disabledToo)
    {
        XIcon on = SolidIcon(kStateIconSize, kStateIconSize, kOn);
        XIcon off = SolidIcon(kStateIconSize, kStateIconSize, kOff);
        XIcon onDisabled = SolidIcon(kStateIconSize, kStateIconSize, kOnDisabled);
        XIcon offDisabled = SolidIcon(kStateIconSize, kStateIconSize, kOffDisabled);
        list.SetCheckIcons(on.GetHandle(), off.GetHandle(), disabledToo ? onDisabled.GetHandle() : nullptr,
                           disabledToo ? offDisabled.GetHandle() : nullptr);
        list.SetRadioIcons(on.GetHandle(), off.GetHandle(), disabledToo ? onDisabled.GetHandle() : nullptr,
                           disabledToo ? offDisabled.GetHandle() : nullptr);
    }
    XValueListRow* Add(uint32_t kind, const wchar_t* caption, const wchar_t* value = L"", const wchar_t* key = nullptr,
                       int index = -1)
    {
        return list.AddRow(Item(kind, caption, value), key, index);
    }
    std::vector<std::wstring> Captions() const { return CaptionsOf(list); }
    std::vector<std::wstring> Keys() const { return KeysOf(list); }
    std::vector<std::wstring> Values() const { return ValuesOf(list); }
    RECT ItemRect(int index) const { return ItemRectOf(list, index); }
    HWND EditField() { return EditFieldOf(list); }

    Watchdog watchdog{30000};
    ValueListOwner owner;
    XValueList list;
};

}  // namespace

// ---- Creation and scaling ----

TEST(XValueListCreate, ListBoxInEitherOwner)
{
    Watchdog watchdog(30000);
    for (bool dialog : {false, true}) {
        SCOPED_TRACE(dialog ? "dialog owner, dialog units" : "window owner, pixels");
        ValueListOwner owner;
        ASSERT_TRUE(dialog ? owner.OpenAsDialog() : owner.OpenWindow());
        XValueList list;
        owner.lists.push_back(&list);
        EXPECT_EQ(list.GetControlId(), -1);
        EXPECT_EQ(list.GetSelection(), -1);
        const DWORD before = GetTickCount();
        ASSERT_TRUE(list.Create(4, 6, 200, 80, owner.GetHandle(), 8, 90, 18, 12, 14, !dialog));
        const DWORD after = GetTickCount();
        HWND box = list.GetListBox();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(ClassOf(box), L"ListBox");
        EXPECT_EQ(GetParent(box), owner.GetHandle());
        // The list box shows its scroll bar only when the rows need it.
        const DWORD style = static_cast<DWORD>(GetWindowLongW(box, GWL_STYLE));
        EXPECT_EQ(style & (0x52210551u & ~WS_VSCROLL), 0x52210551u & ~WS_VSCROLL);
        EXPECT_TRUE(GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
        // The id: the handle's low 32 bits plus the tick count, set as the window's id.
        const uint32_t low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(box));
        const uint32_t id = static_cast<uint32_t>(list.GetControlId());
        EXPECT_GE(id - low, before);
        EXPECT_LE(id - low, after);
        EXPECT_EQ(static_cast<uint32_t>(GetDlgCtrlID(box)), id);
        // The list box measured its rows while it was made, with id 0.
        ASSERT_FALSE(owner.measuredIds.empty());
        EXPECT_EQ(owner.measuredIds.front(), 0u);
        const int rowHeight = dialog ? ScaleToDpi(18) : 18;
        EXPECT_EQ(SendMessageW(box, LB_GETITEMHEIGHT, 0, 0), rowHeight);
        EXPECT_EQ(list.GetRowHeight(), rowHeight);
        // Place and size: dialog units of the dialog, pixels in the window.
        const RECT placed = ChildRect(box);
        HWND parent = owner.GetHandle();
        EXPECT_EQ(placed.left, dialog ? XWindow::DialogUnitsToPixelsX(4, parent) : 4);
        EXPECT_EQ(placed.top, dialog ? XWindow::DialogUnitsToPixelsY(6, parent) : 6);
        EXPECT_EQ(placed.right - placed.left, dialog ? XWindow::DialogUnitsToPixelsX(200, parent) : 200);
        EXPECT_EQ(placed.bottom - placed.top, dialog ? XWindow::DialogUnitsToPixelsY(80, parent) : 80);
        // The list's font: Tahoma of the value font height, given to the list box.
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0)), list.GetFont().GetHandle());
        EXPECT_STREQ(list.GetFont().GetDescription().lfFaceName, L"Tahoma");
        EXPECT_EQ(list.GetFont().GetDescription().lfHeight, dialog ? ScaleToDpi(14) : 14);
        // Colours as made.
        EXPECT_EQ(list.GetBackgroundColour(), 0xFFFFFFu);
        EXPECT_EQ(list.GetTextColour(), 0u);
        EXPECT_EQ(list.GetAccentColour(), 0xFBF1E5u);

        list.AddRow(Item(XValueList::KindPlain, L"a", L"b"));
        list.Destroy();
        EXPECT_FALSE(IsWindow(box));
        EXPECT_EQ(list.GetListBox(), nullptr);
        EXPECT_EQ(list.GetControlId(), -1);
        EXPECT_EQ(list.GetRowCount(), 0);
        // Without a list box nothing is added.
        EXPECT_EQ(list.AddRow(Item(XValueList::KindPlain, L"a")), nullptr);
        owner.Destroy();
    }
}

TEST(XValueListCreate, SizesAtEveryDpi)
{
    Watchdog watchdog(30000);
    const int dpi = OtherDpi() ? OtherDpi() : 96;
    ASSERT_EQ(ScreenDpi(), dpi);
    ValueListOwner owner;
    ASSERT_TRUE(owner.OpenAsDialog());
    XValueList list;
    owner.lists.push_back(&list);
    ASSERT_TRUE(list.Create(4, 4, 300, 90, owner.GetHandle(), 10, 100, 20, 13, 13, false));
    const int ten = 10 * dpi / 96;
    EXPECT_EQ(list.Scale(10), ten);
    EXPECT_EQ(list.Scale(0x90000 + 10), 0x90000 + ten);
    EXPECT_EQ(list.Scale(0x160000 + 4), 0x160000 + 4 * dpi / 96);
    // The low part never spills into the anchor bits.
    EXPECT_EQ(list.Scale(0xFFFF), 0xFFFF);
    EXPECT_EQ(list.Scale(0x20000 + 0xFFF0), 0x20000 + std::min(0xFFF0 * dpi / 96, 0xFFFF));
    EXPECT_EQ(list.GetRowHeight(), 20 * dpi / 96);
    EXPECT_EQ(SendMessageW(list.GetListBox(), LB_GETITEMHEIGHT, 0, 0), 20 * dpi / 96);

    XIcon on = SolidIcon(kStateIconSize, kStateIconSize, kOn);
    XIcon off = SolidIcon(kStateIconSize, kStateIconSize, kOff);
    list.SetCheckIcons(on.GetHandle(), off.GetHandle(), nullptr, nullptr);
    list.SetColours(kBackground, 0, kAccent);
    XValueListItem check = Item(XValueList::KindCheck, L"check", L"1");
    check.checkX = 40;
    XValueListRow* row = list.AddRow(check);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->captionX, ten);
    EXPECT_EQ(row->valueX, 100 * dpi / 96);
    EXPECT_EQ(row->checkX, 40 * dpi / 96);
    // The state icon is drawn at the scaled check x, centred on the scaled row.
    std::unique_ptr<DibSurface> shot = Snapshot(list.GetListBox());
    const int iconX = 40 * dpi / 96;
    const int rowHeight = 20 * dpi / 96;
    const int iconY = rowHeight / 2 - kStateIconSize / 2;
    EXPECT_EQ(shot->Pixel(iconX, iconY), kOn);
    EXPECT_EQ(shot->Pixel(iconX + kStateIconSize - 1, iconY + kStateIconSize - 1), kOn);
    EXPECT_NE(shot->Pixel(iconX - 1, iconY + 1), kOn);
    EXPECT_NE(shot->Pixel(iconX + kStateIconSize, iconY + 1), kOn);
    list.Destroy();

    // In pixels nothing is scaled.
    ASSERT_TRUE(list.Create(4, 4, 300, 90, owner.GetHandle(), 10, 100, 20, 13, 13, true));
    EXPECT_EQ(list.Scale(10), 10);
    EXPECT_EQ(list.Scale(0x90000 + 10), 0x90000 + 10);
    EXPECT_EQ(list.GetRowHeight(), 20);
    list.Destroy();
    owner.Destroy();
}

// ---- Rows and their canvases ----

TEST_F(XValueListTest, InsertionAtEveryIndex)
{
    CreateList();
    const struct {
        int index;
        std::vector<std::wstring> captions;
    } cases[] = {
        {-1, {L"a", L"b", L"c", L"new"}}, {0, {L"new", L"a", L"b", L"c"}}, {1, {L"a", L"new", L"b", L"c"}},
        {2, {L"a", L"b", L"new", L"c"}},  {3, {L"a", L"b", L"c", L"new"}}, {7, {L"a", L"b", L"c", L"new"}},
        {-5, {L"a", L"b", L"c", L"new"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        list.RemoveAll();
        Add(XValueList::KindPlain, L"a", L"1", L"ka");
        Add(XValueList::KindPlain, L"b", L"2", L"kb");
        Add(XValueList::KindPlain, L"c", L"3", L"kc");
        XValueListRow* added = Add(XValueList::KindText, L"new", L"4", L"knew", c.index);
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(list.GetCurrentRow(), added);
        EXPECT_EQ(Captions(), c.captions);
        ASSERT_EQ(SendMessageW(list.GetListBox(), LB_GETCOUNT, 0, 0), 4);
        for (int i = 0; i < 4; ++i) {
            // Keys and the list box's texts follow the rows.
            EXPECT_EQ(Keys()[i], L"k" + c.captions[i]);
            EXPECT_EQ(ListBoxText(list.GetListBox(), i), c.captions[i] + L": " + Values()[i]);
        }
    }
    // The list box's text joins caption and value with ": " only when both are there.
    list.RemoveAll();
    Add(XValueList::KindPlain, L"caption", L"");
    Add(XValueList::KindPlain, L"", L"value");
    list.AddRow(Item(XValueList::KindPlain, L""));
    EXPECT_EQ(ListBoxText(list.GetListBox(), 0), L"caption");
    EXPECT_EQ(ListBoxText(list.GetListBox(), 1), L"value");
    EXPECT_EQ(ListBoxText(list.GetListBox(), 2), L"");
    EXPECT_EQ(Keys(), (std::vector<std::wstring>{L"", L"", L""}));
    // A canvas row is kind 1, without a key, with a copy of the canvas one order up.
    XCanvas canvas;
    XCanvasFill fill;
    fill.right = fill.bottom = XCanvas::FarEdge;
    fill.color = RGB(1, 2, 3);
    canvas.AddFill(fill);
    XValueListRow* drawn = list.AddCanvasRow(canvas, 0);
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(list.GetRow(0), drawn);
    EXPECT_EQ(drawn->kind, static_cast<uint32_t>(XValueList::KindCanvas));
    ASSERT_EQ(drawn->canvas.Fills().GetCount(), 1);
    EXPECT_EQ(drawn->canvas.Fills().At(0)->order, 1u);
    EXPECT_EQ(ListBoxText(list.GetListBox(), 0), L"");
}

namespace {

// A row's canvas as text: its elements in paint order, each "kind/state" with state bits in hex.
std::string Describe(XCanvas& canvas)
{
    struct Entry {
        uint32_t order;
        std::string text;
    };
    std::vector<Entry> entries;
    char text[64];
    auto add = [&](uint32_t order, const char* kind, uint32_t state) {
        snprintf(text, sizeof(text), "%s/%x", kind, state);
        entries.push_back({order, text});
    };
    for (int i = 0; i < canvas.Fills().GetCount(); ++i)
        add(canvas.Fills().At(i)->order, "fill", canvas.Fills().At(i)->state);
    for (int i = 0; i < canvas.Boxes().GetCount(); ++i)
        add(canvas.Boxes().At(i)->order, "box", canvas.Boxes().At(i)->state);
    for (int i = 0; i < canvas.Frames().GetCount(); ++i)
        add(canvas.Frames().At(i)->order, "frame", canvas.Frames().At(i)->state);
    for (int i = 0; i < canvas.Gradients().GetCount(); ++i)
        add(canvas.Gradients().At(i)->order, "gradient", canvas.Gradients().At(i)->state);
    for (int i = 0; i < canvas.Icons().GetCount(); ++i)
        add(canvas.Icons().At(i)->order, "icon", canvas.Icons().At(i)->state);
    for (int i = 0; i < canvas.Texts().GetCount(); ++i)
        add(canvas.Texts().At(i)->order, "text", canvas.Texts().At(i)->state);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.order < b.order; });
    std::string all;
    for (const Entry& e : entries)
        all += (all.empty() ? "" : " ") + e.text;
    return all;
}

}  // namespace

TEST_F(XValueListTest, CanvasOfEveryKind)
{
    CreateList();
    SetStateIcons(true);
    XValueList partial;
    owner.lists.push_back(&partial);
    ASSERT_TRUE(partial.Create(10, 250, 200, 60, owner.GetHandle(), kCaptionX, kValueX, kRowHeight, 13, 13, true));
    XIcon on = SolidIcon(kStateIconSize, kStateIconSize, kOn);
    XIcon off = SolidIcon(kStateIconSize, kStateIconSize, kOff);
    partial.SetCheckIcons(on.GetHandle(), off.GetHandle(), nullptr, nullptr);
    partial.SetRadioIcons(on.GetHandle(), off.GetHandle(), nullptr, nullptr);
    XIcon rowIcon = SolidIcon(8, 8, RGB(9, 9, 9));

    const std::string plain = "fill/0 box/4 text/100 text/200 frame/40";
    const struct {
        const char* name;
        XValueListItem item;
        XValueList* in;
        std::string expected;
    } cases[] = {
        {"plain", Item(XValueList::KindPlain, L"c", L"v"), &list, plain},
        {"link", Item(XValueList::KindLink, L"c", L"mailto:x"), &list, plain},
        {"header", Item(XValueList::KindHeader, L"Section"), &list,
         "fill/0 box/4 text/100 gradient/0 text/200 frame/40"},
        {"banner", Item(XValueList::KindBanner, L"Banner"), &list, "gradient/0 box/4 text/100 text/200 frame/40"},
        {"text", Item(XValueList::KindText, L"c", L"v"), &list, plain},
        {"check, four icons", Item(XValueList::KindCheck, L"c", L"1"), &list,
         "fill/0 box/4 text/100 text/200 icon/21 icon/11 icon/22 icon/12 frame/40"},
        {"radio, four icons", Item(XValueList::KindRadio, L"c", L"-2"), &list,
         "fill/0 box/4 text/100 text/200 icon/21 icon/11 icon/22 icon/12 frame/40"},
        {"check, two icons", Item(XValueList::KindCheck, L"c", L""), &partial,
         "fill/0 box/4 text/100 text/200 icon/20 icon/10 frame/40"},
        {"radio, two icons", Item(XValueList::KindRadio, L"c", L"2"), &partial,
         "fill/0 box/4 text/100 text/200 icon/20 icon/10 frame/40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XValueListRow* row = c.in->AddRow(c.item);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(Describe(row->canvas), c.expected);
    }

    // Details: the icon, the button texts, the caption's room, the link's look.
    XValueListItem full = Item(XValueList::KindText, L"Caption", L"Value");
    full.icon = rowIcon;
    full.iconX = 2;
    full.buttonText = L"Go";
    full.bold = 1;
    full.italic = 1;
    full.captionColor = kCaptionColour;
    full.captionFontHeight = 15;
    XValueListRow* row = list.AddRow(full);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(Describe(row->canvas), "fill/0 box/4 icon/0 text/100 text/200 text/9 text/2 frame/40");
    XCanvasText* caption = row->canvas.Texts().At(0);
    EXPECT_EQ(caption->x, kCaptionX);
    EXPECT_EQ(caption->y, XCanvas::Centered);
    EXPECT_EQ(caption->bold, 1);
    EXPECT_EQ(caption->italic, 1);
    EXPECT_EQ(caption->fontHeight, 15);
    EXPECT_EQ(caption->color, kCaptionColour);
    EXPECT_EQ(caption->maxWidth, kValueX - kCaptionX);
    XCanvasText* button = row->canvas.Texts().At(2);
    EXPECT_STREQ(button->text, L"[ Go ]");
    EXPECT_EQ(button->color, 0x000080u);
    EXPECT_EQ(button->x, 0x160000 + 4);
    EXPECT_EQ(row->canvas.Texts().At(3)->color, 0xC0C0C0u);
    EXPECT_EQ(row->canvas.Icons().At(0)->x, 2);
    EXPECT_NE(row->canvas.Icons().At(0)->icon.GetHandle(), rowIcon.GetHandle());
    // With a value width the button text ends where the value column ends.
    full.valueWidth = 120;
    row = list.AddRow(full);
    EXPECT_EQ(row->canvas.Texts().At(2)->x, 0x40000 + kValueX + 120);
    // Without a value the caption is not fitted.
    EXPECT_EQ(list.AddRow(Item(XValueList::KindPlain, L"c"))->canvas.Texts().At(0)->maxWidth, 0);
    // Check and radio rows keep their caption and show no value text.
    row = list.AddRow(Item(XValueList::KindCheck, L"Check me", L"1"));
    EXPECT_STREQ(row->canvas.Texts().At(0)->text, L"Check me");
    EXPECT_STREQ(row->canvas.Texts().At(1)->text, L"");
    EXPECT_EQ(row->canvas.Texts().At(0)->maxWidth, 0);
    EXPECT_EQ(row->canvas.Icons().At(0)->sourceIcon, list.GetStateIcon(XValueList::CheckOn));
    EXPECT_EQ(row->canvas.Icons().At(0)->x, kCaptionX);
    row = list.AddRow(Item(XValueList::KindLink, L"c", L"mailto:x"));
    EXPECT_EQ(row->canvas.Texts().At(1)->underline, 1);
    EXPECT_EQ(row->canvas.Texts().At(1)->color, 0xFF0000u);
    // The header's line starts 4 pixels after the caption and ends 4 pixels before the right edge.
    row = list.AddRow(Item(XValueList::KindHeader, L"Section"));
    const XCanvasGradient* line = row->canvas.Gradients().At(0);
    XFont font(nullptr, "Tahoma", 13);
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(line->left, font.GetTextWidth(screen, L"Section") + kCaptionX + 4);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(line->top, 0x10000);
    EXPECT_EQ(line->right, 0x120004);
    EXPECT_EQ(line->bottom, 0x10001);
    EXPECT_EQ(line->topLeft, 0x808080u);
    EXPECT_EQ(line->topRight, 0xFFFFFFu);
    partial.Destroy();
}

// ---- Painting, read back from the list's DC ----

namespace {

bool Near(COLORREF a, COLORREF b, int tolerance = 8)
{
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

}  // namespace

TEST_F(XValueListTest, PixelsOfEveryKindAndState)
{
    CreateList(16 * kRowHeight + 4);
    SetStateIcons(true);
    const int iconDy = kRowHeight / 2 - kStateIconSize / 2;
    Add(XValueList::KindPlain, L"Plain", L"v");                 // 0
    Add(XValueList::KindBanner, L"");                            // 1
    Add(XValueList::KindHeader, L"Section");                     // 2
    Add(XValueList::KindLink, L"Link", L"mailto:someone");       // 3
    XValueListItem disabled = Item(XValueList::KindPlain, L"Disabled", L"value");
    disabled.disabled = 1;
    disabled.captionColor = kCaptionColour;
    disabled.valueColor = kCaptionColour;
    list.AddRow(disabled);                                       // 4
    // Toggles with the caption beside the icon.
    auto toggle = [&](uint32_t kind, const wchar_t* caption, const wchar_t* value, uint8_t off = 0) {
        XValueListItem made = Item(kind, caption, value);
        made.captionX = 30;
        made.disabled = off;
        return made;
    };
    list.AddRow(toggle(XValueList::KindCheck, L"On", L"1"));                   // 5
    list.AddRow(toggle(XValueList::KindCheck, L"Off", L""));                   // 6
    list.AddRow(toggle(XValueList::KindCheck, L"On, disabled", L"1", 1));      // 7
    list.AddRow(toggle(XValueList::KindCheck, L"Off, disabled", L"", 1));      // 8
    list.AddRow(toggle(XValueList::KindRadio, L"Chosen", L"-1"));              // 9
    list.AddRow(toggle(XValueList::KindRadio, L"Not chosen", L"1"));           // 10
    Add(XValueList::KindPlain, L"Two lines", L"first\r\nsecond");  // 11
    Add(XValueList::KindPlain, L"Two lines", L"first...");         // 12
    Add(XValueList::KindPlain, L"Two lines", L"\r\nhidden");       // 13
    Add(XValueList::KindPlain, L"Two lines", L"...");              // 14
    Add(XValueList::KindPlain, L"Two lines", L"first");            // 15

    std::unique_ptr<DibSurface> shot = Snapshot(list.GetListBox());
    auto top = [](int row) { return row * kRowHeight; };
    auto middle = [&](int row) { return top(row) + kRowHeight / 2; };
    const int right = shot->width() - 1;
    auto valueArea = [&](int row) { return RECT{kValueX, top(row), shot->width(), top(row) + kRowHeight}; };
    auto captionArea = [&](int row) { return RECT{0, top(row), kValueX, top(row) + kRowHeight}; };

    // Background of a plain row; the banner's gradient, white at the left and 0xF5EEDD at the top right.
    EXPECT_EQ(shot->Pixel(300, middle(0)), kBackground);
    EXPECT_TRUE(Near(shot->Pixel(0, top(1)), RGB(0xFF, 0xFF, 0xFF))) << std::hex << shot->Pixel(0, top(1));
    EXPECT_TRUE(Near(shot->Pixel(right, top(1)), 0xF5EEDD, 12)) << std::hex << shot->Pixel(right, top(1));
    EXPECT_TRUE(Near(shot->Pixel(right, top(1) + kRowHeight - 1), 0xFFFAEE, 12));
    // The header's line: grey just after the caption, fading to white toward the right edge.
    XFont font(nullptr, "Tahoma", 13);
    HDC screen = GetDC(nullptr);
    const int lineStart = font.GetTextWidth(screen, L"Section") + kCaptionX + 4;
    ReleaseDC(nullptr, screen);
    EXPECT_TRUE(Near(shot->Pixel(lineStart, top(2) + kRowHeight / 2), 0x808080, 4))
        << std::hex << shot->Pixel(lineStart, top(2) + kRowHeight / 2);
    EXPECT_GT(GetRValue(shot->Pixel(right - 6, top(2) + kRowHeight / 2)), 0xF0);
    EXPECT_EQ(shot->Pixel(right - 6, top(2) + kRowHeight / 2 - 2), kBackground);
    // The link's value in blue.
    EXPECT_GT(CountWhere(*shot, valueArea(3),
                         [](COLORREF c) { return GetBValue(c) > 0xA0 && GetRValue(c) < 0x60 && GetGValue(c) < 0x60; }),
              5);
    // A disabled row's texts are grey, never in their own colour.
    auto purple = [](COLORREF c) { return GetRValue(c) > GetGValue(c) + 40 && GetBValue(c) > GetGValue(c) + 40; };
    auto grey = [](COLORREF c) {
        return GetRValue(c) == GetGValue(c) && GetGValue(c) == GetBValue(c) && GetRValue(c) < 0xE0;
    };
    EXPECT_EQ(CountWhere(*shot, captionArea(4), purple), 0);
    EXPECT_EQ(CountWhere(*shot, valueArea(4), purple), 0);
    EXPECT_GT(CountWhere(*shot, captionArea(4), grey), 5);
    EXPECT_GT(CountWhere(*shot, valueArea(4), grey), 5);
    // Check and radio rows: the state icon at the check x, the caption beside it.
    EXPECT_EQ(shot->Pixel(kCaptionX + 2, top(5) + iconDy + 2), kOn);
    EXPECT_EQ(shot->Pixel(kCaptionX + 2, top(6) + iconDy + 2), kOff);
    EXPECT_EQ(shot->Pixel(kCaptionX + 2, top(7) + iconDy + 2), kOnDisabled);
    EXPECT_EQ(shot->Pixel(kCaptionX + 2, top(8) + iconDy + 2), kOffDisabled);
    EXPECT_EQ(shot->Pixel(kCaptionX + 2, top(9) + iconDy + 2), kOn);
    EXPECT_EQ(shot->Pixel(kCaptionX + 2, top(10) + iconDy + 2), kOff);
    RECT captionOfCheck = {30, top(5), kValueX, top(5) + kRowHeight};
    EXPECT_GT(shot->CountOther(kBackground, &captionOfCheck), 5) << "the check row shows its caption";
    // A value of two lines shows its first line and "..."; one that begins with CR shows "...".
    EXPECT_TRUE(SameArea(*shot, valueArea(11), valueArea(12)));
    EXPECT_FALSE(SameArea(*shot, valueArea(11), valueArea(15)));
    EXPECT_TRUE(SameArea(*shot, valueArea(13), valueArea(14)));
    const RECT dots = valueArea(14);
    EXPECT_GT(shot->CountOther(kBackground, &dots), 3);

    // Selected: the accent fill.
    list.Select(0);
    shot = Snapshot(list.GetListBox());
    EXPECT_EQ(shot->Pixel(300, middle(0)), kAccent);
    EXPECT_EQ(shot->Pixel(300, middle(6)), kBackground);
    // Focused: a dotted focus frame 3 and 2 pixels inside, drawn only then.
    for (UINT state : {UINT(ODS_SELECTED | ODS_FOCUS), UINT(ODS_SELECTED)}) {
        DibSurface surface(kListWidth, kRowHeight);
        DRAWITEMSTRUCT draw = {};
        draw.CtlType = ODT_LISTBOX;
        draw.itemID = 0;
        draw.itemState = state;
        draw.hwndItem = list.GetListBox();
        draw.hDC = surface.dc();
        draw.rcItem = RECT{0, 0, kListWidth, kRowHeight};
        list.DrawRow(draw);
        int framed = 0;
        for (int x = 3; x < kListWidth - 2; ++x)
            framed += surface.Pixel(x, 2) != kAccent;
        for (int y = 2; y < kRowHeight - 2; ++y)
            framed += surface.Pixel(3, y) != kAccent;
        if (state & ODS_FOCUS) {
            EXPECT_GT(framed, kListWidth / 2 - 10);
            EXPECT_EQ(surface.Pixel(3, 1), kAccent);
            EXPECT_EQ(surface.Pixel(2, 3), kAccent);
        } else {
            EXPECT_EQ(framed, 0);
        }
        EXPECT_EQ(surface.Pixel(0, 10), kBackground) << "the selection box leaves the first column";
    }

    // Without the disabled icons a disabled check row shows icons 0 and 1.
    XValueList partial;
    owner.lists.push_back(&partial);
    ASSERT_TRUE(partial.Create(10, 10, kListWidth, 2 * kRowHeight + 4, owner.GetHandle(), kCaptionX, kValueX,
                               kRowHeight, 13, 13, true));
    XIcon on = SolidIcon(kStateIconSize, kStateIconSize, kOn);
    XIcon off = SolidIcon(kStateIconSize, kStateIconSize, kOff);
    partial.SetCheckIcons(on.GetHandle(), off.GetHandle(), nullptr, nullptr);
    partial.AddRow(toggle(XValueList::KindCheck, L"On, disabled", L"1", 1));
    partial.AddRow(toggle(XValueList::KindCheck, L"Off, disabled", L"", 1));
    shot = Snapshot(partial.GetListBox());
    EXPECT_EQ(shot->Pixel(kCaptionX + 2, top(0) + iconDy + 2), kOn);
    EXPECT_EQ(shot->Pixel(kCaptionX + 2, top(1) + iconDy + 2), kOff);
    partial.Destroy();
}

// ---- The editor ----

TEST_F(XValueListTest, MultiLineEditorLeavesOnlyFromItsFirstAndLastLine)
{
    CreateList();
    Add(XValueList::KindPlain, L"above");
    XValueListItem notes = Item(XValueList::KindText, L"Notes", L"one\r\ntwo\r\nthree");
    notes.lineCount = 3;
    list.AddRow(notes);
    Add(XValueList::KindPlain, L"below");
    list.Select(1);
    HWND edit = list.GetEditor().GetControl();
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(GetWindowLongW(edit, GWL_STYLE) & ES_MULTILINE);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(edit, GWL_STYLE)) & 0x201044u, 0x201044u);
    const RECT row = ItemRect(1);
    const RECT placed = ChildRect(edit);
    const int h = EditorLineHeight(list);
    EXPECT_EQ(placed.bottom - placed.top, 3 * h);
    EXPECT_EQ(placed.top, row.top + kRowHeight / 2 - 3 * h / 2);

    const int secondLine = static_cast<int>(SendMessageW(edit, EM_LINEINDEX, 1, 0));
    SendMessageW(edit, EM_SETSEL, secondLine, secondLine);
    PostKey(edit, VK_UP);
    EXPECT_EQ(list.GetSelection(), 1) << "Up on the second line moves the caret";
    ASSERT_TRUE(IsWindow(edit));
    EXPECT_EQ(SendMessageW(edit, EM_LINEFROMCHAR, static_cast<WPARAM>(-1), 0), 0);
    SendMessageW(edit, EM_SETSEL, 0, 3);
    PostKey(edit, VK_UP);
    EXPECT_EQ(list.GetSelection(), 1) << "not over a selection";
    SendMessageW(edit, EM_SETSEL, 0, 0);
    PostKey(edit, VK_UP);
    EXPECT_EQ(list.GetSelection(), 0);
    EXPECT_FALSE(IsWindow(edit));

    list.Select(1);
    edit = list.GetEditor().GetControl();
    ASSERT_NE(edit, nullptr);
    SendMessageW(edit, EM_SETSEL, 0, 0);
    PostKey(edit, VK_DOWN);
    EXPECT_EQ(list.GetSelection(), 1);
    const int length = GetWindowTextLengthW(edit);
    SendMessageW(edit, EM_SETSEL, length, length);
    PostKey(edit, VK_DOWN);
    EXPECT_EQ(list.GetSelection(), 2);
    // Rows without lines move on Up and Down at once.
    PostKey(list.GetListBox(), VK_UP);
    EXPECT_EQ(list.GetSelection(), 1);
}

TEST_F(XValueListTest, ChoiceListPicksTheValueOrTheFirstOption)
{
    CreateList();
    int changes = 0;
    XValueListItem choice = Item(XValueList::KindChoice, L"Number", L"none");
    choice.options = XStringList{L"one", L"two", L"three"};
    choice.changeCallback = [&](XValueList&) { ++changes; };
    list.AddRow(choice);
    XValueListItem repeated = Item(XValueList::KindChoice, L"Letter", L"x");
    repeated.options = XStringList{L"x", L"y", L"x"};
    list.AddRow(repeated);

    list.Select(0);
    HWND combo = list.GetEditor().GetControl();
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(combo, GWL_STYLE)) & 0x50010003u, 0x50010003u);
    EXPECT_EQ(list.GetEditor().GetHandle(), combo);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
    // Closing writes the option shown.
    list.Select(1);
    EXPECT_EQ(Text(list.GetRow(0)->value), L"one");
    EXPECT_EQ(changes, 0);
    // The last option equal to the value is shown.
    combo = list.GetEditor().GetControl();
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
    // Choosing an option commits it at once, once per change.
    list.Select(0);
    combo = list.GetEditor().GetControl();
    PostMessageW(combo, WM_CHAR, L't', 0);
    PumpMessages();
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(Text(list.GetRow(0)->value), L"two");
    EXPECT_EQ(changes, 1);
}

TEST_F(XValueListTest, TabAndWheelFromTheEditorGoOnToTheList)
{
    CreateList();
    std::vector<UINT> keys;
    owner.onMessage = [&](UINT message, WPARAM wParam, LPARAM, int&) -> LRESULT {
        if ((message == WM_KEYDOWN || message == WM_KEYUP) && wParam == VK_TAB)
            keys.push_back(message);
        return 0;
    };
    Add(XValueList::KindText, L"Name", L"text");
    list.Select(0);
    HWND edit = list.GetEditor().GetControl();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(SendMessageW(edit, WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS);
    PostKey(edit, VK_TAB, L'\t');
    PumpMessages();
    EXPECT_EQ(keys, (std::vector<UINT>{WM_KEYDOWN, WM_KEYUP}));
    EXPECT_EQ(WindowTextOf(edit), L"text");
}

TEST_F(XValueListTest, DestroyClosesTheEditorWithoutOpeningAnother)
{
    CreateList();
    std::vector<int> edited;
    list.SetEditCallback([&](int row) { edited.push_back(row); });
    Add(XValueList::KindPlain, L"p0");
    Add(XValueList::KindText, L"Title", L"v");
    list.Select(1);
    list.EditCaption();
    HWND edit = list.GetEditor().GetControl();
    ASSERT_NE(edit, nullptr);
    PostText(edit, L"Kept");
    list.Destroy();
    EXPECT_EQ(edited, std::vector<int>{1});
    EXPECT_FALSE(IsWindow(edit));
    EXPECT_EQ(list.GetEditor().GetControl(), nullptr);
    EXPECT_EQ(list.GetEditor().GetRow(), -1);
    EXPECT_EQ(GetWindow(owner.GetHandle(), GW_CHILD), nullptr);
}

TEST_F(XValueListTest, TheOwnerGoingFirstKeepsTheEditedText)
{
    CreateList();
    Add(XValueList::KindText, L"Name", L"old");
    list.Select(0);
    HWND edit = list.GetEditor().GetControl();
    ASSERT_NE(edit, nullptr);
    PostText(edit, L"typed");
    owner.Destroy();
    EXPECT_EQ(list.GetListBox(), nullptr);
    EXPECT_EQ(list.GetEditor().GetControl(), nullptr);
    ASSERT_EQ(list.GetRowCount(), 1);
    EXPECT_EQ(Text(list.GetRow(0)->value), L"typed");
    list.Destroy();
}

// ---- The keyboard on the list ----

TEST_F(XValueListTest, PagingAndArrowKeys)
{
    CreateList();
    int unhandled = 0;
    owner.onMessage = [&](UINT message, WPARAM, LPARAM, int&) -> LRESULT {
        unhandled += message == WM_VKEYTOITEM;
        return 0;
    };
    for (int i = 0; i < 100; ++i)
        Add(XValueList::KindPlain, (L"row " + std::to_wstring(i)).c_str());
    HWND box = list.GetListBox();
    list.Select(0);
    // A page is the list box's height in rows: 10 here.
    const struct {
        WORD key;
        int from;
        int to;
    } cases[] = {
        {VK_NEXT, 0, 10},  {VK_NEXT, 10, 20}, {VK_NEXT, 95, 99}, {VK_PRIOR, 20, 10}, {VK_PRIOR, 5, 0},
        {VK_END, 3, 99},   {VK_HOME, 50, 0},  {VK_DOWN, 4, 5},   {VK_UP, 4, 3},      {VK_DOWN, 99, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        list.Select(c.from);
        PostKey(box, c.key);
        EXPECT_EQ(list.GetSelection(), c.to) << "key " << c.key;
    }
    // The keys the list acts on, and Shift, Control, Left and Right, never reach the list box itself.
    for (WORD key : {VK_NEXT, VK_PRIOR, VK_END, VK_HOME, VK_DOWN, VK_UP, VK_SHIFT, VK_CONTROL, VK_LEFT, VK_RIGHT})
        PostKey(box, key);
    EXPECT_EQ(unhandled, 0);
    PostKey(box, 'A', L'a');
    EXPECT_GT(unhandled, 0);
}

TEST_F(XValueListTest, SpaceTogglesChecksAndChoosesRadios)
{
    CreateList();
    SetStateIcons(false);
    int unhandled = 0;
    owner.onMessage = [&](UINT message, WPARAM, LPARAM, int&) -> LRESULT {
        unhandled += message == WM_VKEYTOITEM;
        return 0;
    };
    std::vector<int> changed;
    auto item = [&](uint32_t kind, const wchar_t* value, int id, uint8_t disabled = 0) {
        XValueListItem made = Item(kind, L"row", value);
        made.disabled = disabled;
        made.changeCallback = [&changed, id](XValueList&) { changed.push_back(id); };
        return made;
    };
    list.AddRow(item(XValueList::KindCheck, L"", 0));
    list.AddRow(item(XValueList::KindRadio, L"4", 1));
    list.AddRow(item(XValueList::KindRadio, L"-4", 2));
    list.AddRow(item(XValueList::KindRadio, L"4", 3));
    list.AddRow(item(XValueList::KindCheck, L"1", 4, 1));
    list.AddRow(item(XValueList::KindPlain, L"text", 5));
    HWND box = list.GetListBox();

    list.Select(0);
    PostKey(box, VK_SPACE, L' ');
    EXPECT_EQ(Values()[0], L"1");
    PostKey(box, VK_SPACE, L' ');
    EXPECT_EQ(Values()[0], L"");
    list.Select(1);
    PostKey(box, VK_SPACE, L' ');
    EXPECT_EQ(Values(), (std::vector<std::wstring>{L"", L"-4", L"4", L"4", L"1", L"text"}));
    // Disabled and plain rows: nothing changes, but the key is still taken.
    list.Select(4);
    PostKey(box, VK_SPACE, L' ');
    list.Select(5);
    PostKey(box, VK_SPACE, L' ');
    EXPECT_EQ(Values(), (std::vector<std::wstring>{L"", L"-4", L"4", L"4", L"1", L"text"}));
    EXPECT_EQ(changed, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(unhandled, 0);
}

// ---- Row operations ----

TEST_F(XValueListTest, RemoveRows)
{
    CreateList();
    const struct {
        int selected;
        int remove;
        std::vector<std::wstring> captions;
        int selection;  // afterwards
    } cases[] = {
        {1, 1, {L"a", L"c", L"d", L"e"}, 1},  // the row that moved into its place
        {4, 4, {L"a", L"b", L"c", L"d"}, -1}, // the last one: no selection
        {3, 0, {L"b", L"c", L"d", L"e"}, 2},  // the same row stays selected
        {-1, 2, {L"a", L"b", L"d", L"e"}, -1},
        {2, 5, {L"a", L"b", L"c", L"d", L"e"}, 2},
        {2, -1, {L"a", L"b", L"c", L"d", L"e"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remove);
        list.RemoveAll();
        for (const wchar_t* caption : {L"a", L"b", L"c", L"d", L"e"})
            Add(XValueList::KindText, caption, caption, (std::wstring(L"k") + caption).c_str());
        XValueListRow* last = list.GetCurrentRow();
        list.Select(c.selected);
        list.RemoveRow(c.remove);
        EXPECT_EQ(Captions(), c.captions);
        std::vector<std::wstring> keys;
        for (const std::wstring& caption : c.captions)
            keys.push_back(L"k" + caption);
        EXPECT_EQ(Keys(), keys);
        EXPECT_EQ(SendMessageW(list.GetListBox(), LB_GETCOUNT, 0, 0), static_cast<LRESULT>(c.captions.size()));
        EXPECT_EQ(list.GetSelection(), c.selection);
        EXPECT_EQ(list.GetEditor().GetRow(), c.selection);
        EXPECT_EQ(list.GetCurrentRow(), c.remove == 4 ? nullptr : last);
    }
    list.RemoveAll();
    EXPECT_EQ(list.GetRowCount(), 0);
    EXPECT_EQ(SendMessageW(list.GetListBox(), LB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(list.GetCurrentRow(), nullptr);
    EXPECT_EQ(list.GetEditor().GetControl(), nullptr);
}

TEST_F(XValueListTest, MoveRows)
{
    CreateList();
    const struct {
        int from;
        int to;
        std::vector<std::wstring> captions;
    } cases[] = {
        {0, 3, {L"1", L"2", L"0", L"3"}}, {3, 0, {L"3", L"0", L"1", L"2"}}, {2, 1, {L"0", L"2", L"1", L"3"}},
        {0, 4, {L"1", L"2", L"3", L"0"}}, {0, 9, {L"1", L"2", L"3", L"0"}}, {1, 2, {L"0", L"1", L"2", L"3"}},
        {3, 4, {L"0", L"1", L"2", L"3"}}, {3, 9, {L"0", L"1", L"2", L"3"}}, {2, 2, {L"0", L"1", L"2", L"3"}},
        {2, -1, {L"0", L"1", L"2", L"3"}}, {-1, 2, {L"0", L"1", L"2", L"3"}}, {4, 0, {L"0", L"1", L"2", L"3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        list.RemoveAll();
        for (const wchar_t* caption : {L"0", L"1", L"2", L"3"})
            Add(XValueList::KindPlain, caption, L"", (std::wstring(L"k") + caption).c_str());
        list.MoveRow(c.from, c.to);
        EXPECT_EQ(Captions(), c.captions);
        for (size_t i = 0; i < c.captions.size(); ++i) {
            EXPECT_EQ(Keys()[i], L"k" + c.captions[i]);
            // The list box's own texts stay where they are.
            EXPECT_EQ(ListBoxText(list.GetListBox(), static_cast<int>(i)), std::to_wstring(i));
        }
    }
}

TEST_F(XValueListTest, FindRowsByCaptionAndKey)
{
    CreateList();
    XValueListRow* a = Add(XValueList::KindPlain, L"A", L"", L"k1");
    XValueListRow* b = Add(XValueList::KindPlain, L"b", L"", L"K1");
    XValueListRow* upper = Add(XValueList::KindPlain, L"B", L"", L"k2");
    XValueListRow* second = Add(XValueList::KindPlain, L"b");
    const struct {
        const wchar_t* caption;
        XValueListRow* row;
        int index;
    } captions[] = {{L"b", b, 1}, {L"B", upper, 2}, {L"A", a, 0}, {L"a", nullptr, -1}, {L"", nullptr, -1}};
    for (const auto& c : captions) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.caption)));
        XValueListRow* before = list.GetCurrentRow();
        EXPECT_EQ(list.FindRowByCaption(c.caption), c.row);
        EXPECT_EQ(list.FindRowIndexByCaption(c.caption), c.index);
        // A row found becomes the current row.
        EXPECT_EQ(list.GetCurrentRow(), c.row ? c.row : before);
    }
    const struct {
        const wchar_t* key;
        XValueListRow* row;
        int index;
    } keys[] = {{L"k1", a, 0}, {L"K1", b, 1}, {L"k2", upper, 2}, {L"", second, 3}, {L"k3", nullptr, -1}};
    for (const auto& c : keys) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.key)));
        EXPECT_EQ(list.FindRowByKey(c.key), c.row);
        EXPECT_EQ(list.FindKeyIndex(c.key), c.index);
    }
}

TEST_F(XValueListTest, ChecksAndRadioGroups)
{
    CreateList();
    for (const wchar_t* value : {L"3", L"-3", L"3", L"5", L"0", L"-5"})
        Add(XValueList::KindRadio, L"radio", value);
    XValueListRow* check = Add(XValueList::KindCheck, L"check", L"1");
    Add(XValueList::KindPlain, L"plain", L"1");
    EXPECT_EQ(list.GetRadioChoice(3), 1);
    EXPECT_EQ(list.GetRadioChoice(-3), 1);
    EXPECT_EQ(list.GetRadioChoice(5), 1);
    EXPECT_EQ(list.GetRadioChoice(7), 0);
    EXPECT_TRUE(list.IsRowChecked(1));
    EXPECT_FALSE(list.IsRowChecked(0));
    list.SetRadioChoice(3, 2);
    EXPECT_EQ(Values(), (std::vector<std::wstring>{L"3", L"3", L"-3", L"5", L"0", L"-5", L"1", L"1"}));
    EXPECT_EQ(list.GetRadioChoice(3), 2);
    list.SetRadioChoice(3, 7);
    list.SetRadioChoice(9, 0);
    EXPECT_EQ(Values(), (std::vector<std::wstring>{L"3", L"3", L"-3", L"5", L"0", L"-5", L"1", L"1"}));
    // Minus 0 is 0: a radio of group 0 is never chosen.
    list.SetChecked(true, 4);
    EXPECT_EQ(Values()[4], L"0");
    EXPECT_FALSE(list.IsRowChecked(4));
    list.SetChecked(false, 5);
    EXPECT_EQ(Values()[5], L"5");
    EXPECT_EQ(list.GetRadioChoice(5), 0);
    list.SetChecked(true, 3);
    EXPECT_EQ(Values()[3], L"-5");

    EXPECT_TRUE(list.IsRowChecked(6));
    list.SetChecked(false, 6);
    EXPECT_STREQ(check->value, L"");
    EXPECT_FALSE(list.IsRowChecked(6));
    list.SetChecked(true, 6);
    EXPECT_STREQ(check->value, L"1");
    check->value = L"7";
    EXPECT_TRUE(list.IsRowChecked(6));
    check->value = L"0";
    EXPECT_FALSE(list.IsRowChecked(6));
    // Other kinds and other indexes are never checked and never changed.
    EXPECT_FALSE(list.IsRowChecked(7));
    list.SetChecked(false, 7);
    EXPECT_EQ(Values()[7], L"1");
    EXPECT_FALSE(list.IsRowChecked(8));
    EXPECT_FALSE(list.IsRowChecked(-1));
    list.SetChecked(true, 8);
}

TEST_F(XValueListTest, OptionsOfChoiceRows)
{
    CreateList();
    auto choice = [&](uint32_t kind, const wchar_t* value) {
        XValueListItem item = Item(kind, L"choice", value);
        item.options = XStringList{L"one", L"two", L"three"};
        return list.AddRow(item);
    };
    choice(XValueList::KindChoice, L"two");
    choice(XValueList::KindChoice, L"zzz");
    choice(XValueList::KindEditableChoice, L"three");
    choice(XValueList::KindPlain, L"two");
    EXPECT_EQ(list.GetOptionIndex(0), 1);
    EXPECT_EQ(list.GetOptionIndex(1), 0) << "not among them: the same as the first";
    EXPECT_EQ(list.GetOptionIndex(2), 2);
    EXPECT_EQ(list.GetOptionIndex(3), 0);
    EXPECT_EQ(list.GetOptionIndex(9), 0);
    // The open editor is committed first.
    list.Select(0);
    SendMessageW(list.GetEditor().GetControl(), CB_SETCURSEL, 2, 0);
    EXPECT_EQ(list.GetOptionIndex(0), 2);
    EXPECT_EQ(Values()[0], L"three");
    // Setting an option of the selected row opens the editor again on it.
    list.SetOption(0, 0);
    EXPECT_EQ(Values()[0], L"one");
    EXPECT_EQ(list.GetEditor().GetRow(), 0);
    EXPECT_EQ(SendMessageW(list.GetEditor().GetControl(), CB_GETCURSEL, 0, 0), 0);
    list.SetOption(1, 1);
    EXPECT_EQ(Values()[1], L"two");
    list.SetOption(1, 3);
    list.SetOption(1, -1);
    list.SetOption(3, 0);
    EXPECT_EQ(Values(), (std::vector<std::wstring>{L"one", L"two", L"three", L"two"}));
}

TEST_F(XValueListTest, EditorAcrossRemovalsMovesAndAdds)
{
    CreateList();
    for (const wchar_t* caption : {L"a", L"b", L"c", L"d"})
        Add(XValueList::KindText, caption, (std::wstring(L"v") + caption).c_str());
    list.Select(2);
    HWND edit = list.GetEditor().GetControl();
    ASSERT_NE(edit, nullptr);
    PostText(edit, L"typed");
    // A row above goes: the text lands in its own row, and the editor opens on the selection again.
    list.RemoveRow(0);
    EXPECT_EQ(Values(), (std::vector<std::wstring>{L"vb", L"typed", L"vd"}));
    EXPECT_EQ(list.GetSelection(), 1);
    EXPECT_EQ(list.GetEditor().GetRow(), 1);
    edit = list.GetEditor().GetControl();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(WindowTextOf(edit), L"typed");
    const RECT placed = ChildRect(edit);
    EXPECT_EQ(placed.top, ItemRect(1).top + kRowHeight / 2 - EditorLineHeight(list) / 2);

    // A move: committed first, then open on the selection.
    PostText(edit, L"again");
    list.MoveRow(1, 0);
    EXPECT_EQ(Captions(), (std::vector<std::wstring>{L"c", L"b", L"d"}));
    EXPECT_EQ(Values(), (std::vector<std::wstring>{L"again", L"vb", L"vd"}));
    EXPECT_EQ(list.GetEditor().GetRow(), list.GetSelection());
    EXPECT_EQ(WindowTextOf(list.GetEditor().GetControl()), Values()[list.GetSelection()]);

    // An add above: committed and closed.
    PostText(list.GetEditor().GetControl(), L"third");
    list.AddRow(Item(XValueList::KindPlain, L"new"), nullptr, 0);
    EXPECT_EQ(list.GetEditor().GetRow(), -1);
    EXPECT_EQ(list.GetEditor().GetControl(), nullptr);
    EXPECT_EQ(Values(), (std::vector<std::wstring>{L"", L"again", L"third", L"vd"}));
}

TEST_F(XValueListTest, BatchedUpdatesRepaintOnceAtTheEnd)
{
    CreateList();
    HWND box = list.GetListBox();
    auto nothingPending = [&] {
        RECT update = {};
        return !GetUpdateRect(box, &update, FALSE);
    };
    RECT client = {};
    GetClientRect(box, &client);
    // Unbatched, an added row asks for a repaint.
    UpdateWindow(box);
    Add(XValueList::KindPlain, L"row");
    EXPECT_FALSE(nothingPending());
    UpdateWindow(box);
    list.BeginUpdate();
    for (int i = 0; i < 5; ++i)
        Add(XValueList::KindPlain, L"row");
    EXPECT_TRUE(nothingPending());
    // The list box may repaint what changed by itself; with the flag the whole list is repainted.
    list.EndUpdate(true);
    RECT all = {};
    EXPECT_TRUE(GetUpdateRect(box, &all, FALSE));
    EXPECT_TRUE(EqualRect(&all, &client));
    // The rows added meanwhile are there once painted.
    std::vector<UINT> drawn;
    owner.onMessage = [&](UINT message, WPARAM, LPARAM lParam, int&) -> LRESULT {
        if (message == WM_DRAWITEM)
            drawn.push_back(reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->itemID);
        return 0;
    };
    UpdateWindow(box);
    std::sort(drawn.begin(), drawn.end());
    drawn.erase(std::unique(drawn.begin(), drawn.end()), drawn.end());
    EXPECT_EQ(drawn, (std::vector<UINT>{0, 1, 2, 3, 4, 5}));
}

TEST_F(XValueListTest, RowGeometry)
{
    CreateList();
    for (int i = 0; i < 30; ++i)
        Add(XValueList::KindPlain, L"row");
    RECT client = {};
    GetClientRect(list.GetListBox(), &client);
    RECT rect = {};
    ASSERT_TRUE(list.GetRowRect(rect, 5));
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.right, client.right);
    EXPECT_EQ(rect.top, 5 * kRowHeight);
    EXPECT_EQ(rect.bottom, 6 * kRowHeight);
    SendMessageW(list.GetListBox(), LB_SETTOPINDEX, 3, 0);
    ASSERT_TRUE(list.GetRowRect(rect, 5));
    EXPECT_EQ(rect.top, 2 * kRowHeight);
    const struct {
        int index;
        bool visible;
    } cases[] = {{1, false}, {2, true}, {3, true}, {12, true}, {13, true}, {14, false}, {30, false}, {-1, false}};
    for (const auto& c : cases)
        EXPECT_EQ(list.IsRowVisible(c.index), c.visible) << c.index;
    EXPECT_FALSE(list.GetRowRect(rect, 30));
    EXPECT_FALSE(list.GetRowRect(rect, -1));
    // Invalidating a visible row asks for a repaint of just that row.
    HWND box = list.GetListBox();
    UpdateWindow(box);
    ValidateRect(box, nullptr);
    list.InvalidateRow(20);
    list.InvalidateRow(-1);
    list.InvalidateRow(40);
    RECT update = {};
    EXPECT_FALSE(GetUpdateRect(box, &update, FALSE));
    list.InvalidateRow(5);
    ASSERT_TRUE(GetUpdateRect(box, &update, FALSE));
    ASSERT_TRUE(list.GetRowRect(rect, 5));
    EXPECT_TRUE(EqualRect(&update, &rect));
}

// ---- The owner's messages ----

namespace {

DRAGLISTINFO DragInfo(HWND box, UINT notification, int row)
{
    DRAGLISTINFO info = {};
    info.uNotification = notification;
    info.hWnd = box;
    info.ptCursor = POINT{100, row * kRowHeight + kRowHeight / 2};
    ClientToScreen(box, &info.ptCursor);
    return info;
}

}  // namespace

TEST(XValueListDrag, NotificationsAndWhoMaySendThem)
{
    Watchdog watchdog(30000);
    ValueListOwner owner;
    // A dialog hands a result back only when the message was handled.
    ASSERT_TRUE(owner.OpenAsDialog());
    XValueList list;
    owner.lists.push_back(&list);
    ASSERT_TRUE(list.Create(4, 4, 300, 200, owner.GetHandle(), kCaptionX, kValueX, kRowHeight, 13, 13, true));
    XValueList other;
    owner.lists.push_back(&other);
    ASSERT_TRUE(other.Create(4, 210, 300, 40, owner.GetHandle(), kCaptionX, kValueX, kRowHeight, 13, 13, true));
    list.AddRow(Item(XValueList::KindBanner, L"banner"));
    for (const wchar_t* caption : {L"a", L"b", L"c", L"d"})
        list.AddRow(Item(XValueList::KindPlain, caption));
    other.AddRow(Item(XValueList::KindPlain, L"x"));
    EXPECT_EQ(list.GetDragMessage(), 0u);
    ASSERT_TRUE(list.MakeDragList());
    ASSERT_TRUE(other.MakeDragList());
    const UINT message = RegisterWindowMessageW(L"commctrl_DragListMsg");
    EXPECT_EQ(list.GetDragMessage(), message);
    HWND dialog = owner.GetHandle();
    HWND box = list.GetListBox();
    const WPARAM id = static_cast<WPARAM>(list.GetControlId());
    auto send = [&](UINT notification, int row, HWND named = nullptr) {
        DRAGLISTINFO info = DragInfo(box, notification, row);
        if (named)
            info.hWnd = named;
        return SendMessageW(dialog, message, id, reinterpret_cast<LPARAM>(&info));
    };

    // The banner cannot be dragged; another row can.
    EXPECT_EQ(send(DL_BEGINDRAG, 0), 0);
    EXPECT_EQ(list.GetDragSource(), -1);
    // From another thread, or naming another list box, it is not the drag list speaking.
    LRESULT fromThread = -1;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread sender([&] {
        fromThread = send(DL_BEGINDRAG, 2);
        SetEvent(done);
    });
    // This thread answers the message meanwhile.
    while (MsgWaitForMultipleObjects(1, &done, FALSE, 10000, QS_ALLINPUT) != WAIT_OBJECT_0)
        PumpMessages();
    sender.join();
    CloseHandle(done);
    EXPECT_EQ(fromThread, 0);
    EXPECT_EQ(list.GetDragSource(), -1);
    EXPECT_EQ(send(DL_BEGINDRAG, 2, other.GetListBox()), 0);
    EXPECT_EQ(list.GetDragSource(), -1);
    EXPECT_EQ(SendMessageW(dialog, message, id + 1, 0), 0);

    EXPECT_EQ(send(DL_BEGINDRAG, 2), 1);
    EXPECT_EQ(list.GetDragSource(), 2);
    // The cursor answers reach the drag list through the dialog.
    EXPECT_EQ(send(DL_DRAGGING, 0), DL_STOPCURSOR);
    EXPECT_FALSE(list.IsDropAllowed());
    EXPECT_EQ(send(DL_DRAGGING, 4), DL_MOVECURSOR);
    EXPECT_TRUE(list.IsDropAllowed());
    EXPECT_EQ(send(DL_DRAGGING, 2), 0);
    EXPECT_EQ(send(DL_DRAGGING, 3), 0);
    EXPECT_FALSE(list.IsDropAllowed());
    EXPECT_EQ(send(DL_DRAGGING, 9), DL_MOVECURSOR) << "below the rows drops at the end";
    EXPECT_EQ(send(DL_DRAGGING, 4), DL_MOVECURSOR);
    EXPECT_EQ(send(DL_DROPPED, 4), 0);
    std::vector<std::wstring> captions;
    for (int i = 0; i < list.GetRowCount(); ++i)
        captions.push_back(Text(list.GetRow(i)->caption));
    EXPECT_EQ(captions, (std::vector<std::wstring>{L"banner", L"a", L"c", L"b", L"d"}));
    EXPECT_EQ(list.GetSelection(), 3);
    EXPECT_EQ(list.GetDragSource(), -1);
    // A drop where the last answer was the stop cursor moves nothing.
    EXPECT_EQ(send(DL_BEGINDRAG, 3), 1);
    EXPECT_EQ(send(DL_DRAGGING, 0), DL_STOPCURSOR);
    EXPECT_EQ(send(DL_DROPPED, 0), 0);
    EXPECT_EQ(Text(list.GetRow(3)->caption), L"b");
    EXPECT_EQ(send(DL_BEGINDRAG, 1), 1);
    EXPECT_EQ(send(DL_CANCELDRAG, 1), 0);
    EXPECT_EQ(list.GetDragSource(), -1);
    other.Destroy();
    list.Destroy();
    owner.Destroy();
}

TEST(XValueListOwnerMessages, BusyOnlyOnItsOwnThreadAndOnlyWhileBusy)
{
    Watchdog watchdog(30000);
    ValueListOwner owner;
    ASSERT_TRUE(owner.OpenWindow());
    XValueList list;
    owner.lists.push_back(&list);
    ASSERT_TRUE(list.Create(4, 4, 300, 100, owner.GetHandle(), kCaptionX, kValueX, kRowHeight, 13, 13, true));
    list.AddRow(Item(XValueList::KindPlain, L"a"));
    list.AddRow(Item(XValueList::KindPlain, L"b"));
    SendMessageW(list.GetListBox(), LB_SETCURSEL, 1, 0);

    // A second list on a thread of its own.
    HWND otherOwner = nullptr;
    HWND otherBox = nullptr;
    int otherId = 0;
    int otherSelections = 0;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD otherThreadId = 0;
    std::thread other([&] {
        otherThreadId = GetCurrentThreadId();
        ValueListOwner second;
        second.OpenWindow(200, 100);
        XValueList secondList;
        second.lists.push_back(&secondList);
        secondList.Create(4, 4, 180, 80, second.GetHandle(), kCaptionX, kValueX, kRowHeight, 13, 13, true);
        secondList.AddRow(Item(XValueList::KindPlain, L"x"));
        SendMessageW(secondList.GetListBox(), LB_SETCURSEL, 0, 0);
        secondList.SetSelectionCallback([&] { ++otherSelections; });
        otherOwner = second.GetHandle();
        otherBox = secondList.GetListBox();
        otherId = secondList.GetControlId();
        SetEvent(ready);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        secondList.Destroy();
        second.Destroy();
    });
    ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
    CloseHandle(ready);

    HWND box = list.GetListBox();
    const WPARAM id = static_cast<WPARAM>(static_cast<uint16_t>(list.GetControlId()));
    int doubleClicks = 0;
    int selections = 0;
    list.SetDoubleClickCallback([&](int) { ++doubleClicks; });
    list.SetSelectionCallback([&] {
        ++selections;
        // Busy: this thread's own messages are left alone ...
        SendMessageW(owner.GetHandle(), WM_COMMAND, MAKEWPARAM(id, LBN_DBLCLK), reinterpret_cast<LPARAM>(box));
        // ... but another thread's list is not.
        SendMessageW(otherOwner, WM_COMMAND, MAKEWPARAM(static_cast<uint16_t>(otherId), LBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(otherBox));
    });
    SendMessageW(owner.GetHandle(), WM_COMMAND, MAKEWPARAM(id, LBN_SELCHANGE), reinterpret_cast<LPARAM>(box));
    EXPECT_EQ(selections, 1);
    EXPECT_EQ(doubleClicks, 0);
    EXPECT_EQ(otherSelections, 1);
    // No longer busy afterwards.
    SendMessageW(owner.GetHandle(), WM_COMMAND, MAKEWPARAM(id, LBN_DBLCLK), reinterpret_cast<LPARAM>(box));
    EXPECT_EQ(doubleClicks, 1);
    PostThreadMessageW(otherThreadId, WM_QUIT, 0, 0);
    other.join();
    list.Destroy();
    owner.Destroy();
}

TEST(XValueListLinks, OnlyAbsoluteWebAndMailUrlsAreOpenable)
{
    Watchdog watchdog(30000);
    const struct {
        const wchar_t* value;
        bool openable;
    } cases[] = {
        {L"http://example.com/", true},
        {L"HTTPS://example.com/a?b=c#d", true},
        {L"mailto:someone@example.com", true},
        {L"http://", false},
        {L"https:///path", false},
        {L"http:example.com", false},
        {L"mailto:", false},
        {L"C:\\windows\\system32\\cmd.exe", false},
        {L"file:///C:/windows/notepad.exe", false},
        {L"calc.exe", false},
        {L"ftp://example.com/", false},
        {L"http://exa mple.com/", false},
        {L"http://example.com/\" & calc", false},
        {L"mailto:a@b\r\nx", false},
        {L"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XValueList::IsOpenableLink(c.value), c.openable) << testing::PrintToString(std::wstring(c.value));
}

// ---- GDI ----

TEST_F(XValueListTest, RowsPaintAndGoWithoutGdiLeaks)
{
    CreateList();
    SetStateIcons(true);
    XIcon rowIcon = SolidIcon(8, 8, RGB(1, 2, 3));
    EXPECT_TRUE(RunsWithoutGdiLeak(
        [&] {
            Add(XValueList::KindPlain, L"plain", L"value");
            Add(XValueList::KindHeader, L"header");
            Add(XValueList::KindBanner, L"banner");
            XValueListItem text = Item(XValueList::KindText, L"text", L"value");
            text.buttonText = L"...";
            text.icon = rowIcon;
            list.AddRow(text);
            Add(XValueList::KindCheck, L"check", L"1");
            Add(XValueList::KindRadio, L"radio", L"-1");
            XValueListItem choice = Item(XValueList::KindEditableChoice, L"choice", L"b");
            choice.options = XStringList{L"a", L"b"};
            list.AddRow(choice);
            list.Select(3);
            RedrawWindow(list.GetListBox(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
            list.Select(6);
            RedrawWindow(list.GetListBox(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
            list.RemoveAll();
            return list.GetRowCount() == 0;
        },
        20));
}
