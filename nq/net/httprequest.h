// The HTTP/1.1 client request and the errors it throws.
#pragma once

#include <stdexcept>
#include <string>

#include "nq/text.h"

namespace Nq {

class httpRequest {
public:
    // Every failure of a request that is not a network or input error. bad_url is not an invalid_input:
    // a handler for invalid input does not catch it.
    class error : public std::runtime_error {
    public:
        explicit error(const std::string& text) : std::runtime_error(text) {}
    };

    class auth_error : public error {
    public:
        explicit auth_error(const char* text) : error(text) {}
        static const char* defaultMessage() { return "authentication failure"; }
    };

    class bad_url : public error {
    public:
        explicit bad_url(const char* text) : error(text) {}
        static const char* defaultMessage() { return "invalid URL"; }
    };

    class invalid_reply : public error {
    public:
        explicit invalid_reply(const char* text) : error(text) {}
        static const char* defaultMessage() { return "invalid server response"; }
    };

    class method_not_allowed : public error {
    public:
        explicit method_not_allowed(const std::string& text) : error(text) {}
    };

    class bad_request : public error {
    public:
        explicit bad_request(const std::string& text) : error(text) {}
    };

    // Authentication (nq/net/httpauth.cpp). credentials is "user:password" (or "user"); uri is the request
    // target as sent.

    // The answer to the first challenge of the list that can be answered. An empty list gives Basic; a
    // list without a usable challenge gives an empty value (send no authorization then).
    static void authorizationFor(const char* method, const stringList& challenges, const char* credentials,
                                 const char* uri, std::string& value);
    // The Basic or Digest answer to one challenge; any other challenge throws auth_error.
    static void authorizationForChallenge(const char* method, const char* challenge, const char* credentials,
                                          const char* uri, std::string& value);
    // "Basic " and the base64 of the credentials.
    static void basicAuthorization(const char* credentials, std::string& value);
    // The Digest answer (MD5 or MD5-sess, qop "auth" or none) with a new client nonce. A challenge without
    // quoted nonce and realm, with another algorithm or qop, or credentials without ':' throw auth_error.
    static void digestAuthorization(const char* method, const char* challenge, const char* credentials,
                                    const char* uri, std::string& value);
    // The same with the client nonce given (for fixed test vectors).
    static void digestAuthorization(const char* method, const char* challenge, const char* credentials,
                                    const char* uri, const std::string& cnonce, std::string& value);
};

} // namespace Nq
