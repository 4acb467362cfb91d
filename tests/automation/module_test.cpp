// The COM server module: class objects, interfaces, aggregation, unloading and the type library.
#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "automation/comobject.h"
#include "tests/common/component.h"
#include "tests/common/converter_fixture.h"
#include "tests/common/testpaths.h"

namespace {

// An identifier expected to belong to no class the module serves, so that asking for it reaches
// the "class not available" path.
const CLSID kUnknownClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

// Adds nothing to ComponentTest and only gives these tests a suite name of their own.
class ModuleTest : public ComponentTest
{
};

TEST_F(ModuleTest, ClassObjectOfEveryClass)
{
    // The test runs over the shared class table, so a class added there is checked here without a
    // change to this code.
    for (const ClassInfo& c : kClasses) {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(getClassObject(*c.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK) << c.name;
        // A fatal check, unlike the one above, because the lines that follow dereference the
        // pointer.
        ASSERT_NE(factory, nullptr);
        IUnknown* unk = nullptr;
        EXPECT_EQ(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
        if (unk)
            unk->Release();
        // The junk start value proves that a refused query writes null. Had the variable started
        // as null, an untouched out-pointer would pass as well.
        void* other = reinterpret_cast<void*>(0xdeadbeef);
        EXPECT_EQ(factory->QueryInterface(IID_IDispatch, &other), E_NOINTERFACE);
        EXPECT_EQ(other, nullptr);
        factory->Release();
    }
}

TEST_F(ModuleTest, ClassObjectErrors)
{
    void* out = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_EQ(getClassObject(kUnknownClass, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    // Class and interface are both valid here, so the null out-pointer is the only thing left to
    // complain about.
    EXPECT_EQ(getClassObject(CLSID_Converter, IID_IClassFactory, nullptr), E_POINTER);
    // Set again because the first failed call has already cleared it, and the next null check
    // would otherwise prove nothing.
    out = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_EQ(getClassObject(CLSID_Converter, IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(CLSID_Converter, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IConverter, nullptr), E_POINTER);
    out = reinterpret_cast<void*>(0xdeadbeef);
    // The class factory interface belongs to the class object and not to the converter it makes,
    // so creation has to fail at the interface query and still clear the out-pointer.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // Must come before the unload check, since a held class object alone keeps the module loaded.
    factory->Release();
    EXPECT_EQ(canUnloadNow(), S_OK) << "a failed creation leaves no object behind";
}

// Builds a table of expected query results for each class and runs it against a live object,
// checking identity and reference counts along the way.
TEST_F(ModuleTest, QueryInterfaceTables)
{
    for (const ClassInfo& c : kClasses) {
        IUnknown* unk = nullptr;
        ASSERT_EQ(Create(*c.clsid, IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK) << c.name;
        struct Row
        {
            const IID* iid;
            HRESULT expected;
        };
        // IUnknown, IDispatch and the class's own interface must be found. The class factory,
        // IPersist and connection points stand for interfaces the objects do not offer.
        std::vector<Row> rows = {{&IID_IUnknown, S_OK}, {&IID_IDispatch, S_OK}, {c.iid, S_OK},
                                 {&IID_IClassFactory, E_NOINTERFACE}, {&IID_IPersist, E_NOINTERFACE},
                                 {&IID_IConnectionPointContainer, E_NOINTERFACE}};
        for (const ClassInfo& other : kClasses) {
            // Compares the addresses of the identifiers, not their contents. The class's own
            // interface is skipped because it is already in the table with S_OK.
            if (other.iid != c.iid)
                rows.push_back({other.iid, E_NOINTERFACE});
        }
        for (const Row& r : rows) {
            // Typed as IUnknown whatever is asked for, which works because every COM interface
            // starts with the three IUnknown methods.
            IUnknown* itf = reinterpret_cast<IUnknown*>(0xdeadbeef);
            HRESULT hr = unk->QueryInterface(*r.iid, reinterpret_cast<void**>(&itf));
            EXPECT_EQ(hr, r.expected) << c.name;
            if (SUCCEEDED(hr)) {
                // COM identifies an object by its IUnknown pointer, so asking through any of its
                // interfaces has to lead back to the same address.
                IUnknown* identity = nullptr;
                ASSERT_EQ(itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
                EXPECT_EQ(identity, unk) << "one identity";
                identity->Release();
                // With the release of the identity pointer this returns both references taken in
                // this row, leaving the object with the one from Create.
                itf->Release();
            } else {
                EXPECT_EQ(itf, nullptr);
            }
        }
        EXPECT_EQ(unk->QueryInterface(IID_IDispatch, nullptr), E_POINTER);
        // Zero shows that the queries above left no reference behind. A missing release in the
        // loop would show up here.
        EXPECT_EQ(unk->Release(), 0u);
    }
}

// A controlling object that counts the calls its aggregated inner object delegates to it.
class Outer : public IUnknown
{
public:
    // Answers IUnknown with itself and passes other requests to the inner object's own unknown.
    // That split gives the aggregate a single identity while the inner interfaces stay reachable.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        // Counted before any decision, so refused requests count too.
        ++queries;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        // The inner pointer is still null while CreateInstance runs, because it is filled in only
        // when that call hands back its result.
        if (inner)
            return inner->QueryInterface(riid, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Never deletes, because the tests keep this object on the stack. The count exists only to be
    // inspected.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }

    IUnknown* inner = nullptr;
    // Starts at one for the test's own hold, so one interface handed out by the inner object
    // raises it to 2 and releasing that interface brings it back to 1.
    ULONG refs = 1;
    int queries = 0;
};

// Creates each class inside an Outer and follows the reference counts to see which calls stay with
// the inner object and which reach the outer one.
TEST_F(ModuleTest, EveryClassAggregates)
{
    for (const ClassInfo& c : kClasses) {
        IClassFactory* factory = nullptr;
        ASSERT_EQ(getClassObject(*c.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        Outer outer;
        void* out = reinterpret_cast<void*>(0xdeadbeef);
        // An aggregated object may be created only through IUnknown, since the outer object needs
        // the inner one's private unknown to control its lifetime. Asking for another interface is
        // refused.
        EXPECT_EQ(factory->CreateInstance(&outer, *c.iid, &out), CLASS_E_NOAGGREGATION) << c.name;
        EXPECT_EQ(out, nullptr);
        // The pointer goes straight into the outer object, which from now on can forward queries
        // to it.
        ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
        // Released early so that the unload checks below depend on the inner object alone.
        factory->Release();

        // The inner unknown answers IUnknown with itself.
        IUnknown* innerUnk = nullptr;
        ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&innerUnk)), S_OK);
        EXPECT_EQ(innerUnk, outer.inner);
        // Goes to the inner object's own count, as this pointer is its private unknown. The outer
        // count stays at 1.
        innerUnk->Release();

        // Its interfaces delegate to the outer object.
        IDispatch* disp = nullptr;
        // The class's own interface can be held as IDispatch because it derives from it, which the
        // type library test confirms for the interfaces it lists.
        ASSERT_EQ(outer.inner->QueryInterface(*c.iid, reinterpret_cast<void**>(&disp)), S_OK);
        EXPECT_EQ(outer.refs, 2u) << "AddRef reached the outer object";
        IUnknown* viaItf = nullptr;
        // Taken just before the call, so queries made during creation do not affect the result.
        int before = outer.queries;
        // The call starts on an inner interface, is handed to Outer::QueryInterface and returns
        // the outer object. Its count goes from 2 to 3, and the two releases below take it back to
        // 1.
        ASSERT_EQ(disp->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaItf)), S_OK);
        EXPECT_EQ(viaItf, static_cast<IUnknown*>(&outer));
        EXPECT_EQ(outer.queries, before + 1);
        viaItf->Release();
        disp->Release();
        EXPECT_EQ(outer.refs, 1u);
        EXPECT_EQ(canUnloadNow(), S_FALSE);
        // Outer has no destructor that lets go of the inner object, so the test drops the last
        // reference itself. Zero means the object is gone, and the module can then unload.
        EXPECT_EQ(outer.inner->Release(), 0u);
        EXPECT_EQ(canUnloadNow(), S_OK);
    }
}

// Walks the module through its three reasons to stay loaded: a live object, a held class object
// and a server lock.
TEST_F(ModuleTest, CanUnloadNowFollowsObjectsAndLocks)
{
    // The starting point has to be clean, otherwise the S_FALSE results below could come from
    // something left by an earlier test.
    EXPECT_EQ(canUnloadNow(), S_OK);
    IConverter* conv = nullptr;
    ASSERT_EQ(Create(CLSID_Converter, IID_IConverter, reinterpret_cast<void**>(&conv)), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    // An extra reference and its release must leave the module's state alone. Only the end of the
    // object may change it.
    conv->AddRef();
    conv->Release();
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    EXPECT_EQ(conv->Release(), 0u);
    EXPECT_EQ(canUnloadNow(), S_OK);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(CLSID_Mp3Settings, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "a held class object keeps the module";
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    // Leaves the lock as the only thing holding the module, so the next check tests it by itself.
    factory->Release();
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "a server lock keeps the module";
    // The lock belongs to the module and not to the pointer that set it, so it can be undone
    // through a class object fetched later.
    ASSERT_EQ(getClassObject(CLSID_Mp3Settings, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(canUnloadNow(), S_OK);
}

// Dispatch identifiers of every member, by name.
struct NameRow
{
    const CLSID* clsid;
    const wchar_t* name;
    DISPID id;
};
// The lower-case spelling of the last converter name maps to the same 19, because names are looked
// up without regard to case. The numbers skip 17, so identifiers cannot be derived from a row's
// position.
const NameRow kNames[] = {
    {&CLSID_Converter, L"VolumeNormalize", 1},
    {&CLSID_Converter, L"PreserveTags", 2},
    {&CLSID_Converter, L"DeleteSourceFiles", 3},
    {&CLSID_Converter, L"ConvertToFolder", 4},
    {&CLSID_Converter, L"ToFolder", 5},
    {&CLSID_Converter, L"AddFromFile", 6},
    {&CLSID_Converter, L"AddFromToFiles", 7},
    {&CLSID_Converter, L"GoConversion", 8},
    {&CLSID_Converter, L"GetCompressions", 9},
    {&CLSID_Converter, L"abc", 10},
    {&CLSID_Converter, L"WasConvError", 11},
    {&CLSID_Converter, L"GetConversionError", 12},
    {&CLSID_Converter, L"Convert", 13},
    {&CLSID_Converter, L"ReadIDTag", 14},
    {&CLSID_Converter, L"WriteIDTag", 15},
    {&CLSID_Converter, L"ShowSettings", 16},
    {&CLSID_Converter, L"AudioProperties", 18},
    {&CLSID_Converter, L"ReadIDTagElementValue", 19},
    {&CLSID_Converter, L"readidtagelementvalue", 19},
    {&CLSID_WaveSettings, L"Set", 1},
    {&CLSID_Mp3Settings, L"Set", 1},
    {&CLSID_Mp3Settings, L"SetLame", 2},
    {&CLSID_OggSettings, L"Set", 1},
    {&CLSID_WMASettings, L"SetWMA", 1},
};

TEST_F(ModuleTest, GetIDsOfNamesGivesTheDispatchIds)
{
    for (const NameRow& r : kNames) {
        IDispatch* disp = nullptr;
        ASSERT_EQ(Create(*r.clsid, IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
        LPOLESTR name = const_cast<LPOLESTR>(r.name);
        // Matches no row in the table, so a call that reports success without writing the
        // identifier is caught.
        DISPID id = 0x7eadbeef;
        EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK) << r.name;
        EXPECT_EQ(id, r.id) << r.name;
        disp->Release();
    }
    IDispatch* disp = nullptr;
    ASSERT_EQ(Create(CLSID_WaveSettings, IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
    // SetLame exists only on the MP3 settings. Asking the wave settings for it shows that a class
    // resolves names of its own interface only.
    LPOLESTR name = const_cast<LPOLESTR>(L"SetLame");
    DISPID id = 0;
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
    UINT count = 0;
    EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(0xdeadbeef);
    // One type description means index 0 is the only valid one. Index 1 must fail and clear the
    // pointer.
    EXPECT_EQ(disp->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
    EXPECT_EQ(info, nullptr);
    ASSERT_EQ(disp->GetTypeInfo(0, 0, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, IID_IWaveSettings));
    // The attributes belong to the type info and have to be given back before it is released.
    info->ReleaseTypeAttr(attr);
    info->Release();
    disp->Release();
}

// The value owns no memory, so it can be copied freely and needs no VariantClear.
VARIANT I4(LONG v)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}

// Wraps the caller's pointer without allocating a BSTR. The result must never go to VariantClear,
// which would try to free memory it does not own. Null is allowed and counts as an empty string.
VARIANT Str(const wchar_t* s)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BSTR;
    x.bstrVal = const_cast<BSTR>(s);   // Invoke only reads in-arguments
    return x;
}

TEST_F(ModuleTest, SettingsMethodsThroughInvoke)
{
    struct Row
    {
        const CLSID* clsid;
        const wchar_t* name;
        std::vector<VARIANT> args;
    };
    // Arguments are in declaration order: "codec", "setting", 3 line up with Codec, Setting and
    // Type of SetWMA. Further rows try -1, the largest LONG and null strings, since the setters
    // are expected to accept them.
    const std::vector<Row> rows = {
        {&CLSID_WaveSettings, L"Set", {I4(44100), I4(2), I4(16)}},
        {&CLSID_Mp3Settings, L"Set", {I4(128), I4(44100), I4(1), I4(0)}},
        {&CLSID_Mp3Settings, L"SetLame", {I4(1), I4(2), I4(3), I4(4), I4(5), I4(6), I4(7)}},
        {&CLSID_Mp3Settings, L"SetLame", {I4(-1), I4(0), I4(0x7fffffff), I4(4), I4(5), I4(6), I4(7)}},
        {&CLSID_OggSettings, L"Set", {I4(192), I4(48000), I4(2), I4(1)}},
        {&CLSID_WMASettings, L"SetWMA", {Str(L"codec"), Str(L"setting"), I4(3)}},
        {&CLSID_WMASettings, L"SetWMA", {Str(nullptr), Str(nullptr), I4(0)}},
    };
    for (const Row& r : rows) {
        IDispatch* disp = nullptr;
        ASSERT_EQ(Create(*r.clsid, IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(InvokeByName(disp, r.name, DISPATCH_METHOD, r.args, &result), S_OK) << r.name;
        // These methods declare no return value, so a successful call leaves the result variant
        // empty.
        EXPECT_EQ(result.vt, VT_EMPTY);
        disp->Release();
    }
    // Too few arguments is the dispatcher's error, not a crash.
    IDispatch* disp = nullptr;
    ASSERT_EQ(Create(CLSID_WaveSettings, IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
    EXPECT_EQ(InvokeByName(disp, L"Set", DISPATCH_METHOD, {I4(1)}, nullptr), DISP_E_BADPARAMCOUNT);
    // The second argument of Invoke is reserved and must be IID_NULL. Another identifier is
    // rejected, here even with no parameter block at all.
    EXPECT_EQ(disp->Invoke(1, IID_IConverter, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    disp->Release();
}

// Calls the same methods directly, without the argument handling of Invoke. Zeros, a negative
// number and null strings are still accepted.
TEST_F(ModuleTest, SettingsMethodsThroughTheVtable)
{
    IMp3Settings* mp3 = nullptr;
    ASSERT_EQ(Create(CLSID_Mp3Settings, IID_IMp3Settings, reinterpret_cast<void**>(&mp3)), S_OK);
    EXPECT_EQ(mp3->SetLame(1, 2, 3, 4, 5, 6, 7), S_OK);
    EXPECT_EQ(mp3->SetLame(7, 6, 5, 4, 3, 2, 1), S_OK);
    EXPECT_EQ(mp3->Set(0, 0, 0, 0), S_OK);
    mp3->Release();
    IWMASettings* wma = nullptr;
    ASSERT_EQ(Create(CLSID_WMASettings, IID_IWMASettings, reinterpret_cast<void**>(&wma)), S_OK);
    EXPECT_EQ(wma->SetWMA(nullptr, nullptr, -1), S_OK);
    wma->Release();
}

TEST_F(ModuleTest, ConverterPropertiesThroughInvoke)
{
    IDispatch* disp = nullptr;
    ASSERT_EQ(Create(CLSID_Converter, IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
    // The converter's integer properties. WasConvError can only be read, and ToFolder is checked
    // separately because it is a string.
    const wchar_t* intProps[] = {L"VolumeNormalize", L"PreserveTags", L"DeleteSourceFiles", L"ConvertToFolder",
                                 L"WasConvError"};
    for (const wchar_t* p : intProps) {
        VARIANT result;
        VariantInit(&result);
        // Both flags are passed together, as script hosts do when they cannot tell a property read
        // from a call.
        EXPECT_EQ(InvokeByName(disp, p, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &result), S_OK) << p;
        EXPECT_EQ(result.vt, VT_I4) << p;
    }
    for (const wchar_t* p : {L"VolumeNormalize", L"PreserveTags", L"DeleteSourceFiles"}) {
        // The setter reports success but stores nothing: after writing 1, the read below still
        // gives 0.
        EXPECT_EQ(InvokeByName(disp, p, DISPATCH_PROPERTYPUT, {I4(1)}, nullptr), S_OK) << p;
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(InvokeByName(disp, p, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &result), S_OK) << p;
        EXPECT_EQ(result.lVal, 0) << p << " keeps nothing";
    }
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(InvokeByName(disp, L"ToFolder", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BSTR);
    // Frees the returned string and resets the variant, so the same variable can take the next
    // result.
    VariantClear(&result);
    EXPECT_EQ(InvokeByName(disp, L"abc", DISPATCH_METHOD, {}, nullptr), S_OK);
    EXPECT_EQ(InvokeByName(disp, L"AddFromFile", DISPATCH_METHOD, {Str(L"C:\\a.wav")}, nullptr), S_OK);
    // An index below the range is no error here. The call succeeds and still returns a string.
    EXPECT_EQ(InvokeByName(disp, L"GetCompressions", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {I4(-1)}, &result),
              S_OK);
    EXPECT_EQ(result.vt, VT_BSTR);
    VariantClear(&result);
    // A property getter needs PROPERTYGET.
    EXPECT_EQ(InvokeByName(disp, L"VolumeNormalize", DISPATCH_METHOD, {}, &result), DISP_E_MEMBERNOTFOUND);
    disp->Release();
}

// Covers the converter's own members first, then the shared COM methods on each class, and finally
// the private unknown of an aggregated object.
TEST_F(ModuleTest, NullOutPointersGiveEPointer)
{
    IConverter* conv = nullptr;
    ASSERT_EQ(Create(CLSID_Converter, IID_IConverter, reinterpret_cast<void**>(&conv)), S_OK);
    EXPECT_EQ(conv->get_VolumeNormalize(nullptr), E_POINTER);
    EXPECT_EQ(conv->get_PreserveTags(nullptr), E_POINTER);
    EXPECT_EQ(conv->get_DeleteSourceFiles(nullptr), E_POINTER);
    EXPECT_EQ(conv->get_ConvertToFolder(nullptr), E_POINTER);
    EXPECT_EQ(conv->get_ToFolder(nullptr), E_POINTER);
    EXPECT_EQ(conv->get_GetCompressions(0, nullptr), E_POINTER);
    EXPECT_EQ(conv->get_WasConvError(nullptr), E_POINTER);
    EXPECT_EQ(conv->GetConversionError(0, nullptr), E_POINTER);
    // The string and index arguments are harmless values, and both out-pointers are null.
    EXPECT_EQ(conv->ReadIDTag(nullptr, 0, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(conv->get_ShowSettings(nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(conv->get_AudioProperties(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(conv->get_ReadIDTagElementValue(nullptr, 0, nullptr), E_POINTER);
    conv->Release();

    // The layer's own methods, on every class, plain and aggregated.
    for (const ClassInfo& c : kClasses) {
        IDispatch* disp = nullptr;
        ASSERT_EQ(Create(*c.clsid, IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
        // Not every class has a member called Set; the converter, for one, has none. The result
        // must still be E_POINTER and not an unknown name, so the pointer check has to come before
        // the lookup.
        LPOLESTR name = const_cast<LPOLESTR>(L"Set");
        DISPID id = 0;
        EXPECT_EQ(disp->QueryInterface(*c.iid, nullptr), E_POINTER) << c.name;
        EXPECT_EQ(disp->GetTypeInfoCount(nullptr), E_POINTER) << c.name;
        EXPECT_EQ(disp->GetTypeInfo(0, 0, nullptr), E_POINTER) << c.name;
        EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, 0, nullptr), E_POINTER) << c.name;
        EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id), E_POINTER) << c.name;
        disp->Release();

        IClassFactory* factory = nullptr;
        ASSERT_EQ(getClassObject(*c.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        EXPECT_EQ(factory->QueryInterface(IID_IClassFactory, nullptr), E_POINTER) << c.name;
        Outer outer;
        ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
        // This reaches the inner object's private QueryInterface, which is separate from the one
        // its other interfaces use and needs its own null check.
        EXPECT_EQ(outer.inner->QueryInterface(IID_IUnknown, nullptr), E_POINTER) << c.name;
        EXPECT_EQ(outer.inner->Release(), 0u);
        factory->Release();
    }
    // None of the refused calls above may have left a reference or an object behind.
    EXPECT_EQ(canUnloadNow(), S_OK);
}

// Objects whose construction throws: the creator reports it and leaves nothing behind.
template <class E>
class ThrowingObject : public XComObject<ThrowingObject<E>, IWaveSettings, &IID_IWaveSettings>
{
public:
    // The XComObject base is already built when this throws, so its destructor runs during
    // unwinding, and the new expression frees the memory.
    ThrowingObject() { throw E(); }
    // Never reached, but needed: without an override of this pure virtual method the class would
    // be abstract and could not be created.
    STDMETHODIMP Set(LONG, LONG, LONG) override { return S_OK; }
};

// ThrowingObject creates its exception with no arguments, and std::runtime_error has no default
// constructor, so this type supplies one.
struct Failure : std::runtime_error
{
    Failure() : std::runtime_error("constructor failed") {}
};

// An exception must not cross a COM boundary, so CreateInstance has to turn it into an error code:
// running out of memory has its own, and another exception gives E_UNEXPECTED.
TEST(XComObjectTest, ConstructorExceptionsStayInside)
{
    // The count is compared with its value at the start, not with zero, so the test holds whatever
    // else is keeping the module at that moment.
    const LONG locks = ModuleLockCount();
    void* out = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_EQ(ThrowingObject<std::bad_alloc>::CreateInstance(nullptr, IID_IUnknown, &out), E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_EQ(ThrowingObject<Failure>::CreateInstance(nullptr, IID_IWaveSettings, &out), E_UNEXPECTED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ModuleLockCount(), locks);
}

// The type library, member by member, in virtual-table order.
struct Param
{
    VARTYPE vt;   // VT_PTR | x for a pointer to x
    // Null for the value of a property setter, which has no name to compare.
    const wchar_t* name;
    USHORT flags;
};
struct Member
{
    // Shared by the getter and the setter of a property, so it does not identify a single row.
    DISPID id;
    INVOKEKIND kind;
    const wchar_t* name;
    std::vector<Param> params;
    const wchar_t* help;
};
const USHORT OUTRET = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
// Codes packed in the same way as TypeOf does it. They serve only for comparison with its result.
const VARTYPE PI4 = VT_PTR | VT_I4, PBSTR = VT_PTR | VT_BSTR;
const INVOKEKIND GET = INVOKE_PROPERTYGET, PUT = INVOKE_PROPERTYPUT, FUNC = INVOKE_FUNC;

// The order is part of the contract, because a row's index is also its vtable position. Getter and
// setter take separate rows, which makes 23 entries. GetConversionError uses VT_INT where other
// members use VT_I4, and the two codes do not compare equal.
const std::vector<Member> kConverterMembers = {
    {1, GET, L"VolumeNormalize", {{PI4, L"pVal", OUTRET}}, L"property VolumeNormalize"},
    {1, PUT, L"VolumeNormalize", {{VT_I4, nullptr, PARAMFLAG_FIN}}, L"property VolumeNormalize"},
    {2, GET, L"PreserveTags", {{PI4, L"pVal", OUTRET}}, L"property PreserveTags"},
    {2, PUT, L"PreserveTags", {{VT_I4, nullptr, PARAMFLAG_FIN}}, L"property PreserveTags"},
    {3, GET, L"DeleteSourceFiles", {{PI4, L"pVal", OUTRET}}, L"property DeleteSourceFiles"},
    {3, PUT, L"DeleteSourceFiles", {{VT_I4, nullptr, PARAMFLAG_FIN}}, L"property DeleteSourceFiles"},
    {4, GET, L"ConvertToFolder", {{PI4, L"pVal", OUTRET}}, L"property ConvertToFolder"},
    {4, PUT, L"ConvertToFolder", {{VT_I4, nullptr, PARAMFLAG_FIN}}, L"property ConvertToFolder"},
    {5, GET, L"ToFolder", {{PBSTR, L"pVal", OUTRET}}, L"property ToFolder"},
    {5, PUT, L"ToFolder", {{VT_BSTR, nullptr, PARAMFLAG_FIN}}, L"property ToFolder"},
    {6, FUNC, L"AddFromFile", {{VT_BSTR, L"newVal", 0}}, L"method AddFromFile"},
    {7, FUNC, L"AddFromToFiles", {{VT_BSTR, L"FromFile", 0}, {VT_BSTR, L"ToFile", 0}}, L"method AddFromToFiles"},
    {8, FUNC, L"GoConversion",
     {{VT_BSTR, L"ConversionType", 0}, {VT_I4, L"NoOptions", 0}, {VT_I4, L"NoOverwrite", 0},
      {VT_I4, L"NoConversionFinished", 0}, {VT_I4, L"NoErrorLog", 0}},
     L"method GoConversion"},
    {9, GET, L"GetCompressions", {{VT_I4, L"Index", 0}, {PBSTR, L"pVal", OUTRET}}, L"property GetCompressions"},
    {10, FUNC, L"abc", {}, L"method abc"},
    {11, GET, L"WasConvError", {{PI4, L"pVal", OUTRET}}, L"property WasConvError"},
    {12, FUNC, L"GetConversionError", {{VT_INT, L"Index", 0}, {PBSTR, L"pRetError", 0}},
     L"method GetConversionError"},
    {13, FUNC, L"Convert",
     {{VT_BSTR, L"FileFrom", 0}, {VT_BSTR, L"FileTo", 0}, {VT_BSTR, L"Compression", 0},
      {VT_BSTR, L"CompressionSettings", 0}, {VT_BSTR, L"ErrorFile", 0}},
     L"method Convert"},
    {14, FUNC, L"ReadIDTag",
     {{VT_BSTR, L"File", 0}, {VT_I4, L"Index", 0}, {PBSTR, L"pRetElement", 0}, {PBSTR, L"pRetValue", 0}},
     L"method ReadIDTag"},
    {15, FUNC, L"WriteIDTag", {{VT_BSTR, L"File", 0}, {VT_BSTR, L"Element", 0}, {VT_BSTR, L"Value", 0}},
     L"method WriteIDTag"},
    {16, GET, L"ShowSettings",
     {{VT_BSTR, L"Compression", 0}, {VT_BSTR, L"InCompSettings", 0}, {PBSTR, L"pVal", OUTRET}},
     L"property ShowSettings"},
    {18, GET, L"AudioProperties", {{VT_BSTR, L"FileName", 0}, {PBSTR, L"pVal", OUTRET}},
     L"property AudioProperties"},
    {19, GET, L"ReadIDTagElementValue",
     {{VT_BSTR, L"File", 0}, {VT_I4, L"Index", 0}, {PBSTR, L"pVal", OUTRET}}, L"property ReadIDTagElementValue"},
};

// Shorthand for methods that take only LONG arguments without flags. The name pointers are stored
// as they are, so callers must pass literals or other strings that outlive the table.
std::vector<Param> I4s(std::initializer_list<const wchar_t*> names)
{
    std::vector<Param> p;
    for (const wchar_t* n : names)
        p.push_back({VT_I4, n, 0});
    return p;
}

struct InterfaceRow
{
    const IID* iid;
    const wchar_t* name;
    const wchar_t* doc;
    std::vector<Member> members;
};

const std::vector<InterfaceRow>& Interfaces()
{
    // Built once on the first call and kept until the program ends, so the returned reference
    // stays valid. The converter's rows are copied in.
    static const std::vector<InterfaceRow> rows = {
        {&IID_IConverter, L"IConverter", L"IConverter Interface", kConverterMembers},
        {&IID_IWaveSettings, L"IWaveSettings", L"IWaveSettings Interface",
         {{1, FUNC, L"Set", I4s({L"Frequency", L"Channels", L"BitsPerSample"}), L"method Set"}}},
        {&IID_IMp3Settings, L"IMp3Settings", L"IMp3Settings Interface",
         {{1, FUNC, L"Set", I4s({L"BitRate", L"Frequency", L"ChannelMode", L"VbrMode"}), L"method Set"},
          {2, FUNC, L"SetLame",
           I4s({L"BitRate", L"Frequency", L"ChannelMode", L"Mp3Encoding", L"Mp3Preset", L"VBRMaxBitRate",
                L"VBRQuality"}),
           L"method SetLame"}}},
        {&IID_IOggSettings, L"IOggSettings", L"IOggSettings Interface",
         {{1, FUNC, L"Set", I4s({L"BitRate", L"Frequency", L"Channels", L"Encoding"}), L"method Set"}}},
        {&IID_IWMASettings, L"IWMASettings", L"IWMASettings Interface",
         {{1, FUNC, L"SetWMA", {{VT_BSTR, L"Codec", 0}, {VT_BSTR, L"Setting", 0}, {VT_I4, L"Type", 0}},
           L"method SetWMA"}}},
    };
    return rows;
}

// Folds a pointer and the type it points to into one code: for a pointer to a LONG, VT_PTR (26)
// combined with VT_I4 (3) gives 27, the value of PI4. It looks through one pointer level only.
VARTYPE TypeOf(const TYPEDESC& t)
{
    return t.vt == VT_PTR ? static_cast<VARTYPE>(VT_PTR | t.lptdesc->vt) : t.vt;
}

TEST(TypeLibraryTest, LibraryAttributes)
{
    ITypeLib* lib = nullptr;
    // Reads the library embedded in the component itself. REGKIND_NONE keeps the load from writing
    // to the registry.
    ASSERT_EQ(LoadTypeLibEx(ComponentPath().c_str(), REGKIND_NONE, &lib), S_OK);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_VQNSCRIPTINGLib));
    EXPECT_EQ(attr->lcid, 0x0409u);
    // Ties the test to a 64-bit build of the component.
    EXPECT_EQ(attr->syskind, SYS_WIN64);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    lib->ReleaseTLibAttr(attr);
    BSTR name = nullptr, doc = nullptr, helpFile = nullptr;
    // Index -1 asks for the description of the library as a whole, not of one of its types.
    ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, nullptr, &helpFile), S_OK);
    EXPECT_STREQ(name, L"VQNSCRIPTINGLib");
    EXPECT_STREQ(doc, L"vQNScripting 1.0 Type Library");
    // The library names no help file, so only the two strings below need freeing.
    EXPECT_EQ(helpFile, nullptr);
    SysFreeString(name);
    SysFreeString(doc);

    for (const ClassInfo& c : kClasses) {
        ITypeInfo* info = nullptr;
        ASSERT_EQ(lib->GetTypeInfoOfGuid(*c.clsid, &info), S_OK) << c.name;
        TYPEATTR* ta = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&ta), S_OK);
        EXPECT_EQ(ta->typekind, TKIND_COCLASS);
        EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FCANCREATE);
        // With exactly one interface per class, index 0 in the calls below is both the only one
        // and the default.
        EXPECT_EQ(ta->cImplTypes, 1);
        info->ReleaseTypeAttr(ta);
        INT implFlags = 0;
        EXPECT_EQ(info->GetImplTypeFlags(0, &implFlags), S_OK);
        EXPECT_TRUE(implFlags & IMPLTYPEFLAG_FDEFAULT);
        HREFTYPE ref = 0;
        // A class refers to its interface through a handle that has meaning only within this type
        // info, so it takes a second call to get the interface's description.
        ASSERT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
        ITypeInfo* itf = nullptr;
        ASSERT_EQ(info->GetRefTypeInfo(ref, &itf), S_OK);
        ASSERT_EQ(itf->GetTypeAttr(&ta), S_OK);
        // Ties the library to the class table: the default interface must be the one the object is
        // expected to answer for.
        EXPECT_TRUE(IsEqualGUID(ta->guid, *c.iid)) << c.name;
        itf->ReleaseTypeAttr(ta);
        itf->Release();
        BSTR doc2 = nullptr;
        ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &doc2, nullptr, nullptr), S_OK);
        EXPECT_EQ(std::wstring(name), c.name);
        EXPECT_EQ(std::wstring(doc2), std::wstring(c.name) + L" Class");
        SysFreeString(name);
        SysFreeString(doc2);
        info->Release();
    }
    lib->Release();
}

// Compares the library with the Interfaces table down to vtable offsets and parameter flags, since
// clients compiled against the old layout break when any of these move.
TEST(TypeLibraryTest, InterfacesMemberByMember)
{
    ITypeLib* lib = nullptr;
    ASSERT_EQ(LoadTypeLibEx(ComponentPath().c_str(), REGKIND_NONE, &lib), S_OK);
    for (const InterfaceRow& row : Interfaces()) {
        ITypeInfo* disp = nullptr;
        ASSERT_EQ(lib->GetTypeInfoOfGuid(*row.iid, &disp), S_OK) << row.name;
        TYPEATTR* ta = nullptr;
        ASSERT_EQ(disp->GetTypeAttr(&ta), S_OK);
        EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FDUAL) << row.name;
        disp->ReleaseTypeAttr(ta);
        BSTR name = nullptr, doc = nullptr;
        ASSERT_EQ(disp->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
        EXPECT_EQ(std::wstring(name), row.name);
        EXPECT_EQ(std::wstring(doc), row.doc);
        SysFreeString(name);
        SysFreeString(doc);

        // The vtable part of the dual interface: IDispatch first, then the members in order.
        HREFTYPE ref = 0;
        // A dual interface has two descriptions, and the lookup by identifier returned the
        // dispatch one. Index -1 is the special value that leads to its vtable counterpart.
        ASSERT_EQ(disp->GetRefTypeOfImplType(-1, &ref), S_OK);
        ITypeInfo* info = nullptr;
        ASSERT_EQ(disp->GetRefTypeInfo(ref, &info), S_OK);
        ASSERT_EQ(info->GetTypeAttr(&ta), S_OK);
        EXPECT_EQ(ta->typekind, TKIND_INTERFACE);
        EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FOLEAUTOMATION) << row.name;
        EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FDUAL) << row.name;
        // Fatal, because the loop below uses the table's row numbers as function indexes. Only the
        // interface's own members count here, not the inherited ones.
        ASSERT_EQ(ta->cFuncs, static_cast<WORD>(row.members.size())) << row.name;
        HREFTYPE baseRef = 0;
        ASSERT_EQ(info->GetRefTypeOfImplType(0, &baseRef), S_OK);
        ITypeInfo* base = nullptr;
        ASSERT_EQ(info->GetRefTypeInfo(baseRef, &base), S_OK);
        TYPEATTR* baseAttr = nullptr;
        ASSERT_EQ(base->GetTypeAttr(&baseAttr), S_OK);
        EXPECT_TRUE(IsEqualGUID(baseAttr->guid, IID_IDispatch));
        base->ReleaseTypeAttr(baseAttr);
        base->Release();
        info->ReleaseTypeAttr(ta);

        for (size_t i = 0; i < row.members.size(); ++i) {
            const Member& m = row.members[i];
            FUNCDESC* fd = nullptr;
            ASSERT_EQ(info->GetFuncDesc(static_cast<UINT>(i), &fd), S_OK);
            EXPECT_EQ(fd->memid, m.id) << row.name << " " << i;
            EXPECT_EQ(fd->invkind, m.kind) << m.id;
            // Seven slots come first: three from IUnknown and four from IDispatch. With 8-byte
            // pointers the first member sits at 56, the second at 64, and the last of the
            // converter's 23 at 29 * 8 = 232.
            EXPECT_EQ(fd->oVft, static_cast<SHORT>((7 + i) * sizeof(void*))) << "vtable slot of member " << i;
            // In the vtable view a member returns HRESULT, and its logical result appears as a
            // last parameter marked OUTRET.
            EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_HRESULT);
            // Fatal, because the parameter array below is read up to the table's count.
            ASSERT_EQ(fd->cParams, static_cast<SHORT>(m.params.size())) << m.id;
            // Room for the member's name and its parameters. The longest list in the table,
            // SetLame, needs 8.
            BSTR names[16] = {};
            UINT count = 0;
            ASSERT_EQ(info->GetNames(m.id, names, 16, &count), S_OK);
            EXPECT_EQ(std::wstring(names[0]), m.name);
            for (size_t p = 0; p < m.params.size(); ++p) {
                const ELEMDESC& e = fd->lprgelemdescParam[p];
                EXPECT_EQ(TypeOf(e.tdesc), m.params[p].vt) << m.name << " parameter " << p;
                EXPECT_EQ(e.paramdesc.wParamFlags, m.params[p].flags) << m.name << " parameter " << p;
                // GetNames searches by identifier, which a getter and its setter share, so it
                // cannot be relied on for the setter's parameter.
                if (m.kind != PUT && m.params[p].name) {
                    // Entry 0 is the member itself, so parameter p is at p + 1. The check keeps
                    // the next line from reading an entry that was not filled.
                    ASSERT_GT(count, p + 1);
                    EXPECT_EQ(std::wstring(names[p + 1]), m.params[p].name);
                }
            }
            // The caller owns the returned strings, and only the first count entries were set.
            for (UINT k = 0; k < count; ++k)
                SysFreeString(names[k]);
            BSTR help = nullptr;
            ASSERT_EQ(info->GetDocumentation(m.id, nullptr, &help, nullptr, nullptr), S_OK);
            EXPECT_EQ(std::wstring(help), m.help);
            SysFreeString(help);
            // The description belongs to the type info, so it goes back before that is released
            // below.
            info->ReleaseFuncDesc(fd);
        }
        info->Release();
        disp->Release();
    }
    lib->Release();
}

} // namespace
