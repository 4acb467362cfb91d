// XPtrArray, XByteBuffer and XAlignedBuffer.
#include "xtoolkit/xlists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Returns a snapshot, so a test can compare it after the array has moved its storage or been
// emptied. The pointer pair works because the items lie contiguously, both in the inline slots and
// in an allocated block.
std::vector<uint64_t> Items(const XPtrArray& a)
{
    return std::vector<uint64_t>(a.GetData(), a.GetData() + a.GetCount());
}

// Appends and does not clear first, so callers start from an empty array when they compare the
// whole content.
void Fill(XPtrArray& a, std::initializer_list<uint64_t> items)
{
    for (uint64_t v : items)
        a.Add(v);
}

// Order callbacks answer 1 when a belongs before b and 0 otherwise, equal values included. This is
// not a three-way compare: 5 against 5 and 6 against 5 both give 0 in LessU64.
int LessU64(uint64_t a, uint64_t b, void*) { return a < b; }
int GreaterU64(uint64_t a, uint64_t b, void*) { return a > b; }

// Same order as LessU64, plus a call counter. The context must point to a live int, since it is
// dereferenced without a null test.
int CountingLess(uint64_t a, uint64_t b, void* context)
{
    ++*static_cast<int*>(context);
    return a < b;
}

}  // namespace

// ----- XPtrArray -----

TEST(XPtrArray, NewArrayUsesInlineSlots)
{
    XPtrArray a;
    EXPECT_EQ(a.GetCount(), 0);
    EXPECT_EQ(a.GetCapacity(), 16u);
    EXPECT_EQ(a.GetStep(), 32u);
    EXPECT_TRUE(a.UsesInlineStorage());
}

// Each growth adds the current step to the capacity and then doubles the step. The 17th item is
// the first that does not fit inline: 16 + 32 = 48 with step 64, then 48 + 64 = 112 with step 128.
TEST(XPtrArray, GrowthSequenceFromAdds)
{
    XPtrArray a;
    for (uint64_t i = 0; i < 16; ++i)
        a.Add(i);
    EXPECT_TRUE(a.UsesInlineStorage());
    EXPECT_EQ(a.GetCapacity(), 16u);

    struct Row { uint32_t countAfter; uint32_t capacity; uint32_t step; };
    const Row rows[] = {{17, 48, 64}, {49, 112, 128}, {113, 240, 256}, {241, 496, 512}, {497, 1008, 1024}};
    uint64_t next = 16;
    for (const Row& r : rows) {
        while (a.GetCount() < static_cast<int>(r.countAfter))
            a.Add(next++);
        EXPECT_FALSE(a.UsesInlineStorage());
        EXPECT_EQ(a.GetCapacity(), r.capacity) << "count " << r.countAfter;
        EXPECT_EQ(a.GetStep(), r.step) << "count " << r.countAfter;
    }
    // Five growths have replaced the storage by now, so this confirms that the items survived each
    // move in order.
    for (int i = 0; i < a.GetCount(); ++i)
        ASSERT_EQ(a[i], static_cast<uint64_t>(i));
}

// Grow is called directly, so no items are needed to reach large sizes. Doubling from 32 gives
// 262144 after 13 growths; the 14th would give 524288 and is held at 500000. The last two rounds
// then add a flat 500000 each.
TEST(XPtrArray, StepStopsAt500000)
{
    XPtrArray a;
    uint32_t capacity = 16, step = 32;
    for (int n = 0; n < 16; ++n) {
        a.Grow();
        capacity += step;
        step = std::min<uint32_t>(step * 2, 500000);
        ASSERT_EQ(a.GetCapacity(), capacity) << "growth " << n;
        ASSERT_EQ(a.GetStep(), step) << "growth " << n;
    }
    EXPECT_EQ(a.GetStep(), 500000u);
}

// An index outside 0 to count appends instead of failing: -1, -7 and 8 all put 9 behind the 3.
// Index 3 equals the count and is the ordinary append position.
TEST(XPtrArray, InsertAtBounds)
{
    struct Row { int index; std::vector<uint64_t> expected; };
    const Row rows[] = {
        {-1, {1, 2, 3, 9}}, {0, {9, 1, 2, 3}}, {1, {1, 9, 2, 3}},
        {3, {1, 2, 3, 9}},  {8, {1, 2, 3, 9}}, {-7, {1, 2, 3, 9}},
    };
    for (const Row& r : rows) {
        XPtrArray a;
        Fill(a, {1, 2, 3});
        a.InsertAt(r.index, 9);
        EXPECT_EQ(Items(a), r.expected) << "index " << r.index;
    }
}

// Inserting into 16 full slots must grow before shifting. The old last item, 15, then lands in
// slot 16, the first one beyond the inline capacity.
TEST(XPtrArray, InsertAtFullInlineGrows)
{
    XPtrArray a;
    for (uint64_t i = 0; i < 16; ++i)
        a.Add(i);
    a.InsertAt(0, 100);
    EXPECT_EQ(a.GetCount(), 17);
    EXPECT_EQ(a.GetCapacity(), 48u);
    EXPECT_EQ(a[0], 100u);
    EXPECT_EQ(a[16], 15u);
}

// Removal is stricter than insertion: an index outside 0 to count - 1 changes nothing. So -1 does
// not mean the last item here, and 3 is already out of range.
TEST(XPtrArray, RemoveAtBounds)
{
    struct Row { int index; std::vector<uint64_t> expected; };
    const Row rows[] = {
        {0, {2, 3}}, {1, {1, 3}}, {2, {1, 2}}, {3, {1, 2, 3}}, {-1, {1, 2, 3}}, {100, {1, 2, 3}},
    };
    for (const Row& r : rows) {
        XPtrArray a;
        Fill(a, {1, 2, 3});
        a.RemoveAt(r.index);
        EXPECT_EQ(Items(a), r.expected) << "index " << r.index;
    }
}

TEST(XPtrArray, RemoveValueKeepsOrder)
{
    // The two adjacent 7s matter: a loop that steps forward after each removal would skip the
    // second one. The result is the number removed, and 0 when there is no match.
    XPtrArray a;
    Fill(a, {7, 1, 7, 7, 2});
    EXPECT_EQ(a.RemoveValue(7), 3);
    EXPECT_EQ(Items(a), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(a.RemoveValue(7), 0);
}

TEST(XPtrArray, Find)
{
    XPtrArray a;
    // The marker value shows that a failed search leaves the output untouched. On success the
    // first match wins, so 5 is reported at 0 and not at 2. The index pointer may be omitted.
    int index = 0xdead;
    EXPECT_FALSE(a.Find(0, &index));
    EXPECT_EQ(index, 0xdead);
    Fill(a, {5, 6, 5});
    EXPECT_TRUE(a.Find(5, &index));
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(a.Find(6));
    index = 0xdead;
    EXPECT_FALSE(a.Find(8, &index));
    EXPECT_EQ(index, 0xdead);
}

// Pointers are stored as plain items and not owned; x and y are locals that must not be freed.
// Reads outside the range give null or 0 instead of touching memory.
TEST(XPtrArray, PointerItems)
{
    int x = 0, y = 0;
    XPtrArray a;
    a.Add(&x);
    a.InsertAt(0, &y);
    EXPECT_EQ(a.GetPtr<int>(0), &y);
    EXPECT_EQ(a.GetPtr<int>(1), &x);
    EXPECT_EQ(a.GetPtr<int>(2), nullptr);
    EXPECT_EQ(a.GetAt(-1), 0u);
}

TEST(XPtrArray, Reserve)
{
    {
        XPtrArray a;
        // A request that fits inline allocates nothing but replaces the step. The 17th Add
        // therefore grows by 10, to 16 + 10 = 26, instead of the usual 48.
        a.Reserve(10);
        EXPECT_TRUE(a.UsesInlineStorage());
        EXPECT_EQ(a.GetStep(), 10u);
        for (uint64_t i = 0; i < 17; ++i)
            a.Add(i);
        EXPECT_EQ(a.GetCapacity(), 26u);
    }
    {
        XPtrArray a;
        a.Add(42);
        // The missing 100 - 16 = 84 slots act as the step of one growth, which is then doubled as
        // usual: capacity 100, step 168.
        a.Reserve(100);
        EXPECT_EQ(a.GetCapacity(), 100u);
        EXPECT_EQ(a.GetStep(), 168u);
        EXPECT_EQ(Items(a), std::vector<uint64_t>{42});
    }
    {
        XPtrArray a;
        // Zero and negative requests leave both capacity and step as they were.
        a.Reserve(0);
        a.Reserve(-5);
        EXPECT_EQ(a.GetCapacity(), 16u);
        EXPECT_EQ(a.GetStep(), 32u);
    }
}

// A copy is sized from the source's count, not its capacity: 100 + 32 = 132, while the source has
// 240. The step starts again at 32.
TEST(XPtrArray, CopyAllocatesCountPlus32)
{
    XPtrArray big;
    for (uint64_t i = 0; i < 100; ++i)
        big.Add(i);
    XPtrArray copy(big);
    EXPECT_EQ(Items(copy), Items(big));
    EXPECT_EQ(copy.GetCapacity(), 132u);
    EXPECT_EQ(copy.GetStep(), 32u);

    XPtrArray small;
    Fill(small, {1, 2});
    // Assigning a short array over a large one returns the target to its inline slots.
    copy = small;
    EXPECT_TRUE(copy.UsesInlineStorage());
    EXPECT_EQ(Items(copy), Items(small));
}

TEST(XPtrArray, SelfAssignmentKeepsItems)
{
    // 3 items stay inline and 40 need an allocated block, so both storage forms are covered.
    // Releasing the old storage before copying would lose the items here.
    for (uint64_t n : {3u, 40u}) {
        XPtrArray a;
        for (uint64_t i = 0; i < n; ++i)
            a.Add(i * 3);
        std::vector<uint64_t> before = Items(a);
        XPtrArray& same = a;
        a = same;
        EXPECT_EQ(Items(a), before) << n;
    }
}

// Inline items live inside the object and have to be copied out, while an allocated block can
// change hands; 3 and 40 items cover the two cases. Either way the source ends empty and inline.
TEST(XPtrArray, MoveTakesItems)
{
    for (uint64_t n : {3u, 40u}) {
        XPtrArray a;
        for (uint64_t i = 0; i < n; ++i)
            a.Add(i);
        std::vector<uint64_t> before = Items(a);
        XPtrArray b(std::move(a));
        EXPECT_EQ(Items(b), before);
        EXPECT_EQ(a.GetCount(), 0);
        EXPECT_TRUE(a.UsesInlineStorage());
        a.Add(5);  // moved-from array is usable
        XPtrArray c;
        c = std::move(b);
        EXPECT_EQ(Items(c), before);
    }
}

TEST(XPtrArray, SortTable)
{
    std::vector<std::vector<uint64_t>> inputs = {
        {},
        {1},
        {2, 1},
        {1, 2, 3, 4, 5, 6, 7, 8},
        {8, 7, 6, 5, 4, 3, 2, 1},
        {4, 4, 4, 4, 4, 4, 4},
        {1, 2, 3, 4, 5, 4, 3, 2, 1},  // organ pipe
        {5, 1, 5, 1, 5, 1, 5},
    };
    // The fixed seed gives the same input on each run, so a failure can be repeated. 5000 values
    // drawn from 300 leave about 17 equal items per value.
    std::mt19937_64 rng(12345);
    std::vector<uint64_t> random(5000);
    for (uint64_t& v : random)
        v = rng() % 300;  // many duplicates
    inputs.push_back(random);
    std::vector<uint64_t> pipe;
    for (uint64_t i = 0; i < 1000; ++i)
        pipe.push_back(i);
    // The test runs before the decrement, so the body sees 999 down to 0 and the unsigned counter
    // never has to be compared below zero. The result is 2000 items that rise and then fall.
    for (uint64_t i = 1000; i-- > 0;)
        pipe.push_back(i);
    inputs.push_back(pipe);

    for (const auto& input : inputs) {
        for (bool ascending : {true, false}) {
            XPtrArray a;
            for (uint64_t v : input)
                a.Add(v);
            a.Sort(ascending ? LessU64 : GreaterU64);
            // The library sort is the reference. Equal integers cannot be told apart, so the order
            // among duplicates is not checked.
            std::vector<uint64_t> expected = input;
            if (ascending)
                std::sort(expected.begin(), expected.end());
            else
                std::sort(expected.begin(), expected.end(), std::greater<uint64_t>());
            EXPECT_EQ(Items(a), expected) << "size " << input.size() << (ascending ? " asc" : " desc");
        }
    }
}

// Both bounds are inclusive, and -1 stands for the first index as low and the last index as high.
// With 2 and 5, the items 7, 6, 5, 4 become 4, 5, 6, 7 and the rest stays put. In the refused rows
// 10 is already outside, as the last index is 9.
TEST(XPtrArray, SortSubRanges)
{
    const std::vector<uint64_t> input = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    struct Row { int low; int high; std::vector<uint64_t> expected; };
    const Row rows[] = {
        {2, 5, {9, 8, 4, 5, 6, 7, 3, 2, 1, 0}},
        {-1, 3, {6, 7, 8, 9, 5, 4, 3, 2, 1, 0}},
        {6, -1, {9, 8, 7, 6, 5, 4, 0, 1, 2, 3}},
        {-1, -1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        // refused: empty or reversed range, bounds outside, negative low other than -1
        {4, 4, input},
        {5, 4, input},
        {3, 10, input},
        {10, 12, input},
        {-2, 5, input},
        {-100, -1, input},
        {3, -5, input},
    };
    for (const Row& r : rows) {
        XPtrArray a;
        for (uint64_t v : input)
            a.Add(v);
        a.Sort(LessU64, nullptr, r.low, r.high);
        EXPECT_EQ(Items(a), r.expected) << "low " << r.low << " high " << r.high;
    }
}

TEST(XPtrArray, SortPassesContext)
{
    XPtrArray a;
    Fill(a, {3, 1, 2});
    int calls = 0;
    a.Sort(CountingLess, &calls);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(Items(a), (std::vector<uint64_t>{1, 2, 3}));
}

// ----- XByteBuffer -----

namespace {

// The four counters in the order the tests list them. Size counts the usable bytes including any
// extra, capacity is the allocated block, and length and position are offsets kept apart from
// size.
struct BufferState {
    uint32_t size, capacity, length, position;
};

void ExpectState(const XByteBuffer& b, BufferState s, const char* what)
{
    EXPECT_EQ(b.GetSize(), s.size) << what;
    EXPECT_EQ(b.GetCapacity(), s.capacity) << what;
    EXPECT_EQ(b.GetLength(), s.length) << what;
    EXPECT_EQ(b.GetPosition(), s.position) << what;
}

// Copies up to the size, not the length, so reserved bytes show up too. An empty buffer with a
// null pointer gives an empty vector.
std::vector<uint8_t> Bytes(const XByteBuffer& b)
{
    return std::vector<uint8_t>(b.GetData(), b.GetData() + b.GetSize());
}

}  // namespace

TEST(XByteBuffer, NewBufferIsEmpty)
{
    XByteBuffer b;
    EXPECT_EQ(b.GetData(), nullptr);
    ExpectState(b, {0, 0, 0, 0}, "new");
}

TEST(XByteBuffer, ResizeReuseAndReserve)
{
    XByteBuffer b;
    // The arguments are size, keep, zero, extra and exact. The extra is part of the size, so 100 +
    // 50 gives 150 for both size and capacity, while length stays 0.
    ASSERT_TRUE(b.Resize(100, true, false, 50));
    ExpectState(b, {150, 150, 0, 0}, "100 + 50");
    const uint8_t* block = b.GetData();

    ASSERT_TRUE(b.Resize(120));
    EXPECT_EQ(b.GetData(), block);
    ExpectState(b, {120, 150, 0, 0}, "reuse 120");

    ASSERT_TRUE(b.Resize(150, false, false, 0, true));
    ExpectState(b, {150, 150, 0, 0}, "exact equal reuses");

    // Without exact, a smaller request keeps the 150-byte block, as with 120 above. With exact,
    // the block is reused only if its capacity equals the request.
    ASSERT_TRUE(b.Resize(120, false, false, 0, true));
    ExpectState(b, {120, 120, 0, 0}, "exact 120 allocates");

    ASSERT_TRUE(b.Resize(0));
    ExpectState(b, {0, 120, 0, 0}, "zero reuses");

    XByteBuffer empty;
    ASSERT_TRUE(empty.Resize(0));
    ExpectState(empty, {0, 1, 0, 0}, "zero on empty allocates one byte");
}

TEST(XByteBuffer, ResizeKeepAndZero)
{
    const uint8_t src[4] = {1, 2, 3, 4};
    struct Row { bool keep; bool zero; std::vector<uint8_t> firstFour; };
    // Zeroing wins over keeping: with both set, even the four old bytes are cleared.
    const Row rows[] = {
        {true, false, {1, 2, 3, 4}},
        {true, true, {0, 0, 0, 0}},
        {false, true, {0, 0, 0, 0}},
    };
    for (const Row& r : rows) {
        XByteBuffer b;
        ASSERT_TRUE(b.Assign(src, 4));
        ASSERT_TRUE(b.Resize(64, r.keep, r.zero));
        EXPECT_EQ(b.GetSize(), 64u);
        EXPECT_EQ(std::vector<uint8_t>(b.GetData(), b.GetData() + 4), r.firstFour)
            << "keep " << r.keep << " zero " << r.zero;
    }
    XByteBuffer b;
    // The block holds 8 + 4 = 12 bytes, so the fill below stays inside it. Shrinking to 6 reuses
    // that block, and zeroing has to wipe the old 0xAB bytes there.
    ASSERT_TRUE(b.Resize(8, false, false, 4));
    memset(b.GetData(), 0xAB, 12);
    ASSERT_TRUE(b.Resize(6, false, true));
    EXPECT_EQ(Bytes(b), std::vector<uint8_t>(6, 0));
}

// Shrinking pulls length and position back to the new size when they lie beyond it, and leaves
// smaller values alone. At 50 both are cut; at 40 the length of 10 stays and the position drops
// from 50 to 40.
TEST(XByteBuffer, ResizeClampsOffsets)
{
    XByteBuffer b;
    ASSERT_TRUE(b.Resize(100));
    b.SetLength(80);
    b.SetPosition(90);
    ASSERT_TRUE(b.Resize(50));
    EXPECT_EQ(b.GetLength(), 50u);
    EXPECT_EQ(b.GetPosition(), 50u);
    b.SetLength(10);
    ASSERT_TRUE(b.Resize(40));
    EXPECT_EQ(b.GetLength(), 10u);
    EXPECT_EQ(b.GetPosition(), 40u);
}

TEST(XByteBuffer, RequestsAbove32BitsFailAndChangeNothing)
{
    XByteBuffer b;
    const uint8_t src[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(b.Assign(src, 5));
    b.SetPosition(3);
    const uint8_t* block = b.GetData();

    // Sums must be formed in 64 bits. In 32 bits, 0xFFFFFFF0 + 0x20 would wrap to 16 and pass as a
    // tiny request.
    EXPECT_FALSE(b.Resize(0x100000000ull));
    EXPECT_FALSE(b.Resize(0xFFFFFFF0ull, true, false, 0x20));
    EXPECT_FALSE(b.Resize(10, true, false, 0xFFFFFFFFull));
    EXPECT_FALSE(b.Assign(src, 5, 0xFFFFFFFDull));
    EXPECT_FALSE(b.WriteAt(0xFFFFFFF0u, src, 5, 0x20));
    // Offset 0xFFFFFFFF means append, so the end would be 5 + 0xFFFFFFFD, which is over the limit.
    // The source has just 5 bytes, so the refusal must come before any copying.
    EXPECT_FALSE(b.WriteAt(0xFFFFFFFFu, src, 0xFFFFFFFDull));
    EXPECT_FALSE(b.WriteAt(0, src, 0x100000000ull));

    EXPECT_EQ(b.GetData(), block);
    ExpectState(b, {5, 5, 5, 3}, "after refused requests");
    EXPECT_EQ(Bytes(b), std::vector<uint8_t>(src, src + 5));
}

TEST(XByteBuffer, AssignAndCopy)
{
    const uint8_t src[3] = {7, 8, 9};
    XByteBuffer b;
    // Size is 3 + 5 = 8, but length counts just the 3 assigned bytes. The last argument zeroes the
    // extra, which makes all 8 bytes predictable.
    ASSERT_TRUE(b.Assign(src, 3, 5, true));
    ExpectState(b, {8, 8, 3, 0}, "assign with extra");
    EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{7, 8, 9, 0, 0, 0, 0, 0}));

    XByteBuffer c;
    c = b;
    EXPECT_TRUE(c == b);
    EXPECT_EQ(c.GetLength(), 8u);  // length = the copied size
    XByteBuffer d(b);
    EXPECT_TRUE(d == b);
    // Byte 7 lies beyond the 3 assigned bytes but inside the size, so equality covers the whole
    // size. The write also leaves b alone, because d has its own block.
    d.GetData()[7] = 1;
    EXPECT_FALSE(d == b);
    XByteBuffer& same = b;
    b = same;
    EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{7, 8, 9, 0, 0, 0, 0, 0}));

    XByteBuffer e, f;
    EXPECT_TRUE(e == f);
}

TEST(XByteBuffer, AssignFromOwnBytes)
{
    XByteBuffer b;
    const uint8_t src[4] = {1, 2, 3, 4};
    ASSERT_TRUE(b.Assign(src, 4));
    // The 3 + 100 bytes do not fit the 4-byte block, so a new one is needed while the source still
    // points into the old. The old block must outlive the copy.
    ASSERT_TRUE(b.Assign(b.GetData() + 1, 3, 100));
    EXPECT_EQ(std::vector<uint8_t>(b.GetData(), b.GetData() + 3), (std::vector<uint8_t>{2, 3, 4}));
}

// A move hands over the block itself, with its size, capacity, length and position, and leaves the
// source in the state of a new buffer. Pointers into the block therefore stay valid, now owned by
// the target.
TEST(XByteBuffer, MoveAndFree)
{
    XByteBuffer a;
    ASSERT_TRUE(a.Resize(10));
    a.SetLength(4);
    a.SetPosition(2);
    const uint8_t* block = a.GetData();
    XByteBuffer b(std::move(a));
    EXPECT_EQ(b.GetData(), block);
    ExpectState(b, {10, 10, 4, 2}, "moved to");
    ExpectState(a, {0, 0, 0, 0}, "moved from");
    XByteBuffer c;
    ASSERT_TRUE(c.Resize(3));
    c = std::move(b);
    EXPECT_EQ(c.GetData(), block);
    ExpectState(b, {0, 0, 0, 0}, "move-assigned from");
    c.Free();
    EXPECT_EQ(c.GetData(), nullptr);
    ExpectState(c, {0, 0, 0, 0}, "freed");
}

TEST(XByteBuffer, WriteAt)
{
    const uint8_t abc[3] = {'a', 'b', 'c'};
    {
        XByteBuffer b;
        ASSERT_TRUE(b.Resize(10, false, true));
        // The append offset resolves to the current size, 10, and the buffer ends at 13.
        ASSERT_TRUE(b.WriteAt(0xFFFFFFFFu, abc, 3));
        EXPECT_EQ(b.GetSize(), 13u);
        std::vector<uint8_t> expected(10, 0);
        expected.insert(expected.end(), abc, abc + 3);
        EXPECT_EQ(Bytes(b), expected);
    }
    {
        // Appends with a reserve: the reserve counts as size, the next write reuses the block.
        XByteBuffer b;
        ASSERT_TRUE(b.WriteAt(0, abc, 3, 10));
        EXPECT_EQ(b.GetSize(), 13u);
        const uint8_t* block = b.GetData();
        // The offset is given explicitly because the reserve already counts as size; an append
        // would land at 13, not at 3.
        ASSERT_TRUE(b.WriteAt(3, abc, 3));
        EXPECT_EQ(b.GetData(), block);
        EXPECT_EQ(std::vector<uint8_t>(b.GetData(), b.GetData() + 6),
                  (std::vector<uint8_t>{'a', 'b', 'c', 'a', 'b', 'c'}));
    }
    {
        // Overwrites in place; what follows the written bytes stays.
        XByteBuffer b;
        const uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        ASSERT_TRUE(b.Assign(ten, 10));
        ASSERT_TRUE(b.WriteAt(2, abc, 3));
        EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{0, 1, 'a', 'b', 'c', 5, 6, 7, 8, 9}));
        EXPECT_EQ(b.GetLength(), 10u);
        // Writing 3 bytes at 8 ends at 11, one past the block, so the buffer grows and has to
        // carry bytes 0 to 7 over.
        ASSERT_TRUE(b.WriteAt(8, abc, 3));
        EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{0, 1, 'a', 'b', 'c', 5, 6, 7, 'a', 'b', 'c'}));
    }
}

TEST(XByteBuffer, WriteAtPastTheEndZeroesTheGap)
{
    // A reused block with stale bytes and a fresh block both read back zeros in the gap.
    for (bool reuse : {true, false}) {
        XByteBuffer b;
        if (reuse) {
            // Shrinking to 4 keeps the 100-byte block, so the later write, which ends at 53,
            // reuses it with 0xCC still in place. Unless bytes 4 to 49 are cleared, the old
            // content would show in the gap.
            ASSERT_TRUE(b.Resize(100));
            memset(b.GetData(), 0xCC, 100);
            ASSERT_TRUE(b.Resize(4));
        } else {
            ASSERT_TRUE(b.Resize(4));
        }
        memset(b.GetData(), 0x11, 4);
        const uint8_t abc[3] = {'a', 'b', 'c'};
        ASSERT_TRUE(b.WriteAt(50, abc, 3));
        ASSERT_EQ(b.GetSize(), 53u);
        std::vector<uint8_t> expected(4, 0x11);
        expected.resize(50, 0);
        expected.insert(expected.end(), abc, abc + 3);
        EXPECT_EQ(Bytes(b), expected) << (reuse ? "reused block" : "new block");
    }
}

TEST(XByteBuffer, WriteAtFromOwnBytes)
{
    XByteBuffer b;
    const uint8_t src[4] = {1, 2, 3, 4};
    ASSERT_TRUE(b.Assign(src, 4));
    // The source is the buffer's own block, and 4 + 4 + 1000 bytes force a larger one. The first 8
    // bytes are right only if the source is read before the old block goes away.
    ASSERT_TRUE(b.WriteAt(0xFFFFFFFFu, b.GetData(), 4, 1000));
    EXPECT_EQ(std::vector<uint8_t>(b.GetData(), b.GetData() + 8), (std::vector<uint8_t>{1, 2, 3, 4, 1, 2, 3, 4}));
}

// ----- XAlignedBuffer -----

TEST(XAlignedBuffer, AlignsAndReuses)
{
    for (uint32_t alignment : {0u, 1u, 16u, 48u, 4096u}) {
        XAlignedBuffer b;
        ASSERT_TRUE(b.Resize(100, alignment, true));
        // Alignment 0 counts as 1, which also avoids a division by zero below. The remainder is
        // used instead of a bit mask because 48 is not a power of two.
        uintptr_t a = alignment ? alignment : 1;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.GetData()) % a, 0u) << alignment;
        EXPECT_EQ(b.GetSize(), 100u);
        for (uint32_t i = 0; i < 100; ++i)
            ASSERT_EQ(b.GetData()[i], 0) << i;
        memset(b.GetData(), 0xFF, 100);
        uint8_t* data = b.GetData();
        // A smaller request with the same alignment keeps the same address and lowers just the
        // size.
        ASSERT_TRUE(b.Resize(60, alignment));
        EXPECT_EQ(b.GetData(), data);
        EXPECT_EQ(b.GetSize(), 60u);
    }
    XAlignedBuffer b;
    // A zero-size request still yields a non-null pointer, so null marks a buffer without a block,
    // as b is after the move.
    ASSERT_TRUE(b.Resize(0, 8));
    EXPECT_NE(b.GetData(), nullptr);
    EXPECT_EQ(b.GetSize(), 0u);
    XAlignedBuffer c(std::move(b));
    EXPECT_EQ(b.GetData(), nullptr);
    EXPECT_NE(c.GetData(), nullptr);
}
