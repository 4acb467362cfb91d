/*
 * Runs the Windows file object against real files in the fixture's folder: five open modes,
 * transfers, size and position, the closed and aborted states, and refused paths. The mode test is
 * driven by a table: a row gives a mode and a target, openIn picks the UTF-8 or UTF-16 overload,
 * and outcomeOf turns the exception, if one comes, into an Outcome to compare. Final contents are
 * mostly read back with the fixture's ReadFileBytes after the object is closed, so the object
 * isn't its own only witness.
 */
#include "nq/file_win32.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "nq/encoding.h"
#include "nq/errors.h"
#include "nq/threads.h"
#include "tests/common/testpaths.h"
#include "tests/common/xfile_fixture.h"

namespace {

using Nq::fileInOutImpl_win32;

// The order is tied to the name table in outcomeName, so a new value needs its text at the same
// place there. otherAccessError is a file_access_error that was caught as neither of the two more
// specific kinds.
enum class Outcome { opened, notFound, alreadyExists, otherAccessError, invalidInput, other };

// Equal outcomes give the same pointer into the static table, which is what lets the mode test
// compare the results with EXPECT_EQ.
const char* outcomeName(Outcome outcome)
{
    static const char* const names[] = {"opened", "file_not_found", "file_already_exists", "file_access_error",
                                        "invalid_input", "other"};
    return names[int(outcome)];
}

// The first matching handler wins, so the specific file exceptions are caught before
// file_access_error, which would otherwise take those derived from it. The last handler keeps a
// foreign exception from ending the whole table: it becomes a mismatch in one row.
Outcome outcomeOf(const std::function<void()>& action)
{
    try {
        action();
        return Outcome::opened;
    } catch (const Nq::file_not_found&) {
        return Outcome::notFound;
    } catch (const Nq::file_already_exists&) {
        return Outcome::alreadyExists;
    } catch (const Nq::file_access_error&) {
        return Outcome::otherAccessError;
    } catch (const Nq::invalid_input&) {
        return Outcome::invalidInput;
    } catch (...) {
        return Outcome::other;
    }
}

// The tests build paths in UTF-16 and come through here to reach the narrow overloads, which take
// UTF-8.
std::string utf8(const std::wstring& text)
{
    return Nq::toUtf8(text);
}

class FileWin32 : public XFileFolderTest {
protected:
    // A file of the folder with the bytes.
    std::wstring File(const std::wstring& name, const std::string& bytes)
    {
        const std::wstring path = Path(name);
        // ASSERT_TRUE needs a function returning void, so a failed write is only recorded here and
        // the test goes on.
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }
};

// The values index narrowOpen and wideOpen, so the three lists must keep one order.
enum Mode { modeCreate, modeCreateNew, modeRead, modeWrite, modeWriteAlways };
// What the path leads to before the open is tried.
enum Target { existingFile, missingFile, inMissingFolder, folder };

// The open methods are overloaded on the string type. Storing their addresses in arrays of these
// exact pointer types makes the compiler pick the right overload.
typedef void (fileInOutImpl_win32::*NarrowOpen)(const std::string&);
typedef void (fileInOutImpl_win32::*WideOpen)(const std::wstring&);
const NarrowOpen narrowOpen[] = {&fileInOutImpl_win32::openCreate, &fileInOutImpl_win32::openCreateNew,
                                 &fileInOutImpl_win32::openRead, &fileInOutImpl_win32::openWrite,
                                 &fileInOutImpl_win32::openWriteAlways};
const WideOpen wideOpen[] = {&fileInOutImpl_win32::openCreate, &fileInOutImpl_win32::openCreateNew,
                             &fileInOutImpl_win32::openRead, &fileInOutImpl_win32::openWrite,
                             &fileInOutImpl_win32::openWriteAlways};

// The type of the path argument selects the table: a std::string goes through the UTF-8 methods, a
// std::wstring through the UTF-16 ones.
void openIn(fileInOutImpl_win32& file, Mode mode, const std::string& path)
{
    (file.*narrowOpen[mode])(path);
}

void openIn(fileInOutImpl_win32& file, Mode mode, const std::wstring& path)
{
    (file.*wideOpen[mode])(path);
}

TEST_F(FileWin32, EveryModeOnExistingAndMissingFilesAndFolders)
{
    // A folder is refused with some file_access_error (Windows and Wine differ in the code), so
    // otherAccessError there stands for "any of the file exceptions".
    struct Row {
        Mode mode;
        Target target;
        Outcome outcome;
        // Refused opens hold -1, which is not compared with anything.
        long long sizeAfter;  // when opened: 0 emptied or new, 3 kept
    };
    // Five modes by four targets, each run narrow and wide, make 40 cases. The existing and
    // missing rows tell the modes apart: modeCreate empties an old file, modeCreateNew insists on
    // a new one, modeWrite keeps the 3 bytes but needs the file to exist, and modeWriteAlways
    // keeps them or makes the file.
    const Row rows[] = {
        {modeCreate, existingFile, Outcome::opened, 0},         {modeCreate, missingFile, Outcome::opened, 0},
        {modeCreate, inMissingFolder, Outcome::notFound, -1},   {modeCreate, folder, Outcome::otherAccessError, -1},
        {modeCreateNew, existingFile, Outcome::alreadyExists, -1}, {modeCreateNew, missingFile, Outcome::opened, 0},
        {modeCreateNew, inMissingFolder, Outcome::notFound, -1}, {modeCreateNew, folder, Outcome::otherAccessError, -1},
        {modeRead, existingFile, Outcome::opened, 3},           {modeRead, missingFile, Outcome::notFound, -1},
        {modeRead, inMissingFolder, Outcome::notFound, -1},     {modeRead, folder, Outcome::otherAccessError, -1},
        {modeWrite, existingFile, Outcome::opened, 3},          {modeWrite, missingFile, Outcome::notFound, -1},
        {modeWrite, inMissingFolder, Outcome::notFound, -1},    {modeWrite, folder, Outcome::otherAccessError, -1},
        {modeWriteAlways, existingFile, Outcome::opened, 3},    {modeWriteAlways, missingFile, Outcome::opened, 0},
        {modeWriteAlways, inMissingFolder, Outcome::notFound, -1}, {modeWriteAlways, folder, Outcome::otherAccessError, -1},
    };
    int n = 0;
    for (const Row& row : rows) {
        for (bool wide : {false, true}) {
            // Each case gets its own name, f1 to f40, so nothing left by one case can change the
            // next.
            const std::wstring name = L"f" + std::to_wstring(++n);
            std::wstring path;
            switch (row.target) {
            case existingFile:
                path = File(name, "old");
                break;
            case missingFile:
                path = Path(name);
                break;
            case inMissingFolder:
                // The folder named f plus the number isn't made either, so two levels of the path
                // are absent.
                path = Path(name + L"\\missing\\x.bin");
                break;
            case folder:
                path = Path(name);
                ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
                break;
            }
            fileInOutImpl_win32 file;
            Outcome got = outcomeOf([&] {
                if (wide)
                    openIn(file, row.mode, path);
                else
                    openIn(file, row.mode, utf8(path));
            });
            // Folds notFound and alreadyExists into otherAccessError for folders. If modeCreateNew
            // reports alreadyExists there, the row still passes; opened, invalidInput and other
            // stay as they are and fail it.
            if (row.target == folder && got != Outcome::opened && got != Outcome::invalidInput &&
                got != Outcome::other)
                got = Outcome::otherAccessError;
            // This compares pointers, not text, which works because both come from the one table
            // in outcomeName. A failure then prints readable names instead of numbers.
            EXPECT_EQ(outcomeName(got), outcomeName(row.outcome)) << "mode " << row.mode << " target " << row.target
                                                                  << (wide ? " UTF-16" : " UTF-8");
            EXPECT_EQ(file.isOpen(), row.outcome == Outcome::opened);
            // The second condition matters after a failed expectation: getSize on a closed object
            // throws bug_check and would end the test with the remaining rows not run.
            if (row.outcome == Outcome::opened && file.isOpen()) {
                EXPECT_EQ((long long)file.getSize(), row.sizeAfter) << "mode " << row.mode;
                // Holds for modeWriteAlways on an old file too: it starts at the beginning and
                // doesn't append.
                EXPECT_EQ(file.getPosition(), 0u);
                // Closed first, so the read back doesn't depend on the sharing the open handle
                // allows.
                file.close();
                EXPECT_EQ((long long)ReadFileBytes(path).size(), row.sizeAfter);
            }
            // Of the rows, only modeCreateNew on an existing file gets here.
            if (row.target == existingFile && row.outcome != Outcome::opened) {
                EXPECT_EQ(ReadFileBytes(path), "old") << "a refused open leaves the file as it was";
            }
        }
    }
}

// The file itself is writable; what refuses is the object, because it was opened with openRead.
TEST_F(FileWin32, ReadOnlyFileRefusesWrites)
{
    const std::wstring path = File(L"r.bin", "old");
    fileInOutImpl_win32 file;
    file.openRead(path);
    EXPECT_THROW(file.write("x", 1), Nq::file_access_error);
    EXPECT_THROW(file.setSize(1), Nq::file_access_error);
    EXPECT_EQ(file.getPosition(), 0u) << "the failed setSize put the position back";
    char buffer[8];
    // The buffer is larger than the file, so the count is what is left, 3, and not an error. It
    // also shows that the refused calls moved nothing: from another position fewer bytes would
    // come.
    EXPECT_EQ(file.read(buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), "old");
}

TEST_F(FileWin32, ReadNearTheEndReturnsTheRestThenZero)
{
    const std::wstring path = File(L"hundred.bin", std::string(100, 'h'));
    auto file = Nq::openFileRead(utf8(path));
    file->seek(90);
    char buffer[100];
    // From 90 in a file of 100 bytes only 10 are left. The position is then 100, and the next read
    // reports the end with 0 rather than with an exception.
    EXPECT_EQ(file->read(buffer, 100), 10u);
    EXPECT_EQ(file->read(buffer, 100), 0u);
    EXPECT_EQ(file->read(buffer, 0), 0u);
    file->seek(1000);
    EXPECT_EQ(file->getPosition(), 1000u) << "seeking past the end is allowed";
    EXPECT_EQ(file->read(buffer, 100), 0u);
}

TEST_F(FileWin32, SetSizeBelowThePositionKeepsThePosition)
{
    const std::wstring path = File(L"cut.bin", std::string(100, 'a'));
    fileInOutImpl_win32 file;
    file.openWrite(utf8(path));
    file.seek(50);
    // The file now ends at 5 while the position stays at 50, well past the end.
    file.setSize(5);
    EXPECT_EQ(file.getSize(), 5u);
    EXPECT_EQ(file.getPosition(), 50u);
    // Writing 2 bytes at 50 stretches the file to 52, and the gap from 5 to 50 becomes part of it.
    file.write("xy", 2);
    EXPECT_EQ(file.getSize(), 52u);
    file.setSize(60);
    EXPECT_EQ(file.getPosition(), 52u);
    file.close();
    // 5 old bytes, 45 zeros for the gap, the 2 written ones and 8 zeros from growing to 60: 5 + 45
    // + 2 + 8 = 60.
    EXPECT_EQ(ReadFileBytes(path), std::string(5, 'a') + std::string(45, '\0') + "xy" + std::string(8, '\0'));
}

TEST_F(FileWin32, TransfersAcrossThePieceSize)
{
    // Three bytes more than maxIoPiece, so a transfer done in pieces of that size has to go on
    // after a full one and finish with a short one.
    const size_t size = Nq::maxIoPiece + 3;
    std::string bytes(size, '\0');
    // The product alone repeats every 256 bytes, so a piece stored at a wrong multiple of 256
    // could go unnoticed. The shifted term changes the pattern every 65536 bytes: the bytes at 0
    // and at 65536 are 0 and 1.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + (i >> 16));
    const std::wstring path = Path(L"big.bin");
    fileInOutImpl_win32 file;
    file.openCreate(path);
    file.write(bytes.data(), size);
    EXPECT_EQ(file.getSize(), size);
    EXPECT_EQ(file.getPosition(), size);
    file.seek(0);
    std::string back(size + 100, '\0');
    EXPECT_EQ(file.read(&back[0], back.size()), size) << "a read past the end stops there";
    back.resize(size);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both long strings on a failure.
    EXPECT_TRUE(back == bytes);
    EXPECT_EQ(file.info().size, size);
}

TEST_F(FileWin32, ClosedObjects)
{
    const std::wstring path = File(L"c.bin", "abc");
    // Round 0 is an object never opened, round 1 one that was opened and closed, round 2 one whose
    // second open failed. All three must behave alike.
    for (int round = 0; round < 3; ++round) {
        fileInOutImpl_win32 file;
        if (round == 1) {
            file.openRead(path);
            file.close();
        } else if (round == 2) {
            file.openRead(path);
            // The open file is given up before the new one is tried, so a failed reopen leaves the
            // object closed. A malformed path is different, see
            // RefusedPathsLeaveTheFileTheyWouldHit.
            EXPECT_THROW(file.openRead(Path(L"missing.bin")), Nq::file_not_found);
        }
        EXPECT_FALSE(file.isOpen()) << round;
        char buffer[4];
        // Two kinds of error on a closed object: seek, getSize, flush and info throw bug_check,
        // while read, write, getPosition and setSize throw file_access_error. Callers that catch
        // only file errors will not catch the first group.
        EXPECT_THROW(file.seek(0), Nq::bug_check) << round;
        EXPECT_THROW(file.getSize(), Nq::bug_check) << round;
        EXPECT_THROW(file.flush(), Nq::bug_check) << round;
        EXPECT_THROW(file.info(), Nq::bug_check) << round;
        EXPECT_THROW(file.read(buffer, 4), Nq::file_access_error) << round;
        EXPECT_THROW(file.write("x", 1), Nq::file_access_error) << round;
        EXPECT_THROW(file.getPosition(), Nq::file_access_error) << round;
        EXPECT_THROW(file.setSize(0), Nq::file_access_error) << round;
        // Transfers of zero bytes succeed even without an open file, and close may be repeated.
        EXPECT_EQ(file.read(buffer, 0), 0u);
        file.write("x", 0);
        file.close();
        file.close();
    }
    EXPECT_EQ(ReadFileBytes(path), "abc");
}

TEST_F(FileWin32, SignalledAborterStopsTransfersBeforeTheyStart)
{
    const std::wstring path = File(L"a.bin", "abcdef");
    fileInOutImpl_win32 file;
    file.openWrite(path);
    Nq::aborter stop;
    {
        // The aborter reaches the file calls through this scope; it is never handed to the file
        // object.
        Nq::aborterScope scope(stop);
        stop.signal();
        char buffer[6];
        EXPECT_THROW(file.read(buffer, 6), Nq::user_abort);
        EXPECT_THROW(file.write("zz", 2), Nq::user_abort);
        EXPECT_THROW(file.seek(1), Nq::user_abort);
        EXPECT_THROW(file.getSize(), Nq::user_abort);
        EXPECT_THROW(file.flush(), Nq::user_abort);
        EXPECT_THROW(file.info(), Nq::user_abort);
        EXPECT_THROW(file.setSize(1), Nq::user_abort);
        // getPosition answers even while the signal is set, and 0 shows that the stopped read,
        // write and seek moved nothing.
        EXPECT_EQ(file.getPosition(), 0u);
        // An abort doesn't stick to the file: after the reset the same object reads all 6 bytes.
        stop.reset();
        EXPECT_EQ(file.read(buffer, 6), 6u);
    }
    file.close();
    EXPECT_EQ(ReadFileBytes(path), "abcdef");
}

// If a name were cut at its NUL, Windows would open victim.txt instead, and modeCreate would empty
// it. The malformed names must therefore fail before any file is touched.
TEST_F(FileWin32, RefusedPathsLeaveTheFileTheyWouldHit)
{
    const std::wstring victim = File(L"victim.txt", "keep");
    const std::string base = utf8(victim);
    // The length is given because a plain literal would end at the NUL and add nothing to the
    // path.
    const std::string narrow[] = {
        base + std::string("\0.tmp", 5),
        base + "\xC0\x80.tmp",  // an overlong NUL
        base + "\xFF",
        base + "\xED\xA0",  // a cut sequence
    };
    // Stays open through the whole loop, to show that the path is checked before the current file
    // is closed.
    fileInOutImpl_win32 other;
    other.openRead(File(L"other.txt", "o"));
    for (const std::string& path : narrow) {
        for (Mode mode : {modeCreate, modeCreateNew, modeWrite, modeWriteAlways, modeRead}) {
            fileInOutImpl_win32 file;
            EXPECT_THROW(openIn(file, mode, path), Nq::invalid_input) << mode;
            EXPECT_FALSE(file.isOpen());
        }
        EXPECT_THROW(other.openCreate(path), Nq::invalid_input);
        EXPECT_TRUE(other.isOpen()) << "a refused path touches nothing, not even the open file";
        EXPECT_THROW(Nq::openFileRead(path), Nq::invalid_input);
        EXPECT_THROW(Nq::openFileOrUrl(path), Nq::invalid_input);
    }
    const std::wstring wide = victim + std::wstring(L"\0.tmp", 5);
    for (Mode mode : {modeCreate, modeCreateNew, modeWrite, modeWriteAlways, modeRead}) {
        fileInOutImpl_win32 file;
        EXPECT_THROW(openIn(file, mode, wide), Nq::invalid_input) << mode;
    }
    EXPECT_THROW(Nq::openFileRead(wide), Nq::invalid_input);
    EXPECT_EQ(ReadFileBytes(victim), "keep");
}

TEST_F(FileWin32, InfoAndFlush)
{
    fileInOutImpl_win32 file;
    file.openCreateNew(utf8(Path(L"i.bin")));
    file.write("0123456789", 10);
    EXPECT_TRUE(file.flush());
    const Nq::fileInfo info = file.info();
    EXPECT_EQ(info.size, 10u);
    EXPECT_FALSE(info.isFolder);
    // The clock can't be predicted, so the test only asks that a time is there.
    EXPECT_NE(info.lastWriteTime, 0u);
    EXPECT_TRUE(file.canSeek());
}

TEST_F(FileWin32, NonAsciiPaths)
{
    // The last character lies outside the 16-bit range: two units in UTF-16, four bytes in UTF-8.
    // The file is created through the UTF-8 path and read through the UTF-16 one, so a wrong
    // conversion would leave it under another name.
    const std::wstring path = Path(L"\u00e9t\u00e9 \u6587\u5b57 \U0001F600.txt");
    fileInOutImpl_win32 file;
    file.openCreate(utf8(path));
    file.write("x", 1);
    file.close();
    EXPECT_EQ(ReadFileBytes(path), "x");
}

TEST_F(FileWin32, OpenFileOrUrl)
{
    const std::wstring local = File(L"local.txt", "local bytes");
    // http and https addresses: tests/nq/net/filehttp_test.cpp.
    std::shared_ptr<Nq::fileIn> file = Nq::openFileOrUrl(utf8(local));
    // Stops the test here on a null pointer, since the next lines use it.
    ASSERT_TRUE(file);
    EXPECT_EQ(file->getSize(), 11u);
    char buffer[16];
    EXPECT_EQ(file->read(buffer, sizeof buffer), 11u);
    EXPECT_EQ(std::string(buffer, 11), "local bytes");

    // Not an http(s) address: tried as a local path, which Windows refuses.
    const char* const paths[] = {"httpx://h/x", "http:/h/x", "ftp://h/x", "http//h"};
    for (const char* path : paths)
        EXPECT_THROW(Nq::openFileOrUrl(path), Nq::file_access_error) << path;
    EXPECT_THROW(Nq::openFileOrUrl(utf8(Path(L"missing.txt"))), Nq::file_not_found);
}

} // namespace
