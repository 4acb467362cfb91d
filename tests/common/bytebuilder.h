// Binary test data written field by field: integers in either byte order, texts and runs of bytes.
//   std::string png = ByteBuilder().u8(0x89).text("PNG\r\n\x1a\n").be32(13).text("IHDR").str();
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ByteBuilder {
public:
    ByteBuilder& u8(uint32_t v)
    {
        m_bytes.push_back(char(uint8_t(v)));
        return *this;
    }
    ByteBuilder& le16(uint32_t v) { return u8(v).u8(v >> 8); }
    ByteBuilder& le24(uint32_t v) { return le16(v).u8(v >> 16); }
    ByteBuilder& le32(uint32_t v) { return le16(v).le16(v >> 16); }
    ByteBuilder& be16(uint32_t v) { return u8(v >> 8).u8(v); }
    ByteBuilder& be32(uint32_t v) { return be16(v >> 16).be16(v); }
    ByteBuilder& be64(uint64_t v) { return be32(uint32_t(v >> 32)).be32(uint32_t(v)); }
    // 16 or 32 bits in the byte order chosen.
    ByteBuilder& u16(uint32_t v, bool bigEndian) { return bigEndian ? be16(v) : le16(v); }
    ByteBuilder& u32(uint32_t v, bool bigEndian) { return bigEndian ? be32(v) : le32(v); }
    // The text's bytes, without a terminating NUL.
    ByteBuilder& text(const std::string& t)
    {
        m_bytes += t;
        return *this;
    }
    ByteBuilder& fill(size_t count, uint8_t value = 0)
    {
        m_bytes.append(count, char(value));
        return *this;
    }

    size_t size() const { return m_bytes.size(); }
    const std::string& str() const { return m_bytes; }
    operator std::string() const { return m_bytes; }

private:
    std::string m_bytes;
};
