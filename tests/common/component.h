// Loads the built component and reaches its four exports; COM is initialised for the test thread.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <gtest/gtest.h>

#include "automation/vQNScripting.h"

class ComponentTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A new object of a class, asked for riid, through the class factory.
    HRESULT Create(REFCLSID clsid, REFIID riid, void** ppv);

    HMODULE module = nullptr;
    HRESULT(__stdcall* canUnloadNow)() = nullptr;
    HRESULT(__stdcall* getClassObject)(REFCLSID, REFIID, LPVOID*) = nullptr;
    HRESULT(__stdcall* registerServer)() = nullptr;
    HRESULT(__stdcall* unregisterServer)() = nullptr;
};

// The five classes with their interfaces and names.
struct ClassInfo
{
    const CLSID* clsid;
    const IID* iid;
    const wchar_t* name;
};
extern const ClassInfo kClasses[5];
