// The TLS tests' certificates, made by tests/make_certificates.sh in <build>/tests/certs/ (CTest fixture
// tls_certificates, which also trusts the test CA in the prefix's CurrentUser "Root" store). The test
// programs of tests/nq/net/ run after that fixture (VQN_TEST_FIXTURE_nq_net in the root
// CMakeLists.txt); a test elsewhere that needs it names its folder there.
//
// Servers present the certificates by name through the TLS peers' --cert argument
// (tests/peers/certfiles.py): "localhost" (trusted), "othername" (for other.invalid only), "expired"
// (2020 only) and "untrusted" (signed by a CA that is not trusted). Clients connect to kTlsHost: Wine's
// SSL policy does not match IP addresses.
#pragma once

constexpr const char* kTlsHost = "localhost";

// Whether the current user's Root store holds the test CA ("vQN Test CA").
bool TestCaIsTrusted();
