// Bytes that end exactly where a committed page ends; the next page cannot
// be read, so a read past them faults.
#ifndef GUARDED_BYTES_H
#define GUARDED_BYTES_H

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

namespace test_support {

class GuardedBytes {
 public:
  explicit GuardedBytes(size_t size) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t page = info.dwPageSize, span = (size + page - 1) / page * page;
    base_ = static_cast<unsigned char*>(VirtualAlloc(nullptr, span + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    if (base_ != nullptr && VirtualProtect(base_ + span, page, PAGE_NOACCESS, &old)) data_ = base_ + span - size;
  }
  ~GuardedBytes() {
    if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  uint8_t* Bytes() const { return data_; }
  uint32_t* Words() const { return reinterpret_cast<uint32_t*>(data_); }

 private:
  unsigned char* base_ = nullptr;
  unsigned char* data_ = nullptr;
};

}  // namespace test_support

#endif  // GUARDED_BYTES_H
