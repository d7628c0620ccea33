#pragma once
// The fuzz input read from the front, one field at a time; an input that has
// run out reads as zeros and says so, so that every input is a whole run.

#include <cstddef>
#include <cstdint>

class FuzzInput {
  public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool Empty() const { return m_used >= m_size; }
    std::uint8_t Byte() { return Empty() ? 0 : m_data[m_used++]; }

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_used = 0;
};
