/*
 * Runs a second thread that waits on an event for the time allowed: the destructor sets the event
 * and the thread leaves quietly, while a time-out ends the whole process.
 */
#include "tests/common/watchdog.h"

#include <gtest/gtest.h>

#include <cstdio>

Watchdog::Watchdog(DWORD timeoutMs) : m_timeoutMs(timeoutMs), m_disarmed(nullptr), m_thread(nullptr)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // No test is current when the object is built outside one, so a general name stands in.
    m_name = test ? std::string(test->test_suite_name()) + "." + test->name() : "the test program";
    m_disarmed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_disarmed)
        m_thread = CreateThread(nullptr, 0, &Watchdog::Run, this, 0, nullptr);
}

Watchdog::~Watchdog()
{
    if (m_disarmed)
        SetEvent(m_disarmed);
    if (m_thread) {
        // The thread reads the members, so it must have ended before they and the event go away.
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
    }
    if (m_disarmed)
        CloseHandle(m_disarmed);
}

DWORD WINAPI Watchdog::Run(void* self)
{
    Watchdog* dog = static_cast<Watchdog*>(self);
    if (WaitForSingleObject(dog->m_disarmed, dog->m_timeoutMs) == WAIT_OBJECT_0)
        return 0;
    fprintf(stderr, "watchdog: %s did not end within %lu ms; the program is stopped\n", dog->m_name.c_str(),
            static_cast<unsigned long>(dog->m_timeoutMs));
    // TerminateProcess does not flush the C streams, so buffered output would be lost.
    fflush(stderr);
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
    return 0;
}
