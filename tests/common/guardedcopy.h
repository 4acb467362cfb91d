// A copy of some bytes placed so that they end right before a no-access page: a read past their end
// faults at once instead of passing unnoticed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class GuardedCopy {
public:
    GuardedCopy(const void* bytes, size_t size);
    explicit GuardedCopy(const std::vector<uint8_t>& bytes) : GuardedCopy(bytes.data(), bytes.size()) {}
    // The text's bytes without a terminating NUL.
    explicit GuardedCopy(const std::string& text) : GuardedCopy(text.data(), text.size()) {}
    GuardedCopy(const GuardedCopy&) = delete;
    GuardedCopy& operator=(const GuardedCopy&) = delete;
    ~GuardedCopy();

    const uint8_t* data() const { return m_data; }
    const char* text() const { return reinterpret_cast<const char*>(m_data); }
    size_t size() const { return m_size; }

private:
    uint8_t* m_base = nullptr;
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

// A text and its terminating NUL, the NUL being the last byte before the no-access page: for readers of
// C strings.
class GuardedText : public GuardedCopy {
public:
    explicit GuardedText(const std::string& text) : GuardedCopy(text.c_str(), text.size() + 1) {}
    const char* c_str() const { return text(); }
};
