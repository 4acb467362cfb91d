// The value list with the keyboard focus and under real mouse input: the editors whose keys, focus
// changes and buttons need the focus where they put it (tests/common/foreground.h), and real clicks
// (tests/common/inputdriver.h) on check and radio rows, the right button, drags onto rows, below the
// last row, onto themselves and onto a banner, the drag cursor, double clicks on link rows and the row
// under the cursor. These cases move the real cursor or need the foreground: their CTest entries share
// one resource lock.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/common/dpi.h"
#include "tests/common/foreground.h"
#include "tests/common/inputdriver.h"
#include "tests/common/solidicon.h"
#include "tests/common/testpaths.h"
#include "tests/common/valuelistowner.h"
#include "tests/common/watchdog.h"
#include "xwindow/xvaluelist.h"
#include "xwindow/xwindow.h"

namespace {

// Works a value list in a foreground popup and checks rows, editors and callbacks after real focus
// changes, keys and mouse steps. Keyboard cases act directly inside RunInFront; mouse cases use
// Run, where build makes the rows and queues driver steps, the driver plays them, and check reads
// what the steps stored. A body can be run again when the front is lost, so it resets rows and
// recordings at its start. Fixed columns and a fixed row height let At turn a row number and an x
// into a screen point.
const int kCaptionX = 8;
const int kValueX = 150;
const int kRowHeight = 20;
// With kCaptionX as the left edge, the icon covers x from 8 to 20, and the click cases below probe
// both edges.
const int kIconSize = 12;

bool FileExists(const std::wstring& path)
{
    // Folders count too, and a path whose attributes cannot be read counts as absent.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A popup owner with one list of ten rows in pixel sizes.
class XValueListInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(owner.OpenWindow(440, 340, ValueListOwner::Place::Front));
        owner.lists.push_back(&list);
        ASSERT_TRUE(list.Create(10, 10, 400, 10 * kRowHeight + 4, owner.GetHandle(), kCaptionX, kValueX, kRowHeight,
                                13, 13, true));
        // The members keep the icons while the list is given bare handles; check and radio rows
        // share the same two.
        on = SolidIcon(kIconSize, kIconSize, RGB(0, 0xC0, 0));
        off = SolidIcon(kIconSize, kIconSize, RGB(0xC0, 0, 0));
        list.SetCheckIcons(on.GetHandle(), off.GetHandle(), nullptr, nullptr);
        list.SetRadioIcons(on.GetHandle(), off.GetHandle(), nullptr, nullptr);
    }
    void TearDown() override
    {
        // The list goes before its owner window, and while the icon members still exist, since
        // members are destroyed after TearDown.
        list.Destroy();
        owner.Destroy();
        // Takes messages left in the thread's queue so that they do not run into the next test.
        PumpMessages();
    }
    // A point in a row, x in list-box coordinates.
    POINT At(int row, int x) const
    {
        // The middle of the row: row 2 gives y = 2 * 20 + 10 = 50. This holds only while the list
        // is not scrolled. A row number past the last one gives a point in the empty space below.
        return InputDriver::ScreenPoint(list.GetListBox(), x, row * kRowHeight + kRowHeight / 2);
    }
    std::vector<std::wstring> Captions() const { return CaptionsOf(list); }
    XValueListRow* Add(uint32_t kind, const wchar_t* caption, const wchar_t* value = L"")
    {
        return list.AddRow(Item(kind, caption, value));
    }
    RECT ItemRect(int index) const { return ItemRectOf(list, index); }
    HWND EditField() { return EditFieldOf(list); }
    std::vector<std::wstring> Values() const { return ValuesOf(list); }
    // Makes the rows and the steps with build, drives them, then checks what came of it; all of it in
    // front, so that another program's window taking the front means another try (tests/common/foreground.h).
    void Run(const std::function<void()>& build, const std::function<void()>& check)
    {
        RunInFront(owner.GetHandle(), [&] {
            // Drops the steps queued by an earlier try, which would otherwise be played again
            // before the new ones.
            input.Clear();
            build();
            // Inside a lambda a failed ASSERT leaves only the lambda, so check is skipped when the
            // steps could not be played.
            ASSERT_TRUE(input.Run(owner.GetHandle())) << input.Failure();
            check();
        });
    }

    Watchdog watchdog{60000};
    ValueListOwner owner;
    XValueList list;
    XIcon on;
    XIcon off;
    InputDriver input;
};

}  // namespace

// ---- The editors, with the keyboard focus in them ----

TEST_F(XValueListInputTest, TextEditorCommitsLiveAndEnterClosesIt)
{
    RunInFront(owner.GetHandle(), [&] {
        // This body may be run more than once, so it starts from an empty list.
        list.RemoveAll();
        int edits = 0;
        std::vector<std::wstring> seen;
        list.SetEditCallback([&](int) { ++edits; });
        XValueListItem item = Item(XValueList::KindText, L"Name", L"old");
        item.changeCallback = [&](XValueList& changed) {
            EXPECT_EQ(&changed, &list);
            seen.push_back(Text(changed.GetRow(1)->value));
        };
        Add(XValueList::KindPlain, L"first");
        list.AddRow(item);
        // Selecting a text row is what opens its value editor; no separate call is needed.
        list.Select(1);
        HWND edit = list.GetEditor().GetControl();
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(ClassOf(edit), L"Edit");
        EXPECT_EQ(GetParent(edit), list.GetListBox());
        EXPECT_EQ(list.GetEditor().GetHandle(), edit);
        EXPECT_EQ(list.GetEditor().GetRow(), 1);
        EXPECT_FALSE(list.GetEditor().IsCaptionMode());
        EXPECT_EQ(WindowTextOf(edit), L"old");
        // Starting values that "old" cannot produce, so an unanswered query would not pass for a
        // right answer.
        DWORD start = 9, end = 9;
        SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        EXPECT_EQ(start, 0u);
        // All three letters of "old" are selected, which is why the typing below replaces the text
        // and does not add to it.
        EXPECT_EQ(end, 3u);
        EXPECT_EQ(GetFocus(), edit);
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(edit, WM_GETFONT, 0, 0)), list.GetFont().GetHandle());
        // Over the value, 5 pixels before it, to the row's right edge less one; centred on the row.
        const RECT row = ItemRect(1);
        const RECT placed = ChildRect(edit);
        const int h = EditorLineHeight(list);
        EXPECT_EQ(placed.left, kValueX - 5);
        EXPECT_EQ(placed.right, row.right - 1);
        EXPECT_EQ(placed.bottom - placed.top, h);
        EXPECT_EQ(placed.top, row.top + kRowHeight / 2 - h / 2);

        PostText(edit, L"ab");
        // One report for each character, with the row's value already updated when the callback
        // reads it.
        EXPECT_EQ(seen, (std::vector<std::wstring>{L"a", L"ab"}));
        EXPECT_EQ(Text(list.GetRow(1)->value), L"ab");
        // In value mode Enter destroys the editor and gives the focus back to the list box.
        PostKey(edit, VK_RETURN, L'\r');
        EXPECT_FALSE(IsWindow(edit));
        EXPECT_EQ(list.GetEditor().GetRow(), -1);
        EXPECT_EQ(GetFocus(), list.GetListBox());
        EXPECT_EQ(Text(list.GetRow(1)->value), L"ab");
        // Value edits report live through the row's callback, not through the list's edit callback.
        EXPECT_EQ(edits, 0);
    });
}

TEST_F(XValueListInputTest, EditableChoiceCompletesAndDropsOnlyItsOwnCompletion)
{
    RunInFront(owner.GetHandle(), [&] {
        list.RemoveAll();
        std::vector<std::wstring> seen;
        XValueListItem choice = Item(XValueList::KindEditableChoice, L"Animal", L"");
        // The order matters: "Alpha" is the first option that begins with "al" in either case, so
        // it is completed although "Al" further down matches the typed letters in full.
        choice.options = XStringList{L"Delta", L"Alpha", L"ALBATROSS", L"Al"};
        choice.changeCallback = [&](XValueList& changed) { seen.push_back(Text(changed.GetRow(0)->value)); };
        list.AddRow(choice);
        list.Select(0);
        HWND combo = list.GetEditor().GetControl();
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(ClassOf(combo), L"ComboBox");
        // The combo box hands its scroll bar to its list.
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(combo, GWL_STYLE)) & 0x50010042u, 0x50010042u);
        EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 4);
        // The combo box has an edit field as a child window. The focus and the keys belong there,
        // not to the combo box itself.
        HWND edit = EditField();
        ASSERT_NE(edit, combo);
        EXPECT_EQ(GetParent(edit), combo);
        EXPECT_EQ(GetFocus(), edit);

        // The typed letters keep their case; the rest of the first option that begins with them is selected.
        PostText(edit, L"aL");
        // Two typed letters plus "pha" from "Alpha" make five characters, so the selection runs
        // from 2 to 5.
        EXPECT_EQ(WindowTextOf(combo), L"aLpha");
        DWORD start = 0, end = 0;
        SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        EXPECT_EQ(start, 2u);
        EXPECT_EQ(end, 5u);
        // Typing is a live change.
        ASSERT_FALSE(seen.empty());
        // Losing the focus drops the completion the user did not take.
        SetFocus(list.GetListBox());
        PumpMessages();
        // The selected "pha" is taken away again, and this counts as a change too: the callback's
        // last report and the row's value are both "aL".
        EXPECT_EQ(WindowTextOf(combo), L"aL");
        EXPECT_EQ(seen.back(), L"aL");
        EXPECT_EQ(Text(list.GetRow(0)->value), L"aL");
        // A selection the user made stays.
        SetFocus(edit);
        // Selects the "L", up to the end of the text, just as a completion would be. A selection
        // at the end is therefore not enough to tell a completion from the user's own choice.
        SendMessageW(edit, EM_SETSEL, 1, 2);
        SetFocus(list.GetListBox());
        PumpMessages();
        EXPECT_EQ(WindowTextOf(combo), L"aL");
        // Nothing matches: no completion.
        SetFocus(edit);
        // Selects the whole text so that the next letters replace it.
        SendMessageW(edit, EM_SETSEL, 0, -1);
        PostText(edit, L"zq");
        EXPECT_EQ(WindowTextOf(combo), L"zq");
        // Selecting no row closes the editor; the typed text has to survive in the row.
        list.Select(-1);
        EXPECT_EQ(Text(list.GetRow(0)->value), L"zq");
    });
}

TEST_F(XValueListInputTest, CaptionEditorsCommitAndReportTheRowTheyClosed)
{
    RunInFront(owner.GetHandle(), [&] {
        list.RemoveAll();
        std::vector<int> edited;
        // Gets the index of the row whose caption was edited. Value edits do not come through
        // here.
        list.SetEditCallback([&](int row) { edited.push_back(row); });
        Add(XValueList::KindPlain, L"p0");
        Add(XValueList::KindText, L"Title", L"v");
        Add(XValueList::KindPlain, L"x");
        list.Select(1);
        // Takes the place of the value editor that Select opened on the same row.
        list.EditCaption();
        HWND edit = list.GetEditor().GetControl();
        ASSERT_NE(edit, nullptr);
        EXPECT_TRUE(list.GetEditor().IsCaptionMode());
        EXPECT_EQ(ClassOf(edit), L"Edit");
        EXPECT_EQ(WindowTextOf(edit), L"Title");
        const RECT placed = ChildRect(edit);
        EXPECT_EQ(placed.left, kCaptionX);
        // From the caption column to 3 pixels short of the value column: 150 - 8 - 3 = 139.
        EXPECT_EQ(placed.right - placed.left, kValueX - kCaptionX - 3);
        EXPECT_EQ(list.GetEditor().GetButton(), nullptr);

        PostText(edit, L"New");
        // Enter in a caption editor commits the caption and then opens the row's value editor,
        // unlike Enter in a value editor, which returns to the list box.
        PostKey(edit, VK_RETURN, L'\r');
        EXPECT_EQ(Text(list.GetRow(1)->caption), L"New");
        EXPECT_EQ(edited, std::vector<int>{1});
        // A value editor opened on the row, and keeps the focus.
        HWND value = list.GetEditor().GetControl();
        ASSERT_NE(value, nullptr);
        EXPECT_NE(value, edit);
        EXPECT_FALSE(list.GetEditor().IsCaptionMode());
        EXPECT_EQ(list.GetEditor().GetRow(), 1);
        EXPECT_EQ(WindowTextOf(value), L"v");
        EXPECT_EQ(GetFocus(), value);

        // With options: the last option equal to the caption is chosen; closing commits the choice.
        list.Select(2);
        // The caption "x" equals options 0 and 2, so index 2 shows that the later one wins. The
        // false asks for a combo box without free typing.
        list.EditCaptionWithOptions(XStringList{L"x", L"y", L"x"}, false);
        HWND combo = list.GetEditor().GetControl();
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(combo, GWL_STYLE)) & 0x50010003u, 0x50010003u);
        EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
        // CB_SETCURSEL sends no selection notice to the parent, so the new choice can only be
        // picked up when the editor closes.
        SendMessageW(combo, CB_SETCURSEL, 1, 0);
        list.Select(0);
        EXPECT_EQ(Text(list.GetRow(2)->caption), L"y");
        // Row 0 is the one being selected, yet the callback must name row 2, whose editor was
        // closed.
        EXPECT_EQ(edited, (std::vector<int>{1, 2}));
        // Editable: its text is the caption, and its edit field is the one hooked.
        list.EditCaptionWithOptions(XStringList{L"a", L"b"}, true);
        combo = list.GetEditor().GetControl();
        ASSERT_NE(combo, nullptr);
        // "p0" is neither of the options; an editable combo box shows the caption regardless.
        EXPECT_EQ(WindowTextOf(combo), L"p0");
        // The hook belongs on the window that receives the keys. For a plain edit that is the
        // control itself, for an editable combo box its child.
        EXPECT_EQ(list.GetEditor().GetHandle(), GetWindow(combo, GW_CHILD));
        // Without a selection nothing opens.
        list.Select(-1);
        list.EditCaption();
        EXPECT_EQ(list.GetEditor().GetControl(), nullptr);
    });
}

TEST_F(XValueListInputTest, ButtonsBesideTheEditor)
{
    RunInFront(owner.GetHandle(), [&] {
        list.RemoveAll();
        // The button is as wide as its text in the list's font plus 20 pixels scaled to the
        // screen's DPI.
        const int bw = TextWidthInListFont(list, L"Go") + ScaleToDpi(20);
        const int h = EditorLineHeight(list);
        const int rowWidth = ItemRect(0).right;
        // Example at 96 DPI with a row 396 wide and a button 50 wide: the button starts at 396 -
        // 50 - 3 = 343 and the text control ends at 342. With a value width of 120 the button runs
        // from 120 + 150 - 50 = 220 to 270, and the control ends at 150 - 5 + 120 - 50 - 3 = 212.
        const struct {
            const char* name;
            uint32_t kind;
            // 0 lets the value reach the row's right edge.
            uint32_t valueWidth;
            uint8_t disabled;
            bool control;
            int buttonX;        // 0: no button
            int controlRight;   // right edge of the control
        } cases[] = {
            {"plain", XValueList::KindPlain, 0, 0, false, rowWidth - bw - ScaleToDpi(3), 0},
            {"text", XValueList::KindText, 0, 0, true, rowWidth - bw - ScaleToDpi(3),
             rowWidth - 1 - bw - ScaleToDpi(3)},
            {"text with value width", XValueList::KindText, 120, 0, true, 120 + kValueX - bw,
             kValueX - 5 + 120 - bw - ScaleToDpi(3)},
            {"choice", XValueList::KindChoice, 0, 0, true, rowWidth - bw - ScaleToDpi(3),
             rowWidth - 1 - bw - ScaleToDpi(3)},
            {"disabled text", XValueList::KindText, 0, 1, false, 0, 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            list.RemoveAll();
            std::vector<std::wstring> pressed;
            XValueListItem item = Item(c.kind, L"With button", L"old");
            item.buttonText = L"Go";
            item.valueWidth = c.valueWidth;
            item.disabled = c.disabled;
            item.options = XStringList{L"old", L"new"};
            item.buttonCallback = [&](XValueList& from) {
                EXPECT_EQ(&from, &list);
                pressed.push_back(Text(from.GetRow(0)->value));
            };
            list.AddRow(item);
            list.Select(0);
            HWND control = list.GetEditor().GetControl();
            HWND button = list.GetEditor().GetButton();
            EXPECT_EQ(control != nullptr, c.control);
            // A disabled row opens neither control nor button, so the focus stays in the list box.
            if (!c.buttonX) {
                EXPECT_EQ(button, nullptr);
                EXPECT_EQ(GetFocus(), list.GetListBox());
                continue;
            }
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(ClassOf(button), L"Button");
            EXPECT_EQ(WindowTextOf(button), L"Go");
            const RECT placed = ChildRect(button);
            EXPECT_EQ(placed.left, c.buttonX);
            EXPECT_EQ(placed.right - placed.left, bw);
            EXPECT_EQ(placed.bottom - placed.top, h);
            if (control) {
                EXPECT_EQ(ChildRect(control).right, c.controlRight);
                // A choice row has no edit field to type into; its value stays "old" through the
                // press.
                if (c.kind == XValueList::KindText)
                    PostText(control, L"typed");
            }
            // Pressing it commits the editor first.
            SendMessageW(button, BM_CLICK, 0, 0);
            PumpMessages();
            ASSERT_EQ(pressed.size(), 1u);
            // The callback reads the row, not the control, so "typed" here means the value was
            // stored before the callback ran.
            EXPECT_EQ(pressed[0], c.kind == XValueList::KindText ? L"typed" : L"old");
            // Enter closes the control and keeps the button; the next close takes it too.
            if (control && c.kind == XValueList::KindText) {
                // The click can leave the focus on the button, and Enter has to arrive in the
                // control.
                SetFocus(control);
                PostKey(control, VK_RETURN, L'\r');
                EXPECT_FALSE(IsWindow(control));
                EXPECT_TRUE(IsWindow(button));
                list.Select(-1);
                EXPECT_FALSE(IsWindow(button));
            }
        }
    });
}

// ---- Mouse input ----

TEST_F(XValueListInputTest, ClicksOnCheckAndRadioRows)
{
    // Lives outside the steps so that each step can copy it; rows() empties it before the next
    // case.
    std::vector<int> changed;
    auto toggle = [&](uint32_t kind, const wchar_t* caption, const wchar_t* value, int id) {
        XValueListItem item = Item(kind, caption, value);
        // Leaves a gap between the icon, which ends at 20, and the caption, so clicks can tell
        // icon, gap and caption apart.
        item.captionX = 40;
        // The id is a parameter and has to be copied; the vector is shared by reference with the
        // whole test.
        item.changeCallback = [&changed, id](XValueList&) { changed.push_back(id); };
        return item;
    };
    auto rows = [&] {
        changed.clear();
        list.RemoveAll();
        list.AddRow(toggle(XValueList::KindCheck, L"plain check", L"", 0));
        XValueListItem withButton = toggle(XValueList::KindCheck, L"check with button", L"", 1);
        withButton.buttonText = L"More";
        list.AddRow(withButton);
        // The minus sign marks the chosen radio row. Row b starts chosen; a click on the icon of
        // row a turns a into "-2" and b into "2".
        list.AddRow(toggle(XValueList::KindRadio, L"radio a", L"2", 2));
        list.AddRow(toggle(XValueList::KindRadio, L"radio b", L"-2", 3));
        XValueListItem disabled = toggle(XValueList::KindCheck, L"disabled", L"", 4);
        disabled.disabled = 1;
        list.AddRow(disabled);
        list.AddRow(toggle(XValueList::KindCheck, L"last", L"", 5));
    };
    // The values rows() sets up, expected again wherever a click must change nothing.
    const std::vector<std::wstring> before = {L"", L"", L"2", L"-2", L"", L""};

    // The middle of the icon: 8 + 6 = 14.
    const int icon = kCaptionX + kIconSize / 2;
    const int caption = 60;
    // The table fixes these rules: a click on the icon acts whether or not the row was selected. A
    // click on the caption acts only on a row already selected, and not if that row has a button.
    // Clicking the chosen radio changes no value but still calls its callback.
    struct Case {
        const char* name;
        int selected;  // before the click
        int row;
        int x;
        std::vector<std::wstring> values;
        std::vector<int> changed;
    };
    // Consecutive presses lie apart: two near each other would make a double click (or a wait).
    const std::vector<Case> cases = {
        {"icon of an unselected row", 5, 0, icon, {L"1", L"", L"2", L"-2", L"", L""}, {0}},
        {"the icon's left edge", 5, 0, kCaptionX, {L"1", L"", L"2", L"-2", L"", L""}, {0}},
        {"the icon's right edge", 5, 0, kCaptionX + kIconSize, {L"1", L"", L"2", L"-2", L"", L""}, {0}},
        {"caption of an unselected row", 5, 0, caption, before, {}},
        {"just right of the icon", 5, 0, kCaptionX + kIconSize + 2, before, {}},
        {"caption of the selected row", 0, 0, caption, {L"1", L"", L"2", L"-2", L"", L""}, {0}},
        {"caption of a selected row with a button", 1, 1, caption, before, {}},
        {"icon of a selected row with a button", 1, 1, icon, {L"", L"1", L"2", L"-2", L"", L""}, {1}},
        {"icon of an unchosen radio", 5, 2, icon, {L"", L"", L"-2", L"2", L"", L""}, {2}},
        {"icon of the chosen radio", 5, 3, icon, before, {3}},
        {"caption of an unselected radio", 5, 2, caption, before, {}},
        {"caption of the selected radio", 2, 2, caption + 10, {L"", L"", L"-2", L"2", L"", L""}, {2}},
        {"icon of a disabled row", 5, 4, icon, before, {}},
        {"below the last row", 5, 8, icon, before, {}},
        {"icon of the last row", 0, 5, icon, {L"", L"", L"2", L"-2", L"", L"1"}, {5}},
    };
    // Each case from the same rows, one click each.
    std::vector<std::vector<std::wstring>> values(cases.size());
    std::vector<std::vector<int>> callbacks(cases.size());
    Run([&] {
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            // The rows are rebuilt by a queued step, not while queuing, so each click finds fresh
            // rows and the wanted selection. All the cases are queued first and played afterwards.
            input.Then([&] {
                     rows();
                     list.Select(c.selected);
                 })
                .Click(At(c.row, c.x))
                .Then([&, i] {
                    // The steps run after the loop has ended, so the index must be copied. The
                    // case itself is an element of a vector that outlives the steps.
                    values[i] = Values();
                    callbacks[i] = changed;
                });
        }
    }, [&] {
        for (size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(values[i], cases[i].values) << cases[i].name;
            // The change callback of the row toggled or chosen.
            EXPECT_EQ(callbacks[i], cases[i].changed) << cases[i].name;
        }
    });
}

TEST_F(XValueListInputTest, ClickOnTheCheckIconAtEveryDpi)
{
    // OtherDpi() gives 0 when no other DPI is asked for, and then 96 is expected.
    const int dpi = OtherDpi() ? OtherDpi() : 96;
    // The positions below are worked out from this DPI, so the test stops if the screen reports
    // another.
    ASSERT_EQ(ScreenDpi(), dpi);
    // 96-DPI sizes; a plain window has no dialog units, so the place stays as given.
    list.Destroy();
    ASSERT_TRUE(list.Create(10, 10, 400, 200, owner.GetHandle(), 8, 150, 20, 13, 13, false));
    list.SetCheckIcons(on.GetHandle(), off.GetHandle(), nullptr, nullptr);
    XValueListItem check = Item(XValueList::KindCheck, L"check", L"");
    check.checkX = 30;
    check.captionX = 60;
    // At 144 DPI the row is 30 pixels high and the icon starts at 45, so the clicks below go to x
    // 42 and 47 in row 1, at y = 30 + 15 = 45.
    const int rowHeight = 20 * dpi / 96;
    const int iconLeft = 30 * dpi / 96;
    auto at = [&](int x) { return InputDriver::ScreenPoint(list.GetListBox(), x, rowHeight + rowHeight / 2); };
    std::vector<std::wstring> seen;
    // Left of the scaled icon: nothing; on it: toggled.
    Run([&] {
        seen.clear();
        list.RemoveAll();
        list.AddRow(Item(XValueList::KindPlain, L"first"));
        list.AddRow(check);
        // Row 0 is selected before both clicks, so row 1 is unselected each time. On a selected
        // row a click beside the icon could toggle it as well.
        input.Then([this] { list.Select(0); })
            .Click(at(iconLeft - 3))
            .Then([&] { seen.push_back(Text(list.GetRow(1)->value)); })
            .Then([this] { list.Select(0); })
            .Click(at(iconLeft + 2))
            .Then([&] { seen.push_back(Text(list.GetRow(1)->value)); });
    }, [&] {
        EXPECT_EQ(seen, (std::vector<std::wstring>{L"", L"1"}));
    });
}

TEST_F(XValueListInputTest, RightClickSelectsAndItsReleaseOpensTheContextMenu)
{
    std::vector<POINT> menus;
    list.SetContextMenuCallback([&](int x, int y) { menus.push_back(POINT{x, y}); });
    // A screen point. The menu callback is expected to report the same coordinates, so it works in
    // screen coordinates too.
    const POINT point = At(2, 60);
    // Filled in while the right button is held down, since the press has to select the row and
    // open its editor before the release brings the menu.
    int selected = -1;
    int editing = -1;
    int captured = 0;
    Run([&] {
        menus.clear();
        list.RemoveAll();
        for (const wchar_t* caption : {L"a", L"b", L"c", L"d"})
            list.AddRow(Item(XValueList::KindText, caption, caption));
        input.Then([this] { list.Select(0); })
            .MoveTo(point)
            .Press(InputDriver::Button::Right)
            .Then([&] {
                selected = list.GetSelection();
                editing = list.GetEditor().GetRow();
                captured = GetCapture() != nullptr;
            })
            .Release(InputDriver::Button::Right);
    }, [&] {
        EXPECT_EQ(selected, 2);
        EXPECT_EQ(editing, 2);
        EXPECT_EQ(captured, 0) << "nothing holds the mouse after a right click";
        // Exactly one menu for one press and release.
        ASSERT_EQ(menus.size(), 1u);
        EXPECT_EQ(menus[0].x, point.x);
        EXPECT_EQ(menus[0].y, point.y);
    });
}

TEST_F(XValueListInputTest, DragsReorderRows)
{
    // Needed once for this list; the rows are replaced for each case, the list box is not.
    ASSERT_TRUE(list.MakeDragList());
    struct Case {
        const char* name;
        bool banner;
        int from;
        int toRow;  // may lie below the rows
        std::vector<std::wstring> captions;
        int selection;
        LPCWSTR cursor;  // while over the drop place; null: not checked
    };
    // A drop puts the row before the one under the cursor. Row 1 dropped on row 4 goes before "e"
    // and ends at index 3, because its old place closes up. Below the last row it is added at the
    // end. Dropping row 2 on row 3 means the place it already has, so nothing changes. A banner in
    // row 0 stays first: it cannot be dragged, and a drop onto it is refused.
    const std::vector<Case> cases = {
        {"row 1 onto row 4", false, 1, 4, {L"a", L"c", L"d", L"b", L"e"}, 3, IDC_ARROW},
        {"row 3 onto row 0", false, 3, 0, {L"d", L"a", L"b", L"c", L"e"}, 0, IDC_ARROW},
        {"below the last row", false, 1, 7, {L"a", L"c", L"d", L"e", L"b"}, 4, IDC_ARROW},
        {"onto itself", false, 2, 2, {L"a", L"b", L"c", L"d", L"e"}, 2, nullptr},
        {"just below itself", false, 2, 3, {L"a", L"b", L"c", L"d", L"e"}, 2, nullptr},
        {"the banner cannot move", true, 0, 3, {L"banner", L"b", L"c", L"d", L"e"}, 3, nullptr},
        {"nothing goes before the banner", true, 3, 0, {L"banner", L"b", L"c", L"d", L"e"}, 3, IDC_NO},
        {"onto the row after the banner", true, 3, 1, {L"banner", L"d", L"b", L"c", L"e"}, 1, IDC_ARROW},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Filled in by a step during the drag and compared in the check.
        HCURSOR cursor = nullptr;
        // Each press elsewhere: two near each other would make a double click.
        const POINT from = At(c.from, 40 + 10 * static_cast<int>(i));
        const POINT to = At(c.toRow, 70);
        Run([&] {
            list.RemoveAll();
            // The first row is either a banner or "a"; the other four are the same in all cases.
            list.AddRow(Item(c.banner ? XValueList::KindBanner : XValueList::KindPlain, c.banner ? L"banner" : L"a"));
            for (const wchar_t* caption : {L"b", L"c", L"d", L"e"})
                list.AddRow(Item(XValueList::KindPlain, caption));
            input.MoveTo(from).Press();
            // The first step stays in the row, past the drag threshold.
            input.MoveTo(POINT{from.x + 4, from.y + 4});
            // Moves in thirds, so the drag passes over the rows between. From y 30 to y 90 the
            // stops are 50, 70 and 90; the last step lands exactly on the target.
            for (int step = 1; step <= 3; ++step)
                input.MoveTo(POINT{from.x + (to.x - from.x) * step / 3, from.y + (to.y - from.y) * step / 3});
            // Read before the release, because the drag cursor belongs to the drag and the release
            // ends it.
            input.Then([&] { cursor = GetCursor(); }).Release();
        }, [&] {
            EXPECT_EQ(Captions(), c.captions);
            EXPECT_EQ(list.GetSelection(), c.selection);
            // No drag may be left open, whether the row moved, stayed or was refused.
            EXPECT_EQ(list.GetDragSource(), -1);
            if (c.cursor) {
                // System cursors are shared, so loading one again gives the same handle and the
                // handles can be compared.
                EXPECT_EQ(cursor, LoadCursorW(nullptr, c.cursor));
            }
        });
    }
}

namespace {

// Replaces the shell's command of a URL scheme under HKCR for the test and puts the old one back.
class SchemeHandler {
public:
    // The null value name stands for the key's default value, which holds the command. The old
    // command is read before the new one is written, or there would be nothing to put back.
    SchemeHandler(const std::wstring& scheme, const std::wstring& command) : m_key(scheme + L"\\shell\\open\\command")
    {
        wchar_t old[2048] = {};
        // The size is in bytes, not characters.
        DWORD size = sizeof(old);
        m_had = RegGetValueW(HKEY_CLASSES_ROOT, m_key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, old, &size) ==
                ERROR_SUCCESS;
        m_old = old;
        // The size counts the terminating null: a command of n characters takes (n + 1) * 2 bytes.
        m_set = RegSetKeyValueW(HKEY_CLASSES_ROOT, m_key.c_str(), nullptr, REG_SZ, command.c_str(),
                                static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    ~SchemeHandler()
    {
        // Puts the old command back; if none was read, the default value is removed again.
        if (m_had)
            RegSetKeyValueW(HKEY_CLASSES_ROOT, m_key.c_str(), nullptr, REG_SZ, m_old.c_str(),
                            static_cast<DWORD>((m_old.size() + 1) * sizeof(wchar_t)));
        else
            RegDeleteKeyValueW(HKEY_CLASSES_ROOT, m_key.c_str(), nullptr);
    }
    // False if the registry refused the write. The scheme would then still start whatever program
    // was registered before.
    bool IsSet() const { return m_set; }

private:
    std::wstring m_key;
    std::wstring m_old;
    bool m_had = false;
    bool m_set = false;
};

}  // namespace

TEST_F(XValueListInputTest, DoubleClicksOnLinkRows)
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // The names are made unique so that leftovers of another run cannot pass for this test's
    // result.
    const std::wstring marker = std::wstring(temp) + UniqueName(L"valuelist-link") + L".txt";
    const std::wstring mailMarker = std::wstring(temp) + UniqueName(L"valuelist-mail") + L".txt";
    const std::wstring program = TestExeFolder() + L"marker_child.exe";
    ASSERT_TRUE(FileExists(program));
    // Started without arguments, the program writes the marker named by VQN_MARKER_FILE.
    SetEnvironmentVariableW(L"VQN_MARKER_FILE", marker.c_str());
    {
        // A trial run showing that the program does write the marker when started. Without it, the
        // missing marker at the end would prove nothing.
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        // CreateProcessW may write into the command line, so it gets a buffer of its own. The
        // quotes keep a path with spaces in one piece.
        std::wstring line = L"\"" + program + L"\"";
        ASSERT_TRUE(CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &process));
        // Waits for the child for at most ten seconds; the marker check below tells whether it did
        // its work.
        WaitForSingleObject(process.hProcess, 10000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        ASSERT_TRUE(FileExists(marker));
        // Removed so that the file can appear again only if the link row starts the program.
        DeleteFileW(marker.c_str());
    }
    // The shell puts the URL in place of %1, so the child gets the marker's path and then the URL
    // as its arguments.
    SchemeHandler mailto(L"mailto", L"\"" + program + L"\" \"" + mailMarker + L"\" \"%1\"");
    // Stops before a double click could open the user's own mail program.
    ASSERT_TRUE(mailto.IsSet());

    std::vector<int> doubleClicks;
    list.SetDoubleClickCallback([&](int row) { doubleClicks.push_back(row); });
    Run([&] {
        // Files from an earlier try would satisfy or spoil the checks.
        DeleteFileW(mailMarker.c_str());
        DeleteFileW(marker.c_str());
        doubleClicks.clear();
        list.RemoveAll();
        list.AddRow(Item(XValueList::KindLink, L"program", program.c_str()));
        list.AddRow(Item(XValueList::KindLink, L"mail", L"mailto:someone@example.com"));
        // The value looks like a mail link, but the row is not of the link kind, so it may report
        // its double click and nothing more.
        list.AddRow(Item(XValueList::KindPlain, L"plain", L"mailto:other@example.com"));
        // The mail row comes last: once its marker exists, the double clicks on the other two rows
        // have already been handled. The x of 200 lies in the value column.
        input.DoubleClick(At(0, 200)).DoubleClick(At(2, 200)).DoubleClick(At(1, 200));
    }, [&] {
        EXPECT_EQ(doubleClicks, (std::vector<int>{0, 2, 1}));
        // The mail URL reached its handler.
        const DWORD start = GetTickCount();
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // it is 32. Messages are pumped while waiting, so the windows stay responsive.
        while (!FileExists(mailMarker) && GetTickCount() - start < 15000)
            PumpFor(20);
        ASSERT_TRUE(FileExists(mailMarker));
        const std::string bytes = ReadFileBytes(mailMarker);
        // The file's bytes are taken as wide characters, two bytes each.
        const std::wstring line(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
        EXPECT_NE(line.find(L"mailto:someone@example.com"), std::wstring::npos) << testing::PrintToString(line);
        // The plain row's address must not have reached the handler.
        EXPECT_EQ(line.find(L"other@example.com"), std::wstring::npos);
        // The local program never ran; its double click came first.
        EXPECT_FALSE(FileExists(marker));
    });
    DeleteFileW(mailMarker.c_str());
    DeleteFileW(marker.c_str());
    // A null value removes the variable, so programs started by later tests do not inherit it.
    SetEnvironmentVariableW(L"VQN_MARKER_FILE", nullptr);
}

TEST_F(XValueListInputTest, RowUnderTheCursor)
{
    std::vector<int> rows;
    // Asks for the row when the step is played, with the real cursor in place, not when it is
    // queued.
    auto note = [&] { rows.push_back(list.GetRowAtCursor()); };
    RECT listRect = {};
    GetWindowRect(list.GetListBox(), &listRect);
    Run([&] {
        rows.clear();
        list.RemoveAll();
        for (const wchar_t* caption : {L"a", L"b", L"c", L"d"})
            list.AddRow(Item(XValueList::KindText, caption, caption));
        input.Then([this] { list.Select(1); })
            .MoveTo(At(2, 60))
            .Then(note)
            .MoveTo(At(0, 20))
            .Then(note)
            .MoveTo(At(8, 60))  // below the last row
            .Then(note)
            .MoveTo(At(1, kValueX + 20))  // over the editor of row 1
            .Then(note)
            .MoveTo(POINT{listRect.right + 10, listRect.top + 10})  // the owner, outside the list
            .Then(note);
    }, [&] {
        // Below the rows the answer is the last row, 3, and not -1. The editor is a window of its
        // own, yet the cursor over it still counts as row 1. Only the point outside the list gives
        // -1.
        EXPECT_EQ(rows, (std::vector<int>{2, 0, 3, 1, -1}));
    });
}
