// The text of the exception of class E that an action throws, or "(nothing thrown)"; other exceptions
// pass. For tables of error cases whose texts matter.
#pragma once

#include <functional>
#include <string>

template <class E>
std::string ThrownText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const E& error) {
        return error.what();
    }
    return "(nothing thrown)";
}
