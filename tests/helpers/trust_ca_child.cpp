// trust_ca_child CERTIFICATE.der: adds the certificate to the current user's "Root" store (the test CA
// of tests/make_certificates.sh), keeping one that is there already. Exit code 0 when the store holds it
// afterwards.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: trust_ca_child CERTIFICATE.der\n");
        return 2;
    }
    FILE* file = std::fopen(argv[1], "rb");
    if (!file) {
        std::fprintf(stderr, "trust_ca_child: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<BYTE> der;
    BYTE buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
        der.insert(der.end(), buffer, buffer + n);
    std::fclose(file);

    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store) {
        std::fprintf(stderr, "trust_ca_child: no Root store (error %lu)\n", GetLastError());
        return 1;
    }
    PCCERT_CONTEXT added = nullptr;
    const BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                                     CERT_STORE_ADD_USE_EXISTING, &added);
    const DWORD error = GetLastError();
    if (added)
        CertFreeCertificateContext(added);
    CertCloseStore(store, 0);
    if (!ok) {
        std::fprintf(stderr, "trust_ca_child: not added (error 0x%08lx)\n", error);
        return 1;
    }
    std::printf("trust_ca_child: %s is trusted\n", argv[1]);
    return 0;
}
