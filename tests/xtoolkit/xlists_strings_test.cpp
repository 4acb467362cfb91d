// XStringList, XHashedStringList and XNameValueList.
#include "xtoolkit/xlists.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/common/guardedcopy.h"

namespace {

// Checks three list classes by building small lists, running one operation and comparing the
// outcome with literal expected values. Most of the cases are tables of rows run through one loop.
// Texts, PairsOf and Units flatten a list or a byte block into standard vectors, so a whole result
// is compared at once, and Narrow and Show make the failing row readable. For the hashed list,
// ExpectHashesInStep runs after edits, because its lookups depend on two parallel arrays. The
// tests share no state, though a few depend on the machine's ANSI code page and skip themselves
// when it differs.
std::vector<std::wstring> Texts(const XStringList& list)
{
    std::vector<std::wstring> out;
    for (int i = 0; i < list.GetCount(); ++i)
        out.push_back(list.GetText(i));
    return out;
}

using W = std::vector<std::wstring>;

// Printable ASCII passes through and other units become an escape, so U+00E9 shows as \x00E9. That
// keeps control characters and embedded NULs visible in a failure message.
std::string Narrow(const std::wstring& w)
{
    std::string s;
    for (wchar_t c : w) {
        if (c >= 32 && c < 127)
            s += static_cast<char>(c);
        else {
            // Room for the two-character prefix, up to eight hex digits and the terminator, which
            // makes 11 of the 12 bytes.
            char buf[12];
            snprintf(buf, sizeof buf, "\\x%04X", static_cast<unsigned>(c));
            s += buf;
        }
    }
    return s;
}

// The bars keep empty items visible: a, an empty item and b print as [a||b], while an empty list
// prints as [].
std::string Show(const W& items)
{
    std::string s = "[";
    for (size_t i = 0; i < items.size(); ++i)
        s += (i ? "|" : "") + Narrow(items[i]);
    return s + "]";
}

// The hash array is in step with the strings.
void ExpectHashesInStep(const XHashedStringList& list)
{
    // The assertion returns from this helper when the counts differ, so the loop below does not
    // index a shorter hash array. It does not end the calling test, which carries on with its next
    // line.
    ASSERT_EQ(list.GetHashes().GetCount(), list.GetCount());
    for (int i = 0; i < list.GetCount(); ++i)
        EXPECT_EQ(list.GetHashes()[i], XHashedStringList::Hash(list.GetText(i))) << i;
}

}  // namespace

// ----- XStringList: adding, copying, removing -----

TEST(XStringList, AddKeepsDataInTag)
{
    XStringList list;
    // Add returns the index of the new item, and the number passed with it is kept as the tag of
    // the stored string.
    EXPECT_EQ(list.Add(L"one", 11), 0);
    XString two(L"two");
    two.SetTag(22);
    // Without a data argument, a moved-in string keeps the tag it already has, here 22.
    EXPECT_EQ(list.Add(std::move(two)), 1);
    XString three(L"three");
    three.SetTag(99);
    // An explicit data argument wins over the tag of the string passed in: 33 is stored and 99 is
    // dropped.
    EXPECT_EQ(list.Add(three, 33), 2);
    // The count is an upper limit. Four characters of "fourteen" give "four", while a limit of 10
    // on "ab" stops at the terminator.
    EXPECT_EQ(list.AddN(L"fourteen", 4, 44), 3);
    EXPECT_EQ(list.AddN(L"ab", 10), 4);
    // A null pointer still adds an item, with empty text, so the count goes up to six.
    EXPECT_EQ(list.Add(static_cast<const wchar_t*>(nullptr)), 5);

    EXPECT_EQ(Texts(list), (W{L"one", L"two", L"three", L"four", L"ab", L""}));
    const uint64_t data[] = {11, 22, 33, 44, 0, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(list.GetData(i), data[i]) << i;
    EXPECT_EQ(list[1].GetTag(), 22u);
    list.SetData(0, 5);
    EXPECT_EQ(list.GetData(0), 5u);
    // Index 6 is one past the end and -1 lies before the start. The getters answer with null,
    // empty text or 0 instead of failing.
    EXPECT_EQ(list.GetItem(6), nullptr);
    EXPECT_STREQ(list.GetText(-1), L"");
    EXPECT_EQ(list.GetData(6), 0u);
}

TEST(XStringList, AddNDoesNotReadPastN)
{
    // Four characters at the very end of a page, without a terminator.
    GuardedCopy copy(L"wxyz", 8);
    XStringList list;
    // The eight guarded bytes are four UTF-16 units, so a look at a fifth unit in search of a
    // terminator would touch the inaccessible page.
    list.AddN(reinterpret_cast<const wchar_t*>(copy.data()), 4);
    EXPECT_EQ(Texts(list), W{L"wxyz"});
}

TEST(XStringList, InitializerAndCopies)
{
    XStringList list{L"a", L"b", L"c"};
    list.SetData(1, 7);
    XStringList copy(list);
    EXPECT_EQ(Texts(copy), Texts(list));
    EXPECT_EQ(copy.GetData(1), 7u);
    // Changing a string in the copy must leave the source list as it was, so the two lists cannot
    // share their string objects.
    copy[0].Append(L"x");
    EXPECT_EQ(Texts(list), (W{L"a", L"b", L"c"}));

    XStringList other{L"z"};
    other = list;
    EXPECT_EQ(Texts(other), Texts(list));
    EXPECT_EQ(other.GetData(1), 7u);

    XStringList moved(std::move(other));
    EXPECT_EQ(Texts(moved), Texts(list));
    // A moved-from list is empty and remains usable: the next line assigns into it again.
    EXPECT_EQ(other.GetCount(), 0);
    other = std::move(moved);
    EXPECT_EQ(Texts(other), Texts(list));
}

TEST(XStringList, SelfAssignmentKeepsItems)
{
    XStringList list;
    for (int i = 0; i < 20; ++i)
        list.Add(XString(i).GetBuffer(), static_cast<uint64_t>(i));
    W before = Texts(list);
    XStringList& same = list;
    // Assignment that cleared the target first would lose its own source here. Both the texts and
    // the data of the 20 items have to survive.
    list = same;
    EXPECT_EQ(Texts(list), before);
    EXPECT_EQ(list.GetData(19), 19u);
}

TEST(XStringList, AddAllToItself)
{
    XStringList list{L"a", L"b"};
    // Source and target are the same list, which grows while it is being read. Exactly four items
    // means that just the two present at the call were copied.
    list.AddAll(list);
    EXPECT_EQ(Texts(list), (W{L"a", L"b", L"a", L"b"}));

    XStringList unique{L"a", L"b"};
    // With false as second argument, items already in the list are left out, so adding a list to
    // itself changes nothing.
    unique.AddAll(unique, false);
    EXPECT_EQ(Texts(unique), (W{L"a", L"b"}));
}

TEST(XStringList, AddAllWithoutDuplicates)
{
    XStringList other{L"A", L"c", L"b", L"c"};
    // Tags the first of the two "c" items and leaves the second at 0, so the data shows which of
    // them was taken over.
    other.SetData(1, 9);
    struct Row { bool noCase; W expected; };
    // Exact comparison treats "A" as new next to "a"; without case it is a duplicate and drops
    // out. The second "c" is skipped in both rows, because the check also covers items added
    // during the same call.
    const Row rows[] = {
        {false, {L"a", L"b", L"A", L"c"}},
        {true, {L"a", L"b", L"c"}},
    };
    for (const Row& r : rows) {
        XStringList list{L"a", L"b"};
        list.AddAll(other, false, r.noCase);
        EXPECT_EQ(Texts(list), r.expected) << "noCase " << r.noCase;
        int index = -1;
        ASSERT_TRUE(list.Find(L"c", false, &index));
        EXPECT_EQ(list.GetData(index), 9u);
    }
}

TEST(XStringList, InsertAtBounds)
{
    struct Row { int index; W expected; };
    // Positions 0 to 2 insert before that item or at the end. A negative index or one beyond the
    // count, such as -1 or 7, appends.
    const Row rows[] = {
        {0, {L"x", L"a", L"b"}}, {1, {L"a", L"x", L"b"}}, {2, {L"a", L"b", L"x"}},
        {-1, {L"a", L"b", L"x"}}, {7, {L"a", L"b", L"x"}},
    };
    for (const Row& r : rows) {
        XStringList list{L"a", L"b"};
        list.InsertAt(r.index, L"x");
        EXPECT_EQ(Texts(list), r.expected) << r.index;
    }
}

TEST(XStringList, Removing)
{
    XStringList list{L"a", L"b", L"c"};
    // Indexes outside the list, here the count itself and -1, are ignored.
    list.RemoveAt(3);
    list.RemoveAt(-1);
    EXPECT_EQ(Texts(list), (W{L"a", L"b", L"c"}));
    list.RemoveAt(1);
    EXPECT_EQ(Texts(list), (W{L"a", L"c"}));

    XStringList del{L"a", L"b", L"c", L"d"};
    // DeleteAt frees the string but keeps its slot, so later indexes do not shift: after deleting
    // 1, "d" is still at 3. Index 4 is out of range and changes nothing.
    del.DeleteAt(1);
    del.DeleteAt(3);
    del.DeleteAt(4);
    EXPECT_EQ(del.GetCount(), 4);
    EXPECT_EQ(del.GetItem(1), nullptr);
    EXPECT_STREQ(del.GetText(1), L"");
    // An emptied slot counts as empty text when joining, which gives two commas after "a" and one
    // after "c".
    EXPECT_EQ(del.Join(L","), XString(L"a,,c,"));
    EXPECT_FALSE(del.Find(L"b"));
    // Compact closes the gaps, and from here on the old indexes no longer hold: "c" moves from 2
    // to 1.
    del.Compact();
    EXPECT_EQ(Texts(del), (W{L"a", L"c"}));

    XStringList m{L"x", L"X", L"y", L"x"};
    m.RemoveMatching(L"x");
    EXPECT_EQ(Texts(m), (W{L"X", L"y"}));
    m = XStringList{L"x", L"X", L"y", L"x"};
    m.RemoveMatching(L"x", true);
    EXPECT_EQ(Texts(m), W{L"y"});

    XStringList s{L"abc", L"ab", L"Abc", L"a", L"xab"};
    // "Abc" stays because case counts, "a" because it is shorter than the prefix, and "xab"
    // because the match is not at its start.
    s.RemoveStartingWith(L"ab");
    EXPECT_EQ(Texts(s), (W{L"Abc", L"a", L"xab"}));

    XStringList all{L"a", L"b"};
    all.RemoveAll();
    EXPECT_EQ(all.GetCount(), 0);
    all.Add(L"again");
    EXPECT_EQ(Texts(all), W{L"again"});
}

TEST(XStringList, FindAndStartsWith)
{
    XStringList empty;
    // A marker value that no search would return. It shows that a failed Find leaves the caller's
    // index untouched, so callers must test the result before using the index.
    int index = 0xdead;
    EXPECT_FALSE(empty.Find(L"", false, &index));
    EXPECT_EQ(index, 0xdead);

    XStringList list{L"alpha", L"Beta", L"beta", L""};
    struct Row { const wchar_t* text; bool noCase; bool found; int index; };
    // The first match wins: without case, "BETA" finds "Beta" at 1 before "beta" at 2. Empty text
    // matches the empty item at 3, but a null text matches nothing.
    const Row rows[] = {
        {L"beta", false, true, 2}, {L"BETA", true, true, 1}, {L"BETA", false, false, 0},
        {L"alp", false, false, 0}, {L"", false, true, 3},    {nullptr, false, false, 0},
    };
    for (const Row& r : rows) {
        index = -7;
        EXPECT_EQ(list.Find(r.text, r.noCase, &index), r.found) << (r.text ? Narrow(r.text) : "null");
        EXPECT_EQ(index, r.found ? r.index : -7);
    }

    // A prefix may be as long as the item itself. Case counts, and an index outside the list gives
    // false.
    EXPECT_TRUE(list.ItemStartsWith(0, L"alp"));
    EXPECT_TRUE(list.ItemStartsWith(0, L"alpha"));
    EXPECT_FALSE(list.ItemStartsWith(0, L"alphas"));
    EXPECT_FALSE(list.ItemStartsWith(1, L"be"));
    EXPECT_FALSE(list.ItemStartsWith(4, L"a"));
    EXPECT_FALSE(list.ItemStartsWith(-1, L"a"));
}

// ----- splitting and joining -----

TEST(XStringList, Split)
{
    struct Row { const wchar_t* text; const wchar_t* separator; W expected; };
    // Each separator found adds one item, so "," alone gives two empty ones. Empty text gives no
    // items rather than one empty item, and a null or empty separator gives none either.
    // Separators match as a whole and with case: "::" does not split at the single colon in "b:c".
    const Row rows[] = {
        {L"a,,b", L",", {L"a", L"", L"b"}},
        {L"a,", L",", {L"a", L""}},
        {L",a", L",", {L"", L"a"}},
        {L",", L",", {L"", L""}},
        {L"abc", L",", {L"abc"}},
        {L"", L",", {}},
        {L"a,b", L"", {}},
        {L"a,b", nullptr, {}},
        {nullptr, L",", {}},
        {L"a::b:c::", L"::", {L"a", L"b:c", L""}},
        {L"aXbxc", L"x", {L"aXb", L"c"}},
        {L"1.2.3.4", L".", {L"1", L"2", L"3", L"4"}},
    };
    for (const Row& r : rows) {
        // The earlier item must be gone in every row, even in those where the split produces
        // nothing.
        XStringList list{L"old"};
        list.Split(r.text, r.separator);
        EXPECT_EQ(Texts(list), r.expected) << Show(r.expected);
    }
}

TEST(XStringList, SplitArgs)
{
    struct Row { const wchar_t* text; W expected; };
    // Blanks separate arguments and runs of them count as one, but a tab is ordinary text. Quotes
    // group and are removed even inside a word, so x"y z"w is the single argument "xy zw". An
    // empty pair of quotes gives an empty argument, and a missing closing quote lets the argument
    // run to the end.
    const Row rows[] = {
        {L"a \"b c\" \"\" d", {L"a", L"b c", L"", L"d"}},
        {L"x\"y z\"w", {L"xy zw"}},
        {L"  a   b  ", {L"a", L"b"}},
        {L"a\tb", {L"a\tb"}},
        {L"", {}},
        {L"\"unterminated text", {L"unterminated text"}},
        {L"\"\"", {L""}},
    };
    for (const Row& r : rows) {
        XStringList list;
        list.SplitArgs(r.text);
        EXPECT_EQ(Texts(list), r.expected) << Narrow(r.text);
    }

    // SplitArgs appends to what is there, whereas ParseArgs replaces it. ParseCommand also
    // replaces, and puts the program path in item 0 without splitting it at its blank.
    XStringList keep{L"first"};
    keep.SplitArgs(L"b");
    EXPECT_EQ(Texts(keep), (W{L"first", L"b"}));
    keep.ParseArgs(L"c d");
    EXPECT_EQ(Texts(keep), (W{L"c", L"d"}));
    keep.ParseCommand(L"C:\\prog dir\\p.exe", L"-a \"b c\"");
    EXPECT_EQ(Texts(keep), (W{L"C:\\prog dir\\p.exe", L"-a", L"b c"}));
}

TEST(XStringList, SplitLines)
{
    struct Row { const wchar_t* text; W expected; };
    // A carriage return ends a line and swallows the line feeds after it; a line feed elsewhere is
    // plain text. In the first row, "b" ends at its return, the next return ends an empty line,
    // and "c" keeps its line feed. A return at the very end adds no extra empty line.
    const Row rows[] = {
        {L"a\r\nb\r\r\nc\n", {L"a", L"b", L"", L"c\n"}},
        {L"a\r", {L"a"}},
        {L"a\r\n", {L"a"}},
        {L"a\r\n\n\nb", {L"a", L"b"}},
        {L"a\nb", {L"a\nb"}},
        {L"\r", {L""}},
        {L"\r\r", {L"", L""}},
        {L"", {}},
        {nullptr, {}},
    };
    for (const Row& r : rows) {
        XStringList list{L"old"};
        XStringList::SplitLines(r.text, list);
        EXPECT_EQ(Texts(list), r.expected) << (r.text ? Narrow(r.text) : "null");
    }
}

TEST(XStringList, Join)
{
    EXPECT_EQ(XStringList({L"a", L"", L"b"}).Join(L", "), XString(L"a, , b"));
    EXPECT_EQ(XStringList({L"a"}).Join(L","), XString(L"a"));
    EXPECT_EQ(XStringList({L"a", L"b"}).Join(L""), XString(L"ab"));
    // An empty separator simply runs the items together, but a null one gives empty text.
    EXPECT_TRUE(XStringList({L"a", L"b"}).Join(nullptr).IsEmpty());
    EXPECT_TRUE(XStringList().Join(L",").IsEmpty());

    // Split and Join are inverse for any separator-free items.
    XStringList parts;
    // The text splits into five items, with empty ones first, in the middle and last. Losing one
    // of them would lose a comma on the way back.
    parts.Split(L",a,,b,", L",");
    EXPECT_EQ(parts.Join(L","), XString(L",a,,b,"));
}

TEST(XStringList, ToCommandLine)
{
    // An item with a blank gets quotes around it, but for an option they go after the equals sign,
    // around the value alone. An item that already contains quotes is passed on unchanged.
    XStringList list{L"C:\\My Files\\p.exe", L"-out=C:\\a b.wav", L"plain", L"say \"hi\" there"};
    EXPECT_EQ(list.ToCommandLine(),
              XString(L"\"C:\\My Files\\p.exe\" -out=\"C:\\a b.wav\" plain say \"hi\" there"));
    EXPECT_TRUE(XStringList().ToCommandLine().IsEmpty());
}

// ----- multi-strings -----

namespace {

// Takes the extent from GetSize, which counts bytes, and so keeps embedded and trailing NULs that
// a string read would cut off.
std::vector<wchar_t> Units(const XByteBuffer& b)
{
    const wchar_t* p = reinterpret_cast<const wchar_t*>(b.GetData());
    return std::vector<wchar_t>(p, p + b.GetSize() / 2);
}

// The length is passed in because the blocks contain NULs, where a length search would stop too
// early.
std::vector<wchar_t> UnitsOf(const wchar_t* text, size_t n)
{
    return std::vector<wchar_t>(text, text + n);
}

}  // namespace

TEST(XStringList, ToMultiStringWide)
{
    struct Row { W items; std::vector<wchar_t> units; };
    // Each item ends in a NUL and one more NUL ends the block. An empty item would look like that
    // end, so it is written as [Empty]. The first row adds up to 2 + 8 + 3 + 1 = 14 units. An
    // empty list still gives two NULs.
    const Row rows[] = {
        {{L"a", L"", L"bc"}, UnitsOf(L"a\0[Empty]\0bc\0\0", 14)},
        {{}, UnitsOf(L"\0\0", 2)},
        {{L"x"}, UnitsOf(L"x\0\0", 3)},
        {{L""}, UnitsOf(L"[Empty]\0\0", 9)},
    };
    for (const Row& r : rows) {
        XStringList list;
        for (const auto& s : r.items)
            list.Add(s.c_str());
        for (int format : {0, 1}) {
            XByteBuffer out;
            // Starts with a buffer larger than the result, so the comparison also proves that the
            // size is cut down to the block and no old bytes are left behind it.
            ASSERT_TRUE(out.Resize(500));
            ASSERT_TRUE(list.ToMultiString(out, format));
            EXPECT_EQ(Units(out), r.units) << Show(r.items);
            EXPECT_EQ(out.GetLength(), 0u);
        }
    }
}

TEST(XStringList, ToMultiStringAnsi)
{
    XStringList list{L"ab", L"", L"c"};
    XByteBuffer out;
    ASSERT_TRUE(list.ToMultiString(out, 2));
    const char expected[] = "ab\0[Empty]\0c\0";  // plus the array's own NUL
    // Both sides are built with explicit lengths, 14 bytes here, because a comparison up to the
    // first NUL would see just "ab".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetData()), out.GetSize()),
              std::string(expected, sizeof expected));
}

TEST(XStringList, MultiStringRoundTrip)
{
    // Non-ASCII text only in UTF-16: the ANSI code page may lack it.
    struct Row { W items; std::vector<int> formats; };
    const Row rows[] = {
        {{L"a", L"", L"bc"}, {0, 1, 2}},
        {{L"one"}, {0, 2}},
        {{L"x y", L"", L"", L"z"}, {0, 2}},
        {{L"caf\u00E9", L"\u65E5\u672C"}, {0}},
    };
    for (const Row& r : rows) {
        const W& items = r.items;
        for (int format : r.formats) {
            XStringList list;
            for (const auto& s : items)
                list.Add(s.c_str());
            XByteBuffer out;
            ASSERT_TRUE(list.ToMultiString(out, format));
            // Starts with an item of its own to show that reading a block replaces the contents.
            // The [Empty] marker must come back as an empty item, also when two of them follow
            // each other.
            XStringList back{L"old"};
            back.FromMultiString(out.GetData(), out.GetSize(), format);
            EXPECT_EQ(Texts(back), items) << Show(items) << " format " << format;
        }
    }
}

TEST(XStringList, FromMultiStringRules)
{
    struct Row { std::vector<wchar_t> units; wchar_t separator; bool skipEmpty; W expected; };
    // An empty item ends the block unless skipEmpty is set: a, NUL, NUL, b gives "a" alone, or "a"
    // and "b" when skipping. The same holds for a double separator. [Empty] stands for an empty
    // item only when it is the whole item, so "[Empty]x" stays as it is. The last item needs no
    // terminator.
    const Row rows[] = {
        {UnitsOf(L"a\0b\0\0", 5), 0, false, {L"a", L"b"}},
        {UnitsOf(L"a\0\0b\0\0", 6), 0, false, {L"a"}},
        {UnitsOf(L"a\0\0b\0\0", 6), 0, true, {L"a", L"b"}},
        {UnitsOf(L"\0\0a\0", 4), 0, true, {L"a"}},
        {UnitsOf(L"\0a\0", 3), 0, false, {}},
        {UnitsOf(L"a;b;;c", 6), L';', false, {L"a", L"b"}},
        {UnitsOf(L"a;b;;c", 6), L';', true, {L"a", L"b", L"c"}},
        {UnitsOf(L"[Empty]\0x\0", 10), 0, false, {L"", L"x"}},
        {UnitsOf(L"[Empty]x\0", 9), 0, false, {L"[Empty]x"}},
        {UnitsOf(L"ab", 2), 0, false, {L"ab"}},  // unterminated
        {{}, 0, false, {}},
    };
    for (const Row& r : rows) {
        XStringList list{L"old"};
        // The size is given in bytes, hence twice the number of UTF-16 units.
        list.FromMultiString(r.units.data(), static_cast<uint32_t>(r.units.size() * 2), 0, r.separator,
                             r.skipEmpty);
        EXPECT_EQ(Texts(list), r.expected) << Show(r.expected);
    }

    // ANSI blocks, with and without separator.
    XStringList list;
    list.FromMultiString("a;b", 3, 2, L';');
    EXPECT_EQ(Texts(list), (W{L"a", L"b"}));
    // The 11 bytes end with "y", leaving out the literal's own NUL, so the last item is ended by
    // the count.
    list.FromMultiString("x\0[Empty]\0y", 11, 2);
    EXPECT_EQ(Texts(list), (W{L"x", L"", L"y"}));
    // The byte count limits the read, whatever follows.
    list.FromMultiString("abcdef", 3, 2);
    EXPECT_EQ(Texts(list), W{L"abc"});
    // Six bytes are three UTF-16 units, so the rest of the text is not read.
    list.FromMultiString(L"abcdef", 6, 0);
    EXPECT_EQ(Texts(list), W{L"abc"});
}

TEST(XStringList, FromMultiStringStaysInsideItsBytes)
{
    // Blocks that end exactly at an inaccessible page, without any terminator.
    GuardedCopy wide(L"a\0b;", 8);
    GuardedCopy narrow("a\0b;", 4);

    struct Row { int format; wchar_t separator; bool skipEmpty; };
    const Row rows[] = {{0, 0, false}, {0, 0, true}, {0, L';', false}, {2, 0, false}, {2, 0, true}, {2, L';', true}};
    for (const Row& r : rows) {
        XStringList list;
        const GuardedCopy& block = r.format == 0 ? wide : narrow;
        list.FromMultiString(block.data(), uint32_t(block.size()), r.format, r.separator, r.skipEmpty);
        // A NUL ends an item even when a separator is given, so "a" comes out alone in every row.
        // The semicolon stays in "b;" unless it is the separator.
        EXPECT_EQ(Texts(list), r.separator ? (W{L"a", L"b"}) : (W{L"a", L"b;"}));
    }
}

// A separator at or above 0x80 splits at its ANSI byte; one that the code page cannot hold as a single byte
// splits nothing (never at the '?' of a failed conversion).
TEST(XStringList, AnsiSeparatorAbove127InCodePage1252)
{
    if (GetACP() != 1252)
        GTEST_SKIP() << "ANSI code page is " << GetACP() << ", not 1252";
    struct Row { const char* bytes; wchar_t separator; W expected; };
    // The byte strings are written in pieces because a hex escape takes in as many hex digits as
    // follow it: without the break, the "b" after \xA7 would become part of the number.
    const Row rows[] = {
        {"a\xA7" "b\xA7\xA7" "c", L'\u00A7', {L"a", L"b", L"c"}},  // the empty item is skipped
        {"a\x80" "b", L'\u20AC', {L"a", L"b"}},         // the euro sign is byte 0x80 in 1252
        {"a\xE9" "b", L'\u00E9', {L"a", L"b"}},
        {"a?b\xA7" "c", L'\u65E5', {L"a?b\u00A7c"}},    // no single byte for it
    };
    for (const Row& r : rows) {
        XStringList list;
        list.FromMultiString(r.bytes, static_cast<uint32_t>(strlen(r.bytes)), 2, r.separator, true);
        EXPECT_EQ(Texts(list), r.expected) << r.bytes;
    }
}

// Runs only when the ANSI code page is a double-byte one (Japanese, 932).
TEST(XStringList, MultiStringDoubleByteCodePage)
{
    if (GetACP() != 932)
        GTEST_SKIP() << "ANSI code page is " << GetACP() << ", not 932";
    const wchar_t* japanese = L"\u65E5\u672C\u8A9E";  // three characters, six bytes in 932
    XStringList list{japanese, L"a"};
    XByteBuffer out;
    ASSERT_TRUE(list.ToMultiString(out, 2));
    // Three two-byte characters and their NUL make 7 bytes, "a" and its NUL 2, and the closing NUL
    // 1.
    ASSERT_EQ(out.GetSize(), 7u + 2u + 1u);
    XStringList back;
    back.FromMultiString(out.GetData(), out.GetSize(), 2);
    EXPECT_EQ(Texts(back), (W{japanese, L"a"}));
}

// In code page 932 the second byte of U+30DD is 0x7C ('|') and of U+8868 is 0x5C (a backslash).
TEST(XStringList, DoubleByteSeparator)
{
    if (GetACP() != 932)
        GTEST_SKIP() << "ANSI code page is " << GetACP() << ", not 932";
    struct Row { const char* bytes; wchar_t separator; W expected; };
    // The search has to step over a lead byte together with its trail byte. In the first row, the
    // 0x7C after 0x83 belongs to the character, and the next 0x7C is the separator. A plain byte
    // search would cut the character in half and give wrong items.
    const Row rows[] = {
        {"\x83\x7C|a|\x83\x7C", L'|', {L"\u30DD", L"a", L"\u30DD"}},
        {"\x95\x5C\\x", L'\\', {L"\u8868", L"x"}},
        // A single-byte katakana separator (0xB1) and the trail byte of U+3053 (0x82 0xB1).
        {"\x82\xB1\xB1" "a\xB1\x82\xB1", L'\uFF71', {L"\u3053", L"a", L"\u3053"}},
    };
    for (const Row& r : rows) {
        XStringList list;
        list.FromMultiString(r.bytes, static_cast<uint32_t>(strlen(r.bytes)), 2, r.separator);
        EXPECT_EQ(Texts(list), r.expected) << r.bytes;
    }
}

// ----- sorting -----

TEST(XStringList, SortTable)
{
    struct Row { W input; bool noCase; W expected; };
    // Exact order puts capitals before small letters, so "B" comes before "a", and a prefix before
    // the longer text. Duplicates are kept. Without case, "a", "B", "C" come out in alphabetical
    // order.
    const Row rows[] = {
        {{L"b", L"c", L"a"}, false, {L"a", L"b", L"c"}},
        {{L"c", L"b", L"a"}, false, {L"a", L"b", L"c"}},
        {{L"b", L"a", L"B", L"A"}, false, {L"A", L"B", L"a", L"b"}},
        {{L"x", L"x", L"x"}, false, {L"x", L"x", L"x"}},
        {{L"a", L"b", L"c", L"b", L"a"}, false, {L"a", L"a", L"b", L"b", L"c"}},
        {{L"ab", L"a", L"", L"abc"}, false, {L"", L"a", L"ab", L"abc"}},
        {{}, false, {}},
        {{L"C", L"a", L"B"}, true, {L"a", L"B", L"C"}},
    };
    for (const Row& r : rows) {
        XStringList list;
        for (const auto& s : r.input)
            list.Add(s.c_str());
        list.Sort(r.noCase);
        EXPECT_EQ(Texts(list), r.expected) << Show(r.input);
    }
}

TEST(XStringList, SortNoCaseEqualItems)
{
    XStringList list{L"b", L"A", L"a"};
    list.Sort(true);
    EXPECT_STREQ(list.GetText(2), L"b");
    // "A" and "a" are equal in this order and may come out either way round, so the test compares
    // them without case instead of fixing their positions.
    EXPECT_EQ(XString::Compare(list.GetText(0), L"a", 0, true), 0);
    EXPECT_EQ(XString::Compare(list.GetText(1), L"a", 0, true), 0);
}

TEST(XStringList, SortKeepsDataWithItsString)
{
    // The fixed seed makes the sequence repeatable. Drawing 3000 values from 500 guarantees many
    // equal texts.
    std::mt19937 rng(7);
    XStringList list;
    for (int i = 0; i < 3000; ++i) {
        uint64_t v = rng() % 500;
        list.Add(XString::FormatHex(v, 4).GetBuffer(), v);
    }
    list.Sort();
    for (int i = 0; i < list.GetCount(); ++i) {
        // The text was made from the data, so each item can be checked by itself: if the sort
        // moved a string without its tag, the two would no longer agree.
        ASSERT_EQ(list.GetText(i), XString::FormatHex(list.GetData(i), 4)) << i;
        if (i > 0) {
            ASSERT_LE(XString::Compare(list.GetText(i - 1), list.GetText(i)), 0) << i;
        }
    }
}

TEST(XStringList, SortNatural)
{
    XStringList list{L"file10", L"file9", L"abc", L"Abc", L"f", L"\u00E9", L"e", L"a007b", L"a8b"};
    list.SortNatural();
    // Runs of digits compare as numbers: 007 before 8, and 9 before 10. "Abc" comes ahead of
    // "a007b", and the accented letter sorts between "e" and "f" instead of after the ASCII
    // letters.
    EXPECT_EQ(Texts(list), (W{L"Abc", L"a007b", L"a8b", L"abc", L"e", L"\u00E9", L"f", L"file9", L"file10"}));
}

TEST(XStringList, SortWithDeletedSlot)
{
    XStringList list{L"b", L"c", L"a"};
    list.DeleteAt(1);
    list.Sort();
    // The emptied slot sorts to the front, so index 0 is not the smallest text until Compact has
    // run.
    EXPECT_EQ(list.GetItem(0), nullptr);
    list.Compact();
    EXPECT_EQ(Texts(list), (W{L"a", L"b"}));
}

// ----- XHashedStringList -----

TEST(XHashedStringList, HashIsCrc32OfUpperCasedUtf16)
{
    struct Row { const wchar_t* text; uint32_t hash; };
    // "abc" and "ABC" share a hash because the text is upper-cased first, so one stored hash can
    // serve searches with and without case.
    const Row rows[] = {
        {L"", 0},
        {L"ABC", 0x9F8FF41Au},
        {L"abc", 0x9F8FF41Au},
        {L"A", 0xA8BB6CBBu},
    };
    for (const Row& r : rows)
        EXPECT_EQ(XHashedStringList::Hash(r.text), r.hash) << Narrow(r.text);
    // The upper-casing does not bring the two accented letters together, so their hashes stay
    // apart.
    EXPECT_NE(XHashedStringList::Hash(L"\u00E9"), XHashedStringList::Hash(L"\u00C9"));
}

TEST(XHashedStringList, FindWithAndWithoutCase)
{
    XHashedStringList list;
    list.Add(L"abc", 1);
    list.Add(L"xyz", 2);
    list.Add(L"ABC", 3);
    ExpectHashesInStep(list);
    int index = -1;
    // Items 0 and 2 have the same hash, so a hit there is just a candidate. The text must be
    // compared too, or the exact search would stop at "abc" and return 0.
    EXPECT_TRUE(list.Find(L"ABC", false, &index));
    EXPECT_EQ(index, 2);
    EXPECT_TRUE(list.Find(L"aBc", true, &index));
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(list.Find(L"aBc", false));
    EXPECT_FALSE(list.Find(L"ab", true));
    EXPECT_FALSE(list.Find(nullptr));

    XHashedStringList only;
    only.Add(L"abc");
    EXPECT_TRUE(only.Find(L"ABC", true));
    EXPECT_FALSE(only.Find(L"ABC", false));
}

TEST(XHashedStringList, RefusesWhileOutOfStep)
{
    XHashedStringList list;
    list.Add(L"a");
    list.XStringList::Add(L"b");  // bypasses the hashes
    // The list now has two strings but one hash. Find reports nothing, even for "a", which does
    // have its hash, until RebuildHashes has run.
    EXPECT_FALSE(list.Find(L"a"));
    list.RebuildHashes();
    ExpectHashesInStep(list);
    EXPECT_TRUE(list.Find(L"b"));
}

TEST(XHashedStringList, EditsKeepHashesInStep)
{
    XHashedStringList list;
    list.Add(L"a");
    list.Add(XString(L"b"));
    list.AddN(L"cde", 1);
    list.InsertAt(0, L"first");
    // Positions outside the list append, and the hash has to go to the same place as the string,
    // not to the index passed in.
    list.InsertAt(-1, L"last");
    list.InsertAt(99, L"later");
    ExpectHashesInStep(list);
    EXPECT_EQ(Texts(list), (W{L"first", L"a", L"b", L"c", L"last", L"later"}));

    list.RemoveAt(0);
    // Five items are left by now, so index 6 is out of range and must change neither array.
    list.RemoveAt(6);
    ExpectHashesInStep(list);
    list.Add(L"a");
    list.Add(L"A");
    list.RemoveMatching(L"a", true);
    ExpectHashesInStep(list);
    EXPECT_EQ(Texts(list), (W{L"b", L"c", L"last", L"later"}));
    list.RemoveStartingWith(L"la");
    ExpectHashesInStep(list);
    EXPECT_TRUE(list.Find(L"c"));
    EXPECT_FALSE(list.Find(L"last"));

    list.RemoveAll();
    EXPECT_EQ(list.GetHashes().GetCount(), 0);
}

TEST(XHashedStringList, CompactWithEmptyItems)
{
    // The empty text hashes to 0, so the marker must avoid 0.
    XHashedStringList list;
    for (const wchar_t* t : {L"", L"x", L"", L"y", L"z"})
        list.Add(t);
    list.DeleteAt(1);
    list.DeleteAt(4);
    // Slots 1 and 4 have to go from both arrays while the live empty items at 0 and 2 stay, which
    // leaves three strings and three hashes.
    list.Compact();
    ExpectHashesInStep(list);
    EXPECT_EQ(Texts(list), (W{L"", L"", L"y"}));
    EXPECT_TRUE(list.Find(L""));
}

TEST(XHashedStringList, BulkOperationsRebuild)
{
    XHashedStringList list;
    list.Split(L"c,b,,a", L",");
    ExpectHashesInStep(list);
    EXPECT_TRUE(list.Find(L"b"));
    list.Sort();
    ExpectHashesInStep(list);
    EXPECT_EQ(Texts(list), (W{L"", L"a", L"b", L"c"}));
    list.SortNatural();
    ExpectHashesInStep(list);

    XStringList other{L"q", L"a"};
    // "a" is already present and just "q" is added, which makes five. Adding the list to itself
    // without the duplicate check then doubles it to ten.
    list.AddAll(other, false);
    ExpectHashesInStep(list);
    EXPECT_EQ(list.GetCount(), 5);
    list.AddAll(list);
    ExpectHashesInStep(list);
    EXPECT_EQ(list.GetCount(), 10);

    const wchar_t block[] = L"m\0n\0\0o\0";
    // Reading stops at the empty item after "n", so "o" is not taken over.
    list.FromMultiString(block, sizeof block, 0);
    ExpectHashesInStep(list);
    EXPECT_EQ(Texts(list), (W{L"m", L"n"}));
}

TEST(XHashedStringList, ConstructionAndAssignment)
{
    XStringList plain{L"a", L"b"};
    plain.SetData(1, 5);
    // Building from a plain list has to compute the hashes, as the source has none, and brings the
    // item data along.
    XHashedStringList list(plain);
    ExpectHashesInStep(list);
    EXPECT_TRUE(list.Find(L"b"));
    EXPECT_EQ(list.GetData(1), 5u);

    XHashedStringList copy(list);
    ExpectHashesInStep(copy);
    EXPECT_EQ(Texts(copy), Texts(list));

    XHashedStringList& same = copy;
    copy = same;
    ExpectHashesInStep(copy);
    EXPECT_EQ(Texts(copy), (W{L"a", L"b"}));

    // Assigning a plain list must replace the old hashes as well as the strings.
    copy = XStringList{L"z"};
    ExpectHashesInStep(copy);
    EXPECT_EQ(Texts(copy), W{L"z"});

    XHashedStringList moved(std::move(copy));
    ExpectHashesInStep(moved);
    EXPECT_TRUE(moved.Find(L"z"));
}

// ----- XNameValueList -----

namespace {

using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

// Goes through GetPair for each index, so it also checks that a name and a value exist at every
// position below the count.
Pairs PairsOf(const XNameValueList& list)
{
    Pairs out;
    for (int i = 0; i < list.GetCount(); ++i) {
        XString name, value;
        EXPECT_TRUE(list.GetPair(i, name, value));
        out.emplace_back(name.GetBuffer(), value.GetBuffer());
    }
    return out;
}

}  // namespace

TEST(XNameValueList, ParseText)
{
    struct Row { const wchar_t* text; int start; Pairs expected; };
    // The start position counts from 1: in "-a 1 -b 2", 6 is the dash of "-b". Zero or a position
    // past the end gives an empty list. A name may be followed by equals signs, blanks or a quote.
    // A dash inside a word starts no option, dashes without a name are skipped, and so is stray
    // text such as "junk". An unclosed quote leaves the value empty.
    const Row rows[] = {
        {L"prog -in=\"C:\\a b.wav\" --quiet -n 5 -x -y=\"\" junk -z", 1,
         {{L"in", L"C:\\a b.wav"}, {L"quiet", L""}, {L"n", L"5"}, {L"x", L""}, {L"y", L""}, {L"z", L""}}},
        {L"-n=v -n v -n = v -n==v", 1, {{L"n", L"v"}, {L"n", L"v"}, {L"n", L"v"}, {L"n", L"v"}}},
        {L"-a b-c -d", 1, {{L"a", L"b-c"}, {L"d", L""}}},
        {L"- -- -=x -b", 1, {{L"b", L""}}},
        {L"-q \"open", 1, {{L"q", L""}}},
        {L"-q\"v w\" -r", 1, {{L"q", L"v w"}, {L"r", L""}}},
        {L"-a 1 -b 2", 6, {{L"b", L"2"}}},
        {L"-a 1", 0, {}},
        {L"-a 1", 50, {}},
        {L"", 1, {}},
        {nullptr, 1, {}},
        {L"no options", 1, {}},
    };
    for (const Row& r : rows) {
        XNameValueList list;
        list.Add(L"old", L"x");
        list.Parse(r.text, r.start);
        EXPECT_EQ(PairsOf(list), r.expected) << (r.text ? Narrow(r.text) : "null");
    }
    XNameValueList constructed(L"x -k=v", 1);
    EXPECT_EQ(PairsOf(constructed), (Pairs{{L"k", L"v"}}));
}

TEST(XNameValueList, ParseArgumentList)
{
    struct Row { W args; Pairs expected; };
    // The next argument becomes the value unless it starts with a dash. Unlike the text parser,
    // this one stops at the first argument that is neither option nor value: after "stop", "-b" is
    // not read.
    const Row rows[] = {
        {{L"-in=a b", L"--out", L"c", L"-q", L"-n", L"5"}, {{L"in", L"a b"}, {L"out", L"c"}, {L"q", L""}, {L"n", L"5"}}},
        {{L"-a", L"-b"}, {{L"a", L""}, {L"b", L""}}},
        {{L"-a", L"x", L"stop", L"-b"}, {{L"a", L"x"}}},
        {{L"-e="}, {{L"e", L""}}},
        {{L"plain", L"-a"}, {}},
    };
    for (const Row& r : rows) {
        XStringList args;
        for (const auto& a : r.args)
            args.Add(a.c_str());
        XNameValueList list;
        list.Parse(args);
        EXPECT_EQ(PairsOf(list), r.expected) << Show(r.args);
    }

    const char* argv[] = {"prog.exe", "-name=caf\xC3\xA9", "-v", "2"};
    XNameValueList narrow;
    // Starts at index 1 to pass over the program name. The narrow arguments are decoded as UTF-8,
    // so the bytes C3 A9 become one character.
    narrow.Parse(4, argv, 1);
    EXPECT_EQ(PairsOf(narrow), (Pairs{{L"name", L"caf\u00E9"}, {L"v", L"2"}}));
}

TEST(XNameValueList, LookupsAndRemoval)
{
    XNameValueList list;
    list.Add(L"In", L"a.wav", 4);
    list.Add(L"out", L"b.mp3");
    list.Add(L"in", L"c.wav");
    // Names are compared with case by default, which skips "In" and finds index 2. Ignoring case,
    // the first match at 0 wins.
    EXPECT_EQ(list.IndexOf(L"in"), 2);
    EXPECT_EQ(list.IndexOf(L"in", true), 0);
    EXPECT_EQ(list.IndexOf(L"none"), -1);
    EXPECT_TRUE(list.Contains(L"OUT", true));
    EXPECT_FALSE(list.Contains(L"OUT"));
    // The data number is stored with the name and with the value, so it can be read from either
    // list at the same index.
    EXPECT_EQ(list.GetNames().GetData(0), 4u);
    EXPECT_EQ(list.GetValues().GetData(0), 4u);

    XString value(L"sentinel");
    EXPECT_TRUE(list.GetValue(L"IN", value, true));
    EXPECT_EQ(value, XString(L"a.wav"));
    // A failed lookup empties the output string, so an old value cannot be taken for a result.
    // GetPair does the same with both of its strings.
    EXPECT_FALSE(list.GetValue(L"missing", value));
    EXPECT_TRUE(value.IsEmpty());

    XString name(L"n"), val(L"v");
    EXPECT_FALSE(list.GetPair(3, name, val));
    EXPECT_TRUE(name.IsEmpty());
    EXPECT_TRUE(val.IsEmpty());
    EXPECT_FALSE(list.GetPair(-1, name, val));

    list.RemoveAt(0);
    // Two pairs are left, so index 5 is ignored. Names and values must lose the same position, or
    // later pairs would be mismatched.
    list.RemoveAt(5);
    EXPECT_EQ(PairsOf(list), (Pairs{{L"out", L"b.mp3"}, {L"in", L"c.wav"}}));

    XNameValueList copy(list);
    EXPECT_EQ(PairsOf(copy), PairsOf(list));
    XNameValueList assigned;
    assigned = list;
    EXPECT_EQ(PairsOf(assigned), PairsOf(list));
}

TEST(XNameValueList, ToTextAndRoundTrip)
{
    XNameValueList list;
    list.Add(L"in", L"a b");
    list.Add(L"q", L"");
    // A value with a blank is quoted after the equals sign, and an empty value is written as the
    // bare name.
    EXPECT_EQ(list.ToText(), XString(L"-in=\"a b\" -q"));
    EXPECT_TRUE(XNameValueList().ToText().IsEmpty());

    // These values could be misread on the way back: "-dash" must not turn into an option of its
    // own, and the equals sign in "x=y" must stay part of the value. An empty list must come back
    // empty.
    const Pairs cases[] = {
        {{L"in", L"C:\\My Files\\x.wav"}, {L"quiet", L""}, {L"n", L"5"}},
        {{L"a", L"-dash"}, {L"b", L"x=y"}},
        {},
    };
    for (const Pairs& pairs : cases) {
        XNameValueList source;
        for (const auto& p : pairs)
            source.Add(p.first.c_str(), p.second.c_str());
        XString text = source.ToText();
        XNameValueList back(text.GetBuffer());
        EXPECT_EQ(PairsOf(back), pairs) << Narrow(text.GetBuffer());
    }
}
