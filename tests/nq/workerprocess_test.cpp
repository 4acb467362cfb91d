/*
 * Runs a helper program as a child process and checks how it is started, talked to, timed out,
 * aborted and closed. The child's arguments are a small script of commands such as echo, sleep,
 * say and exit; a test builds a launch record from them, uses the parent's pipe ends and judges by
 * output, exit code and elapsed time. The fixture counts this process's handles before and after
 * each test and looks for children still running, so what a test opens or starts must be gone by
 * its end. Further tests cover the pieces below: quoting of command lines, pipe creation, and
 * overlapped and plain reads and writes.
 */
#include "nq/workerprocess.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nq/encoding.h"
#include "nq/errors.h"
#include "nq/file_win32.h"
#include "nq/streams.h"
#include "nq/threads.h"
#include "tests/common/stopwatch.h"
#include "tests/common/testpaths.h"
#include "tests/common/xfile_fixture.h"

namespace {

using Nq::workerProcess;

// The helper must lie in the folder of the test program. The path is kept as UTF-8, the form the
// launch record takes, and is built once.
const std::string& childProgram()
{
    static const std::string path = Nq::toUtf8(TestExeFolder() + L"nq_worker_child.exe");
    return path;
}

// The program path goes in front of the commands because a program's first argument is by custom
// its own name. Standard error gets no pipe unless a test asks for one.
workerProcess::launch_t childLaunch(Nq::stringList commands, uint32_t in = workerProcess::newPipe,
                                    uint32_t out = workerProcess::newPipe, uint32_t err = 0)
{
    workerProcess::launch_t launch;
    launch.program = childProgram();
    launch.args = std::move(commands);
    launch.args.push_front(childProgram());
    launch.stdinMode = in;
    launch.stdoutMode = out;
    launch.stderrMode = err;
    return launch;
}

// Returns when the stream ends, which for a pipe happens once the last handle to its write end is
// closed. A test that expects the end must therefore make sure that nobody still holds one.
std::string readRest(Nq::streamIn& stream)
{
    return Nq::readText(stream, 1 << 20, false);
}

// The failure is recorded with EXPECT because the ASSERT macros return without a value and cannot
// be used in a function that returns one.
std::string readLine(Nq::streamIn& stream)
{
    std::string line;
    EXPECT_TRUE(Nq::readLine(stream, line, 1000));
    return line;
}

// A second handle keeps the process object alive after the worker has closed its own, so a test
// can still wait for the child and read its exit code. The caller closes it.
HANDLE duplicateOf(HANDLE process)
{
    HANDLE copy = nullptr;
    EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    return copy;
}

bool noPipeEnds(const workerProcess& worker)
{
    return !worker.stdinWriter.isOpen() && !worker.stdoutReader.isOpen() && !worker.stderrReader.isOpen();
}

// The children of this process that still run.
std::vector<DWORD> runningChildren()
{
    // The snapshot covers all processes of the system. The parent's id alone is not enough, since
    // Windows reuses ids, so the program name is compared as well.
    std::vector<DWORD> children;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return children;
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless the size is filled in first.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == GetCurrentProcessId() && _wcsicmp(entry.szExeFile, L"nq_worker_child.exe") == 0)
            children.push_back(entry.th32ProcessID);
    }
    // The snapshot is a handle too; left open, it would spoil the count that TearDown compares.
    CloseHandle(snapshot);
    return children;
}

// Every test leaves no child running and no handle open behind it.
class WorkerProcess : public XFileFolderTest {
protected:
    void SetUp() override
    {
        // The base goes first, so that handles it opens are already part of the count. TearDown
        // mirrors this and counts before the base cleans up.
        XFileFolderTest::SetUp();
        GetProcessHandleCount(GetCurrentProcess(), &handlesBefore_);
    }
    void TearDown() override
    {
        std::vector<DWORD> left = runningChildren();
        // Allows up to 100 rounds of 20 ms, about two seconds, before a child counts as left
        // behind.
        for (int i = 0; i < 100 && !left.empty(); ++i) {
            Sleep(20);  // a terminated child may take a moment to go
            left = runningChildren();
        }
        EXPECT_TRUE(left.empty()) << left.size() << " children still run";
        DWORD handlesAfter = 0;
        GetProcessHandleCount(GetCurrentProcess(), &handlesAfter);
        // Fewer handles than before are accepted; only growth is a leak.
        EXPECT_LE(handlesAfter, handlesBefore_) << "handles left open";
        XFileFolderTest::TearDown();
    }

private:
    DWORD handlesBefore_ = 0;
};

TEST_F(WorkerProcess, RoundTripAndExitCode)
{
    workerProcess worker(childLaunch({"hello", "echo", "exit", "7"}));
    ASSERT_NE(worker.process, nullptr);
    EXPECT_FALSE(worker.stderrReader.isOpen());
    worker.setTimeout(10);
    EXPECT_EQ(readLine(worker.stdoutReader), "hello from the worker");
    const std::string ping = "ping \xC3\xA9\n";
    worker.stdinWriter.write(ping.data(), ping.size());
    EXPECT_EQ(readLine(worker.stdoutReader), "ping \xC3\xA9");
    // Windows reports this value as the exit code of a process that has not ended yet.
    EXPECT_EQ(worker.exitCode(), int(STILL_ACTIVE));
    // Closing the writer gives the child the end of its input, which ends its echo and lets it go
    // on to "exit 7". Otherwise the next read would wait until the time-out.
    worker.stdinWriter.close();
    EXPECT_EQ(readRest(worker.stdoutReader), "") << "the end once the child is done";
    ASSERT_TRUE(worker.waitForExit(10));
    EXPECT_EQ(worker.exitCode(), 7);
    worker.close(false);
    EXPECT_EQ(worker.process, nullptr);
    // After close there is no process to ask, and -1 stands for that.
    EXPECT_EQ(worker.exitCode(), -1);
    EXPECT_TRUE(noPipeEnds(worker));
}

TEST_F(WorkerProcess, ProgramPathWithDefaultModes)
{
    // With false as second argument nothing is started yet, so the record can still be changed
    // before start().
    workerProcess worker(childProgram().c_str(), false);
    EXPECT_EQ(worker.process, nullptr);
    EXPECT_EQ(worker.launch.args, Nq::stringList{childProgram()});
    EXPECT_EQ(worker.launch.stdinMode, 2u);
    EXPECT_EQ(worker.launch.stdoutMode, 2u);
    EXPECT_EQ(worker.launch.stderrMode, 0u);
    // The commands go behind the program path that the constructor has already put in front.
    worker.launch.args.insert(worker.launch.args.end(), {"say", "one", "sayerr", "nobody hears", "say", "two"});
    worker.start();
    EXPECT_TRUE(worker.stdinWriter.isOpen());
    EXPECT_TRUE(worker.stdoutReader.isOpen());
    EXPECT_FALSE(worker.stderrReader.isOpen());
    worker.setTimeout(10);
    // With no error handle the child's write there fails, and it stops with 4.
    EXPECT_EQ(readRest(worker.stdoutReader), "one\n");
    char c;
    // Reading again at the end gives zero bytes once more and does not throw.
    EXPECT_EQ(worker.stdoutReader.read(&c, 1), 0u);
    ASSERT_TRUE(worker.waitForExit(10));
    EXPECT_EQ(worker.exitCode(), 4);

    workerProcess plain(childProgram().c_str());
    plain.setTimeout(10);
    EXPECT_EQ(readRest(plain.stdoutReader), "") << "no commands: the child ends at once";
}

TEST_F(WorkerProcess, StartFailures)
{
    const std::string notExecutable = Nq::toUtf8(Path(L"text.exe"));
    ASSERT_TRUE(WriteFileBytes(Path(L"text.exe"), "this is no program"));
    struct Row {
        std::string program;
        bool missing;
    };
    const Row rows[] = {
        {Nq::toUtf8(Path(L"missing.exe")), true},
        {Nq::toUtf8(Path(L"missing\\folder\\child.exe")), true},
        {notExecutable, false},
    };
    // Each program is tried with no handles, the parent's handles and new pipes, because a failed
    // start has different things to undo in each case. A missing file or folder gives
    // file_not_found; a file that exists but is no program gives the general error.
    for (const Row& row : rows) {
        for (uint32_t mode : {0u, 1u, 2u}) {
            workerProcess::launch_t launch = childLaunch({"hello"}, mode, mode, mode);
            launch.program = row.program;
            workerProcess worker(launch, false);
            try {
                worker.start();
                ADD_FAILURE() << "started " << row.program;
            } catch (const Nq::file_not_found&) {
                EXPECT_TRUE(row.missing) << row.program;
            } catch (const std::runtime_error& e) {
                EXPECT_FALSE(row.missing) << row.program;
                EXPECT_STREQ(e.what(), "could not start the worker process");
            }
            // A failed start must leave no half-open worker: pipes made for mode 2 have to be
            // closed again on both sides.
            EXPECT_EQ(worker.process, nullptr);
            EXPECT_TRUE(noPipeEnds(worker)) << row.program;
        }
    }
}

// start() must check the whole record before it touches the worker, so a refused record leaves the
// running child, its pipes and its process handle as they were.
TEST_F(WorkerProcess, RefusedRecordsTouchNothing)
{
    workerProcess worker(childLaunch({"sleep", "20000"}));
    ASSERT_NE(worker.process, nullptr);
    const HANDLE running = worker.process;
    workerProcess::launch_t good = worker.launch;
    struct Row {
        const char* what;
        void (*spoil)(workerProcess::launch_t&);
    };
    // The rows break each text field with bytes that are not valid UTF-8 or with a NUL inside, at
    // which Windows would cut the string off. The explicit lengths are needed to get that NUL into
    // a std::string.
    const Row rows[] = {
        {"program", [](workerProcess::launch_t& l) { l.program += "\xFF"; }},
        {"program NUL", [](workerProcess::launch_t& l) { l.program += std::string("\0x", 2); }},
        {"argument", [](workerProcess::launch_t& l) { l.args.push_back("\xC0\x80"); }},
        {"argument NUL", [](workerProcess::launch_t& l) { l.args.push_back(std::string("a\0b", 3)); }},
        {"command line", [](workerProcess::launch_t& l) { l.commandLine = std::string("x\0y", 3); }},
        {"folder", [](workerProcess::launch_t& l) { l.folder = "C:\\\xF8\x88\x80\x80\x80"; }},
    };
    for (const Row& row : rows) {
        // Starts from the good record each time, so that just one field is bad per row.
        worker.launch = good;
        row.spoil(worker.launch);
        EXPECT_THROW(worker.start(), Nq::invalid_input) << row.what;
        EXPECT_EQ(worker.process, running) << row.what;
        EXPECT_TRUE(worker.stdinWriter.isOpen()) << row.what;
        EXPECT_EQ(worker.exitCode(), int(STILL_ACTIVE)) << row.what;
    }
    worker.terminate();
    EXPECT_TRUE(worker.waitForExit(10));
    // A terminated child ends with all bits set, which as an int is -1, the same number exitCode()
    // gives without a process. Look at process to tell the two apart.
    EXPECT_EQ(unsigned(worker.exitCode()), 0xFFFFFFFFu);
}

TEST_F(WorkerProcess, TimedOutReadThenTheWholeLine)
{
    workerProcess worker(childLaunch({"sleep", "700", "say", "late line"}));
    // Sets the time-out of all three streams and of the record, also for the error stream that has
    // no pipe here.
    worker.setTimeout(0.2);
    EXPECT_EQ(worker.stdoutReader.timeout, 0.2);
    EXPECT_EQ(worker.stderrReader.timeout, 0.2);
    EXPECT_EQ(worker.stdinWriter.timeout, 0.2);
    EXPECT_EQ(worker.launch.timeout, 0.2);
    char buffer[64];
    Stopwatch watch;
    // The child sleeps 700 ms, so the first read gives up after 200 ms. The given-up read must not
    // swallow bytes: the later read has to deliver the line complete.
    EXPECT_THROW(worker.stdoutReader.read(buffer, sizeof buffer), Nq::network_error_timeout);
    EXPECT_GE(watch.seconds(), 0.2 - TickSlack);
    EXPECT_TRUE(worker.stdoutReader.isOpen()) << "the pipe stays open";
    worker.setTimeout(0);  // no limit
    EXPECT_EQ(readLine(worker.stdoutReader), "late line");
    EXPECT_EQ(readRest(worker.stdoutReader), "");
    EXPECT_TRUE(worker.waitForExit(10));

    // A time-out in the record reaches the streams.
    workerProcess::launch_t launch = childLaunch({"sleep", "3000"});
    launch.timeout = 0.1;
    workerProcess silent(launch);
    EXPECT_EQ(silent.stdoutReader.timeout, 0.1);
    EXPECT_THROW(silent.stdoutReader.read(buffer, 1), Nq::network_error_timeout);
    // Ends the child at once, so that the destructor does not have to wait for it to finish by
    // itself.
    silent.terminate();
}

TEST_F(WorkerProcess, AbortInBlockedReadAndWrite)
{
    workerProcess worker(childLaunch({"sleep", "20000"}));
    Nq::aborter stop;
    char buffer[16];
    {
        Nq::aborterScope scope(stop);
        std::thread signaller([&] {
            Sleep(200);
            stop.signal();
        });
        Stopwatch watch;
        EXPECT_THROW(worker.stdoutReader.read(buffer, sizeof buffer), Nq::user_abort);
        EXPECT_LT(watch.seconds(), 5.0);
        // The thread uses the aborter, so it has to be done before the aborter is reset below.
        signaller.join();
        EXPECT_TRUE(worker.stdoutReader.isOpen());
        EXPECT_THROW(worker.stdoutReader.read(buffer, 1), Nq::user_abort) << "signalled: not even started";
        // Without the reset the write below would throw at its start and would not show that a
        // blocked write can be aborted.
        stop.reset();

        // The child reads nothing: a write beyond the pipe's buffer blocks until the abort.
        const std::vector<char> block(1 << 20, 'w');
        std::thread second([&] {
            Sleep(200);
            stop.signal();
        });
        EXPECT_THROW(worker.stdinWriter.write(block.data(), block.size()), Nq::user_abort);
        second.join();
        stop.reset();
        // The same blocked write must also obey the time-out. The child still reads nothing, so
        // the pipe has no room for a further megabyte.
        worker.setTimeout(0.2);
        EXPECT_THROW(worker.stdinWriter.write(block.data(), block.size()), Nq::network_error_timeout);
        EXPECT_TRUE(worker.stdinWriter.isOpen());
    }
    worker.terminate();
}

TEST_F(WorkerProcess, CloseWaitsThenTerminates)
{
    workerProcess stubborn(childLaunch({"sleep", "20000"}));
    HANDLE child = duplicateOf(stubborn.process);
    Stopwatch watch;
    // This child ignores the end of its input while it sleeps, so close waits out the two seconds
    // and then terminates it with an exit code of all bits set.
    stubborn.close(false);
    EXPECT_GE(watch.seconds(), 2.0 - TickSlack) << "two seconds to end on its own";
    EXPECT_EQ(stubborn.process, nullptr);
    EXPECT_TRUE(noPipeEnds(stubborn));
    EXPECT_EQ(WaitForSingleObject(child, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(child, &code));
    EXPECT_EQ(code, 0xFFFFFFFFu);
    CloseHandle(child);

    workerProcess left(childLaunch({"sleep", "20000"}));
    child = duplicateOf(left.process);
    watch.restart();
    // With true, close lets go of the child without waiting or ending it.
    left.close(true);
    EXPECT_LT(watch.seconds(), 1.5);
    EXPECT_EQ(left.process, nullptr);
    EXPECT_TRUE(noPipeEnds(left));
    EXPECT_EQ(WaitForSingleObject(child, 300), DWORD(WAIT_TIMEOUT)) << "left running";
    // The child was left running on purpose of the call, so the test has to end it; otherwise
    // TearDown would find it.
    TerminateProcess(child, 1);
    WaitForSingleObject(child, 5000);
    CloseHandle(child);

    // A child that ends with its input: close returns as soon as it has. Its greeting shows it is
    // reading its input (a start under load can take longer than the grace period).
    workerProcess polite(childLaunch({"hello", "echo", "exit", "5"}));
    child = duplicateOf(polite.process);
    EXPECT_EQ(readLine(polite.stdoutReader), "hello from the worker");
    watch.restart();
    // Closing the pipes ends the child's echo, so it gets to its own "exit 5" within the grace
    // period and is not terminated.
    polite.close(false);
    EXPECT_LT(watch.seconds(), 1.5);
    EXPECT_TRUE(GetExitCodeProcess(child, &code));
    EXPECT_EQ(code, 5u);
    CloseHandle(child);

    // The destructor closes without leaving the child behind.
    {
        workerProcess scoped(childLaunch({"echo"}));
        EXPECT_NE(scoped.process, nullptr);
    }
}

TEST_F(WorkerProcess, TwoWorkersStartedTogether)
{
    // One thread keeps starting children that stay; the other starts one that ends at once. Had a
    // staying child inherited the other's pipe end, that reader would see the end only when the staying
    // children are ended, after it has given up.
    for (int round = 0; round < 4; ++round) {
        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Both threads use this flag while running, so it is atomic. The other two results are
        // plain, as they are read only after the join.
        std::atomic<bool> quickDone(false);
        double endSeen = -1;
        std::string said;
        std::thread quick([&] {
            WaitForSingleObject(go, INFINITE);
            // Shifts the quick start by 0, 10, 20 and 30 ms over the rounds, so that it falls on
            // different moments of the other thread's starts.
            Sleep(10 * round);
            // An exception leaving a thread function would end the whole test program. Caught
            // here, a failure shows as endSeen still being -1.
            try {
                workerProcess worker(childLaunch({"hello"}));
                // The greeting comes once the child runs, which under load can take seconds; the end
                // follows at once.
                worker.setTimeout(20);
                std::string line;
                if (Nq::readLine(worker.stdoutReader, line, 100)) {
                    // From here on only the end of the output is awaited, so the time-out drops
                    // from 20 to 3 seconds and the stopwatch leaves out the slow start.
                    worker.setTimeout(3);
                    Stopwatch watch;
                    said = line + "\n" + readRest(worker.stdoutReader);
                    endSeen = watch.seconds();
                }
            } catch (const std::exception&) {
            }
            // Stands behind the catch so that it is also set after a failure; it tells the other
            // thread to stop starting children.
            quickDone = true;
        });
        std::thread slow([&] {
            WaitForSingleObject(go, INFINITE);
            std::vector<std::unique_ptr<workerProcess>> staying;
            while (!quickDone && staying.size() < 8)
                staying.emplace_back(new workerProcess(childLaunch({"sleep", "20000"})));
            // Terminating them all first spares each destructor its wait for a child that sleeps
            // for 20 seconds.
            for (auto& worker : staying)
                worker->terminate();
        });
        SetEvent(go);
        quick.join();
        slow.join();
        CloseHandle(go);
        EXPECT_EQ(said, "hello from the worker\n") << round;
        EXPECT_GE(endSeen, 0) << round;
        // The bound lies below the 3-second time-out. A reader that gave up instead has thrown and
        // left endSeen at -1, which the check before catches.
        EXPECT_LT(endSeen, 2.5) << "round " << round << ": the end came late";
    }
}

TEST_F(WorkerProcess, ChildInheritsOnlyItsOwnHandles)
{
    // Stands for another worker's pipe end while that one is being started: inheritable, and of no
    // concern to this child.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE other = CreateEventW(&inheritable, TRUE, TRUE, nullptr);
    ASSERT_NE(other, nullptr);
    // An inherited handle has the same value in the child as in the parent, so the number is
    // enough for the child to try it.
    const std::string value = std::to_string(uintptr_t(other));
    for (uint32_t mode : {0u, 1u, 2u}) {
        workerProcess worker(childLaunch({"reset", value}, mode, mode, mode));
        ASSERT_TRUE(worker.waitForExit(10));
        EXPECT_EQ(worker.exitCode(), 0);
        // The event was created signalled. If the child had inherited it, its reset would have
        // worked on the same event and this wait of zero length would time out.
        EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0) << "mode " << mode << ": the child held the event";
    }
    CloseHandle(other);
}

TEST_F(WorkerProcess, ParentEndsAreNotInherited)
{
    workerProcess worker(
        childLaunch({"hello", "echo"}, workerProcess::newPipe, workerProcess::newPipe, workerProcess::newPipe));
    for (HANDLE end : {worker.stdinWriter.handle, worker.stdoutReader.handle, worker.stderrReader.handle}) {
        DWORD flags = 0;
        ASSERT_TRUE(GetHandleInformation(end, &flags));
        EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    }
    // A program started carelessly, inheriting whatever it can, gets none of them.
    std::wstring line = L"\"" + Nq::toUtf16(childProgram()) + L"\" sleep 20000";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION other = {};
    // TRUE without a list of handles passes on every inheritable handle of this process. The
    // command line is given as a writable buffer because CreateProcessW may change it.
    ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &other));
    CloseHandle(other.hThread);
    // Once the child runs (its greeting; a start under load can take seconds), its echo and end come
    // at once.
    worker.setTimeout(20);
    EXPECT_EQ(readLine(worker.stdoutReader), "hello from the worker");
    worker.setTimeout(3);
    worker.stdinWriter.write("x\n", 2);
    // The child sees the end of its input only if this was the last handle to the write end. A
    // copy in the other program would keep the pipe open, and the read below would time out.
    worker.stdinWriter.close();
    std::string echoed;
    try {
        echoed = readRest(worker.stdoutReader);
    } catch (const Nq::network_error_timeout&) {
        ADD_FAILURE() << "the child never saw the end of its input";
    }
    EXPECT_EQ(echoed, "x\n");
    // This program was started outside the worker class, so the test must end it, wait for it and
    // close its handle to satisfy TearDown.
    TerminateProcess(other.hProcess, 1);
    WaitForSingleObject(other.hProcess, 5000);
    CloseHandle(other.hProcess);
    worker.terminate();
}

// Reads one block of the child's report: a count on a line of its own, then that many strings,
// each ended by a NUL. The position moves behind what was read, so calls can follow one another.
// For "2\n" followed by "a" and "b" with their NULs, the result is a and b, and the position goes
// from 0 to 6.
std::vector<std::string> items(const std::string& text, size_t& at)
{
    std::vector<std::string> found;
    const size_t end = text.find('\n', at);
    if (end == std::string::npos)
        return found;
    const int count = std::stoi(text.substr(at, end - at));
    at = end + 1;
    for (int i = 0; i < count; ++i) {
        const size_t nul = text.find('\0', at);
        // An unterminated string is left out and the position stays in front of it, so the size
        // check in childArgv fails.
        if (nul == std::string::npos)
            break;
        found.push_back(text.substr(at, nul - at));
        at = nul + 1;
    }
    return found;
}

// The child's two splits of its command line.
void childArgv(workerProcess& worker, std::vector<std::string>& crt, std::vector<std::string>& shell)
{
    worker.setTimeout(10);
    const std::string report = readRest(worker.stdoutReader);
    size_t at = 0;
    // The order is fixed by the report: the split made by the C runtime comes first, then the one
    // made by the shell function.
    crt = items(report, at);
    shell = items(report, at);
    EXPECT_EQ(at, report.size()) << report;
}

TEST_F(WorkerProcess, ArgvRoundTrips)
{
    // The list holds the cases where quoting goes wrong: empty strings, blanks, quotes, and
    // backslashes at the end or before a quote. Wildcards, percent signs and shell characters must
    // arrive unchanged, and so must text outside ASCII.
    const Nq::stringList awkward = {"",
                                    "plain",
                                    "a b",
                                    "  ",
                                    "tab\there",
                                    "quote\"inside",
                                    "\"",
                                    "\"\"",
                                    "trailing\\",
                                    "trailing space\\",
                                    "two\\\\",
                                    "back\\\"quote",
                                    "back\\\\\"quotes",
                                    "\\\\server\\share\\",
                                    "C:\\Program Files\\x\\",
                                    "\\",
                                    "*.txt",
                                    "%PATH%",
                                    "a&b|c^d<e>f",
                                    "line\nfeed",
                                    "\xC3\xA9t\xC3\xA9 \xE6\x96\x87 \xF0\x9F\x98\x80"};
    workerProcess::launch_t launch = childLaunch(awkward);
    // The command goes directly behind the program path, so the awkward strings follow it as its
    // operands.
    launch.args.insert(std::next(launch.args.begin()), "argv");
    workerProcess worker(launch);
    std::vector<std::string> crt, shell;
    childArgv(worker, crt, shell);
    const std::vector<std::string> expected(launch.args.begin(), launch.args.end());
    EXPECT_EQ(crt, expected);
    EXPECT_EQ(shell, expected);

    // A program path with a blank.
    const std::wstring copy = Path(L"with blank.exe");
    ASSERT_TRUE(CopyFileW(Nq::toUtf16(childProgram()).c_str(), copy.c_str(), FALSE));
    launch = childLaunch({"argv", "x"});
    launch.program = Nq::toUtf8(copy);
    // The first argument is replaced too, so that it names the copied program and, having a blank,
    // must be quoted itself.
    launch.args.front() = launch.program;
    workerProcess blank(launch);
    childArgv(blank, crt, shell);
    EXPECT_EQ(crt, (std::vector<std::string>{launch.program, "argv", "x"}));
    EXPECT_EQ(shell, crt);
}

TEST_F(WorkerProcess, GivenCommandLineIsUsedAsItStands)
{
    workerProcess::launch_t launch = childLaunch({"ignored"});
    // A given command line replaces the arguments, so "ignored" does not arrive, while the program
    // to run still comes from the record. The two blanks separate only once, the escaped quote
    // becomes a plain one, and the quoted part joins the letter behind it to give "c de".
    launch.commandLine = "child  argv a\\\"b \"c d\"e";
    workerProcess worker(launch);
    std::vector<std::string> crt, shell;
    childArgv(worker, crt, shell);
    EXPECT_EQ(crt, (std::vector<std::string>{"child", "argv", "a\"b", "c de"}));
    EXPECT_EQ(shell, crt);

    // Without a program the command line names it; the working folder is the given one.
    launch = childLaunch({});
    launch.program.clear();
    // The quotes keep a path with blanks together, since Windows has to find the program's name in
    // this line.
    launch.commandLine = "\"" + childProgram() + "\" argv";
    launch.folder = Nq::toUtf8(m_folder);
    workerProcess named(launch);
    childArgv(named, crt, shell);
    EXPECT_EQ(crt, (std::vector<std::string>{childProgram(), "argv"}));
}

TEST(CommandLine, FromArgs)
{
    struct Row {
        Nq::stringList args;
        const char* line;
    };
    // An argument is quoted if it is empty or holds a blank, a tab or a quote; a\b stays bare.
    // Backslashes are doubled only in front of a quote, including the closing one: "a b" with one
    // backslash at the end gets two there, while the backslashes at the start and in the middle of
    // the last row stay as they are.
    const Row rows[] = {
        {{}, ""},
        {{"a"}, "a"},
        {{"a", "b"}, "a b"},
        {{""}, "\"\""},
        {{"a", "", "b"}, "a \"\" b"},
        {{"a b"}, "\"a b\""},
        {{"x\ty"}, "\"x\ty\""},
        {{"q\"q"}, "\"q\\\"q\""},
        {{"a\\b"}, "a\\b"},
        {{"a b\\"}, "\"a b\\\\\""},
        {{"a\\\"b"}, "\"a\\\\\\\"b\""},
        {{"\\\\s\\x y\\\\"}, "\"\\\\s\\x y\\\\\\\\\""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Nq::commandLineFromArgs(row.args), row.line) << row.line;
}

bool usable(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    // The handle can be null when there is none, INVALID_HANDLE_VALUE on failure, or a stale
    // value, for which the file type is unknown.
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Sets one of this process's standard handles while it lives.
class standardHandleScope {
public:
    // The old handle is read in the initializer list, before the body replaces it. The setting
    // holds for the whole process, not just for this thread.
    standardHandleScope(DWORD which, HANDLE handle) : which_(which), previous_(GetStdHandle(which))
    {
        SetStdHandle(which, handle);
    }
    // Restoring in the destructor also covers a failed ASSERT, which returns from the test early.
    ~standardHandleScope() { SetStdHandle(which_, previous_); }

private:
    DWORD which_;
    HANDLE previous_;
};

TEST_F(WorkerProcess, EveryHandleMode)
{
    // One bit per usable handle: 1 for input, 2 for output, 4 for error. The child's probe command
    // reports its own handles in the same form as its exit code.
    const int parentBits =
        (usable(STD_INPUT_HANDLE) ? 1 : 0) | (usable(STD_OUTPUT_HANDLE) ? 2 : 0) | (usable(STD_ERROR_HANDLE) ? 4 : 0);
    struct Row {
        uint32_t in, out, err;
        int expected;
    };
    // Mode 0 gives no handle, 1 the parent's, 2 a new pipe, and 7 behaves like none. In the last
    // row the output pipe gives 2, and the input adds 1 only if the parent's own input is usable.
    const Row rows[] = {
        {0, 0, 0, 0},          {2, 2, 2, 7},          {2, 0, 0, 1},      {0, 2, 0, 2},         {0, 0, 2, 4},
        {7, 7, 7, 0},          {1, 1, 1, parentBits}, {1, 2, 0, 2 | (parentBits & 1)},
    };
    for (const Row& row : rows) {
        workerProcess worker(childLaunch({"probe"}, row.in, row.out, row.err));
        EXPECT_EQ(worker.stdinWriter.isOpen(), row.in == 2);
        EXPECT_EQ(worker.stdoutReader.isOpen(), row.out == 2);
        EXPECT_EQ(worker.stderrReader.isOpen(), row.err == 2);
        ASSERT_TRUE(worker.waitForExit(10));
        EXPECT_EQ(worker.exitCode(), row.expected) << row.in << row.out << row.err;
    }

    // Error through its own pipe.
    workerProcess errors(childLaunch({"sayerr", "to error", "say", "to output"}, 0, 2, 2));
    errors.setTimeout(10);
    EXPECT_EQ(readRest(errors.stderrReader), "to error\n");
    EXPECT_EQ(readRest(errors.stdoutReader), "to output\n");

    // The parent's own handles: a file stands in for them.
    const std::wstring outPath = Path(L"out.txt");
    // The file is opened without inheritance, so the worker itself has to see to it that the child
    // gets a handle it can use.
    HANDLE outFile = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(outFile, INVALID_HANDLE_VALUE);
    {
        // The standard handle must be replaced before the worker starts, because mode 1 takes
        // whatever is set at that moment.
        standardHandleScope scope(STD_OUTPUT_HANDLE, outFile);
        workerProcess worker(childLaunch({"say", "through the parent"}, 0, 1, 0));
        EXPECT_FALSE(worker.stdoutReader.isOpen());
        ASSERT_TRUE(worker.waitForExit(10));
        EXPECT_EQ(worker.exitCode(), 0);
    }
    // The file was opened for sharing with readers only and is still held for writing; closing it
    // first lets it be read without a sharing conflict.
    CloseHandle(outFile);
    EXPECT_EQ(ReadFileBytes(outPath), "through the parent\n");

    ASSERT_TRUE(WriteFileBytes(Path(L"in.txt"), "from the parent's input\n"));
    HANDLE inFile = CreateFileW(Path(L"in.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(inFile, INVALID_HANDLE_VALUE);
    {
        standardHandleScope scope(STD_INPUT_HANDLE, inFile);
        workerProcess worker(childLaunch({"echo"}, 1, 2, 0));
        worker.setTimeout(10);
        EXPECT_EQ(readRest(worker.stdoutReader), "from the parent's input\n");
    }
    CloseHandle(inFile);
}

TEST_F(WorkerProcess, PipeNameTakenFirst)
{
    const std::wstring name = Nq::makePipeName();
    // The prefix has 9 characters and is followed by 32 hexadecimal digits.
    ASSERT_EQ(name.size(), 9u + 32u);
    EXPECT_EQ(name.compare(0, 9, L"\\\\.\\pipe\\"), 0);
    EXPECT_EQ(name.find_first_not_of(L"0123456789abcdef", 9), std::wstring::npos);
    EXPECT_NE(Nq::makePipeName(), name);

    // With one instance allowed, Windows itself refuses a second one. With unlimited instances it
    // would allow it, so the creation must insist on being the first under that name.
    for (DWORD instances : {DWORD(1), DWORD(PIPE_UNLIMITED_INSTANCES)}) {
        const std::wstring taken = Nq::makePipeName();
        HANDLE squatter = CreateNamedPipeW(taken.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, instances, 4096, 4096, 0,
                                           nullptr);
        ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
        // Arbitrary values that are never used as handles; finding them unchanged afterwards shows
        // that a failure writes nothing to the output parameters.
        HANDLE parentEnd = HANDLE(0x1234), childEnd = HANDLE(0x5678);
        try {
            Nq::createOutputPipe(taken, parentEnd, childEnd);
            ADD_FAILURE() << "output pipe made on a taken name";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "pipe creation failure");
        }
        try {
            // The order of the two ends is reversed here: an input pipe gives the child's end
            // first, an output pipe the parent's.
            Nq::createInputPipe(taken, childEnd, parentEnd);
            ADD_FAILURE() << "input pipe made on a taken name";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "pipe creation failure");
        }
        EXPECT_EQ(parentEnd, HANDLE(0x1234)) << "left alone";
        EXPECT_EQ(childEnd, HANDLE(0x5678));
        CloseHandle(squatter);
    }
    HANDLE parentEnd, childEnd;
    // The length of 12 counts the 9 characters of the prefix, the letter, the NUL and the letter
    // behind it. Passed on as it is, the name would end at the NUL.
    EXPECT_THROW(Nq::createOutputPipe(std::wstring(L"\\\\.\\pipe\\a\0b", 12), parentEnd, childEnd),
                 Nq::invalid_input);
}

TEST_F(WorkerProcess, PipesCarryBytesBothWays)
{
    HANDLE parentEnd = nullptr, childEnd = nullptr;
    Nq::createOutputPipe(parentEnd, childEnd);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(childEnd, &flags));
    EXPECT_NE(flags & HANDLE_FLAG_INHERIT, 0u) << "the child's end can be listed for inheritance";
    Nq::plainWriteAll(childEnd, "out of the child", 16);
    // Closing the only write end is what lets the read below stop at 16 bytes; it asks for 64 and
    // would otherwise wait for more until its time-out.
    CloseHandle(childEnd);
    char buffer[64];
    EXPECT_EQ(Nq::overlappedReadAll(parentEnd, buffer, sizeof buffer, 5000), 16u);
    EXPECT_EQ(std::string(buffer, 16), "out of the child");
    EXPECT_EQ(Nq::overlappedRead(parentEnd, nullptr, 0, buffer, sizeof buffer, 5000), 0u) << "the end";
    CloseHandle(parentEnd);

    Nq::createInputPipe(childEnd, parentEnd);
    Nq::overlappedWriteAll(parentEnd, "into the child", 14, 5000);
    CloseHandle(parentEnd);
    EXPECT_EQ(Nq::plainReadAll(childEnd, buffer, sizeof buffer), 14u) << "a broken pipe ends the data";
    EXPECT_EQ(std::string(buffer, 14), "into the child");
    CloseHandle(childEnd);

    // Writing to a pipe nobody reads any more.
    Nq::createInputPipe(childEnd, parentEnd);
    // With the only read end gone, a write has to fail at once; it must neither block nor seem to
    // succeed.
    CloseHandle(childEnd);
    EXPECT_THROW(Nq::overlappedWriteAll(parentEnd, "lost", 4, 5000), Nq::file_access_error);
    CloseHandle(parentEnd);
    Nq::createOutputPipe(parentEnd, childEnd);
    CloseHandle(parentEnd);
    EXPECT_THROW(Nq::plainWriteAll(childEnd, "lost", 4), Nq::file_access_error);
    CloseHandle(childEnd);
}

TEST_F(WorkerProcess, HandleIoOnFiles)
{
    const std::wstring path = Path(L"overlapped.bin");
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Five bytes more than one piece force a second, short transfer.
    const size_t size = Nq::maxIoPiece + 5;
    std::string bytes(size, '\0');
    // The pattern repeats after 253 bytes, which is no power of two, so data shifted by a power of
    // two does not match.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char(i % 253);
    uint64_t offset = 0;
    Nq::overlappedWriteAt(file, bytes.data(), size, offset);
    EXPECT_EQ(offset, size);
    // An overlapped handle has no file position of its own. The caller's offset was moved on by
    // the first write, and so this one lands directly behind it.
    Nq::overlappedWriteAt(file, "tail", 4, offset);
    EXPECT_EQ(offset, size + 4);

    std::string back(size + 100, '\0');
    offset = 0;
    // Asks for 100 bytes more than were written first, but only four of those exist, so the count
    // falls short without an error.
    EXPECT_EQ(Nq::overlappedReadAt(file, &back[0], back.size(), offset), size + 4) << "stops at the end";
    EXPECT_EQ(offset, size + 4);
    EXPECT_TRUE(back.compare(0, size, bytes) == 0);
    EXPECT_EQ(back.substr(size, 4), "tail");
    EXPECT_EQ(Nq::overlappedReadAt(file, &back[0], 10, offset), 0u);

    // From the start, piece after piece.
    std::string all(size, '\0');
    // This call takes no offset, so it must move on by itself between pieces; reading the second
    // piece from the start again would make the comparison fail.
    EXPECT_EQ(Nq::overlappedReadAll(file, &all[0], size, INFINITE), size);
    EXPECT_TRUE(all == bytes);

    Nq::aborter stop;
    {
        Nq::aborterScope scope(stop);
        // Signalled beforehand, so both calls must throw before any transfer starts. The file's
        // size, checked after closing, confirms it for the write.
        stop.signal();
        EXPECT_THROW(Nq::overlappedReadAll(file, &all[0], 10, INFINITE), Nq::user_abort);
        EXPECT_THROW(Nq::overlappedWriteAll(file, "x", 1, INFINITE), Nq::user_abort);
        stop.reset();
    }
    // The file was opened without any sharing, so it must be closed before it can be opened again
    // by its path.
    CloseHandle(file);
    EXPECT_EQ(ReadFileBytes(path).size(), size + 4) << "nothing written after the abort";

    Nq::fileInOutImpl_win32 plain;
    plain.openCreate(path);
    Nq::plainWriteAll(plain.handle, bytes.data(), size);
    // This handle does keep a position, which stands at the end after the write, so it is set back
    // before reading.
    plain.seek(0);
    // One byte more than the file holds, so that the read has to meet the end of the file and
    // report the shorter count.
    std::string plainBack(size + 1, '\0');
    EXPECT_EQ(Nq::plainReadAll(plain.handle, &plainBack[0], plainBack.size()), size);
    plainBack.resize(size);
    EXPECT_TRUE(plainBack == bytes);
    {
        Nq::aborterScope scope(stop);
        stop.signal();
        EXPECT_THROW(Nq::plainReadAll(plain.handle, &plainBack[0], 1), Nq::user_abort);
        EXPECT_THROW(Nq::plainWriteAll(plain.handle, "x", 1), Nq::user_abort);
        stop.reset();
    }
    // A null handle has to be an error; zero bytes would look like an empty file.
    EXPECT_THROW(Nq::plainReadAll(nullptr, &plainBack[0], 1), Nq::file_access_error);
}

} // namespace
