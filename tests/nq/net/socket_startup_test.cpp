// Winsock's start on first use and its clean-up when the module is unloaded, seen from a process that
// loads a DLL of ours linking the network library (tests/plugins/nqnet_dll.cpp).
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/common/stopwatch.h"
#include "tests/common/testpaths.h"
#include "tests/common/xsync_fixture.h"

namespace {

typedef int (*UseNetworkFn)();

// Winsock's start count of this process, read by cleaning up until Winsock refuses.
int DrainWinsockStarts()
{
    int count = 0;
    while (WSACleanup() == 0 && count < 100)
        ++count;
    return count;
}

TEST(WinsockStartup, DllStartsOnFirstUseAndBalancesAtUnload)
{
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    SOCKET own = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(own, INVALID_SOCKET);

    const std::wstring path = TestExeFolder() + L"nqnet_dll.dll";
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        HMODULE dll = LoadLibraryW(path.c_str());
        ASSERT_NE(dll, nullptr);
        const auto useNetwork =
            reinterpret_cast<UseNetworkFn>(reinterpret_cast<void*>(GetProcAddress(dll, "UseNetwork")));
        ASSERT_NE(useNetwork, nullptr);
        // The second round loads and frees without using the network: no start, no clean-up.
        if (round != 1) {
            EXPECT_GT(useNetwork(), 0);
            EXPECT_GT(useNetwork(), 0);
        }
        ASSERT_TRUE(FreeLibrary(dll));

        // Our own start and socket are untouched by the DLL's.
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_NE(probe, INVALID_SOCKET) << WSAGetLastError();
        EXPECT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << WSAGetLastError();
        closesocket(probe);
        int type = 0, length = sizeof(type);
        EXPECT_EQ(getsockopt(own, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length), 0);
    }
    closesocket(own);
    EXPECT_EQ(DrainWinsockStarts(), 1) << "every start of the DLL was cleaned up once, and only once";
}

TEST(WinsockStartup, LoadingStartsNothing)
{
    HMODULE dll = LoadLibraryW((TestExeFolder() + L"nqnet_dll.dll").c_str());
    ASSERT_NE(dll, nullptr);
    EXPECT_EQ(DrainWinsockStarts(), 0) << "no WSAStartup while the DLL loads";
    FreeLibrary(dll);
}

TEST(WinsockStartup, ProcessThatExitsWithTheDllLoadedEndsAtOnce)
{
    // The child uses the network through the DLL, leaves a thread waiting in select and returns
    // from main with the DLL still loaded.
    const std::wstring program = TestExeFolder() + L"nqnet_child.exe";
    Stopwatch clock;
    EXPECT_EQ(FinishProgram(StartProgram(program, L"\"" + program + L"\"")), 0);
    EXPECT_LT(clock.seconds(), 30.0);
}

} // namespace
