// The HTTP/1.1 client request and the errors it throws.
#pragma once

#include <stdexcept>
#include <string>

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
};

} // namespace Nq
