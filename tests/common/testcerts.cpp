/*
 * Looks in the current user's "Root" store, opened read-only, for a certificate whose subject
 * contains the test CA's name.
 */
#include "tests/common/testcerts.h"

#include <windows.h>
#include <wincrypt.h>

bool TestCaIsTrusted()
{
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"Root");
    if (!store)
        return false;
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W,
                                                      L"vQN Test CA", nullptr);
    // The found context is a reference of its own; after this the pointer is only compared with
    // null.
    if (found)
        CertFreeCertificateContext(found);
    CertCloseStore(store, 0);
    return found != nullptr;
}
