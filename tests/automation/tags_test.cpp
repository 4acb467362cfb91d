/*
 * Checks the tag list and its text helpers, from exact serialised bytes up to album-art renaming.
 * Expected and malformed blocks are spelled out by hand with a small builder, so the parser is
 * measured against bytes that its own writer did not produce. Parse results are flattened to one
 * line of text, and bytes to hex, which keeps comparisons short and failures readable. The parse
 * tables run once for the UTF-16 form and once for the UTF-8 form, with the same case type. Later
 * tests build lists in memory and follow the current element, name matching and who owns the texts
 * after a call.
 */
#include "automation/tags.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/common/guardedcopy.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Little builder of serialised blocks.
class Block {
public:
    // Writes the low byte first by shifting, whatever the byte order of the machine: 12 gives 0C
    // 00 00 00. Like the other builder methods it returns the block itself, so calls can be
    // chained in wire order.
    Block& u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    // UTF-16LE units, then a NUL unit unless nul is false.
    Block& w(const wchar_t* text, bool nul = true)
    {
        // Each wide character gives two bytes, low byte first, which fits the 16-bit wchar_t of
        // Windows. An empty text adds nothing but its NUL.
        for (const wchar_t* p = text; *p; ++p) {
            m_bytes.push_back(uint8_t(*p));
            m_bytes.push_back(uint8_t(*p >> 8));
        }
        // Leaving the NUL out builds a text that is ended only by the end of its element.
        if (nul) {
            m_bytes.push_back(0);
            m_bytes.push_back(0);
        }
        return *this;
    }
    // UTF-8 bytes, then a NUL byte unless nul is false.
    Block& a(const char* text, bool nul = true)
    {
        m_bytes.insert(m_bytes.end(), text, text + std::strlen(text));
        if (nul)
            m_bytes.push_back(0);
        return *this;
    }
    // For picture data, stray odd bytes and anything else that is no text.
    Block& raw(std::initializer_list<uint8_t> bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes);
        return *this;
    }
    // Refers to the member, so on a temporary Block it is valid only until the end of the full
    // expression. The tests use it there at once or copy it into a Bytes.
    const Bytes& bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
};

std::wstring Str(const XString& s)
{
    // Built from the plain pointer, so the copy ends at the first NUL.
    return std::wstring(s.GetBuffer());
}

std::string Hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s += ' ';
        // High half of the byte first, then the low half: 0x0A becomes "0A". Zero bytes of input
        // give an empty string, and the pointer is not touched then.
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string Hex(const XByteBuffer& b)
{
    return Hex(b.GetData(), b.GetSize());
}

std::string Hex(const Bytes& b)
{
    return Hex(b.data(), b.size());
}

// One line per element: name=value[hex data].
std::wstring Dump(const XIDTag& tag)
{
    // Elements are joined by "|", and the bracket appears only when there is data, as in
    // "a=1|b=|c=[01 02]". An element with empty data therefore looks the same as a text element.
    std::wstring s;
    for (int i = 0; i < tag.GetCount(); ++i) {
        const XIDTagElement* e = tag.GetAt(i);
        if (i)
            s += L"|";
        s += Str(e->name) + L"=" + Str(e->value);
        if (e->data.GetSize()) {
            // Hex digits are plain ASCII, so widening them character by character loses nothing.
            std::string h = Hex(e->data);
            s += L"[" + std::wstring(h.begin(), h.end()) + L"]";
        }
    }
    return s;
}

Bytes Serialised(const XIDTag& tag, bool utf8)
{
    XByteBuffer b;
    EXPECT_TRUE(utf8 ? tag.SerialiseUtf8(b) : tag.Serialise(b));
    // The two size getters of the buffer must agree after serialising; the copy below relies on
    // GetSize.
    EXPECT_EQ(b.GetLength(), b.GetSize());
    return Bytes(b.GetData(), b.GetData() + b.GetSize());
}

// ---- serialising -----------------------------------------------------------------------------------

TEST(XIDTagSerialise, TextElementGivesExactBytes)
{
    XIDTag tag;
    tag.Add(L"a", L"b");
    // The size field includes its own four bytes: 4 + 4 + 4 = 12 in UTF-16, and 4 + 2 + 2 = 8 in
    // UTF-8. SerialisedSize and SerialisedSize8 return this number, without the count in front of
    // the list.
    EXPECT_EQ(Hex(Serialised(tag, false)), Hex(Block().u32(1).u32(12).w(L"a").w(L"b").bytes()));
    EXPECT_EQ(tag.SerialisedSize(0), 12u);
    EXPECT_EQ(Hex(Serialised(tag, true)), Hex(Block().u32(1).u32(8).a("a").a("b").bytes()));
    EXPECT_EQ(tag.SerialisedSize8(0), 8u);
}

TEST(XIDTagSerialise, EmptyListGivesFourZeroBytes)
{
    XIDTag tag;
    // An empty list is still a valid block: the count 0 alone.
    EXPECT_EQ(Hex(Serialised(tag, false)), "00 00 00 00");
    EXPECT_EQ(Hex(Serialised(tag, true)), "00 00 00 00");
}

TEST(XIDTagSerialise, ElementsInOrderWithData)
{
    XIDTag tag;
    tag.Add(L"TITLE", L"X");
    // The zero at the end checks that data is taken by length and not cut at a NUL.
    const uint8_t pic[] = {0x0A, 0xFF, 0x00};
    tag.PushBlob(L"pic", pic, 3);
    Bytes expected = Block().u32(2).u32(20).w(L"TITLE").w(L"X").u32(4 + 8 + 2 + 3).w(L"pic").w(L"").raw({0x0A, 0xFF, 0x00}).bytes();
    EXPECT_EQ(Hex(Serialised(tag, false)), Hex(expected));
    EXPECT_EQ(tag.SerialisedSize(1), 17u);
    // An index past the last element has size 0.
    EXPECT_EQ(tag.SerialisedSize(2), 0u);
}

TEST(XIDTagSerialise, Utf8MeasuresBytes)
{
    XIDTag tag;
    tag.Add(L"n\u00E9", L"\u20AC");  // 1 + 2 bytes, 3 bytes
    EXPECT_EQ(tag.SerialisedSize8(0), 4u + 4 + 4);
    EXPECT_EQ(Hex(Serialised(tag, true)), Hex(Block().u32(1).u32(12).a("n\xC3\xA9").a("\xE2\x82\xAC").bytes()));
}

// ---- parsing ---------------------------------------------------------------------------------------

struct ParseCase {
    // Shown on failure and also turned into the test name. Names must differ within a suite after
    // CaseName has replaced the punctuation, since GoogleTest rejects duplicates.
    const char* what;
    Bytes block;
    const wchar_t* expected;  // Dump of the result
};

// GoogleTest finds this by its name and argument type. Without it a failing case would be printed
// as a dump of the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.what;
}

// "S near 2^31" becomes S_near_2_31.
std::string CaseName(const ::testing::TestParamInfo<ParseCase>& info)
{
    std::string name;
    for (const char* p = info.param.what; *p; ++p) {
        bool alnum = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9');
        // A run of other characters gives a single underscore, and none at the start. "name only
        // (S = 8)" becomes "name_only_S_8" once the loop below has trimmed the end.
        if (alnum)
            name += *p;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name;
}

// Carries only the parameter. The instantiated cases run under the prefix "Blocks/", which keeps
// them apart from the plain tests that share this suite name.
class XIDTagDeserialise : public ::testing::TestWithParam<ParseCase> {};

TEST_P(XIDTagDeserialise, FollowsTheParseRules)
{
    const ParseCase& c = GetParam();
    GuardedCopy copy(c.block);
    XIDTag tag;
    // A parse replaces the list. The old element must be gone even when the block turns out to be
    // empty or broken.
    tag.Add(L"old", L"gone");
    tag.Deserialise(copy.data(), int(c.block.size()));
    EXPECT_EQ(Dump(tag), c.expected) << c.what;
}

// Still positive as a signed 32-bit number, but a sum with it can overflow. For the second element
// of a block, at offset 4 + 12 = 16, offset plus size is exactly 2^31, so a bounds check has to
// compare with the bytes left instead.
const uint32_t kHuge = 0x7FFFFFF0u;

// N is the element count and S an element's size including its own four bytes. An element whose S
// exceeds the bytes left is dropped along with everything behind it, while elements already read
// stay. An S below 4 gives one element with empty texts. An element that ends before its value
// also ends the parse, even if N promises more. In the odd case S = 7 leaves three bytes: 'x' and
// 0 make the name, and the single byte left becomes data.
INSTANTIATE_TEST_SUITE_P(
    Blocks, XIDTagDeserialise,
    ::testing::Values(
        ParseCase{"one text element", Block().u32(1).u32(12).w(L"a").w(L"b").bytes(), L"a=b"},
        ParseCase{"empty list", Block().u32(0).bytes(), L""},
        ParseCase{"N = 0 with an element", Block().u32(0).u32(12).w(L"a").w(L"b").bytes(), L""},
        ParseCase{"negative N", Block().u32(0xFFFFFFFFu).u32(12).w(L"a").w(L"b").bytes(), L""},
        ParseCase{"S beyond the block", Block().u32(1).u32(13).w(L"a").w(L"b").bytes(), L""},
        ParseCase{"S near 2^31", Block().u32(1).u32(kHuge).w(L"a").w(L"b").bytes(), L""},
        ParseCase{"negative S", Block().u32(1).u32(0x80000000u).w(L"a").w(L"b").bytes(), L""},
        ParseCase{"S all bits set", Block().u32(1).u32(0xFFFFFFFFu).w(L"a").w(L"b").bytes(), L""},
        ParseCase{"huge S of the second element", Block().u32(2).u32(12).w(L"a").w(L"b").u32(kHuge).w(L"c").bytes(), L"a=b"},
        ParseCase{"name only (S = 8)", Block().u32(1).u32(8).w(L"x").bytes(), L"x="},
        ParseCase{"name only stops the parse", Block().u32(2).u32(8).w(L"x").u32(12).w(L"a").w(L"b").bytes(), L"x="},
        ParseCase{"S = 2 gives an empty name and stops", Block().u32(2).u32(2).raw({0, 0}).u32(12).w(L"a").w(L"b").bytes(), L"="},
        ParseCase{"S = 0 gives an empty name and stops", Block().u32(2).u32(0).u32(12).w(L"a").w(L"b").bytes(), L"="},
        ParseCase{"N = 1 with two elements", Block().u32(1).u32(12).w(L"a").w(L"b").u32(12).w(L"c").w(L"d").bytes(), L"a=b"},
        ParseCase{"two elements", Block().u32(2).u32(12).w(L"a").w(L"b").u32(14).w(L"cd").w(L"e").bytes(), L"a=b|cd=e"},
        ParseCase{"N larger than the elements", Block().u32(5).u32(12).w(L"a").w(L"b").bytes(), L"a=b"},
        ParseCase{"three data bytes", Block().u32(1).u32(13).w(L"p").w(L"").raw({1, 2, 3}).bytes(), L"p=[01 02 03]"},
        ParseCase{"name without NUL fills the element", Block().u32(1).u32(8).w(L"xy", false).bytes(), L"xy="},
        ParseCase{"value without NUL", Block().u32(1).u32(10).w(L"a").w(L"b", false).bytes(), L"a=b"},
        ParseCase{"odd S leaves one data byte", Block().u32(1).u32(7).raw({'x', 0, 9}).bytes(), L"x=[09]"},
        ParseCase{"fewer than 4 bytes for the next S", Block().u32(2).u32(12).w(L"a").w(L"b").raw({1, 0}).bytes(), L"a=b"},
        ParseCase{"non-ASCII units", Block().u32(1).u32(12).w(L"\u00E9").w(L"\u20AC").bytes(), L"\u00E9=\u20AC"}),
    CaseName);

TEST(XIDTagDeserialise, ShortOrNullInputGivesEmptyList)
{
    Bytes four = Block().u32(0).bytes();
    XIDTag tag;
    tag.Add(L"old", L"gone");
    // Four bytes hold a count and nothing else. Null input and a negative length must empty the
    // list as well, without reading from the pointer.
    tag.Deserialise(four.data(), 4);
    EXPECT_EQ(tag.GetCount(), 0);
    tag.Add(L"old", L"gone");
    tag.Deserialise(nullptr, 100);
    EXPECT_EQ(tag.GetCount(), 0);
    Bytes one = Block().u32(1).u32(12).w(L"a").w(L"b").bytes();
    tag.Deserialise(one.data(), -1);
    EXPECT_EQ(tag.GetCount(), 0);
    EXPECT_EQ(tag.GetCurrent(), nullptr);
}

TEST(XIDTagDeserialise, LengthShorterThanTheBlockBoundsTheParse)
{
    Bytes block = Block().u32(2).u32(12).w(L"a").w(L"b").u32(12).w(L"c").w(L"d").bytes();
    XIDTag tag;
    // Both elements take 4 + 12 + 12 = 28 bytes and 27 are passed. The length argument decides,
    // although the missing byte is present in memory.
    tag.Deserialise(block.data(), 16 + 11);  // the second element is one byte short
    EXPECT_EQ(Dump(tag), L"a=b");
    // A parse that keeps an element also leaves a current one, whereas an emptied list has none.
    EXPECT_EQ(tag.GetCurrent(), tag.GetAt(0));
}

class XIDTagDeserialise8 : public ::testing::TestWithParam<ParseCase> {};

TEST_P(XIDTagDeserialise8, FollowsTheParseRules)
{
    const ParseCase& c = GetParam();
    GuardedCopy copy(c.block);
    XIDTag tag;
    tag.Add(L"old", L"gone");
    tag.Deserialise8(copy.data(), int(c.block.size()));
    EXPECT_EQ(Dump(tag), c.expected) << c.what;
}

// The same rules with one-byte NULs, so the smallest full element with one letter each for name
// and value has S = 8. A value that ends without its NUL is kept, but nothing after it is read:
// "bc" fills its element and c=d is lost. Data is copied by length, including zero bytes at either
// end.
INSTANTIATE_TEST_SUITE_P(
    Blocks, XIDTagDeserialise8,
    ::testing::Values(
        ParseCase{"one text element", Block().u32(1).u32(8).a("a").a("b").bytes(), L"a=b"},
        ParseCase{"empty list", Block().u32(0).bytes(), L""},
        ParseCase{"S beyond the block", Block().u32(1).u32(9).a("a").a("b").bytes(), L""},
        ParseCase{"S near 2^31", Block().u32(1).u32(kHuge).a("a").a("b").bytes(), L""},
        ParseCase{"negative S", Block().u32(1).u32(0x80000000u).a("a").a("b").bytes(), L""},
        ParseCase{"name only", Block().u32(2).u32(6).a("x").u32(8).a("a").a("b").bytes(), L"x="},
        ParseCase{"S = 2", Block().u32(2).u32(2).u32(8).a("a").a("b").bytes(), L"="},
        ParseCase{"value without NUL stops the parse", Block().u32(2).u32(8).a("a").a("bc", false).u32(8).a("c").a("d").bytes(), L"a=bc"},
        ParseCase{"name without NUL", Block().u32(1).u32(7).a("xyz", false).bytes(), L"xyz="},
        ParseCase{"two elements", Block().u32(2).u32(8).a("a").a("b").u32(9).a("cd").a("e").bytes(), L"a=b|cd=e"},
        ParseCase{"N = 1 with two elements", Block().u32(1).u32(8).a("a").a("b").u32(8).a("c").a("d").bytes(), L"a=b"},
        ParseCase{"three data bytes", Block().u32(1).u32(10).a("p").a("").raw({1, 2, 3}).bytes(), L"p=[01 02 03]"},
        ParseCase{"data with a NUL byte", Block().u32(1).u32(10).a("p").a("").raw({0, 7, 0}).bytes(), L"p=[00 07 00]"},
        ParseCase{"UTF-8 texts", Block().u32(1).u32(12).a("n\xC3\xA9").a("\xE2\x82\xAC").bytes(), L"n\u00E9=\u20AC"}),
    CaseName);

TEST(XIDTagRoundTrip, BothFormsGiveTheListBack)
{
    XIDTag tag;
    tag.Add(L"TITLE", L"Caf\u00E9 \u65E5\u672C");
    // An element with two empty texts has S = 8 in UTF-16, just like the name-only case above.
    // Both NULs are there, however, so the parse must carry on to the elements behind it.
    tag.Add(L"", L"");
    const uint8_t pic[] = {0xFF, 0xD8, 0x00, 0x10, 0x00};
    tag.PushBlob(L"_albumart_1_Cover", pic, sizeof pic);
    tag.Add(L"COMMENT", L"line 1\r\nline 2");
    for (bool utf8 : {false, true}) {
        Bytes block = Serialised(tag, utf8);
        XIDTag back;
        if (utf8)
            back.Deserialise8(block.data(), int(block.size()));
        else
            back.Deserialise(block.data(), int(block.size()));
        EXPECT_EQ(Dump(back), Dump(tag)) << (utf8 ? "UTF-8" : "UTF-16");
    }
}

TEST(XIDTagReadString, StopsAtNulOrWhenBytesRunOut)
{
    Bytes b = Block().w(L"ab").w(L"c", false).raw({'z'}).bytes();
    const uint8_t* cursor = b.data();
    // Signed, so that an overdrawn count can be handed in below.
    int64_t remaining = int64_t(b.size());
    EXPECT_EQ(Str(XIDTag::ReadString(cursor, remaining)), L"ab");
    // The block has 6 + 2 + 1 = 9 bytes. Reading "ab" and its NUL takes six and leaves three; "c"
    // takes two more, and the last odd byte is no full unit and stays unread.
    EXPECT_EQ(remaining, 3);
    EXPECT_EQ(Str(XIDTag::ReadString(cursor, remaining)), L"c");
    EXPECT_EQ(remaining, 1);
    EXPECT_EQ(cursor, b.data() + 8);
    // With nothing left to read the result is empty and the cursor stays where it is.
    remaining = -4;
    EXPECT_EQ(Str(XIDTag::ReadString(cursor, remaining)), L"");
    EXPECT_EQ(cursor, b.data() + 8);
}

// ---- list operations -------------------------------------------------------------------------------

TEST(XIDTagList, AddAndPushBlobMakeCurrent)
{
    XIDTag tag;
    EXPECT_EQ(tag.GetCurrent(), nullptr);
    XIDTagElement* a = tag.Add(L"a", L"1");
    EXPECT_EQ(tag.GetCurrent(), a);
    const uint8_t bytes[] = {1, 2};
    // A negative length is taken as no data, which makes the element a text element.
    XIDTagElement* b = tag.PushBlob(L"b", bytes, -5);
    EXPECT_EQ(tag.GetCurrent(), b);
    EXPECT_TRUE(b->IsText());
    tag.PushBlob(L"c", bytes, 2);
    EXPECT_EQ(Dump(tag), L"a=1|b=|c=[01 02]");
    EXPECT_EQ(tag.GetAt(3), nullptr);
    EXPECT_EQ(tag.GetAt(-1), nullptr);
}

TEST(XIDTagList, FindFoldsCaseAndCutsSubDescriptions)
{
    XIDTag tag;
    tag.Add(L"Title", L"t");
    tag.Add(L"_albumart_1_x<subdesc>y", L"");
    tag.Add(L"other", L"o");
    EXPECT_EQ(tag.Find(L"TITLE", false), tag.GetAt(0));
    EXPECT_EQ(tag.GetCurrent(), tag.GetAt(0));
    // Without cutting, the stored name keeps its "<subdesc>y" and does not match. With cutting,
    // both sides lose that part, so even a search with another sub-description finds the element.
    EXPECT_EQ(tag.Find(L"_ALBUMART_1_x", false), nullptr);
    EXPECT_EQ(tag.Find(L"_ALBUMART_1_x", true), tag.GetAt(1));
    EXPECT_EQ(tag.Find(L"_albumart_1_x<subdesc>other", true), tag.GetAt(1));
    EXPECT_EQ(tag.Find(L"missing", false), nullptr);
    // A search without a hit leaves the current element at the last one found.
    EXPECT_EQ(tag.GetCurrent(), tag.GetAt(1));
}

TEST(XIDTagList, GetValueAndValueLine)
{
    XIDTag tag;
    tag.Add(L"COMMENT", L"first\r\nsecond");
    EXPECT_EQ(Str(tag.GetValue(L"comment")), L"first\r\nsecond");
    // Only the text before the first line break is returned, while GetValue gives all of it.
    EXPECT_EQ(Str(tag.GetValueLine(L"comment")), L"first");
    EXPECT_EQ(Str(tag.GetValue(L"none")), L"");
    EXPECT_EQ(Str(tag.GetValueLine(L"none")), L"");
}

TEST(XIDTagList, SetTakesTextsOverAndCopiesData)
{
    XIDTag tag;
    tag.Add(L"title", L"old");
    XIDTagElement given;
    given.name = L"TITLE";
    given.value = L"new";
    const uint8_t bytes[] = {7};
    given.data.Assign(bytes, 1);
    // Set replaces the matching element whole, including the spelling of its name. The texts are
    // moved out of the argument, which is left with empty ones, but the data is copied and stays
    // with the caller.
    tag.Set(given);
    EXPECT_EQ(Dump(tag), L"TITLE=new[07]");
    EXPECT_EQ(Str(given.name), L"");
    EXPECT_EQ(Str(given.value), L"");
    EXPECT_EQ(given.data.GetSize(), 1u);

    XIDTagElement other;
    other.name = L"ARTIST";
    other.value = L"a";
    tag.Set(other);
    EXPECT_EQ(Dump(tag), L"TITLE=new[07]|ARTIST=a");
    EXPECT_EQ(Str(other.name), L"");

    // Unlike Set, SetValue changes only the value of a match, so the stored spelling ARTIST
    // remains. A name that isn't there is appended.
    tag.SetValue(L"artist", L"b");
    tag.SetValue(L"ALBUM", L"c");
    EXPECT_EQ(Dump(tag), L"TITLE=new[07]|ARTIST=b|ALBUM=c");
}

TEST(XIDTagList, AddElementCopiesOrTakesTexts)
{
    XIDTagElement e;
    e.name = L"n";
    e.value = L"v";
    XIDTag tag;
    tag.AddElement(e);
    EXPECT_EQ(Str(e.name), L"n");
    // With true the texts are taken from the argument. Either way a new element is appended, even
    // if the name is already present.
    tag.AddElement(e, true);
    EXPECT_EQ(Str(e.name), L"");
    EXPECT_EQ(Dump(tag), L"n=v|n=v");
}

TEST(XIDTagList, DeleteAtIgnoresIndexesOutsideAndClearsCurrent)
{
    XIDTag tag;
    tag.Add(L"a", L"");
    tag.Add(L"b", L"");
    // Indexes outside the list change neither the elements nor the current one. Removing the
    // current element, as below, leaves no current element instead of moving to a neighbour.
    tag.DeleteAt(2);
    tag.DeleteAt(-1);
    EXPECT_EQ(Dump(tag), L"a=|b=");
    EXPECT_EQ(tag.GetCurrent(), tag.GetAt(1));
    tag.RemoveAt(1);
    EXPECT_EQ(tag.GetCurrent(), nullptr);
    EXPECT_EQ(Dump(tag), L"a=");
}

TEST(XIDTagList, Removals)
{
    XIDTag tag;
    const uint8_t bytes[] = {1, 2, 3};
    tag.Add(L"title", L"1");
    tag.PushBlob(L"pic", bytes, 3);
    tag.Add(L"Title", L"2");
    tag.Add(L"artist", L"abc");
    // One call removes every element of that name in any case, here both "title" and "Title". The
    // result tells whether something was removed.
    EXPECT_TRUE(tag.RemoveByName(L"TITLE"));
    EXPECT_FALSE(tag.RemoveByName(L"TITLE"));
    EXPECT_EQ(Dump(tag), L"pic=[01 02 03]|artist=abc");

    // (3 + 0) * 2 + 3 = 9 and (6 + 3) * 2 = 18.
    XIDTag copy(tag);
    // The measure is two bytes per character of name and value, plus the data. The limit itself is
    // still allowed: "pic" with 9 stays at 9 and goes at 8. A negative limit empties the list.
    copy.RemoveLargerThan(9);
    EXPECT_EQ(Dump(copy), L"pic=[01 02 03]");
    copy = tag;
    copy.RemoveLargerThan(8);
    EXPECT_EQ(Dump(copy), L"");
    copy = tag;
    copy.RemoveLargerThan(-1);
    EXPECT_EQ(copy.GetCount(), 0);

    tag.RemoveBinary();
    EXPECT_EQ(Dump(tag), L"artist=abc");
    tag.DeleteElements();
    EXPECT_EQ(tag.GetCount(), 0);
    EXPECT_EQ(tag.GetCurrent(), nullptr);
}

TEST(XIDTagList, CopyMoveAndMerge)
{
    XIDTag a;
    a.Add(L"title", L"A");
    a.Add(L"artist", L"B");
    XIDTag b;
    b.Add(L"x", L"y");
    b.CopyFrom(a);
    EXPECT_EQ(Dump(b), L"title=A|artist=B");
    // Copying a list onto itself must keep it; clearing the target first would destroy the source.
    b.CopyFrom(b);
    EXPECT_EQ(Dump(b), L"title=A|artist=B");

    XIDTag c;
    c.MoveFrom(b);
    EXPECT_EQ(Dump(c), L"title=A|artist=B");
    EXPECT_EQ(b.GetCount(), 0);

    XIDTag update;
    update.Add(L"TITLE", L"new");
    update.Add(L"album", L"C");
    XIDTag keep(a);
    // The second argument decides about names present on both sides. With false the stored value
    // stays, and with true the incoming element replaces it, spelling included. Names that are new
    // get appended in either case.
    keep.Merge(update, false, false);
    EXPECT_EQ(Dump(keep), L"title=A|artist=B|album=C");
    XIDTag replace(a);
    replace.Merge(update, true, false);
    EXPECT_EQ(Dump(replace), L"TITLE=new|artist=B|album=C");

    XIDTag art;
    art.Add(L"_albumart_1_x<subdesc>y", L"1");
    XIDTag art2;
    art2.Add(L"_albumart_1_x<subdesc>z", L"2");
    XIDTag cut(art);
    // The third argument cuts sub-descriptions before names are compared. The two pictures then
    // share the key "_albumart_1_x" and the second replaces the first, full name included; without
    // it both are kept.
    cut.Merge(art2, true, true);
    EXPECT_EQ(Dump(cut), L"_albumart_1_x<subdesc>z=2");
    XIDTag uncut(art);
    uncut.Merge(art2, true, false);
    EXPECT_EQ(Dump(uncut), L"_albumart_1_x<subdesc>y=1|_albumart_1_x<subdesc>z=2");

    XIDTag moved(std::move(replace));
    EXPECT_EQ(Dump(moved), L"TITLE=new|artist=B|album=C");
    // The source of a move is promised to be an empty list, not merely an unspecified one.
    EXPECT_EQ(replace.GetCount(), 0);
}

TEST(XIDTagToText, TextAndDataLines)
{
    XIDTag tag;
    EXPECT_EQ(Str(tag.ToText()), L"");
    tag.Add(L"title", L"T");
    const uint8_t bytes[] = {0x0A, 0xFF};
    tag.PushBlob(L"pic", bytes, 2);
    EXPECT_EQ(Str(tag.ToText()), L"title: T\r\npic:   [DATA] 0A FF");

    // The dump of data is capped at 100 bytes. Each printed byte takes a blank and two digits, so
    // 150 bytes give 11 + 300 = 311 characters.
    std::vector<uint8_t> big(150, 0xAB);
    XIDTag large;
    large.PushBlob(L"b", big.data(), int(big.size()));
    std::wstring text = Str(large.ToText());
    EXPECT_EQ(text.size(), std::wstring(L"b:   [DATA]").size() + 100 * 3);
}

// ---- album art, internal names, text helpers ----------------------------------------------------------

TEST(XIDTagAlbumArt, NameKey)
{
    // The cut applies only to names with the album-art prefix, which is matched in any case. The
    // marker "<subdesc>" itself must be in lower case, and the key keeps the spelling of the name.
    struct { const wchar_t* text; bool cut; const wchar_t* key; } cases[] = {
        {L"_albumart_1_x<subdesc>y", true, L"_albumart_1_x"},
        {L"_Albumart_1_x<subdesc>y", true, L"_Albumart_1_x"},
        {L"_albumart_1_x<subdesc>y", false, L"_albumart_1_x<subdesc>y"},
        {L"title<subdesc>y", true, L"title<subdesc>y"},
        {L"_albumart_1_x<SUBDESC>y", true, L"_albumart_1_x<SUBDESC>y"},
        {L"_albumart_2", true, L"_albumart_2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Str(XIDTag::NameKey(c.text, c.cut)), c.key) << c.text;
}

TEST(XIDTagAlbumArt, MakeAndSplitNames)
{
    EXPECT_EQ(Str(XIDTag::MakeAlbumArtName(2, L"Cover", L"")), L"_albumart_2_Cover");
    EXPECT_EQ(Str(XIDTag::MakeAlbumArtName(2, L"Cover", L"back")), L"_albumart_2_Cover<subdesc>back");
    // The number is printed as given, even when negative, and a null sub-description counts as
    // empty.
    EXPECT_EQ(Str(XIDTag::MakeAlbumArtName(-3, L"", nullptr)), L"_albumart_-3_");

    // Splitting skips ten characters, the length of "_albumart_", without checking them, which is
    // why "abcdefghij_k" gives "k". The description starts behind the next underscore, so the
    // number may be missing, and later underscores belong to it. The first marker divides the two
    // parts; a second one stays in the sub-description.
    struct { const wchar_t* name; const wchar_t* d; const wchar_t* sd; } cases[] = {
        {L"_albumart_2_Cover<subdesc>back", L"Cover", L"back"},
        {L"_albumart_", L"", L""},
        {L"_albumart_12", L"", L""},
        {L"_albumart_3_A_B", L"A_B", L""},
        {L"_albumart_3_<subdesc>", L"", L""},
        {L"_albumart_3_<subdesc>x<subdesc>y", L"", L"x<subdesc>y"},
        {L"abcdefghij_k", L"k", L""},
        {L"_albumart__x", L"x", L""},
    };
    for (const auto& c : cases) {
        // Both outputs must be overwritten, also when a part is empty.
        XString d(L"junk"), sd(L"junk");
        SplitAlbumArtName(c.name, d, sd);
        EXPECT_EQ(Str(d), c.d) << c.name;
        EXPECT_EQ(Str(sd), c.sd) << c.name;
    }
}

TEST(XIDTagAlbumArt, FindAlbumArtMatchesTheWholeNumber)
{
    XIDTag tag;
    tag.Add(L"title", L"t");
    tag.PushBlob(L"_albumart_12_Back", "b", 1);
    tag.PushBlob(L"_AlbumArt_1_Front<subdesc>small", "f", 1);
    XString d, sd;
    // Picture 1 must not be found in "_albumart_12_Back", which stands earlier in the list. The
    // number is compared as a whole.
    EXPECT_EQ(tag.FindAlbumArt(1, d, sd), tag.GetAt(2));
    EXPECT_EQ(Str(d), L"Front");
    EXPECT_EQ(Str(sd), L"small");
    EXPECT_EQ(tag.FindAlbumArt(12, d, sd), tag.GetAt(1));
    EXPECT_EQ(Str(d), L"Back");
    EXPECT_EQ(Str(sd), L"");
    d = L"junk";
    EXPECT_EQ(tag.FindAlbumArt(2, d, sd), nullptr);
    // A miss clears the description, so no text from an earlier hit is left over.
    EXPECT_EQ(Str(d), L"");
}

TEST(XIDTagAlbumArt, ExtractAlbumArt)
{
    XIDTag tag;
    tag.Add(L"lyrics", L"la la");
    tag.Add(L"LYRICS", L"again");
    tag.PushBlob(L"_albumart_12_Back", "b", 1);
    tag.PushBlob(L"_albumart_1_Front", "f", 1);
    tag.PushBlob(L"_albumart_1_Second", "s", 1);
    // An ordinary name returns the value of its first match and removes all matches.
    EXPECT_EQ(Str(tag.ExtractAlbumArt(L"Lyrics")), L"la la");
    EXPECT_EQ(Dump(tag), L"_albumart_12_Back=[62]|_albumart_1_Front=[66]|_albumart_1_Second=[73]");
    // For an album-art name only the number counts and only the first match goes: "anything"
    // removes Front and leaves Second.
    EXPECT_EQ(Str(tag.ExtractAlbumArt(L"_ALBUMART_1_anything")), L"");
    EXPECT_EQ(Dump(tag), L"_albumart_12_Back=[62]|_albumart_1_Second=[73]");
    EXPECT_EQ(Str(tag.ExtractAlbumArt(L"_albumart_12")), L"");
    EXPECT_EQ(Dump(tag), L"_albumart_1_Second=[73]");
    EXPECT_EQ(Str(tag.ExtractAlbumArt(L"missing")), L"");
    EXPECT_EQ(tag.GetCount(), 1);
}

TEST(XIDTagAlbumArt, RenameRemovesAndRenumbers)
{
    XIDTag tag;
    tag.PushBlob(L"_albumart_3_A", "a", 1);
    tag.Add(L"title", L"t");
    tag.PushBlob(L"_albumart_4_B<subdesc>back", "b", 1);
    tag.Add(L"_riff_LIST", L"r");
    tag.PushBlob(L"_albumart_6_C<subdesc>front", "c", 1);
    tag.Add(L"_other", L"o");

    XIDTag unchanged(tag);
    // Without a match the list stays entirely as it is; even "_other", which a successful call
    // drops, is kept.
    EXPECT_FALSE(unchanged.RenameAlbumArt(L"Z", L"none"));
    EXPECT_EQ(Dump(unchanged), Dump(tag));
    // An empty description and sub-description match nothing.
    EXPECT_FALSE(unchanged.RenameAlbumArt(L"", L""));
    EXPECT_EQ(Dump(unchanged), Dump(tag));

    XIDTag byDescription(tag);
    // Removes the picture, then puts the remaining ones at the end of the list with numbers from 1
    // in their old order. Pictures 3 and 6 become 1 and 2. The empty sub-description must not
    // match A, which has none either.
    EXPECT_TRUE(byDescription.RenameAlbumArt(L"B", L""));
    EXPECT_EQ(Dump(byDescription), L"title=t|_riff_LIST=r|_albumart_1_A=[61]|_albumart_2_C<subdesc>front=[63]");

    XIDTag bySubDescription(tag);
    EXPECT_TRUE(bySubDescription.RenameAlbumArt(L"", L"front"));
    EXPECT_EQ(Dump(bySubDescription), L"title=t|_riff_LIST=r|_albumart_1_A=[61]|_albumart_2_B<subdesc>back=[62]");

    XIDTag caseSensitive(tag);
    EXPECT_FALSE(caseSensitive.RenameAlbumArt(L"b", L""));
}

TEST(XIDTagAlbumArt, RenameExampleOfThreeElements)
{
    XIDTag tag;
    tag.PushBlob(L"_albumart_3_A", "1", 1);
    tag.PushBlob(L"_albumart_4_B", "2", 1);
    tag.PushBlob(L"_albumart_6_C", "3", 1);
    tag.Add(L"artist", L"x");
    EXPECT_TRUE(tag.RenameAlbumArt(L"B", L""));
    EXPECT_EQ(Dump(tag), L"artist=x|_albumart_1_A=[31]|_albumart_2_C=[33]");
}

TEST(XIDTagAlbumArt, RemoveInternalKeepsFlaggedNames)
{
    XIDTag tag;
    // A name is internal when it begins with an underscore, even if that is all of it; "x_" is
    // not.
    for (const wchar_t* name : {L"_cdtoc", L"title", L"_albumart_1_x", L"_RIFF_LIST", L"_crc", L"x_", L"_"})
        tag.Add(name, L"");
    XIDTag a(tag);
    // Flags are combined with |, and each one spares a group of internal names. The prefix is
    // matched in any case, so KeepRiff also covers "_RIFF_LIST".
    a.RemoveInternal(XIDTag::KeepRiff | XIDTag::KeepCrc);
    EXPECT_EQ(Dump(a), L"title=|_RIFF_LIST=|_crc=|x_=");
    XIDTag b(tag);
    b.RemoveInternal(XIDTag::KeepCdToc | XIDTag::KeepAlbumArt);
    EXPECT_EQ(Dump(b), L"_cdtoc=|title=|_albumart_1_x=|x_=");
    XIDTag c(tag);
    c.RemoveInternal(0);
    EXPECT_EQ(Dump(c), L"title=|x_=");
}

TEST(XIDTagPictureTypes, TableBothWays)
{
    const wchar_t* names[] = {
        L"32x32 Icon", L"Other Icon", L"Front Album Cover", L"Back Album Cover", L"Leaflet Page", L"Media",
        L"Lead Artist", L"Artist", L"Conductor", L"Band", L"Composer", L"Writer", L"Recording Location",
        L"During Recording", L"During Performance", L"Video Capture", L"A Bright Coloured Fish",
        L"Illustration", L"Artist Logo", L"Publisher Logo"};
    for (int type = 1; type <= 20; ++type) {
        std::wstring name = names[type - 1];
        // The two directions are not exact opposites: the name comes back with a leading
        // underscore, while the lookup wants it without. Numbers start at 1, hence the index type
        // - 1.
        EXPECT_EQ(Str(XIDTag::PictureTypeName(type)), L"_" + name) << type;
        EXPECT_EQ(XIDTag::PictureTypeFromName(name.c_str()), type) << type;
    }
    EXPECT_EQ(Str(XIDTag::PictureTypeName(0)), L"");
    EXPECT_EQ(Str(XIDTag::PictureTypeName(21)), L"");
    EXPECT_EQ(Str(XIDTag::PictureTypeName(-1)), L"");
    // Lookup ignores case but needs the whole name. Anything unknown, empty or null falls back to
    // 3, the front cover, so a result of 3 does not prove that the name was recognised.
    EXPECT_EQ(XIDTag::PictureTypeFromName(L"front album cover"), 3);
    EXPECT_EQ(XIDTag::PictureTypeFromName(L"PUBLISHER LOGO"), 20);
    EXPECT_EQ(XIDTag::PictureTypeFromName(L"_Publisher Logo"), 3);
    EXPECT_EQ(XIDTag::PictureTypeFromName(L"Artist Log"), 3);
    EXPECT_EQ(XIDTag::PictureTypeFromName(L""), 3);
    EXPECT_EQ(XIDTag::PictureTypeFromName(nullptr), 3);
}

TEST(XIDTagText, PaddedNumbers)
{
    // Each number is padded to at least two digits and longer ones stay whole. A first number of
    // zero gives an empty text, whereas a second number of zero is only left out, so "4/0" gives
    // "04".
    struct { const wchar_t* value; const wchar_t* padded; } cases[] = {
        {L"1/9", L"01/09"}, {L"12/3", L"12/03"}, {L"5", L"05"}, {L"0/5", L""}, {L"7/12", L"07/12"},
        {L" 3 / 4 ", L"03/04"}, {L"x", L""}, {L"10/10", L"10/10"}, {L"4/0", L"04"}, {L"123/7x", L"123/07"},
    };
    for (const auto& c : cases) {
        XIDTag tag;
        tag.Add(L"TRACK", c.value);
        EXPECT_EQ(Str(tag.GetPaddedNumber(L"track")), c.padded) << c.value;
    }
    XIDTag empty;
    EXPECT_EQ(Str(empty.GetPaddedNumber(L"TRACK")), L"");
}

TEST(XIDTagText, ParseNumberPairAndSplitAtSlash)
{
    struct { const wchar_t* text; uint32_t n; uint32_t m; } pairs[] = {
        {L"3/12", 3, 12}, {L"  7", 7, 0}, {L"4 /  5 ", 4, 5}, {L"", 0, 0}, {L"/8", 0, 8}, {L"+2/x", 2, 0},
        {L"1/2/3", 1, 2},
    };
    for (const auto& c : pairs) {
        // The presets show that both outputs are always set: a number that is missing or
        // unreadable becomes 0. Reading the second one stops at another slash, so "1/2/3" gives 1
        // and 2.
        uint32_t n = 99, m = 99;
        ParseNumberPair(c.text, n, m);
        EXPECT_EQ(n, c.n) << c.text;
        EXPECT_EQ(m, c.m) << c.text;
    }

    // Only the first slash divides. Blanks around the right part are removed but those of the left
    // part stay, as "Artist " shows. Without a slash everything goes to the left.
    struct { const wchar_t* text; const wchar_t* left; const wchar_t* right; } splits[] = {
        {L"Artist / Other ", L"Artist ", L"Other"}, {L"no slash", L"no slash", L""}, {L"/x", L"", L"x"},
        {L"a/b/c", L"a", L"b/c"}, {L"a/", L"a", L""},
    };
    for (const auto& c : splits) {
        XString left(L"junk"), right(L"junk");
        SplitAtSlash(c.text, left, right);
        EXPECT_EQ(Str(left), c.left) << c.text;
        EXPECT_EQ(Str(right), c.right) << c.text;
    }
}

TEST(XIDTagText, ListedFieldNames)
{
    // Case does not matter, but blanks do: "album " is not listed. "MyLyrics" is listed while
    // "lyricist" is not, so a shared beginning is not enough.
    struct { const wchar_t* name; bool listed; } cases[] = {
        {L"UNSYNCED LYRICS", true}, {L"Album", true}, {L"artist", false}, {L"cuesheet", true},
        {L"EACLOG", true}, {L"original release year", true}, {L"lyricist", false}, {L"MyLyrics", true},
        {L"album ", false}, {L"", false}, {L"title sort", true}, {L"encoder settings", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsListedFieldName(c.name), c.listed) << c.name;
}

} // namespace
