// The ICY metadata record over memory streams: the demultiplexer with blocks cut at every place, the
// item tags of a block, the station tags of a reply.
#include "nq/net/filehttp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "nq/errors.h"
#include "nq/streams.h"
#include "nq/threads.h"
#include "tests/common/guardedcopy.h"

namespace {

using Nq::icyMetadata_t;
using Nq::stringMap;

// A source like a network stream: readSomeWait delivers up to the next cut (a set of byte offsets),
// read loops over it. The bytes lie right before a no-access page.
class CutSource final : public Nq::streamIn {
public:
    CutSource(const std::string& bytes, std::set<size_t> cutsAt) : copy_(bytes), cuts(std::move(cutsAt)) {}

    size_t read(void* buffer, size_t length) override { return Nq::readLoop(*this, buffer, length); }
    size_t readSomeWait(void* buffer, size_t length) override
    {
        // upper_bound finds the first cut strictly after the position, so a cut just reached
        // cannot give an empty piece: with cuts at 3 and 4 and the position at 3, the piece ends
        // at 4. A cut past the end is held to the size, and 0 is returned only at the end or for a
        // length of 0.
        const auto next = cuts.upper_bound(position);
        const size_t end = next == cuts.end() ? copy_.size() : std::min(*next, copy_.size());
        const size_t n = std::min(length, end - position);
        std::memcpy(buffer, copy_.data() + position, n);
        position += n;
        ++pieces;
        return n;
    }

    // Public so that a test can tell whether the source is used up.
    size_t position = 0;
    int pieces = 0;

private:
    GuardedCopy copy_;
    std::set<size_t> cuts;
};

// Audio bytes that tell their own offset.
std::string Audio(size_t from, size_t count)
{
    std::string bytes(count, '\0');
    // 7 is odd, so 256 neighbouring offsets give 256 different bytes (3, 10, 17, ...). A lost,
    // doubled or swapped byte therefore shows; the pattern repeats after 256.
    for (size_t i = 0; i < count; ++i)
        bytes[i] = char((from + i) * 7 + 3);
    return bytes;
}

// A metadata block: its length byte and the text padded with NULs to a multiple of 16.
std::string Block(const std::string& text)
{
    // Rounds up: 20 characters give (20 + 15) / 16 = 2 units, so 32 bytes with 12 NULs at the end.
    // An empty text gives a lone zero byte. The count must fit one byte, which limits the text to
    // 255 * 16 = 4080 characters.
    const size_t blocks = (text.size() + 15) / 16;
    std::string bytes(1, char(blocks));
    bytes += text;
    bytes.append(blocks * 16 - text.size(), '\0');
    return bytes;
}

// metaint audio bytes, then a block, for each text; then tail audio bytes (at most metaint).
std::string Stream(int32_t metaint, const std::vector<std::string>& texts, size_t tail)
{
    std::string bytes;
    // Counts audio bytes only, so the pattern runs on across the blocks and a caller's joined
    // audio equals one Audio call.
    size_t audio = 0;
    for (const std::string& text : texts) {
        bytes += Audio(audio, size_t(metaint));
        audio += size_t(metaint);
        bytes += Block(text);
    }
    return bytes + Audio(audio, tail);
}

icyMetadata_t Active(int32_t metaint)
{
    icyMetadata_t icy;
    // Sets by hand what startReply takes from the reply's headers; the other members keep their
    // defaults.
    icy.metaint = metaint;
    return icy;
}

// A block of text read in, as the demultiplexer leaves it.
icyMetadata_t WithBlock(const std::string& text)
{
    icyMetadata_t icy = Active(4);
    const std::string bytes = Stream(4, {text}, 0);
    Nq::streamInMemRef stream(bytes.data(), bytes.size());
    char audio[4];
    // The caller asks for just the 4 audio bytes, yet the block behind them is taken in by the
    // same call; otherwise changed would not be set yet. This is why parse can follow directly.
    EXPECT_EQ(icy.read(stream, audio, sizeof audio, false), 4u);
    EXPECT_TRUE(icy.changed);
    return icy;
}

TEST(IcyDemultiplexer, TheExampleOfOneBlock)
{
    const std::string block = Block("StreamTitle='A - B';");
    // The text has 20 characters: one length byte of 2, then 2 * 16 bytes.
    ASSERT_EQ(block.size(), 1u + 32);
    ASSERT_EQ(block[0], '\x02');
    const std::string bytes = Audio(0, 8192) + block + Audio(8192, 1000);
    CutSource source(bytes, {});
    icyMetadata_t icy = Active(8192);
    std::string audio(8192 + 1000, '\0');
    EXPECT_EQ(icy.read(source, &audio[0], 8192, false), 8192u);
    EXPECT_EQ(audio.substr(0, 8192), Audio(0, 8192));
    EXPECT_EQ(icy.read(source, &audio[8192], 1000, false), 1000u);
    EXPECT_EQ(audio, Audio(0, 8192 + 1000));
    // audioBytes counts what the caller received, without the 33 bytes of the block. posInBlock
    // counts from the last block: 9192 - 8192 = 1000.
    EXPECT_EQ(icy.audioBytes, 9192u);
    EXPECT_EQ(icy.posInBlock, 1000u);
    stringMap tags = {{"old", "x"}};
    uint64_t position = 0;
    ASSERT_TRUE(icy.parse(tags, position));
    EXPECT_EQ(tags, (stringMap{{"ARTIST", "A"}, {"TITLE", "B"}}));
    // The position is where the block sat in the audio, not how far reading has gone by now.
    EXPECT_EQ(position, 8192u);
    EXPECT_FALSE(icy.parse(tags, position));  // nothing new
}

// Every cut of the stream, with caller reads of several sizes, in both read modes: the caller gets the
// audio bytes exactly, and each block parse sees is reported at its audio position.
TEST(IcyDemultiplexer, BlocksCutAnywhere)
{
    const int32_t metaint = 5;
    // Blocks follow audio bytes 5, 10, 15, 20 and 25; only those at 5 and 15 carry text. The empty
    // ones are a single zero byte each and must not be reported.
    const std::vector<std::string> texts = {"StreamTitle='one';", "", "StreamTitle='two - x';", "", ""};
    const std::string bytes = Stream(metaint, texts, 3);
    const std::string audio = Audio(0, texts.size() * metaint + 3);
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        for (size_t readSize : {size_t(1), size_t(3), size_t(5), size_t(10), size_t(64)}) {
            for (bool useReadSome : {false, true}) {
                // When cut falls just before a length byte, cut + 1 leaves that byte alone in a
                // piece and cut + 17 ends the next piece after the first 16 bytes of text.
                CutSource source(bytes, {cut, cut + 1, cut + 17});
                icyMetadata_t icy = Active(metaint);
                std::string got;
                std::vector<std::pair<uint64_t, std::string>> seen;
                // The limit turns a read that stops making progress into a failed comparison
                // instead of an endless loop.
                for (int calls = 0; calls < 1000; ++calls) {
                    char buffer[64];
                    const size_t n = icy.read(source, buffer, readSize, useReadSome);
                    got.append(buffer, n);
                    stringMap tags;
                    uint64_t position;
                    // parse runs after every read and before the check for the end, so a block
                    // taken in by the last call is still seen.
                    if (icy.parse(tags, position))
                        seen.emplace_back(position, tags["TITLE"]);
                    // A return of 0 counts as the end only when the source is used up as well.
                    if (n == 0 && source.position == bytes.size())
                        break;
                }
                const auto where = [&] {
                    return testing::Message() << "cut " << cut << " reads of " << readSize
                                              << (useReadSome ? " readSome" : " read");
                };
                ASSERT_EQ(got, audio) << where();
                // A read that passes several blocks leaves the last one for parse.
                std::vector<std::pair<uint64_t, std::string>> expected = {{5, "one"}, {15, "x"}};
                // A read of 64 can pass the blocks at 5 and 15 before parse gets a turn, so only
                // "x" is left to see. Whether it does depends on the cuts and the mode, so the
                // first entry is dropped only when it was really missed.
                if (readSize > size_t(metaint) && !seen.empty() && seen.front().second == "x")
                    expected.erase(expected.begin());
                ASSERT_EQ(seen, expected) << where();
            }
        }
    }
}

TEST(IcyDemultiplexer, ReadEndsAtAShortPiece)
{
    // With readSome a piece shorter than asked ends the call; read waits for the rest.
    const std::string bytes = Stream(8, {"StreamTitle='t';"}, 8);
    {
        CutSource source(bytes, {3});
        icyMetadata_t icy = Active(8);
        char buffer[16];
        // The cut at 3 makes the first piece shorter than the 8 bytes up to the block, and the
        // call returns at once.
        EXPECT_EQ(icy.read(source, buffer, sizeof buffer, true), 3u);
        // 5 bytes finish the first 8, then the block is passed within the same call, and 8 more
        // follow: 13.
        EXPECT_EQ(icy.read(source, buffer, sizeof buffer, true), 13u);
        EXPECT_TRUE(icy.changed);
    }
    // A new source and a new state, because the ones above have been read to their end.
    CutSource source(bytes, {3});
    icyMetadata_t icy = Active(8);
    char buffer[16];
    EXPECT_EQ(icy.read(source, buffer, sizeof buffer, false), 16u);
    EXPECT_EQ(std::string(buffer, 16), Audio(0, 16));
}

TEST(IcyDemultiplexer, EndOfStreamInsideABlock)
{
    // 4 audio bytes, a length byte, 32 bytes of text, 4 audio bytes.
    const std::string full = Stream(4, {"StreamTitle='cut';"}, 4);
    // Ends after the length byte, and in the middle of the block's text: the audio so far, no block.
    for (size_t end : {size_t(4), size_t(5), size_t(12)}) {
        // 4 stops before the length byte, 5 just behind it, and 12 after 7 of the 32 bytes of
        // text.
        const std::string bytes = full.substr(0, end);
        Nq::streamInMemRef stream(bytes.data(), bytes.size());
        icyMetadata_t icy = Active(4);
        char buffer[16];
        // A block that breaks off costs no audio and raises no error: the 4 bytes in front of it
        // are still returned.
        EXPECT_EQ(icy.read(stream, buffer, sizeof buffer, false), 4u) << end;
        EXPECT_FALSE(icy.changed) << end;
        EXPECT_EQ(icy.read(stream, buffer, sizeof buffer, false), 0u) << end;
    }
}

TEST(IcyDemultiplexer, LengthZeroAndNoMetadata)
{
    char buffer[8];
    icyMetadata_t icy = Active(4);
    Nq::streamInMemRef empty(nullptr, 0);
    // A length of 0 returns 0 even with an empty source behind it.
    EXPECT_EQ(icy.read(empty, buffer, 0, false), 0u);
    // Without metaint the bytes pass unchanged.
    const std::string bytes = "\x01" "abcdefg";
    // The text above is written as two literals because \x would otherwise take the letters a to f
    // as further hex digits.
    Nq::streamInMemRef plain(bytes.data(), bytes.size());
    icyMetadata_t off;
    // The first byte has the value a one-unit length byte would have; it has to come through as
    // audio.
    EXPECT_EQ(off.read(plain, buffer, 8, false), 8u);
    EXPECT_EQ(std::string(buffer, 8), bytes);
}

TEST(IcyDemultiplexer, AbortedThread)
{
    const std::string bytes = Stream(4, {"StreamTitle='t';"}, 4);
    Nq::streamInMemRef stream(bytes.data(), bytes.size());
    icyMetadata_t icy = Active(4);
    Nq::aborter stop;
    Nq::aborterScope scope(stop);
    // Signalled before the read starts, so the test needs no second thread and no timing.
    stop.signal();
    char buffer[8];
    EXPECT_THROW(icy.read(stream, buffer, sizeof buffer, false), Nq::user_abort);
}

// The tags are the complete result expected, so a tag too many fails a case just as a missing one
// does.
struct ParseCase {
    const char* text;
    stringMap tags;
};

TEST(IcyParse, Titles)
{
    // The title is split at its first " - " and both halves lose their outer blanks, so "Song -
    // Live" stays whole. A half left empty gives no tag, but a separator at the very start does
    // not split: " - X" is all title. A value ends at "';", which lets "It's here" keep its quote,
    // or at the end of the text. Keys ignore case but must start right at the item, and values
    // without quotes are skipped.
    const ParseCase cases[] = {
        {"StreamTitle='A - B';StreamUrl='';", {{"ARTIST", "A"}, {"TITLE", "B"}}},
        {"StreamTitle='Artist   -   Song - Live';", {{"ARTIST", "Artist"}, {"TITLE", "Song - Live"}}},
        {"StreamTitle='Band  - Song';", {{"ARTIST", "Band"}, {"TITLE", "Song"}}},
        {"StreamTitle='Band -  Song';", {{"ARTIST", "Band"}, {"TITLE", "Song"}}},
        {"StreamTitle=' - X';", {{"TITLE", " - X"}}},
        {"StreamTitle='No separator';", {{"TITLE", "No separator"}}},
        {"StreamTitle='A-B';", {{"TITLE", "A-B"}}},
        {"StreamTitle='Only -  ';", {{"ARTIST", "Only"}}},
        {"StreamTitle='   - B';", {{"TITLE", "B"}}},
        {"streamtitle='x';STREAMURL='http://radio/item';", {{"TITLE", "x"}, {"URL", "http://radio/item"}}},
        {"StreamUrl='u';", {{"URL", "u"}}},
        {"StreamTitle='It's here';", {{"TITLE", "It's here"}}},
        {"StreamTitle='open ended", {{"TITLE", "open ended"}}},
        {"Other='1';StreamTitle='t';Extra='2';", {{"TITLE", "t"}}},
        {" StreamTitle='spaced key';", {}},
        {"StreamTitle=t;", {}},
        {"garbage", {}},
    };
    for (const ParseCase& c : cases) {
        icyMetadata_t icy = WithBlock(c.text);
        // A tag from before has to vanish in every case, even when parse finds nothing new.
        stringMap tags = {{"stale", "1"}};
        uint64_t position = 99;
        const bool result = icy.parse(tags, position);
        // An empty title and URL equal the remembered empty ones: nothing new.
        EXPECT_EQ(result, !c.tags.empty() || std::string(c.text).find("URL='") != std::string::npos) << c.text;
        EXPECT_EQ(tags, c.tags) << c.text;
        if (result) {
            // WithBlock puts its block after 4 audio bytes.
            EXPECT_EQ(position, 4u) << c.text;
        }
        // parse uses up the block whether it returned true or false.
        EXPECT_FALSE(icy.changed) << c.text;
    }
}

TEST(IcyParse, RepeatedTitleOnce)
{
    // This title starts with the separator and stays whole, so the block gives two tags, TITLE and
    // URL.
    const std::string same = "StreamTitle=' - X';StreamUrl='u';";
    const std::string bytes = Stream(2, {same, same, "StreamTitle=' - X';", same}, 0);
    Nq::streamInMemRef stream(bytes.data(), bytes.size());
    icyMetadata_t icy = Active(2);
    std::vector<bool> results;
    std::vector<size_t> sizes;
    for (int i = 0; i < 4; ++i) {
        char buffer[2];
        ASSERT_EQ(icy.read(stream, buffer, 2, false), 2u);
        stringMap tags = {{"stale", "1"}};
        uint64_t position = 0;
        results.push_back(icy.parse(tags, position));
        sizes.push_back(tags.size());
    }
    // The comparison is with the block just before, not with all earlier ones: the fourth equals
    // the first but differs from the third, so it is reported again.
    EXPECT_EQ(results, (std::vector<bool>{true, false, true, true}));
    // A repeat empties the caller's tags; the title without URL differs from the one with it.
    EXPECT_EQ(sizes, (std::vector<size_t>{2, 0, 1, 2}));
}

TEST(IcyParse, TextThatIsNotUtf8)
{
    // Windows-1252 bytes (the default code page), and the code page of the options.
    icyMetadata_t latin = WithBlock("StreamTitle='Caf\xE9 - Na\xEFve';");
    stringMap tags;
    uint64_t position;
    ASSERT_TRUE(latin.parse(tags, position));
    EXPECT_EQ(tags, (stringMap{{"ARTIST", "Caf\xC3\xA9"}, {"TITLE", "Na\xC3\xAFve"}}));

    icyMetadata_t cyrillic = WithBlock("StreamTitle='\xCF\xF0\xE8\xE2\xE5\xF2';");
    // Set after the block was read and still in time, because the text is converted in parse and
    // not while reading.
    cyrillic.options.codePage = 1251;
    ASSERT_TRUE(cyrillic.parse(tags, position));
    // Byte 0xCF is U+041F in code page 1251, which is D0 9F in UTF-8.
    EXPECT_EQ(tags, (stringMap{{"TITLE", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"}}));

    // Valid UTF-8 stays as it is.
    icyMetadata_t utf8 = WithBlock("StreamTitle='\xD0\x9F - \xE2\x82\xAC';");
    utf8.options.codePage = 1251;
    // The code page is 1251 here too, but text that is already valid UTF-8 is not converted a
    // second time.
    ASSERT_TRUE(utf8.parse(tags, position));
    EXPECT_EQ(tags, (stringMap{{"ARTIST", "\xD0\x9F"}, {"TITLE", "\xE2\x82\xAC"}}));
}

TEST(IcyParse, TheLongestBlock)
{
    // The key with its opening quote takes 13 characters and the closing "';" takes 2, so the text
    // fills all 255 * 16 = 4080 bytes. No padding NUL is left to mark its end.
    const std::string title(255 * 16 - 15, 't');
    icyMetadata_t icy = WithBlock("StreamTitle='" + title + "';");
    ASSERT_EQ(icy.metadata.size(), 255u * 16 + 1);
    stringMap tags;
    uint64_t position;
    ASSERT_TRUE(icy.parse(tags, position));
    EXPECT_EQ(tags.at("TITLE"), title);
}

TEST(IcyReply, StationTagsAndMetaint)
{
    struct Row {
        const char* metaint;  // null: no header
        int32_t expected;
    };
    // An optional sign and the digits after it count, and what follows them is ignored. A leading
    // blank, a missing digit, a missing header and a number too large for int32_t all give 0.
    const Row rows[] = {
        {"16000", 16000}, {"8192abc", 8192}, {"+12", 12}, {"-5", -5}, {"abc", 0},
        {"", 0},          {"-", 0},          {nullptr, 0}, {"99999999999", 0}, {" 10", 0},
    };
    for (const Row& row : rows) {
        // The empty icy-sr must give no tag, and icy-description is not among the headers that
        // become tags.
        stringMap headers = {{"icy-name", "Station"}, {"icy-genre", "Jazz"}, {"icy-url", "http://station"},
                             {"icy-br", "128"},       {"icy-sr", ""},        {"server", "Icecast"},
                             {"icy-description", "not a tag"}};
        if (row.metaint)
            headers["icy-metaint"] = row.metaint;
        // Starts with leftovers of an earlier reply: the block read in sets several members, and
        // the two lines below set others by hand. Without them the checks for a cleared state
        // would prove nothing.
        icyMetadata_t icy = WithBlock("StreamTitle='old';");
        icy.lastTitle = "old";
        icy.posInBlock = 3;
        // The callback's result says whether the header exists; an empty value still counts as
        // found.
        const bool active = icy.startReply([&](const char* name, std::string& value) {
            const auto found = headers.find(name);
            if (found == headers.end())
                return false;
            value = found->second;
            return true;
        });
        const char* shown = row.metaint ? row.metaint : "(none)";
        EXPECT_EQ(icy.metaint, row.expected) << shown;
        // A negative interval is stored as it was read, but only one above 0 turns the
        // demultiplexing on.
        EXPECT_EQ(active, row.expected > 0) << shown;
        EXPECT_FALSE(icy.changed);
        EXPECT_TRUE(icy.metadata.empty());
        EXPECT_TRUE(icy.lastTitle.empty());
        EXPECT_EQ(icy.posInBlock, 0u);
        EXPECT_EQ(icy.audioBytes, 0u);
        EXPECT_EQ(icy.lastMetaPosition, 0u);
        // getTags adds to the caller's map, unlike parse, which empties it first: "kept" stays and
        // "genre" is overwritten. The station tags are there even when metaint is 0 or negative.
        stringMap tags = {{"kept", "1"}, {"genre", "old"}};
        ASSERT_TRUE(icy.getTags(tags));
        EXPECT_EQ(tags, (stringMap{{"kept", "1"}, {"title", "Station"}, {"genre", "Jazz"},
                                   {"url", "http://station"}, {"bitrate", "128"}, {"server", "Icecast"}}));
    }
    // A reply with none of the headers: getTags returns false and leaves the caller's map alone.
    icyMetadata_t bare;
    EXPECT_FALSE(bare.startReply([](const char*, std::string&) { return false; }));
    stringMap tags = {{"kept", "1"}};
    EXPECT_FALSE(bare.getTags(tags));
    EXPECT_EQ(tags, (stringMap{{"kept", "1"}}));
}

} // namespace
