// The TLS tests' certificates, made by tests/make_certificates.sh in <build>/tests/certs/ (CTest fixture
// tls_certificates, which also trusts the test CA in the prefix's CurrentUser "Root" store). A test
// program that includes this header runs after that fixture (the root CMakeLists.txt looks for the
// include when it configures).
//
// Servers present the certificates by name through the TLS peers' --cert argument
// (tests/peers/certfiles.py): "localhost" (trusted), "othername" (for other.invalid only), "expired"
// (2020 only) and "untrusted" (signed by a CA that is not trusted). Clients connect to kTlsHost: Wine's
// SSL policy does not match IP addresses.
#pragma once

constexpr const char* kTlsHost = "localhost";

// Whether the current user's Root store holds the test CA ("vQN Test CA").
bool TestCaIsTrusted();
