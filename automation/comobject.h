// The module's small COM layer: apartment-model objects with one dual interface, aggregation,
// IDispatch driven by the type information, and the exception barrier of every COM method.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <new>

#include "automation/module.h"

// Runs a COM method body; no C++ exception leaves it.
template <class F>
HRESULT ComCall(F&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Base of every object of the class table. T is the object, I its dual interface (IID *piid).
// The object answers IUnknown, I and IDispatch. Created with an outer unknown, it delegates its
// IUnknown methods to the outer object and answers IUnknown on its inner, non-delegating unknown.
// Reference counts are plain increments: objects live in one single-threaded apartment.
template <class T, class I, const IID* piid>
class XComObject : public I
{
public:
    XComObject(const XComObject&) = delete;
    XComObject& operator=(const XComObject&) = delete;

    // Creator of the class table: a plain object without outer, an aggregated one with it.
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer && !IsEqualIID(riid, IID_IUnknown))
            return CLASS_E_NOAGGREGATION;
        return ComCall([&]() -> HRESULT {
            T* obj = new T();
            if (outer)
                obj->m_controlling = outer;
            // The inner unknown holds the only reference until the query succeeds.
            obj->m_inner.AddRef();
            HRESULT hr = obj->m_inner.QueryInterface(riid, ppv);
            obj->m_inner.Release();
            return hr;
        });
    }

    // IUnknown, through the controlling unknown.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        return m_controlling->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_controlling->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_controlling->Release(); }

    // IDispatch, forwarded to the interface's type information.
    STDMETHODIMP GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 1;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** info) override
    {
        if (!info)
            return E_POINTER;
        *info = nullptr;
        if (index != 0)
            return DISP_E_BADINDEX;
        return ModuleGetTypeInfo(*piid, info);
    }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        if (!IsEqualIID(riid, IID_NULL))
            return DISP_E_UNKNOWNINTERFACE;
        if (!names || !ids)
            return E_POINTER;
        ITypeInfo* info = nullptr;
        HRESULT hr = ModuleGetTypeInfo(*piid, &info);
        if (FAILED(hr))
            return hr;
        hr = info->GetIDsOfNames(names, count, ids);
        info->Release();
        return hr;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, UINT* argErr) override
    {
        if (!IsEqualIID(riid, IID_NULL))
            return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* info = nullptr;
        HRESULT hr = ModuleGetTypeInfo(*piid, &info);
        if (FAILED(hr))
            return hr;
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        hr = info->Invoke(static_cast<I*>(this), id, flags, params ? params : &none, result, excep, argErr);
        info->Release();
        return hr;
    }

protected:
    XComObject() : m_inner(this), m_controlling(&m_inner) { ModuleLock(); }
    virtual ~XComObject() { ModuleUnlock(); }

private:
    // The non-delegating unknown that owns the reference count.
    class Inner : public IUnknown
    {
    public:
        explicit Inner(XComObject* owner) : m_owner(owner) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
        {
            if (!ppv)
                return E_POINTER;
            if (IsEqualIID(riid, IID_IUnknown)) {
                *ppv = static_cast<IUnknown*>(this);
                AddRef();
                return S_OK;
            }
            if (IsEqualIID(riid, *piid) || IsEqualIID(riid, IID_IDispatch)) {
                I* itf = static_cast<I*>(m_owner);
                *ppv = itf;
                itf->AddRef();
                return S_OK;
            }
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return ++m_ref; }
        STDMETHODIMP_(ULONG) Release() override
        {
            ULONG ref = --m_ref;
            if (ref == 0)
                delete m_owner;
            return ref;
        }

    private:
        XComObject* m_owner;
        ULONG m_ref = 0;
    };

    Inner m_inner;
    IUnknown* m_controlling;
};
