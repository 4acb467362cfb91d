// Child program of the peer launcher tests: starts an echo peer and ends at once without letting go of
// it, as a test that dies does. Exit code: the peer's port, or 0 when it did not start.
#include <windows.h>

#include <cstdio>

#include "tests/common/peerlauncher.h"

int main()
{
    // Never destroyed: the control connection ends with the process.
    auto* peer = new PeerLauncher;
    if (!peer->Start("echo")) {
        std::fprintf(stderr, "peer_child: %s\n", peer->Error().c_str());
        return 0;
    }
    ExitProcess(static_cast<UINT>(peer->Port()));
}
