/*
 * Checks the stream readers, writers, copies and adapters of Nq against small scripted sources and
 * sinks that record what was asked of them. A test usually wraps known bytes in ReadOnlySource,
 * PieceSource, ScriptedFile or one of the memory views, runs one call, then compares the bytes
 * delivered, the source's position and the recorded request lengths. Positions and lengths matter
 * as much as content, because they show that nothing was taken past a limit. Failures are expected
 * as exceptions, mostly through expectInvalidInput, which also pins the message. The replaced
 * global operator new and delete serve the whole program, so tests that copy from a block's own
 * memory notice a block released too early.
 */
#include "nq/streams.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "nq/errors.h"
#include "nq/text.h"
#include "nq/threads.h"
#include "tests/common/guardedcopy.h"

// This program's operator delete fills freed memory with 0xDD, so a copy that reads a freed block reads
// poison instead of the old bytes.
namespace {
// Stands directly in front of each block handed out, so that delete can learn the size even when
// its caller does not pass one. With a 64-bit size_t it takes 16 bytes, which keeps the alignment
// that malloc gave.
struct allocationHead_t {
    size_t size;
    size_t pad;  // keeps the block 16-byte aligned
};
} // namespace

// Out of line, so the compiler does not pair these with the run time's own allocation functions.
__attribute__((noinline)) void* operator new(size_t size)
{
    // One allocation holds header and block; the caller gets the address just behind the header.
    // The default array forms of new and delete forward to these functions, so arrays are covered
    // too.
    void* p = std::malloc(sizeof(allocationHead_t) + size);
    if (!p)
        throw std::bad_alloc();
    static_cast<allocationHead_t*>(p)->size = size;
    return static_cast<allocationHead_t*>(p) + 1;
}

__attribute__((noinline)) void operator delete(void* block) noexcept
{
    if (!block)
        return;
    // The pointer is one this file's operator new returned, so stepping back one header reaches
    // the address malloc gave, the only one free accepts.
    allocationHead_t* head = static_cast<allocationHead_t*>(block) - 1;
    // The fill has to come before free, since afterwards the memory no longer belongs to the
    // program.
    std::memset(block, 0xDD, head->size);
    std::free(head);
}

// The size passed in is ignored, because the header already holds it; both forms therefore poison
// and free in the same way.
__attribute__((noinline)) void operator delete(void* block, size_t) noexcept
{
    operator delete(block);
}

namespace {

using Nq::npos;

// The same count and seed give the same bytes on every run, so a failing case can be repeated. A
// shorter count with the same seed gives a prefix of the longer result.
std::string patternBytes(size_t count, uint32_t seed = 1)
{
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = char(random());
    return bytes;
}

// A source that has only read: everything else is the interface's default. It records the length of
// every read and throws network_error "source failed" for a read that would pass failAt.
class ReadOnlySource final : public Nq::streamIn {
public:
    explicit ReadOnlySource(std::string content) : bytes(std::move(content)) {}

    size_t read(void* buffer, size_t length) override
    {
        // Noted before the failure check, so a read that throws is listed as well.
        reads.push_back(length);
        // The check uses the length asked for, not the bytes that exist. With failAt 500, a read
        // of 256 at position 0 passes and the next one throws, since 256 + 256 = 512. A throwing
        // read leaves the position alone.
        if (failAt != npos && position + length > failAt)
            throw Nq::network_error("source failed");
        // The subtraction is unsigned, so a test that sets position or replaces bytes must keep
        // position at or below the size.
        const size_t n = std::min(length, bytes.size() - position);
        std::memcpy(buffer, bytes.data() + position, n);
        position += n;
        return n;
    }

    std::string bytes;
    size_t position = 0;
    // npos switches the failure off; the test in read relies on that before it adds anything.
    size_t failAt = npos;
    std::vector<size_t> reads;
};

// A source that delivers at most piece bytes per readSome and can say it has nothing ready; read
// blocks for everything as it should. It counts its waits.
class PieceSource final : public Nq::streamIn {
public:
    PieceSource(std::string content, size_t pieceSize) : bytes(std::move(content)), piece(pieceSize) {}

    // Ignores piece, ready and afterPiece: only readSome is cut short, so a test can tell which of
    // the two a function calls by the size of what arrives.
    size_t read(void* buffer, size_t length) override { return take(buffer, length); }
    size_t readSome(void* buffer, size_t length) override
    {
        // A source that is not ready returns 0, the same value as at its end. Only canRead tells
        // the two apart.
        if (!ready)
            return 0;
        const size_t n = take(buffer, std::min(length, piece));
        // Runs once the bytes are copied and the position has moved, so a test can raise an abort
        // exactly between two pieces.
        if (afterPiece)
            afterPiece();
        return n;
    }
    // Only counts and returns at once, even while ready is false, so no test can hang here.
    void waitRead() override { ++waits; }
    bool canRead() override { return ready; }

    std::string bytes;
    size_t piece;
    size_t position = 0;
    bool ready = true;
    int waits = 0;
    std::function<void()> afterPiece;

private:
    size_t take(void* buffer, size_t length)
    {
        const size_t n = std::min(length, bytes.size() - position);
        std::memcpy(buffer, bytes.data() + position, n);
        position += n;
        return n;
    }
};

// A sink that keeps what it gets; writeSome takes at most some bytes (all when 0).
class StringSink final : public Nq::streamOut {
public:
    explicit StringSink(size_t someSize = 0) : some(someSize) {}

    void write(const void* buffer, size_t length) override
    {
        writes.push_back(length);
        bytes.append(static_cast<const char*>(buffer), length);
    }
    size_t writeSome(const void* buffer, size_t length) override
    {
        // The interface's default ends up in write, so these calls also appear in writes. With a
        // nonzero some they are added to bytes only, and writes stays as it was.
        if (some == 0)
            return streamOut::writeSome(buffer, length);
        const size_t n = std::min(length, some);
        bytes.append(static_cast<const char*>(buffer), n);
        return n;
    }
    void waitWrite() override { ++waits; }

    std::string bytes;
    size_t some;
    std::vector<size_t> writes;
    int waits = 0;
};

// A sink that takes nothing.
class StuckSink final : public Nq::streamOut {
public:
    // Throws a different type than the tests of a stuck sink expect, so a function that falls back
    // from writeSome to write is noticed.
    void write(const void*, size_t) override { throw Nq::network_error("write"); }
    size_t writeSome(const void*, size_t) override { return 0; }
};

// Passes only for invalid_input with exactly the default message. An exception of another type is
// not caught here and leaves the test through the framework, which reports it as a failure.
template <class Call>
void expectInvalidInput(Call call, const std::string& what = "")
{
    try {
        call();
        ADD_FAILURE() << what << ": nothing thrown";
    } catch (const Nq::invalid_input& e) {
        EXPECT_STREQ(e.what(), "invalid input") << what;
    }
}

// ---- Defaults of the interfaces ----

TEST(StreamDefaults, ReadExactAndSkip)
{
    ReadOnlySource six("abcdef");
    char buffer[10];
    expectInvalidInput([&] { six.readExact(buffer, 10); });
    ReadOnlySource again("abcdef");
    EXPECT_EQ(again.read(buffer, 10), 6u);

    // Skip reads pieces of 256 into scratch and stops after a short one.
    ReadOnlySource source(std::string(300, 'x'));
    // The first piece of 256 is full, the second gets the remaining 44 and is short, so the total
    // is 300 and no third read is made.
    EXPECT_EQ(source.skip(1000), 300u);
    EXPECT_EQ(source.reads, (std::vector<size_t>{256, 256}));

    ReadOnlySource exact(std::string(600, 'x'));
    exact.skipExact(600);
    // 600 is 256 + 256 + 88: the last request is cut to what is left, so an exact skip takes
    // nothing beyond its count.
    EXPECT_EQ(exact.reads, (std::vector<size_t>{256, 256, 88}));
    ReadOnlySource shortSkip("abc");
    expectInvalidInput([&] { shortSkip.skipExact(4); });
    EXPECT_EQ(ReadOnlySource("abc").skip(0), 0u);
}

TEST(StreamDefaults, SomeOperationsGoThroughRead)
{
    ReadOnlySource source("abcdefgh");
    char buffer[8];
    EXPECT_EQ(source.readSome(buffer, 3), 3u);
    EXPECT_EQ(source.readSomeWait(buffer + 3, 3), 3u);
    // Six of the eight bytes are gone after the two reads above, so two remain to be skipped.
    EXPECT_EQ(source.skipSome(100), 2u);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    // The source is at its end here. The default still answers true, so that a reader goes on to
    // read and meets the end by getting 0.
    EXPECT_TRUE(source.canRead());
    source.waitRead();

    // skipSome reads through readSome: a piece that comes back short ends it.
    PieceSource pieces(std::string(1000, 'x'), 100);
    // The first 100 bytes are less than the scratch piece that was asked for, which ends the skip
    // although 900 bytes remain.
    EXPECT_EQ(pieces.skipSome(1000), 100u);
    // readSomeWait is waitRead, then readSome.
    EXPECT_EQ(pieces.readSomeWait(buffer, 8), 8u);
    // skipSome above has not waited; the single wait comes from readSomeWait.
    EXPECT_EQ(pieces.waits, 1);
}

TEST(StreamDefaults, WriteSideAndProperties)
{
    StringSink sink;
    // The qualified name bypasses StringSink's override and runs the interface's own version,
    // which can reach bytes only through write. The same holds for waitWrite below.
    EXPECT_EQ(sink.streamOut::writeSome("abc", 3), 3u);
    EXPECT_TRUE(sink.canWrite());
    sink.streamOut::waitWrite();
    EXPECT_EQ(sink.bytes, "abc");

    // The default answers false and must leave the caller's string as it was, so a value set
    // beforehand can act as a fallback.
    Nq::fileInMemRef file("x", 1);
    std::string value = "untouched";
    EXPECT_FALSE(file.queryProperty(value, "Content-Type"));
    EXPECT_EQ(value, "untouched");
}

TEST(StreamDefaults, ErrorsOfTheSourcePassThrough)
{
    ReadOnlySource source(std::string(1000, 'x'));
    // Each call below runs into this point with its own read size: 600 at once for readExact, the
    // second 256 for skip and the first 1024 for readAll. The position is put back in between
    // because skip moves it by 256 before it fails.
    source.failAt = 500;
    char buffer[600];
    EXPECT_THROW(source.readExact(buffer, 600), Nq::network_error);
    source.position = 0;
    EXPECT_THROW(source.skip(1000), Nq::network_error);
    source.position = 0;
    EXPECT_THROW(Nq::readAll(source, 10000), Nq::network_error);
    // What was stored before the failure stays.
    source.position = 0;
    std::string line;
    // The source is now 501 bytes long with the failure at 500. The read that ends at byte 500
    // still passes and the next one throws, so the line holds 499 y and one z. That result is
    // possible only if readLine takes its bytes one at a time.
    source.bytes = std::string(499, 'y') + "zz";
    EXPECT_THROW(Nq::readLine(source, line, 10000), Nq::network_error);
    EXPECT_EQ(line, std::string(499, 'y') + "z");
}

// ---- Numbers ----

TEST(FixedWidth, BothByteOrders)
{
    // Every byte differs, so a swapped or skipped byte changes the number: the first two read as
    // 0x0201 with the low byte first and as 0x0102 with the high byte first.
    const std::string bytes = "\x01\x02\x03\x04\x05\x06\x07\x08";
    struct Case {
        const char* name;
        std::function<uint64_t(Nq::streamIn&)> reader;
        size_t width;
        uint64_t value;
    } cases[] = {
        {"U8", [](Nq::streamIn& s) { return Nq::readU8(s); }, 1, 0x01},
        {"U16LE", [](Nq::streamIn& s) { return Nq::readU16LE(s); }, 2, 0x0201},
        {"U32LE", [](Nq::streamIn& s) { return Nq::readU32LE(s); }, 4, 0x04030201},
        {"U64LE", [](Nq::streamIn& s) { return Nq::readU64LE(s); }, 8, 0x0807060504030201},
        {"U16BE", [](Nq::streamIn& s) { return Nq::readU16BE(s); }, 2, 0x0102},
        {"U32BE", [](Nq::streamIn& s) { return Nq::readU32BE(s); }, 4, 0x01020304},
        {"U64BE", [](Nq::streamIn& s) { return Nq::readU64BE(s); }, 8, 0x0102030405060708},
    };
    for (const Case& c : cases) {
        ReadOnlySource source(bytes);
        EXPECT_EQ(c.reader(source), c.value) << c.name;
        // A wider read would take bytes that belong to whatever follows the number in the stream.
        EXPECT_EQ(source.reads, std::vector<size_t>{c.width}) << c.name << ": one readExact of its width";
        // One byte fewer than the width; for U8 this is an empty source.
        ReadOnlySource cut(bytes.substr(0, c.width - 1));
        expectInvalidInput([&] { c.reader(cut); }, c.name);
    }
}

TEST(FixedWidth, Writers)
{
    StringSink sink;
    Nq::writeU32LE(sink, uint32_t(0x04030201));
    Nq::writeU32BE(sink, uint32_t(0x01020304));
    // The largest value the size_t form can store in four bytes.
    Nq::writeU32LE(sink, size_t(0xFFFFFFFF));
    Nq::writeU32BE(sink, size_t(7));
    // The length is given because the expected bytes contain NULs, at which a plain literal would
    // end.
    EXPECT_EQ(sink.bytes, std::string("\x01\x02\x03\x04\x01\x02\x03\x04\xFF\xFF\xFF\xFF\0\0\0\x07", 16));
    EXPECT_EQ(sink.writes, (std::vector<size_t>{4, 4, 4, 4}));

    // One past the largest value. The range check has to come before the write, since a truncated
    // value would be stored as 0.
    expectInvalidInput([&] { Nq::writeU32LE(sink, size_t(0x100000000)); });
    expectInvalidInput([&] { Nq::writeU32BE(sink, size_t(-1)); });
    EXPECT_EQ(sink.bytes.size(), 16u) << "nothing written for a value beyond 32 bits";
}

TEST(ReadExactBytes, CountsAndShortSources)
{
    ReadOnlySource source("abcdef");
    EXPECT_TRUE(Nq::readExactBytes(source, 0).empty());
    // Looked at before the next call, because reads collects over the whole life of the source.
    EXPECT_TRUE(source.reads.empty()) << "nothing is read for 0 bytes";
    EXPECT_EQ(Nq::readExactBytes(source, 4), (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
    // Four of the six bytes are taken, so three cannot be had any more.
    expectInvalidInput([&] { Nq::readExactBytes(source, 3); });
}

// ---- Lines ----

struct LineCase {
    const char* name;
    std::string input;
    // Counts the characters kept in the line. CR and LF do not count, so 4096 characters followed
    // by two CRs and the LF still fit a limit of 4096.
    size_t maxLength;
    std::vector<std::string> lines;  // lines ended by LF
    std::string rest;                // the unterminated end
    bool tooLong;                    // the line after `lines` throws
};

// The cases run under the suite name Streams/Lines, apart from the plain TEST of the same name
// further down.
class Lines : public ::testing::TestWithParam<LineCase> {};

TEST_P(Lines, ReadLine)
{
    const LineCase& c = GetParam();
    ReadOnlySource source(c.input);
    // Old content shows whether readLine replaces the string or appends to it.
    std::string line = "old";
    for (const std::string& expected : c.lines) {
        ASSERT_TRUE(Nq::readLine(source, line, c.maxLength));
        EXPECT_EQ(line, expected);
    }
    if (c.tooLong) {
        // The result of the throwing call is not checked, and the test ends here because the
        // stream then stands somewhere inside the long line.
        expectInvalidInput([&] { Nq::readLine(source, line, c.maxLength); });
        return;
    }
    // False means that the source ended before an LF; the characters found until then are still in
    // line, so a caller that stops on false without looking at it loses the last line.
    EXPECT_FALSE(Nq::readLine(source, line, c.maxLength));
    EXPECT_EQ(line, c.rest);
    // Another call at the end returns false again and clears the line, which tells a real end from
    // an unterminated last line.
    EXPECT_FALSE(Nq::readLine(source, line, c.maxLength));
    EXPECT_EQ(line, "");
}

// CR is dropped wherever it stands, so "a\rb" becomes "ab". The limit starts anew with each line:
// with limit 3, "abc" passes and "abcd" throws. Limit 0 still accepts an empty line and throws at
// the first character.
INSTANTIATE_TEST_SUITE_P(
    Streams, Lines,
    ::testing::Values(LineCase{"CrLf", "ab\r\ncd", 100, {"ab"}, "cd", false},
                      LineCase{"CrInside", "a\rb\n", 100, {"ab"}, "", false},
                      LineCase{"CrEverywhere", "\r\r\n\ra\r\rb\r", 100, {""}, "ab", false},
                      LineCase{"EmptyLines", "\n\n\nx", 100, {"", "", ""}, "x", false},
                      LineCase{"Empty", "", 100, {}, "", false},
                      LineCase{"AtLimit", std::string(4096, 'x') + "\n", 4096, {std::string(4096, 'x')}, "", false},
                      LineCase{"AtLimitWithCr", std::string(4096, 'x') + "\r\r\n", 4096, {std::string(4096, 'x')},
                               "", false},
                      LineCase{"UnterminatedAtLimit", "ab\n" + std::string(10, 'y'), 10, {"ab"},
                               std::string(10, 'y'), false},
                      LineCase{"PastLimit", std::string(4097, 'x') + "\n", 4096, {}, "", true},
                      LineCase{"SecondPastLimit", "abc\nabcd\n", 3, {"abc"}, "", true},
                      LineCase{"ZeroLimit", "\nx\n", 0, {""}, "", true}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// Where readLine would return false and leave "two" in the string, the exact form throws, since
// the line has no LF.
TEST(Lines, ReadLineExact)
{
    ReadOnlySource source("one\ntwo");
    EXPECT_EQ(Nq::readLineExact(source, 10), "one");
    expectInvalidInput([&] { Nq::readLineExact(source, 10); });
}

// ---- Whole contents ----

struct ReadAllCase {
    size_t sourceSize;
    size_t limit;
    // Larger or smaller than the result, so that old elements left behind or counted as content
    // show up.
    size_t presized;  // size of the vector handed in
};

class ReadAll : public ::testing::TestWithParam<ReadAllCase> {};

TEST_P(ReadAll, StopsAtTheEndOrTheLimitAndNeverReadsPastIt)
{
    const ReadAllCase& c = GetParam();
    const std::string content = patternBytes(c.sourceSize);
    const size_t expected = std::min(c.sourceSize, c.limit);

    ReadOnlySource source(content);
    // The filler differs from the zeros of a fresh vector, so leftover elements can be recognised.
    std::vector<uint8_t> bytes(c.presized, 0xAB);
    Nq::readAll(source, bytes, c.limit);
    ASSERT_EQ(bytes.size(), expected);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content.substr(0, expected));
    // The bytes after the limit have to stay in the source, for the next reader of the same
    // stream.
    EXPECT_EQ(source.position, expected) << "read past the limit";
    // For limit 0 this expects a single read of length 0: reads must not be empty, or front would
    // have nothing to return.
    EXPECT_EQ(source.reads.front(), std::min<size_t>(c.limit, 1024)) << "first piece";
    // Read i may ask for at most 1024 << i when the first read was 1024. The memory used thus
    // follows the data that really arrives, not the limit, which can be far larger.
    for (size_t i = 1; i < source.reads.size(); ++i)
        EXPECT_LE(source.reads[i], source.reads[0] << i) << "pieces double";

    ReadOnlySource text(content);
    // Stripping is on, so the comparison holds only while the pattern does not begin with the
    // bytes of a byte order mark. A new seed in patternBytes would have to keep that true.
    const std::string got = Nq::readText(text, uint32_t(c.limit), true);
    EXPECT_EQ(got, content.substr(0, expected));
    EXPECT_EQ(text.position, expected);
}

// Sizes just below, at and just above 1024 test the first piece, and a limit equal to the size
// tests that the end and the limit may fall together.
INSTANTIATE_TEST_SUITE_P(Streams, ReadAll,
                         ::testing::Values(ReadAllCase{3000, 5000, 0}, ReadAllCase{10000, 5000, 0},
                                           ReadAllCase{0, 100, 0}, ReadAllCase{100, 0, 0},
                                           ReadAllCase{1023, 1024, 0}, ReadAllCase{1024, 1024, 0},
                                           ReadAllCase{1025, 1024, 0}, ReadAllCase{1024, 1025, 0},
                                           ReadAllCase{2048, 4096, 0}, ReadAllCase{5000, 5000, 0},
                                           ReadAllCase{10000, 500, 100000}, ReadAllCase{10000, 2000, 4096},
                                           ReadAllCase{10000, 20000, 5000}, ReadAllCase{10, 10000, 3}));

TEST(ReadAll, PiecesOfTheGrowth)
{
    // 3000 bytes, limit 5000: 1024, then up to 2048 and 4096.
    ReadOnlySource small(patternBytes(3000));
    EXPECT_EQ(Nq::readAll(small, 5000).size(), 3000u);
    // Each request is the difference between the old and the new buffer size: 1024, 2048 - 1024,
    // 4096 - 2048. The last one gets 952 bytes and, being short, ends the loop.
    EXPECT_EQ(small.reads, (std::vector<size_t>{1024, 1024, 2048}));
    // 10000 bytes, limit 5000: the last step is capped at the limit.
    ReadOnlySource big(patternBytes(10000));
    EXPECT_EQ(Nq::readAll(big, 5000).size(), 5000u);
    // The fourth request is 5000 - 4096 = 904. It fills the buffer to the limit, and no further
    // read follows to look for the end.
    EXPECT_EQ(big.reads, (std::vector<size_t>{1024, 1024, 2048, 904}));
}

TEST(ReadText, ByteOrderMarkStrippedOnce)
{
    const std::string bom = "\xEF\xBB\xBF";
    // A stripped mark does not use up the limit: with limit 1024, 1024 letters are kept, while an
    // unstripped mark leaves room for 1021. With limit 2 the three bytes of the mark do not fit,
    // so the two that do are returned as ordinary text. A cut mark or one in the middle also
    // stays.
    struct Case {
        std::string input;
        uint32_t limit;
        bool strip;
        std::string expected;
    } cases[] = {
        {bom + "hi", 100, true, "hi"},
        {bom + "hi", 100, false, bom + "hi"},
        {bom + bom + "x", 100, true, bom + "x"},
        {bom, 100, true, ""},
        {"\xEF\xBB", 100, true, "\xEF\xBB"},
        {"x" + bom, 100, true, "x" + bom},
        // The limit caps the text that is kept.
        {bom + std::string(2000, 'a'), 1024, true, std::string(1024, 'a')},
        {bom + std::string(2000, 'a'), 1024, false, bom + std::string(1021, 'a')},
        {bom + "abc", 2, true, "\xEF\xBB"},
    };
    for (const Case& c : cases) {
        ReadOnlySource source(c.input);
        EXPECT_EQ(Nq::readText(source, c.limit, c.strip), c.expected) << c.input.size() << " " << c.limit;
    }
}

// A file whose position and size are whatever the test says; a read it did not expect fails the test.
class ScriptedFile final : public Nq::fileIn {
public:
    // The size is passed separately from the content, so that a test can have the file claim more
    // bytes than it holds.
    ScriptedFile(std::string content, uint64_t filePosition, uint64_t fileSize)
        : bytes(std::move(content)), position(filePosition), size(fileSize)
    {
    }

    size_t read(void* buffer, size_t length) override
    {
        reads.push_back(length);
        // A position past the content is brought back to its end, so the subtraction below gives 0
        // instead of wrapping.
        const size_t from = size_t(std::min<uint64_t>(position, bytes.size()));
        const size_t n = std::min(length, bytes.size() - from);
        std::memcpy(buffer, bytes.data() + from, n);
        position += n;
        return n;
    }
    bool canSeek() override { return true; }
    void seek(uint64_t p) override { position = p; }
    uint64_t getPosition() override
    {
        // Stands for a file that knows neither its position nor its size; both queries throw
        // together, as readAllFromPosition may ask for either first.
        if (unknownSize)
            Nq::throwDefault<Nq::invalid_input>();
        return position;
    }
    uint64_t getSize() override
    {
        if (unknownSize)
            Nq::throwDefault<Nq::invalid_input>();
        return size;
    }

    std::string bytes;
    uint64_t position;
    uint64_t size;
    bool unknownSize = false;
    std::vector<size_t> reads;
};

TEST(ReadAllFromPosition, SizesOnceFromTheRest)
{
    const std::string content = "0123456789";
    struct Case {
        // The result has min(limit, size - position) bytes: at position 3 of 10 that is 7 for
        // limit 100 and 4 for limit 4. Position 15 lies past the size, where the unsigned
        // difference would wrap to a huge number, so it must count as 0.
        uint64_t position;
        size_t limit;
        std::string expected;
    } cases[] = {
        {0, 100, content}, {3, 100, "3456789"}, {3, 4, "3456"}, {10, 100, ""},
        // Cut below the position: nothing to read, nothing asked of the file.
        {15, 100, ""}, {3, 0, ""},
    };
    for (const Case& c : cases) {
        ScriptedFile file(content, c.position, content.size());
        std::vector<uint8_t> bytes(50, 0xAB);
        Nq::readAllFromPosition(file, bytes, c.limit);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.expected) << c.position << " " << c.limit;
        // The vector is sized once from the rest and filled by one read. An empty rest must not
        // reach the file at all.
        EXPECT_EQ(file.reads.size(), c.expected.empty() ? 0u : 1u) << "one readExact";
    }

    // readWholeFile seeks to the start first.
    ScriptedFile file(content, 7, content.size());
    const std::vector<uint8_t> whole = Nq::readWholeFile(file, 100);
    EXPECT_EQ(std::string(whole.begin(), whole.end()), content);
}

TEST(ReadAllFromPosition, FileEndingBeforeItsSizeThrows)
{
    // The file claims 10 bytes and has 4. The read asks for all 10, and the short result is an
    // error rather than a shorter vector.
    ScriptedFile file("0123", 0, 10);
    expectInvalidInput([&] { Nq::readAllFromPosition(file, 100); });
}

TEST(ReadAllFromPosition, WithoutASizeReadsToTheEnd)
{
    ScriptedFile file(patternBytes(3000), 0, 0);
    // Both queries now throw. The caller must not see that: the read falls back to growing pieces,
    // which the first request of 1024 shows.
    file.unknownSize = true;
    EXPECT_EQ(Nq::readAllFromPosition(file, 2000).size(), 2000u);
    EXPECT_EQ(file.reads.front(), 1024u) << "read as readAll";
    // The first call stopped at 2000, so the position is put back to let the second one reach the
    // real end at 3000.
    file.position = 0;
    EXPECT_EQ(Nq::readAllFromPosition(file, 100000).size(), 3000u);
}

// ---- Strings and maps ----

TEST(CStrings, LimitAndEnd)
{
    std::string text = "old";
    // Three texts: "abc", an empty one and "abcd". The limit of 3 does not count the NUL, so the
    // first just fits and the last one throws.
    ReadOnlySource source(std::string("abc\0\0abcd\0", 10));
    Nq::readCString(source, text, 3);
    EXPECT_EQ(text, "abc");
    Nq::readCString(source, text, 3);
    EXPECT_EQ(text, "");
    expectInvalidInput([&] { Nq::readCString(source, text, 3); }, "past the limit");

    ReadOnlySource unterminated("abc");
    // The end of the source does not stand in for the NUL, even though the limit is far away.
    expectInvalidInput([&] { Nq::readCString(unterminated, text, 100); }, "no NUL");
}

TEST(SizedStrings, RoundTripAndLimits)
{
    StringSink sink;
    Nq::writeSizedString(sink, "hello");
    Nq::writeSizedString(sink, "");
    // The length goes first as four bytes, lowest byte first: 4 + 5 for "hello" and 4 for the
    // empty text make 13.
    EXPECT_EQ(sink.bytes, std::string("\x05\0\0\0hello\0\0\0\0", 13));
    EXPECT_EQ(sink.writes, (std::vector<size_t>{4, 5, 4})) << "no write of an empty text";

    ReadOnlySource source(sink.bytes);
    std::string text = "old";
    Nq::readSizedString(source, text, 5);
    EXPECT_EQ(text, "hello");
    // Limit 0 is enough for an empty text, and the old content is replaced.
    Nq::readSizedString(source, text, 0);
    EXPECT_EQ(text, "");

    // A length field beyond the limit throws before any text is read.
    ReadOnlySource tooLong(std::string("\x64\0\0\0", 4) + std::string(100, 'x'));
    expectInvalidInput([&] { Nq::readSizedString(tooLong, text, 99); });
    // Only the length field was taken: 0x64 is 100, one more than the limit of 99. The check has
    // to come before the string is resized, as the length is whatever the stream says.
    EXPECT_EQ(tooLong.position, 4u);
    // Even a length near 4 GiB allocates nothing.
    ReadOnlySource huge("\xFF\xFF\xFF\xFF");
    expectInvalidInput([&] { Nq::readSizedString(huge, text, 1000); });

    // The length says 5 and four characters follow, so the exact read of the text fails.
    ReadOnlySource cut(std::string("\x05\0\0\0hell", 8));
    expectInvalidInput([&] { Nq::readSizedString(cut, text, 100); }, "text cut");
    ReadOnlySource cutLength(std::string("\x05\0", 2));
    expectInvalidInput([&] { Nq::readSizedString(cutLength, text, 100); }, "length cut");
}

TEST(StringMaps, WrittenInKeyOrderAndReadBack)
{
    StringSink sink;
    Nq::writeStringMap(sink, {{"b", "2"}, {"a", "1"}, {"", "x"}});
    // An empty key marks the end of the map, so the entry with the key "" cannot be stored and is
    // left out. The literals are split after each \0 because "\01" in one literal would be a
    // single octal escape.
    EXPECT_EQ(sink.bytes, std::string("a\0" "1\0" "b\0" "2\0" "\0", 9));
    ReadOnlySource source(sink.bytes);
    EXPECT_EQ(Nq::readStringMap(source), (Nq::stringMap{{"a", "1"}, {"b", "2"}}));

    StringSink empty;
    Nq::writeStringMap(empty, {});
    EXPECT_EQ(empty.bytes, std::string(1, '\0'));

    // Empty values, bytes from 0x80 up, and a key that comes twice keeping its later value.
    ReadOnlySource twice(std::string("k\0" "1\0" "e\0" "\0" "k\0" "2\0" "\xC3\xA9\0" "v\0" "\0" "rest", 21));
    EXPECT_EQ(Nq::readStringMap(twice), (Nq::stringMap{{"k", "2"}, {"e", ""}, {"\xC3\xA9", "v"}}));
    EXPECT_EQ(twice.position, 17u) << "stops at the empty key";
}

TEST(StringMaps, NulInsideAnEntryIsRefusedBeforeAnythingIsWritten)
{
    // In the second map the value would read back as "2" followed by a new entry k with the value
    // v. In the third the key is empty, so the entry would not be stored at all, yet its value is
    // still checked.
    const Nq::stringMap maps[] = {
        {{"a", "1"}, {std::string("b\0c", 3), "2"}},
        {{"a", "1"}, {"b", std::string("2\0k\0v", 5)}},
        {{"", std::string("\0", 1)}},
    };
    for (const Nq::stringMap& map : maps) {
        StringSink sink;
        expectInvalidInput([&] { Nq::writeStringMap(sink, map); });
        // In the first two maps the entry "a" is valid and comes first in order, so checking each
        // entry just before writing it would leave "a" in the sink.
        EXPECT_TRUE(sink.bytes.empty());
    }
}

TEST(StringMaps, CutAndOverLongInput)
{
    // After the one complete entry the reader looks for the next key and meets the end of the
    // source, which does not count as the end of the map.
    ReadOnlySource noEnd(std::string("a\0" "1\0", 4));
    expectInvalidInput([&] { Nq::readStringMap(noEnd); }, "no final NUL");
    ReadOnlySource noValue(std::string("a\0" "1", 3));
    expectInvalidInput([&] { Nq::readStringMap(noValue); }, "value cut");

    // Keys and values may hold 16 MiB, not a byte more.
    const size_t limit = 0x1000000;
    std::string atLimit(limit, 'k');
    // The NUL of the long key, the value "v" with its NUL, and the empty key that ends the map.
    atLimit += std::string("\0" "v\0" "\0", 4);
    Nq::fileInMemRef big(atLimit.data(), atLimit.size());
    EXPECT_EQ(Nq::readStringMap(big).begin()->first.size(), limit);
    std::string pastLimit(limit, 'v');
    // The value has 0x1000001 bytes, one more than allowed; everything around it is well formed,
    // so the length alone causes the failure.
    pastLimit = std::string("k\0", 2) + pastLimit + "v" + std::string("\0\0", 2);
    Nq::fileInMemRef tooBig(pastLimit.data(), pastLimit.size());
    expectInvalidInput([&] { Nq::readStringMap(tooBig); }, "value past 16 MiB");
}

// ---- Copies ----

// Parses the chunked coding back; the lengths of the chunks go to sizes.
std::string unchunk(const std::string& coded, std::vector<size_t>& sizes)
{
    Nq::streamInMemRef in(coded.data(), coded.size());
    std::string body;
    for (;;) {
        const std::string line = Nq::readLineExact(in, 100);
        // readLineExact drops the CR, so it has to be looked up in the raw text. The position
        // stands just after the LF, which makes the CR the byte two before it.
        EXPECT_EQ(coded[in.position - 2], '\r');
        const size_t size = size_t(std::strtoull(line.c_str(), nullptr, 16));
        // Turning the number back into text and comparing rejects forms that strtoull would
        // accept, such as "0E20" for "e20".
        EXPECT_EQ(Nq::toHex(size), line) << "lower case, no leading zeros";
        sizes.push_back(size);
        std::string chunk(size, '\0');
        if (size)
            in.readExact(&chunk[0], size);
        body += chunk;
        char crlf[2];
        // The line end after the chunk is not part of its size and is read separately. The chunk
        // of size 0 has one as well, which is why the loop ends only after this check.
        in.readExact(crlf, 2);
        EXPECT_EQ(std::string(crlf, 2), "\r\n");
        if (size == 0)
            break;
    }
    EXPECT_EQ(in.position, coded.size()) << "nothing after the last chunk";
    return body;
}

TEST(CopyChunked, FullPieces)
{
    const std::string content = patternBytes(20000);
    ReadOnlySource source(content);
    StringSink sink;
    Nq::copyChunked(source, sink);
    // 20000 bytes are one full piece of 16384, 0x4000, and a rest of 3616, 0xe20. The chunk of
    // size 0 closes the body.
    EXPECT_EQ(sink.bytes, "4000\r\n" + content.substr(0, 16384) + "\r\ne20\r\n" + content.substr(16384) +
                              "\r\n0\r\n\r\n");
}

TEST(CopyChunked, ShortPiecesParseBack)
{
    const std::string content = patternBytes(1000, 3);
    PieceSource source(content, 300);
    StringSink sink;
    Nq::copyChunked(source, sink);
    std::vector<size_t> sizes;
    EXPECT_EQ(unchunk(sink.bytes, sizes), content);
    // Each piece the source delivers becomes a chunk of its own and is not gathered into a larger
    // one: three of 300, the last 100, then the closing 0.
    EXPECT_EQ(sizes, (std::vector<size_t>{300, 300, 300, 100, 0}));
    // One wait before each of the four pieces and one before the read that finds the end.
    EXPECT_EQ(source.waits, 5);

    ReadOnlySource empty("");
    StringSink last;
    Nq::copyChunked(empty, last);
    EXPECT_EQ(last.bytes, "0\r\n\r\n");
}

TEST(CopyStream, Limits)
{
    const std::string content = patternBytes(10000);
    // The smallest of limit, buffer and piece decides each step: limit 1000 with a buffer of 300
    // copies 300, 300, 300 and 100. A buffer of 0 bytes copies nothing and must not loop forever.
    struct Case {
        uint64_t limit;
        size_t bufferSize;
        size_t piece;  // the source's readSome size
        size_t expected;
    } cases[] = {
        {npos, 4096, 100000, 10000}, {npos, 300, 100000, 10000}, {1000, 300, 100000, 1000},
        {1000, 4096, 77, 1000},      {0, 4096, 100000, 0},       {10000, 4096, 100000, 10000},
        {20000, 1, 100000, 10000},   {npos, 0, 100000, 0},
    };
    for (const Case& c : cases) {
        PieceSource source(content, c.piece);
        StringSink sink;
        EXPECT_EQ(Nq::copyStream(source, sink, c.limit, c.bufferSize), c.expected) << c.limit << " " << c.bufferSize;
        EXPECT_EQ(sink.bytes, content.substr(0, c.expected));
        // The last request has to be cut to what the limit leaves. Reading a full buffer and
        // writing only part of it would lose bytes of the source.
        EXPECT_EQ(source.position, c.expected) << "read past the limit";
        for (size_t w : sink.writes)
            EXPECT_LE(w, std::min(c.bufferSize, c.piece));
    }

    ReadOnlySource failing(content);
    // The first piece ends at 4096 and is written. The second would end at 8192, past 5000, so it
    // throws, and the sink keeps exactly the first piece.
    failing.failAt = 5000;
    StringSink sink;
    EXPECT_THROW(Nq::copyStream(failing, sink, npos, 4096), Nq::network_error);
    EXPECT_EQ(sink.bytes, content.substr(0, 4096));
}

TEST(ReadLoop, AssemblesPieces)
{
    const std::string content = patternBytes(1000);
    PieceSource source(content, 64);
    std::string buffer(2000, '\0');
    // 700 bytes take ten pieces of 64 and one of 60, so a short piece does not end the loop; only
    // a piece of 0 bytes does, as in the next call, which gets 300 of 1300.
    EXPECT_EQ(Nq::readLoop(source, &buffer[0], 700), 700u);
    EXPECT_EQ(Nq::readLoop(source, &buffer[700], 1300), 300u);
    EXPECT_EQ(buffer.substr(0, 1000), content);
    const int waits = source.waits;
    EXPECT_EQ(Nq::readLoop(source, &buffer[0], 0), 0u);
    EXPECT_EQ(source.waits, waits) << "nothing asked for 0 bytes";
}

TEST(Cancellation, ReadLoopAndCopyChunkedCheckBeforeEveryPiece)
{
    const std::string content = patternBytes(1000);
    Nq::aborter stop;
    // The scope lasts for the whole test, so every call below runs under this aborter. Each block
    // resets the signal, or the next call would throw before its first piece.
    Nq::aborterScope scope(stop);
    {
        PieceSource source(content, 100);
        int pieces = 0;
        source.afterPiece = [&] {
            // Raised while the second piece is being delivered. That piece still counts, which
            // gives 2 * 100 = 200 bytes before the throw.
            if (++pieces == 2)
                stop.signal();
        };
        std::string buffer(1000, '\0');
        EXPECT_THROW(Nq::readLoop(source, &buffer[0], 1000), Nq::user_abort);
        EXPECT_EQ(source.position, 200u) << "stopped before the third piece";
        EXPECT_EQ(buffer.substr(0, 200), content.substr(0, 200)) << "what was read stays";
        stop.reset();
    }
    {
        PieceSource source(content, 300);
        source.afterPiece = [&] { stop.signal(); };
        StringSink sink;
        EXPECT_THROW(Nq::copyChunked(source, sink), Nq::user_abort);
        // The signal comes while the first piece is in hand. Its chunk is written whole, 300 being
        // 0x12c, and the closing chunk of size 0 is absent, so a receiver can tell that the body
        // was cut.
        EXPECT_EQ(sink.bytes, "12c\r\n" + content.substr(0, 300) + "\r\n");
        stop.reset();
    }
    // Signalled before the call: nothing is read.
    stop.signal();
    PieceSource untouched(content, 100);
    std::string buffer(10, '\0');
    EXPECT_THROW(Nq::readLoop(untouched, &buffer[0], 10), Nq::user_abort);
    StringSink sink;
    EXPECT_THROW(Nq::copyChunked(untouched, sink), Nq::user_abort);
    EXPECT_EQ(untouched.position, 0u);
    EXPECT_TRUE(sink.bytes.empty());
    stop.reset();
}

TEST(WriteFully, PiecesAndAStuckSink)
{
    StringSink sink(3);
    Nq::writeFully(sink, "abcdefgh", 8);
    EXPECT_EQ(sink.bytes, "abcdefgh");
    // Eight bytes at three per call go out as 3, 3 and 2, with one wait for each.
    EXPECT_EQ(sink.waits, 3);

    StuckSink stuck;
    try {
        // A writeSome that takes 0 bytes after the wait ends in an error; trying again would never
        // finish with a sink like this.
        Nq::writeFully(stuck, "a", 1);
        ADD_FAILURE() << "nothing thrown";
    } catch (const Nq::file_access_error& e) {
        EXPECT_STREQ(e.what(), "file access error");
    }
    // Returns normally, because with nothing to write the sink is not asked.
    Nq::writeFully(stuck, "", 0);
}

TEST(Bits, SetAndWrite)
{
    uint8_t byte = 0;
    // Bit 0 is the highest bit of the first byte. The three bits 101 go to bits 4, 5 and 6, worth
    // 8, 4 and 2, which gives 0x0A.
    Nq::writeBits(&byte, 4, 0b101, 3);
    EXPECT_EQ(byte, 0x0A);
    Nq::setBit(&byte, 4, false);
    Nq::setBit(&byte, 0, true);
    // Clearing bit 4 takes away 0x08 and leaves 0x02; setting bit 0 adds 0x80.
    EXPECT_EQ(byte, 0x82);

    // 64 bits from bit 3 on, neighbours untouched.
    uint8_t bytes[10];
    std::memset(bytes, 0xFF, sizeof bytes);
    Nq::writeBits(bytes, 3, 0x0123456789ABCDEF, 64);
    // The first byte keeps its three high ones and takes the top five bits of 0x01, all zero:
    // 0xE0. The second takes the last three bits of 0x01 and the first five of 0x23: 001 00100, or
    // 0x24. The value ends after three bits of the ninth byte.
    const uint8_t expected[10] = {0xE0, 0x24, 0x68, 0xAC, 0xF1, 0x35, 0x79, 0xBD, 0xFF, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 10), std::vector<uint8_t>(expected, expected + 10));
}

// ---- Memory views ----

TEST(MemoryViews, ReadSkipAndSeek)
{
    const GuardedCopy bytes(std::string("0123456789"));
    Nq::streamInMemRef view(bytes.data(), bytes.size());
    Nq::fileInMemRef file(bytes.data(), bytes.size());
    char buffer[20];
    // Both views have to behave alike when used through the interface. A read that crosses the end
    // returns what is left, and further calls return 0 instead of throwing.
    for (Nq::streamIn* s : {static_cast<Nq::streamIn*>(&view), static_cast<Nq::streamIn*>(&file)}) {
        EXPECT_EQ(s->read(buffer, 8), 8u);
        EXPECT_EQ(s->read(buffer, 5), 2u);
        EXPECT_EQ(std::string(buffer, 2), "89");
        EXPECT_EQ(s->read(buffer, 5), 0u);
        EXPECT_EQ(s->skip(5), 0u);
    }
    view.position = 8;
    EXPECT_EQ(view.skip(5), 2u);
    EXPECT_EQ(view.position, 10u);

    EXPECT_TRUE(file.canSeek());
    EXPECT_EQ(file.getSize(), 10u);
    file.seek(3);
    EXPECT_EQ(file.getPosition(), 3u);
    EXPECT_EQ(file.skip(4), 4u);
    EXPECT_EQ(file.read(buffer, 20), 3u);
    EXPECT_EQ(std::string(buffer, 3), "789");
    // Seeking to the size itself is allowed and means the end; one further is refused.
    file.seek(10);
    EXPECT_EQ(file.read(buffer, 1), 0u);
    expectInvalidInput([&] { file.seek(11); });
    EXPECT_EQ(file.getPosition(), 10u) << "a refused seek leaves the position";

    Nq::streamInMemRef empty;
    EXPECT_EQ(empty.read(buffer, 5), 0u);
}

TEST(MemoryViews, PositionSetPastTheSizeReadsAsTheEnd)
{
    const GuardedCopy bytes(std::string("0123"));
    Nq::streamInMemRef view(bytes.data(), bytes.size());
    // Position is a public field, so it can be set beyond the size. Size minus position would then
    // wrap to a huge count, and the view has to treat this as its end.
    view.position = 9;
    char buffer[4];
    EXPECT_EQ(view.read(buffer, 4), 0u);
    EXPECT_EQ(view.skip(4), 0u);
}

// ---- Repeat ----

TEST(Repeat, PatternWrapsAndSkipLeavesThePosition)
{
    Nq::streamInRepeat abc("abc", 3);
    char buffer[8];
    EXPECT_EQ(abc.read(buffer, 7), 7u);
    EXPECT_EQ(std::string(buffer, 7), "abcabca");
    EXPECT_EQ(abc.read(buffer, 2), 2u);
    EXPECT_EQ(std::string(buffer, 2), "bc");
    // After 7 + 2 = 9 bytes the pattern stands at its start again. Skip reports the byte as
    // skipped but leaves the position, so the next read gives 'a' and not 'b'.
    EXPECT_EQ(abc.skip(1), 1u);
    EXPECT_EQ(abc.read(buffer, 1), 1u);
    EXPECT_EQ(buffer[0], 'a');
    EXPECT_EQ(abc.read(buffer, 0), 0u);
    // An empty pattern has no byte to repeat and no period to wrap at, so the constructor refuses
    // it.
    expectInvalidInput([] { Nq::streamInRepeat("", 0); });
}

TEST(Repeat, LongReadsFromAnyPosition)
{
    std::mt19937 random(9);
    for (size_t period : {1u, 2u, 3u, 7u, 64u, 1000u}) {
        const std::string pattern = patternBytes(period, unsigned(period));
        Nq::streamInRepeat stream(pattern.data(), period);
        // Follows the expected place in the pattern across the reads. The lengths are random, so
        // reads start in the middle of the pattern and cover from none to very many repeats.
        size_t at = 0;
        for (int i = 0; i < 20; ++i) {
            const size_t length = random() % 5000;
            std::string got(length, '\0');
            ASSERT_EQ(stream.read(&got[0], length), length);
            for (size_t k = 0; k < length; ++k)
                ASSERT_EQ(got[k], pattern[(at + k) % period]) << period << " " << at << " " << k;
            at = (at + length) % period;
            // The stream keeps its position below the period instead of counting on.
            EXPECT_EQ(stream.position, at);
        }
    }
}

// ---- Chain ----

TEST(Chain, ReadsMembersInOrderAndDropsThem)
{
    Nq::streamInMemRef a("abc", 3), b("de", 2);
    // The chain stores pointers to its members, so they have to outlive it. It takes a member off
    // its list once that one has ended.
    Nq::streamInChain chain{&a, &b};
    char buffer[10];
    EXPECT_EQ(chain.read(buffer, 10), 5u);
    EXPECT_EQ(std::string(buffer, 5), "abcde");
    EXPECT_TRUE(chain.streams.empty());
    EXPECT_TRUE(chain.canRead()) << "an empty chain lets the reader meet the end";
    chain.waitRead();
    EXPECT_EQ(chain.read(buffer, 10), 0u);
}

TEST(Chain, LookAheadIsDeliveredFirst)
{
    Nq::streamInMemRef a("xy", 2);
    Nq::streamInChain chain;
    chain.append(a);
    EXPECT_TRUE(chain.canRead());
    EXPECT_TRUE(chain.hasLookahead);
    EXPECT_EQ(a.position, 1u) << "one byte read ahead";
    EXPECT_TRUE(chain.canRead());
    EXPECT_EQ(a.position, 1u) << "not twice";
    char buffer[4];
    // The held byte and the one still in the member arrive together and in order. Were the held
    // byte forgotten, "y" would come alone.
    EXPECT_EQ(chain.readSome(buffer, 4), 2u);
    EXPECT_EQ(std::string(buffer, 2), "xy");

    // Skipping drops a held byte as one.
    Nq::streamInMemRef b("12345", 5);
    Nq::streamInChain skipper{&b};
    skipper.waitRead();
    // The held byte counts towards the two. Dropping it on top of them would leave only "45".
    EXPECT_EQ(skipper.skipSome(2), 2u);
    EXPECT_EQ(skipper.read(buffer, 4), 3u);
    EXPECT_EQ(std::string(buffer, 3), "345");
}

TEST(Chain, MembersEndingAndNotReady)
{
    Nq::streamInMemRef empty1("", 0), empty2("", 0), tail("z", 1);
    PieceSource slow("pqrs", 2);
    // Empty members stand before and behind the slow one, so the chain has to step over an end
    // without taking it for its own.
    Nq::streamInChain chain{&empty1, &slow, &empty2, &tail};
    char buffer[10];
    // readSome takes what the members have, piece by piece, until one has nothing ready.
    slow.ready = false;
    EXPECT_FALSE(chain.canRead());
    EXPECT_EQ(chain.streams.size(), 3u) << "the ended member is dropped, the slow one stays";
    // The 0 here means nothing is ready now; the chain still has three members.
    EXPECT_EQ(chain.readSome(buffer, 10), 0u);
    slow.ready = true;
    // Three bytes are more than one piece of slow, so the chain asks the same member again after
    // "pq".
    EXPECT_EQ(chain.readSome(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "pqr");
    EXPECT_EQ(chain.read(buffer, 10), 2u);
    EXPECT_EQ(std::string(buffer, 2), "sz");
    EXPECT_TRUE(chain.streams.empty());

    Nq::streamInMemRef c("abcdef", 6), d("ghij", 4);
    Nq::streamInChain skipping{&c, &d};
    // Takes all six bytes of the first member and two of the second, which leaves "ij".
    EXPECT_EQ(skipping.skip(8), 8u);
    EXPECT_EQ(skipping.read(buffer, 10), 2u);
    EXPECT_EQ(std::string(buffer, 2), "ij");
    EXPECT_EQ(skipping.skip(8), 0u);
}

TEST(Chain, AFailingMemberStays)
{
    ReadOnlySource failing("abc");
    failing.failAt = 0;
    Nq::streamInChain chain{&failing};
    char buffer[4];
    EXPECT_THROW(chain.read(buffer, 4), Nq::network_error);
    // The member did not end, it failed, so it must not be dropped: a later read would otherwise
    // go on with the next member and leave a gap.
    EXPECT_EQ(chain.streams.size(), 1u);
}

// ---- Byte order ----

// The bytes of each whole element of size reversed; a partial last element is dropped.
std::string reversedElements(const std::string& bytes, size_t size)
{
    std::string out;
    // Counted from the back, the element at i begins size - 1 bytes after i. For eight bytes and
    // size 4, the element at 4 is rbegin + 0 to rbegin + 4, which yields bytes 7, 6, 5, 4.
    for (size_t i = 0; i + size <= bytes.size(); i += size)
        out.append(bytes.rbegin() + (bytes.size() - i - size), bytes.rbegin() + (bytes.size() - i));
    return out;
}

TEST(ByteSwap, ElementsOfFour)
{
    const std::string eight("\x01\x02\x03\x04\x05\x06\x07\x08");
    const std::string expected("\x04\x03\x02\x01\x08\x07\x06\x05");
    char buffer[12];
    {
        Nq::streamInMemRef source(eight.data(), 8);
        Nq::byteSwapReader reader(source, 4);
        EXPECT_EQ(reader.read(buffer, 8), 8u);
        EXPECT_EQ(std::string(buffer, 8), expected);
    }
    {
        Nq::streamInMemRef source(eight.data(), 8);
        Nq::byteSwapReader reader(source, 4);
        // Three bytes are less than an element, yet the reader needs all four from the source to
        // know the first of them. It has to hold the fourth back for the next call.
        EXPECT_EQ(reader.read(buffer, 3), 3u);
        EXPECT_EQ(reader.read(buffer + 3, 5), 5u);
        EXPECT_EQ(std::string(buffer, 8), expected);
    }
    {
        const std::string nine = eight + "\x09";
        Nq::streamInMemRef source(nine.data(), 9);
        Nq::byteSwapReader reader(source, 4);
        // Twelve bytes are asked for and nine exist; only the two whole elements come out.
        EXPECT_EQ(reader.read(buffer, 12), 8u);
        EXPECT_EQ(std::string(buffer, 8), expected);
        EXPECT_EQ(reader.read(buffer, 12), 0u) << "the partial element is never delivered";
    }
    Nq::streamInMemRef source("", 0);
    expectInvalidInput([&] { Nq::byteSwapReader(source, 0); });
}

TEST(ByteSwap, AnySplitOfTheRequests)
{
    std::mt19937 random(11);
    for (size_t size : {1u, 2u, 3u, 4u, 5u, 8u, 16u}) {
        for (int round = 0; round < 30; ++round) {
            const std::string content = patternBytes(random() % 100, random());
            // Odd rounds read through readSome, where a call may get only part of an element and
            // deliver nothing yet.
            const bool useReadSome = round % 2 == 1;
            PieceSource source(content, 1 + random() % 7);
            Nq::byteSwapReader reader(source, size);
            std::string got;
            // The bound stops a reader that makes no progress from hanging the test; the
            // comparison after the loop then fails.
            for (int calls = 0; calls < 10000; ++calls) {
                char buffer[40];
                const size_t length = random() % 20;
                const size_t n = reader.read(buffer, length, useReadSome);
                ASSERT_LE(n, length);
                got.append(buffer, n);
                // With readSome nothing delivered only means "nothing now", until the source is drained.
                if (length > 0 && n == 0 && source.position == content.size())
                    break;
            }
            EXPECT_EQ(got, reversedElements(content, size)) << size << " bytes, " << content.size() << " in";
        }
    }
}

TEST(ByteSwap, AsAStream)
{
    const std::string content = patternBytes(64);
    Nq::streamInMemRef source(content.data(), content.size());
    Nq::byteSwapReader reader(source, 8);
    Nq::streamIn& stream = reader;
    Nq::streamInMemRef first(content.data(), 8);
    // Swapping elements of eight and then reading with the high byte first gives the same number
    // as reading the original bytes with the low byte first.
    EXPECT_EQ(Nq::readU64BE(stream), Nq::readU64LE(first));
    EXPECT_EQ(Nq::readAll(stream, 1000).size(), 56u);
}

// ---- memBlock ----

TEST(MemBlock, AssignFromARangeOfItself)
{
    Nq::memBlock block("0123456789", 10);
    // The source lies inside the block being replaced. The new bytes must be copied before the old
    // block is released, because operator delete above would turn them into 0xDD.
    block.assignRange(block.data + 2, block.data + 7);
    ASSERT_EQ(block.size, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data), 5), "23456");

    // The same length reuses the block.
    uint8_t* const before = block.data;
    block.assign("abcde", 5);
    EXPECT_EQ(block.data, before);
    // Source and target are the same memory and the length is unchanged, so the content has to
    // survive the copy onto itself.
    block.assign(block.data, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data), 5), "abcde");

    // The temporary copies bytes 1 to 3 out of the block before the assignment releases it.
    block = Nq::memBlock(block.data + 1, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data), 3), "bcd");
    block.assign(nullptr, 0);
    EXPECT_EQ(block.data, nullptr);
    EXPECT_EQ(block.size, 0u);
    EXPECT_EQ(Nq::dataOrNull(block), nullptr);
}

TEST(MemBlock, FailedAllocationLeavesTheBlock)
{
    Nq::memBlock block("abc", 3);
    // No allocation of 2 to the power of 62 bytes can succeed. The block keeps its pointer, size
    // and content because nothing in it is changed before the new memory is there.
    EXPECT_THROW(block.assign(block.data, size_t(1) << 62), std::bad_alloc);
    ASSERT_EQ(block.size, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data), 3), "abc");
}

TEST(MemBlock, CopiesOwnTheirBytes)
{
    const uint8_t address[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // The size is taken from the array's type, so no length is passed.
    Nq::memBlock block(address);
    ASSERT_EQ(block.size, 16u);
    EXPECT_NE(block.data, address);
    EXPECT_EQ(std::memcmp(block.data, address, 16), 0);

    Nq::memBlock copy(block);
    EXPECT_NE(copy.data, block.data);
    EXPECT_EQ(std::memcmp(copy.data, address, 16), 0);
    Nq::memBlock assigned("xy", 2);
    assigned = block;
    EXPECT_NE(assigned.data, block.data);
    EXPECT_EQ(std::memcmp(assigned.data, address, 16), 0);
    // Releasing the old bytes before copying would destroy the source, which is the same object.
    assigned = assigned;
    EXPECT_EQ(std::memcmp(assigned.data, address, 16), 0);

    Nq::memBlock moved(std::move(copy));
    // The source is looked at after the move on purpose: it has to give up its pointer, or both
    // blocks would free the same memory.
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_EQ(copy.size, 0u);
    EXPECT_EQ(Nq::dataOrNull(moved), moved.data);
    const Nq::memBlock& constant = moved;
    EXPECT_EQ(Nq::dataOrNull(constant), moved.data);
    EXPECT_EQ(Nq::dataOrNull(Nq::memBlock()), nullptr);
}

// The interfaces cannot be destroyed through: objects are made and shared as their own type.
static_assert(!std::is_destructible<Nq::streamIn>::value && !std::is_destructible<Nq::streamOut>::value &&
                  !std::is_destructible<Nq::fileIn>::value && !std::is_destructible<Nq::fileInOut>::value,
              "no stream is destroyed through an interface");
// The memory view and the swapping reader stand for the concrete types, whose destructors must
// stay public.
static_assert(std::is_destructible<Nq::streamInMemRef>::value && std::is_destructible<Nq::byteSwapReader>::value,
              "concrete streams are");

TEST(Streams, SharedAsInterfaces)
{
    // Works although fileIn itself cannot be destroyed: a shared_ptr from make_shared remembers
    // the type it was made with and passes that on when converted to a base.
    const std::shared_ptr<Nq::fileIn> file = std::make_shared<Nq::fileInMemRef>("abc", 3);
    const std::shared_ptr<Nq::streamIn> stream = file;
    EXPECT_EQ(Nq::readAll(*stream, 10).size(), 3u);
    // Both pointers share one object, so reading through one moves the position seen through the
    // other.
    EXPECT_EQ(file->getPosition(), 3u);
}

// ---- Prefixed and limited streams ----

TEST(Prefixed, PrefixComesFirstInPiecesOfWhatIsLeft)
{
    const std::string prefix = "head:";
    PieceSource source("the rest", 3);
    Nq::streamPrefixed stream(prefix.data(), prefix.size(), source);
    char piece[16];
    EXPECT_EQ(stream.readSomeWait(piece, 2), 2u);
    EXPECT_EQ(std::string(piece, 2), "he");
    // The rest of the prefix only, never joined with the source's bytes in one piece.
    EXPECT_EQ(stream.readSomeWait(piece, sizeof piece), 3u);
    EXPECT_EQ(std::string(piece, 3), "ad:");
    EXPECT_EQ(stream.readSomeWait(piece, sizeof piece), 3u);
    EXPECT_EQ(std::string(piece, 3), "the");
    // The two pieces from the prefix did not wait on the source; its bytes are in memory already.
    EXPECT_EQ(source.waits, 1);

    // The source has delivered "the", so five bytes of it are left behind the new prefix: 5 + 5 =
    // 10. The plain read goes on across the pieces until the source ends.
    Nq::streamPrefixed again(prefix.data(), prefix.size(), source);
    std::string rest(20, '\0');
    EXPECT_EQ(again.read(&rest[0], rest.size()), 10u);
    EXPECT_EQ(rest.substr(0, 10), "head: rest");
    EXPECT_EQ(again.read(&rest[0], rest.size()), 0u);
}

TEST(Prefixed, SkipsThroughThePrefixIntoTheStreamsOwnSkip)
{
    const std::string bytes = "0123456789";
    Nq::fileInMemRef file(bytes.data(), bytes.size());
    file.position = 4;
    Nq::streamPrefixed stream("ab", 2, file);
    EXPECT_EQ(stream.skip(1), 1u);
    EXPECT_EQ(file.position, 4u);
    // The memory view's skip moves its position; nothing is read.
    EXPECT_EQ(stream.skip(4), 4u);
    EXPECT_EQ(file.position, 7u);
    EXPECT_EQ(stream.skip(100), 3u);
    EXPECT_EQ(stream.skip(1), 0u);
    expectInvalidInput([&]() { stream.skipExact(1); });

    Nq::streamPrefixed exact("abc", 3, file);
    // The file is at its end by now, so this succeeds only if the prefix alone satisfies the count
    // and the file is not asked for more.
    exact.skipExact(3);
    EXPECT_EQ(exact.read(nullptr, 0), 0u);
}

TEST(Prefixed, AbortIsCheckedBeforeEveryPiece)
{
    PieceSource source("0123456789", 2);
    Nq::streamPrefixed stream("ab", 2, source);
    Nq::aborter stop;
    char buffer[10];
    Nq::runWithAborter(stop, [&]() {
        // The signal is set before the first piece, so the read throws without giving out any of
        // the prefix. That is why the read after it still starts with "ab".
        stop.signal();
        EXPECT_THROW(stream.read(buffer, sizeof buffer), Nq::user_abort);
    });
    // The aborter is still signalled, but it applies only inside runWithAborter.
    EXPECT_EQ(stream.read(buffer, sizeof buffer), 10u);
    EXPECT_EQ(std::string(buffer, 10), "ab01234567");
}

TEST(Limited, ReadsAndSkipsStopAtTheLimit)
{
    ReadOnlySource source("0123456789");
    Nq::streamInLimited limited(source, 6);
    char buffer[16];
    EXPECT_EQ(limited.read(buffer, 4), 4u);
    EXPECT_EQ(limited.remaining, 2u);
    EXPECT_EQ(limited.read(buffer, sizeof buffer), 2u);
    EXPECT_EQ(std::string(buffer, 2), "45");
    EXPECT_EQ(limited.read(buffer, sizeof buffer), 0u);
    // The read at the limit returned 0 without taking a byte, so the last four stay for whoever
    // uses the source next.
    EXPECT_EQ(source.position, 6u);

    // A limit beyond the data: the wrapped stream's end.
    Nq::streamInLimited wide(source, 100);
    EXPECT_EQ(wide.skip(50), 4u);
    // Only the four bytes really skipped are taken off, not the 50 asked for.
    EXPECT_EQ(wide.remaining, 96u);
}

TEST(Limited, ExactCallsBeyondTheLimitFailBeforeTakingAnything)
{
    const std::string bytes = "0123456789";
    Nq::fileInMemRef file(bytes.data(), bytes.size());
    Nq::streamInLimited limited(file, 5);
    char buffer[8];
    // The limit is compared with the whole count first. Reading up to the limit and then failing
    // would move the file to 5, which the position check below would show.
    expectInvalidInput([&]() { limited.readExact(buffer, 6); });
    expectInvalidInput([&]() { limited.skipExact(6); });
    EXPECT_EQ(file.position, 0u);
    EXPECT_EQ(limited.remaining, 5u);
    limited.readExact(buffer, 2);
    limited.skipExact(3);
    EXPECT_EQ(file.position, 5u);
    EXPECT_EQ(limited.remaining, 0u);
    // Zero bytes are always within the limit, even when nothing remains.
    limited.readExact(buffer, 0);
    expectInvalidInput([&]() { limited.readExact(buffer, 1); });

    // Within the limit but past the data: the wrapped stream's own failure.
    Nq::streamInLimited past(file, 100);
    // The limit of 100 allows the call, but the file has five bytes left after position 5.
    expectInvalidInput([&]() { past.readExact(buffer, 8); });

    // Limits nest: an inner one reads through the outer one.
    file.position = 0;
    Nq::streamInLimited outer(file, 8);
    Nq::streamInLimited inner(outer, 20);
    EXPECT_EQ(inner.skip(100), 8u);
    EXPECT_EQ(outer.remaining, 0u);
    // The outer limit stopped the skip after eight bytes, so the inner one loses eight of its 20.
    // An exact skip of one byte is within the inner limit and still fails, because the outer one
    // has nothing left.
    EXPECT_EQ(inner.remaining, 12u);
    expectInvalidInput([&]() { inner.skipExact(1); });
}

} // namespace
